// The built catalog's texts of the record layer fit the arguments the code
// gives them: the check report's texts (type 1) and the messages of the DB
// codes that keys, record buffers and record objects raise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/db_check.h"
#include "database/db_record.h"
#include "database/isam/isam.h"
#include "foundation/error_record.h"
#include "foundation/format.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "platform/testing/scoped_home.h"
#include "services/message_catalog.h"

namespace {

using qv::FormatArg;

// One catalog text, named by type and id, with sample arguments for it. The values only have to be
// plausible; what they fix is the number, the order and the C++ type of the arguments.
struct TextCase {
  std::uint16_t type;
  std::uint32_t id;
  std::vector<FormatArg> args;
};

// Each test gets its own fixture object, so the database engine is started and the catalog opened
// afresh for each test. home_ is a member and is therefore in place before SetUp runs and until
// after TearDown.
class RecordTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an open
    // catalog.
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
    PATH* dir = PATH_New(1024);
    PATH_SetText(dir, QV_CATALOG_DIR);
    catalog_ = RSC_New(dir, "4.0a");
    ASSERT_EQ(EH_Consume(RSC_Open(catalog_)), 0u);
  }
  void TearDown() override {
    // The current catalog is global state, and a test may have pointed it at catalog_. It is reset
    // before the delete so that no pointer to the deleted object stays behind.
    RSC_SetCurrent(nullptr);
    RSC_Delete(catalog_);
    CT_Free();
  }
  // Checks the fit in both directions: the text must accept the arguments, and it must use up the
  // whole list.
  void expect_fits(const TextCase& c) {
    char* text = nullptr;
    // The assertion returns from this helper only. The caller's loop goes on with the next case,
    // so one missing text does not hide the results of the others.
    ASSERT_EQ(EH_Consume(RSC_GetText(catalog_, &text, c.type, c.id)), 0u)
        << "type " << c.type << " id " << std::hex << c.id;
    const qv::FormatCheck check = qv::check_format(text, c.args);
    EXPECT_TRUE(check.ok()) << std::hex << c.id << ": " << text;
    // Catches a list longer than the text needs: with two arguments listed and one used, this
    // compares 1 with 2 and fails.
    EXPECT_EQ(check.used, c.args.size()) << std::hex << c.id << ": " << text;
    MEM_Free(text);
  }

  qv::testing::ScopedHome home_;
  RSC* catalog_ = nullptr;
};

TEST_F(RecordTexts, CheckReportTextsFitTheirArguments) {
  // The widths and signs are deliberate, because each FormatArg is built from the variable's own
  // type: unsigned 16 bits, signed 16 bits with a negative value, and signed 32 bits.
  const std::uint16_t kind = 5;
  const std::int16_t number = -3;
  const std::int32_t count = 4;
  const std::vector<TextCase> cases = {
      {1, DBCHECK_TEXT_TITLE, {}},
      {1, DBCHECK_TEXT_DATABASE, {FormatArg("dir")}},
      {1, DBCHECK_TEXT_HISTORY, {FormatArg("dir"), FormatArg("res")}},
      {1, DBCHECK_TEXT_HEADER_END, {}},
      {1, DBCHECK_TEXT_FOOTER, {}},
      {1, DBCHECK_TEXT_BEGIN, {FormatArg(kind)}},
      {1, DBCHECK_TEXT_END, {}},
      {1, DBCHECK_TEXT_RECORD_TYPE, {}},
      {1, DBCHECK_TEXT_RENUMBERED, {FormatArg(number)}},
      {1, DBCHECK_TEXT_KEY_MISMATCH, {FormatArg("DBMEDIA")}},
      {1, DBCHECK_TEXT_MISMATCH_KEY, {}},
      {1, DBCHECK_TEXT_MISMATCH_RECORD, {}},
      {1, DBCHECK_TEXT_PROBLEM_6, {}},
      {1, DBCHECK_TEXT_VERSION, {}},
      {1, DBCHECK_TEXT_KEY_ADDED, {FormatArg("DBMEDIA")}},
      {1, DBCHECK_TEXT_ADDED_KEY, {}},
      {1, DBCHECK_TEXT_CONFLICT_FIRST, {}},
      {1, DBCHECK_TEXT_CONFLICT_SECOND, {}},
      {1, DBCHECK_TEXT_MISSING_REFERENCE, {FormatArg("media set"), FormatArg(count)}},
      {1, DBCHECK_TEXT_COUNTS, {FormatArg(count), FormatArg(count)}},
      {1, DBCHECK_TEXT_NOT_ALL_CORRECTED, {}},
      {1, DBCHECK_TEXT_KINDS, {}},
      {1, DBCHECK_TEXT_KIND, {FormatArg(kind)}},
      {1, DBCHECK_TEXT_SOME_LEFT, {}},
      {1, DBCHECK_TEXT_ALL_CORRECTED, {}},
      {1, DBCHECK_TEXT_LAST, {}},
      {1, DBCHECK_TEXT_PROBLEM_16, {FormatArg(7)}},
      {1, DBCHECK_TEXT_PROBLEM_17, {}},
      {1, DBCHECK_TEXT_RESTRICT_CONCURRENCY, {FormatArg("TS"), FormatArg("TSA")}},
      // The descriptions of the kinds this layer writes.
      {1, 0x80082, {}},
      {1, 0x80084, {}},
      {1, 0x80085, {}},
      {1, 0x80086, {}},
      {1, 0x80087, {}},
      {1, 0x80088, {}},
      {1, 0x8008D, {}},
      {1, 0x80091, {}},
      {1, 0x80093, {}},
      {1, 0x80097, {}},
  };
  for (const TextCase& c : cases) expect_fits(c);
}

TEST_F(RecordTexts, MessagesOfTheRecordLayerFitTheirArguments) {
  const std::uint16_t file = 53;
  const std::uint32_t position = 512;
  const std::uint16_t length = 300;
  const std::vector<FormatArg> key_args = {FormatArg(file), FormatArg("Db"), FormatArg("dir")};
  // Same tail as key_args, but with the record's position in front. The order is part of what is
  // tested, so the two lists can't be exchanged.
  const std::vector<FormatArg> record_args = {FormatArg(position), FormatArg(file), FormatArg("Db"),
                                              FormatArg("dir")};
  const std::vector<TextCase> cases = {
      {RSC_TYPE_MESSAGE, DB_ERR_NOT_FOUND, key_args},
      {RSC_TYPE_MESSAGE, DB_ERR_KEY_REMOVE, key_args},
      {RSC_TYPE_MESSAGE, DB_ERR_KEY_FIND, key_args},
      {RSC_TYPE_MESSAGE, DB_ERR_KEY_ADD, key_args},
      {RSC_TYPE_MESSAGE, DB_ERR_LOCK_RECORD, key_args},
      {RSC_TYPE_MESSAGE, DB_ERR_UNLOCK_RECORD, key_args},
      {RSC_TYPE_MESSAGE,
       DB_ERR_TOO_LONG,
       {FormatArg(file), FormatArg("Db"), FormatArg(length), FormatArg(length)}},
      {RSC_TYPE_MESSAGE, DB_ERR_DELETE, record_args},
      {RSC_TYPE_MESSAGE, DB_ERR_READ, record_args},
      {RSC_TYPE_MESSAGE, DB_ERR_WRITE, record_args},
      {RSC_TYPE_MESSAGE, DB_ERR_DELETED_RECORD, record_args},
      {RSC_TYPE_MESSAGE, DB_ERR_NOT_RESTORED, record_args},
      {RSC_TYPE_MESSAGE,
       DB_ERR_ALLOCATE,
       {FormatArg(length), FormatArg(file), FormatArg("Db"), FormatArg("dir")}},
      {RSC_TYPE_MESSAGE, DB_ERR_NO_KEY, {FormatArg(file)}},
      {RSC_TYPE_MESSAGE, DB_ERR_UNCORRECTABLE, {FormatArg("Db")}},
      {RSC_TYPE_MESSAGE, DB_ERR_REJECTED, {}},
      {RSC_TYPE_MESSAGE, DB_ERR_KEY_REPAIRED, {}},
  };
  for (const TextCase& c : cases) expect_fits(c);
}

TEST_F(RecordTexts, TheCurrentCatalogGivesTheReportItsTexts) {
  // The report is handed only a stream below, no catalog, so it has to find its texts through the
  // current one.
  RSC_SetCurrent(catalog_);
  char* text = nullptr;
  std::size_t size = 0;
  // The stream sets text and size when it is flushed or closed. That is why fclose comes before
  // the string is built, and why the buffer is released with free and not with MEM_Free.
  std::FILE* out = open_memstream(&text, &size);
  DBCHECK* report = DBCHECK_New(nullptr, out);
  DBCHECK_WriteFooter(report);
  DBCHECK_Free(report);
  std::fclose(out);
  const std::string written(text, size);
  std::free(text);
  EXPECT_NE(written.find("Problems found: 0. Problems corrected: 0."), std::string::npos)
      << written;
}

}  // namespace
