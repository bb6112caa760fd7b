// The console's messages with the job server, the device server and the
// migration monitor: one codec for both sides (the console reads what the
// servers build; the emulators of the servers build what the console reads).
// Every message starts with the 22-byte channel header (channel_message.h);
// offsets below count from the start of the message, little-endian.
//
// With the job server:
// | type | name | bytes | direction | fields |
// |---|---|---|---|---|
// | 18 | JCM_ATTENTION_CHANGED | 55 | server -> console | opid: the job's id (job number u32 at 2);
// 22 u32 job number; 26 u8 1 = waits for an operator answer, else no longer | | 19 |
// JCM_SERVER_STATE | 55 | server -> console | 29 i16 jobs servicing; 33 i16 jobs selected; 35 i16
// jobs on server hold; 37 i16 jobs being added | | 21 | JCM_QUEUE_DEBUG | 22 | console -> server |
// the header alone |
//
// With the device server:
// | 121 | JCM_DEVICE_STATE_REQUEST | 22 | console -> server | the header alone |
// | 110 | JCM_DEVICE_STATE | 96 | server -> console | 22 device name (40 bytes); 62 u8 SCSI target;
// 91 u8 flags (0 available; 1 not answering, 2 not ready) | | 100 | JCM_MEDIA_LIST_REQUEST | 22 |
// console -> server | the header alone | | 101 | media entry | 188 | server -> console | 24 u8 1
// blank; 27 label (84 bytes); 111 place (40 bytes); 151 device (37 bytes) | | 104 | JCM_LIST_END |
// 22 | server -> console | end of a device list or a media list |
//
// With the migration monitor:
// | 400 | JCM_MIGRATION_CHANGED | 22 | console/tolvane -> monitor | the protected-resource list
// changed | | 403 | JCM_MIGRATION_RETRY | 24 | console -> monitor | 22 u16 resource id | | 405 |
// JCM_MIGRATION_SUBSCRIBE | 22 | console -> monitor | from now on send resource states | | 406 |
// JCM_RESOURCE_STATE | 247 | monitor -> console | 22 u16 resource id; 24 u8 1 valid; 25 u8
// qualifier of state 0x5C0013; 31 u32 state code; 35-38 u8 prestaged, actual, low and high water
// percent; 39, 43 u32 prestaged amounts; 67 resource name (to byte 246) | | 415 |
// JCM_FIND_MIGRATION_MONITOR | 22 | console -> peer | where is the monitor | | 416 |
// JCM_MIGRATION_MONITOR_ADDRESS | up to 1258 | peer -> console | 22 the monitor's address-list
// text, zero-terminated |
//
// Readers take the received length and never look past it; a message
// shorter than the fields read is refused (false).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "jobnet/channel_message.h"

inline constexpr std::uint32_t JCM_MEDIA_ENTRY = 101;

inline constexpr std::size_t JCM_CONSOLE_STATE_SIZE = 55;  // 18 and 19
inline constexpr std::size_t JCM_DEVICE_STATE_SIZE = 96;
inline constexpr std::size_t JCM_MEDIA_ENTRY_SIZE = 188;
inline constexpr std::size_t JCM_RESOURCE_STATE_SIZE = 247;
inline constexpr std::size_t JCM_MIGRATION_RETRY_SIZE = 24;
inline constexpr std::size_t JCM_MONITOR_ADDRESS_MAX = 1258;

namespace jcm_console {
inline constexpr std::size_t kAttentionJob = 22, kAttentionWaiting = 26;
inline constexpr std::size_t kServicing = 29, kSelected = 33, kHold = 35, kAdding = 37;
inline constexpr std::size_t kDeviceName = 22, kDeviceNameSize = 40, kDeviceTarget = 62,
                             kDeviceFlags = 91;
inline constexpr std::size_t kMediaBlank = 24, kMediaLabel = 27, kMediaLabelSize = 84,
                             kMediaPlace = 111, kMediaPlaceSize = 40, kMediaDevice = 151,
                             kMediaDeviceSize = 37;
inline constexpr std::size_t kResourceId = 22, kResourceValid = 24, kResourceQualifier = 25,
                             kResourceCode = 31, kPrestaged = 35, kActual = 36, kLowWater = 37,
                             kHighWater = 38, kPrestagedAmount = 39, kPrestagedTotal = 43,
                             kResourceName = 67;
inline constexpr std::size_t kRetryResource = 22, kMonitorAddress = 22;
}  // namespace jcm_console

// Device flags of message 110.
inline constexpr std::uint8_t JCM_DEVICE_NOT_ANSWERING = 1;
inline constexpr std::uint8_t JCM_DEVICE_NOT_READY = 2;

// The two resource states the console counts as alerts.
inline constexpr std::uint32_t HSM_STATE_ATTENTION = 0x5C0013;  // alert while the qualifier is 0
inline constexpr std::uint32_t HSM_STATE_CRITICAL = 0x5C0014;

namespace qv::jcm {

// The header alone with a zero operation id: 21, 100, 104, 121, 400, 405, 415.
void build_control(std::uint8_t out[JCM_HEADER_SIZE], std::uint32_t type);
// The type of a received message; false when shorter than its header or
// without the marker.
bool message_type(const std::uint8_t* message, std::size_t received, std::uint32_t* type);

struct ServerState {
  std::int16_t servicing = 0, selected = 0, hold = 0, adding = 0;
  bool Busy() const { return servicing > 0 || selected > 0 || adding > 0; }
  bool operator==(const ServerState&) const = default;
};
void build_attention_changed(std::uint8_t out[JCM_CONSOLE_STATE_SIZE], const JOBID& job,
                             bool waiting);
// The job number (the operation id's first field) and the waiting byte.
bool read_attention_changed(const std::uint8_t* message, std::size_t received,
                            std::uint32_t* job_number, bool* waiting);
void build_server_state(std::uint8_t out[JCM_CONSOLE_STATE_SIZE], const ServerState& state);
bool read_server_state(const std::uint8_t* message, std::size_t received, ServerState* state);

void build_device_state(std::uint8_t out[JCM_DEVICE_STATE_SIZE], const std::string& name,
                        std::uint8_t target, std::uint8_t flags);
bool read_device_flags(const std::uint8_t* message, std::size_t received, std::uint8_t* flags);

struct MediaEntry {
  bool blank = false;
  std::string label, place, device;
};
void build_media_entry(std::uint8_t out[JCM_MEDIA_ENTRY_SIZE], const MediaEntry& entry);
bool read_media_entry(const std::uint8_t* message, std::size_t received, MediaEntry* entry);

struct ResourceState {
  std::uint16_t resource = 0;
  bool valid = true;
  std::uint8_t qualifier = 0;
  std::uint32_t code = 0;
  std::uint8_t prestaged = 0, actual = 0, lowWater = 0, highWater = 0;
  std::uint32_t prestagedAmount = 0, prestagedTotal = 0;
  std::string name;
};
void build_resource_state(std::uint8_t out[JCM_RESOURCE_STATE_SIZE], const ResourceState& state);
bool read_resource_state(const std::uint8_t* message, std::size_t received, ResourceState* state);
// Whether a resource state is one of the two the console raises an alert for.
bool resource_state_alerts(const ResourceState& state);

void build_migration_retry(std::uint8_t out[JCM_MIGRATION_RETRY_SIZE], std::uint16_t resource);
bool read_migration_retry(const std::uint8_t* message, std::size_t received,
                          std::uint16_t* resource);
// Message 416; returns its length (the text is cut to fit 1258 bytes).
std::size_t build_monitor_address(std::uint8_t out[JCM_MONITOR_ADDRESS_MAX],
                                  const std::string& address);
bool read_monitor_address(const std::uint8_t* message, std::size_t received, std::string* address);

}  // namespace qv::jcm
