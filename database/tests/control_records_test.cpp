// Device, media, volume, target-service, media-set, library, system,
// archive and notification records: layouts, keys, filters, dumps, checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "database/db_check.h"
#include "database/device_records.h"
#include "database/system_records.h"
#include "database/tests/cdb_support.h"
#include "database/volume_records.h"
#include "foundation/memory.h"
#include "foundation/password.h"
#include "foundation/resource_name.h"
#include "platform/byte_codec.h"

namespace {

using qv::testing::consume;
using qv::testing::ControlDatabase;
using qv::testing::FieldRow;

// Runs the record's Dump against the stream that dbrec_capture supplies and returns the printed
// text. The tests compare it byte for byte, so a leading newline, the padding before a colon and a
// missing final newline all count.
std::string dump(DBREC* r) {
  return qv::dbrec_capture([r](std::FILE* out) { r->Dump(out); });
}
// Empties the string at the start of the record, then copies the text with its terminator to the
// given offset. At offset 0, which the callers here use, the text replaces the old one. At a
// larger offset, a string that began at byte 0 would become empty. Nothing is bounded, so the
// field must hold strlen(text) + 1 bytes.
void put_text(std::uint8_t* r, std::size_t at, const char* text) {
  std::strcpy(reinterpret_cast<char*>(r), "");
  std::memcpy(r + at, text, std::strlen(text) + 1);
}

// Each row gives a label, an offset and a width. Rows without a constant carry their offset as a
// number, which pins the fields on both sides. The other tests here reach into the same records by
// raw offset, so moving a field means changing a table here and those numbers together.
TEST(ControlLayouts, EveryTypeFollowsItsTable) {
  const FieldRow device[] = {
      {"archive", dbdevice::kArchivePriority, 1},
      {"backup", dbdevice::kBackupPriority, 1},
      {"r", 2, 1},
      {"restore", dbdevice::kRestorePriority, 1},
      {"adapter", dbdevice::kAdapter, 1},
      {"lun", dbdevice::kLun, 1},
      {"id", dbdevice::kTarget, 1},
      {"r", 7, 1},
      {"drive", dbdevice::kDrive, 1},
      {"location", dbdevice::kLocation, 5},
      {"name", dbdevice::kLogicalName, 32},
      {"mfr", dbdevice::kDescription, 40},
      {"loader", dbdevice::kHasLoader, 1},
      {"seq", dbdevice::kIsSequential, 1},
      {"ladapter", dbdevice::kLoaderAdapter, 1},
      {"llun", dbdevice::kLoaderLun, 1},
      {"lid", dbdevice::kLoaderTarget, 1},
      {"r", 91, 1},
      {"start", dbdevice::kStartSlot, 2},
      {"end", dbdevice::kEndSlot, 2},
      {"clean", dbdevice::kCleanSlot, 2},
      {"total", dbdevice::kTotalSlots, 2},
      {"reserve", dbdevice::kShouldReserve, 1},
      {"restrict", dbdevice::kSetRestrict, 1},
      {"r", 102, 10},
      {"elapsed", dbdevice::kElapsed, 4},
      {"r", 116, 4},
      {"bw", dbdevice::kBytesWritten, 8},
      {"cbw", dbdevice::kCompressedWritten, 8},
      {"br", dbdevice::kBytesRead, 8},
      {"lct", dbdevice::kLastClean, 4},
      {"since", dbdevice::kSinceClean, 4},
      {"bwc", dbdevice::kWrittenSinceClean, 8},
      {"brc", dbdevice::kReadSinceClean, 8},
      {"cleanings", dbdevice::kCleanings, 2},
      {"hard", dbdevice::kHardErrors, 2},
      {"loads", dbdevice::kLoads, 2},
      {"r", 174, 10},
  };
  // The last row starts at 174 and is 10 wide, so the rows end at 184. On the way, the logical
  // name at 14 is 32 wide, which puts the description at 46, and 46 + 40 puts the loader flag at
  // 86.
  qv::testing::expect_contiguous(device, std::size(device), dbdevice::kSize);
  const FieldRow hsm[] = {
      {"name", dbhsm::kName, 17},
      {"r", 17, 1},
      {"sleep", dbhsm::kSleep, 2},
      {"mon", dbhsm::kMonitoring, 1},
      {"auto", dbhsm::kAutoMigrate, 1},
      {"demig", dbhsm::kDemigrate, 1},
      {"sort", dbhsm::kSortOrder, 1},
      {"style", dbhsm::kReportStyle, 1},
      {"vt", dbhsm::kVolumeThrottle, 1},
      {"rt", dbhsm::kRecallThrottle, 1},
      {"r", 27, 5},
      {"low", dbhsm::kLowWater, 1},
      {"high", dbhsm::kHighWater, 1},
      {"dm", dbhsm::kDefaultMonitor, 1},
      {"dam", dbhsm::kDefaultMigrate, 1},
      {"dd", dbhsm::kDefaultDemigrate, 1},
      {"r", 37, 1},
  };
  // The 17-byte name and one more byte bring the two-byte sleep field to the even offset 18.
  // Adding widths from there puts the sort order at 23, the byte the library test sets to 9, and
  // the end at 38.
  qv::testing::expect_contiguous(hsm, std::size(hsm), dbhsm::kSize);
  const FieldRow media[] = {
      {"id", dbmedia::kId, 2},
      {"set", dbmedia::kSetId, 2},
      {"upd", dbmedia::kUpdates, 2},
      {"lfs", dbmedia::kLastFileSet, 2},
      {"lop", dbmedia::kLastOperation, 2},
      {"susp", dbmedia::kSuspect, 1},
      {"ret", dbmedia::kRetired, 1},
      {"nl", dbmedia::kNeedsLabel, 1},
      {"nc", dbmedia::kNeedsCkptClean, 1},
      {"type", dbmedia::kMediaType, 2},
      {"ow", dbmedia::kOverwriteType, 4},
      {"fmt", dbmedia::kFormatTime, 4},
      {"upd", dbmedia::kUpdateTime, 4},
      {"acc", dbmedia::kAccessTime, 4},
      {"cln", dbmedia::kCleanTime, 4},
      {"cpy", dbmedia::kCopyTime, 4},
      {"tot", dbmedia::kTotalSpace, 8},
      {"save", dbmedia::kSaveSpace, 8},
      {"ckpt", dbmedia::kCkptSpace, 8},
      {"free", dbmedia::kFreeSpace, 8},
      {"prefix", dbmedia::kPrefix, 8},
      {"label", dbmedia::kLabel, 36},
      {"notes", dbmedia::kNotes, 12},
      {"bar", dbmedia::kBarCode, 33},
      {"r", 161, 7},
      {"opens", dbmedia::kOpens, 4},
      {"passes", dbmedia::kPasses, 4},
      {"ow", dbmedia::kOverwrites, 4},
      {"r", 180, 4},
      {"bw", dbmedia::kBytesWritten, 8},
      {"cbw", dbmedia::kCompressedWritten, 8},
      {"br", dbmedia::kBytesRead, 8},
      {"uw", dbmedia::kUnitsWritten, 8},
      {"cwe", dbmedia::kWriteErrors, 4},
      {"r", 220, 4},
      {"ur", dbmedia::kUnitsRead, 8},
      {"cre", dbmedia::kReadErrors, 4},
      {"wl", dbmedia::kWriteLimit, 2},
      {"rl", dbmedia::kReadLimit, 2},
      {"he", dbmedia::kHardErrors, 2},
      {"heo", dbmedia::kHardSinceOverwrite, 1},
      {"r", 243, 5},
  };
  // Adding the widths gives the offsets used further down: retired 11, needs-label 12, overwrite
  // type 16, checkpoint space 56, prefix 72, label 80, bar code 128, write limit 236. The 8-byte
  // quantities all fall on multiples of 8.
  qv::testing::expect_contiguous(media, std::size(media), dbmedia::kSize);
  const FieldRow volume[] = {
      {"seq", dbvolume::kSequence, 2},
      {"id", dbvolume::kId, 2},
      {"size", dbvolume::kResourceSize, 4},
      {"flags", dbvolume::kFlags, 1},
      {"r", 9, 1},
      {"hdb", dbvolume::kLastHdbAvid, 2},
      {"opt", dbvolume::kLastOpTime, 4},
      {"low", dbvolume::kLowWater, 1},
      {"high", dbvolume::kHighWater, 1},
      {"mon", dbvolume::kMonitored, 1},
      {"mig", dbvolume::kMigrate, 1},
      {"dem", dbvolume::kDemigrate, 1},
      {"def", dbvolume::kUsesDefaults, 1},
      {"case", dbvolume::kCaseSensitive, 1},
      {"r", 23, 1},
      {"dir", dbvolume::kLastDirAvid, 2},
      {"op", dbvolume::kLastOp, 2},
      {"loc", dbvolume::kHdbLocation, 348},
      {"ns", dbvolume::kNameSpace, 4},
      {"name", dbvolume::kResourceName, 31},
      {"isvol", dbvolume::kIsVolume, 1},
      {"ts", dbvolume::kTsId, 4},
      {"active", dbvolume::kIsActive, 1},
      {"r", 417, 1},
      {"auto", dbvolume::kCurrentAutoOp, 2},
      {"backup", dbvolume::kCurrentBackupOp, 2},
      {"resume", dbvolume::kResumeBackupOp, 2},
      {"done", dbvolume::kMaintenanceDone, 1},
      {"r", 425, 7},
      {"maint", dbvolume::kLastMaintenance, 40},
      {"arch", dbvolume::kLastArchive, 40},
      {"bkp", dbvolume::kLastBackup, 40},
  };
  // The location starts at 28 and is 348 wide, so the name space falls at 376 and the resource
  // name at 380. The name's 31 bytes and the one-byte volume flag then bring the target-service id
  // to 412.
  qv::testing::expect_contiguous(volume, std::size(volume), dbvolume::kSize);
  const FieldRow ts[] = {
      {"id", dbts::kId, 4},          {"tsa", dbts::kTsaName, 100},
      {"ts", dbts::kTsName, 49},     {"user", dbts::kUser, 257},
      {"pw", dbts::kPassword, 129},  {"rc", dbts::kRestrict, 1},
      {"def", dbts::kUseDefault, 1}, {"r", 541, 3},
  };
  // The text fields follow each other without padding: 4 + 100 = 104 for the service name, + 49 =
  // 153 for the user, + 257 = 410 for the password, + 129 = 539 for the restrict flag.
  qv::testing::expect_contiguous(ts, std::size(ts), dbts::kSize);
  const FieldRow set[] = {
      {"id", dbmedia_set::kId, 2},
      {"seq", dbmedia_set::kSequence, 2},
      {"ever", dbmedia_set::kEverInSet, 2},
      {"r", 6, 2},
      {"rot", dbmedia_set::kLastRotation, 4},
      {"auto", dbmedia_set::kLastAutomatic, 4},
      {"label", dbmedia_set::kLabel, 36},
  };
  // The label at 16 is the field the label-base test fills; with its 36 bytes the record ends at
  // 52.
  qv::testing::expect_contiguous(set, std::size(set), dbmedia_set::kSize);
  const FieldRow lib[] = {
      {"name", dbmedia_lib::kName, 17},
      {"type", dbmedia_lib::kRotationType, 1},
      {"first", dbmedia_lib::kFirstSet, 2},
      {"last", dbmedia_lib::kLastSet, 2},
      {"cur", dbmedia_lib::kCurrentSet, 2},
      {"act", dbmedia_lib::kActiveSets, 1},
      {"is", dbmedia_lib::kIsActive, 1},
      {"r", 26, 2},
      {"state", dbmedia_lib::kRotationState, 4},
      {"rot", dbmedia_lib::kLastRotation, 4},
      {"sess", dbmedia_lib::kLastSession, 2},
      {"r", 38, 2},
      {"job", dbmedia_lib::kAutoJob, 8},
      {"rot?", dbmedia_lib::kAutoRotated, 1},
      {"comp", dbmedia_lib::kAutoCompleted, 1},
      {"fail", dbmedia_lib::kAutoFailed, 1},
      {"r", 51, 1},
      {"created", dbmedia_lib::kCreated, 4},
      {"deact", dbmedia_lib::kDeactivated, 4},
  };
  // The active flag lands at 25, after the name (17), the type (1), three two-byte set numbers and
  // the count of active sets. The library test depends on that byte staying 0.
  qv::testing::expect_contiguous(lib, std::size(lib), dbmedia_lib::kSize);
  const FieldRow sys[] = {
      {"r", 0, 4},
      {"user", dbsystem::kUser, 257},
      {"pw", dbsystem::kPassword, 129},
      {"proc", dbsystem::kMaxProcesses, 1},
      {"hdb", dbsystem::kDistributeHdbs, 1},
      {"lock", dbsystem::kExceptionLockTime, 1},
      {"ctl", dbsystem::kMaxControllers, 1},
      {"age", dbsystem::kMaxExceptionAge, 2},
      {"max", dbsystem::kMaxExceptions, 2},
      {"r", 398, 2},
      {"bt", dbsystem::kBackupTimeout, 4},
      {"rt", dbsystem::kRestoreTimeout, 4},
      {"ut", dbsystem::kUtilityTimeout, 4},
      {"log", dbsystem::kDisableTextLog, 1},
      {"r", 413, 1},
      {"nds", dbsystem::kNdsUser, 257},
      {"ndspw", dbsystem::kNdsPassword, 129},
      {"desc", dbsystem::kQueueDescription, 128},
  };
  // Both logins use the same widths, 257 for the user and 129 for the password. The first pair
  // runs 4, 261 and ends at 390; the second runs 414, 671 and ends at 800, where the queue
  // description begins.
  qv::testing::expect_contiguous(sys, std::size(sys), dbsystem::kSize);
  const FieldRow arch[] = {
      {"name", dbarchive::kName, 17},           {"sets", dbarchive::kNearLineSets, 1},
      {"dev", dbarchive::kNearLineDevices, 1},  {"sep", dbarchive::kSeparateArchives, 1},
      {"all", dbarchive::kToAllSets, 1},        {"copies", dbarchive::kCopies, 1},
      {"level", dbarchive::kMigrationLevel, 1}, {"phantom", dbarchive::kPhantomType, 1},
  };
  // Seven single bytes follow the 17-byte name, so the record is 24 bytes long and has no gap.
  qv::testing::expect_contiguous(arch, std::size(arch), dbarchive::kSize);
  const FieldRow notify[] = {
      {"user", dbnotify::kUser, 257},
      {"server", dbnotify::kServer, 49},
      {"email", dbnotify::kEmail, 76},
      {"key", dbnotify::kKeyValue, 2},
      {"type", dbnotify::kUserType, 1},
      {"r", 385, 1},
      {"net", dbnotify::kNetMask, 2},
      {"mail", dbnotify::kEmailMask, 2},
      {"r", 390, 6},
  };
  // 257 + 49 + 76 puts the two-byte key at 382, the user type at 384 and the two masks at 386 and
  // 388.
  qv::testing::expect_contiguous(notify, std::size(notify), dbnotify::kSize);
  // The central record has no field table here, so only its total size is pinned.
  EXPECT_EQ(dbcentral::kSize, 181u);
}

// The fixture's write() gives an error code, 0 for success. Searches and checks give an error
// chain instead, which consume() turns into its code, so both kinds can be compared with the same
// constants.
class Records : public ControlDatabase {};

// One object may write its record again and again, but a second object cannot add another. The
// final dump shows both halves: the rewrite reached the database, and the refused text did not.
TEST_F(Records, CentralIsOneRecordAndKeepsItsKey) {
  DBCENTRAL* c = DBCENTRAL_New(db_, CDB_KEY_TYPED);
  put_text(c->current->data, 0, "SRV/SYS:");
  ASSERT_EQ(write(c), 0u);
  put_text(c->current->data, 0, "SRV/VOL1:");
  // The object still holds the record it has just written, so this write changes that record
  // instead of adding one.
  ASSERT_EQ(write(c), 0u);
  DBCENTRAL* second = DBCENTRAL_New(db_, CDB_KEY_TYPED);
  put_text(second->current->data, 0, "OTHER:");
  EXPECT_NE(write(second), 0u);
  // The search loads the stored record over the refused "OTHER:" text, so the dump below speaks
  // for the database and not for what was typed in here.
  ASSERT_EQ(consume(DBREC_Search(second, DBKEY_First, DBKEY_Next)), 0u);
  EXPECT_EQ(dump(second), "\n  Volume Name    :  SRV/VOL1:");
  DBREC_Free(second);
  DBREC_Free(c);
}

// The name is the key, so writing a held record under a new name must drop the old key as well as
// add the new one. Otherwise TAPE0 would still find the device.
TEST_F(Records, DeviceRenamedMovesItsKeyAndDumpsByKind) {
  DBDEVICE* d = DBDEVICE_New(db_, CDB_KEY_DEVICE_NAME);
  std::uint8_t* r = d->current->data;
  std::memset(r, 0, dbdevice::kSize);
  std::strcpy(reinterpret_cast<char*>(r + 14), "TAPE0");
  // Byte 87 is the sequential flag. It decides whether the dump has a drive mapping line.
  r[87] = 1;
  ASSERT_EQ(write(d), 0u);
  std::strcpy(reinterpret_cast<char*>(r + 14), "TAPE1");
  ASSERT_EQ(write(d), 0u);
  DBDEVICE* look = DBDEVICE_New(db_, CDB_KEY_DEVICE_NAME);
  std::strcpy(reinterpret_cast<char*>(look->current->data + 14), "TAPE0");
  // DBKEY_Find with cdb_no_next is an exact lookup: when the key is absent the search ends there
  // and doesn't move on to a neighbouring key such as TAPE1.
  EXPECT_EQ(consume(DBREC_Search(look, DBKEY_Find, qv::cdb_no_next)), DB_ERR_NOT_FOUND);
  std::strcpy(reinterpret_cast<char*>(look->current->data + 14), "TAPE1");
  EXPECT_EQ(consume(DBREC_Search(look, DBKEY_Find, qv::cdb_no_next)), 0u);
  // The record found by name carries the sequential flag from the first write, so the mapping line
  // is left out altogether.
  EXPECT_EQ(dump(look).find("Drive Mapping"), std::string::npos);
  // Only the buffer is changed from here on. Dump prints the buffer, so no write is needed to see
  // the effect.
  r[87] = 0;
  // A drive byte of 0 prints an empty mapping with no colon, while 'E' prints as "E:".
  r[8] = 0;
  EXPECT_NE(dump(d).find("\n  Drive Mapping  :  \n  Location"), std::string::npos);
  r[8] = 'E';
  EXPECT_NE(dump(d).find("\n  Drive Mapping  :  E:\n  Location"), std::string::npos);
  DBREC_Free(look);
  DBREC_Free(d);
}

// Gives nearly every printed field its own value, so that two swapped offsets would show up in the
// text. The printed order differs from the stored order: bytes written since the last clean,
// stored at 152, is printed before bytes read, stored at 136.
TEST_F(Records, DeviceDumpWhole) {
  DBDEVICE* d = DBDEVICE_New(db_, CDB_KEY_DEVICE_NAME);
  std::uint8_t* r = d->current->data;
  std::memset(r, 0, dbdevice::kSize);
  r[0] = 1;
  r[1] = 2;
  r[3] = 3;
  r[4] = 4;
  r[5] = 5;
  r[6] = 6;
  std::strcpy(reinterpret_cast<char*>(r + 9), "RACK");
  std::strcpy(reinterpret_cast<char*>(r + 14), "DLT1");
  std::strcpy(reinterpret_cast<char*>(r + 46), "MAKER DLT");
  r[86] = 1;
  r[87] = 1;
  r[88] = 7;
  r[89] = 8;
  r[90] = 9;
  qv::put_le16(r + 92, 1);
  qv::put_le16(r + 94, 10);
  qv::put_le16(r + 96, 11);
  qv::put_le16(r + 98, 12);
  r[100] = 1;
  // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds, printed as 01:02:05.
  qv::put_le32(r + 112, 3725);
  // The 8-byte counters are stored as little-endian doubles, not as integers, and are printed
  // without decimals.
  qv::put_le_double(r + 120, 1000);
  qv::put_le_double(r + 128, 500);
  qv::put_le_double(r + 136, 2000);
  // 61 seconds since the last clean print as 00:01:01. The time of the last clean, at 144, stays
  // 0, so the expected text asks cdb_time_text for its form of 0 instead of spelling out a date.
  qv::put_le32(r + 148, 61);
  qv::put_le_double(r + 152, 100);
  qv::put_le_double(r + 160, 200);
  qv::put_le16(r + 168, 3);
  qv::put_le16(r + 170, 4);
  qv::put_le16(r + 172, 5);
  const std::string want =
      "\n  Logical Name   :  DLT1\n  Mfr Description:  MAKER DLT\n  Device's SCSI Address:"
      "\n    Host Adapter :  4\n    LUN          :  5\n    Id           :  6"
      "\n  Location       :  RACK\n  Priorities:\n    Archive      :  1\n    Backup       :  2"
      "\n    Restore      :  3\n  Is Sequential  :  TRUE\n  Has Loader     :  TRUE"
      "\n  Loader's SCSI Address:\n    Host Adapter :  7\n    LUN          :  8"
      "\n    Id           :  9\n  Starting Slot  :  1\n  Ending Slot    :  10"
      "\n  Cleaning Slot  :  11\n  Total Slots    :  12\n  Should Reserve :  TRUE"
      "\n  Is Set Restrict:  FALSE\n  Statistics:"
      "\n    Bytes Written                 :  1000\n    Compressed Bytes Written      :  500"
      "\n    Bytes Written Since Last Clean:  100\n    Bytes Read                    :  2000"
      "\n    Bytes Read Since Last Clean   :  200\n    Total Cleanings               :  3"
      "\n    Total Hard Errors             :  4\n    Total Loads                   :  5"
      "\n    Time Since Last Clean         :  00:01:01\n    Last Clean Time               :  " +
      qv::cdb_time_text(0) + "\n    Elapsed Time                  :  01:02:05\n";
  // Byte 101 was never set, which is why the text expects FALSE for the set restriction right
  // after TRUE for the reservation at 100.
  EXPECT_EQ(dump(d), want);
  DBREC_Free(d);
}

// Shows which media fields are unique keys, then how overwrite type and space decide what a medium
// allows.
TEST_F(Records, MediaKeysAndAllowances) {
  DBMEDIA* m = DBMEDIA_New(db_, CDB_KEY_MEDIA_ID);
  auto make = [&](std::uint16_t id, const char* label, const char* bar) {
    std::memset(m->current->data, 0, dbmedia::kSize);
    // Lets go of the record written before, so that the write below adds a new one. Without it the
    // object would change its previous record, as the device rename test does on purpose.
    DBREC_Release(m);
    qv::put_le16(m->current->data, id);
    std::strcpy(reinterpret_cast<char*>(m->current->data + 80), label);
    std::strcpy(reinterpret_cast<char*>(m->current->data + 128), bar);
    return write(m);
  };
  EXPECT_EQ(make(1, "A", "BAR"), 0u);
  EXPECT_EQ(make(2, "B", "BAR"), 0u);  // bar codes may repeat
  EXPECT_NE(make(3, "A", "X"), 0u);    // labels may not
  EXPECT_EQ(make(4, "", ""), 0u);
  EXPECT_EQ(make(5, "", ""), 0u);  // empty labels are not keyed
  // Save 0, Ckpt 5, no archive settings: mixed usage allowed.
  std::uint8_t* r = m->current->data;
  // Checkpoint space of 5 with save space left at 0 means that saves are allowed only if mixed
  // usage is. The two TRUE lines below therefore stand or fall together.
  qv::put_le_double(r + 56, 5);
  qv::put_le32(r + 16, 3);
  std::string text = dump(m);
  EXPECT_NE(text.find("Allows Mixed Usage:  TRUE\n  Allows Saves      :  TRUE"), std::string::npos);
  // Only the overwrite type changes, from 3 to 2. Mixed usage goes, and saves go with it because
  // there is no save space, while checkpoints keep their own space and stay allowed.
  qv::put_le32(r + 16, 2);  // append only: no mixed usage
  text = dump(m);
  EXPECT_NE(
      text.find(
          "Allows Mixed Usage:  FALSE\n  Allows Saves      :  FALSE\n  Allows Ckpts      :  TRUE"),
      std::string::npos);
  // Error limits are kept in hundredths of a percent: 250 prints as 2.50.
  qv::put_le16(r + 236, 250);
  EXPECT_NE(dump(m).find("Write Error Limit (percent)      :  2.50"), std::string::npos);
  DBREC_Free(m);
}

// Each row but the second fails exactly one of the three filters added below: 1 by its prefix, 3
// because it is retired, 4 because it needs a label. A filter that did nothing would let a wrong
// id through.
TEST_F(Records, MediaFilters) {
  DBMEDIA* m = DBMEDIA_New(db_, CDB_KEY_MEDIA_ID);
  const struct {
    std::uint16_t id;
    const char* prefix;
    int retired;
    int needs;
  } rows[] = {
      {1, "{SIDNA}", 0, 0}, {2, "{SIDXP}", 0, 0}, {3, "{SIDXP}", 1, 0}, {4, "{SIDXP}", 0, 1}};
  for (const auto& row : rows) {
    std::memset(m->current->data, 0, dbmedia::kSize);
    DBREC_Release(m);
    qv::put_le16(m->current->data, row.id);
    // The prefix with its terminator fills all 8 bytes of the field. The label after it stays
    // empty, and empty labels are not keyed, so the four rows don't collide.
    std::strcpy(reinterpret_cast<char*>(m->current->data + 72), row.prefix);
    m->current->data[11] = static_cast<std::uint8_t>(row.retired);
    m->current->data[12] = static_cast<std::uint8_t>(row.needs);
    ASSERT_EQ(write(m), 0u);
  }
  DBMEDIA* f = DBMEDIA_New(db_, CDB_KEY_MEDIA_ID);
  // Filters on one object add up: a record must pass all three to be returned.
  DBMEDIA_AddSidxpFilter(f);
  DBMEDIA_AddNotRetiredFilter(f);
  DBMEDIA_AddLabelledFilter(f);
  // The fallback step after First is Next, so the search walks past the rejected record 1 and
  // stops at 2.
  ASSERT_EQ(consume(DBREC_Search(f, DBKEY_First, DBKEY_Next)), 0u);
  EXPECT_EQ(qv::get_le16(f->current->data), 2);
  // Records 3 and 4 are still ahead, but both are filtered out, so the walk runs off the end.
  EXPECT_EQ(consume(DBREC_Search(f, DBKEY_Next, DBKEY_Next)), DB_ERR_NOT_FOUND);
  DBMEDIA* n = DBMEDIA_New(db_, CDB_KEY_MEDIA_ID);
  DBMEDIA_AddSidnaFilter(n);
  ASSERT_EQ(consume(DBREC_Search(n, DBKEY_First, DBKEY_Next)), 0u);
  EXPECT_EQ(qv::get_le16(n->current->data), 1);
  DBREC_Free(n);
  DBREC_Free(f);
  DBREC_Free(m);
}

// A label loses its colon and what follows, or its closing digits when there is no colon. "A" and
// the 20-letter label give an empty base, while a 16-letter base before a colon is kept whole.
TEST(MediaSet, LabelBase) {
  const struct {
    const char* label;
    const char* base;
  } rows[] = {{"WEEKLY:01", "WEEKLY"},
              {"DAILY01", "DAILY"},
              {"ABCDEFGHIJKLMNOPQRST", ""},
              {"A", ""},
              {"ABCDEFGHIJKLMNOP:1", "ABCDEFGHIJKLMNOP"}};
  // Declared before the database, so the directory outlives it. No record is written here, so the
  // database is neither created nor locked.
  qv::testing::ScopedHome home;
  CDB* db = CDB_New(qv::testing::dir_path(home.sub("d")), "4.0a", -1, ".KVB");
  DBMEDIA_SET* s = DBMEDIA_SET_New(db, CDB_KEY_SET_ID);
  for (const auto& row : rows) {
    std::memset(s->current->data, 0, dbmedia_set::kSize);
    std::strcpy(reinterpret_cast<char*>(s->current->data + 16), row.label);
    // The buffer starts with other text, so an empty result has to be written by the call and
    // can't be mistaken for a buffer left alone.
    char base[40] = "junk";
    EXPECT_STREQ(DBMEDIA_SET_LabelBase(s, base), row.base) << row.label;
  }
  DBREC_Free(s);
  DB_Free(db);
}

// Three media meet three cases: a set with sequence 0, whose medium gets retired; a set with a
// sequence, whose medium is left as it is; and a set number with no record, which can't be
// corrected.
TEST_F(Records, MediaCheckRetiresMediaOfAnEndedSetAndReportsMissingSets) {
  // The current database is state outside the fixture. It is set back to null at the end, so later
  // tests don't find a pointer to this one.
  CDB_SetCurrent(db_);
  DBMEDIA_SET* s = DBMEDIA_SET_New(db_, CDB_KEY_SET_ID);
  auto set = [&](std::uint16_t id, std::int16_t seq) {
    std::memset(s->current->data, 0, dbmedia_set::kSize);
    DBREC_Release(s);
    qv::put_le16(s->current->data, id);
    qv::put_le16(s->current->data + 2, static_cast<std::uint16_t>(seq));
    return write(s);
  };
  ASSERT_EQ(set(1, 0), 0u);
  // This id has its top bit set, so it would be negative if read as a signed 16-bit number. The
  // lookup from the medium has to treat it the same way as the set's own key does.
  ASSERT_EQ(set(0x8000, 1), 0u);
  qv::put_le16(s->current->data, 0x8001);
  ASSERT_EQ(set(0x8001, 2), 0u);
  DBMEDIA* m = DBMEDIA_New(db_, CDB_KEY_MEDIA_ID);
  auto medium = [&](std::uint16_t id, std::uint16_t set_id) {
    std::memset(m->current->data, 0, dbmedia::kSize);
    DBREC_Release(m);
    qv::put_le16(m->current->data, id);
    qv::put_le16(m->current->data + 2, set_id);
    // Labels are unique, so each medium gets one from its id: M1, M2, M3.
    std::snprintf(reinterpret_cast<char*>(m->current->data + 80), 36, "M%u", id);
    return write(m);
  };
  ASSERT_EQ(medium(1, 1), 0u);
  ASSERT_EQ(medium(2, 0x8000), 0u);
  ASSERT_EQ(medium(3, 77), 0u);
  DBCHECK* report = DBCHECK_New(db_, nullptr);
  // The test opens this file and also closes it, before the report is freed.
  report->output = std::tmpfile();
  ASSERT_EQ(consume(DB_Lock(db_)), 0u);
  int removed = 0;
  // Check works on the record the object currently holds, so each medium is first loaded by its
  // id.
  qv::put_le16(m->current->data, 1);
  ASSERT_EQ(consume(DBREC_Search(m, DBKEY_Find, qv::cdb_no_next)), 0u);
  EXPECT_EQ(consume(m->Check(report, &removed)), 0u);
  // Byte 11 is the retired flag. It was stored as 0, so the check itself has set it.
  EXPECT_EQ(m->current->data[11], 1);
  qv::put_le16(m->current->data, 2);
  ASSERT_EQ(consume(DBREC_Search(m, DBKEY_Find, qv::cdb_no_next)), 0u);
  EXPECT_EQ(consume(m->Check(report, &removed)), 0u);
  EXPECT_EQ(m->current->data[11], 0);
  qv::put_le16(m->current->data, 3);
  ASSERT_EQ(consume(DBREC_Search(m, DBKEY_Find, qv::cdb_no_next)), 0u);
  // The chain is kept instead of being consumed at once, because two codes are looked for: the
  // missing set at its head and, further along, the mark that the fault can't be corrected.
  // EH_Consume then disposes of it.
  ERRREC* chain = m->Check(report, &removed);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->code, DB_ERR_NOT_FOUND);
  EXPECT_TRUE(EH_Contains(chain, DB_ERR_UNCORRECTABLE));
  EH_Consume(chain);
  EXPECT_EQ(consume(DB_Unlock(db_)), 0u);
  std::fclose(report->output);
  DBCHECK_Free(report);
  CDB_SetCurrent(nullptr);
  DBREC_Free(m);
  DBREC_Free(s);
}

// Follows a login from the target-service record to a volume that refers to it, and covers the
// cases in which no login comes back: default login, missing service. The dump shows neither the
// user name nor the password.
TEST_F(Records, TargetServiceLoginsAreSealedMaskedAndWiped) {
  CDB_SetCurrent(db_);
  DBTS* ts = DBTS_New(db_, CDB_KEY_TS_ID);
  std::uint8_t* t = ts->current->data;
  std::memset(t, 0, dbts::kSize);
  qv::put_le32(t, 9);
  std::strcpy(reinterpret_cast<char*>(t + 4), "TSA FOR SERVER");
  std::strcpy(reinterpret_cast<char*>(t + 104), "SRV1");
  std::strcpy(reinterpret_cast<char*>(t + 153), "admin");
  ASSERT_EQ(consume(DBTS_SetPassword(ts, "s3cret")), 0u);
  // Searches the whole 129-byte field and not just its start, so the plain text may not lie
  // anywhere in it.
  EXPECT_EQ(memmem(t + 410, 129, "s3cret", 6), nullptr);
  ASSERT_EQ(write(ts), 0u);
  // The password line has one star for each character, six for "s3cret".
  EXPECT_EQ(dump(ts),
            "\n  Identifier          :  9\n  TSA Name            :  TSA FOR SERVER"
            "\n  TS Name             :  SRV1\n  Password            :  ******"
            "\n  Restrict Concurrency:  FALSE\n  Use Default Login   :  FALSE\n");
  DBVOLUME* v = DBVOLUME_New(db_, CDB_KEY_VOLUME_SEQUENCE);
  std::memset(v->current->data, 0, dbvolume::kSize);
  // The volume names its target service by id at offset 412. The volume itself is never written:
  // the buffer is enough for the call.
  qv::put_le32(v->current->data + 412, 9);
  char* user = nullptr;
  char* password = nullptr;
  ASSERT_EQ(consume(DBVOLUME_GetTsaLogin(v, &user, &password)), 0u);
  ASSERT_NE(user, nullptr);
  ASSERT_NE(password, nullptr);
  EXPECT_STREQ(user, "admin");
  EXPECT_STREQ(password, "s3cret");
  // The caller owns both strings. They are given back with fixed buffer sizes, not with the length
  // of the text inside.
  qv::cdb_free_secret(user, dbts::kUserSize);
  qv::cdb_free_secret(password, PWD_TEXT_SIZE);
  // Default login: none handed out.
  t[540] = 1;
  // The login lookup reads the stored record, so the changed flag has to be written first.
  ASSERT_EQ(write(ts), 0u);
  ASSERT_EQ(consume(DBVOLUME_GetTsaLogin(v, &user, &password)), 0u);
  // Both variables still held the freed strings, so null here proves that the call resets its
  // results even when it has no login to give.
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(password, nullptr);
  // Missing target service.
  qv::put_le32(v->current->data + 412, 10);
  EXPECT_EQ(consume(DBVOLUME_GetTsaLogin(v, &user, &password)), DB_ERR_NOT_FOUND);
  EXPECT_EQ(user, nullptr);
  // An empty password shows an empty line.
  std::memset(t + 410, 0, 129);
  // A zeroed field counts as no password, so there are no stars. Only the buffer was changed,
  // which is all that Dump reads.
  EXPECT_NE(dump(ts).find("Password            :  \n"), std::string::npos);
  CDB_SetCurrent(nullptr);
  DBREC_Free(v);
  DBREC_Free(ts);
}

// The flag is corrected in both directions: row 2 is raised from 0 to 1 and row 3 lowered from 1
// to 0. Row 1 also has "Workstation" in its name but is a Windows NT one and stays 0.
TEST_F(Records, TargetServiceCheckSetsRestrictConcurrencyOnce) {
  DBTS* ts = DBTS_New(db_, CDB_KEY_TS_ID);
  const struct {
    std::uint32_t id;
    const char* tsa;
    int start;
    int want;
  } rows[] = {{1, "Windows NT Workstation TSA", 0, 0},
              {2, "workstation tsa", 0, 1},
              {3, "SERVER TSA", 1, 0}};
  DBCHECK* report = DBCHECK_New(db_, std::tmpfile());
  for (const auto& row : rows) {
    std::memset(ts->current->data, 0, dbts::kSize);
    DBREC_Release(ts);
    qv::put_le32(ts->current->data, row.id);
    std::strcpy(reinterpret_cast<char*>(ts->current->data + 4), row.tsa);
    ts->current->data[539] = static_cast<std::uint8_t>(row.start);
    ASSERT_EQ(write(ts), 0u);
  }
  ASSERT_EQ(consume(DB_Lock(db_)), 0u);
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& row : rows) {
      qv::put_le32(ts->current->data, row.id);
      // Reads the record back from the database each time, so the second pass sees what the first
      // one stored.
      ASSERT_EQ(consume(DBREC_Search(ts, DBKEY_Find, qv::cdb_no_next)), 0u);
      int removed = 0;
      EXPECT_EQ(consume(ts->Check(report, &removed)), 0u);
      EXPECT_EQ(ts->current->data[539], row.want) << row.tsa;
    }
    // The counter adds up over both passes. Two corrections in the first and still two after the
    // second mean that the stored values need no further change.
    EXPECT_EQ(report->corrected, 2) << pass;
  }
  ASSERT_EQ(consume(DB_Unlock(db_)), 0u);
  std::fclose(report->output);
  DBCHECK_Free(report);
  DBREC_Free(ts);
}

// A volume is found by the names of its service and resource, although its record holds only the
// service's id. Those names come from the target-service record, so that one is written first.
TEST_F(Records, VolumesByResourceAndUniqueSequence) {
  CDB_SetCurrent(db_);
  DBTS* ts = DBTS_New(db_, CDB_KEY_TS_ID);
  std::memset(ts->current->data, 0, dbts::kSize);
  qv::put_le32(ts->current->data, 4);
  std::strcpy(reinterpret_cast<char*>(ts->current->data + 4), "TSA");
  std::strcpy(reinterpret_cast<char*>(ts->current->data + 104), "SRV1");
  ASSERT_EQ(write(ts), 0u);
  DBVOLUME* v = DBVOLUME_New(db_, CDB_KEY_VOLUME_SEQUENCE);
  auto add = [&](std::int16_t seq, std::int16_t id, const char* name) {
    std::memset(v->current->data, 0, dbvolume::kSize);
    DBREC_Release(v);
    qv::put_le16(v->current->data, static_cast<std::uint16_t>(seq));
    qv::put_le16(v->current->data + 2, static_cast<std::uint16_t>(id));
    std::strcpy(reinterpret_cast<char*>(v->current->data + 380), name);
    qv::put_le32(v->current->data + 412, 4);
    return write(v);
  };
  ASSERT_EQ(add(1, 1, "SYS:"), 0u);
  ASSERT_EQ(add(2, 2, "VOL1:"), 0u);
  // Sequence 2 is taken. The write fails although the id and the name are both new.
  EXPECT_NE(add(2, 3, "VOL2:"), 0u);
  RESNAME want;
  RESNAME_Init(&want);
  RESNAME_Set(&want, "TSA", "SRV1", "VOL1:", 6);
  ASSERT_EQ(consume(DBVOLUME_FindByResource(v, &want)), 0u);
  // Volume 1 has the same target service, so the resource name must take part in the match to give
  // 2.
  EXPECT_EQ(qv::get_le16(v->current->data + 2), 2);
  RESNAME_Set(&want, "TSA", "SRV1", "VOL9:", 6);
  EXPECT_EQ(consume(DBVOLUME_FindByResource(v, &want)), DB_ERR_NOT_FOUND);
  // A null name is answered like one that isn't there.
  EXPECT_EQ(consume(DBVOLUME_FindByResource(v, nullptr)), DB_ERR_NOT_FOUND);
  // The second argument switches the given bits on or off and leaves the others alone: both go on,
  // one goes off, and only kRotated remains in the flag byte.
  DBVOLUME_SetFlag(v, 1, dbvolume::kRotated | dbvolume::kCleaned);
  DBVOLUME_SetFlag(v, 0, dbvolume::kCleaned);
  EXPECT_EQ(v->current->data[8], dbvolume::kRotated);
  CDB_SetCurrent(nullptr);
  DBREC_Free(v);
  DBREC_Free(ts);
}

// Like the central record, the system record exists once. Each of its two passwords is addressed
// by its field offset, and the dump shows both only as stars.
TEST_F(Records, SystemRecordIsOneAndNeverShowsPasswords) {
  DBSYSTEM* s = DBSYSTEM_New(db_, CDB_KEY_TYPED);
  std::uint8_t* r = s->current->data;
  std::memset(r, 0, dbsystem::kSize);
  std::strcpy(reinterpret_cast<char*>(r + 4), "backup");
  ASSERT_EQ(consume(DBSYSTEM_SetPassword(s, dbsystem::kPassword, "hunter2")), 0u);
  ASSERT_EQ(consume(DBSYSTEM_SetPassword(s, dbsystem::kNdsPassword, "nds")), 0u);
  r[390] = 4;
  r[391] = 1;
  qv::put_le32(r + 400, 3600);
  std::strcpy(reinterpret_cast<char*>(r + 414), "CN=admin");
  std::strcpy(reinterpret_cast<char*>(r + 800), "Main queue");
  ASSERT_EQ(write(s), 0u);
  DBSYSTEM* second = DBSYSTEM_New(db_, CDB_KEY_TYPED);
  std::memset(second->current->data, 0, dbsystem::kSize);
  // Even an all-zero record is refused from a second object: what counts is that one is stored
  // already, not what it holds.
  EXPECT_NE(write(second), 0u);
  // Loads the stored record over the zeroed buffer, so the dump and the password below have made
  // the trip through the database.
  ASSERT_EQ(consume(DBREC_Search(second, DBKEY_First, DBKEY_Next)), 0u);
  const std::string text = dump(second);
  // Seven stars stand for "hunter2" and three for "nds". Fields that were never set print as 0 or
  // FALSE.
  EXPECT_EQ(text,
            "\n  User name             :  backup\n  Password              :  *******"
            "\n  Max. processes        :  4\n  Distribute new HDBs   :  TRUE"
            "\n  Exception DB lock time:  0\n  Max. controllers      :  0"
            "\n  Max. exception age    :  0\n  Max. exceptions in DB :  0"
            "\n  Backup timeout (sec)  :  3600\n  Restore timeout (sec) :  0"
            "\n  Utility timeout (sec) :  0\n  Disable Text Error Log:  FALSE"
            "\n  NDS user name         :  CN=admin\n  NDS password          :  ***"
            "\n  Job quene description :  Main queue");
  char plain[PWD_TEXT_SIZE];
  ASSERT_EQ(consume(DBSYSTEM_GetPassword(second, dbsystem::kPassword, plain)), 0u);
  EXPECT_STREQ(plain, "hunter2");
  // Clears the plain password from the stack. explicit_bzero is used because a compiler may drop a
  // memset on a buffer that isn't read again.
  explicit_bzero(plain, sizeof plain);
  DBREC_Free(second);
  DBREC_Free(s);
}

// Identifiers are stored with 100 added and printed without it: 11 is kept as 111 and shown as 11
// again.
TEST_F(Records, NotifyRangeFilterAndDump) {
  DBNOTIFY* n = DBNOTIFY_New(db_, CDB_KEY_TYPED);
  auto add = [&](int id, std::uint16_t net, std::uint16_t mail) {
    std::memset(n->current->data, 0, dbnotify::kSize);
    DBREC_Release(n);
    std::strcpy(reinterpret_cast<char*>(n->current->data), "OPER");
    qv::put_le16(n->current->data + 382, static_cast<std::uint16_t>(id + 100));
    n->current->data[384] = 2;
    qv::put_le16(n->current->data + 386, net);
    qv::put_le16(n->current->data + 388, mail);
    return write(n);
  };
  EXPECT_EQ(add(10, 0, 0), 0u);
  EXPECT_EQ(add(11, 5, 0), 0u);
  // 901 would be stored as 1001. The write is turned down by the record's own check and not by a
  // duplicate key.
  EXPECT_EQ(add(901, 0, 0), DB_ERR_REJECTED);
  ASSERT_EQ(consume(DBREC_Search(n, DBKEY_First, DBKEY_Next)), 0u);
  // 110 was stored too, yet the first record found is 111. The two differ in their key and in the
  // SEND mask, which is 0 for the one passed over.
  EXPECT_EQ(qv::get_le16(n->current->data + 382), 111);
  // Mask 5 has bits 0 and 2 set, printed as Note and Error. The e-mail mask is 0, which prints
  // None, and user type 2 prints as Operator.
  EXPECT_EQ(dump(n),
            "\n\n  Identifier     :  11\n  User Name      :  OPER\n  Server Name    :  "
            "\n  E-mail Name    :  \n  User type      :  Operator"
            "\n  Notify by SEND messages on:\n    Note\n    Error"
            "\n  Notify by E-mail on:\n    None");
  DBREC_Free(n);
}

// Library, archive and HSM settings are all keyed by library name. The same "LIB1" goes in three
// times, so the record type must be part of what keeps the keys apart.
TEST_F(Records, LibraryArchiveAndHsmShareKey16) {
  DBMEDIA_LIB* lib = DBMEDIA_LIB_New(db_, CDB_KEY_LIBRARY);
  std::memset(lib->current->data, 0, dbmedia_lib::kSize);
  std::strcpy(reinterpret_cast<char*>(lib->current->data), "LIB1");
  lib->current->data[17] = 2;
  ASSERT_EQ(write(lib), 0u);  // inactive
  DBARCHIVE* a = DBARCHIVE_New(db_, CDB_KEY_LIBRARY);
  std::memset(a->current->data, 0, dbarchive::kSize);
  std::strcpy(reinterpret_cast<char*>(a->current->data), "LIB1");
  a->current->data[19] = 1;
  a->current->data[22] = 80;
  a->current->data[23] = 1;
  ASSERT_EQ(write(a), 0u);
  DBHSM* h = DBHSM_New(db_, CDB_KEY_LIBRARY);
  std::memset(h->current->data, 0, dbhsm::kSize);
  std::strcpy(reinterpret_cast<char*>(h->current->data), "LIB1");
  // 9 is no known sort order. The dump prints it as Unknown with the number instead of failing.
  h->current->data[23] = 9;
  ASSERT_EQ(write(h), 0u);
  // The inactive library is invisible, even to an exact lookup.
  DBMEDIA_LIB* look = DBMEDIA_LIB_New(db_, CDB_KEY_LIBRARY);
  std::strcpy(reinterpret_cast<char*>(look->current->data), "LIB1");
  EXPECT_EQ(consume(DBREC_Search(look, DBKEY_Find, qv::cdb_no_next)), DB_ERR_NOT_FOUND);
  EXPECT_EQ(consume(DBREC_Search(look, DBKEY_First, DBKEY_Next)), DB_ERR_NOT_FOUND);
  EXPECT_EQ(dump(a),
            "\n\n  Library name               :  LIB1\n  Number of near line sets   :  0"
            "\n  Number of near line devices:  0\n  Separate archives          :  TRUE"
            "\n  Archive to all sets        :  FALSE\n  Archive copies             :  0"
            "\n  Auto migration level       :  80 %\n  Phantom file type          :  Zero byte "
            "<Value = 1>");
  EXPECT_NE(dump(h).find("\n  Sort order            :  Unknown (9)"), std::string::npos);
  // The library can still be dumped from the object that wrote it; only searches hide an inactive
  // one.
  EXPECT_NE(dump(lib).find("\n  Rotation type         :  GFS <Value = 2>"), std::string::npos);
  // Separate archives of the current library forbid mixed usage.
  std::strcpy(db_->currentMediaLibrary, "LIB1");
  DBMEDIA* m = DBMEDIA_New(db_, CDB_KEY_MEDIA_ID);
  std::memset(m->current->data, 0, dbmedia::kSize);
  // The medium is all zeros and is never written, so the answer depends on the archive settings
  // stored for the library named in currentMediaLibrary, where byte 19 asks for separate archives.
  EXPECT_EQ(DBMEDIA_AllowsMixedUsage(m), 0);
  DBREC_Free(m);
  DBREC_Free(look);
  DBREC_Free(h);
  DBREC_Free(a);
  DBREC_Free(lib);
}

}  // namespace
