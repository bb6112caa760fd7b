/*
 * Turns a reported error chain into network messages, mails and traps, following rules read from
 * the job's control database. NFY_Sink is the entry point once VQ_InstallNotifier has hooked it
 * in: it collects the chain's class flags, loads the settings through source(), matches the user
 * rules against the records and hands the trap part to NFY_SendTraps. A network message goes out
 * through a NETSEND_REQUEST; a mail first writes a report file, which MAIL_Send reads back as its
 * body. Errors met on the way are gathered in Failures and reported at the end, while a per-thread
 * flag keeps them from starting another round.
 */
#include "jobproc/notification.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "database/system_control.h"
#include "database/system_records.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/password.h"
#include "foundation/path.h"
#include "jobproc/job_app.h"
#include "jobproc/progress.h"
#include "jobproc/trap_pipe.h"
#include "platform/byte_codec.h"
#include "platform/mail/mail.h"
#include "platform/messenger/messenger.h"
#include "services/error_manager.h"
#include "services/error_report.h"
#include "services/message_catalog.h"

namespace {

// Null selects read_control_database; source() makes that choice again on each call.
NFY_SOURCE g_source = nullptr;
// Set while NFY_Sink works on this thread, so an error reported by the sending code itself returns
// at once. Being per thread, it does not hold back errors that other threads report meanwhile.
thread_local bool t_notifying = false;

// The bytes are zeroed before clear(), because clear() sets the size to 0 and would leave nothing
// to overwrite. explicit_bzero is used since an ordinary memset of a dying buffer may be optimized
// away.
void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// Owns one set of settings and zeroes both passwords when the scope ends, whichever return is
// taken. A source only fills the structure; the wiping is left to this holder.
struct SettingsHolder {
  NFY_SETTINGS s;
  ~SettingsHolder() {
    wipe(s.systemPassword);
    wipe(s.ndsPassword);
  }
};

// Replaces every occurrence of the stored passwords by stars.
void hide_secrets(std::string& text, const NFY_SETTINGS& s) {
  for (const std::string* secret : {&s.systemPassword, &s.ndsPassword}) {
    if (secret->empty()) continue;
    // The search resumes behind the five stars just written. Without that step a password of "*"
    // would be found again inside its own replacement and the loop would never end.
    for (std::size_t at = text.find(*secret); at != std::string::npos;
         at = text.find(*secret, at + 5)) {
      text.replace(at, secret->size(), "*****");
    }
  }
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A path that cannot be converted gives an empty string; send_mail takes that as "no attachment".
std::string linux_path(PATH* path) {
  std::string out;
  if (qv::path_to_linux(path, &out) != 0) return {};
  return out;
}

// Reads the settings from the job's System Control Database.
ERRREC* read_control_database(NFY_SETTINGS* out) {
  JOBAPP* app = VQ_CurrentJobApp();
  if (!app || !app->controlDb) return EH_New(VQ_ERR_NO_CONTROL_DB, nullptr, nullptr);
  if (ERRREC* err = app->controlDb->Open()) return err;
  CDB* db = CDB_GetCurrent();
  ERRREC* chain = nullptr;
  // Opening verifies the database and closes its tables again: the rules
  // are read with the tables open for use (closed with the database).
  if (db) {
    if (ERRREC* err = db->OpenTables()) {
      // The database is already open at this point, so this early return has to close it as well;
      // a close error joins the chain that is returned.
      EH_Append(&err, app->controlDb->Close());
      return err;
    }
  }
  if (db) {
    DBNOTIFY* n = DBNOTIFY_New(db, CDB_KEY_TYPED);
    DBREC_ClearFilters(n);
    // The loop has no condition of its own: the first search that returns an error ends it, and
    // that error is deleted because running out of records is reported the same way.
    for (ERRREC* err = DBREC_Search(n, DBKEY_First, DBKEY_Next);;
         err = DBREC_Search(n, DBKEY_Next, DBKEY_Next)) {
      if (err) {
        EH_Delete(err);  // the end of the rules
        break;
      }
      const std::uint8_t* r = n->current->data;
      // The stored key value is shifted by kIdOffset, so a stored kIdOffset + 12 is rule 12.
      // Identifier 1 supplies the trap mask, those above 10 are user rules, and the rest are
      // passed over.
      const int id =
          static_cast<std::int16_t>(qv::get_le16(r + dbnotify::kKeyValue)) - dbnotify::kIdOffset;
      if (id == 1) {
        out->hasTrapEntry = true;
        out->trapMask = qv::get_le16(r + dbnotify::kNetMask);
      } else if (id > 10) {
        NFY_ENTRY e;
        e.user = qv::record_text(r, dbnotify::kUser, dbnotify::kUserSize);
        e.server = qv::record_text(r, dbnotify::kServer, dbnotify::kServerSize);
        e.email = qv::record_text(r, dbnotify::kEmail, dbnotify::kEmailSize);
        e.identifier = static_cast<std::uint16_t>(id);
        e.netMask = qv::get_le16(r + dbnotify::kNetMask);
        e.mailMask = qv::get_le16(r + dbnotify::kEmailMask);
        out->entries.push_back(std::move(e));
      }
    }
    DBREC_Free(n);
    DBSYSTEM* s = DBSYSTEM_New(db, CDB_KEY_TYPED);
    if (ERRREC* err = DBREC_Search(s, DBKEY_First, DBKEY_Next)) {
      EH_Delete(err);
    } else {
      const std::uint8_t* r = s->current->data;
      out->systemUser = qv::record_text(r, dbsystem::kUser, dbsystem::kUserSize);
      out->description =
          qv::record_text(r, dbsystem::kQueueDescription, dbsystem::kDescriptionSize);
      // Each password passes through this stack buffer and is zeroed once it has been copied to
      // *out. One that cannot be read stays empty, which hide_secrets skips.
      char plain[PWD_TEXT_SIZE];
      for (std::size_t which : {dbsystem::kPassword, dbsystem::kNdsPassword}) {
        if (ERRREC* err = DBSYSTEM_GetPassword(s, which, plain)) {
          EH_Delete(err);
          continue;
        }
        (which == dbsystem::kPassword ? out->systemPassword : out->ndsPassword) = plain;
        explicit_bzero(plain, sizeof plain);
      }
    }
    DBREC_Free(s);
  }
  EH_Append(&chain, app->controlDb->Close());
  return chain;
}

NFY_SOURCE source() { return g_source ? g_source : read_control_database; }

// The failures of one sink call: each code is reported once, with
// notifications off.
class Failures {
 public:
  explicit Failures(EHMGR* manager) : manager_(manager) {}
  // Reporting takes the chains over, and without a manager they are deleted instead. The previous
  // notifyEnabled value is put back afterwards, so a manager that had notifications off keeps them
  // off.
  ~Failures() {
    if (!chains_.empty() && manager_) {
      const std::uint8_t was = manager_->notifyEnabled;
      manager_->notifyEnabled = 0;
      for (ERRREC* c : chains_) EHMGR_ReportAndFree(manager_, c);
      manager_->notifyEnabled = was;
    } else {
      for (ERRREC* c : chains_) EH_Delete(c);
    }
  }
  // Takes ownership of the chain; null means the send succeeded. Only the code of the first record
  // is compared: if three users fail with NFY_ERR_NET_SEND, the first chain is kept and the other
  // two are deleted.
  void Add(ERRREC* chain) {
    if (!chain) return;
    if (!codes_.insert(chain->code).second) {
      EH_Delete(chain);
      return;
    }
    chains_.push_back(chain);
  }

 private:
  EHMGR* manager_;
  std::set<std::uint32_t> codes_;
  std::vector<ERRREC*> chains_;
};

// ORs the notification words of all records, so NFY_Sink can leave before opening the database
// when no class in the chain asks for anything.
std::uint16_t chain_flags(ERRREC* chain) {
  std::uint16_t flags = 0;
  for (ERRREC* r = chain; r; r = r->next) flags |= qv::nfy_class_notify_flags(r);
  return flags;
}

ERRREC* send_net_message(ERRREC* record, const NFY_ENTRY& entry, const NFY_SETTINGS& settings) {
  std::string text = qv::nfy_net_text(record);
  hide_secrets(text, settings);
  NETSEND_REQUEST request;
  NETSEND_SetRecipient(&request, 1, entry.user.c_str());
  NETSEND_SetServer(&request, entry.server.c_str());
  NETSEND_SetText(&request, text.c_str());
  return NETSEND_Send(&request);
}

// On success the file exists under *path_out and the caller has to unlink it. The manager's
// directory is cloned because create_temp_file works on the path it is given, and the clone is
// deleted on both branches.
ERRREC* write_report_file(EHMGR* manager, ERRREC* chain, const NFY_SETTINGS& settings,
                          std::string* path_out) {
  PATH* path = manager && manager->directory ? PATH_Clone(manager->directory) : nullptr;
  int fd = -1;
  if (!path || qv::create_temp_file(path, nullptr, &fd) != 0) {
    if (path) PATH_Delete(path);
    return EH_New(EHMGR_ERR_REPORT_FILE, nullptr, nullptr);
  }
  *path_out = linux_path(path);
  PATH_Delete(path);
  std::FILE* f = ::fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    ERRREC* err = EH_New(EHMGR_ERR_REPORT_OPEN, nullptr, "%s", path_out->c_str());
    EH_Append(&err, EH_New(EHMGR_ERR_REPORT, nullptr, nullptr));
    return err;
  }
  // Formatted in memory first, so that the secrets can be taken out.
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* mem = ::open_memstream(&buffer, &size);
  if (!settings.description.empty()) {
    std::fprintf(mem, "From installation:  %s\n\n", settings.description.c_str());
  } else {
    std::fputs("From unknown installation\n\n", mem);
  }
  EH_WriteChainReport(chain, mem, 1);
  std::fclose(mem);
  // The explicit size keeps the whole report, even if it should contain a zero byte.
  std::string text(buffer ? buffer : "", size);
  std::free(buffer);
  hide_secrets(text, settings);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return nullptr;
}

std::string subject_of(ERRREC* record) {
  std::uint32_t id = 0;
  switch (qv::nfy_severity_bit(record)) {
    case 1:
      id = NFY_SUBJECT_NOTE;
      break;
    case 2:
      id = NFY_SUBJECT_NOTE + 1;
      break;
    case 4:
      id = NFY_SUBJECT_NOTE + 2;
      break;
  }
  // A record without a severity bit has no id, so it gets the same fallback subject as a missing
  // catalog text.
  std::string text = id ? qv::vq_catalog_text(1, id) : std::string();
  return text.empty() ? "Unknown Quorvandel error" : text;
}

// Mails the report of the whole chain, while the subject and the attachment come from the one
// record that matched the rule.
ERRREC* send_mail(EHMGR* manager, ERRREC* chain, ERRREC* record, const NFY_ENTRY& entry,
                  const NFY_SETTINGS& settings) {
  std::string report;
  if (ERRREC* err = write_report_file(manager, chain, settings, &report)) return err;
  ERRREC* result = nullptr;
  if (settings.entries.empty()) {
    result = EH_New(EHMGR_ERR_NO_SENDER, nullptr, nullptr);
  } else {
    MAIL_REQUEST* mail = MAIL_New();
    // The sender is the address of the first rule, whoever receives the mail.
    MAIL_SetAddresses(mail, settings.entries.front().email.c_str(), entry.email.c_str(),
                      subject_of(record).c_str());
    MAIL_SetReportFile(mail, report.c_str());
    if (record->attachment) {
      const std::string attached = linux_path(record->attachment);
      if (!attached.empty())
        MAIL_SetAttachment(mail, attached.c_str(), PATH_FileName(record->attachment));
    }
    result = MAIL_Send(mail);
    MAIL_Delete(mail);
  }
  ::unlink(report.c_str());
  return result;
}

}  // namespace

// Returns the previous source so that a caller can restore it; passing null brings back the
// database reader.
NFY_SOURCE NFY_SetSource(NFY_SOURCE s) {
  NFY_SOURCE old = g_source;
  g_source = s;
  return old;
}

// Repeated calls change nothing once the hook is in place and enabled. EHMGR_Get() is asked only
// when no app is given; an app without a manager installs nothing. The result is null on every
// path.
ERRREC* VQ_InstallNotifier(JOBAPP* app) {
  EHMGR* manager = app ? app->ehmgr : EHMGR_Get();
  if (!manager) return nullptr;
  if (manager->notifyEnabled && manager->notifyHook == NFY_Sink) return nullptr;
  manager->notifyHook = NFY_Sink;
  manager->notifyEnabled = 1;
  return nullptr;
}

void NFY_Sink(EHMGR* manager, ERRREC* chain) {
  if (t_notifying || !chain) return;
  const std::uint16_t flags = chain_flags(chain);
  if (flags == 0) return;
  // Stays set until the block below has closed, so it also covers the reports made by the
  // destructor of Failures.
  t_notifying = true;
  {
    // Declared before the holder and therefore destroyed after it: the passwords are already wiped
    // when the failures are reported.
    Failures failures(manager);
    SettingsHolder holder;
    if (ERRREC* err = source()(&holder.s)) {
      EH_Delete(err);  // no database: nobody to notify
    } else {
      const NFY_SETTINGS& s = holder.s;
      // Masks off the trap bit, so a chain that only asks for traps skips the user rules.
      if (flags & 0x7FFF) {
        for (const NFY_ENTRY& entry : s.entries) {
          if (!entry.netMask && !entry.mailMask) continue;
          bool mailed = false;
          // Example with netMask 6 and mailMask 4 on a chain of a warning followed by an error:
          // the error comes first, its bit 4 passes both masks and gives a message and the mail;
          // the warning's bit 2 then passes only the net mask and gives a second message. Both
          // messages also need NFY_FLAG_NET_MESSAGE in the record's class.
          for (ERRREC* r = EH_Last(chain); r; r = r->prev) {
            const std::uint16_t word = qv::nfy_class_notify_flags(r);
            if (!r->catClassEntry || word == 0) continue;
            const std::uint16_t bit = qv::nfy_severity_bit(r);
            if ((bit & entry.netMask) && (word & NFY_FLAG_NET_MESSAGE))
              failures.Add(send_net_message(r, entry, s));
            if ((bit & entry.mailMask) && !mailed) {
              // Set before the attempt, so a mail that fails is not tried again for an older
              // record.
              mailed = true;
              failures.Add(send_mail(manager, chain, r, entry, s));
            }
          }
        }
      }
      if ((flags & NFY_FLAG_TRAP) && s.hasTrapEntry) {
        const NFY_TRAP_ENTRY trap{s.trapMask};
        NFY_SendTraps(manager, &trap, chain);
      }
    }
  }
  t_notifying = false;
}

// Puts kind back to 0, which NETSEND_Send refuses, so a recipient has to be set before the request
// can be used again.
void NETSEND_Clear(NETSEND_REQUEST* request) { *request = NETSEND_REQUEST{}; }
void NETSEND_SetRecipient(NETSEND_REQUEST* request, std::uint8_t kind, const char* recipient) {
  request->kind = kind;
  request->recipient = recipient ? recipient : "";
}
void NETSEND_SetServer(NETSEND_REQUEST* request, const char* server) {
  request->server = server ? server : "";
}
void NETSEND_SetText(NETSEND_REQUEST* request, const char* text) {
  request->text = text ? text : "";
}
// Leaves kind as it was, unlike NETSEND_Clear.
void NETSEND_ClearTexts(NETSEND_REQUEST* request) {
  request->recipient.clear();
  request->server.clear();
  request->text.clear();
}

ERRREC* NETSEND_Send(NETSEND_REQUEST* request) {
  if (request->kind == 0)
    return EH_New(NFY_ERR_BROADCAST, nullptr, "%s",
                  "Tried to send a broadcast message to an unknown object type");
  if (request->kind == 2)
    return EH_New(NFY_ERR_BROADCAST, nullptr, "%s", "Tried to send a broadcast message to a group");
  // Only the part after the first backslash is delivered to: "SALES\ann" becomes "ann". The error
  // below still names the recipient as it was configured.
  const std::size_t slash = request->recipient.find('\\');
  const std::string name =
      slash == std::string::npos ? request->recipient : request->recipient.substr(slash + 1);
  const int result = qv::messenger::deliver({name, request->server, request->text});
  if (result != 0)
    return EH_New(NFY_ERR_NET_SEND, nullptr, "%s%d", request->recipient.c_str(), result);
  return nullptr;
}

MAIL_REQUEST* MAIL_New() { return new MAIL_REQUEST; }
void MAIL_SetAddresses(MAIL_REQUEST* request, const char* sender, const char* recipient,
                       const char* subject) {
  request->sender = sender ? sender : "";
  request->recipient = recipient ? recipient : "";
  request->subject = subject ? subject : "";
}
void MAIL_SetReportFile(MAIL_REQUEST* request, const char* path) {
  request->reportFile = path ? path : "";
}
void MAIL_SetAttachment(MAIL_REQUEST* request, const char* path, const char* name) {
  request->attachment = path ? path : "";
  request->attachmentName = name ? name : "";
}
void MAIL_Delete(MAIL_REQUEST* request) { delete request; }

// The report file is read into memory during this call, so the caller may remove it as soon as the
// call returns.
ERRREC* MAIL_Send(MAIL_REQUEST* request) {
  std::string why;
  const std::optional<qv::mail::Relay> relay = qv::mail::load_relay(&why);
  if (!relay) {
    return EH_New(NFY_ERR_NO_MAIL_LIBRARY, nullptr, "%s%s", request->recipient.c_str(),
                  why.c_str());
  }
  qv::mail::Mail mail;
  mail.from = request->sender;
  mail.to = request->recipient;
  mail.subject = request->subject;
  if (!request->reportFile.empty()) mail.body = read_file(request->reportFile);
  mail.attachmentPath = request->attachment;
  mail.attachmentName = request->attachmentName;
  SettingsHolder holder;
  std::string user;
  // The settings are read only when the relay wants a login; otherwise user and password stay
  // empty. A read error is dropped and the send goes ahead with whatever was filled in.
  if (relay->auth) {
    if (ERRREC* err = source()(&holder.s)) EH_Delete(err);
    const std::size_t slash = holder.s.systemUser.find('\\');
    user = slash == std::string::npos ? holder.s.systemUser : holder.s.systemUser.substr(slash + 1);
  }
  const qv::mail::Result result = qv::mail::send(*relay, mail, user, holder.s.systemPassword);
  wipe(mail.body);
  if (result.ok()) return nullptr;
  // These SMTP replies reject the mailbox itself, so they get their own error. Anything else
  // reports the server's reply, or the local code when the reply is 0.
  if (result.reply == 550 || result.reply == 551 || result.reply == 553)
    return EH_New(NFY_ERR_UNKNOWN_RECIPIENT, nullptr, "%s", request->recipient.c_str());
  return EH_New(NFY_ERR_MAIL, nullptr, "%s%d", request->recipient.c_str(),
                static_cast<int>(result.reply ? result.reply : result.code));
}

namespace qv {

std::uint16_t nfy_severity_bit(ERRREC* record) {
  // The class entry tested next is looked up by this call, so it has to come first. Without an
  // entry the bit is 0 and matches no mask; severities of 3 and above all count as 4.
  EH_LoadCatalogInfo(record);
  if (!record->catClassEntry) return 0;
  switch (EH_Severity(record)) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    default:
      return 4;
  }
}

std::string nfy_net_text(ERRREC* record) {
  EH_LoadCatalogInfo(record);
  // A family of 3 looks in catalog kind 83. Without an error entry, a message id or a text, the
  // record's ordinary description is used.
  const std::uint32_t message_id =
      record->catErrorEntry ? qv::catalog_entry::error_word(record->catErrorEntry, 2) : 0;
  const std::string text =
      message_id ? qv::vq_catalog_text(static_cast<std::uint16_t>(80 + record->family), message_id)
                 : std::string();
  char buffer[EH_DESCRIPTION_SIZE];
  if (!text.empty()) return EH_FormatArgs(record, text.c_str(), buffer);
  return EH_GetDescription(record, buffer);
}

}  // namespace qv
