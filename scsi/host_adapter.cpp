// kestrin: host adapters (contract in host_adapter.h).
#include "scsi/host_adapter.h"
#include "scsi/scsi_opcodes.h"

#include <cstring>

#include "foundation/clock.h"
#include "scsi/kestrin_object.h"

namespace scsi_op = qv::kestrin::scsi_op;

namespace {

namespace port = qv::scsiport;

// Copied with its NUL into the 32-byte manager_name, so a replacement may have at most 31
// characters.
constexpr char kManagerName[] = "Microsoft Windows-NT SCSI";
// Sent as the one-byte allocation length in CDB byte 4, so it must stay below 256. Callers of
// SHA_LookForDevice must supply a buffer of at least this size.
constexpr std::uint32_t kInquiryLength = 66;
// The port driver's time-out value of this layer, in seconds.
constexpr std::uint32_t kTimeoutSeconds = 60000;
// Counts the repeats after the first attempt, so a silent target is selected three times in all.
constexpr int kSelectionRetries = 2;

// Each opcode here must be below 0xC0, because it indexes the 192-entry table; a larger one fails
// at compile time.
constexpr std::uint8_t kDataOut[] = {
    0x04, 0x07, 0x0A, 0x0B, 0x10, 0x15, 0x18, 0x1B, 0x1D, 0x24, 0x2A, 0x2E, 0x30, 0x31, 0x32, 0x38,
    0x39, 0x3A, 0x3B, 0x3D, 0x3F, 0x40, 0x41, 0x4C, 0x55, 0xA6, 0xAA, 0xAE, 0xB0, 0xB1, 0xB2, 0xB6};

// Every entry starts as data in and the listed opcodes are then set to data out, so an opcode
// missing from the list counts as data in.
struct DirectionTable {
  std::uint8_t entry[192];
  constexpr DirectionTable() : entry() {
    for (auto& e : entry) e = 1;
    for (std::uint8_t op : kDataOut) entry[op] = 0;
  }
};
constexpr DirectionTable kDirections;

// Opens the port on first use and remembers a failure, so later commands fail at once. SHA_Cleanup
// leaves open_failed set; only SHA_Init clears it.
bool open_port(SHA* adapter) {
  if (adapter->port) return true;
  if (adapter->open_failed) return false;
  port::Status status;
  adapter->port = port::system_port()->open_adapter(adapter->number, &status);
  if (!adapter->port) adapter->open_failed = true;
  return adapter->port != nullptr;
}

// Carries out one command and leaves its outcome in the block. The pending status set first
// survives when the port cannot be opened, and SHA_MapStatus turns it into SHA_ERR_NOT_SENT. Sense
// data is cleared up front so that a reused block never shows that of an earlier command.
void execute(SHA* adapter, SCMD* block) {
  block->set_request_status(SCMD_SR_PENDING);
  block->set_host_adapter_status(SCMD_HA_OK);
  block->set_target_status(SCMD_TS_GOOD);
  std::uint8_t* sense = SCMD_SenseData(block);
  std::memset(sense, 0, SCMD::kSenseLength);
  if (!open_port(adapter)) return;

  port::PassThrough r;
  r.path = 0;
  r.target = block->target();
  r.lun = block->lun();
  r.cdb_length = block->cdb_length();
  // Keeps the copy below within r.cdb.
  if (r.cdb_length > port::kMaxCdbBytes) r.cdb_length = port::kMaxCdbBytes;
  std::memcpy(r.cdb, block->cdb(), r.cdb_length);
  r.data = static_cast<std::uint8_t*>(block->data);
  r.data_length = block->data_length();
  // The length alone decides whether there is a data phase: with length 0 the block's data pointer
  // is dropped and the opcode's direction is not looked up.
  if (r.data_length == 0) {
    r.direction = port::Direction::kNone;
    r.data = nullptr;
  } else {
    r.direction = SHA_DirectionOf(block) ? port::Direction::kIn : port::Direction::kOut;
  }
  r.timeout_seconds = kTimeoutSeconds;
  adapter->port->pass_through(r);

  // Whatever the back end did, a caller never parses bytes that did not
  // arrive in this transfer.
  if (r.direction == port::Direction::kIn && r.data) {
    // With 96 of 255 bytes moved, the last 159 are zeroed. If the port layer cannot tell the
    // amount, the transfer counts as full; any outcome but completion clears the whole buffer.
    std::uint32_t moved = r.transfer_known ? r.transferred : r.data_length;
    if (r.outcome != port::Outcome::kCompleted) moved = 0;
    if (moved < r.data_length) std::memset(r.data + moved, 0, r.data_length - moved);
  }

  switch (r.outcome) {
    case port::Outcome::kCompleted:
      if (r.scsi_status == SCMD_TS_GOOD) {
        block->set_request_status(SCMD_SR_COMPLETE);
      } else {
        block->set_request_status(SCMD_SR_ERROR);
        block->set_target_status(r.scsi_status);
        // Sense beyond the block's field is cut, and a shorter answer leaves the zeros written
        // above behind it.
        std::size_t n = r.sense_length;
        if (n > SCMD::kSenseLength) n = SCMD::kSenseLength;
        std::memcpy(sense, r.sense, n);
      }
      break;
    case port::Outcome::kNoDevice:
      block->set_request_status(SCMD_SR_ERROR);
      block->set_host_adapter_status(SCMD_HA_SELECTION_TIMEOUT);
      break;
    case port::Outcome::kReset:
      block->set_request_status(SCMD_SR_ERROR);
      block->set_host_adapter_status(SCMD_HA_BUS_FREE);
      break;
    case port::Outcome::kInvalidRequest:
      block->set_request_status(SCMD_SR_INVALID_REQUEST);
      break;
    // The host adapter status stays OK here, so SHA_MapStatus answers SHA_ERR_COMMAND_FAILED, as
    // it does for a bad target status. The difference is that the target status is still Good and
    // the sense bytes are zero.
    case port::Outcome::kTimedOut:
    case port::Outcome::kAdapterError:
    default:
      block->set_request_status(SCMD_SR_ERROR);
      break;
  }
}

// Answers through the block's address fields: target becomes the number of adapters and LUN this
// adapter's own SCSI ID. The names go straight into the adapter object. It borrows the open port
// or opens a temporary one that closes on return, so it neither sets nor obeys open_failed. If no
// port opens, the block keeps its zeros and SHA_Count answers 0.
void adapter_inquiry(SHA* adapter, SCMD* block) {
  std::unique_ptr<port::ScsiAdapter> own;
  port::ScsiAdapter* handle = adapter->port.get();
  if (!handle) {
    port::Status status;
    own = port::system_port()->open_adapter(adapter->number, &status);
    handle = own.get();
  }
  if (!handle) return;
  block->set_target(static_cast<std::uint8_t>(SHA_CountAdapters()));
  port::AdapterInfo info;
  const port::Status status = handle->describe(info);
  std::memset(adapter->name, 0, sizeof adapter->name);
  // The strict comparison leaves room for the terminating NUL: 31 characters fit, while a longer
  // driver name leaves the field empty.
  if (status.ok() && info.driver.size() < sizeof adapter->name)
    std::memcpy(adapter->name, info.driver.data(), info.driver.size());
  std::memset(adapter->manager_name, 0, sizeof adapter->manager_name);
  std::memcpy(adapter->manager_name, kManagerName, sizeof kManagerName);
  if (status.ok() && !info.buses.empty()) {
    // Only the first bus is used; its initiator ID becomes own_id, which the scan skips.
    block->set_lun(info.buses.front().initiator_id);
    block->set_request_status(SCMD_SR_COMPLETE);
  } else {
    block->set_request_status(SCMD_SR_ERROR);
  }
}

// For requests that carry no CDB. The zeroed bytes matter to SHA_Count and SHA_ReadAdapterInfo,
// which read target and LUN back even if the request failed.
void init_request(SCMD* block, std::uint8_t code, std::uint8_t adapter_number) {
  std::memset(block->bytes, 0, SCMD::kSize);
  block->data = nullptr;
  block->set_request_code(code);
  block->set_adapter_number(adapter_number);
}

}  // namespace

// An array cannot be initialized from another array, so R8 spells out eight entries at a time; 24
// uses make the 192. All values are compile-time constants, so the table is ready before any
// dynamic initialization runs.
const std::uint8_t SHA_OpcodeDirection[192] = {
#define R8(b)                                                                       \
  kDirections.entry[b], kDirections.entry[b + 1], kDirections.entry[b + 2],         \
      kDirections.entry[b + 3], kDirections.entry[b + 4], kDirections.entry[b + 5], \
      kDirections.entry[b + 6], kDirections.entry[b + 7]
    R8(0x00), R8(0x08), R8(0x10), R8(0x18), R8(0x20), R8(0x28), R8(0x30), R8(0x38),
    R8(0x40), R8(0x48), R8(0x50), R8(0x58), R8(0x60), R8(0x68), R8(0x70), R8(0x78),
    R8(0x80), R8(0x88), R8(0x90), R8(0x98), R8(0xA0), R8(0xA8), R8(0xB0), R8(0xB8),
#undef R8
};

int SHA_DirectionOf(const SCMD* block) {
  const std::uint8_t op = block->opcode();
  if (op < sizeof SHA_OpcodeDirection) return SHA_OpcodeDirection[op];
  return block->request_flags() == SCMD_FLAG_OUT ? 0 : 1;
}

bool SUPPORTED_DEVICE::is_end() const { return std::strcmp(vendor(), "**END**") == 0; }

// Returns an object even when *error is set, so the caller must check the code and still pass the
// object to SHA_Delete.
SHA* SHA_New(std::uint32_t* error, int adapter_number) {
  SHA* adapter = qv::kestrin::new_object<SHA>();
  SHA_Init(adapter, error, adapter_number);
  return adapter;
}

void SHA_Init(SHA* adapter, std::uint32_t* error, int adapter_number) {
  SHA_Cleanup(adapter);
  adapter->open_failed = false;
  std::memset(adapter->active, 0, sizeof adapter->active);
  std::memset(adapter->name, 0, sizeof adapter->name);
  std::memset(adapter->manager_name, 0, sizeof adapter->manager_name);
  adapter->own_id = 0;
  adapter->reserved = 0;
  adapter->retry = 1;
  // The count below is asked through adapter 0, so the number must be set before SHA_Count runs.
  // With two adapters, 0 and 1 are accepted and 2 is refused.
  adapter->number = 0;
  if (adapter_number >= 0 && adapter_number < SHA_Count(adapter)) {
    adapter->number = static_cast<std::uint8_t>(adapter_number);
    SHA_ReadAdapterInfo(adapter);
    *error = 0;
  } else {
    // SHA_Count has just filled in adapter 0's names, which must not remain in an object whose
    // number was refused.
    std::memset(adapter->name, 0, sizeof adapter->name);
    std::memset(adapter->manager_name, 0, sizeof adapter->manager_name);
    *error = SHA_ERR_BAD_ADAPTER;
  }
}

void SHA_ReadAdapterInfo(SHA* adapter) {
  SCMD block;
  init_request(&block, SCMD_RC_HA_INQUIRY, adapter->number);
  SHA_DoRequest(adapter, &block);
  adapter->own_id = block.lun();
}

int SHA_CountAdapters() { return qv::scsiport::system_port()->adapter_count(); }

// Closes the port only. Unless open_failed is set, the next command opens it again.
void SHA_Cleanup(SHA* adapter) { adapter->port.reset(); }

void SHA_Delete(SHA* adapter) {
  if (!adapter) return;
  SHA_Cleanup(adapter);
  qv::kestrin::free_object(adapter);
}

void SHA_DoRequest(SHA* adapter, SCMD* block) {
  switch (block->request_code()) {
    case SCMD_RC_HA_INQUIRY:
      adapter_inquiry(adapter, block);
      break;
    case SCMD_RC_EXEC:
      execute(adapter, block);
      break;
    default:
      // Abort and reset-device have no counterpart in the port layer.
      block->set_request_status(SCMD_SR_INVALID_REQUEST);
      break;
  }
}

// The request status decides first, and the host adapter status matters only under SCMD_SR_ERROR.
// A check condition, for example, arrives as an error with host adapter status OK and gives
// SHA_ERR_COMMAND_FAILED; the caller then reads the target status and sense from the block.
std::uint32_t SHA_MapStatus(const SCMD* block) {
  switch (block->request_status()) {
    case SCMD_SR_COMPLETE:
      return block->target_status() == SCMD_TS_GOOD ? 0 : SHA_ERR_COMMAND_FAILED;
    case SCMD_SR_ABORTED:
      return SHA_ERR_ABORTED;
    case SCMD_SR_ERROR:
      switch (block->host_adapter_status()) {
        case SCMD_HA_OK:
          return SHA_ERR_COMMAND_FAILED;
        case SCMD_HA_SELECTION_TIMEOUT:
          return SHA_ERR_SELECTION_TIMEOUT;
        case SCMD_HA_DATA_OVERRUN:
          return SHA_ERR_DATA_OVERRUN;
        case SCMD_HA_BUS_FREE:
        case SCMD_HA_PHASE_FAILURE:
          return SHA_ERR_BUS_FAILURE;
        default:
          return SHA_ERR_ADAPTER;
      }
    case SCMD_SR_INVALID_REQUEST:
      return SHA_ERR_INVALID_REQUEST;
    case SCMD_SR_INVALID_ADAPTER:
      return SHA_ERR_BAD_ADAPTER;
    case SCMD_SR_NO_DEVICE:
      return SHA_ERR_NO_DEVICE;
    default:
      return SHA_ERR_NOT_SENT;
  }
}

std::uint32_t SHA_SendCommand(SHA* adapter, SCMD* block) {
  block->set_adapter_number(adapter->number);
  for (int attempt = 0;; ++attempt) {
    SHA_DoRequest(adapter, block);
    const std::uint32_t result = SHA_MapStatus(block);
    // A target that did not answer selection is asked again while the retry
    // switch is on.
    if (result == SHA_ERR_SELECTION_TIMEOUT && adapter->retry && attempt < kSelectionRetries) {
      qv::sleep_ms(30);
      continue;
    }
    return result;
  }
}

// Sends an adapter inquiry, so it also rewrites the adapter's name and manager name.
int SHA_Count(SHA* adapter) {
  SCMD block;
  init_request(&block, SCMD_RC_HA_INQUIRY, adapter->number);
  SHA_DoRequest(adapter, &block);
  return block.target();
}

int SHA_TargetId(const SHA* adapter) { return adapter->own_id; }

// Copies the whole field whatever the name's length, so the buffer needs 32 bytes.
char* SHA_Name(const SHA* adapter, char* buffer) {
  std::memcpy(buffer, adapter->name, sizeof adapter->name);
  return buffer;
}

char* SHA_ManagerName(const SHA* adapter, char* buffer) {
  std::memcpy(buffer, adapter->manager_name, sizeof adapter->manager_name);
  return buffer;
}

// Compares prefixes with the vendor at byte 8, the product at 16 and the revision at 32 of the
// INQUIRY data, which must therefore hold at least 36 bytes. The first match wins, so a row for
// "EXB-10" placed before one for "EXB-10i" would take both devices. Returns null when no row fits.
const SUPPORTED_DEVICE* SHA_c_MatchDevice(const SUPPORTED_DEVICE* table,
                                          const std::uint8_t* inquiry) {
  for (const SUPPORTED_DEVICE* row = table; !row->is_end(); ++row) {
    const std::size_t vlen = strnlen(row->vendor(), SUPPORTED_DEVICE::kVendorField - 1);
    const std::size_t plen = strnlen(row->product(), SUPPORTED_DEVICE::kProductField - 1);
    if (std::memcmp(inquiry + 8, row->vendor(), vlen) != 0) continue;
    if (std::memcmp(inquiry + 16, row->product(), plen) != 0) continue;
    if (row->revision_test && !row->revision_test(inquiry + 32)) continue;
    return row;
  }
  return nullptr;
}

std::uint32_t SHA_LookForDevice(SHA* adapter, const SUPPORTED_DEVICE* table, SHA_FOUND_FN found,
                                void* user, int target, int lun, std::uint8_t* inquiry) {
  const std::uint32_t saved_retry = adapter->retry;
  // Most addresses in a scan may be empty, and retries would triple the selection time-outs there.
  // The switch stays off while found runs, so commands it sends on this adapter are not retried
  // either. Every path must reach the restore at the end.
  adapter->retry = 0;
  std::memset(inquiry, 0, kInquiryLength);
  SCMD block;
  SCMD_Init(&block, scsi_op::kInquiry, inquiry, kInquiryLength);
  block.cdb()[4] = kInquiryLength;
  std::uint32_t result = SCMD_Execute(&block, target, lun, adapter);
  if (result == 0) {
    const SUPPORTED_DEVICE* row = SHA_c_MatchDevice(table, inquiry);
    if (row) {
      // The row's constructor is not called here; the callback gets the row and decides whether to
      // build a device.
      found(user, row, adapter, target, lun, inquiry);
    } else {
      result = SHA_ERR_NO_MATCH;
    }
  }
  adapter->retry = saved_retry;
  return result;
}

// Answers 0 as soon as one device matched, even if other addresses failed, and SHA_ERR_NO_MATCH
// otherwise; single errors are not passed on.
std::uint32_t SHA_ScanForDevices(SHA* adapter, const SUPPORTED_DEVICE* table, SHA_FOUND_FN found,
                                 void* user, int highest_lun) {
  std::uint32_t result = SHA_ERR_NO_MATCH;
  if (highest_lun > 7) highest_lun = 7;
  for (int target = 0; target < 8; ++target) {
    if (target == adapter->own_id) continue;
    for (int lun = 0; lun <= highest_lun; ++lun) {
      std::uint8_t inquiry[kInquiryLength];
      const std::uint32_t r = SHA_LookForDevice(adapter, table, found, user, target, lun, inquiry);
      if (r == 0) {
        result = 0;
      } else if (r != SHA_ERR_NO_MATCH) {
        qv::sleep_ms(150);
        break;
      }
      // Only tape drives (1) and changers (8) lead on to the next LUN, as a library may have its
      // drive at LUN 0 and its changer at LUN 1. This holds for unmatched devices too. The mask
      // drops the qualifier bits, so 0x7F, the answer for a missing LUN, becomes 0x1F and ends the
      // target.
      const int type = inquiry[0] & 0x1F;
      if (type != 1 && type != 8) break;
    }
  }
  return result;
}

void SHA_ResetTarget(SHA* adapter, int target) {
  SCMD block;
  init_request(&block, SCMD_RC_RESET_DEVICE, adapter->number);
  block.set_target(static_cast<std::uint8_t>(target));
  SHA_DoRequest(adapter, &block);
}

void SHA_AbortActiveRequests(SHA* adapter) {
  for (SCMD* active : adapter->active) {
    if (!active) continue;
    SCMD block;
    init_request(&block, SCMD_RC_ABORT, adapter->number);
    SHA_DoRequest(adapter, &block);
  }
}
