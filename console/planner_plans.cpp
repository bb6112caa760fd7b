/*
 * Plans media use for three windows and turns the resulting lists into tab-separated text. Next
 * Required Media and the Off-Site Media Advisor connect in Open; each Refresh then builds a new
 * planner, fetches the device media, opens the planner's database, plans, and releases the
 * session. The text methods of those two give nothing until a refresh has succeeded. Errors travel
 * as ERRREC chains in which null means success, and clean-up errors are appended to the chain
 * instead of replacing it.
 */
#include "console/planner_plans.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "consoledata/rotation_engine.h"
#include "foundation/clock.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/path_class.h"
#include "jobnet/console_messages.h"
#include "jobnet/job_queue.h"
#include "jobnet/netipc_errors.h"
#include "jobnet/session_access.h"
#include "jobnet/tli_channel.h"
#include "services/date_format.h"

namespace qv::console {

namespace {

constexpr std::int32_t kMonthNames = 0x690001, kWeekdayNames = 0x690010;
constexpr std::uint32_t kDeviceMediaLimit = 2000;
constexpr std::uint32_t kPollPauseMs = 5;

// The entry starts zeroed and a read error is discarded, so one bad index does not stop a whole
// list from being shown.
PLANNER_ENTRY entry_at(CL* list, std::uint32_t i) {
  PLANNER_ENTRY e{};
  EH_Delete(CL_Get(list, i, &e));
  return e;
}

// The fields have a fixed width and may fill it without a terminating zero, so the length is
// capped at the width.
std::string field(const char* text, std::size_t width) { return {text, strnlen(text, width)}; }

struct QueueFree {
  void operator()(JOBQ* q) const { JOBQ_FreeQueue(q); }
};

}  // namespace

std::string PlannerEntryText(const PLANNER_ENTRY& e) {
  const std::string label = field(e.label, sizeof e.label);
  return e.blank == 1 ? "BLANK to become " + label : label;
}

std::string NextMediaLine(const PLANNER_ENTRY& e) {
  std::string where = "Not Mounted";
  if (e.mounted) {
    const std::string second = field(e.location2, sizeof e.location2);
    where = second.empty() ? field(e.location1, sizeof e.location1) : second;
  }
  return PlannerEntryText(e) + "\t" + where + "\t";
}

std::string VaultLine(const PLANNER_ENTRY& e) {
  std::string when;
  if (e.time != 0) {
    PTM t{};
    PTM_Init(&t);
    PTM_SetTime(&t, e.time);
    char buffer[32] = {};
    PTM_Format(&t, buffer, sizeof buffer, "%m/%d/%y %H:%M:%S");
    when = buffer;
  }
  return PlannerEntryText(e) + "\t" + (e.mounted ? "Yes" : "No") + "\t" + when;
}

std::string FutureRotationLine(const PLANNER_ENTRY& e) {
  return field(e.label, sizeof e.label) + "\t" + LongTimeText(e.time, false);
}

std::string LongTimeText(std::uint32_t time, bool seconds) {
  if (time == 0) return "";
  PTM t{};
  PTM_Init(&t);
  PTM_SetTime(&t, time);
  DATEFMT f{};
  DATEFMT_Init(&f, &t, 0, seconds ? 1 : 0);
  DATEFMT_SetNameIds(&f, kMonthNames, kWeekdayNames);
  std::strncpy(f.morning, "am", sizeof f.morning);
  std::strncpy(f.afternoon, "pm", sizeof f.afternoon);
  f.clock24 = 0;
  char buffer[DATEFMT_BUFFER_SIZE] = {};
  DATEFMT_FormatDateTime(&f, buffer, 1);
  DATEFMT_Destroy(&f);
  return buffer;
}

// A null list, or a start at or past the end, gives no lines. When a list grows from 4 to 6
// entries, starting at 4 gives just the two new ones.
std::vector<std::string> ListLines(CL* list, std::string (*line)(const PLANNER_ENTRY&),
                                   std::size_t from) {
  std::vector<std::string> out;
  if (!list) return out;
  for (std::uint32_t i = static_cast<std::uint32_t>(from); i < list->count; ++i)
    out.push_back(line(entry_at(list, i)));
  return out;
}

// --- the session ------------------------------------------------------------

ERRREC* PlannerSessionAdapter::Activate() {
  if (activations_++ > 0) return nullptr;
  ERRREC* chain = session_->MakeCurrent(0, 0);
  // A failed activation must not count, or a later Deactivate would release a session that was
  // never made current.
  if (chain) activations_ = 0;
  return chain;
}

// Only the call that brings the count to 0 releases the session: after two activations the first
// call just counts down. A call without an activation does nothing.
ERRREC* PlannerSessionAdapter::Deactivate() {
  if (activations_ == 0) return nullptr;
  if (--activations_ > 0) return nullptr;
  return session_->ReleaseCurrent();
}

CDB* PlannerSessionAdapter::GetControlDatabase() {
  return static_cast<CDB*>(session_->GetControlDatabase());
}

ERRREC* PlannerSessionAdapter::Release() {
  if (activations_ == 0) return nullptr;
  // Setting the count to 1 makes Deactivate release the session once, however deep the nesting
  // was.
  activations_ = 1;
  return Deactivate();
}

ERRREC* ReadClientAddress(ZQSessionAccess* session, std::size_t offset, std::string* text) {
  text->clear();
  ZQPath location;
  session->GetLocation(location);
  std::unique_ptr<JOBQ, QueueFree> queue(JOBQ_NewQueue());
  ERRREC* chain = JOBQ_OpenQueue(queue.get(), location.GetPath());
  if (!chain) chain = JOBQ_BeginQueueAccess(queue.get());
  if (!chain) {
    // The extra byte keeps a zero after a full record. An offset at or past the record's end
    // leaves the text empty without an error.
    char record[dbjobq::kClientRecordSize + 1] = {};
    chain = JOBQ_GetClientRecord(queue.get(), record);
    if (!chain && offset < dbjobq::kClientRecordSize) {
      const std::size_t room = dbjobq::kClientRecordSize - offset;
      text->assign(record + offset, strnlen(record + offset, room));
    }
  }
  return chain;
}

ERRREC* QueryDeviceMedia(ZQTliChannel* channel, CL* media, std::uint32_t wait_ms) {
  std::uint8_t request[JCM_HEADER_SIZE];
  if (ERRREC* err = channel->SendControl(request, JCM_MEDIA_LIST_REQUEST, JCM_HEADER_SIZE))
    return err;
  const std::uint64_t end = qv::monotonic_ms() + wait_ms;
  for (;;) {
    int pending = 0;
    if (ERRREC* err = channel->Poll(&pending)) return err;
    if (!pending) {
      // The deadline is tested only when nothing is pending, so a message already waiting at that
      // moment is still read.
      if (qv::monotonic_ms() >= end) return EH_New(EH_ErrnoCode(ETIMEDOUT), nullptr, nullptr);
      qv::sleep_ms(kPollPauseMs);
      continue;
    }
    // Cleared for each message, so a short one leaves zeros behind it and not bytes of the one
    // before.
    std::uint8_t m[JCM_MEDIA_ENTRY_SIZE] = {};
    std::size_t got = 0;
    if (ERRREC* err = channel->Receive(sizeof m, m, &got)) return err;
    std::uint32_t type = 0;
    if (!qv::jcm::message_type(m, got, &type))
      return EH_New(NETIPC_ERR_MARKER, nullptr, "%d%d", 0, 1);
    if (type == JCM_LIST_END) return nullptr;
    // Entries past the list's limit are dropped.
    EH_Delete(CL_Append(media, m));
  }
}

// --- what the plans share ----------------------------------------------------

PlanBase::PlanBase(ZQSessionAccess* session)
    : session_(session), adapter_(session), planner_(std::make_unique<ZQMediaPlanner>()) {}

// The planner was given the adapter and the media list, so it is destroyed before the session is
// released and the list deleted.
PlanBase::~PlanBase() {
  if (device_) device_->Close();
  device_.reset();
  planner_.reset();
  EH_Delete(adapter_.Release());
  if (media_) CL_Delete(media_);
}

// When the close is refused the channel object is kept, and the caller can try again later. Having
// no channel counts as closed.
bool PlanBase::CloseChannel() {
  if (!device_) return true;
  if (!device_->Close()) return false;
  device_.reset();
  return true;
}

// The returned chain holds only session and job queue errors; a connection error is deleted here,
// and HasDeviceChannel tells the outcome. Deactivate may run even after a failed Activate, because
// the count is then 0.
ERRREC* PlanBase::ConnectDeviceServer() {
  ERRREC* chain = adapter_.Activate();
  std::string address;
  if (!chain) chain = ReadClientAddress(session_, qv::kClientRecordDeviceServer, &address);
  if (!chain && !address.empty()) {
    device_ = std::make_unique<ZQTliChannel>();
    ERRREC* err = device_->SetAddress(address.c_str());
    if (!err) err = device_->ConnectTo(nullptr, nullptr);
    if (err) {
      EH_Delete(err);
      device_.reset();
    }
  }
  EH_Append(&chain, adapter_.Deactivate());
  return chain;
}

// The list belongs to the plan and is valid until the next call, which deletes it; both Refresh
// methods therefore replace the old planner first. After a failed query there is no channel, and
// later refreshes get null until Open connects again.
CL* PlanBase::DeviceMedia() {
  if (media_) CL_Delete(media_);
  media_ = nullptr;
  if (!device_) return nullptr;
  media_ = CL_New(kDeviceMediaLimit, 10, PLANNER_DEVICE_ENTRY_SIZE);
  if (ERRREC* err = QueryDeviceMedia(device_.get(), media_)) {
    // A server that cannot answer now is as good as none; the rest of its
    // answer is never read as the answer to a later question.
    EH_Delete(err);
    device_.reset();
    CL_Delete(media_);
    media_ = nullptr;
  }
  return media_;
}

// --- Next Required Media -----------------------------------------------------

ERRREC* NextMediaPlan::Open() { return ConnectDeviceServer(); }

// A missing automatic job does not stop the planning, so its record stays out of the chain. A
// caller that passes no_job must delete the record it gets, and should set the pointer to null
// beforehand, since an earlier error leaves it untouched.
ERRREC* NextMediaPlan::Refresh(ERRREC** no_job) {
  planned_ = false;
  planner_ = std::make_unique<ZQMediaPlanner>();
  CL* media = DeviceMedia();
  ERRREC* chain = adapter_.Activate();
  if (!chain) chain = planner_->OpenLive(&adapter_, media);
  if (!chain) {
    ERRREC* job = planner_->CheckNextAutomaticJob();
    if (no_job) {
      *no_job = job;
    } else {
      EH_Delete(job);
    }
    chain = planner_->PlanNextMedia();
  }
  EH_Append(&chain, adapter_.Release());
  // Set after the release, so an error there also keeps the lists from being shown.
  planned_ = chain == nullptr;
  return chain;
}

std::vector<std::string> NextMediaPlan::Lines(int selection) const {
  if (!planned_) return {};
  return ListLines(
      selection == 0 ? planner_->GetNextOperationMedia() : planner_->GetNextRotationMedia(),
      NextMediaLine);
}

std::string NextMediaPlan::TimeText(int selection) const {
  if (!planned_) return "";
  const PTM* t =
      selection == 0 ? planner_->GetNextOperationTime() : planner_->GetNextRotationTime();
  return t ? LongTimeText(t->time, true) : "";
}

std::string NextMediaPlan::PreferredText(int selection) const {
  CL* list = planned_ ? (selection == 0 ? planner_->GetNextOperationMedia()
                                        : planner_->GetNextRotationMedia())
                      : nullptr;
  if (!list || list->count == 0) return "";
  return PlannerEntryText(entry_at(list, 0));
}

std::vector<std::string> NextMediaPlan::Warnings() const {
  std::vector<std::string> out;
  if (!planner_->NeededMediaMounted())
    out.emplace_back("Media needed for the next scheduled operation is NOT mounted!");
  const RMSCHED* s = planned_ ? planner_->GetSchedule() : nullptr;
  // With rotationsDue at 1 the rotation is due, from 2 on it is past due, and at 0 neither message
  // appears.
  if (s && s->rotationsDue > 1) out.emplace_back("Rotation is PAST DUE!");
  if (s && s->rotationsDue == 1) out.emplace_back("Rotation is DUE!");
  return out;
}

// --- Future Media Rotations --------------------------------------------------

ERRREC* FutureRotationsPlan::Open() {
  ERRREC* chain = planner_->OpenRotationCopy(&adapter_);
  EH_Append(&chain, adapter_.Release());
  return chain;
}

ERRREC* FutureRotationsPlan::Step() {
  CL* list = planner_->GetFutureRotations();
  // Stops while fewer than kRotationsPerStep entries are free, so the list is never asked to pass
  // its limit. A full list and a successful step both return null; comparing Count() before and
  // after tells them apart.
  if (!list || list->count + kRotationsPerStep > PLANNER_LIST_LIMIT) return nullptr;
  ERRREC* chain = planner_->PlanFutureRotations(kRotationsPerStep);
  EH_Append(&chain, adapter_.Release());
  return chain;
}

CL* FutureRotationsPlan::List() const { return planner_->GetFutureRotations(); }

std::size_t FutureRotationsPlan::Count() const { return List() ? List()->count : 0; }

std::vector<std::string> FutureRotationsPlan::Lines(std::size_t from) const {
  return ListLines(List(), FutureRotationLine, from);
}

// --- Off-Site Media Advisor --------------------------------------------------

ERRREC* VaultPlan::Open() { return ConnectDeviceServer(); }

ERRREC* VaultPlan::Refresh() {
  planned_ = false;
  planner_ = std::make_unique<ZQMediaPlanner>();
  CL* media = DeviceMedia();
  // No activation is made here, unlike in the live plan; Release below ends any that the planner's
  // calls leave open.
  ERRREC* chain = planner_->OpenVaultCopy(&adapter_, media);
  if (!chain) chain = planner_->PlanVaultMoves();
  EH_Append(&chain, adapter_.Release());
  planned_ = chain == nullptr;
  return chain;
}

std::vector<std::string> VaultPlan::Lines(List list) const {
  if (!planned_) return {};
  switch (list) {
    case kShouldBeOnSite:
      return ListLines(planner_->GetShouldBeOnSite(), VaultLine);
    case kShouldBeOffSite:
      return ListLines(planner_->GetShouldBeOffSite(), VaultLine);
    case kRetrieve:
      return ListLines(planner_->GetRetrieve(), VaultLine);
    case kTakeOffSite:
      return ListLines(planner_->GetTakeOffSite(), VaultLine);
  }
  return {};
}

}  // namespace qv::console
