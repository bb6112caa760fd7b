/*
 * Connects callers to a SCSI port and gives the back ends one way to finish a request. A caller
 * gets either the installed port or a new one built from the settings file, and that port picks a
 * back end for each adapter by its backend key. The finish functions fill in the result fields, so
 * the rules on zeroed buffers and sense bytes are kept in one place.
 */
#include "platform/scsiport/scsi_port.h"

#include <cstring>
#include <mutex>

#include "platform/os/home.h"
#include "platform/scsiport/backends.h"
#include "platform/scsiport/port_settings.h"

namespace qv::scsiport {

const char* outcome_text(Outcome o) {
  switch (o) {
    case Outcome::kCompleted:
      return "completed";
    case Outcome::kNoDevice:
      return "no device";
    case Outcome::kTimedOut:
      return "timed out";
    case Outcome::kReset:
      return "reset";
    case Outcome::kAdapterError:
      return "adapter error";
    case Outcome::kInvalidRequest:
      return "invalid request";
  }
  return "unknown outcome";
}

// Tests run in order and the first failure gives the reason. A rejected request has already been
// finished through finish_failed, so the caller just returns.
bool check_request(PassThrough& r) {
  const char* why = nullptr;
  if (r.cdb_length < 1 || r.cdb_length > kMaxCdbBytes) {
    why = "CDB length must be 1 to 16";
  } else if (r.direction == Direction::kNone && r.data_length != 0) {
    why = "data length without a data direction";
  } else if (r.direction != Direction::kNone && r.direction != Direction::kIn &&
             r.direction != Direction::kOut) {
    why = "unknown data direction";
  } else if (r.data_length != 0 && r.data == nullptr) {
    why = "data length without a buffer";
  }
  if (!why) return true;
  finish_failed(r, Outcome::kInvalidRequest, why);
  return false;
}

// The back end sets sense and sense_length before this call; only the bytes past sense_length are
// cleared here.
void finish_completed(PassThrough& r, std::uint8_t status, std::uint32_t moved) {
  r.outcome = Outcome::kCompleted;
  r.scsi_status = status;
  // Overrun must be judged before the clamp: with data_length 8 and moved 20 it becomes true and
  // transferred becomes 8.
  r.overrun = moved > r.data_length;
  if (moved > r.data_length) moved = r.data_length;
  r.transfer_known = true;
  r.transferred = moved;
  if (r.direction == Direction::kIn && r.data && moved < r.data_length)
    std::memset(r.data + moved, 0, r.data_length - moved);
  if (r.sense_length > kSenseBytes) r.sense_length = kSenseBytes;
  std::memset(r.sense + r.sense_length, 0, kSenseBytes - r.sense_length);
  r.detail.clear();
}

void finish_failed(PassThrough& r, Outcome o, std::string detail) {
  r.outcome = o;
  r.scsi_status = 0;
  r.sense_length = 0;
  std::memset(r.sense, 0, sizeof r.sense);
  // The count is known to be zero, which differs from not knowing how much moved.
  r.transfer_known = true;
  r.overrun = false;
  r.transferred = 0;
  if (r.direction == Direction::kIn && r.data && r.data_length)
    std::memset(r.data, 0, r.data_length);
  r.detail = std::move(detail);
}

namespace {

class SettingsPort : public ScsiPort {
 public:
  explicit SettingsPort(PortSettings s) : settings_(std::move(s)) {}

  int adapter_count() override { return static_cast<int>(settings_.adapters.size()); }

  std::unique_ptr<ScsiAdapter> open_adapter(int number, Status* status) override {
    Status local;
    // Callers may pass a null status; the local one lets the rest of the function write without
    // testing.
    Status* st = status ? status : &local;
    *st = Status{};
    // A rejected file also leaves the adapter list empty, so this test comes before the range
    // check; otherwise the parse error would be reported as a missing adapter.
    if (!settings_.error.empty()) {
      *st = Status::failure(Outcome::kAdapterError, "scsiport settings: " + settings_.error);
      return nullptr;
    }
    if (number < 0 || number >= adapter_count()) {
      *st = Status::failure(Outcome::kNoDevice, "no adapter " + std::to_string(number));
      return nullptr;
    }
    const AdapterSettings& a = settings_.adapters[static_cast<std::size_t>(number)];
    std::string backend = a.get("backend");
    if (backend == "emulator") return open_emulator_adapter(a, st);
    if (backend == "sg") return open_sg_adapter(a, st);
    if (backend == "iscsi") return open_iscsi_adapter(a, st);
    *st = Status::failure(Outcome::kAdapterError, "adapter " + std::to_string(number) +
                                                      ": unknown backend \"" + backend + "\"");
    return nullptr;
  }

 private:
  PortSettings settings_;
};

std::mutex g_port_mutex;
std::shared_ptr<ScsiPort> g_installed;

}  // namespace

std::string settings_path() { return qv::os::home_dir() + "/config/scsiport.ini"; }

std::string default_emulator_socket() { return qv::os::home_dir() + "/run/scsi-emulator.sock"; }

std::shared_ptr<ScsiPort> port_from_settings(const std::string& path) {
  return std::make_shared<SettingsPort>(load_port_settings(path));
}

std::shared_ptr<ScsiPort> system_port() {
  {
    std::lock_guard<std::mutex> lock(g_port_mutex);
    if (g_installed) return g_installed;
  }
  // The settings file is read after the lock is released, and each call builds a separate port. A
  // port already handed out keeps the settings it was built with.
  return port_from_settings(settings_path());
}

void install_port(std::shared_ptr<ScsiPort> port) {
  std::lock_guard<std::mutex> lock(g_port_mutex);
  g_installed = std::move(port);
}

}  // namespace qv::scsiport
