// Notifications: reported errors that tell people, by network message
// (platform/messenger, the message spool the console shows) and by mail
// (platform/mail, SMTP to the configured relay), and as SNMP traps
// (trap_pipe.h).
//
// Each error class in the catalog carries a notification word (bits 0 to 14
// messages and mail, bit 2 a network message, bit 15 a trap); the
// installation's notification rules (DBNOTIFY records of the System Control
// Database) say, per user, which severities (1 note, 2 warning, 4 error)
// reach them by network message and which by mail. NFY_Sink, the error
// manager's notification hook, applies them to every reported chain:
//   - per user entry, from the chain's last record to its first: a network
//     message for each record whose severity is in the entry's message mask
//     and whose class has bit 2; at most one mail per entry and chain, for
//     the newest record whose severity is in the mail mask;
//   - traps through the trap entry (identifier 1).
// Mail: sender = the e-mail name of the first rule; subject = the catalog
// text (kind 1) of 0x5A0001 note, 0x5A0002 warning, 0x5A0003 error ("Unknown
// Quorvandel error" without one); body = "From installation:  <job queue
// description>\n\n" ("From unknown installation\n\n" without one) and the
// report of the whole chain (the log form). The report file is a new file
// of mode 0600 in the error manager's directory, removed after the mail.
// The relay logs in (when mail.conf asks for it) with the installation's
// system user (the part after a backslash) and its sealed password.
//
// Where this differs, for safety: the texts of a message or a mail never
// carry the installation's stored passwords (any occurrence is replaced by
// stars); a failing notification is reported once per chain with
// notifications off, so it never notifies about itself, and a report made
// while a notification is being sent notifies nobody.
//
// Threads: runs on the thread that reports the error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error_record.h"

struct EHMGR;
struct JOBAPP;

inline constexpr std::uint32_t NFY_ERR_NO_MAIL_LIBRARY = 0x820007;    // NFY-7 "%s%s"
inline constexpr std::uint32_t NFY_ERR_BROADCAST = 0x82000E;          // NFY-14 "%s"
inline constexpr std::uint32_t NFY_ERR_UNKNOWN_RECIPIENT = 0x820013;  // NFY-19 "%s"
inline constexpr std::uint32_t NFY_ERR_MAIL = 0x820014;               // NFY-20 "%s%d"
inline constexpr std::uint32_t NFY_ERR_NET_SEND = 0x820015;           // NFY-21 "%s%d"
inline constexpr std::uint32_t NFY_ERR_CONVERT = 0x820016;            // NFY-22 "%d"
inline constexpr std::uint32_t EHMGR_ERR_NO_SENDER = 0x5A0005;        // EHMGR-5
inline constexpr std::uint32_t EHMGR_ERR_REPORT_OPEN = 0x5A0006;      // EHMGR-6 "%s"
inline constexpr std::uint32_t EHMGR_ERR_REPORT = 0x5A0008;           // EHMGR-8
inline constexpr std::uint32_t EHMGR_ERR_REPORT_FILE = 0x5A000A;      // EHMGR-10
inline constexpr std::uint32_t NFY_SUBJECT_NOTE = 0x5A0001;
inline constexpr std::uint16_t NFY_FLAG_NET_MESSAGE = 4;

// One rule of the installation (DBNOTIFY).
struct NFY_ENTRY {
  std::string user;    // optionally "DOMAIN\user"
  std::string server;  // the machine the message goes to
  std::string email;
  std::uint16_t identifier = 0;
  std::uint16_t netMask = 0;
  std::uint16_t mailMask = 0;
};

// What the notifications read from the installation.
struct NFY_SETTINGS {
  std::vector<NFY_ENTRY> entries;  // identifiers above 10, in key order
  bool hasTrapEntry = false;
  std::uint16_t trapMask = 0;
  std::string description;  // the job queue description
  std::string systemUser;
  std::string systemPassword;  // wiped by the reader's caller
  std::string ndsPassword;
};
// Reads the settings (opens and closes the database). Tests install
// doubles; the default reads the job's System Control Database.
using NFY_SOURCE = ERRREC* (*)(NFY_SETTINGS* out);
NFY_SOURCE NFY_SetSource(NFY_SOURCE source);

// Once per process: the notification hook of the job's error manager.
[[nodiscard]] ERRREC* VQ_InstallNotifier(JOBAPP* app);
void NFY_Sink(EHMGR* manager, ERRREC* chain);

// Network messages.
struct NETSEND_REQUEST {
  std::uint8_t kind = 0;  // 1 user; 0 unknown and 2 group are refused
  std::string recipient, server, text;
};
void NETSEND_Clear(NETSEND_REQUEST* request);
void NETSEND_SetRecipient(NETSEND_REQUEST* request, std::uint8_t kind, const char* recipient);
void NETSEND_SetServer(NETSEND_REQUEST* request, const char* server);
void NETSEND_SetText(NETSEND_REQUEST* request, const char* text);
void NETSEND_ClearTexts(NETSEND_REQUEST* request);
[[nodiscard]] ERRREC* NETSEND_Send(NETSEND_REQUEST* request);

// Mail.
struct MAIL_REQUEST {
  std::string recipient, sender, subject, reportFile, attachment, attachmentName;
};
[[nodiscard]] MAIL_REQUEST* MAIL_New();
void MAIL_SetAddresses(MAIL_REQUEST* request, const char* sender, const char* recipient,
                       const char* subject);
void MAIL_SetReportFile(MAIL_REQUEST* request, const char* path);
void MAIL_SetAttachment(MAIL_REQUEST* request, const char* path, const char* name);
[[nodiscard]] ERRREC* MAIL_Send(MAIL_REQUEST* request);
void MAIL_Delete(MAIL_REQUEST* request);

namespace qv {
// The text of a network message for a record (the catalog's kind 80 + family
// text formatted with the record's arguments, else its description).
std::string nfy_net_text(ERRREC* record);
// The severity bit of a record: 1 note, 2 warning, 4 error, 0 none.
std::uint16_t nfy_severity_bit(ERRREC* record);
}  // namespace qv
