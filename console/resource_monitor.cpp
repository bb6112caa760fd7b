/*
 * Finds the migration monitor through the job queue's client address, subscribes to it and keeps
 * the latest state message of each resource. ConnectMonitor has to succeed before IdleStep does
 * anything; after that, each idle step passes at most one message through PollMonitor to
 * OnResourceState, which updates the list and then calls on_resource. The entries stay raw message
 * bytes, and the free functions at the top decode them into an id, a name or a display line.
 */
#include "console/resource_monitor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/planner_plans.h"
#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "jobnet/console_messages.h"
#include "jobnet/job_queue.h"
#include "jobnet/netipc_errors.h"
#include "jobnet/session_access.h"
#include "jobnet/tli_channel.h"
#include "platform/byte_codec.h"
#include "services/message_catalog.h"

namespace qv::console {

namespace {

namespace c = jcm_console;

constexpr std::uint32_t kStateQuota = 0x5C0010, kStateWarning = 0x5C0012,
                        kStateAttention = 0x5C0013, kStateCritical = 0x5C0014;
constexpr std::size_t kReadSize = 1258;
constexpr std::uint32_t kPollPauseMs = 5;

// What a state needs of its message: up to the start of the name.
constexpr std::size_t kStateFields = c::kResourceName;

}  // namespace

// The qualifier matters for the attention code alone: with qualifier 0 it gives '2', with any
// other value it falls through to '0'.
char ResourceImage(std::uint32_t code, std::uint8_t qualifier) {
  if (code == kStateQuota) return '3';
  if (code == kStateWarning) return '1';
  if (code == kStateCritical || (code == kStateAttention && qualifier == 0)) return '2';
  return '0';
}

std::uint16_t ResourceId(const ResourceEntry& e) { return qv::get_le16(e.data() + c::kResourceId); }

std::string ResourceName(const ResourceEntry& e) {
  return qv::record_text(e.data(), c::kResourceName, kResourceEntrySize - c::kResourceName);
}

std::string ResourceLine(const ResourceEntry& e, const std::function<void(ERRREC*)>& report) {
  const std::uint32_t code = qv::get_le32(e.data() + c::kResourceCode);
  std::string state;
  // Code 0 has no text, so the catalog is not asked and the state column stays empty.
  if (code != 0) {
    char* text = nullptr;
    RSC* catalog = RSC_GetCurrent();
    ERRREC* err =
        catalog ? RSC_GetText(catalog, &text, RSC_TYPE_TEXT, code)
                : EH_New(RSC_ERR_NOT_FOUND, nullptr, "%lu%hu", static_cast<unsigned long>(code),
                         static_cast<unsigned short>(RSC_TYPE_TEXT));
    // The error is either handed to report, which then owns it, or deleted here; in both cases the
    // line is still built, with an empty state.
    if (err) {
      if (report) {
        report(err);
      } else {
        EH_Delete(err);
      }
    } else if (text) {
      state = text;
    }
    MEM_Free(text);
  }
  // The image digit stands directly before the name, and tabs separate the columns. Code 0, name
  // TAPE1, actual 5 and prestaged 100 give 0TAPE1, 05, 100 and an empty state. A line longer than
  // 399 characters is cut.
  char line[400];
  std::snprintf(line, sizeof line, "%c%s\t%.2d\t%.2d\t%s\t",
                ResourceImage(code, e[c::kResourceQualifier]), ResourceName(e).c_str(),
                e[c::kActual], e[c::kPrestaged], state.c_str());
  return line;
}

ResourceMonitor::ResourceMonitor(ZQSessionAccess* session,
                                 std::function<void(const std::string&)> message,
                                 std::function<void(ERRREC*)> report)
    : session_(session), message_(std::move(message)), report_(std::move(report)) {}

ResourceMonitor::~ResourceMonitor() = default;

// A monitor that cannot be reached is not an error to the caller: the operator is told, the chain
// is deleted and the channel dropped. Only failures to activate or release the session are
// returned, and each path after a successful activation ends in the release.
ERRREC* ResourceMonitor::ConnectMonitor() {
  if (ERRREC* err = session_->MakeCurrent(0, 0)) return err;
  std::string address;
  ERRREC* chain = ReadClientAddress(session_, qv::kClientRecordMigrationMonitor, &address);
  if (!chain && !address.empty()) {
    channel_ = std::make_unique<ZQTliChannel>();
    chain = channel_->SetAddress(address.c_str());
    if (!chain) chain = channel_->ConnectTo(nullptr, nullptr);
    if (!chain) chain = FindMonitor();
  }
  if (address.empty() || chain) {
    if (message_) message_(kMonitorNotLoaded);
    EH_Delete(chain);
    channel_.reset();
    connected_ = false;
  } else {
    connected_ = true;
  }
  return session_->ReleaseCurrent();
}

// Works in two stages: the channel to the first peer serves only to learn the monitor's address,
// then it is closed and replaced by a channel to the monitor itself. An error in the first stage
// leaves the old channel in place for ConnectMonitor to drop.
ERRREC* ResourceMonitor::FindMonitor() {
  std::uint8_t m[kReadSize] = {};
  EH_Delete(channel_->SendControl(m, JCM_FIND_MIGRATION_MONITOR, JCM_HEADER_SIZE));
  const std::uint64_t end = qv::monotonic_ms() + kFindWaitMs;
  std::string address;
  for (;;) {
    int pending = 0;
    if (ERRREC* err = channel_->Poll(&pending)) return err;
    if (!pending) {
      // The deadline is tested only when nothing is pending, so a message that has already arrived
      // is still read.
      if (qv::monotonic_ms() >= end) return EH_New(EH_ErrnoCode(ETIMEDOUT), nullptr, nullptr);
      qv::sleep_ms(kPollPauseMs);
      continue;
    }
    std::size_t got = 0;
    if (ERRREC* err = channel_->Receive(sizeof m, m, &got)) return err;
    std::uint32_t type = 0;
    // Messages of another type, or whose address cannot be read, are passed over and the wait goes
    // on.
    if (qv::jcm::message_type(m, got, &type) && type == JCM_MIGRATION_MONITOR_ADDRESS &&
        qv::jcm::read_monitor_address(m, got, &address))
      break;
  }
  channel_->Close();
  channel_ = std::make_unique<ZQTliChannel>();
  ERRREC* chain = channel_->SetAddress(address.c_str());
  if (!chain) chain = channel_->ConnectTo(nullptr, nullptr);
  if (!chain) EH_Delete(channel_->SendControl(m, JCM_MIGRATION_SUBSCRIBE, JCM_HEADER_SIZE));
  return chain;
}

void ResourceMonitor::IdleStep() {
  if (!connected_) return;
  if (ERRREC* err = PollMonitor()) {
    if (report_) {
      report_(err);
    } else {
      EH_Delete(err);
    }
  }
}

ERRREC* ResourceMonitor::PollMonitor() {
  int pending = 0;
  if (ERRREC* err = channel_->Poll(&pending)) {
    // Clearing connected_ makes later idle steps return at once. The error is deleted and null
    // returned, so a lost connection is not reported, unlike a failed receive below.
    EH_Delete(err);
    connected_ = false;
    return nullptr;
  }
  if (!pending) return nullptr;
  std::vector<std::uint8_t> m(kReadSize, 0);
  std::size_t got = 0;
  if (ERRREC* err = channel_->Receive(m.size(), m.data(), &got)) return err;
  std::uint32_t type = 0;
  if (qv::jcm::message_type(m.data(), got, &type) && type == JCM_RESOURCE_STATE)
    OnResourceState(m.data(), got);
  return nullptr;
}

int ResourceMonitor::FindResource(std::uint16_t id) const {
  for (std::size_t i = 0; i < resources_.size(); ++i)
    if (ResourceId(resources_[i]) == id) return static_cast<int>(i);
  return -1;
}

// The entry starts zeroed: a message shorter than 247 bytes leaves zeros at its end, and a longer
// one is cut there. The list is updated before on_resource runs, so the index passed is already
// valid in Resources().
void ResourceMonitor::OnResourceState(const std::uint8_t* message, std::size_t length) {
  if (length < kStateFields || message[c::kResourceValid] != 1) return;
  ResourceEntry e{};
  std::memcpy(e.data(), message, std::min(length, kResourceEntrySize));
  int index = FindResource(ResourceId(e));
  if (index < 0) {
    // At 2000 entries a new resource is dropped without a callback, while known ones are still
    // replaced.
    if (resources_.size() >= kResourceListLimit) return;
    resources_.push_back(e);
    index = static_cast<int>(resources_.size()) - 1;
  } else {
    resources_[static_cast<std::size_t>(index)] = e;
  }
  if (on_resource) on_resource(index, e);
}

void ResourceMonitor::SendRetry(std::uint16_t id) {
  if (!channel_) return;
  std::uint8_t m[JCM_MIGRATION_RETRY_SIZE] = {};
  qv::put_le16(m + c::kRetryResource, id);
  EH_Delete(channel_->SendControl(m, JCM_MIGRATION_RETRY, JCM_MIGRATION_RETRY_SIZE));
}

// With no live connection there is nothing to wait for, so closing is allowed.
bool ResourceMonitor::Close() {
  if (!connected_ || !channel_) return true;
  return channel_->Close() != 0;
}

}  // namespace qv::console
