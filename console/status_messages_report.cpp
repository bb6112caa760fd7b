#include "console/status_messages_report.h"

#include <cstring>

#include "console/message_list.h"
#include "consoledata/status_database.h"
#include "database/db_buffer.h"
#include "database/db_key.h"
#include "database/db_record.h"
#include "foundation/error_record.h"
#include "services/error_report.h"

namespace {

constexpr int kReportForm = 1;
constexpr std::size_t kKeySize = 7;

}  // namespace

ZQStatusMessagesReport::ZQStatusMessagesReport(const std::string& font_name,
                                               std::uint32_t title_prefix_id, STATUSDB* db,
                                               DBSTATUS* record, bool ascending)
    : ZQTextReport(font_name, title_prefix_id), db_(db), record_(record), ascending_(ascending) {}

bool ZQStatusMessagesReport::OpenNextSection() {
  if (sections_written_ == 0) {
    // The first section, or the print laid out again from its start.
    started_ = ended_ = false;
  }
  if (ended_ || !spool_ || !record_) return false;
  ERRREC* problem = nullptr;
  ERRREC* step = ZQStepListing(record_, !started_, !ascending_, &problem);
  started_ = true;
  if (step) {
    ended_ = true;
    // The end of the records ends the listing; any other failure to step
    // on cuts it short, and the print fails with it.
    if (EH_Contains(step, DB_ERR_NOT_FOUND))
      EH_Delete(step);
    else
      SectionFailed(step);
    return false;
  }
  std::uint8_t image[kKeySize] = {};
  std::memcpy(image, record_->currentKey->data, kKeySize);
  if (!RewriteSpool()) {
    EH_Delete(problem);
    ended_ = true;
    return false;
  }
  if (problem) {
    WriteDamaged(image, problem);
    EH_Delete(problem);
  } else {
    WriteCurrent(image);
  }
  if (!EndSection()) {
    ended_ = true;
    return false;
  }
  ++sections_written_;
  return true;
}

void ZQStatusMessagesReport::WriteDamaged(const std::uint8_t* image, const ERRREC* problem) {
  std::string line = ZQDamagedMessageLine(image, problem);
  for (char& c : line)
    if (c == '\t') c = ' ';
  std::fprintf(spool_, "%s\n", line.c_str());
}

void ZQStatusMessagesReport::WriteCurrent(const std::uint8_t* image) {
  const int n = record_->current->data[dbstatus::kLink];
  ERRREC* chain = nullptr;
  ERRREC* err = STATUSDB_ReadChain(db_, record_, &chain);
  // Reading the chain moves the record object along its links: back to the
  // record the listing stands on.
  Return(image);
  if (err || !chain) {
    WriteDamaged(image, err);
    EH_Delete(err);
    EH_Delete(chain);
    return;
  }
  // The chain runs from its first cause (the highest link, k) down to its
  // primary record (link 0). The record of link k - n is printed for the
  // record of link n, so that a chain the filter lets through whole prints
  // each record once; when the filter keeps that record out (primary
  // messages only, a severity or a module), the record of link n itself is
  // printed instead: what the window lists is what prints, once.
  int k = 0;
  for (ERRREC* r = chain; r->next; r = r->next) ++k;
  const int link = n <= k && LinkPasses(image, k - n) ? k - n : n;
  ERRREC* pick = chain;
  for (int i = 0; i < k - link && pick->next; ++i) pick = pick->next;
  EH_WriteReport(pick, spool_, kReportForm, k + 1, link + 1);
  EH_Delete(chain);
}

bool ZQStatusMessagesReport::LinkPasses(const std::uint8_t* image, int link) {
  std::uint8_t other[kKeySize] = {};
  std::memcpy(other, image, kKeySize);
  other[kKeySize - 1] = static_cast<std::uint8_t>(0xFF - link);
  DBSTATUS_SetKey(record_, other);
  ERRREC* err = DBREC_Search(record_, DBKEY_Find, nullptr);  // DB-1: filtered out
  const bool passes = err == nullptr;
  EH_Delete(err);
  Return(image);
  return passes;
}

void ZQStatusMessagesReport::Return(const std::uint8_t* image) {
  DBSTATUS_SetKey(record_, image);
  EH_Delete(DBREC_Search(record_, DBKEY_Find, nullptr));
}
