// Mount requests and the wait for a usable medium: the media manager's slots
// 4, 5, 7, 9, 10 and 11 and the helpers they share (media_manager.h).
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "jobnet/operation_names.h"
#include "jobproc/media_labels.h"
#include "jobproc/media_manager.h"
#include "jobproc/progress.h"
#include "scsi/media_changer.h"

namespace {

// Selects bits 1 to 16 of a condition word. Bit 0 is left out, so the words 0 and 1 both count as
// nothing to explain; a word of 0x20000 or more has at least one of bits 17 to 31 set.
constexpr std::uint32_t kBits1To16 = 0x1FFFE;
constexpr std::uint32_t kReplyDefault = 0x2D0053;
constexpr std::uint32_t kPollMs = 100;

bool tag_is(const MEDIA_LABEL& label, const char* tag) {
  return std::strncmp(label.tag, tag, MEDIA_LABEL_TAG_LENGTH) == 0;
}

void phase(MUM* m, std::uint32_t id) {
  if (m->progress) SPUI_EnterPhase(m->progress, id, nullptr);
}

// False without a progress object too, so such a job falls under quiet_wait_limit_s.
bool attended(const MUM* m) { return m->progress && m->progress->quiet == 0; }

bool located(const MOUNTREQ& r) { return r.drive || r.loader; }

ERRREC* cancel_test(MUM* m) { return m->progress ? SPUI_CheckCancel(m->progress) : nullptr; }

std::uint16_t ask(MUM* m, ERRREC* chain, std::uint32_t reply_set) {
  return MUM_Ask(m, chain, reply_set);
}

void label_text(const MOUNTREQ* r, char* text) { MUM_FormatRequestLabel(r, text); }

// One explanation per condition bit, in the order they are chained.
struct Explanation {
  int bit;
  std::uint32_t text;
  std::uint32_t reply_set;
};
// The order matters twice: it is the order of the chain, and the last entry that matches decides
// the reply set. Bits 0, 2 and 12 to 16 have no entry and add no text.
constexpr Explanation kExplanations[] = {
    {1, 0x2D000F, 0x2D0065},  {3, 0x2D003C, 0x2D0016},  {4, 0x2D0016, 0x2D0016},
    {5, 0x2D0017, 0x2D001C},  {6, 0x2D0014, 0x2D0010},  {7, 0x2D0015, 0x2D0013},
    {8, 0x2D0018, 0x2D0022},  {9, 0x2D001F, 0x2D005E},  {10, 0x2D003F, 0x2D0061},
    {11, 0x2D0046, 0x2D0065}, {17, 0x2D001E, 0x2D0053}, {18, 0x2D0034, 0x2D0053},
    {29, 0x2D0001, 0x2D0053}, {19, 0x2D001C, 0x2D0053}, {20, 0x2D001B, 0x2D0053},
    {21, 0x2D001D, 0x2D0053}, {22, 0x2D0019, 0x2D0053}, {23, 0x2D001A, 0x2D0053},
    {24, 0x2D0035, 0x2D0053}, {25, 0x2D004B, 0x2D0053}, {26, 0x2D004C, 0x2D0053},
    {27, 0x2D004D, 0x2D0053}, {30, 0x2D0050, 0x2D0053}, {28, 0x2D004F, 0x2D0065},
    {31, 0x2D0055, 0x2D0053},
};

// The verdict of an operator's reply to an explained candidate.
ERRREC* reply_verdict(MUM* m, ERRREC* explanation, std::uint16_t reply, std::uint32_t* verdict) {
  // Replies 0 and 3 reject and reply 1 cancels; any other reply number becomes the verdict itself,
  // so 4 accepts the candidate. The explanation is used up on each path: chained to the returned
  // error with explain_and_confirm, otherwise freed.
  if (reply == 0 || reply == 3) {
    *verdict = 3;
    ERRREC* e = EH_New(MUM_ERR_REJECTED, nullptr, "");
    if (m->explain_and_confirm)
      EH_Append(&e, explanation);
    else
      EH_Delete(explanation);
    return e;
  }
  if (reply == 1) {
    *verdict = 1;
    ERRREC* e = EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, "");
    if (m->explain_and_confirm)
      EH_Append(&e, explanation);
    else
      EH_Delete(explanation);
    return e;
  }
  *verdict = reply;
  EH_Delete(explanation);
  return nullptr;
}

ERRREC* copy_chain(const ERRREC* chain) { return qv::mum_copy_chain(chain); }

// With nothing to explain, asked stays false and the verdict is left as it was, so the caller has
// to supply one for that case.
ERRREC* ask_explained(MUM* m, const MOUNTREQ* candidate, std::uint32_t* verdict, bool* asked) {
  *asked = false;
  std::uint32_t reply_set = kReplyDefault;
  ERRREC* explanation = MUM_ExplainCandidate(candidate, &reply_set);
  if (!explanation) return nullptr;
  *asked = true;
  // The question gets a copy, since reply_verdict still needs the original for its own result.
  const std::uint16_t reply = ask(m, copy_chain(explanation), reply_set);
  return reply_verdict(m, explanation, reply, verdict);
}

MOUNTREQ* entry_at(MUM* m, std::uint32_t index) {
  return index < m->candidates.size() ? &m->candidates[index] : nullptr;
}

void end_prompt(MUM* m) {
  if (m->hooks.promptEnd) EH_Delete(m->hooks.promptEnd());
}

void show_prompt(MUM* m) {
  if (!m->hooks.mediaSender) return;
  std::vector<std::array<std::uint8_t, 166>> items;
  for (std::uint32_t i = 0; i < m->candidates.size(); ++i) {
    std::array<std::uint8_t, 166> record{};
    bool listed = false;
    MUM_PromptEntry(m, i, record.data(), &listed);
    if (listed) items.push_back(record);
  }
  m->hooks.mediaSender(m->loaders_present != 0, items);
}

// Three outcomes: an error when the operator cancels or rejects, done when the candidate is
// settled, and neither when the choice is still open, upon which MUM_PromptForMedium goes on to
// its prompt.
ERRREC* confirm(MUM* m, MOUNTREQ* candidate, bool* done) {
  *done = false;
  std::uint32_t reply_set = kReplyDefault;
  ERRREC* explanation = nullptr;
  // A labelled candidate passes without a question if it is in a drive or loader, has none of bits
  // 17 to 31, and either has none of bits 1 to 16 or carries MUM_C_OPEN_KIND.
  if (candidate->label.tag[0]) {
    if (candidate->condition < 0x20000 && located(*candidate) &&
        (!(candidate->condition & kBits1To16) || (candidate->condition & MUM_C_OPEN_KIND))) {
      *done = true;
      return nullptr;
    }
    explanation = MUM_ExplainCandidate(candidate, &reply_set);
  } else {
    // An empty label means that nothing has been chosen yet, so the best candidate takes its
    // place; if there is none either, the operation decides which text is asked.
    MUM_ChooseBest(m, candidate);
    if (!candidate->label.tag[0]) {
      explanation = EH_New(m->operation == 0x1201 ? 0x2D0004 : 0x2D002B, nullptr, "");
      reply_set = kReplyDefault;
    } else if ((m->single_drive && !m->loaders_present) || !attended(m)) {
      explanation = MUM_ExplainCandidate(candidate, &reply_set);
    } else {
      return nullptr;  // not done: the prompt offers it
    }
  }
  if (!explanation) {
    *done = true;
    return nullptr;
  }
  // Nothing in a drive for it: with what the drives that are not ready
  // answered, the likely reason.
  if (!located(*candidate) && m->not_ready)
    EH_Append(&explanation, qv::mum_copy_chain(m->not_ready));
  const std::uint16_t reply = ask(m, copy_chain(explanation), reply_set);
  EH_Delete(explanation);
  // Reply 0 cancels here, whereas reply_verdict turns it into a rejection. Of the replies left
  // after these tests, 4 settles the candidate and the others lead on to the prompt.
  if (reply == 0 || reply == 1) return EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, "");
  if (reply == 3) return EH_New(MUM_ERR_REJECTED, nullptr, "");
  *done = reply == 4;
  return nullptr;
}

// Verdict 10 sends MUM_WaitForMedium round again at once, without the pause that verdict 5 brings.
// A medium that the prompt delivered in a drive or loader gives verdict 4 and goes on to be
// mounted.
ERRREC* prompt_and_wait(MUM* m, MOUNTREQ* candidate, std::uint32_t* verdict) {
  *verdict = 10;
  if (ERRREC* e = MUM_PromptForMedium(m, candidate)) return e;
  if (located(*candidate)) {
    *verdict = 4;
    return nullptr;
  }
  if (ERRREC* e = MUM_ScanDevices(m)) return e;
  if (ERRREC* e = MUM_ScanMedia(m)) return e;
  if (!candidate->label.tag[0]) return nullptr;
  for (const MOUNTREQ& r : m->candidates)
    if (located(r) && MUM_SameMedium(&r, candidate)) {
      *candidate = r;
      *verdict = 4;
      return nullptr;
    }
  return nullptr;
}

// Index of the first entry with the same medium and the same found value, or -1.
std::int32_t position_of(const MUM* m, const MOUNTREQ& c) {
  for (std::size_t i = 0; i < m->candidates.size(); ++i) {
    const MOUNTREQ& r = m->candidates[i];
    if (MUM_SameMedium(&r, &c) && r.found == c.found) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// Clears the target drive before a load by sending the medium in it back to a slot. Without a
// target or loader, or when the drive is empty or not ready, it returns null and changes nothing.
ERRREC* unload_target_drive(MUM* m, MOUNTREQ* candidate) {
  MEDIA_DRIVE* target = candidate->target;
  AUTOLOADER* loader = candidate->loader;
  if (!target || !loader || !MD_DriveHasMedium(target, 1, 1) || !MD_DriveReady(target))
    return nullptr;
  std::int32_t slot = -1;
  if (ERRREC* e = AL_ReturnToSlot(loader, target, &slot)) return e;
  LOADER_ELEMENT* element = nullptr;
  if (ERRREC* e = AL_SlotElement(loader, slot, 1, &element)) return e;
  // The entries that named this drive are rewritten to describe the medium in its slot, with the
  // drive as their target. Otherwise a later choice would still take the medium to be in the
  // drive.
  for (MOUNTREQ& r : m->candidates) {
    if (r.drive != target) continue;
    r.element = *element;
    r.element_valid = 1;
    r.loader = loader;
    r.target = target;
    // Copied before drive_name is emptied below.
    std::memcpy(r.target_name, r.drive_name, sizeof r.target_name);
    r.drive = nullptr;
    r.drive_name[0] = 0;
    r.medium = nullptr;
  }
  AL_FreeElement(element);
  return nullptr;
}

}  // namespace

ERRREC* MUM_ConfirmCandidate(MUM* m, MOUNTREQ* candidate, bool* done) {
  return confirm(m, candidate, done);
}

// Null means that there is nothing to explain. The reply set is not written on every path, so the
// caller must give it a value first.
ERRREC* MUM_ExplainCandidate(const MOUNTREQ* candidate, std::uint32_t* reply_set) {
  const std::uint32_t word = candidate->condition;
  char label[MUM_LABEL_TEXT_SIZE];
  label_text(candidate, label);
  ERRREC* chain = nullptr;
  // Condition 0 or 1 gets a text just when the medium is in neither a drive nor a loader. A blank
  // is named by its label name and keeps the caller's reply set; other labels switch it to
  // 0x2D0057.
  if (word < 0x20000 && !(word & kBits1To16)) {
    if (!located(*candidate)) {
      if (tag_is(candidate->label, MUM_TAG_SIDF_BLANK)) {
        EH_Append(&chain,
                  EH_New(0x2D0010, nullptr, "%s", static_cast<const char*>(candidate->label.name)));
      } else {
        EH_Append(&chain, EH_New(0x2D004A, nullptr, "%s", static_cast<const char*>(label)));
        *reply_set = 0x2D0057;
      }
    }
    return chain;
  }
  if (word >= 0x20000) *reply_set = kReplyDefault;
  // For the word 0x220, bits 5 and 9 match: text 0x2D0017 is chained first, then 0x2D001F, and the
  // reply set ends as 0x2D005E.
  for (const Explanation& x : kExplanations) {
    if (!(word & (1u << x.bit))) continue;
    if (x.bit <= 16 && !(word & kBits1To16)) continue;
    if (x.bit >= 17 && word < 0x20000) continue;
    ERRREC* e = nullptr;
    if (x.bit == 1)
      e = EH_New(x.text, nullptr, "%s", static_cast<const char*>(candidate->label.name));
    else if (x.bit == 28)
      e = EH_New(x.text, nullptr, "");
    else if (x.bit == 29) {
      char alternate[MEDIA_LABEL_SIZE + 1];
      if (!MUM_AlternateLabel(candidate, alternate))
        std::snprintf(alternate, sizeof alternate, "?");
      e = EH_New(x.text, nullptr, "%s%s", static_cast<const char*>(label),
                 static_cast<const char*>(alternate));
    } else
      e = EH_New(x.text, nullptr, "%s", static_cast<const char*>(label));
    EH_Append(&chain, e);
    *reply_set = x.reply_set;
  }
  return chain;
}

// Picks in two passes and clears the result if neither finds an entry. On a full tie the earlier
// entry stays; for operations 0x12xx and 0x13xx, one in a drive beats one of equal rank outside.
void MUM_ChooseBest(MUM* m, MOUNTREQ* out) {
  const std::uint32_t family = m->operation >> 8;
  const bool prefer_drive = family == 0x12 || family == 0x13;
  const MOUNTREQ* best = nullptr;
  for (const MOUNTREQ& r : m->candidates) {
    // The first pass looks at conditions 0 and 1 and treats them alike, so the lowest rank wins.
    // Rank 0 means unranked: such an entry can hold the place for a while, but any ranked one
    // replaces it.
    if (r.condition >= 2) continue;
    if (!best) {
      best = &r;
      continue;
    }
    if (!r.rank) continue;
    if (best->rank == 0 || best->rank > r.rank ||
        (best->rank == r.rank && prefer_drive && r.drive && !best->drive))
      best = &r;
  }
  // The second pass runs when the first found no ranked entry. Here the smaller condition word
  // wins before the rank is looked at: 0x20 with rank 5 beats 0x200 with rank 1. Words from
  // 0x20000 up are left out.
  if (!best || best->rank == 0) {
    best = nullptr;
    for (const MOUNTREQ& r : m->candidates) {
      if (r.condition >= 0x20000 || !r.rank) continue;
      if (!best || r.condition < best->condition ||
          (r.condition == best->condition &&
           (r.rank < best->rank ||
            (r.rank == best->rank && prefer_drive && r.drive && !best->drive))))
        best = &r;
    }
  }
  if (best)
    *out = *best;
  else
    MOUNTREQ_Clear(out);
}

bool MUM_SameMedium(const MOUNTREQ* a, const MOUNTREQ* b) {
  if (std::strncmp(a->label.tag, b->label.tag, MEDIA_LABEL_TAG_LENGTH) != 0 ||
      std::strncmp(a->label.name, b->label.name, MEDIA_LABEL_NAME_LENGTH) != 0)
    return false;
  // Equal labels are not enough once one side is in a drive: both must be in the same one. With
  // neither a drive nor a loader on either side, the label alone decides.
  if (a->drive || b->drive) return a->drive == b->drive;
  if (!a->loader && !b->loader) return true;
  // An entry without valid element data cannot be placed in its loader, so it matches nothing.
  if (!a->loader || !b->loader || !a->element_valid || !b->element_valid) return false;
  MC* mc = a->loader->changer;
  if (MC_IsStorageElement(mc, a->element.address) && MC_IsStorageElement(mc, b->element.address))
    return qv::corvitch::slot_index(a->loader, a->element.address) ==
           qv::corvitch::slot_index(b->loader, b->element.address);
  return MC_IsImportExpElement(mc, a->element.address) &&
         MC_IsImportExpElement(mc, b->element.address);
}

// An attended job gets verdict 2, which leads to the prompt. Otherwise the candidate's explanation
// is put as a question, and with nothing to explain the preset 4 accepts the medium.
ERRREC* MUM_AskAboutMedium(MUM* m, MOUNTREQ* candidate, std::uint32_t* verdict) {
  *verdict = 4;
  if (attended(m)) {
    *verdict = 2;
    return nullptr;
  }
  bool asked = false;
  return ask_explained(m, candidate, verdict, &asked);
}

ERRREC* MUM_AskForMedium(MUM* m, std::uint32_t* verdict) {
  if (m->candidates.empty()) {
    *verdict = 3;
    return EH_New(MUM_ERR_REJECTED, nullptr, "");
  }
  MOUNTREQ& first = m->candidates.front();
  bool ranked = false, usable = false;
  // Only the first candidate is held against the drives. This separates three cases: no drive has
  // a rank for it (an error), ranked drives that are unusable while devices are in use (verdict 5,
  // wait), and ranked drives that are unusable for another reason (an error).
  for (const MUM_DEVICE& d : m->devices) {
    if (!MUM_DriveRank(&d, &first)) continue;
    ranked = true;
    usable = usable || (d.drive && MD_DriveUsable(d.drive));
  }
  if (!ranked) {
    *verdict = 3;
    char* name = JOBOP_GetName(m->operation);
    ERRREC* e = EH_New(MUM_ERR_NO_DRIVE_FOR_OP, nullptr, "%s", name ? name : "");
    return e;
  }
  if (!usable && m->devices_in_use) {
    // Another job is using the drives: wait for one to come free.
    *verdict = 5;
    return nullptr;
  }
  if (!usable) {
    *verdict = 3;
    return EH_New(MUM_ERR_NO_USABLE_DRIVE, nullptr, "");
  }
  if (attended(m)) {
    *verdict = 2;
    return nullptr;
  }
  bool asked = false;
  ERRREC* e = ask_explained(m, &first, verdict, &asked);
  if (!asked) *verdict = 5;  // nothing to explain: look again
  return e;
}

// Shows the candidates and polls until a reply is complete, an error arrives, the job is cancelled
// or a quiet wait runs out. It can succeed with an empty record, after a loader command for
// instance; prompt_and_wait then scans again.
ERRREC* MUM_PromptForMedium(MUM* m, MOUNTREQ* out) {
  // First pass of the choice only.
  MOUNTREQ_Clear(out);
  for (const MOUNTREQ& r : m->candidates)
    if (r.condition < 2) {
      *out = r;
      break;
    }
  if (m->explain_and_confirm || tag_is(out->label, MUM_TAG_CLEANING)) {
    bool done = false;
    ERRREC* e = confirm(m, out, &done);
    if (e || done) return e;
  }
  show_prompt(m);
  // Left over from an earlier prompt, either of these would end the loop below before its first
  // poll.
  EH_Delete(m->pending_reply_error);
  m->pending_reply_error = nullptr;
  m->pending_reply_done = 0;
  m->reply_target = out;
  MOUNTREQ_Clear(out);
  const std::uint64_t start = qv::monotonic_ms();
  while (!m->pending_reply_done && !m->pending_reply_error) {
    if (ERRREC* e = cancel_test(m)) {
      end_prompt(m);
      return e;
    }
    // The limit holds for unattended jobs and 0 turns it off; a value of 30 ends the wait once
    // more than 30000 ms have passed.
    if (!attended(m) && m->quiet_wait_limit_s &&
        qv::monotonic_ms() - start > std::uint64_t{m->quiet_wait_limit_s} * 1000) {
      end_prompt(m);
      return EH_New(MUM_ERR_WAIT_LIMIT, nullptr, "%lu", m->quiet_wait_limit_s);
    }
    JSL_ANSWER answer;
    ERRREC* poll = m->hooks.answerPoll ? m->hooks.answerPoll(&answer) : nullptr;
    if (poll) {
      end_prompt(m);
      return poll;
    }
    int command = 0;
    // A picked entry goes before a typed command and shares the path of command code 10. This code
    // has nothing to do with verdict 10.
    if (answer.choicePresent)
      command = 10;
    else if (answer.commandPresent)
      command = answer.command;
    else {
      qv::sleep_ms(kPollMs);
      continue;
    }
    MOUNTREQ* entry = entry_at(m, answer.choice);
    switch (command) {
      case 'C':
      case 'c':
      case 'I':
      case 'i':
        if (!m->loaders_present) break;
        {
          MOUNTREQ empty;
          end_prompt(m);
          // A failed command is dropped and still ends the prompt, so that the wait looks at the
          // devices again.
          EH_Delete(MUM_LoaderCommand(m, entry ? entry : &empty, static_cast<char>(command)));
          m->pending_reply_done = 1;
        }
        break;
      case 'E':
      case 'e':
      case 'L':
      case 'l':
      case 'U':
      case 'u':
        // These commands act on one medium, so without an entry that a loader holds they are
        // ignored and the prompt stays.
        if (!m->loaders_present || !entry || !entry->loader) break;
        end_prompt(m);
        EH_Delete(MUM_LoaderCommand(m, entry, static_cast<char>(command)));
        m->pending_reply_done = 1;
        break;
      case 10: {
        if (!entry) {
          end_prompt(m);
          return EH_New(MUM_ERR_LOADER_COMMAND, nullptr, "");
        }
        if (m->explain_and_confirm || tag_is(entry->label, MUM_TAG_CLEANING)) {
          end_prompt(m);
          bool done = false;
          // A copy is confirmed, because confirm may overwrite what it is given and the list entry
          // has to stay as it is.
          MOUNTREQ chosen = *entry;
          ERRREC* e = confirm(m, &chosen, &done);
          if (e || done) {
            *m->reply_target = chosen;
            return e;
          }
          // The question left the choice open, and the prompt was ended before it, so it is shown
          // again.
          show_prompt(m);
        }
        break;
      }
      // The escape character cancels.
      case 27:
        end_prompt(m);
        return EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, "");
      case 'S':
      case 's':
        end_prompt(m);
        m->pending_reply_done = 1;
        break;
      default:
        break;
    }
    if (!m->pending_reply_done) qv::sleep_ms(kPollMs);
  }
  ERRREC* e = m->pending_reply_error;
  m->pending_reply_error = nullptr;
  return e;
}

ERRREC* MUM_LoaderCommand(MUM* m, MOUNTREQ* candidate, char command) {
  // The loader is looked for in three steps: the candidate's own, the one that serves its drive,
  // then the first one known.
  AUTOLOADER* loader = candidate->loader;
  if (!loader && candidate->drive) loader = MD_DriveLoader(m->drives, candidate->drive);
  if (!loader && !m->drives->loaders.empty()) loader = m->drives->loaders.front();
  if (!loader) return EH_New(MUM_ERR_LOADER_COMMAND, nullptr, "");
  ERRREC* e = nullptr;
  switch (command) {
    case 'C':
    case 'c':
      phase(m, 0x2D0029);
      e = AL_OperatorCommandC(loader);
      break;
    case 'E':
    case 'e':
      // A medium in a drive goes back to a slot first, and the slot that this reports is then
      // exported. One already in a storage element is exported from there; for anything else the
      // command does nothing and succeeds.
      if (candidate->drive) {
        phase(m, 0x2D000F);
        std::int32_t slot = -1;
        e = AL_ReturnToSlot(loader, candidate->drive, &slot);
        if (!e) {
          phase(m, 0x2D0027);
          e = AL_ExportSlot(loader, slot);
        }
      } else if (candidate->element_valid &&
                 MC_IsStorageElement(loader->changer, candidate->element.address)) {
        phase(m, 0x2D0027);
        e = AL_ExportSlot(loader, qv::corvitch::slot_index(loader, candidate->element.address));
      }
      break;
    case 'I':
    case 'i':
      phase(m, 0x2D0028);
      e = AL_InventoryAll(loader, -1);
      break;
    case 'L':
    case 'l':
      // A cleaning cartridge is not loaded by this command.
      if (candidate->element_valid && !candidate->element.cleaning) {
        phase(m, 0x2D000B);
        MEDIA_DRIVE* drive = candidate->target;
        e = AL_MoveIntoDrive(loader, &drive, &candidate->element);
      }
      break;
    case 'U':
    case 'u':
      if (candidate->drive) {
        phase(m, 0x2D000F);
        std::int32_t slot = -1;
        e = AL_ReturnToSlot(loader, candidate->drive, &slot);
      }
      break;
    default:
      break;
  }
  if (e) {
    // The general error heads the chain and the cause follows it, so EH_Contains can still find
    // the cause.
    ERRREC* chain = EH_New(MUM_ERR_LOADER_COMMAND, nullptr, "");
    EH_Append(&chain, e);
    return chain;
  }
  return nullptr;
}

// Walks through all loaders and collects their errors, so that one failing loader does not keep
// the others from being read. Verdict 5 then makes the wait rescan, provided no error is returned.
ERRREC* MUM_InventoryLoaders(MUM* m, std::uint32_t* verdict) {
  phase(m, 0x2D000B);
  // The result code is replaced during an attended walk and put back at the end, also after a
  // cancel.
  std::uint32_t saved = m->progress ? m->progress->resultCode : 0;
  if (attended(m)) m->progress->resultCode = 0x2D0031;
  ERRREC* result = nullptr;
  for (AUTOLOADER* loader : m->drives->loaders) {
    struct Walk {
      MUM* m;
      ERRREC* cancel = nullptr;
    } walk{m};
    ERRREC* e = AL_Inventory(
        loader, 0, 0, 0,
        [](void* data, std::uint32_t* stop, MEDIA_VOLUME* medium) {
          auto* w = static_cast<Walk*>(data);
          if (medium && w->m->progress) {
            MEDIA_LABEL label{};
            MUM_ClassifyDriveMedium(&label, medium);
            char text[MUM_LABEL_TEXT_SIZE];
            MUM_FormatLabel(&label, text);
            SPUI_SetMedia(w->m->progress, text);
          }
          // Tested at each medium, so a cancel need not wait for the end of the loader's walk. The
          // error is kept in the walk record, because the callback reaches its caller through that
          // pointer alone.
          if (ERRREC* c = cancel_test(w->m)) {
            *stop = 1;
            w->cancel = c;
          }
        },
        &walk);
    EH_Append(&result, e);
    // A cancel ends the walk over the remaining loaders. An attended job drops the error, so that
    // just the inventory is broken off; an unattended one returns it.
    if (walk.cancel) {
      if (!attended(m))
        EH_Append(&result, walk.cancel);
      else
        EH_Delete(walk.cancel);
      break;
    }
  }
  if (m->progress) {
    SPUI_SetMedia(m->progress, "");
    m->progress->resultCode = saved;
  }
  *verdict = 5;
  return result;
}

// Moves the medium into its target drive if it has one, opens the drive and compares the label
// found with the one wanted. On a mismatch the medium stays in the drive and the error names both
// labels.
ERRREC* MUM_LoadIntoDrive(MUM* m, MOUNTREQ* c) {
  char wanted[MUM_LABEL_TEXT_SIZE];
  label_text(c, wanted);
  if (c->loader) {
    if (c->target) {
      // A failed unload is not reported; the move that follows decides whether the load succeeds.
      if (c->target != c->drive) EH_Delete(unload_target_drive(m, c));
      MEDIA_DRIVE* drive = c->target;
      if (ERRREC* e = AL_MoveIntoDrive(c->loader, &drive, &c->element)) return e;
      c->drive = drive;
      std::memcpy(c->drive_name, c->target_name, sizeof c->drive_name);
      // Cleared so that a second call does not move the medium again.
      c->target = nullptr;
      c->target_name[0] = 0;
    }
    LOADER_ELEMENT* element = nullptr;
    ERRREC* e = c->drive ? AL_DriveElement(c->loader, c->drive, &element)
                         : EH_New(MUM_ERR_NO_CURRENT, nullptr, "");
    if (e) {
      ERRREC* chain = EH_New(MUM_ERR_MOVE_FAILED, nullptr, "%s%s", static_cast<const char*>(wanted),
                             static_cast<const char*>(c->drive_name));
      EH_Append(&chain, e);
      return chain;
    }
    // The element still described the place the medium came from; from here on it describes the
    // drive.
    c->element = *element;
    c->element_valid = 1;
    AL_FreeElement(element);
    // The old pointer dates from before the move. With it cleared, the test for a missing medium
    // below cannot be passed by a stale one.
    c->medium = nullptr;
    (void)MUM_OpenDrive(c);
  } else if (c->drive) {
    (void)MUM_OpenDrive(c);
  } else {
    return EH_New(MUM_ERR_NO_CURRENT, nullptr, "");
  }
  if (!c->medium) return EH_New(MUM_ERR_NO_MEDIUM, nullptr, "%s", static_cast<const char*>(wanted));
  MEDIA_LABEL found{};
  MUM_ClassifyDriveMedium(&found, c->medium);
  if (!MUM_LabelsCorrespond(&c->label, &found)) {
    char text[MUM_LABEL_TEXT_SIZE];
    MUM_FormatLabel(&found, text);
    return EH_New(MUM_ERR_WRONG_MEDIUM, nullptr, "%s%s", static_cast<const char*>(wanted),
                  static_cast<const char*>(text));
  }
  return nullptr;
}

// A target means that a loader has to move the medium, so the current one is released first.
// Without a target and without a current medium nothing is loaded, and the caller's verdict
// stands.
ERRREC* MUM_MountCandidate(MUM* m, MOUNTREQ* c, std::uint32_t* verdict) {
  ERRREC* e = nullptr;
  if (c->target) {
    if (m->current) {
      phase(m, 0x2D000C);
      EH_Delete(MUM_ReleaseMedium(m));
    }
    *verdict = 4;
    e = MUM_LoadIntoDrive(m, c);
  } else {
    if (!m->current) return nullptr;
    // The wanted medium is mounted already: verdict 12 takes it without a release and a new load.
    if (MUM_SameMedium(c, m->current)) {
      *verdict = 12;
      return nullptr;
    }
    phase(m, 0x2D000C);
    EH_Delete(MUM_ReleaseMedium(m));
    *verdict = 4;
    e = MUM_LoadIntoDrive(m, c);
  }
  if (!e && m->progress) SPUI_SetDevice(m->progress, c->drive_name);
  // An empty drive or a wrong label is a matter for the operator, and the reply number becomes the
  // verdict: 4 takes the medium all the same, 5 looks again, 1 cancels. Other errors go back to
  // the caller.
  if (e && (EH_Contains(e, MUM_ERR_NO_MEDIUM) || EH_Contains(e, MUM_ERR_WRONG_MEDIUM))) {
    *verdict = ask(m, e, 0x2D0068);
    return nullptr;
  }
  return e;
}

ERRREC* MUM_ReadyMedium(MUM* m) {
  if (!m->current) return EH_New(MUM_ERR_NO_CURRENT, nullptr, "");
  if (!m->current->drive) return EH_New(MUM_ERR_NO_DRIVE, nullptr, "");
  MEDIA_VOLUME* medium = MUM_OpenDrive(m->current);
  if (!medium) {
    char label[MUM_LABEL_TEXT_SIZE];
    label_text(m->current, label);
    return EH_New(MUM_ERR_OPEN_FAILED, nullptr, "%s%s", static_cast<const char*>(label),
                  static_cast<const char*>(m->current->drive_name));
  }
  // The driver reads the label when it opens a medium, so a mounted medium
  // is ready already: it takes its record all the same.
  MUM_GiveMediumRecord(m, medium);
  if (medium->state == 4) return nullptr;
  phase(m, 0x2D000E);
  return MD_ReadyMediumForUse(medium);
}

// Each round picks a candidate, gets a verdict on it and acts on that: 1 cancels, 3 rejects, 4
// mounts, 5 pauses and rescans, 10 chooses again at once, and 12 takes the medium as it is.
// Verdict 2 goes through the prompt first, which replaces it. The loop ends with a medium in
// m->current or with an error.
ERRREC* MUM_WaitForMedium(MUM* m) {
  std::uint32_t verdict = 3;
  if (ERRREC* e = cancel_test(m)) return e;
  ERRREC* error = nullptr;
  bool taken = false;
  const std::uint64_t start = qv::monotonic_ms();
  std::uint64_t last_scan = start;
  // What a rescan found is looked at once, also when the limit came during
  // the pause before it.
  bool rescanned = false;
  const auto limit_passed = [m, start] {
    return !attended(m) && m->quiet_wait_limit_s &&
           qv::monotonic_ms() - start > std::uint64_t{m->quiet_wait_limit_s} * 1000;
  };
  // The end of a quiet wait, with what the drives answered last.
  const auto limit_error = [m] {
    ERRREC* e = EH_New(MUM_ERR_WAIT_LIMIT, nullptr, "%lu", m->quiet_wait_limit_s);
    if (m->not_ready) EH_Append(&e, qv::mum_copy_chain(m->not_ready));
    return e;
  };
  while (!error && !taken) {
    if (!rescanned && limit_passed()) {
      error = limit_error();
      break;
    }
    rescanned = false;
    MOUNTREQ candidate;
    phase(m, 0x2D0005);
    bool chose = false;
    if (m->loader_asks_inventory || m->loader_status_unknown) {
      const std::uint16_t reply = ask(m, EH_New(0x2D0030, nullptr, ""), 0x2D0051);
      // Both flags are cleared whatever the reply, so the question does not come back in each
      // round.
      m->loader_asks_inventory = m->loader_status_unknown = 0;
      if (reply == 17) {
        error = MUM_InventoryLoaders(m, &verdict);
        chose = true;
      }
    }
    if (!chose) {
      MUM_ChooseBest(m, &candidate);
      if (located(candidate)) {
        // Condition 1 passes without a question, just like 0.
        if (candidate.condition >= 0x20000 || (candidate.condition & kBits1To16))
          error =
              (m->ask_about_slot ? m->ask_about_slot : MUM_AskAboutMedium)(m, &candidate, &verdict);
        else
          verdict = 4;
      } else if (m->current) {
        // Nothing suitable is in reach while a medium is still held, so that one is given up and
        // the devices are scanned again.
        EH_Delete(MUM_ReleaseMedium(m));
        verdict = 5;
      } else {
        error = MUM_AskForMedium(m, &verdict);
      }
    }
    if (!error && verdict == 2) error = prompt_and_wait(m, &candidate, &verdict);
    // An answer that accepts while no medium is offered cannot mount
    // anything: look again.
    if (!error && verdict == 4 && !located(candidate)) verdict = 5;
    if (!error && verdict == 4) {
      // Looked up before the mount, which may change the candidate's drive; the comparison would
      // then no longer find its list entry.
      m->position = position_of(m, candidate);
      if (m->mount_into_drive)
        error = (m->mount_slot ? m->mount_slot : MUM_MountCandidate)(m, &candidate, &verdict);
      else
        verdict = 12;
    }
    if (error) {
      m->position = -1;
      break;
    }
    switch (verdict) {
      case 1:
        error = EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, "");
        m->position = -1;
        break;
      case 3:
        error = EH_New(MUM_ERR_REJECTED, nullptr, "");
        m->position = -1;
        break;
      case 4: {
        // The request is kept as a copy of its own, since candidate ends with this round.
        delete m->current;
        m->current = new MOUNTREQ(candidate);
        char text[MUM_LABEL_TEXT_SIZE];
        label_text(m->current, text);
        if (m->progress) SPUI_SetMedia(m->progress, text);
        m->accepted_conditions = candidate.condition;
        taken = true;
        break;
      }
      case 5:
        m->position = -1;
        if (limit_passed()) {
          error = limit_error();
          break;
        }
        // Look again at a bounded rate: the pause, with the cancel test.
        while (!error && qv::monotonic_ms() - last_scan < m->rescan_ms) {
          // Sleeps in steps of at most 100 ms so that a cancel is noticed soon: with 250 ms left
          // the steps are about 100, 100 and 50.
          qv::sleep_ms(std::min<std::uint32_t>(
              kPollMs,
              static_cast<std::uint32_t>(m->rescan_ms - (qv::monotonic_ms() - last_scan))));
          error = cancel_test(m);
        }
        if (error) break;
        last_scan = qv::monotonic_ms();
        error = MUM_ScanDevices(m);
        // Drives that other jobs use, or none usable for now: go on waiting.
        if (error && EH_Contains(error, MUM_ERR_NO_USABLE_DRIVE) && !error->next) {
          // Forgiven when it stands alone; with another error chained behind it, the wait fails.
          EH_Delete(error);
          error = nullptr;
        }
        if (!error) error = MUM_ScanMedia(m);
        rescanned = true;
        break;
      case 10:
        m->position = -1;
        break;
      case 12: {
        char text[MUM_LABEL_TEXT_SIZE];
        label_text(m->current ? m->current : &candidate, text);
        // The existing record stays if it names the same medium; otherwise a copy of the candidate
        // replaces it.
        if (!m->current || !MUM_SameMedium(m->current, &candidate)) {
          delete m->current;
          m->current = new MOUNTREQ(candidate);
        }
        if (m->progress) SPUI_SetMedia(m->progress, text);
        taken = true;
        break;
      }
      default:
        break;
    }
    if (!error && !taken)
      if (ERRREC* e = cancel_test(m)) error = e;
  }
  // Device usage is taken over just when the wait succeeded.
  if (!error) MUM_TakeDeviceUsage(m);
  return error;
}
