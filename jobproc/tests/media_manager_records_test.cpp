// What the media manager keeps in and takes from the installation: the
// driver trace file of a job with the driver-trace flag, the cleaning
// fields a drive's record gets after an automatic cleaning, the usage block
// a mounted drive takes from its record, the DBMEDIA identifier and bytes a
// readied medium receives, and the media-set check of backup operations.
// Over an emulated changer with two emulated drives.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "database/device_records.h"
#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/path.h"
#include "jobproc/media_labels.h"
#include "jobproc/media_manager.h"
#include "jobproc/progress.h"
#include "jobproc/tests/media_device_record.h"
#include "platform/byte_codec.h"
#include "drivers/fenmoth/tests/emulated_media.h"
#include "services/error_manager.h"

using qv::fenmoth::testing::EmulatedMedia;

namespace {

using MediaRecord = std::array<std::uint8_t, dbmedia::kSize>;

// Runs the media manager over an emulated changer and compares what passes between it and the
// installation's records. The tests own plain vectors of device and media records; RecordStore
// hands them to the manager by pointer, so a test can change a record before or during a run and
// see what the manager wrote back. A run goes through device scan, wanted medium, media scan and
// wait, in that order, and then readies and opens the medium. This helper builds the media
// records, whose byte patterns let a copied block be recognised in a drive or medium.
MediaRecord media_record(const char* tag, const char* name, std::uint16_t id, std::uint16_t set) {
  MediaRecord r{};
  qv::put_le16(r.data() + dbmedia::kId, id);
  qv::put_le16(r.data() + dbmedia::kSetId, set);
  qv::put_record_text(r.data(), dbmedia::kPrefix, dbmedia::kPrefixSize, tag);
  qv::put_record_text(r.data(), dbmedia::kLabel, dbmedia::kLabelSize, name);
  for (std::size_t i = 0; i < dbmedia::kNotesSize; ++i)
    r[dbmedia::kNotes + i] = static_cast<std::uint8_t>(0xA0 + i);
  // The bytes run from 1 to 80 and none is zero, so neither a block left cleared nor one copied
  // from a shifted offset compares equal.
  for (std::size_t i = 0; i < 80; ++i) r[dbmedia::kOpens + i] = static_cast<std::uint8_t>(i + 1);
  return r;
}

// The installation's device and media records, rewritten in place.
class RecordStore : public MumDeviceStore {
 public:
  // The store keeps the three pointers and owns none of the containers, so they must outlive the
  // manager that holds the store.
  explicit RecordStore(std::vector<MUM_DEVICE_RECORD>* devices, std::vector<MediaRecord>* media,
                       std::map<std::string, std::string>* bar_codes)
      : devices_(devices), media_(media), bar_codes_(bar_codes) {}
  ERRREC* read_devices(std::vector<MUM_DEVICE_RECORD>* out) override {
    *out = *devices_;
    return nullptr;
  }
  ERRREC* write_device(const MUM_DEVICE_RECORD& r) override {
    devices_->push_back(r);
    return nullptr;
  }
  // Finds the record by the full logical name field and replaces it whole, in place, so positions
  // in the vector stay as they were. A name that is not there gives an error and adds nothing.
  ERRREC* rewrite_device(const MUM_DEVICE_RECORD& r) override {
    for (auto& d : *devices_)
      if (!std::memcmp(d.data() + dbdevice::kLogicalName, r.data() + dbdevice::kLogicalName,
                       dbdevice::kLogicalNameSize)) {
        d = r;
        ++rewrites;
        return nullptr;
      }
    return EH_New(MUM_ERR_NO_DEVICE_RECORD, nullptr, "%s", "?");
  }
  bool media_has_name(const char* name) override { return find(name) != nullptr; }
  // Goes from bar code to medium name through the test's map. The tag is {SIDNA} for whatever is
  // found; on a miss the label is left untouched.
  bool media_by_bar_code(const char* tag, MEDIA_LABEL* label) override {
    auto it = bar_codes_->find(tag);
    if (it == bar_codes_->end()) return false;
    MUM_ClearLabel(label);
    MUM_StrNCat(label->tag, "{SIDNA}", MEDIA_LABEL_TAG_LENGTH);
    MUM_StrNCat(label->name, it->second.c_str(), MEDIA_LABEL_NAME_LENGTH);
    return true;
  }
  // The caller's buffer must hold dbmedia::kSize bytes, for the whole record is copied. On a miss
  // nothing is written to it.
  bool media_record(const char* name, std::uint8_t* out) override {
    const MediaRecord* r = find(name);
    if (!r) return false;
    std::memcpy(out, r->data(), r->size());
    return true;
  }
  int rewrites = 0;

 private:
  // The name is compared without regard to case. The result points into the test's vector and
  // holds until that vector is changed.
  const MediaRecord* find(const char* name) {
    for (const MediaRecord& r : *media_)
      if (strcasecmp(qv::record_text(r.data(), dbmedia::kLabel, dbmedia::kLabelSize).c_str(),
                     name) == 0)
        return &r;
    return nullptr;
  }
  std::vector<MUM_DEVICE_RECORD>* devices_;
  std::vector<MediaRecord>* media_;
  std::map<std::string, std::string>* bar_codes_;
};

// A file that cannot be opened gives an empty string, which the searches of the trace text then
// report as a failure.
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Both drives have records that name the changer as their loader, and the one media record is
// TUESDAY, with identifier 0x0102 in media set 7.
class MediaManagerRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    media_.add_drives();
    media_.stock_library();
    devices_ = {test_device_record("LIBRARY_A", 2, true), test_device_record("LIBRARY_B", 3, true)};
    media_records_ = {media_record("{SIDNA}", "TUESDAY", 0x0102, 7)};
    progress_ = SPUI_New();
    manager_ = make(0x1200);
    trace_dir_ = PATH_New(256);
    PATH_SetText(trace_dir_, media_.home_.path().c_str());
  }

  // The managers go before the progress object they were given. The trace file belongs to the
  // holder rather than to a manager, so it is closed and freed here, if one was made.
  void TearDown() override {
    MUM_Delete(manager_);
    SPUI_Delete(progress_);
    PATH_Delete(trace_dir_);
    if (trace_) {
      if (trace_->stream) std::fclose(trace_->stream);
      PATH_Delete(trace_->path);
      delete trace_;
    }
  }

  MUM* make(std::uint32_t operation) {
    auto store = std::make_unique<RecordStore>(&devices_, &media_records_, &bar_codes_);
    // The raw pointer is taken before the store moves into the manager. It serves for reading the
    // rewrite count and is valid no longer than that manager keeps the store.
    store_ = store.get();
    MUM* m = MUM_New(media_.list_, progress_, operation, std::move(store));
    m->ask_data = &replies_;
    // The callback takes over the error chain and must free it. A reply set the test has not
    // prepared is answered with 4.
    m->ask = [](void* data, ERRREC* chain, std::uint32_t reply_set) -> std::uint16_t {
      EH_Delete(chain);
      auto* replies = static_cast<std::map<std::uint32_t, std::uint16_t>*>(data);
      auto it = replies->find(reply_set);
      return it == replies->end() ? 4 : it->second;
    };
    return m;
  }

  // A quiet mount of the wanted medium, as a restore makes it.
  void mount(const char* name) {
    replies_[0x2D0051] = 17;  // yes to the inventory
    MediaRecord wanted = media_record("{SIDNA}", name, 0, 0);
    // Copied into the fixture so that the bytes passed by pointer to MUM_SetWanted outlive this
    // helper.
    wanted_ = wanted;
    ASSERT_EQ(MUM_ScanDevices(manager_), nullptr);
    ASSERT_EQ(MUM_SetWanted(manager_, wanted_.data()), nullptr);
    ASSERT_EQ(MUM_ScanMedia(manager_), nullptr);
    ERRREC* e = MUM_WaitForMedium(manager_);
    ASSERT_EQ(e, nullptr) << e->code;
    ASSERT_NE(manager_->current, nullptr);
    ASSERT_NE(manager_->current->drive, nullptr);
  }

  EmulatedMedia media_{2, "exabyte-exb-210"};
  std::vector<MUM_DEVICE_RECORD> devices_;
  std::vector<MediaRecord> media_records_;
  std::map<std::string, std::string> bar_codes_;
  std::map<std::uint32_t, std::uint16_t> replies_;
  RecordStore* store_ = nullptr;
  SPUI* progress_ = nullptr;
  MUM* manager_ = nullptr;
  PATH* trace_dir_ = nullptr;
  LOGFILE* trace_ = nullptr;
  MediaRecord wanted_{};
};

TEST_F(MediaManagerRecords, TheDriverTraceFileIsMadeOnceAJobAndTracesDrivesAndLoader) {
  struct Case {
    std::uint32_t flag;
    bool holder;
    bool made;
  };
  // A trace needs both the flag and a holder to keep it in: the flag off, or the flag on without a
  // holder, makes none. The case that makes one comes last, so trace_ is still null while the
  // first two are checked and is set for the steps after the loop.
  for (const Case& c : {Case{0, true, false}, Case{1, false, false}, Case{1, true, true}}) {
    SCOPED_TRACE(std::to_string(c.flag) + (c.holder ? " holder" : " none"));
    // Empties the manager but leaves the object usable, so the same one can scan again with the
    // next case's settings.
    MUM_Destroy(manager_);
    manager_->driver_trace = c.flag;
    manager_->trace_holder = c.holder ? &trace_ : nullptr;
    manager_->trace_directory = trace_dir_;
    ASSERT_EQ(MUM_ScanDevices(manager_), nullptr);
    EXPECT_EQ(trace_ != nullptr, c.made);
    for (const MUM_DEVICE& d : manager_->devices)
      EXPECT_EQ(d.drive->trace_fn != nullptr, c.made) << d.name;
  }
  ASSERT_NE(trace_, nullptr);
  std::string path;
  ASSERT_EQ(qv::path_to_linux(trace_->path, &path), 0);
  // A search limited to position 0 is a prefix test: the file must lie under the directory that
  // was given.
  EXPECT_EQ(path.rfind(media_.home_.path(), 0), 0u) << path;

  // A second manager of the same job (the next request) keeps the file.
  const std::string first = path;
  // The previous request's manager is done before the next one scans (it
  // gives back the drives it claimed).
  MUM_Destroy(manager_);
  MUM* second = make(0x1200);
  second->driver_trace = 1;
  // The holder already points to a trace file here, and the unchanged path shows that the scan
  // takes that one up instead of making another.
  second->trace_holder = &trace_;
  second->trace_directory = trace_dir_;
  ASSERT_EQ(MUM_ScanDevices(second), nullptr);
  ASSERT_EQ(qv::path_to_linux(trace_->path, &path), 0);
  EXPECT_EQ(path, first);
  // The scan of the loader and the drives goes into it: the driver's own
  // lines and the SCSI commands of the loader (indented) and the drives.
  ASSERT_EQ(MUM_SetWanted(second, nullptr), nullptr);
  ASSERT_EQ(MUM_ScanMedia(second), nullptr);
  MUM_Delete(second);
  const std::string text = file_text(path);
  EXPECT_NE(text.find("trace on"), std::string::npos) << text;
  EXPECT_NE(text.find("\n "), std::string::npos) << text;  // a loader command
}

TEST_F(MediaManagerRecords, AnAutomaticCleaningIsRecordedInTheDrivesDeviceRecord) {
  // Seeded with values that a cleaning has to change: the count goes from 4 to 5, while the 999
  // and the sixteen 0x55 bytes go to zero.
  qv::put_le16(devices_[0].data() + dbdevice::kCleanings, 4);
  qv::put_le32(devices_[0].data() + dbdevice::kSinceClean, 999);
  for (std::size_t i = 0; i < 16; ++i) devices_[0][dbdevice::kWrittenSinceClean + i] = 0x55;
  media_.tapes_[0]->set_cleaning_requested(true);
  // Taken in whole seconds before the scan, so the recorded cleaning time can equal it but not be
  // earlier.
  const auto before = static_cast<std::uint32_t>(qv::clock().wall_ms() / 1000);
  ERRREC* e = MUM_ScanDevices(manager_);
  ASSERT_EQ(e, nullptr) << e->code;
  // One rewrite for two drives: only the drive that asked for cleaning has its record written.
  EXPECT_EQ(store_->rewrites, 1);
  const MUM_DEVICE_RECORD& r = devices_[0];
  EXPECT_EQ(qv::get_le16(r.data() + dbdevice::kCleanings), 5u);
  EXPECT_GE(qv::get_le32(r.data() + dbdevice::kLastClean), before);
  EXPECT_EQ(qv::get_le32(r.data() + dbdevice::kSinceClean), 0u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(r[dbdevice::kWrittenSinceClean + i], 0u) << i;
  // The other drive needed none: its record is as it was.
  EXPECT_EQ(qv::get_le16(devices_[1].data() + dbdevice::kCleanings), 0u);
}

TEST_F(MediaManagerRecords, AMountedDriveTakesItsUsageBlockAndAReadiedMediumItsRecord) {
  // The pattern depends on the target: target 2 gets 32 to 103 and target 3 gets 48 to 119. The
  // two blocks differ by 16 at the same offset, so a block taken from the other drive's record is
  // noticed.
  for (MUM_DEVICE_RECORD& d : devices_)
    for (std::size_t i = 0; i < 72; ++i)
      d[dbdevice::kElapsed + i] = static_cast<std::uint8_t>(d[dbdevice::kTarget] * 16 + i);
  mount("TUESDAY");
  MEDIA_DRIVE* drive = manager_->current->drive;
  const MUM_DEVICE_RECORD* own = nullptr;
  // Either drive may have received the medium, so the record to compare with is looked up from the
  // mounted drive.
  for (const MUM_DEVICE_RECORD& d : devices_)
    if (MUM_RecordMatchesDrive(d, drive)) own = &d;
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(std::memcmp(drive->usage, own->data() + dbdevice::kElapsed, 72), 0);
  EXPECT_EQ(drive->no_record, 0u);

  ASSERT_EQ(MUM_ReadyMedium(manager_), nullptr);
  MEDIA_VOLUME* medium = MUM_OpenDrive(manager_->current);
  ASSERT_NE(medium, nullptr);
  const MediaRecord& record = media_records_[0];
  // The identifier is the first 12 bytes of the record's notes field, here 0xA0 to 0xAB, and not
  // the number 0x0102 stored at kId.
  EXPECT_EQ(std::memcmp(medium->id.data(), record.data() + dbmedia::kNotes, 12), 0);
  EXPECT_EQ(std::memcmp(medium->extra, record.data() + dbmedia::kOpens, 80), 0);
}

TEST_F(MediaManagerRecords, ADriveWithoutADeviceRecordIsMarkedSo) {
  mount("TUESDAY");
  MEDIA_DRIVE* drive = manager_->current->drive;
  devices_.clear();  // the records went away while the job ran
  // Reads the device records anew. The store looks at devices_ through its pointer, so it now
  // finds none, although the mount before it had them.
  MUM_TakeDeviceUsage(manager_);
  EXPECT_EQ(drive->no_record, 1u);
}

TEST_F(MediaManagerRecords, AMediumWithoutARecordIsReadiedWithoutOne) {
  // The mount still works, as the wanted medium is described by a record of its own and found by
  // its label. Without a stored record the identifier stays twelve zero bytes.
  media_records_.clear();
  mount("TUESDAY");
  ASSERT_EQ(MUM_ReadyMedium(manager_), nullptr);
  MEDIA_VOLUME* medium = MUM_OpenDrive(manager_->current);
  ASSERT_NE(medium, nullptr);
  const std::array<std::uint8_t, 12> zero{};
  EXPECT_EQ(std::memcmp(medium->id.data(), zero.data(), 12), 0);
}

}  // namespace

// A backup operation that wants a blank SIDF medium of its media set: the
// other side of a two-sided cartridge must be a medium of that set.
TEST(MediaSetCheck, TheOtherSideOfABlankMediumMustBeOfTheWantedSet) {
  struct Case {
    const char* name;
    std::uint32_t operation;
    std::uint16_t wanted_set;
    bool bar_code_known;
    bool mismatch;
  };
  // The other side is in set 7. Wanting 7 agrees and wanting 8 does not; with its bar code unknown
  // the set cannot be found, which counts as a mismatch even when 7 is wanted. Operation 0x1200
  // passes with 8 against 7, since the check is for backups.
  const Case cases[] = {
      {"same set", 0x1106, 7, true, false},
      {"another set", 0x1106, 8, true, true},
      {"other side unknown", 0x1106, 7, false, true},
      {"not a backup", 0x1200, 8, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatedMedia media(1, "ide-multi");
    media.add_drives();
    media.label_tape("blank", "{SIDBL}", 0);
    // One cartridge with a bar code on both sides: SIDE01 is the blank side offered, SIDE02 the
    // side whose set is in question.
    ASSERT_TRUE(media.changer_->put(EmulatedMedia::kSlot0,
                                    {media.tape_file("blank"), "SIDE01", 0, "SIDE02", 0, false}));
    std::vector<MUM_DEVICE_RECORD> devices = {test_device_record("LIBRARY", 2, true)};
    std::vector<MediaRecord> records = {media_record("{SIDNA}", "OTHER SIDE", 3, 7)};
    std::map<std::string, std::string> bar_codes;
    // The set is reached in two steps: bar code SIDE02 gives the name OTHER SIDE, and the media
    // record of that name gives set 7. Leaving this entry out breaks the first step.
    if (c.bar_code_known) bar_codes["SIDE02"] = "OTHER SIDE";
    MUM* m = MUM_New(media.list_, nullptr, c.operation,
                     std::make_unique<RecordStore>(&devices, &records, &bar_codes));
    ASSERT_EQ(MUM_ScanDevices(m), nullptr);
    std::uint32_t verdict = 0;
    ASSERT_EQ(MUM_InventoryLoaders(m, &verdict), nullptr);
    MediaRecord wanted = media_record("{SIDBL}", "", 0, c.wanted_set);
    ASSERT_EQ(MUM_SetWanted(m, wanted.data()), nullptr);
    ASSERT_EQ(MUM_ScanMedia(m), nullptr);
    const MOUNTREQ* entry = nullptr;
    // The loader test passes over entries that are not placed in a changer, such as one that
    // merely states what is wanted.
    for (const MOUNTREQ& r : m->candidates)
      if (r.loader && !std::strncmp(r.label.tag, "{SIDBL}", 7)) entry = &r;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ((entry->condition & MUM_C_SET_MISMATCH) != 0, c.mismatch)
        << std::hex << entry->condition;
    if (c.mismatch) {
      // The explanation names the other side.
      std::uint32_t reply_set = 0;
      ERRREC* why = MUM_ExplainCandidate(entry, &reply_set);
      bool named = false;
      // The chain may hold several records, so it is searched for the one with two arguments whose
      // second text holds the other side's bar code.
      for (ERRREC* r = why; r; r = r->next)
        if (r->code == 0x2D0001 && r->packedCount == 2)
          named = std::string(r->packedArgs[1].s).find("SIDE02") != std::string::npos;
      EXPECT_TRUE(named);
      EH_Delete(why);
    }
    MUM_Delete(m);
  }
}
