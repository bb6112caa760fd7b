// Whole dumps of the library, HSM, media-set and volume records, and the
// name-matching scan and set-label filter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "database/device_records.h"
#include "database/system_records.h"
#include "database/tests/cdb_support.h"
#include "database/volume_records.h"
#include "foundation/job_id.h"
#include "platform/byte_codec.h"

namespace {

using qv::testing::consume;
using qv::testing::ControlDatabase;

std::string dump(DBREC* r) {
  return qv::dbrec_capture([r](std::FILE* out) { r->Dump(out); });
}
// Points into the record's own buffer, so text copied there changes the record. The caller must
// keep within the field.
char* text_at(DBREC* r, std::size_t at) { return reinterpret_cast<char*>(r->current->data + at); }

class Dumps : public ControlDatabase {};

TEST_F(Dumps, MediaSetAndHsm) {
  DBMEDIA_SET* s = DBMEDIA_SET_New(db_, CDB_KEY_SET_ID);
  std::memset(s->current->data, 0, dbmedia_set::kSize);
  qv::put_le16(s->current->data, 3);
  // The sequence is a signed 16-bit field: -2 goes in as 0xFFFE and has to come out as -2, not
  // 65534.
  qv::put_le16(s->current->data + 2, static_cast<std::uint16_t>(-2));
  qv::put_le16(s->current->data + 4, 7);
  std::strcpy(text_at(s, 16), "WEEK:1");
  const std::string t = qv::cdb_time_text(0);
  EXPECT_EQ(dump(s),
            "\n  Identifier           :  3\n  Label                :  WEEK:1"
            "\n  Sequence             :  -2\n  Media Ever In Set    :  7"
            "\n  Last Rotation Time   :  " +
                t + "\n  Last Automatic Time  :  " + t + "\n");
  DBHSM* h = DBHSM_New(db_, CDB_KEY_LIBRARY);
  std::uint8_t* r = h->current->data;
  std::memset(r, 0, dbhsm::kSize);
  std::strcpy(text_at(h, 0), "LIB");
  // Neighbouring fields get different values, such as 2, 4, 5, 10 and 90, so that two of them
  // swapped in the dump would show up.
  qv::put_le16(r + 18, 30);
  r[20] = 1;
  r[23] = 1;
  r[24] = 2;
  r[25] = 4;
  r[26] = 5;
  r[32] = 10;
  r[33] = 90;
  r[35] = 1;
  EXPECT_EQ(dump(h),
            "\n\n  Library name          :  LIB\n  Sleep Time            :  30"
            "\n  Volume Throttle       :  4\n  Recall Throttle       :  5"
            "\n  Monitoring enabled    :  TRUE\n  Auto migrate enabled  :  FALSE"
            "\n  Demigrate enabled     :  FALSE\n  Sort order            :  Size (1)"
            "\n  Report style          :  None (2)\n  Default low water mark:  10 %"
            "\n  Default high water mark: 90 %\n  Default monitor       :  0"
            "\n  Default auto migrate  :  1\n  Default demigrate     :  0");
  DBREC_Free(h);
  DBREC_Free(s);
}

// The rotation state is printed as at least four hexadecimal digits, so 0x1F becomes 0x001f. The
// times show their text and then the raw number in brackets. Unlike the other dumps here, this one
// ends without a line feed.
TEST_F(Dumps, Library) {
  DBMEDIA_LIB* l = DBMEDIA_LIB_New(db_, CDB_KEY_LIBRARY);
  std::uint8_t* r = l->current->data;
  std::memset(r, 0, dbmedia_lib::kSize);
  std::strcpy(text_at(l, 0), "MAIN");
  r[17] = 1;
  qv::put_le16(r + 18, 1);
  qv::put_le16(r + 20, 5);
  qv::put_le16(r + 22, 2);
  r[24] = 3;
  r[25] = 1;
  qv::put_le32(r + 28, 0x1F);
  qv::put_le16(r + 36, 12);
  r[49] = 1;
  char job[64];
  JOBID none{0, 0};
  JOBID_Format(&none, job, sizeof job);
  // The library dump has its own time format, so it is passed explicitly; the default used for the
  // other records would not match.
  const std::string t = qv::cdb_time_text(0, "%H:%M:%S %m/%d/%y");
  EXPECT_EQ(dump(l),
            "\n\n  Library name          :  MAIN\n  Is Active             :  TRUE"
            "\n  Rotation type         :  Tower of Hanoi <Value = 1>"
            "\n  First media set id    :  1\n  Last media set id     :  5"
            "\n  Active media sets     :  3\n  Current rot state     :  0x001f"
            "\n  Current media set     :  2\n  Auto job id           :  " +
                std::string(job) +
                "\n  Last auto completed?  :  TRUE\n  Did auto rotate?      :  FALSE"
                "\n  Last rotation time    :  " +
                t +
                " (0)\n  Last session id       :  12"
                "\n  Last auto failed?     :  FALSE\n  Time created          :  " +
                t + " (0)\n  Time deactivated      :  " + t + " (0)");
  DBREC_Free(l);
}

TEST_F(Dumps, Volume) {
  DBVOLUME* v = DBVOLUME_New(db_, CDB_KEY_VOLUME_SEQUENCE);
  std::uint8_t* r = v->current->data;
  std::memset(r, 0, dbvolume::kSize);
  // The sequence comes before the identifier in the record but after it in the dump, so 2 and 5
  // appear in the opposite order.
  qv::put_le16(r, 2);
  qv::put_le16(r + 2, 5);
  qv::put_le32(r + 4, 1000);
  r[8] = 0x04;
  r[18] = 2;
  r[21] = 1;
  // 7 has no name here, and the dump falls back to printing the number so that the value is not
  // lost.
  qv::put_le32(r + 376, 7);
  std::strcpy(text_at(v, 380), "SYS:");
  r[411] = 1;
  qv::put_le32(r + 412, 3);
  qv::put_le16(r + 432, 9);
  // The result is a signed 32-bit field and must be printed as -1.
  qv::put_le32(r + 436, static_cast<std::uint32_t>(-1));
  const std::string t = qv::cdb_time_text(0);
  // The text is compared to the byte, so the blank after TRUE on the volume line and the empty HDB
  // Location count as well.
  EXPECT_EQ(dump(v),
            "\n  Resource Name     :  SYS:\n  Identifier        :  5\n  Sequence          :  2"
            "\n  Needs Maintenance :  TRUE\n  Was Media Cleaned :  FALSE"
            "\n  Was Media Forgotten: FALSE\n  Was Media Retired :  FALSE"
            "\n  Was Media Rotated :  TRUE\n  Resource Size     :  1000"
            "\n  Resouce is Volume :  TRUE \n  Is Resource Active:  FALSE"
            "\n  Target Service ID :  3\n  TrackingNameSpace :  Unknown id 7"
            "\n  Case Sensitive TNS:  FALSE\n  HDB Location      :  "
            "\n  Current Backup Op :  0\n  Current Auto Op   :  0\n  Resume Backup Op  :  0"
            "\n  Last Op           :  0\n  Last Op Time      :  " +
                t +
                "\n  Last HDB Avid     :  0\n  Last Dir Avid     :  0\n  Maintenance Done  :  FALSE"
                "\n\nHSM Settings\n------------\n  Uses defaults     :  TRUE"
                "\n  Is monitored      :  FALSE\n  Is migrate        :  FALSE"
                "\n  Is demigrate      :  FALSE\n  Low water mark    :  0\n  High water mark   :  0"
                "\n\nLast Auto Operation\n-------------------\n  Maintenance Op    :  9"
                "\n  Maintenance Result:  -1\n  Archive Op        :  0\n  Archive Result    :  0"
                "\n  Backup Op         :  0\n  Backup Result     :  0\n");
  DBREC_Free(v);
}

TEST_F(Dumps, MatchNamesAndSetLabelFilter) {
  // Set for the scan and the filter below, and reset to null at the end so that no later test
  // finds this database as the current one.
  CDB_SetCurrent(db_);
  DBTS* ts = DBTS_New(db_, CDB_KEY_TS_ID);
  std::memset(ts->current->data, 0, dbts::kSize);
  qv::put_le32(ts->current->data, 1);
  std::strcpy(text_at(ts, 4), "File TSA");
  std::strcpy(text_at(ts, 104), "Srv1");
  ASSERT_EQ(write(ts), 0u);
  int stop = 0;
  // The 3 counts the arguments after it: the stop flag and the two names. The match sets the flag.
  // "FILE tsa" finds "File TSA" and "SRV1" finds "Srv1", so case is ignored.
  ASSERT_EQ(consume(DBREC_ForEach(ts, DBREC_FROM_FIRST_STOP, DBTS_MatchNames, 3, &stop,
                                  const_cast<char*>("FILE tsa"), const_cast<char*>("SRV1"))),
            0u);
  EXPECT_EQ(stop, 1);
  // Cleared by hand, or the 1 from the first scan would hide a missing match.
  stop = 0;
  // The first name still matches and the second does not, so both are needed for a hit.
  ASSERT_EQ(consume(DBREC_ForEach(ts, DBREC_FROM_FIRST_STOP, DBTS_MatchNames, 3, &stop,
                                  const_cast<char*>("FILE tsa"), const_cast<char*>("SRV2"))),
            0u);
  EXPECT_EQ(stop, 0);
  DBMEDIA_SET* s = DBMEDIA_SET_New(db_, CDB_KEY_SET_ID);
  std::memset(s->current->data, 0, dbmedia_set::kSize);
  qv::put_le16(s->current->data, 4);
  std::strcpy(text_at(s, 16), "DAILY:3");
  ASSERT_EQ(write(s), 0u);
  DBMEDIA* m = DBMEDIA_New(db_, CDB_KEY_MEDIA_ID);
  for (std::uint16_t id : {1, 2}) {
    std::memset(m->current->data, 0, dbmedia::kSize);
    DBREC_Release(m);
    qv::put_le16(m->current->data, id);
    // Medium 1 refers to set 9, for which no record is stored, and medium 2 to set 4, labelled
    // DAILY:3.
    qv::put_le16(m->current->data + 2, id == 1 ? 9 : 4);
    ASSERT_EQ(write(m), 0u);
  }
  // The filter names the label without its ":3". It belongs to a medium record but has to look at
  // the set that the medium refers to.
  DBMEDIA_AddSetLabelFilter(m, "DAILY");
  // Starts at the first medium and moves on while the filter rejects. Medium 1 is passed over
  // without an error although its set does not exist, and the search stops at medium 2.
  ASSERT_EQ(consume(DBREC_Search(m, DBKEY_First, DBKEY_Next)), 0u);
  EXPECT_EQ(qv::get_le16(m->current->data), 2);
  CDB_SetCurrent(nullptr);
  DBREC_Free(m);
  DBREC_Free(s);
  DBREC_Free(ts);
}

}  // namespace
