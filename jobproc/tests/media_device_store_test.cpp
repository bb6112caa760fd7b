// The media manager's device store over a System Control Database: device
// records read and written, media found by label name and by bar code.
#include <gtest/gtest.h>

#include <cstring>

#include "database/device_records.h"
#include "database/tests/cdb_support.h"
#include "jobproc/media_manager.h"

namespace {

using qv::testing::consume;

// Checks the store that MUM_ControlStore makes over the fixture's database handle. Device records
// go in and out through the store itself, while the one medium is written straight to the database
// as a DBMEDIA record, so the store's lookups must find data it did not write.
class DeviceStore : public qv::testing::ControlDatabase {};

}  // namespace

TEST_F(DeviceStore, DevicesAndMediaLookups) {
  auto store = MUM_ControlStore(db_);
  std::vector<MUM_DEVICE_RECORD> records;
  ASSERT_EQ(store->read_devices(&records), nullptr);
  EXPECT_TRUE(records.empty());
  // Written in descending order of name, so that DEFAULT_0_2 coming back first shows that the
  // order of the read is not the order of the writes.
  for (const char* name : {"DEFAULT_0_3", "DEFAULT_0_2"}) {
    MUM_DEVICE_RECORD r{};
    qv::put_record_text(r.data(), dbdevice::kLogicalName, dbdevice::kLogicalNameSize, name);
    r[dbdevice::kRestorePriority] = 1;
    ASSERT_EQ(store->write_device(r), nullptr);
  }
  ASSERT_EQ(store->read_devices(&records), nullptr);
  ASSERT_EQ(records.size(), 2u);  // in key order
  EXPECT_EQ(qv::record_text(records[0].data(), dbdevice::kLogicalName, 32), "DEFAULT_0_2");
  EXPECT_EQ(records[1][dbdevice::kRestorePriority], 1u);

  DBMEDIA* m = DBMEDIA_New(db_, CDB_KEY_MEDIA_ID);
  std::uint8_t* image = m->current->data;
  // The record buffer is zeroed first, so the fields not filled in below go to the database as
  // zero.
  std::memset(image, 0, dbmedia::kSize);
  image[dbmedia::kId] = 7;
  qv::put_record_text(image, dbmedia::kPrefix, 8, "{SIDNA}");
  qv::put_record_text(image, dbmedia::kLabel, 36, "MONDAY");
  qv::put_record_text(image, dbmedia::kBarCode, 33, "VOL001");
  ASSERT_EQ(write(m), 0u);
  DBREC_Free(m);
  EXPECT_TRUE(store->media_has_name("MONDAY"));
  EXPECT_FALSE(store->media_has_name("TUESDAY"));
  MEDIA_LABEL label;
  ASSERT_TRUE(store->media_by_bar_code("VOL001", &label));
  EXPECT_STREQ(label.tag, "{SIDNA}");
  EXPECT_STREQ(label.name, "MONDAY");
  EXPECT_FALSE(store->media_by_bar_code("VOL002", &label));
}
