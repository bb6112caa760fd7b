// Media labels, the media manager and mount requests over an emulated
// changer with two emulated drives: the scan of labelled, blank and
// cleaning media, the inventory that makes their labels known, and mount
// requests answered through the media-request prompt's hooks (a test
// double of the status link) with the loader moving the medium into a drive.
#include "jobproc/media_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "database/device_records.h"
#include "drivers/fenmoth/tests/emulated_media.h"
#include "foundation/error_record.h"
#include "jobproc/media_labels.h"
#include "jobproc/progress.h"
#include "jobproc/tests/media_device_record.h"
#include "platform/byte_codec.h"

using qv::fenmoth::testing::EmulatedMedia;

namespace {

// Takes the media manager through whole mount requests on an emulated changer, and checks the
// label rules on which its matching rests. The fixture plays the operator in two ways: the ask
// callback answers questions from a table of replies, and the prompt hooks record the offered list
// and choose a candidate by name. Device records come from a vector shared with the fake store, so
// records the manager adds can be seen. Tests scan devices, set the wanted medium and scan media
// before they wait for a mount. This helper builds labels for direct comparison.
MEDIA_LABEL label(const char* tag, const char* name) {
  MEDIA_LABEL l;
  // The label starts uninitialised, so both fields are cleared before any text goes in.
  MUM_ClearLabel(&l);
  MUM_StrNCat(l.tag, tag, 7);
  MUM_StrNCat(l.name, name, 44);
  return l;
}

// Tag and name are joined without a separator, so one comparison covers both, as in {SIDNA}MONDAY.
std::string text_of(const MEDIA_LABEL& l) { return std::string(l.tag) + l.name; }

// Works on the test's own vector, which it does not own: a record written during a scan is there
// for the test to inspect afterwards.
class FakeStore : public MumDeviceStore {
 public:
  explicit FakeStore(std::vector<MUM_DEVICE_RECORD>* records) : records_(records) {}
  ERRREC* read_devices(std::vector<MUM_DEVICE_RECORD>* out) override {
    *out = *records_;
    return nullptr;
  }
  ERRREC* write_device(const MUM_DEVICE_RECORD& r) override {
    records_->push_back(r);
    return nullptr;
  }
  bool media_has_name(const char* name) override {
    return std::string(name) == "MONDAY" || std::string(name) == "TUESDAY";
  }
  // No bar code is ever known here, so the store cannot supply a label, and the names of the
  // stocked tapes have to come from the inventory.
  bool media_by_bar_code(const char*, MEDIA_LABEL*) override { return false; }

 private:
  std::vector<MUM_DEVICE_RECORD>* records_;
};

// What the test double of the status link saw and answers.
struct Monitor {
  std::vector<std::array<std::uint8_t, 166>> items;
  int shown = 0, ended = 0;
  std::string choose;  // label name to choose
  MUM* manager = nullptr;
};
// The prompt hooks get no context argument and their lambdas capture nothing, so they reach the
// current test's monitor through this pointer. SetUp sets it and TearDown clears it.
Monitor* g_monitor = nullptr;

struct Operator {
  // The code at the head of each question's chain, in the order asked; 0 stands for a question
  // without a chain.
  std::vector<std::uint32_t> asked;
  std::map<std::uint32_t, std::uint16_t> replies;  // reply set -> reply
};

class MediaManager : public ::testing::Test {
 protected:
  void SetUp() override {
    media_.add_drives();
    media_.stock_library();
    records_ = {test_device_record("LIBRARY_A", 2, true), test_device_record("LIBRARY_B", 3, true)};
    progress_ = SPUI_New();
    manager_ = MUM_New(media_.list_, progress_, 0x1200, std::make_unique<FakeStore>(&records_));
    manager_->ask_data = &operator_;
    manager_->ask = [](void* data, ERRREC* chain, std::uint32_t reply_set) -> std::uint16_t {
      auto* op = static_cast<Operator*>(data);
      // The code has to be read before the chain is freed on the next line.
      op->asked.push_back(chain ? chain->code : 0);
      EH_Delete(chain);
      auto it = op->replies.find(reply_set);
      return it == op->replies.end() ? 4 : it->second;
    };
    monitor_.manager = manager_;
    g_monitor = &monitor_;
    manager_->hooks.mediaSender = [](bool,
                                     const std::vector<std::array<std::uint8_t, 166>>& items) {
      // A later list replaces the earlier one, so the test sees the last list shown along with the
      // number of showings.
      g_monitor->items = items;
      ++g_monitor->shown;
    };
    manager_->hooks.answerPoll = [](JSL_ANSWER* answer) -> ERRREC* {
      *answer = JSL_ANSWER{};
      // With no name to choose, the cleared answer goes back, which means that nothing has been
      // chosen yet.
      if (g_monitor->choose.empty()) return nullptr;
      const auto& list = g_monitor->manager->candidates;
      for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].label.name == g_monitor->choose && (list[i].drive || list[i].loader)) {
          answer->choicePresent = 1;
          answer->choice = static_cast<std::uint16_t>(i);
        }
      return nullptr;
    };
    manager_->hooks.promptEnd = []() -> ERRREC* {
      ++g_monitor->ended;
      return nullptr;
    };
  }

  void TearDown() override {
    MUM_Delete(manager_);
    SPUI_Delete(progress_);
    g_monitor = nullptr;
  }

  // By default entries without a drive or loader are passed over. The result points into the
  // candidate list, so it has to be looked up again after a scan that may rebuild the list.
  const MOUNTREQ* find(const char* tag, const char* name, bool located = true) {
    for (const MOUNTREQ& r : manager_->candidates)
      if (text_of(r.label) == std::string(tag) + name && (!located || r.drive || r.loader))
        return &r;
    return nullptr;
  }

  EmulatedMedia media_{2, "exabyte-exb-210"};
  std::vector<MUM_DEVICE_RECORD> records_;
  SPUI* progress_ = nullptr;
  MUM* manager_ = nullptr;
  Operator operator_;
  Monitor monitor_;
};

}  // namespace

TEST(MediaLabels, FromTextBlankAndCorrespondence) {
  MEDIA_LABEL l;
  MUM_LabelFromText(&l, "{_TPA_}FOREIGN", 1);
  EXPECT_EQ(text_of(l), "{_TPA_}FOREIGN");
  // The tag alone does not decide: {_TPA_} is kept with the name FOREIGN but becomes {XPORT} with
  // another name.
  MUM_LabelFromText(&l, "{_TPA_}OTHER", 1);
  EXPECT_EQ(text_of(l), "{XPORT}OTHER");
  // Text without a tag gets one from the last argument: {SIDF_} for 1 and {UNKWN} for 0.
  MUM_LabelFromText(&l, "PLAIN NAME", 1);
  EXPECT_EQ(text_of(l), "{SIDF_}PLAIN NAME");
  MUM_LabelFromText(&l, "PLAIN NAME", 0);
  EXPECT_EQ(text_of(l), "{UNKWN}PLAIN NAME");
  // A name of 60 characters is cut to the 44 that a label holds.
  MUM_LabelFromText(&l, ("{SIDNA}" + std::string(60, 'n')).c_str(), 1);
  EXPECT_EQ(std::strlen(l.name), 44u);
  for (auto [kind, tag] : {std::pair{0u, "{BLANK}"}, {1u, "{SIDBL}"}, {2u, "{UNKWN}"}}) {
    MUM_LabelForBlank(&l, kind);
    EXPECT_EQ(text_of(l), tag);
  }
  // For {SIDBL} the name does not count, and the same goes for {CLEAN} below. For {SIDNA} the name
  // must agree, though not in case.
  const MEDIA_LABEL sidbl_a = label("{SIDBL}", "A"), sidbl_b = label("{SIDBL}", "B");
  EXPECT_TRUE(MUM_LabelsCorrespond(&sidbl_a, &sidbl_b));
  const MEDIA_LABEL mon = label("{SIDNA}", "MONDAY"), mon_lower = label("{SIDNA}", "monday");
  EXPECT_TRUE(MUM_LabelsCorrespond(&mon, &mon_lower));
  // The tag counts too: {SIDDP}MONDAY does not correspond to {SIDNA}MONDAY although the names are
  // equal.
  const MEDIA_LABEL tue = label("{SIDNA}", "TUESDAY"), dup = label("{SIDDP}", "MONDAY");
  EXPECT_FALSE(MUM_LabelsCorrespond(&mon, &tue));
  EXPECT_FALSE(MUM_LabelsCorrespond(&mon, &dup));
  const MEDIA_LABEL clean_a = label("{CLEAN}", ""), clean_b = label("{CLEAN}", "X");
  EXPECT_TRUE(MUM_LabelsCorrespond(&clean_a, &clean_b));
}

TEST_F(MediaManager, ScanOfTheChangerFindsLabelledBlankAndCleaningMedia) {
  ASSERT_EQ(MUM_ScanDevices(manager_), nullptr);
  ASSERT_EQ(manager_->devices.size(), 2u);
  EXPECT_EQ(manager_->loaders_present, 1u);
  EXPECT_STREQ(manager_->devices[0].name, "LIBRARY_A");
  ASSERT_EQ(MUM_SetWanted(manager_, nullptr), nullptr);
  ASSERT_EQ(manager_->candidates.size(), 6u);
  ASSERT_EQ(MUM_ScanMedia(manager_), nullptr);
  // Nothing is known yet of the cartridges' labels: they are unformatted
  // for now and the loader asks for an inventory; the cleaning cartridge is
  // known by its bar code.
  EXPECT_EQ(manager_->loader_status_unknown, 1u);
  const MOUNTREQ* cleaning = find("{CLEAN}", "");
  ASSERT_NE(cleaning, nullptr);
  EXPECT_EQ(cleaning->condition, MUM_C_CLEANING);
  EXPECT_NE(find("{UNFMT}", ""), nullptr);

  std::uint32_t verdict = 0;
  ASSERT_EQ(MUM_InventoryLoaders(manager_, &verdict), nullptr);
  EXPECT_EQ(verdict, 5u);
  // The inventory learns the labels; this second scan brings them into the candidates. Entries are
  // therefore looked up after it, and none is left as {UNFMT}.
  ASSERT_EQ(MUM_ScanMedia(manager_), nullptr);
  EXPECT_EQ(manager_->loader_status_unknown, 0u);
  const MOUNTREQ* mon = find("{SIDNA}", "MONDAY");
  const MOUNTREQ* tue = find("{SIDNA}", "TUESDAY");
  const MOUNTREQ* blank = find("{SIDBL}", "");
  ASSERT_TRUE(mon && tue && blank);
  EXPECT_EQ(mon->loader, media_.drive(0)->loader);
  EXPECT_EQ(mon->element.address, EmulatedMedia::kSlot0);
  EXPECT_EQ(mon->rank, 1u);
  EXPECT_NE(mon->target, nullptr);
  EXPECT_STREQ(mon->volume_tag, "VOL001");
  // The condition is a set of bits. Here one bit is tested and others may be set, while the
  // cleaning cartridge must have exactly its own mark.
  EXPECT_TRUE(blank->condition & MUM_C_FOUND_ANY);
  EXPECT_EQ(find("{CLEAN}", "")->condition, MUM_C_CLEANING);
  EXPECT_EQ(find("{UNFMT}", ""), nullptr);

  // The prompt's list records: label, location (slot 1) and the marks.
  manager_->prompt_filter = 3;
  std::uint8_t record[166] = {};
  bool listed = false;
  // The subtraction gives a valid index because find returns an element of this same vector. The
  // record carries that index at offset 26, which ties a line of the prompt to its candidate.
  const auto index = static_cast<std::uint32_t>(mon - manager_->candidates.data());
  MUM_PromptEntry(manager_, index, record, &listed);
  ASSERT_TRUE(listed);
  EXPECT_EQ(qv::get_le32(record + 26), index);
  EXPECT_EQ(record[25], 1u);
  EXPECT_EQ(qv::get_le32(record + 36), 0x2D0046u);  // a storage element
  // The location is text that counts slots from 1, so the cartridge at kSlot0 shows as 1 and not
  // as its element address.
  EXPECT_STREQ(reinterpret_cast<char*>(record + 126), "1");
  EXPECT_STREQ(reinterpret_cast<char*>(record + 93), "VOL001");
}

TEST_F(MediaManager, AttendedMountThroughThePromptMovesTheMediumIntoADrive) {
  progress_->quiet = 0;              // attended: the operator chooses at the prompt
  operator_.replies[0x2D0051] = 17;  // yes to the inventory
  // Set before the scans, but without effect until the prompt polls for an answer and a placed
  // candidate has this name.
  monitor_.choose = "MONDAY";
  ASSERT_EQ(MUM_ScanDevices(manager_), nullptr);
  ASSERT_EQ(MUM_SetWanted(manager_, nullptr), nullptr);
  ASSERT_EQ(MUM_ScanMedia(manager_), nullptr);
  ASSERT_EQ(MUM_WaitForMedium(manager_), nullptr);
  // What is recorded is the code of the question, 0x2D0030, whereas the reply is looked up by the
  // reply set, 0x2D0051.
  EXPECT_EQ(operator_.asked.front(), 0x2D0030u);  // the inventory question
  EXPECT_GE(monitor_.shown, 1);
  EXPECT_GE(monitor_.ended, 1);
  bool offered = false;
  for (const auto& item : monitor_.items)
    offered =
        offered || std::string(reinterpret_cast<const char*>(item.data() + 48)).find("MONDAY") !=
                       std::string::npos;
  EXPECT_TRUE(offered);
  ASSERT_NE(manager_->current, nullptr);
  EXPECT_EQ(text_of(manager_->current->label), "{SIDNA}MONDAY");
  MEDIA_DRIVE* drive = manager_->current->drive;
  ASSERT_NE(drive, nullptr);
  // The loader moved the cartridge out of its slot into that drive.
  EXPECT_EQ(media_.changer_->held(EmulatedMedia::kSlot0), nullptr);
  char text[64];
  MD_DriveLabelText(drive, text);
  EXPECT_STREQ(text, "{SIDNA}MONDAY");
  // The medium is readied before the drive is opened for its volume; releasing it afterwards
  // leaves the manager with no current entry.
  ASSERT_EQ(MUM_ReadyMedium(manager_), nullptr);
  MEDIA_VOLUME* medium = MUM_OpenDrive(manager_->current);
  ASSERT_NE(medium, nullptr);
  EXPECT_EQ(medium->state, 4u);
  ASSERT_EQ(MUM_ReleaseMedium(manager_), nullptr);
  EXPECT_EQ(manager_->current, nullptr);
}

TEST_F(MediaManager, QuietRestoreMountsTheWantedMediumWithoutAPrompt) {
  operator_.replies[0x2D0051] = 17;
  std::array<std::uint8_t, dbmedia::kSize> wanted{};
  qv::put_record_text(wanted.data(), dbmedia::kPrefix, 8, "{SIDNA}");
  // Lower case on purpose: the tape is labelled TUESDAY, and the mount has to find it regardless
  // of case.
  qv::put_record_text(wanted.data(), dbmedia::kLabel, 36, "tuesday");
  ASSERT_EQ(MUM_ScanDevices(manager_), nullptr);
  ASSERT_EQ(MUM_SetWanted(manager_, wanted.data()), nullptr);
  // A named medium gives one candidate, the wanted one itself, where a null wanted record gives
  // six.
  ASSERT_EQ(manager_->candidates.size(), 1u);
  ASSERT_EQ(MUM_ScanMedia(manager_), nullptr);
  ASSERT_EQ(MUM_WaitForMedium(manager_), nullptr);
  EXPECT_EQ(monitor_.shown, 0);
  ASSERT_NE(manager_->current, nullptr);
  ASSERT_NE(manager_->current->drive, nullptr);
  // TUESDAY was in the fourth slot, and an empty slot shows that the loader took the cartridge
  // from there.
  EXPECT_EQ(media_.changer_->held(EmulatedMedia::kSlot0 + 3), nullptr);
  char text[64];
  MD_DriveLabelText(manager_->current->drive, text);
  EXPECT_STREQ(text, "{SIDNA}TUESDAY");
}

TEST_F(MediaManager, AQuietWaitForAMissingMediumEndsAtItsBound) {
  std::array<std::uint8_t, dbmedia::kSize> wanted{};
  qv::put_record_text(wanted.data(), dbmedia::kPrefix, 8, "{SIDNA}");
  qv::put_record_text(wanted.data(), dbmedia::kLabel, 36, "NOT THERE");
  operator_.replies[0x2D0051] = 17;
  operator_.replies[0x2D0057] = 5;  // the operator would look again for ever
  // One second, so the repeated looking ends soon with the limit's error instead of going on with
  // the prepared reply.
  manager_->quiet_wait_limit_s = 1;
  ASSERT_EQ(MUM_ScanDevices(manager_), nullptr);
  ASSERT_EQ(MUM_SetWanted(manager_, wanted.data()), nullptr);
  ASSERT_EQ(MUM_ScanMedia(manager_), nullptr);
  ERRREC* e = MUM_WaitForMedium(manager_);
  ASSERT_NE(e, nullptr);
  // The whole chain is searched, as the limit need not be the record at its head.
  EXPECT_TRUE(EH_Contains(e, MUM_ERR_WAIT_LIMIT)) << e->code;
  EXPECT_EQ(manager_->current, nullptr);
  EH_Delete(e);
}

TEST(MediaManagerConfig, NoDeviceRecordsConfiguresTheDrivesItFinds) {
  EmulatedMedia media(2);
  std::vector<MUM_DEVICE_RECORD> records;
  MUM* m = MUM_New(media.list_, nullptr, 0x1200, std::make_unique<FakeStore>(&records));
  ERRREC* e = MUM_ScanDevices(m);
  EXPECT_EQ(e, nullptr) << (e ? e->code : 0);
  EH_Delete(e);
  // The scan has written one record for each of the two drives through the store, with the same
  // priorities, drive number and sequential mark that test_device_record uses.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(qv::record_text(records[0].data(), dbdevice::kLogicalName, 32), "DEFAULT_0_2");
  EXPECT_EQ(qv::record_text(records[1].data(), dbdevice::kLogicalName, 32), "DEFAULT_0_3");
  for (const auto& r : records) {
    EXPECT_EQ(r[dbdevice::kArchivePriority], 1u);
    EXPECT_EQ(r[dbdevice::kBackupPriority], 1u);
    EXPECT_EQ(r[dbdevice::kRestorePriority], 1u);
    EXPECT_EQ(r[dbdevice::kDrive], 255u);
    EXPECT_EQ(r[dbdevice::kIsSequential], 1u);
  }
  EXPECT_EQ(m->devices.size(), 2u);
  EXPECT_EQ(m->single_drive, 0u);
  MUM_Delete(m);
}

TEST_F(MediaManager, AConfiguredDriveThatIsMissingIsPutToTheOperator) {
  records_.push_back(test_device_record("LIBRARY_GONE", 9, false));  // nothing at target 9
  operator_.replies[0x2D0003] = 15;  // use the entry without its drive
  ASSERT_EQ(MUM_ScanDevices(manager_), nullptr);
  // Exactly one question is asked: the two drives that are present raise none.
  EXPECT_EQ(operator_.asked, (std::vector<std::uint32_t>{MUM_ERR_MISSING_DRIVE}));
  ASSERT_EQ(manager_->devices.size(), 3u);
  const auto gone =
      std::find_if(manager_->devices.begin(), manager_->devices.end(),
                   [](const MUM_DEVICE& d) { return !std::strcmp(d.name, "LIBRARY_GONE"); });
  ASSERT_NE(gone, manager_->devices.end());
  // The entry stays in the list with a null drive, so code that walks the devices has to allow for
  // that.
  EXPECT_EQ(gone->drive, nullptr);

  // Cancel ends the scan with the question and the cancel; a retry that
  // never finds the drive is bounded.
  for (std::uint16_t reply : {std::uint16_t{1}, std::uint16_t{7}}) {
    MUM_Destroy(manager_);
    // Cleared so that the count below covers this round's questions and not those of the scan
    // before.
    operator_.asked.clear();
    operator_.replies[0x2D0003] = reply;
    ERRREC* e = MUM_ScanDevices(manager_);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(EH_Contains(e, MUM_ERR_MISSING_DRIVE));
    EXPECT_EQ(EH_Contains(e, VQ_ERR_OPERATOR_CANCEL), reply == 1);
    EH_Delete(e);
    EXPECT_EQ(operator_.asked.size(), reply == 1 ? 1u : 20u);
  }
}

TEST(MediaDescriptions, ComputerNameIsNeverLeftUnset) {
  char field[49];
  // Filled with a visible character and no terminator, so the field cannot pass for a name unless
  // the call writes one.
  std::memset(field, 'x', sizeof field);
  JOB_GetComputerName(field);
  // The terminator must lie within the 49 bytes, which leaves at most 48 characters for the name,
  // and an empty name does not pass either.
  EXPECT_LT(std::strlen(field), sizeof field);
  EXPECT_GT(std::strlen(field), 0u);
}
