/*
 * Forwards plain function calls to the global object and to a target service agent. The functions
 * for connecting, listing, ports and the installation path ask SMTargetGlobal on each call, while
 * the XJSM_Tsa functions work on an agent the caller got from XJSM_ConnectToTsa and gives back
 * with XJSM_ReleaseTsa. The agent functions refuse a null agent with kSmErrBadArgument before
 * anything else happens. Two further functions copy information records into a fixed structure.
 */
#include "jobnet/sms_interface.h"

#include <cstring>

// The caller's pointer is set to null first and filled only when the code is 0, so after a failure
// it never holds a half-made agent.
std::int32_t XJSM_ConnectToTsa(const char* tsa_name, SMTSA** tsa) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  *tsa = nullptr;
  SMTSA* made = nullptr;
  std::int32_t rc = SMTargetGlobal()->ConnectToTsa(
      tsa_name, XJSM_REQUESTOR_KIND, XJSM_INTERFACE_VERSION, SMNewTsaServiceRequestor, &made);
  if (rc == 0) *tsa = made;
  return rc;
}

// Takes the pointer by reference and sets it to null even when the release answers an error, so
// the caller cannot use or release the agent twice through that variable. A null agent counts as
// already released and answers 0.
std::int32_t XJSM_ReleaseTsa(SMTSA*& tsa) {
  if (!tsa) return 0;
  std::int32_t rc = SMTargetGlobal()->ReleaseTsa(tsa);
  tsa = nullptr;
  return rc;
}

std::int32_t XJSM_GlobalListTsas(const char* pattern, SMNAMENODE** chain) {
  return SMTargetGlobal()->ListTsas(pattern, XJSM_REQUESTOR_KIND, XJSM_INTERFACE_VERSION, chain);
}

std::int32_t XJSM_GlobalListSmdrs(const char* pattern, SMNAMENODE** chain) {
  return SMTargetGlobal()->ListSmdrs(pattern, chain);
}

std::int32_t XJSM_GetErrorText(SMTSA* tsa, std::int32_t code, char* buffer) {
  if (!buffer) return 0;
  buffer[0] = 0;
  // The upper 16 bits choose who explains the code: 0xFFFE0001 goes to the global object, other
  // codes to the agent if there is one. The cast to unsigned matters because such codes are
  // negative; a signed shift would give -2, which does not equal 0xFFFE.
  if ((static_cast<std::uint32_t>(code) >> 16) == 0xFFFE) {
    SMTargetGlobal()->GetErrorText(code, buffer, XJSM_ERROR_TEXT_LIMIT);
  } else if (tsa) {
    tsa->GetErrorText(code, buffer);
  }
  // Writes index 255, so the buffer must have 256 bytes whichever branch ran, even for a short
  // text.
  buffer[XJSM_ERROR_TEXT_LIMIT] = 0;
  return 0;
}

std::int32_t XJSM_PublishPort(const char* channel, std::uint16_t port) {
  qv::sms::PortRegistry* reg = nullptr;
  // Without a registry its error code is returned and nothing is published. XJSM_UnpublishPort and
  // XJSM_LookupPort fetch the registry the same way.
  if (std::int32_t rc = SMTargetGlobal()->GetPortRegistry(&reg)) return rc;
  return reg->Publish(channel, port);
}

std::int32_t XJSM_UnpublishPort(const char* channel) {
  qv::sms::PortRegistry* reg = nullptr;
  if (std::int32_t rc = SMTargetGlobal()->GetPortRegistry(&reg)) return rc;
  return reg->Unpublish(channel);
}

std::int32_t XJSM_LookupPort(const char* host, const in_addr* host_address, const char* channel,
                             std::uint32_t* port) {
  qv::sms::PortRegistry* reg = nullptr;
  if (std::int32_t rc = SMTargetGlobal()->GetPortRegistry(&reg)) return rc;
  std::uint32_t p = 0;
  std::int32_t rc = reg->Lookup(host, host_address, channel, &p);
  // Only the low 16 bits are a TCP port, so 0x00011F90 would give 8080. On failure the caller's
  // value stays as it was, and a null port asks only whether the channel is found.
  if (rc == 0 && port) *port = p & 0xFFFF;
  return rc;
}

void XJSM_SetInstallationPath(const char* text) {
  qv::sms::InstallationLocation* holder = nullptr;
  // There is no result code: when the location holder cannot be had, the call does nothing.
  if (SMTargetGlobal()->GetInstallationLocation(&holder) != 0 || !holder) return;
  // Clearing the whole field and then copying at most size - 1 characters guarantees a closing
  // zero and leaves nothing of a longer earlier path. A null text therefore clears the location.
  std::memset(holder->location, 0, sizeof holder->location);
  if (text) std::strncpy(holder->location, text, sizeof holder->location - 1);
}

namespace {

// The record starts with six single bytes, and its name text follows at offset 6. The name is cut
// to 63 characters, with the zero left by the memset. A null record gives a structure of zeros.
void fill_info(const std::uint8_t* r, XJSM_INFO* info) {
  std::memset(info, 0, sizeof *info);
  if (!r) return;
  info->byte0 = r[0];
  info->byte1 = r[1];
  info->byte2 = r[2];
  std::strncpy(info->name, reinterpret_cast<const char*>(r + 6), sizeof info->name - 1);
  info->byte3 = r[3];
  info->byte4 = r[4];
  info->byte5 = r[5];
}

std::int32_t query_info(const void* object, XJSM_INFO* info, bool second) {
  if (!info) return 0;
  std::uint32_t handle = 0;
  // The handle is the four bytes after a leading pointer-sized field, at offset 8 in a 64-bit
  // build. The memcpy reads them without needing the object's type or alignment. A null object
  // asks with handle 0.
  if (object) std::memcpy(&handle, static_cast<const std::uint8_t*>(object) + sizeof(void*), 4);
  const std::uint8_t* first = nullptr;
  const std::uint8_t* other = nullptr;
  // A failed query drops both pointers, so the caller gets a zeroed record and still the answer 0;
  // callers must look at the contents, not at the code.
  if (SMTargetGlobal()->GetInformationPair(handle, &first, &other) != 0) {
    first = other = nullptr;
  }
  fill_info(second ? other : first, info);
  return 0;
}

}  // namespace

std::int32_t XJSM_QueryInfoFirst(const void* object, XJSM_INFO* info) {
  return query_info(object, info, false);
}

std::int32_t XJSM_QueryInfoSecond(const void* object, XJSM_INFO* info) {
  return query_info(object, info, true);
}

// This and the following wrappers share one pattern: a null agent is refused, otherwise the
// arguments pass through unchecked. On a refusal the output arguments are not touched, so callers
// should initialise them or test the code first.
std::int32_t XJSM_TsaBuildResourceList(SMTSA* tsa) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->BuildResourceList();
}

// The handle goes by address, so the agent can change the caller's copy; XJSM_TsaWriteDataSet
// takes the same kind of handle by value.
std::int32_t XJSM_TsaCloseDataSet(SMTSA* tsa, std::uint32_t* handle) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->CloseDataSet(handle);
}

// No length travels with the password bytes.
std::int32_t XJSM_TsaConnectToTargetService(SMTSA* tsa, const char* target_service,
                                            const char* user, const std::uint8_t* password) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->ConnectToTargetService(target_service, user, password);
}

// Unlike XJSM_GetErrorText, this asks the agent for any code and neither empties nor terminates
// the buffer itself.
std::int32_t XJSM_TsaGetErrorText(SMTSA* tsa, std::int32_t code, char* buffer) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->GetErrorText(code, buffer);
}

std::int32_t XJSM_TsaDeleteDataSet(SMTSA* tsa, std::uint32_t sequence) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->DeleteDataSet(sequence);
}

std::int32_t XJSM_TsaListTSResources(SMTSA* tsa, SMNAMENODE** chain) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->ListTSResources(chain);
}

std::int32_t XJSM_TsaListTargetServices(SMTSA* tsa, const char* pattern, SMNAMENODE** chain) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->ListTargetServices(pattern, chain);
}

std::int32_t XJSM_TsaGetNameSpaceTypeInfo(SMTSA* tsa, std::uint32_t name_space,
                                          std::uint16_t* reversed, SMSTRING** first_separator,
                                          SMSTRING** second_separator) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->GetNameSpaceTypeInfo(name_space, reversed, first_separator, second_separator);
}

std::int32_t XJSM_TsaOpenDataSetForRestore(SMTSA* tsa, std::uint32_t parent,
                                           const SMNAMELIST* names, std::uint32_t mode,
                                           std::uint32_t* handle) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->OpenDataSetForRestore(parent, names, mode, handle);
}

std::int32_t XJSM_TsaReleaseTargetService(SMTSA* tsa) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->ReleaseTargetService();
}

std::int32_t XJSM_TsaReturnToParent(SMTSA* tsa, std::uint32_t* sequence) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->ReturnToParent(sequence);
}

// The sequence, scan information and name list are passed by address here and again to
// XJSM_TsaScanNextDataSet and XJSM_TsaScanDataSetEnd, so the caller keeps the same three variables
// through a scan.
std::int32_t XJSM_TsaScanDataSetBegin(SMTSA* tsa, const SMNAMELIST* start, const void* scan_control,
                                      const void* selection, std::uint32_t* sequence,
                                      std::uint8_t** scan_info, SMNAMELIST** names) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->ScanDataSetBegin(start, scan_control, selection, sequence, scan_info, names);
}

std::int32_t XJSM_TsaScanDataSetEnd(SMTSA* tsa, std::uint32_t* sequence, std::uint8_t** scan_info,
                                    SMNAMELIST** names) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->ScanDataSetEnd(sequence, scan_info, names);
}

std::int32_t XJSM_TsaScanSupportedNameSpaces(SMTSA* tsa, std::uint32_t* sequence,
                                             const char* resource, std::uint32_t* name_space,
                                             char* name) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->ScanSupportedNameSpaces(sequence, resource, name_space, name);
}

std::int32_t XJSM_TsaScanNextDataSet(SMTSA* tsa, std::uint32_t* sequence, std::uint8_t** scan_info,
                                     SMNAMELIST** names) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->ScanNextDataSet(sequence, scan_info, names);
}

std::int32_t XJSM_TsaPrepareRestore(SMTSA* tsa, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->PrepareRestore(a, b, c);
}

// Seven of the outputs have the same pointer type, so the compiler will not notice two of them
// exchanged; keep the order equal to the agent's.
std::int32_t XJSM_TsaGetTargetResourceInfo(SMTSA* tsa, const char* resource,
                                           std::uint16_t* block_size, std::uint32_t* total_blocks,
                                           std::uint32_t* free_blocks, std::uint32_t* fourth,
                                           std::uint32_t* reclaimable_blocks, std::uint32_t* sixth,
                                           std::uint32_t* seventh, std::uint32_t* eighth,
                                           std::uint32_t* ninth) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->GetTargetResourceInfo(resource, block_size, total_blocks, free_blocks, fourth,
                                    reclaimable_blocks, sixth, seventh, eighth, ninth);
}

std::int32_t XJSM_TsaGetTargetServiceType(SMTSA* tsa, const char* target_service, char* type,
                                          char* version) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->GetTargetServiceType(target_service, type, version);
}

std::int32_t XJSM_TsaGetUnsupportedOptions(SMTSA* tsa, std::uint32_t* backup_options,
                                           std::uint32_t* restore_options) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->GetUnsupportedOptions(backup_options, restore_options);
}

// The count comes before the data pointer and is the only statement of how many bytes there are.
std::int32_t XJSM_TsaWriteDataSet(SMTSA* tsa, std::uint32_t handle, std::uint32_t count,
                                  const std::uint8_t* data) {
  if (!tsa) return qv::sms::kSmErrBadArgument;
  return tsa->WriteDataSet(handle, count, data);
}
