// A target service agent (TSA) object: the operations the system calls, in
// the order of the agent's table. A TSA object is made by the global
// object's connect operation and released by its release operation; one
// thread uses it at a time.
//
// Every operation answers a 32-bit code, 0 for success. Name lists are packed
// SMNAMELIST blocks; "sequence" is the agent's opaque scan or data-set handle;
// the scan information is the agent's own record, of which the system reads
// the byte at offset 26 (non-zero for a parent) and the DOS date-time word at
// offset 40. Chains and string buffers are allocated with malloc.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sms/sms_types.h"

namespace qv::sms {

// The answer to a close queued with Tsa::CloseDataSetLater.
struct ClosedSet {
  std::uint64_t ticket = 0;  // the caller's name for the set
  std::int32_t code = 0;
};

class Tsa {
 public:
  virtual ~Tsa() = default;
  virtual std::int32_t BuildResourceList() = 0;
  virtual std::int32_t CloseDataSet(std::uint32_t* handle) = 0;
  // password: u16 length, the text and a zero.
  virtual std::int32_t ConnectToTargetService(const char* target_service, const char* user,
                                              const std::uint8_t* password) = 0;
  virtual std::int32_t GetErrorText(std::int32_t code, char* buffer /* 256 bytes */) = 0;
  virtual std::int32_t DeleteDataSet(std::uint32_t sequence) = 0;
  virtual std::int32_t ListTSResources(SMNAMENODE** out) = 0;
  virtual std::int32_t ListTargetServices(const char* pattern, SMNAMENODE** out) = 0;
  virtual std::int32_t GetNameSpaceTypeInfo(std::uint32_t name_space, std::uint16_t* reversed,
                                            SMSTRING** first_separator,
                                            SMSTRING** second_separator) = 0;
  virtual std::int32_t OpenDataSetForRestore(std::uint32_t parent, const SMNAMELIST* names,
                                             std::uint32_t mode, std::uint32_t* handle) = 0;
  virtual std::int32_t ReleaseTargetService() = 0;
  virtual std::int32_t ReturnToParent(std::uint32_t* sequence) = 0;
  virtual std::int32_t ScanDataSetBegin(const SMNAMELIST* start, const void* scan_control,
                                        const void* selection, std::uint32_t* sequence,
                                        std::uint8_t** scan_info, SMNAMELIST** names) = 0;
  virtual std::int32_t ScanDataSetEnd(std::uint32_t* sequence, std::uint8_t** scan_info,
                                      SMNAMELIST** names) = 0;
  virtual std::int32_t ScanSupportedNameSpaces(std::uint32_t* sequence, const char* resource,
                                               std::uint32_t* name_space,
                                               char* name /* 48 bytes */) = 0;
  virtual std::int32_t ScanNextDataSet(std::uint32_t* sequence, std::uint8_t** scan_info,
                                       SMNAMELIST** names) = 0;
  virtual std::int32_t PrepareRestore(std::uint32_t a, std::uint32_t b, std::uint32_t c) = 0;
  virtual std::int32_t GetTargetResourceInfo(const char* resource, std::uint16_t* block_size,
                                             std::uint32_t* total_blocks,
                                             std::uint32_t* free_blocks, std::uint32_t* fourth,
                                             std::uint32_t* reclaimable_blocks,
                                             std::uint32_t* sixth, std::uint32_t* seventh,
                                             std::uint32_t* eighth, std::uint32_t* ninth) = 0;
  // type and version: text buffers of 64 bytes.
  virtual std::int32_t GetTargetServiceType(const char* target_service /* 48 bytes */, char* type,
                                            char* version) = 0;
  virtual std::int32_t GetUnsupportedOptions(std::uint32_t* backup_options,
                                             std::uint32_t* restore_options) = 0;
  virtual std::int32_t WriteDataSet(std::uint32_t handle, std::uint32_t count,
                                    const std::uint8_t* data) = 0;

  // The close of a set whose bytes are all written, whose answer may come
  // later: TakeClosed gives every answer, in the order the closes were
  // queued, under the caller's ticket; the handle is 0 from now on. An agent
  // that answers at once (this default) closes now and keeps the answer
  // until it is taken. Any other call may come between.
  virtual void CloseDataSetLater(std::uint32_t* handle, std::uint64_t ticket) {
    closed_.push_back({ticket, CloseDataSet(handle)});
  }
  // Appends the answers that have come to out and forgets them; with wait,
  // after waiting for every close still out.
  virtual void TakeClosed(bool wait, std::vector<ClosedSet>* out) {
    (void)wait;
    out->insert(out->end(), closed_.begin(), closed_.end());
    closed_.clear();
  }

 protected:
  std::vector<ClosedSet> closed_;  // answers not yet taken, in order
};

}  // namespace qv::sms
