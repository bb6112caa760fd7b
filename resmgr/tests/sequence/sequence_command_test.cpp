// The Change Sequence command over a real installation: the list read from
// the records, the sequence dialog's buttons pressed as an operator does,
// and the new places and automatic statuses written back to the records,
// also where the stored sequences have gaps; a write that fails leaves
// every resource listed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QListWidget>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "database/system_control.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"
#include "resmgr/list_commands.h"
#include "resmgr/list_dialogs.h"
#include "resmgr/res_doc.h"
#include "resmgr/tests/doc/document_support.h"

namespace {

using qv::resmgr_doc_testing::codes;
using qv::resmgr_doc_testing::Codes;
using qv::resmgr_testing::Contents;

// Runs the sequence list from the stored records through the dialog and back, and checks what the
// records then hold. Each test installs the same five resources, opens the document and reads the
// entries while its databases are open. In the table of cases the dialog is given a pointer to
// that entry vector, and what the presses leave in it goes to ApplySequence. The databases must be
// closed before Read, which opens them again itself and returns the stored places. The last test
// applies a change to databases opened only for reading.
struct Stored {
  std::int16_t sequence;
  std::uint8_t included;
  bool operator==(const Stored&) const = default;
};
// Resource name -> its place and status, as stored.
using Places = std::map<std::string, Stored>;

// Shares the installation, the reading back of records and the dialog's controls between the table
// of cases and the failure test.
class SequenceCommand : public qv::resmgr_doc_testing::DocumentFixture {
 protected:
  // Five resources; the stored sequences have gaps (1, 2, 4, 7, 9).
  static Contents Five() {
    Contents c;
    c.agents = {{1, "FS1.NetWare File System", "FS1"}};
    c.resources = {{1, 10, "SYS", 1},
                   {2, 11, "DATA", 1},
                   {4, 12, "MAIL", 1},
                   {7, 13, "APPS", 1},
                   {9, 14, "HOME", 1}};
    return c;
  }
  // Collects what is stored now, walking the volume records by their id key and not by sequence.
  // The databases must be closed on entry and are closed again on return. The result is a map by
  // resource name, so the order of the records plays no part in a comparison; the place shows only
  // in the sequence value.
  Places Read() {
    Places out;
    EXPECT_EQ(codes(doc_->OpenDatabases(0)), Codes{});
    qv::RecordPtr<DBVOLUME> r(DBVOLUME_New(doc_->GetControlDatabase(), CDB_KEY_VOLUME_ID));
    ERRREC* e = nullptr;
    // A search that finds a record returns null, so the walk goes on until one returns an error
    // record. That record belongs to this function and is deleted after the loop.
    for (e = DBREC_Search(r.get(), DBKEY_First, DBKEY_Next); !e;
         e = DBREC_Search(r.get(), DBKEY_Next, DBKEY_Next)) {
      const std::uint8_t* v = r->current->data;
      out[qv::record_text(v, dbvolume::kResourceName, dbvolume::kResourceNameSize)] = {
          static_cast<std::int16_t>(qv::get_le16(v + dbvolume::kSequence)), v[dbvolume::kIsActive]};
    }
    EH_Delete(e);
    EXPECT_EQ(codes(doc_->CloseDatabases()), Codes{});
    return out;
  }
  // A click on a disabled button does nothing in Qt, so the button must be enabled first;
  // otherwise a press without effect would show up only as a wrong end result. The assertions
  // leave only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  static void Click(qv::gui::Dialog& d, std::uint16_t id) {
    auto* b = d.ItemAs<QAbstractButton>(id);
    ASSERT_NE(b, nullptr) << id;
    ASSERT_TRUE(b->isEnabled()) << id;
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(3, 3));
  }
  static void Select(qv::gui::Dialog& d, int row) {
    auto* list = d.ItemAs<QListWidget>(20202);
    ASSERT_NE(list, nullptr);
    list->setCurrentRow(row);
  }
};

constexpr std::uint16_t kUp = 20802, kDown = 20803, kTop = 20800, kBottom = 20201, kInclude = 20204,
                        kExclude = 20203;

// Rows count from 0 in the list as the earlier presses left it, not in the order first read. In
// the case with bottom and exclude, SYS moves from row 0 to row 4, so the exclusion has to choose
// row 4.
struct Press {
  int row;  // the line chosen first
  std::uint16_t button;
};
struct SequenceCase {
  const char* what;
  std::vector<Press> presses;
  Places after;
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SequenceCases : public SequenceCommand, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceCases, TheDialogsChoicesReachTheRecords) {
  const SequenceCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Install(Five()));
  ASSERT_TRUE(Open());
  // Opened with 1 because ApplySequence has to write; the failure test below passes 0 to make the
  // same call fail.
  ASSERT_EQ(codes(doc_->OpenDatabases(1)), Codes{});
  std::vector<ZQResSequenceEntry> entries;
  ASSERT_EQ(codes(doc_->ReadSequenceList(&entries)), Codes{});
  // The presses choose rows up to 4, so a shorter list must stop the test here.
  ASSERT_EQ(entries.size(), 5u);
  {
    ZQResSequenceDialog d;
    // The dialog works on the caller's vector, so entries must outlive it. No OK is pressed: the
    // choices have to be in the vector once the dialog is gone.
    d.SetItems(&entries);
    ASSERT_TRUE(d.Create());
    for (const Press& p : c.presses) {
      ASSERT_NO_FATAL_FAILURE(Select(d, p.row));
      ASSERT_NO_FATAL_FAILURE(Click(d, p.button));
    }
  }
  ASSERT_EQ(codes(doc_->ApplySequence(entries)), Codes{});
  ASSERT_EQ(codes(doc_->CloseDatabases()), Codes{});
  EXPECT_EQ(Read(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SequenceCases,
    ::testing::Values(SequenceCase{"nothing pressed: the list is numbered without gaps",
                                   {},
                                   {{"SYS", {1, 1}},
                                    {"DATA", {2, 1}},
                                    {"MAIL", {3, 1}},
                                    {"APPS", {4, 1}},
                                    {"HOME", {5, 1}}}},
                      SequenceCase{"top on the fourth of five",
                                   {{3, kTop}},
                                   {{"APPS", {1, 1}},
                                    {"SYS", {2, 1}},
                                    {"DATA", {3, 1}},
                                    {"MAIL", {4, 1}},
                                    {"HOME", {5, 1}}}},
                      SequenceCase{"bottom on the first, then excluded",
                                   {{0, kBottom}, {4, kExclude}},
                                   {{"DATA", {1, 1}},
                                    {"MAIL", {2, 1}},
                                    {"APPS", {3, 1}},
                                    {"HOME", {4, 1}},
                                    {"SYS", {5, 0}}}},
                      SequenceCase{
                          "up, down and a status switched twice",
                          {{2, kUp}, {3, kDown}, {0, kExclude}, {0, kInclude}, {1, kExclude}},
                          {{"SYS", {1, 1}},
                           {"MAIL", {2, 0}},
                           {"DATA", {3, 1}},
                           {"HOME", {4, 1}},
                           {"APPS", {5, 1}}}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) {
      // GoogleTest allows only letters, digits and underscores in these names, and they must
      // differ, so descriptions need to differ within their first 40 letters and digits. "top on
      // the fourth of five" becomes "toponthefourthoffive"; the first case is cut to
      // "nothingpressedthelistisnumberedwithoutga".
      std::string n;
      for (const char* p = info.param.what; *p && n.size() < 40; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
      return n;
    });

TEST_F(SequenceCommand, AWriteThatFailsLeavesEveryResourceListed) {
  ASSERT_NO_FATAL_FAILURE(Install(Five()));
  ASSERT_TRUE(Open());
  const Places before = Read();
  // Read for reading only: the records cannot be written.
  ASSERT_EQ(codes(doc_->OpenDatabases(0)), Codes{});
  std::vector<ZQResSequenceEntry> entries;
  ASSERT_EQ(codes(doc_->ReadSequenceList(&entries)), Codes{});
  // Exchanging the first and last places gives ApplySequence a change that it has to write.
  std::swap(entries[0].sequence, entries[4].sequence);
  // Which error comes back is left open. As an EXPECT it also lets the databases be closed before
  // Read opens them again.
  EXPECT_NE(codes(doc_->ApplySequence(entries)), Codes{});
  EXPECT_EQ(codes(doc_->CloseDatabases()), Codes{});
  const Places after = Read();
  ASSERT_EQ(after.size(), before.size());
  // The exact places are not compared, only that each resource still has one above zero.
  for (const auto& [name, place] : after) EXPECT_GT(place.sequence, 0) << name << " left the list";
}

}  // namespace
