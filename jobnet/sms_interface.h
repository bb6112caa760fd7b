// The storage-management interface: one plain function per operation of the
// storage-management global object and of a target service agent (TSA), so
// that no other code touches their operation tables. Every wrapper fetches
// the global object anew (SMTargetGlobal) and answers the operation's code
// unchanged; none makes error records (callers do, with the operation's
// name).
//
// Also here: the text of an SMS code, the TCP port registry by channel name
// (used by the transport to publish and find channels) and the installation
// location.
//
// Thread rules: no state of its own; a TSA object is used by one thread at a
// time.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "platform/sms/target_global.h"

using SMTSA = qv::sms::Tsa;

inline constexpr const char* XJSM_REQUESTOR_KIND = "SMA";
inline constexpr const char* XJSM_INTERFACE_VERSION = "1.0";
inline constexpr int XJSM_ERROR_TEXT_LIMIT = 255;

// One information record as XJSM_QueryInfoFirst/Second fill it.
struct XJSM_INFO {
  char text[256];
  std::uint8_t byte0;
  std::uint8_t byte1;
  std::uint16_t byte2;
  char name[64];
  std::uint8_t byte3;
  std::uint8_t byte4;
  std::uint16_t byte5;
};

std::int32_t XJSM_ConnectToTsa(const char* tsa_name, SMTSA** tsa);
std::int32_t XJSM_ReleaseTsa(SMTSA*& tsa);
std::int32_t XJSM_GlobalListTsas(const char* pattern, SMNAMENODE** chain);
std::int32_t XJSM_GlobalListSmdrs(const char* pattern, SMNAMENODE** chain);
// Always 0; the buffer (256 bytes) holds the code's text or stays empty.
std::int32_t XJSM_GetErrorText(SMTSA* tsa, std::int32_t code, char* buffer);

// port: the TCP port number.
std::int32_t XJSM_PublishPort(const char* channel, std::uint16_t port);
std::int32_t XJSM_UnpublishPort(const char* channel);
std::int32_t XJSM_LookupPort(const char* host, const in_addr* host_address, const char* channel,
                             std::uint32_t* port);

void XJSM_SetInstallationPath(const char* text);
std::int32_t XJSM_QueryInfoFirst(const void* object, XJSM_INFO* info);
std::int32_t XJSM_QueryInfoSecond(const void* object, XJSM_INFO* info);

std::int32_t XJSM_TsaBuildResourceList(SMTSA* tsa);
std::int32_t XJSM_TsaCloseDataSet(SMTSA* tsa, std::uint32_t* handle);
std::int32_t XJSM_TsaConnectToTargetService(SMTSA* tsa, const char* target_service,
                                            const char* user, const std::uint8_t* password);
std::int32_t XJSM_TsaGetErrorText(SMTSA* tsa, std::int32_t code, char* buffer);
std::int32_t XJSM_TsaDeleteDataSet(SMTSA* tsa, std::uint32_t sequence);
std::int32_t XJSM_TsaListTSResources(SMTSA* tsa, SMNAMENODE** chain);
std::int32_t XJSM_TsaListTargetServices(SMTSA* tsa, const char* pattern, SMNAMENODE** chain);
std::int32_t XJSM_TsaGetNameSpaceTypeInfo(SMTSA* tsa, std::uint32_t name_space,
                                          std::uint16_t* reversed, SMSTRING** first_separator,
                                          SMSTRING** second_separator);
std::int32_t XJSM_TsaOpenDataSetForRestore(SMTSA* tsa, std::uint32_t parent,
                                           const SMNAMELIST* names, std::uint32_t mode,
                                           std::uint32_t* handle);
std::int32_t XJSM_TsaReleaseTargetService(SMTSA* tsa);
std::int32_t XJSM_TsaReturnToParent(SMTSA* tsa, std::uint32_t* sequence);
std::int32_t XJSM_TsaScanDataSetBegin(SMTSA* tsa, const SMNAMELIST* start, const void* scan_control,
                                      const void* selection, std::uint32_t* sequence,
                                      std::uint8_t** scan_info, SMNAMELIST** names);
std::int32_t XJSM_TsaScanDataSetEnd(SMTSA* tsa, std::uint32_t* sequence, std::uint8_t** scan_info,
                                    SMNAMELIST** names);
std::int32_t XJSM_TsaScanSupportedNameSpaces(SMTSA* tsa, std::uint32_t* sequence,
                                             const char* resource, std::uint32_t* name_space,
                                             char* name);
std::int32_t XJSM_TsaScanNextDataSet(SMTSA* tsa, std::uint32_t* sequence, std::uint8_t** scan_info,
                                     SMNAMELIST** names);
std::int32_t XJSM_TsaPrepareRestore(SMTSA* tsa, std::uint32_t a, std::uint32_t b, std::uint32_t c);
std::int32_t XJSM_TsaGetTargetResourceInfo(SMTSA* tsa, const char* resource,
                                           std::uint16_t* block_size, std::uint32_t* total_blocks,
                                           std::uint32_t* free_blocks, std::uint32_t* fourth,
                                           std::uint32_t* reclaimable_blocks, std::uint32_t* sixth,
                                           std::uint32_t* seventh, std::uint32_t* eighth,
                                           std::uint32_t* ninth);
std::int32_t XJSM_TsaGetTargetServiceType(SMTSA* tsa, const char* target_service, char* type,
                                          char* version);
std::int32_t XJSM_TsaGetUnsupportedOptions(SMTSA* tsa, std::uint32_t* backup_options,
                                           std::uint32_t* restore_options);
std::int32_t XJSM_TsaWriteDataSet(SMTSA* tsa, std::uint32_t handle, std::uint32_t count,
                                  const std::uint8_t* data);
