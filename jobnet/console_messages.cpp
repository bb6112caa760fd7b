/*
 * Encodes and decodes the fixed-offset messages between the console and its servers. Builders call
 * build_header first, which zero-fills the buffer, and then place their fields, so the gaps
 * between fields go out as zero and that call must stay first. Readers check length, marker and
 * type through one shared helper before they touch the payload; when they return false, the
 * caller's output is unchanged. Nothing is kept between calls, and the offsets in jcm_console tie
 * each builder to its reader.
 */
#include "jobnet/console_messages.h"

#include <cstring>

#include "database/db_record.h"
#include "platform/byte_codec.h"

namespace qv::jcm {

namespace c = jcm_console;

namespace {

// A received message of the type, at least `need` bytes long.
bool is(const std::uint8_t* message, std::size_t received, std::uint32_t type, std::size_t need) {
  // `need` reaches to the end of the last field the caller reads unconditionally, so those offsets
  // lie inside the received bytes once this returns true. A longer message passes as well.
  std::uint32_t t = 0;
  return received >= need && message_type(message, received, &t) && t == type;
}

// The casts carry the bit pattern over: 0xFFFF on the wire reads as -1, and put_i16 writes -1 back
// as 0xFFFF.
std::int16_t get_i16(const std::uint8_t* p) { return static_cast<std::int16_t>(get_le16(p)); }
void put_i16(std::uint8_t* p, std::int16_t v) { put_le16(p, static_cast<std::uint16_t>(v)); }

}  // namespace

void build_control(std::uint8_t out[JCM_HEADER_SIZE], std::uint32_t type) {
  build_header(out, JCM_HEADER_SIZE, nullptr, type);
}

bool message_type(const std::uint8_t* message, std::size_t received, std::uint32_t* type) {
  JCM_HEADER h;
  // A wrong marker is refused just like a short message, and *type is then left as it was.
  if (!decode_header(message, received, &h) || h.marker != JCM_MARKER) return false;
  *type = h.type;
  return true;
}

void build_attention_changed(std::uint8_t out[JCM_CONSOLE_STATE_SIZE], const JOBID& job,
                             bool waiting) {
  // The job number goes out twice, in the operation id and again at byte 22. The reader uses the
  // one in the operation id, so the id must be filled here.
  OPID opid{};
  opid.job = job;
  opid.step = 1;
  build_header(out, JCM_CONSOLE_STATE_SIZE, &opid, JCM_ATTENTION_CHANGED);
  put_le32(out + c::kAttentionJob, job.number);
  out[c::kAttentionWaiting] = waiting ? 1 : 0;
}

bool read_attention_changed(const std::uint8_t* message, std::size_t received,
                            std::uint32_t* job_number, bool* waiting) {
  // Asks for 27 bytes rather than the full 55, since the waiting byte at 26 is the last one read.
  if (!is(message, received, JCM_ATTENTION_CHANGED, c::kAttentionWaiting + 1)) return false;
  *job_number = get_le32(message + JCM_OPID_OFFSET);
  *waiting = message[c::kAttentionWaiting] == 1;
  return true;
}

void build_server_state(std::uint8_t out[JCM_CONSOLE_STATE_SIZE], const ServerState& state) {
  build_header(out, JCM_CONSOLE_STATE_SIZE, nullptr, JCM_SERVER_STATE);
  // The offsets are 29, 33, 35 and 37: two bytes after the first field stay zero, so the positions
  // can't be worked out by stepping two bytes at a time.
  put_i16(out + c::kServicing, state.servicing);
  put_i16(out + c::kSelected, state.selected);
  put_i16(out + c::kHold, state.hold);
  put_i16(out + c::kAdding, state.adding);
}

bool read_server_state(const std::uint8_t* message, std::size_t received, ServerState* state) {
  // The last field begins at 37 and is two bytes wide, so 39 bytes are enough.
  if (!is(message, received, JCM_SERVER_STATE, c::kAdding + 2)) return false;
  state->servicing = get_i16(message + c::kServicing);
  state->selected = get_i16(message + c::kSelected);
  state->hold = get_i16(message + c::kHold);
  state->adding = get_i16(message + c::kAdding);
  return true;
}

void build_device_state(std::uint8_t out[JCM_DEVICE_STATE_SIZE], const std::string& name,
                        std::uint8_t target, std::uint8_t flags) {
  build_header(out, JCM_DEVICE_STATE_SIZE, nullptr, JCM_DEVICE_STATE);
  // The name has bytes 22 to 61; the target follows directly at 62, so the field size must not
  // grow.
  put_record_text(out, c::kDeviceName, c::kDeviceNameSize, name.c_str());
  out[c::kDeviceTarget] = target;
  out[c::kDeviceFlags] = flags;
}

bool read_device_flags(const std::uint8_t* message, std::size_t received, std::uint8_t* flags) {
  // Needs 92 bytes, up to and including the flags; the name and the target are not handed back.
  if (!is(message, received, JCM_DEVICE_STATE, c::kDeviceFlags + 1)) return false;
  *flags = message[c::kDeviceFlags];
  return true;
}

void build_media_entry(std::uint8_t out[JCM_MEDIA_ENTRY_SIZE], const MediaEntry& entry) {
  build_header(out, JCM_MEDIA_ENTRY_SIZE, nullptr, JCM_MEDIA_ENTRY);
  out[c::kMediaBlank] = entry.blank ? 1 : 0;
  put_record_text(out, c::kMediaLabel, c::kMediaLabelSize, entry.label.c_str());
  put_record_text(out, c::kMediaPlace, c::kMediaPlaceSize, entry.place.c_str());
  put_record_text(out, c::kMediaDevice, c::kMediaDeviceSize, entry.device.c_str());
}

bool read_media_entry(const std::uint8_t* message, std::size_t received, MediaEntry* entry) {
  // The whole message is required because the device field runs to its end: 151 + 37 = 188.
  if (!is(message, received, JCM_MEDIA_ENTRY, JCM_MEDIA_ENTRY_SIZE)) return false;
  // Just the value 1 means blank; another non-zero value reads as false.
  entry->blank = message[c::kMediaBlank] == 1;
  entry->label = record_text(message, c::kMediaLabel, c::kMediaLabelSize);
  entry->place = record_text(message, c::kMediaPlace, c::kMediaPlaceSize);
  entry->device = record_text(message, c::kMediaDevice, c::kMediaDeviceSize);
  return true;
}

void build_resource_state(std::uint8_t out[JCM_RESOURCE_STATE_SIZE], const ResourceState& s) {
  build_header(out, JCM_RESOURCE_STATE_SIZE, nullptr, JCM_RESOURCE_STATE);
  put_le16(out + c::kResourceId, s.resource);
  out[c::kResourceValid] = s.valid ? 1 : 0;
  out[c::kResourceQualifier] = s.qualifier;
  put_le32(out + c::kResourceCode, s.code);
  out[c::kPrestaged] = s.prestaged;
  out[c::kActual] = s.actual;
  out[c::kLowWater] = s.lowWater;
  out[c::kHighWater] = s.highWater;
  put_le32(out + c::kPrestagedAmount, s.prestagedAmount);
  put_le32(out + c::kPrestagedTotal, s.prestagedTotal);
  // The name gets whatever remains after its offset, 247 - 67 = 180 bytes.
  put_record_text(out, c::kResourceName, JCM_RESOURCE_STATE_SIZE - c::kResourceName,
                  s.name.c_str());
}

bool read_resource_state(const std::uint8_t* message, std::size_t received, ResourceState* s) {
  // The state code ends at byte 34, so a report of 35 bytes is accepted.
  if (!is(message, received, JCM_RESOURCE_STATE, c::kResourceCode + 4)) return false;
  s->resource = get_le16(message + c::kResourceId);
  s->valid = message[c::kResourceValid] == 1;
  s->qualifier = message[c::kResourceQualifier];
  s->code = get_le32(message + c::kResourceCode);
  // The rest is the Resource Monitor's; a short report carries none of it.
  if (received >= c::kResourceName) {
    // For a report under 67 bytes these fields keep what the caller had in them, so a reused
    // ResourceState would still show older amounts and name.
    s->prestaged = message[c::kPrestaged];
    s->actual = message[c::kActual];
    s->lowWater = message[c::kLowWater];
    s->highWater = message[c::kHighWater];
    s->prestagedAmount = get_le32(message + c::kPrestagedAmount);
    s->prestagedTotal = get_le32(message + c::kPrestagedTotal);
    // The name field ends at the received length or at 247, whichever is smaller: 100 received
    // bytes leave 33 for the name, 67 leave none.
    const std::size_t end = received < JCM_RESOURCE_STATE_SIZE ? received : JCM_RESOURCE_STATE_SIZE;
    s->name = record_text(message, c::kResourceName, end - c::kResourceName);
  }
  return true;
}

bool resource_state_alerts(const ResourceState& s) {
  // The valid byte outranks the code: a report marked invalid raises no alert even with the
  // critical state.
  if (!s.valid) return false;
  // Critical alerts with any qualifier, attention only with qualifier 0.
  return s.code == HSM_STATE_CRITICAL || (s.code == HSM_STATE_ATTENTION && s.qualifier == 0);
}

void build_migration_retry(std::uint8_t out[JCM_MIGRATION_RETRY_SIZE], std::uint16_t resource) {
  build_header(out, JCM_MIGRATION_RETRY_SIZE, nullptr, JCM_MIGRATION_RETRY);
  put_le16(out + c::kRetryResource, resource);
}

bool read_migration_retry(const std::uint8_t* message, std::size_t received,
                          std::uint16_t* resource) {
  if (!is(message, received, JCM_MIGRATION_RETRY, JCM_MIGRATION_RETRY_SIZE)) return false;
  *resource = get_le16(message + c::kRetryResource);
  return true;
}

std::size_t build_monitor_address(std::uint8_t out[JCM_MONITOR_ADDRESS_MAX],
                                  const std::string& address) {
  // One byte is held back for the terminating zero, so at most 1258 - 22 - 1 = 1235 characters
  // fit.
  const std::size_t room = JCM_MONITOR_ADDRESS_MAX - c::kMonitorAddress - 1;
  const std::size_t n = address.size() < room ? address.size() : room;
  // Clearing n + 23 bytes also supplies the terminating zero, and would wipe the text if it ran
  // after the copy. A 5-character address gives a 28-byte message; the buffer beyond that is not
  // written.
  build_header(out, c::kMonitorAddress + n + 1, nullptr, JCM_MIGRATION_MONITOR_ADDRESS);
  std::memcpy(out + c::kMonitorAddress, address.data(), n);
  return c::kMonitorAddress + n + 1;
}

bool read_monitor_address(const std::uint8_t* message, std::size_t received, std::string* address) {
  // With 23 bytes there is room for the zero alone, which reads as an empty address.
  if (!is(message, received, JCM_MIGRATION_MONITOR_ADDRESS, c::kMonitorAddress + 1)) return false;
  const std::uint8_t* text = message + c::kMonitorAddress;
  // The search stops at the received length, so text without a zero is refused instead of being
  // read past its end.
  const void* end = std::memchr(text, 0, received - c::kMonitorAddress);
  if (!end) return false;
  address->assign(reinterpret_cast<const char*>(text),
                  static_cast<const std::uint8_t*>(end) - text);
  return true;
}

}  // namespace qv::jcm
