// The System Messages window's printed listing: every record its filter
// lets through, newest first or oldest first as the window lists them, each
// as an error report section of its chain ("k of n") on the text report's
// pages (guifw/report.h), under "System Messages for Installation" and the
// installation's name.
//
// The report steps the window's own record object (it carries the window's
// filter): the first section starts at the first key (oldest first) or the
// last key (newest first), the later ones step on in the same direction.
// For the record of link n in a chain whose highest link is k, the chain's
// record of link k - n is printed, numbered (k - n + 1) of (k + 1), so every
// record of a chain is printed once; when the filter keeps the record of
// link k - n out, the record of link n itself is printed (numbered n + 1),
// so that what the window lists is what prints. A record that cannot be
// read prints as one line that says so, and the listing goes on; a step
// along the key that fails for another reason than the end of the records
// ends the print as a failure (the text report's section failure).
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "guifw/report.h"

struct DBSTATUS;
struct ERRREC;
struct STATUSDB;

class ZQStatusMessagesReport : public ZQTextReport {
 public:
  // font, the edition prefix's string, the window's Status Database and
  // record object (not owned), oldest first (ascending) or newest first.
  ZQStatusMessagesReport(const std::string& font_name, std::uint32_t title_prefix_id, STATUSDB* db,
                         DBSTATUS* record, bool ascending);
  // One section a record (SectionsWritten counts them).
  bool OpenNextSection() override;

 private:
  // The report of the record the key is on (its key image) into the spool
  // file.
  void WriteCurrent(const std::uint8_t* image);
  // The line of a record that cannot be read, as one spool line.
  void WriteDamaged(const std::uint8_t* image, const ERRREC* problem);
  // Whether the record of that link of the current record's chain passes
  // the filter (the record object stays on the current record).
  bool LinkPasses(const std::uint8_t* image, int link);
  // The record object back on the record of that key.
  void Return(const std::uint8_t* image);

  STATUSDB* db_;
  DBSTATUS* record_;
  bool ascending_;
  bool started_ = false;
  bool ended_ = false;
};
