// kestrin: SCSI command blocks (layout and contract in scsi_command.h).
#include "scsi/scsi_command.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/memory.h"
#include "scsi/host_adapter.h"
#include "scsi/scsi_opcodes.h"

namespace scsi_op = qv::kestrin::scsi_op;

namespace qv::kestrin {

// The top three bits of the opcode select its group: 0x28 is group 1 with 10 bytes, 0xA5 group 5
// with 12. A byte shifted right by 5 is at most 7, so the index stays inside the table. Groups 3
// and 4 count the opcode byte alone.
int cdb_length_of(std::uint8_t opcode) {
  static constexpr int kByGroup[8] = {6, 10, 10, 1, 1, 12, 6, 6};
  return kByGroup[opcode >> 5];
}

}  // namespace qv::kestrin

namespace {

using qv::kestrin::cdb_length_of;

std::string unknown_text(unsigned value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Unknown (0x%X)", value);
  return buf;
}

struct ValueText {
  unsigned value;
  const char* text;
};

// A value missing from the table still prints, so 0x05 becomes "Unknown (0x5)".
template <std::size_t N>
std::string lookup(const ValueText (&table)[N], unsigned value) {
  for (const ValueText& e : table)
    if (e.value == value) return e.text;
  return unknown_text(value);
}

constexpr ValueText kRequestStatusText[] = {
    {0x00, "Request is in progress"},
    {0x01, "Complete with no errors"},
    {0x02, "Aborted by host"},
    {0x04, "Complete with error"},
    {0x80, "Invalid Service Request Block"},
    {0x81, "Invalid Host Adapter number"},
    {0x82, "Device not installed"},
};

constexpr ValueText kAdapterStatusText[] = {
    {0x00, "Scsi Command Complete"},
    {0x11, "Timeout during Selection Phase"},
    {0x12, "Data Over-run/Under-run"},
    {0x13, "Unexpected Bus Free Phase"},
    {0x14, "Target Bus Phase Sequence Failure"},
};

constexpr ValueText kTargetStatusText[] = {
    {0x00, "Good"},         {0x02, "Check Condition"},   {0x04, "Condition Met"},    {0x08, "Busy"},
    {0x10, "Intermediate"}, {0x14, "Int Condition Met"}, {0x18, "Reserve Conflict"},
};

constexpr ValueText kSenseKeyText[] = {
    {0x0, "No Sense"},        {0x1, "Recovered Error"}, {0x2, "Not Ready"},
    {0x3, "Medium Error"},    {0x4, "Hardware Error"},  {0x5, "Illegal Request"},
    {0x6, "Unit Attention"},  {0x7, "Data Protect"},    {0x8, "Blank Check"},
    {0xB, "Aborted Command"}, {0xD, "Volume Overflow"},
};

constexpr int kIndent = 6;

// "[" then each byte as "%02X" followed by '-' after every eighth byte and a
// blank otherwise; the separator after the last byte becomes "]".
void hex_dump(std::string& out, int indent, const std::uint8_t* bytes, std::size_t n) {
  out.append(static_cast<std::size_t>(indent), ' ');
  out += '[';
  // With n 0 the loop is skipped and the result is "[]".
  for (std::size_t i = 0; i < n; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    out += buf;
    if (i + 1 == n) break;
    out += ((i + 1) % 8 == 0) ? '-' : ' ';
  }
  out += ']';
}

}  // namespace

// Returns the CDB length by opcode group. Everything but the fields set here is zero, including
// the CDB after its opcode, which the caller fills in next. The data buffer is referenced, not
// copied, so it must outlive the command.
int SCMD_Init(SCMD* block, int opcode, void* data, std::uint32_t length) {
  std::memset(block->bytes, 0, SCMD::kSize);
  const std::uint8_t op = static_cast<std::uint8_t>(opcode);
  block->set_request_code(SCMD_RC_EXEC);
  // The direction is known here only for the plain reads and writes; other opcodes that carry data
  // keep SCMD_FLAG_ANY.
  std::uint8_t flags = SCMD_FLAG_ANY;
  if (length == 0) {
    flags = SCMD_FLAG_NONE;
  } else if (op == scsi_op::kRead6 || op == scsi_op::kRead10) {
    flags = SCMD_FLAG_IN;
  } else if (op == scsi_op::kWrite6 || op == scsi_op::kWrite10) {
    flags = SCMD_FLAG_OUT;
  }
  block->set_request_flags(flags);
  block->set_data_length(length);
  block->bytes[14] = SCMD::kSenseLength;
  block->data = data;
  const int n = cdb_length_of(op);
  // A caller with a longer vendor CDB raises this byte afterwards; sense_offset depends on it.
  block->bytes[23] = static_cast<std::uint8_t>(n);
  block->cdb()[0] = op;
  return n;
}

SCMD* SCMD_New(int opcode, void* data, std::uint32_t length) {
  auto* block = static_cast<SCMD*>(MEM_Alloc(sizeof(SCMD)));
  SCMD_Init(block, opcode, data, length);
  return block;
}

// Accepts null. The data buffer is not freed: it belongs to the caller, and shallow copies may
// point to it too.
void SCMD_Delete(SCMD* block) {
  if (!block) return;
  std::memset(block->bytes, 0, SCMD::kSize);
  block->data = nullptr;
  MEM_Free(block);
}

// The copy has its own CDB, status and sense bytes but shares the data buffer, so running it
// overwrites the data the first block points to. Release it with SCMD_Delete.
SCMD* SCMD_ShallowCopy(const SCMD* block) {
  auto* copy = static_cast<SCMD*>(MEM_Alloc(sizeof(SCMD)));
  std::memcpy(copy->bytes, block->bytes, SCMD::kSize);
  copy->data = block->data;
  return copy;
}

int SCMD_CdbLength(const SCMD* block) { return cdb_length_of(block->opcode()); }

// Stores the low n bytes of value, highest first: 0x012345 with offset 2 and n 3 puts 01 23 45
// into CDB bytes 2 to 4. Higher bytes of value are dropped, and a field that would leave the 16
// CDB bytes is silently not written.
void SCMD_LoadCdbWithValue(SCMD* block, std::uint32_t value, int offset, int n) {
  if (n < 1 || n > 4 || offset < 0 || offset + n > 16) return;
  std::uint8_t* p = block->cdb() + offset;
  for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * (n - 1 - i)));
}

std::uint32_t SCMD_Execute(SCMD* block, int target, int lun, SHA* adapter) {
  block->set_target(static_cast<std::uint8_t>(target));
  block->set_lun(static_cast<std::uint8_t>(lun));
  // The LUN goes into the top three bits, LUN 2 as 0x40. The OR keeps the low five bits set by the
  // caller, and sending the block to the same LUN again changes nothing.
  block->cdb()[1] |= static_cast<std::uint8_t>(lun << 5);
  block->set_execution_count(block->execution_count() + 1);
  return SHA_SendCommand(adapter, block);
}

namespace {
// The sense area follows the CDB. A vendor command whose caller set a longer
// CDB than its opcode group has (0xE5 with 12 bytes) keeps its CDB whole:
// the area then begins behind the length in byte 23.
std::size_t sense_offset(const SCMD* block) {
  const std::size_t group = static_cast<std::size_t>(SCMD_CdbLength(block));
  const std::size_t stored = block->cdb_length();
  // For 0xE5 the group length is 6; with 12 stored in byte 23 the sense area begins 12 bytes after
  // the CDB's start. A stored length of 0 or above 16 falls back to the group length.
  return SCMD::kCdbOffset + (stored > group && stored <= 16 ? stored : group);
}
}  // namespace

std::uint8_t* SCMD_SenseData(SCMD* block) { return block->bytes + sense_offset(block); }

const std::uint8_t* SCMD_SenseData(const SCMD* block) { return block->bytes + sense_offset(block); }

std::uint32_t SCMD_SenseCodeQual(const SCMD* block) {
  const std::uint8_t* s = SCMD_SenseData(block);
  // Byte 7 counts the sense bytes after it, so bytes 12 and 13 are present only from a count of 6.
  // ASC 0x28 with ASCQ 0x01 gives 0x2801.
  if (s[7] < 6) return 0;
  return (static_cast<std::uint32_t>(s[12]) << 8) | s[13];
}

// Bytes 3 to 6 of the sense data, read as a signed number: FF FF FF 00 gives -256.
std::int32_t SCMD_ResidualLength(const SCMD* block) {
  return static_cast<std::int32_t>(qv::get_be32(SCMD_SenseData(block) + 3));
}

std::uint32_t SCMD_GetValueFromData(const SCMD* block, int offset, int n) {
  // The sum is taken in 64 bits so that it cannot wrap. With 8 data bytes, offset 6 and n 2 is
  // read, while n 3 answers 0, which a caller cannot tell from a stored zero.
  if (!block->data || offset < 0 || n <= 0 ||
      static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(n) > block->data_length())
    return 0;
  return SCMD_c_ScsiNumToValue(static_cast<const std::uint8_t*>(block->data) + offset, n);
}

// The list has no length, so it must end with an entry of opcode 255, whose code is the default.
// The first match wins: entries after the 255 one are not reached.
std::int32_t SCMD_XlateToError(const SCMD* block, const SCMD_ERROR_ENTRY* list) {
  const std::uint8_t op = block->opcode();
  for (;; ++list) {
    if (list->opcode == 255 || list->opcode == op) return list->code;
  }
}

// Highest byte first. Beyond four bytes the leading ones are shifted out and only the last four
// count.
std::uint32_t SCMD_c_ScsiNumToValue(const std::uint8_t* bytes, int n) {
  std::uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 8) | bytes[i];
  return value;
}

void SCMD_c_ValueToScsiNum(std::int32_t value, std::uint8_t* bytes, int n) {
  // Widened so that fields longer than four bytes are filled with the sign: -2 in 6 bytes is FF FF
  // FF FF FF FE. The shift is capped at 63 because shifting a 64-bit value by 64 or more is
  // undefined.
  const std::int64_t v = value;
  for (int i = 0; i < n; ++i) {
    const int shift = 8 * (n - 1 - i);
    bytes[i] = static_cast<std::uint8_t>(v >> (shift < 63 ? shift : 63));
  }
}

double SCMD_ScsiNumToDouble(const std::uint8_t* bytes, int n) {
  if (n <= 4) return SCMD_c_ScsiNumToValue(bytes, n);
  // Splits off the last four bytes as the low half: 00 00 00 01 00 00 00 00 gives 4294967296.
  // Values above 2^53 may be rounded.
  const double high = SCMD_c_ScsiNumToValue(bytes, n - 4);
  const double low = SCMD_c_ScsiNumToValue(bytes + n - 4, 4);
  return high * 4294967296.0 + low;
}

// The text is allocated with MEM_TryAlloc and belongs to the caller; null means that this
// allocation failed.
char* SCMD_FormatAsText(const SCMD* block, int dumpData) {
  std::string text;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d:%d:%d ", block->adapter_number(), block->target(),
                block->lun());
  text += buf;
  int cdb_len = block->cdb_length();
  // Byte 23 can hold any value, so the dump is kept between the shortest CDB and the 16 bytes
  // there is room for.
  if (cdb_len < 6) cdb_len = 6;
  if (cdb_len > 16) cdb_len = 16;
  hex_dump(text, 0, block->cdb(), static_cast<std::size_t>(cdb_len));
  text += '\n';

  const std::uint8_t status = block->request_status();
  const std::string indent(kIndent, ' ');
  // Adapter and target status are printed only for a request that has finished, with or without
  // error.
  if (status != SCMD_SR_COMPLETE && status != SCMD_SR_ERROR) {
    text += indent + "Service request:" + lookup(kRequestStatusText, status) + "\n";
  } else {
    text += indent + "Adapter:" + lookup(kAdapterStatusText, block->host_adapter_status()) +
            ", Status:" + lookup(kTargetStatusText, block->target_status()) + "\n";
    const std::uint32_t length = block->data_length();
    if (dumpData && length > 0 && block->data) {
      // 20 bytes of data are dumped whole, 100 are cut to 32 and 4096 to 16; the size printed is
      // the full one.
      const std::uint32_t limit = length < 512 ? 32 : 16;
      hex_dump(text, kIndent, static_cast<const std::uint8_t*>(block->data),
               length < limit ? length : limit);
      std::snprintf(buf, sizeof buf, " size=%ld\n", static_cast<long>(length));
      text += buf;
    }
    if (block->target_status() == SCMD_TS_CHECK_CONDITION) {
      const std::uint8_t* s = SCMD_SenseData(block);
      // Byte 7 does not count the first 8 bytes, so a value of 10 means 18. The cap keeps the dump
      // inside the sense area whatever the device reported.
      std::size_t n = static_cast<std::size_t>(s[7]) + 8;
      if (n > SCMD::kSenseLength) n = SCMD::kSenseLength;
      hex_dump(text, kIndent, s, n);
      text += '\n';
      text += indent + "Sense Key:" + lookup(kSenseKeyText, s[2] & 0x0F);
      if (s[0] & 0x80) text += ", Valid bit set";
      if (s[2] & 0x80) text += ", Filemark";
      if (s[2] & 0x40) text += ", End-of-Media";
      if (s[2] & 0x20) text += ", Illegal Length Indicator";
      text += '\n';
    }
  }

  auto* out = static_cast<char*>(MEM_TryAlloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}
