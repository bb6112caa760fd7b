// Resource connections of the storage-management client: one open resource
// of a logged-in target service (jobnet/sms_session.h), its name spaces and
// space figures, names of paths in its selected name space, and the scans
// of its data sets from the root or from a start path.
//
// A resource connection is idle or scanning. A scan begin makes the first
// data set current; next replaces the current data set in place; end, or a
// next that fails, returns to idle. Only the current data set may be passed
// back. The end of the data sets is an error chain holding XJSM-3 behind the
// SMS code: callers treat it as the normal end.
//
// Scan-control record given with every scan begin (little-endian):
// | offset | size | value |
// |---|---|---|
// | 0 | 2 | 68 (the record's size) |
// | 2 | 2 | 66 |
// | 4 | 4 | 0 (browsing sets 1) |
// | 8 | 33 | zero |
// | 41 | 1 | 0 (browsing sets 1) |
// | 42 | 10 | zero |
// | 52 | 4 | 0xFFFFFFFF |
// | 56 | 4 | 0xFFFFFFFF |
// | 60 | 8 | zero |
//
// The name text XJSM_PutOneName builds is held in 1054 bytes; a longer one
// (a deep path with long separators) is refused with PATH-2.
//
// Thread rules: as the session's.
#pragma once

#include <cstdint>

#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "foundation/time_record.h"
#include "jobnet/sms_name_list.h"
#include "jobnet/sms_session.h"

inline constexpr std::size_t XJSM_SCAN_CONTROL_SIZE = 68;
inline constexpr std::size_t XJSM_NAME_TEXT_SIZE = 1054;
inline constexpr std::uint32_t XJSM_NAME_SPACE_TSA = 0xFFFFFFFEu;  // -2
inline constexpr std::uint32_t XJSM_NAME_SPACE_LIMIT = 20;
inline constexpr std::uint16_t PATH_MODULE = 39;
inline constexpr std::uint32_t PATH_ERR_APPEND = EH_Code(PATH_MODULE, 2);
inline constexpr std::uint32_t PATH_ERR_NAME_LIST = EH_Code(PATH_MODULE, 3);

struct XJSM_NAME_SPACE {
  std::uint32_t type;
  char name[48];
  std::uint16_t reversed;
  char first_separator[4];
  char second_separator[4];
};

struct SMDATASET {
  SMNAMEHANDLE* name_handle;
  SMNAMELIST* names;
  std::uint8_t* scan_info;  // byte 26: parent; offset 40: DOS date-time
  std::uint32_t sequence;
  SMTSCONN* resource;
  void* extra;
  std::int32_t owns_buffers;
  std::uint32_t flags;  // bit 0: the system filled in the date-time
  PTM times[4];
};

struct SMTSCONN {
  char* resource_name;
  SMNAMELIST* resource_names;
  std::int32_t start_path_flag;
  std::int32_t info_flag;
  std::int32_t option1;
  std::int32_t option2;
  std::int32_t option3;
  XJSM_NAME_SPACE name_space;
  std::int32_t clear_after_begin;
  SMNAMELIST* start_names;
  std::uint8_t* scan_control;
  void* selection;
  SMNAMEHANDLE* selection_handle;
  SMDATASET* current;
  std::int32_t scanning;
  SMTSACONN* owner;
};

SMTSCONN* XJSM_NewResourceConnection(const char* resource, SMTSACONN* owner, ERRREC** error);
void XJSM_FreeResourceConnection(SMTSCONN* resource);
void XJSM_DestroyResourceConnection(SMTSCONN* resource);

[[nodiscard]] ERRREC* XJSM_ListNameSpaces(SMTSCONN* resource, CL** out);
[[nodiscard]] ERRREC* XJSM_SelectNameSpace(SMTSCONN* resource, std::uint32_t type);
[[nodiscard]] ERRREC* XJSM_SetStartPath(SMTSCONN* resource, PATH* path, std::int32_t flag);
[[nodiscard]] ERRREC* XJSM_PutOneName(SMTSCONN* resource, PATH* path, std::int32_t prefix,
                                      SMNAMELIST** out);

[[nodiscard]] ERRREC* XJSM_ScanDataSetBegin(SMTSCONN* resource, SMDATASET** data_set);
[[nodiscard]] ERRREC* XJSM_ScanNextDataSet(SMTSCONN* resource, SMDATASET** data_set);
[[nodiscard]] ERRREC* XJSM_ScanDataSetEnd(SMTSCONN* resource, SMDATASET** data_set);
[[nodiscard]] ERRREC* XJSM_ScanFirstUsable(SMTSCONN* resource, SMDATASET** data_set);
[[nodiscard]] ERRREC* XJSM_ScanNextUsable(SMTSCONN* resource, SMDATASET** data_set);
[[nodiscard]] ERRREC* XJSM_ReturnToParent(SMTSCONN* resource, SMDATASET* data_set, ERRREC* reason);
[[nodiscard]] ERRREC* XJSM_CheckNameLength(SMTSCONN* resource, SMDATASET* data_set);
[[nodiscard]] ERRREC* XJSM_GetDataSetName(SMDATASET* data_set, std::uint32_t type, PATH** path);
[[nodiscard]] ERRREC* XJSM_NameToPath(const SMNAME* name, PATH** path);

[[nodiscard]] ERRREC* XJSM_NameError(SMTSCONN* resource);
[[nodiscard]] ERRREC* XJSM_NoInfoError(SMTSCONN* resource, std::uint32_t catalog_id);

// True when the chain holds the code.
bool XJSM_ChainHas(const ERRREC* chain, std::uint32_t code);
