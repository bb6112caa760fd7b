/*
 * Turns the choices made in the job option dialogs into fields of a job's parameter set, and reads
 * a set back into dialog state. Most writers store a value together with its "Given" flag, and the
 * two must stay in step. The backup helpers share the option bytes: media choices write the
 * managed-media byte, which the closing steps for a backup read later. Functions that can refuse
 * input do so through a false or nonzero message result, and the caller has to check it before
 * going on.
 */
#include "resmgr/job_options.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/resource_name.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/media_label.h"
#include "platform/byte_codec.h"

namespace qv::resjob {

namespace {

// Gives a writable pointer into the option bytes. Neither set->options nor the offset is checked,
// so callers need a set with options and one of the BACKUP_OPT constants.
std::uint8_t* byte(JOBPARM_BACKUP* set, std::size_t offset) { return &set->options->bytes[offset]; }

// The length is bounded by the field size because a name that fills the field may have no
// terminating zero.
std::string label_name(const MEDIA_LABEL& label) {
  return std::string(label.name, strnlen(label.name, sizeof label.name));
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
  // char above 127 can be.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// A label text in the stored tag form ("{SIDBL}NAME") or as a display text.
void parse_label(MEDIA_LABEL* label, const std::string& text) {
  // The label is cleared first so nothing of an earlier one survives. The tag form is tried before
  // the display form, and an error from the second parse is freed here, so the caller is not told
  // of it.
  std::memset(label, 0, sizeof *label);
  if (qv::mum_parse_tag_form(label, text.c_str())) return;
  EH_Delete(MUM_ParseLabel(label, text.c_str()));
}

}  // namespace

bool command_enabled(std::uint16_t command, const EnableState& s) {
  using namespace zqres_job;
  // With two resources tagged that have targets, the full, data and history restores are enabled,
  // but the directory restore is not, as it needs exactly one and that one a volume. Automatic is
  // the reverse of the others: it needs nothing tagged.
  switch (command) {
    case kAutomatic:
      return s.highest_sequence != 0 && s.tagged == 0;
    case kBackup:
    case kMaintenance:
      return s.tagged_with_target != 0;
    case kArchive:
      return s.edition != 1 && s.tagged_with_target != 0;
    case kMigrate:
      return s.highest_sequence != 0;
    case kRestoreFull:
    case kRestoreData:
    case kRestoreHistory:
      return s.tagged_with_target > 0;
    case kRestoreDirectory:
      return s.tagged_with_target == 1 && s.first_tagged_is_volume != 0;
    default:
      return false;
  }
}

// Zero means no known radio was chosen; finish_backup relies on that to refuse the job.
std::uint16_t backup_code(int radio) {
  using namespace zqres_job;
  switch (radio) {
    case kFull:
      return kOpFull;
    case kIncremental:
      return kOpIncremental;
    case kDifferential:
      return kOpDifferential;
    default:
      return 0;
  }
}

std::uint16_t migrate_code(int radio) {
  using namespace zqres_job;
  switch (radio) {
    case kPerformMigration:
      return kOpMigrate;
    case kBuildPrestage:
      return kOpPrestage;
    case kPrestageAndMigrate:
      return kOpPrestageMigrate;
    default:
      return 0;
  }
}

// Works from operation code to dialog kind. Zero stands for a code that is no restore, and
// restore_initial handles it in its default case.
int restore_kind(std::uint16_t code) {
  using namespace zqres_job;
  switch (code) {
    case kOpRestoreAll:
      return kKindFull;
    case kOpRestoreData:
      return kKindData;
    case kOpRestoreDirectory:
      return kKindDirectory;
    case kOpRestoreHistory:
      return kKindHistory;
    default:
      return 0;
  }
}

void begin_backup(JOBPARM_BACKUP* set) {
  // A Backup that never visits Media Options writes managed media.
  *byte(set, BACKUP_OPT_MM_FORM) = 1;
  set->mGiven = 1;
}

void begin_archive(JOBPARM_BACKUP* set) { set->op->opCode = zqres_job::kOpArchive; }

void backup_dialog_defaults(JOBPARM_BACKUP* set) {
  *byte(set, BACKUP_OPT_MN_FIRST) = 1;
  *byte(set, BACKUP_OPT_MN_SECOND) = 1;
  *byte(set, BACKUP_OPT_B) = 1;
  set->bGiven = 1;
}

// Reads the managed-media byte, so it must run after any media choice has been applied. After
// backup_dialog_defaults, a full backup on managed media ends with the B byte still 1 but bGiven
// 0; on other media the flag stays as it was. Differential forces the byte to 0 and marks it
// given.
void backup_dialog_ok(JOBPARM_BACKUP* set, int type_radio) {
  if (type_radio == zqres_job::kDifferential) {
    *byte(set, BACKUP_OPT_B) = 0;
    set->bGiven = 1;
  } else if (*byte(set, BACKUP_OPT_MM_FORM) == 1) {
    set->bGiven = 0;
  }
}

// The media bytes are set before the radio is checked, so a false result leaves them changed while
// the operation code keeps its old value.
bool finish_backup(JOBPARM_BACKUP* set, int edition, int type_radio) {
  if (edition != 1) {
    *byte(set, BACKUP_OPT_MM_SECOND) = 1;
    if (*byte(set, BACKUP_OPT_MM_FORM) == 1) *byte(set, BACKUP_OPT_MM_FIRST) = 1;
  }
  const std::uint16_t code = backup_code(type_radio);
  if (code == 0) return false;
  set->op->opCode = code;
  return true;
}

bool finish_migrate(JOBPARM_MIGRATION* set, int op_radio) {
  const std::uint16_t code = migrate_code(op_radio);
  if (code == 0) return false;
  set->op->opCode = code;
  return true;
}

void finish_maintenance(JOBPARM_BACKUP* set, int type_radio) {
  // Any radio other than Verify takes the deleted-files path below, including 0 for none checked.
  if (type_radio == zqres_job::kVerify) {
    set->op->opCode = zqres_job::kOpVerify;
    return;
  }
  set->op->opCode = zqres_job::kOpDeleted;
  *byte(set, BACKUP_OPT_D) = 1;
  set->dGiven = 1;
}

void finish_options(JOBPARM* set, int prompt) {
  // The stored flag is the opposite of the prompt box: prompt 1 gives quiet 0.
  set->op->quiet = prompt ? 0 : 1;
  set->quietGiven = 1;
}

// An entry is a 4-byte little-endian kind followed by the name. Clearing the buffer first pads
// short names with zeros; long ones are cut to kMediaNameSize - 1 bytes.
void encode_media_entry(const MediaEntry& entry, std::uint8_t out[kMediaEntrySize]) {
  std::memset(out, 0, kMediaEntrySize);
  qv::put_le32(out, static_cast<std::uint32_t>(entry.kind));
  std::memcpy(out + 4, entry.name.data(), std::min(entry.name.size(), kMediaNameSize - 1));
}

MediaEntry decode_media_entry(const std::uint8_t in[kMediaEntrySize]) {
  MediaEntry e;
  e.kind = static_cast<std::int32_t>(qv::get_le32(in));
  const char* name = reinterpret_cast<const char*>(in + 4);
  // Bounded, so a name field without a terminating zero is still read only to its end.
  e.name.assign(name, strnlen(name, kMediaNameSize));
  return e;
}

// A null list gives an empty result. The first entry that cannot be fetched ends the loop, and the
// entries read before it are returned. The list's elements must be kMediaEntrySize bytes, the size
// of the buffer.
std::vector<MediaEntry> media_entries(const CL* list) {
  std::vector<MediaEntry> out;
  for (std::uint32_t i = 0; list && i < list->count; ++i) {
    std::uint8_t raw[kMediaEntrySize];
    if (ERRREC* err = CL_Get(const_cast<CL*>(list), i, raw)) {
      EH_Delete(err);
      break;
    }
    out.push_back(decode_media_entry(raw));
  }
  return out;
}

MediaChoice media_initial(const JOBPARM_BACKUP* set, bool is_backup, bool clear_allowed) {
  MediaChoice c;
  const std::uint8_t* o = set->options->bytes;
  std::string name;
  bool blank_tag = false;
  // The label is read only when lGiven says it is there. Comparing 7 characters tests the tag
  // without needing a terminator.
  if (set->lGiven) {
    name = label_name(set->op->label);
    blank_tag = std::strncmp(set->op->label.tag, MUM_TAG_SIDF_BLANK, 7) == 0 ||
                std::strncmp(set->op->label.tag, MUM_TAG_BLANK, 7) == 0;
  }
  c.label_new = true;
  c.track = o[BACKUP_OPT_MN_SECOND];
  c.append = is_backup ? o[BACKUP_OPT_MN_FIRST] : 0;
  c.clear_bits = clear_allowed ? o[BACKUP_OPT_B] : 0;
  // An archive is always managed.
  c.managed = !is_backup || o[BACKUP_OPT_MM_FORM] == 1;
  // The same stored name lands in different fields. "TAPE1" on managed media becomes the
  // user-selected text; on other media it is the new label if its tag is a blank one, otherwise
  // the existing label.
  if (c.managed) {
    c.user_selected = set->lGiven != 0;
    if (c.user_selected) c.user_text = name;
  } else {
    c.user_selected = false;
    if (!name.empty()) {
      if (blank_tag) {
        c.new_name = name;
      } else {
        c.label_new = false;
        c.existing = name;
      }
    }
  }
  return c;
}

// Characters outside the allowed set are dropped and the scan goes on, so "A?B" with "AB" allowed
// gives "AB". At most 35 characters are kept.
std::string filter_label_text(const std::string& text, const std::string& allowed) {
  std::string out;
  for (char ch : text)
    if (ch != '\0' && allowed.find(ch) != std::string::npos && out.size() < 35) out += ch;
  return out;
}

std::uint16_t apply_media_choice(JOBPARM_BACKUP* set, const MediaChoice& c) {
  std::string text;
  // The label text is built before anything is written, so a refusal for a missing new name leaves
  // the set untouched.
  if (!c.managed) {
    if (!c.label_new) {
      text = std::string(MUM_TAG_SIDF_EXPORT) + c.existing;
    } else if (c.new_name.empty()) {
      return zqres_job::kLabelRequired;
    } else {
      text = std::string(MUM_TAG_SIDF_BLANK) + c.new_name;
    }
  }
  *byte(set, BACKUP_OPT_MM_FORM) = c.managed ? 1 : 0;
  set->mGiven = 1;
  if (c.managed) {
    // Drops any label left from an earlier choice; without this, switching to managed media would
    // keep the old one. This branch returns without touching the append, track and clear bytes.
    std::memset(&set->op->label, 0, sizeof set->op->label);
    set->lGiven = 0;
    if (c.user_selected && !c.user_text.empty()) {
      // "[blank]" asks for any blank medium.
      parse_label(&set->op->label,
                  equal_ignoring_case(c.user_text, "[blank]") ? MUM_TAG_SIDF_BLANK : c.user_text);
      set->lGiven = 1;
    }
    return 0;
  }
  *byte(set, BACKUP_OPT_MN_FIRST) = c.append ? 1 : 0;
  *byte(set, BACKUP_OPT_MN_SECOND) = c.track ? 1 : 0;
  *byte(set, BACKUP_OPT_B) = c.clear_bits ? 1 : 0;
  set->bGiven = 1;
  parse_label(&set->op->label, text);
  set->lGiven = 1;
  return 0;
}

bool device_name_usable(const std::string& device) {
  return device.size() >= CMD_USER_MIN && device.size() <= CMD_USER_MAX &&
         qv::jobparm_value_writable(device) && device.find_first_of("\t") == std::string::npos;
}

std::uint16_t apply_device_choice(JOBPARM* set, bool user_selected, const std::string& device,
                                  int trace) {
  auto* base = dynamic_cast<JOBPARM_BASE*>(set);
  // A set of another kind is left unchanged, and the result is the same 0 as for success.
  if (!base) return 0;
  if (user_selected && !device.empty()) {
    // Checked before the first write, so a bad name changes neither the device nor the trace flag.
    if (!device_name_usable(device)) return zqres_job::kBadDevice;
    std::memset(set->op->user, 0, sizeof set->op->user);
    // Copies no terminator; the zeros come from the memset above.
    std::memcpy(set->op->user, device.data(), device.size());
    base->uGiven = 1;
  } else {
    std::memset(set->op->user, 0, sizeof set->op->user);
    base->uGiven = 0;
  }
  set->op->wFlag = trace ? 1 : 0;
  base->wGiven = 1;
  return 0;
}

RestoreRadios restore_initial(int kind, int target_allowed) {
  RestoreRadios r;
  r.target_enabled = target_allowed != 0;
  // The radio indexes are 0 Always, 1 Never, 2 Older and 3 Prompt, and apply_restore depends on
  // the same order.
  switch (kind) {
    case zqres_job::kKindData:
      for (bool& e : r.enabled) e = true;
      r.checked = 3;  // Prompt
      break;
    case zqres_job::kKindDirectory:
      r.enabled[0] = r.enabled[1] = true;  // Always, Never
      r.checked = 0;
      break;
    default:
      break;
  }
  return r;
}

void restore_prompt_changed(int kind, bool prompt_on, RestoreRadios* r) {
  if (kind != zqres_job::kKindData) return;
  // Moves the selection off Prompt before that radio is disabled, so a disabled radio is never
  // left checked. Turning the prompt on again enables it but does not select it.
  if (!prompt_on && r->checked == 3) r->checked = 2;  // Older
  r->enabled[3] = prompt_on;
}

bool redirect_usable(const RESNAME* name) {
  if (!name) return false;
  const std::string text = qv::jobparm_resource_text(*name);
  if (text.empty() || !qv::jobparm_value_writable(text)) return false;
  // A round trip: the name's text is parsed back and must compare equal to the original, since the
  // set stores targets as text. The comparison has to come before the copy is freed.
  RESNAME* back = CMD_NewParamResource(text.c_str());
  const bool same = back && RESNAME_Compare(back, name) == 0;
  RESNAME_Delete(back);
  return same;
}

void apply_restore(JOBPARM_RESTORE* set, int kind, RestoreRadios radios, const RESNAME* redirect) {
  if (kind == zqres_job::kKindFull) radios.checked = 2;  // Older
  // Always 1, Prompt 2, Older 3, Never 4.
  static const std::uint8_t kPolicy[4] = {1, 4, 3, 2};
  // Radio order differs from the stored codes: Never is radio 1 but code 4, and a full restore,
  // forced to radio 2, stores 3. An index outside 0 to 3 leaves the policy and its flag alone.
  if (radios.checked >= 0 && radios.checked < 4) {
    set->switches->pMode = kPolicy[radios.checked];
    set->pGiven = 1;
  }
  if (redirect) {
    // The set owns its target, so the old one is freed and a clone stored; the caller keeps its
    // own. The argument must not be the set's current target, which is freed before the cloning.
    // Null keeps the existing target.
    RESNAME_Delete(set->restoreResource);
    set->restoreResource = RESNAME_Clone(redirect);
  }
}

}  // namespace qv::resjob
