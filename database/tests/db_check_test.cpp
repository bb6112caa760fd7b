/*
 * Plants damage in the indexes and records of a test database, runs the consistency check over it
 * and compares the report, the counters and the repaired index. Report texts come from a map that
 * stands in for the message catalog through a lookup hook, and the report is written to a memory
 * stream. A scan hands each record to a callback that calls its Check method; the report object
 * gathers problems, and its footer sums them up. Raw engine calls do the damage, because writing
 * through the record class would keep the index in step.
 */
#include "database/db_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "database/db_record.h"
#include "database/tests/record_support.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"

namespace {

using qv::testing::consume;
using qv::testing::kDupKey;
using qv::testing::kFixedFile;
using qv::testing::kNameKey;
using qv::testing::kUniqueKey;
using qv::testing::new_testrec;
using qv::testing::set_testrec;

// The report texts of the test's catalog.
std::map<std::uint32_t, std::string> g_texts;

// Returns a fresh MEM_Alloc copy with its terminator, so the receiver holds memory of its own and
// a test may change g_texts at will. Another type or an unknown id gives null.
char* lookup(std::uint16_t type, std::uint32_t id) {
  if (type != DBCHECK_CATALOG_TYPE) return nullptr;
  auto it = g_texts.find(id);
  if (it == g_texts.end()) return nullptr;
  char* text = static_cast<char*>(MEM_Alloc(it->second.size() + 1));
  std::memcpy(text, it->second.c_str(), it->second.size() + 1);
  return text;
}

// SetUp copies this into g_texts, so a test can replace or erase texts without affecting the next.
// The conversions must fit the arguments the checker passes, such as %hu for a kind and %ld for a
// count.
const std::map<std::uint32_t, std::string> kTexts = {
    {0x80060, "CHECK REPORT\n"},
    {0x80061, "Database in %s\n"},
    {0x80062, "History database in %s of %s\n"},
    {0x80063, "----\n"},
    {0x80064, "==== SUMMARY\n"},
    {0x80065, "[kind %hu]\n"},
    {0x80066, "[end]\n"},
    {0x80069, "Key does not match a %s record"},
    {0x8006A, "Key:"},
    {0x8006B, "Record:"},
    {0x80070, "Key of a %s record added"},
    {0x80071, "Key:"},
    {0x80078, "A record names %s %ld, which does not exist"},
    {0x8007B, "Problems: %ld, corrected: %ld."},
    {0x8007C, " Some problems remain."},
    {0x8007D, "Kinds of problems:"},
    {0x8007E, "\n  %hu: "},
    {0x80085, "index entry did not match its record"},
    {0x80086, "index entry was missing"},
    {0x8008D, "missing reference"},
    {0x8007F, "Restore the database from a copy.\n"},
    {0x80080, "Every problem was corrected.\n"},
    {0x80081, "End of report.\n"},
};

// Key dumps hold the memory address of the key bytes, and where a line of
// the hexadecimal dump starts depends on it: both are taken out, the bytes
// stay.
std::string normalised(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::string out;
  bool first = true;
  while (std::getline(in, line)) {
    if (!first) out += '\n';
    first = false;
    if (line.rfind("    Starting Address = ", 0) == 0) {
      out += "    <dump>";
      continue;
    }
    // A dump line is indented by four spaces and holds nothing but hex digits and spaces. Its
    // first item, the address, is dropped and the rest joined by single spaces: "    1F40  61 00"
    // becomes "    61 00".
    if (line.rfind("    ", 0) == 0 && line.find("Starting") == std::string::npos &&
        line.find_first_not_of(" 0123456789ABCDEF") == std::string::npos) {
      std::istringstream items(line);
      std::string item;
      std::string joined;
      items >> item;  // the line's address
      while (items >> item) joined += (joined.empty() ? "" : " ") + item;
      out += "    " + joined;
      continue;
    }
    out += line;
  }
  // getline doesn't tell whether the last line ended in a newline, so it is put back here when the
  // input had one.
  if (!text.empty() && text.back() == '\n') out += '\n';
  return out;
}

class Check : public qv::testing::RecordDatabase {
 protected:
  void SetUp() override {
    RecordDatabase::SetUp();
    g_texts = kTexts;
    old_ = qv::dbcheck_set_text_lookup(lookup);
    // The stream allocates the buffer and sets text_ and size_ itself; both are valid only after a
    // flush or close.
    out_ = open_memstream(&text_, &size_);
  }
  // Closing comes before free because the stream still writes to the buffer and may move it until
  // then. Records go before the base teardown, as they were made on its db_.
  void TearDown() override {
    qv::dbcheck_set_text_lookup(old_);
    if (out_) std::fclose(out_);
    std::free(text_);
    for (DBREC* r : recs_) DBREC_Free(r);
    RecordDatabase::TearDown();
  }
  std::string report_text() {
    // Without the flush, text_ and size_ could lag behind what was printed.
    std::fflush(out_);
    return std::string(text_, size_);
  }
  // The key chosen is the index the record works through, so a scan with the default follows the
  // ids in ascending order.
  DBREC* rec(int key = kUniqueKey) {
    recs_.push_back(new_testrec(db_, false, key));
    return recs_.back();
  }
  // Returns the record's position, which is also the value its index entries refer to.
  std::uint32_t add(std::uint32_t id, std::uint16_t group, const char* name) {
    DBREC* r = rec();
    set_testrec(r, id, group, name);
    EXPECT_EQ(consume(DBREC_Write(r)), 0u);
    return r->stored->position;
  }
  // Scan callback; args[0] is the report given to DBREC_ForEach after the argument count. removed
  // starts at 1 so that the test proves Check sets it to 0 itself.
  static ERRREC* check_one(DBREC* r, void* const* args) {
    int removed = 1;
    ERRREC* err = r->Check(static_cast<DBCHECK*>(args[0]), &removed);
    EXPECT_EQ(removed, 0);
    return err;
  }
  std::string directory() { return home_.sub("db"); }

  qv::DbTextLookup old_ = nullptr;
  std::FILE* out_ = nullptr;
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::vector<DBREC*> recs_;
};

// Builds the text of one key as it looks after normalised(), with the address line already
// replaced. Just the group index allows duplicates.
std::string key_dump(int number, const char* position, const char* bytes) {
  return std::string("\n\nInstance :  DBKEY\n  File Number   : ") + std::to_string(number) +
         "\n  Position      : " + position +
         "\n  IsInDb        : TRUE\n  Write Zeros   : FALSE\n  AllowsDups    : " +
         (number == kDupKey ? "TRUE" : "FALSE") + "\n  Data          :\n    <dump>\n    " + bytes +
         "\n";
}

TEST_F(Check, AReportOverPlantedProblemsIsWrittenWhole) {
  const std::uint32_t a = add(1, 1, "a");
  const std::uint32_t b = add(2, 2, "b");
  const std::uint32_t c = add(3, 3, "c");
  const std::uint32_t e = add(5, 5, "e");
  const int base = db_->baseFileNumber;
  // a and b lose their name entries, c its group entry.
  char name[8] = {'a'};
  // The name key is padded with zeros to 8 bytes. This call signals success with a nonzero result,
  // whereas CT_DeleteKeyAt below returns 0.
  ASSERT_NE(CT_DeleteKey(base + kNameKey, name), 0u);
  name[0] = 'b';
  ASSERT_NE(CT_DeleteKey(base + kNameKey, name), 0u);
  std::uint8_t group[6];
  // An entry in the duplicate index is the group followed by the record's position, both
  // big-endian: 00 03 and then the four bytes of c. The position tells entries of the same group
  // apart.
  qv::put_be16(group, 3);
  qv::put_be32(group + 2, c);
  ASSERT_EQ(CT_DeleteKeyAt(base + kDupKey, group, c), 0);
  // e's record now says id 50, while its entry still says 5.
  std::uint8_t record[16];
  ASSERT_EQ(CT_ReadRecord(base + kFixedFile, e, record), 0);
  // The id is the first field of the record, in little-endian order. Writing the raw bytes leaves
  // the index entry for 5 untouched.
  qv::put_le32(record, 50);
  ASSERT_EQ(CT_WriteRecord(base + kFixedFile, e, record), 0);

  DBCHECK* report = DBCHECK_New(db_, out_);
  DBCHECK_WriteHeader(report);
  DBREC* r = rec();
  ASSERT_EQ(consume(DBREC_ForEach(r, DBREC_FROM_FIRST, check_one, 1, report)), 0u);
  ERRREC* chain = nullptr;
  // No scanned record produces this problem, so it is raised directly. It cannot be corrected, and
  // therefore adds an error to the chain.
  DBCHECK_MissingReference(report, "media set", 7, &chain);
  DBCHECK_WriteFooter(report);
  // Three missing entries, one mismatch and one missing reference make 5; all but the last are
  // corrected.
  EXPECT_EQ(report->problems, 5);
  EXPECT_EQ(report->corrected, 4);
  ASSERT_EQ(DBCHECK_KindCount(report), 3u);
  // Kinds are listed in ascending order, not in the order met: the scan reports kind 5 for a long
  // before kind 4 for e.
  EXPECT_EQ(DBCHECK_KindAt(report, 0), 4);
  EXPECT_EQ(DBCHECK_KindAt(report, 1), 5);
  EXPECT_EQ(DBCHECK_KindAt(report, 2), 12);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->code, DB_ERR_UNCORRECTABLE);
  ASSERT_EQ(chain->packedCount, 1);
  EXPECT_STREQ(chain->packedArgs[0].s, "Test Database");
  EH_Delete(chain);
  DBCHECK_Free(report);

  // Blocks follow the scan order of ids 1, 2, 3 and 5, then the reference raised by hand. The key
  // dump for c shows the two group bytes without the position.
  const std::string expected =
      "CHECK REPORT\nDatabase in " + directory() + "\n----\n" +
      // a: its name entry was missing.
      "[kind 5]\nKey of a TESTREC record added\nKey:" +
      key_dump(kNameKey, std::to_string(a).c_str(), "61 00 00 00 00 00 00 00") + "[end]\n" +
      "[kind 5]\nKey of a TESTREC record added\nKey:" +
      key_dump(kNameKey, std::to_string(b).c_str(), "62 00 00 00 00 00 00 00") + "[end]\n" +
      "[kind 5]\nKey of a TESTREC record added\nKey:" +
      key_dump(kDupKey, std::to_string(c).c_str(), "00 03") + "[end]\n" +
      // e: reached through the entry 5, its record says 50.
      "[kind 4]\nKey does not match a TESTREC record\nKey:" +
      key_dump(kUniqueKey, std::to_string(e).c_str(), "00 00 00 05") +
      "Record:\n  Id    : 50\n  Group : 5\n  Name  : e\n" + "[end]\n" +
      "[kind 12]\nA record names media set 7, which does not exist\n" +
      "\nFATAL ERROR. This type of error cannot be corrected.\n[end]\n" +
      "==== SUMMARY\nProblems: 5, corrected: 4. Some problems remain.\n\n" +
      "Kinds of problems:\n  4: index entry did not match its record\n  5: index entry was "
      "missing\n  12: missing reference\n\nRestore the database from a copy.\nEnd of report.\n";
  EXPECT_EQ(normalised(report_text()), expected);

  // Every repair is in the index now, and a second check finds nothing.
  std::fclose(out_);
  std::free(text_);
  text_ = nullptr;
  // A new stream keeps the first report out of the second text, and TearDown will close and free
  // this one.
  out_ = open_memstream(&text_, &size_);
  report = DBCHECK_New(db_, out_);
  DBCHECK_WriteHeader(report);
  ASSERT_EQ(consume(DBREC_ForEach(rec(), DBREC_FROM_FIRST, check_one, 1, report)), 0u);
  DBCHECK_WriteFooter(report);
  EXPECT_EQ(report->problems, 0);
  DBCHECK_Free(report);
  // With no problems the summary stops after the counts: no list of kinds and no closing advice.
  EXPECT_EQ(report_text(), "CHECK REPORT\nDatabase in " + directory() +
                               "\n----\n==== SUMMARY\nProblems: 0, corrected: 0.\n\n");
}

TEST_F(Check, CatalogTextsGoThroughTheCheckingFormatter) {
  // The kind is a number, so %s and %n must not be acted on. The text is expected in the report
  // unchanged.
  g_texts[0x80065] = "[kind %s%n]\n";  // a text that does not fit its argument
  g_texts[0x80096] = "TS %s of %s restricted\n";
  // The end line is simply absent from the report, and the call still returns no error.
  g_texts.erase(0x80066);  // a text that cannot be looked up
  DBCHECK* report = DBCHECK_New(db_, out_);
  EXPECT_EQ(consume(DBCHECK_RestrictConcurrency(report, "SRV1", "SRV1.TSA")), 0u);
  DBCHECK_Free(report);
  EXPECT_EQ(report_text(), "[kind %s%n]\nTS SRV1 of SRV1.TSA restricted\n\n");
}

TEST_F(Check, AFileHistoryReportNamesItsResource) {
  DBCHECK* report = DBCHECK_New(db_, out_);
  report->history = db_;
  report->resourceName = "SRV/VOL:";
  // The three fields go together: the header then names the history directory and the resource,
  // and the error's database name gains the resource in parentheses.
  report->about = DBCHECK_ABOUT_HISTORY;
  DBCHECK_WriteHeader(report);
  ERRREC* chain = nullptr;
  DBCHECK_Problem17(report, &chain);
  ASSERT_NE(chain, nullptr);
  EXPECT_STREQ(chain->packedArgs[0].s, "Test Database (SRV/VOL:)");
  EH_Delete(chain);
  EXPECT_EQ(report->problems, 1);
  EXPECT_EQ(report->corrected, 0);
  DBCHECK_Free(report);
  EXPECT_EQ(report_text().substr(0, 13), "CHECK REPORT\n");
  EXPECT_NE(report_text().find("History database in " + directory() + " of SRV/VOL:\n"),
            std::string::npos);
}

}  // namespace

namespace {

TEST_F(Check, AUniqueEntryThatRefersToAnotherRecordIsPointedBack) {
  const std::uint32_t x = add(1, 1, "x");
  const std::uint32_t y = add(2, 2, "y");
  const int file = db_->baseFileNumber + kNameKey;
  char name[8] = {'x'};
  ASSERT_NE(CT_DeleteKey(file, name), 0u);
  // The name x now leads to y's record, so the entry exists but refers to the wrong one, unlike
  // the missing entries planted above.
  ASSERT_EQ(CT_AddKey(file, name, y, 0), 0);
  // Checked outside a scan: the record is found again by its id.
  DBREC* r = rec();
  // Only the id agrees with the stored record. Check must load the rest before it can judge the
  // name entry.
  set_testrec(r, 1, 0, "");
  DBCHECK* report = DBCHECK_New(db_, out_);
  int removed = 1;
  ASSERT_EQ(consume(r->Check(report, &removed)), 0u);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(report->problems, 1);
  EXPECT_EQ(report->corrected, 1);
  DBCHECK_Free(report);
  // The key has to lead to x again; the report words this repair like an added key.
  EXPECT_EQ(CT_FindKey(file, name), x);
  EXPECT_NE(report_text().find("Key of a TESTREC record added"), std::string::npos);
}

}  // namespace
