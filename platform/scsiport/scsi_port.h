// The SCSI port layer: what the device library's host-adapter code needs from
// the machine's SCSI subsystem, behind one interface with three back ends.
//
//   ScsiPort      the port driver of the installation: how many host adapters
//                 there are, and opening one of them by its port number.
//   ScsiAdapter   one host adapter: its description (driver name, buses and
//                 the adapter's own SCSI id on each), the inquiry data of the
//                 devices it found, and pass-through of one command.
//
// Back ends (chosen per adapter by the installation's settings, see below):
//   "emulator"  the SCSI device emulator daemon over its Unix socket
//               (emulators/scsi; the same library also serves in-process);
//   "sg"        Linux SG_IO on /dev/sg* for real hardware;
//   "iscsi"     an iSCSI target reached with libiscsi (tgt on loopback in the
//               tests).
//
// Settings. The device map of the installation lives in
// $QUORVANDEL_HOME/config/scsiport.ini (key = value lines, ';' or '#' starts a
// comment, "[adapter N]" opens the section of port number N). Adapters are
// numbered 0, 1, ... without gaps: the count is the number of consecutive
// sections from 0. A missing file means no adapters (count 0). Keys:
//
//   [adapter 0]
//   backend = emulator | sg | iscsi          (required)
//   driver = qvemul                          (the adapter's "Driver" name, <= 31 chars)
//   ; emulator
//   socket = /path/to/socket                 (default $QUORVANDEL_HOME/run/scsi-emulator.sock)
//   adapter = 0                              (the emulator's adapter number; default N)
//   ; sg
//   host = 2                                 (Linux SCSI host number shown as this adapter)
//   initiator_id = 7                         (own id reported for bus 0; default 7)
//   ; iscsi
//   portal = 127.0.0.1:3260
//   initiator = iqn.2026-12.quorvandel:host  (initiator name)
//   target.2 = iqn.2026-12.quorvandel:tape   (SCSI target id 2 = this iSCSI target;
//                                             its iSCSI LUNs are the LUNs)
//   initiator_id = 7
//
// Contract of a pass-through (ScsiAdapter::pass_through):
//   - The CDB is cdb_length bytes (1 to 16) of cdb[]. The back end sends it as
//     it stands; it never changes the LUN bits of CDB byte 1.
//   - direction tells the data phase: kIn (target to host), kOut (host to
//     target) or kNone. With kNone data_length must be 0; with kIn/kOut data
//     must point at data_length bytes owned by the caller for the call.
//   - timeout_seconds is in SECONDS (0 means the default of 60 s). Back ends
//     convert it where their interface counts milliseconds (SG_IO).
//   - Outcome kCompleted means the target answered: scsi_status is its status
//     byte (0x00 Good, 0x02 Check Condition, 0x08 Busy, 0x18 Reservation
//     Conflict ...). With Check Condition the sense data are fetched
//     automatically (autosense): sense_length bytes of sense[] are valid, the
//     rest of sense[] is zero. sense[] holds kSenseBytes (64 >= 50) bytes.
//   - transferred is the number of data bytes actually moved when
//     transfer_known is true (all three back ends know it). A short data-in
//     transfer never leaves stale bytes for the caller: the port layer zeroes
//     data[transferred .. data_length) before returning. A target that sends
//     more than data_length is cut to data_length (transferred = data_length,
//     overrun = true).
//   - Any other outcome means the command did not complete at the target:
//     scsi_status is 0, no sense, transferred 0 (the data-in buffer is zeroed).
//     kNoDevice: nothing answered at this path/target/LUN (selection time-out);
//     kTimedOut: no completion within the timeout; kReset: the bus or device
//     was reset while the command ran; kAdapterError: the transport to the
//     device failed (socket, ioctl, iSCSI connection); kInvalidRequest: the
//     request itself is malformed (CDB length, direction, buffer).
//   - detail carries a human-readable reason for outcomes other than
//     kCompleted (errno text, peer's message); it is for traces, not parsing.
//
// Threads: a ScsiAdapter may be called from several threads; each back end
// serialises its own calls. ScsiPort objects likewise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::scsiport {

inline constexpr std::size_t kMaxCdbBytes = 16;
inline constexpr std::size_t kSenseBytes = 64;
inline constexpr std::uint32_t kDefaultTimeoutSeconds = 60;

enum class Direction : std::uint8_t { kNone = 0, kIn = 1, kOut = 2 };

enum class Outcome : std::uint8_t {
  kCompleted = 0,
  kNoDevice = 1,
  kTimedOut = 2,
  kReset = 3,
  kAdapterError = 4,
  kInvalidRequest = 5,
};

// Text of an outcome, for traces ("completed", "no device", ...).
const char* outcome_text(Outcome o);

struct PassThrough {
  // Request.
  std::uint8_t path = 0;  // bus of the adapter (the device library uses 0)
  std::uint8_t target = 0;
  std::uint8_t lun = 0;
  std::uint8_t cdb_length = 0;
  std::uint8_t cdb[kMaxCdbBytes] = {};
  Direction direction = Direction::kNone;
  std::uint8_t* data = nullptr;
  std::uint32_t data_length = 0;
  std::uint32_t timeout_seconds = kDefaultTimeoutSeconds;

  // Result.
  Outcome outcome = Outcome::kAdapterError;
  std::uint8_t scsi_status = 0;
  std::uint8_t sense_length = 0;
  std::uint8_t sense[kSenseBytes] = {};
  bool transfer_known = false;
  bool overrun = false;
  std::uint32_t transferred = 0;
  std::string detail;
};

// One bus of an adapter and the adapter's own SCSI id on it.
struct BusInfo {
  std::uint8_t path = 0;
  std::uint8_t initiator_id = 7;
};

struct AdapterInfo {
  std::uint8_t number = 0;  // port number: the n of the NT device "Scsi%d:"
  std::string driver;       // the device map's "Driver" value; empty when unknown
  std::vector<BusInfo> buses;
};

// One device as the adapter found it (the port driver's inquiry data).
struct DeviceInquiry {
  std::uint8_t path = 0;
  std::uint8_t target = 0;
  std::uint8_t lun = 0;
  bool claimed = false;               // a class driver owns it (sg: a driver is bound)
  std::vector<std::uint8_t> inquiry;  // the standard INQUIRY data as the device answered
};

// Result of the non-command calls: ok, or why not.
struct Status {
  Outcome outcome = Outcome::kCompleted;
  std::string detail;
  bool ok() const { return outcome == Outcome::kCompleted; }
  static Status failure(Outcome o, std::string d) { return Status{o, std::move(d)}; }
};

class ScsiAdapter {
 public:
  virtual ~ScsiAdapter() = default;
  // The adapter's description; ok unless the back end cannot be reached.
  virtual Status describe(AdapterInfo& out) = 0;
  // The devices the adapter finds (may send INQUIRY to each). Devices that do
  // not answer are left out.
  virtual Status inquiry_data(std::vector<DeviceInquiry>& out) = 0;
  // Carries out one command; the outcome is in the request's result fields.
  virtual void pass_through(PassThrough& request) = 0;
};

class ScsiPort {
 public:
  virtual ~ScsiPort() = default;
  virtual int adapter_count() = 0;
  // Opens adapter `number` (0 .. count-1). Null with the reason in *status when
  // it cannot be opened.
  virtual std::unique_ptr<ScsiAdapter> open_adapter(int number, Status* status) = 0;
};

// The port driver of this process: the one installed with install_port, or
// else the one built from $QUORVANDEL_HOME/config/scsiport.ini (read on each
// call, so a test may change it). Never null.
std::shared_ptr<ScsiPort> system_port();

// Installs a port for this process (a test, or a program that runs the device
// emulator in-process); null returns to the settings file.
void install_port(std::shared_ptr<ScsiPort> port);

// The port described by a settings file (no file: no adapters).
std::shared_ptr<ScsiPort> port_from_settings(const std::string& settings_path);

// Path of the settings file: $QUORVANDEL_HOME/config/scsiport.ini.
std::string settings_path();

// Default socket of the emulator daemon: $QUORVANDEL_HOME/run/scsi-emulator.sock.
std::string default_emulator_socket();

// Helpers every back end uses to finish a request the same way.
// Validates the request fields; on failure sets kInvalidRequest and returns false.
bool check_request(PassThrough& r);
// Marks r completed with status; `moved` data bytes were transferred. Zeroes
// the data-in tail past `moved` and the sense tail past sense_length.
void finish_completed(PassThrough& r, std::uint8_t status, std::uint32_t moved);
// Marks r failed with outcome o: clears status, sense and transfer; zeroes a
// data-in buffer.
void finish_failed(PassThrough& r, Outcome o, std::string detail);

}  // namespace qv::scsiport
