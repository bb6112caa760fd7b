// The storage-management client: sessions with the operator's logins, TSA
// connections (one agent, at most one logged-in target service, at most one
// open resource connection each), the listings of SMDRs, TSAs, target
// services and resources, logins to target services, resource connections
// by name and their space figures. The operations on an open resource
// (name spaces, scans) are in jobnet/sms_resource.h.
//
// Every SMS code becomes an error record whose code is the SMS code, family
// SMS, format "%s%s" (operation name, the code's text), followed where
// useful by an XJSM record (module 38) that names the agent, target service
// or resource.
//
// Logins. A session login may be scoped to the agents it was given for
// (XJSM_AddLoginFor, a TSA-name pattern); XJSM_AddLogin gives one for every
// agent (the job's default logins). XJSM_OpenTsa and XJSM_ConnectResource
// copy into a TSA connection only the session logins whose scope matches its
// agent's name. A failed login attempt is never repeated with an empty
// password.
//
// Thread rules: a session and everything in it are used by one thread at a
// time.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/resource_name.h"
#include "jobnet/sms_interface.h"

inline constexpr std::uint16_t XJSM_MODULE = 38;
inline constexpr std::uint32_t XJSM_ERR_RESOURCE = EH_Code(XJSM_MODULE, 1);
inline constexpr std::uint32_t XJSM_ERR_NO_INFO = EH_Code(XJSM_MODULE, 2);
inline constexpr std::uint32_t XJSM_ERR_NO_DATA_SET = EH_Code(XJSM_MODULE, 3);
inline constexpr std::uint32_t XJSM_ERR_NO_SCAN = EH_Code(XJSM_MODULE, 4);
inline constexpr std::uint32_t XJSM_ERR_SCAN_ACTIVE = EH_Code(XJSM_MODULE, 5);
inline constexpr std::uint32_t XJSM_ERR_NOT_CURRENT = EH_Code(XJSM_MODULE, 6);
inline constexpr std::uint32_t XJSM_ERR_NO_NAME_SPACE = EH_Code(XJSM_MODULE, 7);
inline constexpr std::uint32_t XJSM_ERR_PARENT_NAME_LONG = EH_Code(XJSM_MODULE, 8);
inline constexpr std::uint32_t XJSM_ERR_NAME_LONG = EH_Code(XJSM_MODULE, 9);
inline constexpr std::uint32_t XJSM_ERR_FOREIGN_RESOURCE = EH_Code(XJSM_MODULE, 50);
inline constexpr std::uint32_t XJSM_ERR_RESOURCE_KIND = EH_Code(XJSM_MODULE, 51);
inline constexpr std::uint32_t XJSM_ERR_FOREIGN_TSA = EH_Code(XJSM_MODULE, 52);
inline constexpr std::uint32_t XJSM_ERR_NO_TSA = EH_Code(XJSM_MODULE, 53);
inline constexpr std::uint32_t XJSM_ERR_NO_SMDR = EH_Code(XJSM_MODULE, 54);
inline constexpr std::uint32_t XJSM_ERR_TSA = EH_Code(XJSM_MODULE, 100);
inline constexpr std::uint32_t XJSM_ERR_NOT_CONNECTED = EH_Code(XJSM_MODULE, 101);
inline constexpr std::uint32_t XJSM_ERR_NOT_LOGGED_IN = EH_Code(XJSM_MODULE, 102);
inline constexpr std::uint32_t XJSM_ERR_LOGGED_IN = EH_Code(XJSM_MODULE, 103);
inline constexpr std::uint32_t XJSM_ERR_CONNECTED = EH_Code(XJSM_MODULE, 104);
inline constexpr std::uint32_t XJSM_ERR_RESOURCE_OPEN = EH_Code(XJSM_MODULE, 106);
inline constexpr std::uint32_t XJSM_ERR_NOT_LISTED = EH_Code(XJSM_MODULE, 107);
inline constexpr std::uint32_t XJSM_ERR_NO_TARGET_SERVICE = EH_Code(XJSM_MODULE, 108);
inline constexpr std::uint32_t XJSM_ERR_NO_RESOURCES = EH_Code(XJSM_MODULE, 109);
inline constexpr std::uint32_t XJSM_ERR_LOGIN = EH_Code(XJSM_MODULE, 110);

// Catalog entries the client uses (type 1).
inline constexpr std::uint32_t XJSM_CAT_TSA_PATTERN = 0x60005;
inline constexpr std::uint32_t XJSM_CAT_NO_INFO = 0x260001;
inline constexpr std::uint32_t XJSM_CAT_NAME_LONG = 0x260002;

inline constexpr std::uint32_t XJSM_LOGIN_LIMIT = 20;
inline constexpr std::size_t XJSM_NAME_FIELD = 256;
inline constexpr std::size_t XJSM_SMDR_SIZE = 64;
inline constexpr std::size_t XJSM_TSA_SIZE = 100;
inline constexpr std::size_t XJSM_TS_SIZE = 49;
inline constexpr std::size_t XJSM_RESOURCE_SIZE = 31;
inline constexpr std::uint32_t XJSM_RESOURCE_LIMIT = 100;

struct SMTSCONN;  // jobnet/sms_resource.h

struct XJSM_SESSION_LOGIN {
  char* password;  // MEM_Alloc copy of the text
  char name[XJSM_NAME_FIELD];
  char* scope;  // TSA-name pattern the login was given for; "*" for every agent
};

struct XJSM_TSA_LOGIN {
  std::uint8_t* password;  // MEM_Alloc block: u16 length, the text, a zero
  char name[XJSM_NAME_FIELD];
};

struct SMSESSION {
  CL tsas;    // SMTSACONN* the session owns
  CL logins;  // XJSM_SESSION_LOGIN
};

struct SMTSACONN {
  SMTSCONN* resource;
  char* tsa_name;
  char* target_service;  // null until logged in
  CL logins;             // XJSM_TSA_LOGIN
  SMTSA* tsa;
  std::int32_t tsa_connected;
  std::int32_t ts_connected;
};

// Five words filled by XJSM_GetResourceInfo.
struct XJSM_RESOURCE_INFO {
  std::uint32_t block_size;
  std::uint32_t total_blocks;
  std::uint32_t free_blocks;
  std::uint32_t reclaimable_blocks;
  std::uint32_t further_blocks;
};

SMSESSION* XJSM_NewSession(ERRREC** error);
void XJSM_InitSession(SMSESSION* session, ERRREC** error);
void XJSM_FreeSession(SMSESSION* session);
void XJSM_DestroySession(SMSESSION* session);
void XJSM_ClearLogins(CL* logins);
[[nodiscard]] ERRREC* XJSM_AddLogin(SMSESSION* session, const char* name, const char* password);
[[nodiscard]] ERRREC* XJSM_AddLoginFor(SMSESSION* session, const char* tsa_pattern,
                                       const char* name, const char* password);
[[nodiscard]] ERRREC* XJSM_AddTsaLogin(SMTSACONN* conn, const char* name, const char* password);

[[nodiscard]] ERRREC* XJSM_ListSmdrs(SMSESSION* session, const char* pattern, CL** out);
[[nodiscard]] ERRREC* XJSM_ListTsas(SMSESSION* session, const char* pattern, CL** out);
[[nodiscard]] ERRREC* XJSM_ListTargetServices(SMTSACONN* conn, const char* pattern, CL** out);
[[nodiscard]] ERRREC* XJSM_ListResources(SMTSACONN* conn, CL** out);

[[nodiscard]] ERRREC* XJSM_OpenTsa(SMSESSION* session, const char* tsa_name, SMTSACONN** out);
[[nodiscard]] ERRREC* XJSM_ConnectTsaConnection(SMTSACONN* conn);
[[nodiscard]] ERRREC* XJSM_CloseTsa(SMSESSION* session, SMTSACONN* conn);
[[nodiscard]] ERRREC* XJSM_ReleaseTsaConnection(SMTSACONN* conn);
SMTSACONN* XJSM_NewTsaConnection(const char* name);
void XJSM_FreeTsaConnection(SMTSACONN* conn);

[[nodiscard]] ERRREC* XJSM_ConnectTargetService(SMTSACONN* conn, const char* target_service,
                                                const char* user, const char* password);
[[nodiscard]] ERRREC* XJSM_GetTargetServiceType(SMTSACONN* conn, char* type, char* version);

[[nodiscard]] ERRREC* XJSM_ConnectResource(SMSESSION* session, const RESNAME* resource,
                                           const char* user, const char* password, SMTSCONN** out);
[[nodiscard]] ERRREC* XJSM_OpenResource(SMTSACONN* conn, const char* resource, SMTSCONN** out);
[[nodiscard]] ERRREC* XJSM_CloseResource(SMSESSION* session, SMTSCONN* resource);
// The share of free and reclaimable space in percent (0 when the resource
// reports no blocks); free and reclaimable never exceed the total.
[[nodiscard]] ERRREC* XJSM_GetResourceInfo(SMTSCONN* resource, XJSM_RESOURCE_INFO* info,
                                           float* share);

// Null for code 0.
[[nodiscard]] ERRREC* XJSM_MakeError(SMTSA* tsa, std::int32_t code, const char* operation);
[[nodiscard]] ERRREC* XJSM_TsaError(SMTSACONN* conn);
[[nodiscard]] ERRREC* XJSM_CheckTargetService(SMTSACONN* conn);

namespace qv {
// The catalog text of (type 1, id), or false when there is none.
bool xjsm_catalog_text(std::uint32_t id, std::string* text);
}  // namespace qv
