// The rotation plan record: layout, key, dump, day lists.
#include "consoledata/rotation_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "consoledata/console_records.h"
#include "consoledata/tests/rotation_support.h"
#include "database/device_records.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"

namespace {

// Writes plan fields as raw bytes at fixed offsets and checks them through the dump, the key and
// the day lists, so a field that moves in the layout makes a test fail.
class RotationRecord : public qv::testing::RotationDb {
 protected:
  std::string dump(DBREC* r) {
    return qv::dbrec_capture([&](std::FILE* out) { r->Dump(out); });
  }
};

TEST_F(RotationRecord, FieldsLieAtTheirOffsetsAndDumpWithTheirLabels) {
  qv::RecordPtr<DBROTATION> r(DBROTATION_New(db_, CDB_KEY_LIBRARY));
  EXPECT_EQ(r->current->capacity, 116);
  std::uint8_t* d = r->current->data;
  std::memcpy(d, "VAULT", 5);
  d[17] = 3;
  d[18] = 5;
  qv::put_le32(d + 20, 7200);
  // 86400 * 14 + 5 = 1209605 seconds; the dump shows whole days, so the five odd seconds must not
  // change the 14.
  qv::put_le32(d + 24, 86400 * 14 + 5);
  d[28] = 1;
  d[29] = 0x41;  // Sunday and Saturday
  d[30] = 0;
  d[31] = 5;
  qv::put_le16(d + 32, 90);
  d[98] = 4;
  d[99] = 12;
  d[100] = 0;
  d[102] = 2;
  d[103] = 4;
  d[104] = 15;
  qv::put_le16(d + 106, 366);
  d[108] = 2;
  d[110] = 1;
  d[113] = 1;
  const std::string text = dump(r.get());
  const std::string head =
      "\n\n  Library name          :  VAULT"
      "\n  Media sets on site    :  3"
      "\n  Planned media sets    :  5"
      "\n  Vault lead time(sec)  :  7200"
      "\n  Backup days kept      :  1209605 (14 days)"
      "\n  Change media daily    :  TRUE"
      "\n  Rotation days         :  <Value = 0x41>"
      "\n                           Sunday"
      "\n                           Saturday"
      "\n  Rotation time         :  12:05 AM"
      "\n  Rotation window       :  90 (min)"
      "\n  Sunday operations     :"
      "\n       Perform archiving :  FALSE";
  // The text is compared whole at its start and its end. Of the day lists between them, the last
  // one is checked by its heading further down.
  EXPECT_EQ(text.substr(0, head.size()), head);
  const std::string tail =
      "\n  Number of weeks       :  4"
      "\n  Retire weekly backups :  FALSE"
      "\n  Number of months      :  12"
      "\n  Monthly backup day    :  0"
      "\n  Retire monthly backups:  TRUE"
      "\n  Number of quarters    :  4"
      "\n  Quarterly backup month:  2"
      "\n  Quarterly backup day  :  15"
      "\n  Retire quarter backups:  FALSE"
      "\n  Number of years       :  2"
      "\n  Yearly backup day     :  366"
      "\n  Retire yearly backups :  TRUE";
  // If the text were shorter than the tail, the unsigned subtraction below would wrap and substr
  // would throw, so the test stops here first.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_NE(text.find("\n  Rotation operations   :"), std::string::npos);
  // The rotation hour on the twelve-hour clock.
  const struct {
    int hour;
    const char* shown;
  } hours[] = {
      {0, "12:05 AM"}, {1, " 1:05 AM"}, {12, "12:05 PM"}, {13, " 1:05 PM"}, {23, "11:05 PM"}};
  // The minute stays 5 from above. Hours 0 and 12 both show as 12 and differ in AM and PM; 13
  // becomes 13 - 12 = 1, padded with a space to two places.
  for (const auto& h : hours) {
    d[30] = static_cast<std::uint8_t>(h.hour);
    EXPECT_NE(dump(r.get()).find(std::string("Rotation time         :  ") + h.shown),
              std::string::npos)
        << h.hour;
  }
}

// Writes the same record object twice under different names. The second write must replace the old
// key, so a search for OLD fails while NEW is found. The writes need the database lock; the
// searches run after it is released.
TEST_F(RotationRecord, ARenamedPlanMovesItsKey) {
  ASSERT_EQ(EH_Consume(DB_Lock(db_)), 0u);
  qv::RecordPtr<DBROTATION> r(DBROTATION_New(db_, CDB_KEY_LIBRARY));
  std::memcpy(r->current->data, "OLD", 3);
  ASSERT_EQ(EH_Consume(DBREC_Write(r.get())), 0u);
  DBKEY* key = DBREC_Key(r.get(), CDB_KEY_LIBRARY);
  r->ExtractKey(key, r->current);
  // The key begins with its type as a big-endian 16-bit number, here 1.
  EXPECT_EQ(qv::get_be16(key->data), 1);
  // Clears the whole 17-byte name field, up to the next field at offset 17, so that no byte of the
  // old name stays in the key.
  std::memset(r->current->data, 0, 17);
  std::memcpy(r->current->data, "NEW", 3);
  ASSERT_EQ(EH_Consume(DBREC_Write(r.get())), 0u);
  ASSERT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
  qv::RecordPtr<DBROTATION> find(DBROTATION_New(db_, CDB_KEY_LIBRARY));
  std::memcpy(find->current->data, "OLD", 3);
  EXPECT_EQ(EH_Consume(DBREC_Search(find.get(), DBKEY_Find, nullptr)), DB_ERR_NOT_FOUND);
  std::memcpy(find->current->data, "NEW", 3);
  EXPECT_EQ(EH_Consume(DBREC_Search(find.get(), DBKEY_Find, nullptr)), 0u);
  // One record only under type 1.
  EXPECT_EQ(EH_Consume(DBREC_Search(find.get(), DBKEY_Next, DBKEY_Next)), DB_ERR_NOT_FOUND);
}

// Lists are eight bytes apart from offset 34: list 6 is at 34 + 6 * 8 = 82, and list 7, for
// rotations, at 90. An index outside 0 to 7 gives null.
TEST_F(RotationRecord, DayListsAndTheirOperations) {
  qv::RecordPtr<DBROTATION> r(DBROTATION_New(db_, CDB_KEY_LIBRARY));
  EXPECT_EQ(DBROTATION_DayList(r.get(), 0), r->current->data + 34);
  EXPECT_EQ(DBROTATION_DayList(r.get(), 6), r->current->data + 82);
  EXPECT_EQ(DBROTATION_DayList(r.get(), 7), r->current->data + 90);
  EXPECT_EQ(DBROTATION_DayList(r.get(), 8), nullptr);
  EXPECT_EQ(DBROTATION_DayList(r.get(), -1), nullptr);
  // Bytes 6 and 7 hold the operation code in little-endian order, so 0x07, 0x11 reads as 0x1107.
  std::uint8_t list[8] = {0, 0, 0, 0, 0, 0, 0x07, 0x11};
  EXPECT_EQ(DBROTATION_ListOperation(list), 0x1107);
  list[1] = 1;
  EXPECT_EQ(DBROTATION_ListOperation(list), 0x1104);
  // Byte 1 is still set here, so this also shows the precedence: byte 0 wins over byte 1, and both
  // win over the stored code.
  list[0] = 1;
  EXPECT_EQ(DBROTATION_ListOperation(list), 0x1102);
}

}  // namespace
