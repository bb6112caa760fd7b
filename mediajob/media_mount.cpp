/*
 * Decides which media a request may use and gets them into drives through a MUM manager. A mount
 * creates the manager, selects the slot that takes a candidate, then scans devices, builds the
 * candidate list and waits for a medium. A copy goes through this twice with one manager, and
 * sourceMount tells the two rounds apart. VQUT_MOUNT carries the state between these steps, and
 * g_mount lets slot functions, which receive just the manager, reach the reporter. The last
 * functions put the current operation and resource on the progress display and in the job log.
 */
#include "mediajob/media_mount.h"

#include <cstring>
#include <vector>

#include "database/device_records.h"
#include "drivers/corvitch/autoloader.h"
#include "foundation/clock.h"
#include "foundation/resource_name.h"
#include "jobproc/job_app.h"
#include "jobproc/media_labels.h"
#include "jobproc/progress.h"
#include "mediajob/media_job.h"
#include "platform/byte_codec.h"

namespace {

constexpr const char* kAny = "  ANY  ";
constexpr std::uint16_t kLU = 0x1309, kLL = 0x130A, kLE = 0x130B, kLI = 0x130C, k130D = 0x130D;
constexpr std::uint16_t kDST = 0x130E, kDLT = 0x130F, kDMT = 0x1310, kDLM = 0x1311;
// The values are ordered against the limit 0x20000 in VQUT_SetWanted: 4 and 0x800 lie below it and
// are listed, 0x2000000 lies above it and is dropped.
constexpr std::uint32_t kUnusable = 0x2000000, kAsks = 0x800, kAcceptable = 4;

// The mount in progress: the slots 4 and 7 reach its report through it.
VQUT_MOUNT* g_mount = nullptr;

// Tags are compared over their fixed width, so a tag field that fills its width needs no
// terminator.
bool same_tag(const char* a, const char* b) {
  return std::strncmp(a, b, MEDIA_LABEL_TAG_LENGTH) == 0;
}

bool tag_in(const char* tag, std::initializer_list<const char*> tags) {
  for (const char* t : tags)
    if (same_tag(tag, t)) return true;
  return false;
}

// Takes ownership of the chain: it goes to the reporter, or is deleted when no mount is in
// progress or no reporter is set.
void report(ERRREC* chain) {
  if (!chain) return;
  if (g_mount && g_mount->report)
    g_mount->report(chain);
  else
    EH_Delete(chain);
}

void phase(VQUT_MOUNT* mount, std::uint32_t id) {
  if (mount->progress) SPUI_EnterPhase(mount->progress, id, nullptr);
}

// Without a progress object the request counts as quiet.
bool quiet(const VQUT_MOUNT* mount) { return !mount->progress || mount->progress->quiet; }

// sourceMount is 1 for the first mount of other operations too, so the operation has to be tested
// as well.
bool is_copy_target(const VQUT_MOUNT* mount) {
  return mount->manager->operation == VQUT_OP_MC && !mount->sourceMount;
}

MOUNTREQ entry(MUM* m, const char* tag, const char* name) {
  MOUNTREQ r;
  r.owner = m;
  r.operation = static_cast<std::uint16_t>(m->operation);
  // The label must be empty first, because the two calls below append to it.
  MUM_ClearLabel(&r.label);
  MUM_StrNCat(r.label.tag, tag, MEDIA_LABEL_TAG_LENGTH);
  MUM_StrNCat(r.label.name, name, MEDIA_LABEL_NAME_LENGTH);
  return r;
}

// The entries of an operation without a wanted medium (the copy's target
// has its own rule).
std::vector<const char*> classes_of(std::uint16_t op) {
  switch (op) {
    case VQUT_OP_MC:
      return {MUM_TAG_SIDF_NATIVE, MUM_TAG_SIDF_DUPLICATE, MUM_TAG_SIDF_EXPORT,
              MUM_TAG_EXPORT,      MUM_TAG_DUPLICATE,      MUM_TAG_THIRD_PARTY};
    case VQUT_OP_MJ:
    case VQUT_OP_MT:
      return {MUM_TAG_SIDF_NATIVE, MUM_TAG_THIRD_PARTY, MUM_TAG_SIDF_DUPLICATE, MUM_TAG_DUPLICATE,
              MUM_TAG_SIDF_EXPORT, MUM_TAG_EXPORT,      MUM_TAG_SIDF,           MUM_TAG_SIDF_BLANK,
              MUM_TAG_BLANK,       MUM_TAG_UNFORMATTED};
    case VQUT_OP_MF:
      return {MUM_TAG_UNFORMATTED,    MUM_TAG_BLANK,      MUM_TAG_SIDF_BLANK,  MUM_TAG_DUPLICATE,
              MUM_TAG_SIDF_DUPLICATE, MUM_TAG_EXPORT,     MUM_TAG_SIDF_EXPORT, MUM_TAG_SIDF,
              MUM_TAG_THIRD_PARTY,    MUM_TAG_SIDF_NATIVE};
    case VQUT_OP_MD:
    case VQUT_OP_MV:
      return {MUM_TAG_SIDF_EXPORT, MUM_TAG_SIDF_NATIVE, MUM_TAG_SIDF_DUPLICATE,
              MUM_TAG_SIDF_BLANK,  MUM_TAG_UNFORMATTED, MUM_TAG_EXPORT,
              MUM_TAG_DUPLICATE,   MUM_TAG_THIRD_PARTY};
    case VQUT_OP_ME:
    case VQUT_OP_MS:
      return {MUM_TAG_UNFORMATTED, MUM_TAG_SIDF_BLANK, MUM_TAG_SIDF_DUPLICATE,
              MUM_TAG_SIDF_EXPORT, MUM_TAG_SIDF,       MUM_TAG_SIDF_NATIVE};
    case kLU:
    case kLL:
    case kLE:
    case kDMT:
    case kDLM:
      return {kAny};
    case kDST:
    case kDLT:
      return {MUM_TAG_SIDF_BLANK};
    // LI and 0x130D end here, so without a wanted medium they get no class entries.
    default:
      return {};
  }
}

// A DBDEVICE record named by a switch; VQUT-44 naming it when there is none.
ERRREC* named_device(VQUT_MOUNT* mount, const char* name, MUM_DEVICE_RECORD* record) {
  // Without a store the name fails like an unknown one, so a device switch is not silently
  // ignored.
  ERRREC* e = mount->store ? mount->store->find_device(name, record)
                           : EH_New(MUM_ERR_NO_DEVICE, nullptr, "");
  if (!e) return nullptr;
  EH_Append(&e, EH_New(VQUT_ERR_NO_DEVICE, nullptr, "%s", name));
  return e;
}

void new_manager(VQUT_JOB* job, VQUT_MOUNT* mount) {
  // A manager left from an earlier request is released before its pointer is overwritten.
  if (mount->manager) VQUT_ReleaseMount(job, mount);
  mount->manager =
      MUM_New(mount->drives, mount->progress, job->operation,
              mount->store ? mount->store->device_store() : std::unique_ptr<MumDeviceStore>());
  MUM* m = mount->manager;
  // The media-request prompt lists no entries that were not found.
  m->prompt_filter = static_cast<std::uint16_t>((m->prompt_filter & ~1u) | 6u);
  m->ask_about_slot = VQUT_AskAboutMedium;
  // Runs after the default slot is set, so the callback can replace it.
  if (mount->usePrompts) mount->usePrompts(m);
  m->driver_trace = job->set && job->set->op ? job->set->op->wFlag : 0;
  mount->sourceMount = 1;
  mount->hasWanted = false;
  // Set before anything can fail, so that VQUT_FinishRequest sees a manager to release even after
  // an unsuccessful mount.
  job->manager = m;
}

// The callback takes precedence over the progress object; with neither, the job cannot be
// cancelled here.
ERRREC* check_cancel(VQUT_MOUNT* mount) {
  if (mount->checkCancel) return mount->checkCancel();
  return mount->progress ? SPUI_CheckCancel(mount->progress) : nullptr;
}

void pause_between_attempts() { qv::sleep_ms(VQUT_MOUNT_RETRY_MS); }

// Mounts the first medium and, for MC, the target after it. An error returns at once and leaves
// what is already mounted to VQUT_ReleaseMount.
ERRREC* mount_media(VQUT_JOB* job, VQUT_MOUNT* mount) {
  new_manager(job, mount);
  MUM* m = mount->manager;
  VQUT_SelectMountRule(mount);
  JOBPARM_OP* op = job->set ? job->set->op : nullptr;
  if (job->set && job->set->uGiven && op) {
    MUM_DEVICE_RECORD record{};
    if (ERRREC* e = named_device(mount, op->user, &record)) return e;
    m->device_restriction = record;
  }
  if (job->set && job->set->lGiven && op) {
    // The label becomes an otherwise zero media record, the form in which VQUT_SetWanted reads it
    // back.
    mount->wanted.fill(0);
    std::memcpy(mount->wanted.data() + dbmedia::kPrefix, op->label.tag, MEDIA_LABEL_TAG_LENGTH);
    std::memcpy(mount->wanted.data() + dbmedia::kLabel, op->label.name, dbmedia::kLabelSize);
    mount->hasWanted = true;
  }
  // Repeats just for the lack of a usable drive; another error ends the request. VQUT_MountOnce
  // scans the devices afresh, so a drive that has become free is found on the next pass.
  for (;;) {
    ERRREC* e = VQUT_MountOnce(mount);
    if (!e) break;
    if (!EH_Contains(e, MUM_ERR_NO_USABLE_DRIVE)) return e;
    EH_Delete(e);
    if (ERRREC* cancel = check_cancel(mount)) return cancel;
    phase(mount, VQUT_PHASE_WAIT_DRIVE);
    pause_between_attempts();
  }
  job->firstMedium = m->current ? MUM_OpenDrive(m->current) : nullptr;
  if (job->operation != VQUT_OP_MC) return nullptr;

  // The copy's target, with the source kept open in its drive.
  if (ERRREC* e = MUM_ReadyMedium(m)) return e;
  // The label is copied before the request is deleted below, because the target's candidates are
  // derived from it.
  mount->sourceLabel = m->current ? m->current->label : MEDIA_LABEL{};
  // Must be read before current is deleted; from here on held_drive is how VQUT_ReleaseMount finds
  // the source's drive.
  m->held_drive = m->current ? m->current->drive : nullptr;
  delete m->current;
  m->current = nullptr;
  m->position = -1;
  mount->sourceMount = 0;
  mount->hasWanted = false;
  m->wanted_record = nullptr;
  // The device named by /U applied to the source; the target has its own switch.
  m->device_restriction.reset();
  // firstMedium stays null until the target is open, so a failure in between leaves the source as
  // secondMedium alone.
  job->secondMedium = job->firstMedium;
  job->firstMedium = nullptr;
  // The rule depends on sourceMount, which has just changed, so it is selected again and now gives
  // VQUT_MountForWriting.
  VQUT_SelectMountRule(mount);
  const char* target = nullptr;
  if (job->set && VQUT_GetTargetDevice(job->set, &target) && target) {
    MUM_DEVICE_RECORD record{};
    if (ERRREC* e = named_device(mount, target, &record)) return e;
    m->devices.clear();
    m->device_restriction = record;
  }
  if (ERRREC* e = VQUT_MountOnce(mount)) {
    // Appended behind the cause, so the cause stays the first code of the chain.
    EH_Append(&e, EH_New(VQUT_ERR_TARGET_MOUNT, nullptr, nullptr));
    return e;
  }
  job->firstMedium = m->current ? MUM_OpenDrive(m->current) : nullptr;
  return MUM_ReadyMedium(m);
}

}  // namespace

// Wraps mount_media so that g_mount is cleared on each of its return paths and does not outlive
// the mount.
ERRREC* VQUT_MountMedia(VQUT_JOB* job, VQUT_MOUNT* mount) {
  g_mount = mount;
  ERRREC* e = mount_media(job, mount);
  g_mount = nullptr;
  return e;
}

void VQUT_ReleaseMount(VQUT_JOB* job, VQUT_MOUNT* mount) {
  if (MUM* m = mount->manager) {
    // Read before the manager is freed. The source's drive needs its own release, since the
    // manager gave up its request for that medium when the target's turn came.
    MEDIA_DRIVE* held = m->held_drive;
    MUM_Delete(m);
    if (held) MD_ReleaseDriveMedium(held);
  }
  mount->manager = nullptr;
  mount->hasWanted = false;
  if (job) {
    job->manager = nullptr;
    job->firstMedium = job->secondMedium = nullptr;
  }
}

void VQUT_SelectMountRule(VQUT_MOUNT* mount) {
  MUM* m = mount->manager;
  const std::uint32_t op = m->operation;
  // The loader and drive operations (0x1309 and up) only read or exercise
  // what they mount: they take it as the reading operations do.
  const bool writing = (op == VQUT_OP_MC && !mount->sourceMount) || op == VQUT_OP_MF ||
                       op == VQUT_OP_ME || op == VQUT_OP_MS;
  m->mount_slot = writing ? VQUT_MountForWriting : MUM_MountCandidate;
}

// Makes a single attempt. Success and failure share the cleanup at the end, which leaves
// m->current alone because that is the result.
ERRREC* VQUT_MountOnce(VQUT_MOUNT* mount) {
  MUM* m = mount->manager;
  ERRREC* e = MUM_ScanDevices(m);
  if (!e) {
    e = VQUT_SetWanted(mount);
    // A rule flag of 0, as for LI, ends the attempt successfully without looking for a medium.
    if (!e && m->rule_flag) {
      e = MUM_ScanMedia(m);
      if (!e) e = MUM_WaitForMedium(m);
    }
  }
  MUM_ReleaseDrives(m);
  m->position = -1;
  m->candidates.clear();
  return e;
}

std::uint32_t VQUT_MarkWanted(std::uint16_t op, bool source, const char* tag) {
  const bool unusable_base = same_tag(tag, MUM_TAG_UNKNOWN);
  // The classes for which MF, ME and MS ask first. For MF a native medium gives 0x800, a blank one
  // 4 and an unknown one 0x2000000.
  const bool sidf_written =
      tag_in(tag, {MUM_TAG_SIDF_DUPLICATE, MUM_TAG_SIDF_NATIVE, MUM_TAG_DUPLICATE,
                   MUM_TAG_THIRD_PARTY, MUM_TAG_EXPORT, MUM_TAG_SIDF, MUM_TAG_SIDF_EXPORT});
  switch (op) {
    case VQUT_OP_MC:
      if (source)
        return unusable_base || tag_in(tag, {MUM_TAG_SIDF_BLANK, MUM_TAG_UNFORMATTED})
                   ? kUnusable
                   : kAcceptable;
      // Unlike the source, the target may be a SIDF blank.
      return unusable_base || same_tag(tag, MUM_TAG_UNFORMATTED) ? kUnusable : kAcceptable;
    case VQUT_OP_MF:
      if (unusable_base) return kUnusable;
      return sidf_written ? kAsks : kAcceptable;
    case VQUT_OP_MD:
    case VQUT_OP_MV:
      return unusable_base || tag_in(tag, {MUM_TAG_SIDF_BLANK, MUM_TAG_BLANK, MUM_TAG_UNFORMATTED})
                 ? kUnusable
                 : kAcceptable;
    case VQUT_OP_ME:
      if (unusable_base || tag_in(tag, {MUM_TAG_SIDF_BLANK, MUM_TAG_BLANK, MUM_TAG_UNFORMATTED}))
        return kUnusable;
      return sidf_written ? kAsks : kAcceptable;
    case VQUT_OP_MS:
      // MS accepts blanks that ME refuses, but both refuse unformatted media.
      if (unusable_base || same_tag(tag, MUM_TAG_UNFORMATTED)) return kUnusable;
      return sidf_written ? kAsks : kAcceptable;
    case kDST:
    case kDLT:
    case kDMT:
    case kDLM:
      // No condition bits at all, neither acceptable nor asking.
      return 0;
    default:
      return kAcceptable;
  }
}

ERRREC* VQUT_SetWanted(VQUT_MOUNT* mount) {
  MUM* m = mount->manager;
  const auto op = static_cast<std::uint16_t>(m->operation);
  phase(mount, 0x2D0002);
  m->scanned = 0;
  m->candidates.clear();
  // Points into the mount, not to a copy, so mount->wanted must stay unchanged while the manager
  // uses it.
  m->wanted_record = mount->hasWanted ? mount->wanted.data() : nullptr;
  // A refusal is kept in result while the flags and candidates are still filled in; returning it
  // at the end stops VQUT_MountOnce before the scan.
  ERRREC* result = nullptr;
  // A job that names its device (/U) has said where to look, as the
  // refusal's own text offers.
  if (quiet(mount) && op != kLU && op != k130D && !is_copy_target(mount) &&
      !(m->single_drive && !m->loaders_present) && !mount->hasWanted && !m->device_restriction)
    result = EH_New(MUM_ERR_QUIET_NEEDS_LABEL, nullptr, nullptr);
  m->explain_and_confirm = op == kLI || op == k130D ? 0 : 1;
  m->rule_flag = op == kLI ? 0 : 1;
  m->mount_into_drive = op == kLE ? 0 : 1;
  m->default_codes[0] = op != VQUT_OP_MC ? 0x4B0025 : mount->sourceMount ? 0x4B0029 : 0x4B002A;
  const bool source = mount->sourceMount != 0;

  // Lists a class if its condition is below 0x20000. For ME the unformatted and SIDF blank entries
  // of the table get 0x2000000 and fall out here, while the native one gets 0x800 and stays.
  auto add_open = [&](const char* tag, const char* name) {
    MOUNTREQ r = entry(m, tag, name);
    r.wildcard = 1;
    r.condition = VQUT_MarkWanted(op, source, tag);
    if (r.condition < 0x20000) m->candidates.push_back(r);
  };
  if (mount->hasWanted) {
    const std::string tag = qv::record_text(mount->wanted.data(), dbmedia::kPrefix, 8);
    const std::string name =
        qv::record_text(mount->wanted.data(), dbmedia::kLabel, dbmedia::kLabelSize);
    MOUNTREQ r = entry(m, tag.c_str(), name.c_str());
    r.wildcard = name.empty() || same_tag(r.label.tag, MUM_TAG_SIDF_BLANK);
    // A medium asked for by name loses the plain acceptable bit: MV with a native label goes from
    // 4 to 0, MF keeps its 0x800. There is no limit test here, so an unusable class is listed too
    // and carries its condition along.
    r.condition = VQUT_MarkWanted(op, source, r.label.tag) & ~kAcceptable;
    m->candidates.push_back(r);
  } else if (op == VQUT_OP_MC && !source) {
    const MEDIA_LABEL& from = mount->sourceLabel;
    // A native source puts its duplicate ahead of a blank, while a duplicate source puts the blank
    // first. Other sources list the blank alone.
    if (same_tag(from.tag, MUM_TAG_SIDF_NATIVE)) add_open(MUM_TAG_SIDF_DUPLICATE, from.name);
    add_open(MUM_TAG_SIDF_BLANK, "");
    if (same_tag(from.tag, MUM_TAG_SIDF_DUPLICATE)) add_open(MUM_TAG_SIDF_DUPLICATE, from.name);
  } else {
    // The known media come first as entries of their own, and the class entries follow.
    if ((op == VQUT_OP_MD || op == VQUT_OP_MV) && mount->store) {
      ERRREC* walk = mount->store->each_medium([&](const VQUT_MEDIA_RECORD& record) {
        MOUNTREQ r =
            entry(m, MUM_TAG_SIDF_NATIVE,
                  qv::record_text(record.data(), dbmedia::kLabel, dbmedia::kLabelSize).c_str());
        r.media_type = qv::get_le16(record.data() + dbmedia::kMediaType);
        r.medium_id = qv::get_le16(record.data() + dbmedia::kId);
        r.set_id = qv::get_le16(record.data() + dbmedia::kSetId);
        r.condition = VQUT_MarkWanted(op, source, MUM_TAG_SIDF_NATIVE);
        m->candidates.push_back(r);
      });
      if (walk) {
        // The walk's error replaces a pending refusal, which is freed because one chain is
        // returned.
        EH_Delete(result);
        return walk;
      }
    }
    for (const char* tag : classes_of(op)) add_open(tag, "");
  }
  return result;
}

ERRREC* VQUT_AskAboutMedium(MUM* m, MOUNTREQ* candidate, std::uint32_t* verdict) {
  ERRREC* e = MUM_AskAboutMedium(m, candidate, verdict);
  // The extra confirmation applies to MF with a named medium when the standard question ended in
  // verdict 2. After an error the verdict is not read.
  if (e || *verdict != 2 || m->operation != VQUT_OP_MF || !m->wanted_record) return e;
  bool done = false;
  e = MUM_ConfirmCandidate(m, candidate, &done);
  *verdict = !e && done ? 4 : 2;
  return e;
}

ERRREC* VQUT_MountForWriting(MUM* m, MOUNTREQ* c, std::uint32_t* verdict) {
  ERRREC* e = nullptr;
  bool moved = false;
  // A set target means that the medium still has to be moved into a drive, as
  // VQUT_ConfirmLoaderMedium arranges after reply 10. A current medium has to make way first.
  if (c->target || m->current) {
    if (!c->target && MUM_SameMedium(c, m->current)) {
      *verdict = 12;
      return nullptr;
    }
    if (m->current) {
      if (m->progress) SPUI_EnterPhase(m->progress, 0x2D000C, nullptr);
      // A failure to release the old medium is dropped and does not stop the load.
      EH_Delete(MUM_ReleaseMedium(m));
    }
    e = MUM_LoadIntoDrive(m, c);
    moved = true;
  }
  *verdict = 4;
  // The operator is asked when the drive can write; otherwise the conditions are logged and
  // verdict 4 stands. A candidate that was neither moved nor has a drive skips both.
  if (!e && (moved || c->drive)) {
    if (c->drive && MD_DriveCanWrite(c->drive))
      e = VQUT_ConfirmLoaderMedium(m, c, verdict);
    else
      VQUT_LogConditions(m, c);
  }
  // The verdict is tested again because reply 10 may have cleared drive_name.
  if (!e && *verdict == 4 && m->progress) SPUI_SetDevice(m->progress, c->drive_name);
  // These two errors become a question: the chain goes to MUM_Ask, its reply becomes the verdict,
  // and the caller sees success.
  if (e && (EH_Contains(e, MUM_ERR_NO_MEDIUM) || EH_Contains(e, MUM_ERR_WRONG_MEDIUM))) {
    *verdict = MUM_Ask(m, e, 0x2D0068);
    return nullptr;
  }
  return e;
}

// Turns the operator's reply into the verdict. Replies 8 and 10 first release the medium from the
// drive, so the candidate no longer refers to it.
ERRREC* VQUT_ConfirmLoaderMedium(MUM* m, MOUNTREQ* c, std::uint32_t* verdict) {
  char label[MUM_LABEL_TEXT_SIZE];
  MUM_FormatRequestLabel(c, label);
  ERRREC* question =
      EH_New(c->loader ? MUM_ERR_CONFIRM_LOADER : MUM_ERR_CONFIRM_DRIVE, nullptr, "%s%s",
             static_cast<const char*>(label), static_cast<const char*>(c->drive_name));
  const std::uint16_t reply = MUM_Ask(m, question, 0x2D004D);
  auto drop_medium = [c] {
    if (c->drive) MD_ReleaseDriveMedium(c->drive);
    c->medium = nullptr;
  };
  switch (reply) {
    case 4:
      *verdict = 4;
      return nullptr;
    case 8:
      drop_medium();
      *verdict = 5;
      return nullptr;
    case 10: {
      drop_medium();
      *verdict = 10;
      // Raises the condition to at least 0x20000, so 4 becomes 0x20004, beyond the limit for
      // listed classes.
      c->condition |= 0x20000;
      ERRREC* e = nullptr;
      // With a loader the medium goes back to its slot and the candidate is rewritten to describe
      // it there, with the drive as the target of a later load. If either loader call fails, the
      // candidate keeps its drive and the error is returned.
      if (c->loader && c->drive) {
        std::int32_t slot = -1;
        e = AL_ReturnToSlot(c->loader, c->drive, &slot);
        LOADER_ELEMENT* element = nullptr;
        if (!e) e = AL_SlotElement(c->loader, slot, 1, &element);
        if (!e) {
          // The element is copied by value before it is freed.
          c->element = *element;
          c->element_valid = 1;
          AL_FreeElement(element);
          c->target = c->drive;
          // The name must be copied before drive_name is emptied below.
          std::memcpy(c->target_name, c->drive_name, sizeof c->target_name);
          c->drive = nullptr;
          c->drive_name[0] = 0;
        }
      }
      // Stores the changed candidate at the manager's current position, so the list carries the
      // new condition. A position of -1 or past the end has no entry to update.
      if (!e && m->position >= 0 && static_cast<std::size_t>(m->position) < m->candidates.size())
        m->candidates[static_cast<std::size_t>(m->position)] = *c;
      return e;
    }
    default:
      *verdict = 3;
      return EH_New(MUM_ERR_CONFIRM_REJECTED, nullptr, nullptr);
  }
}

void VQUT_LogConditions(MUM*, const MOUNTREQ* candidate) {
  // Conditions 0 and 1 have nothing to explain.
  if (candidate->condition < 2) return;
  // Required by the call, but no question follows, so the value is ignored.
  std::uint32_t reply_set = 0;
  report(MUM_ExplainCandidate(candidate, &reply_set));
}

std::string STR_ShortenMiddle(const std::string& text, std::size_t n) {
  // The test for n under 3 keeps the unsigned n - 3 from wrapping round.
  if (text.size() < n || n < 3) return text;
  // With n = 42, h is 39 / 2 = 19, and 19 + 3 + 19 gives 41 characters.
  const std::size_t h = (n - 3) / 2;
  return text.substr(0, h) + "..." + text.substr(text.size() - h);
}

namespace {

// The resource the display shows (one progress object per program).
struct ResnameFree {
  void operator()(RESNAME* n) const { RESNAME_Delete(n); }
};
// A private copy of the last resource shown, so the caller's name may change or be deleted
// afterwards.
std::unique_ptr<RESNAME, ResnameFree> g_shown;

}  // namespace

void VQUT_ShowResource(SPUI* progress, const RESNAME* name) {
  if (!name) return;
  // A repeated resource is skipped both on the display and in the job log.
  if (g_shown && RESNAME_Compare(g_shown.get(), name) == 0) return;
  if (!g_shown) g_shown.reset(RESNAME_New());
  RESNAME_Copy(name, g_shown.get());
  char text[RESNAME_TEXT_SIZE] = "";
  RESNAME_GetDisplayText(name, text);
  // The log gets this whole text, also when there is no progress object; the display gets the
  // shortened one.
  const std::string full = text;
  if (progress) {
    SPUI_ShowText(progress, STR_ShortenMiddle(full, 42).c_str());
    SPUI_Flush(progress);
  }
  JOBAPP* app = VQ_CurrentJobApp();
  if (app && app->jobLogOpen) VQ_WriteJobLog(app, full.c_str());
}

void VQUT_ShowOperation(SPUI* progress, std::uint32_t id, const RESNAME* name) {
  if (!progress) return;
  if (name) {
    VQUT_ShowResource(progress, name);
    char text[RESNAME_TEXT_SIZE] = "";
    RESNAME_GetDisplayText(name, text);
    // Written even when VQUT_ShowResource skipped a repeat. The field is zeroed and at most
    // kResourceSize - 1 bytes are copied, so a terminator remains and no rest of a longer earlier
    // name shows.
    std::memset(progress->status + spui::kResource, 0, spui::kResourceSize);
    std::memcpy(progress->status + spui::kResource, text,
                std::min(std::strlen(text), spui::kResourceSize - 1));
  }
  SPUI_SetOperation(progress, id);
}
