// The media job's mount rules: the wanted entries by operation and their
// condition words, and whole mounts of run requests over an emulated
// changer with two drives (a verify of a named medium, a copy from a
// labelled medium onto a blank one in the other drive, the refusals).
#include "mediajob/media_mount.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "database/device_records.h"
#include "drivers/fenmoth/tests/emulated_media.h"
#include "foundation/error_record.h"
#include "foundation/resource_name.h"
#include "foundation/tests/fake_time.h"
#include "jobproc/media_labels.h"
#include "jobproc/progress.h"
#include "jobproc/tests/media_device_record.h"
#include "mediajob/media_job.h"
#include "platform/byte_codec.h"

using qv::fenmoth::testing::EmulatedMedia;

namespace {

// Codes in link order: front is the head of the chain and back() the record linked last, where the
// mount tests look for the job's own code. An empty result stands for a null chain, so [0] may be
// used only on a real error.
std::vector<std::uint32_t> codes(const ERRREC* chain) {
  std::vector<std::uint32_t> out;
  for (const ERRREC* e = chain; e; e = e->next) out.push_back(e->code);
  return out;
}

// Builds a raw medium record from zeroed bytes; the id goes in as 16 bits, low byte first, so 7
// becomes 07 00. The prefix is fixed, so a medium made here belongs to the {SIDNA} class whatever
// its name.
VQUT_MEDIA_RECORD media_record(const char* name, std::uint16_t id) {
  VQUT_MEDIA_RECORD r{};
  qv::put_le16(r.data() + dbmedia::kId, id);
  qv::put_record_text(r.data(), dbmedia::kPrefix, 8, "{SIDNA}");
  qv::put_record_text(r.data(), dbmedia::kLabel, 36, name);
  return r;
}

// Serves the device records through a pointer, not a copy, so the vector must outlive the store.
// Writes are accepted and dropped, each name counts as known, and no bar code finds a medium.
class FakeDeviceStore : public MumDeviceStore {
 public:
  explicit FakeDeviceStore(const std::vector<MUM_DEVICE_RECORD>* records) : records_(records) {}
  ERRREC* read_devices(std::vector<MUM_DEVICE_RECORD>* out) override {
    *out = *records_;
    return nullptr;
  }
  ERRREC* write_device(const MUM_DEVICE_RECORD&) override { return nullptr; }
  bool media_has_name(const char*) override { return true; }
  bool media_by_bar_code(const char*, MEDIA_LABEL*) override { return false; }

 private:
  const std::vector<MUM_DEVICE_RECORD>* records_;
};

// The mount's view of the database, held in two vectors that a test may replace before it mounts.
class FakeMountStore : public VqutMountStore {
 public:
  ERRREC* find_device(const char* name, MUM_DEVICE_RECORD* record) override {
    // The whole logical name has to match. On a miss the record is left as it was and an error is
    // returned, which the test of unknown device names relies on.
    for (const auto& r : devices)
      if (qv::record_text(r.data(), dbdevice::kLogicalName, dbdevice::kLogicalNameSize) == name) {
        *record = r;
        return nullptr;
      }
    return EH_New(EH_Code(8, 1), nullptr, nullptr);
  }
  ERRREC* each_medium(const std::function<void(const VQUT_MEDIA_RECORD&)>& visit) override {
    for (const auto& r : media) visit(r);
    return nullptr;
  }
  std::unique_ptr<MumDeviceStore> device_store() override {
    // The new store points at this object's own devices, so it must not be used after this object
    // is gone.
    return std::make_unique<FakeDeviceStore>(&devices);
  }
  std::vector<MUM_DEVICE_RECORD> devices;
  std::vector<VQUT_MEDIA_RECORD> media;
};

std::string tag_of(const MOUNTREQ& r) { return std::string(r.label.tag); }

// A mount over the emulated changer: an operator who says yes to
// everything (4) but the inventory question (17: take one) unless told
// otherwise.
class MediaMount : public ::testing::Test {
 protected:
  void SetUp() override {
    media_.add_drives();
    media_.stock_library();
    // The record order follows the drives: LIBRARY_B is the changer's drive(1), which the copy
    // test checks for its target.
    store_.devices = {test_device_record("LIBRARY_A", 2, true),
                      test_device_record("LIBRARY_B", 3, true)};
    progress_ = SPUI_New();
    mount_.drives = media_.list_;
    mount_.progress = progress_;
    mount_.store = &store_;
    // The report hook owns the chain it is given: it keeps the codes and deletes the records.
    mount_.report = [this](ERRREC* chain) {
      for (std::uint32_t c : codes(chain)) reported_.push_back(c);
      EH_Delete(chain);
    };
    // The ask callback captures nothing, so the fixture travels in ask_data and is cast back
    // inside.
    mount_.usePrompts = [this](MUM* m) {
      m->ask_data = this;
      m->ask = [](void* data, ERRREC* chain, std::uint32_t reply_set) -> std::uint16_t {
        auto* self = static_cast<MediaMount*>(data);
        // Each question is noted before it is answered, so tests can count how often one was
        // asked.
        self->asked_.push_back(reply_set);
        EH_Delete(chain);
        auto it = self->replies_.find(reply_set);
        // A reply set by the test wins over both defaults. With replies_[0x2D004D] = 3 that
        // question gets 3, while others still get 17 or 4.
        return it != self->replies_.end() ? it->second : reply_set == 0x2D0051 ? 17 : 4;
      };
    };
  }

  // The mount goes first because its manager was given the progress object, which is deleted last.
  // Some tests have already released and finished by now, so both calls must accept being
  // repeated.
  void TearDown() override {
    VQUT_ReleaseMount(&job_, &mount_);
    VQUT_FinishRequest(&job_);
    SPUI_Delete(progress_);
  }

  // Prepares the request of this parameter text (quiet).
  void prepare(const std::string& text) {
    const std::string file = media_.home_.path() + "/job.par";
    std::ofstream(file) << text;
    qv::jcm::RunJob request;
    request.parameterPath = file;
    request.quiet = 1;
    // An ASSERT here leaves only this helper; the calling test goes on. The code is streamed only
    // on failure, so a null chain is not dereferenced.
    ERRREC* e = VQUT_PrepareRequest(&job_, request);
    ASSERT_EQ(e, nullptr) << e->code;
  }

  // Reads the label off the medium itself and joins tag and name: "{SIDNA}MONDAY" for a named
  // medium, just "{SIDBL}" when the name is empty.
  std::string label_of(MEDIA_VOLUME* medium) {
    if (!medium) return "(none)";
    MEDIA_LABEL label{};
    MUM_ClassifyDriveMedium(&label, medium);
    return std::string(label.tag) + label.name;
  }

  EmulatedMedia media_{2, "exabyte-exb-210"};
  FakeMountStore store_;
  SPUI* progress_ = nullptr;
  VQUT_MOUNT mount_;
  VQUT_JOB job_;
  std::vector<std::uint32_t> asked_, reported_;
  qv::testing::FakeTime time_;
  std::map<std::uint32_t, std::uint16_t> replies_;
};

}  // namespace

TEST(MountRules, ConditionWords) {
  struct Case {
    std::uint16_t op;
    bool source;
    const char* tag;
    std::uint32_t word;
  };
  // The word depends on the side as well as the tag: for MC, {SIDBL} gives 0x2000000 as a source
  // but 4 as a target.
  const Case table[] = {
      {VQUT_OP_MC, true, "{UNKWN}", 0x2000000},
      {VQUT_OP_MC, true, "{SIDBL}", 0x2000000},
      {VQUT_OP_MC, true, "{SIDNA}", 4},
      {VQUT_OP_MC, false, "{SIDBL}", 4},
      {VQUT_OP_MC, false, "{UNFMT}", 0x2000000},
      {VQUT_OP_MF, true, "{UNKWN}", 0x2000000},
      {VQUT_OP_MF, true, "{SIDNA}", 0x800},
      {VQUT_OP_MF, true, "{SIDBL}", 4},
      {VQUT_OP_MV, true, "{BLANK}", 0x2000000},
      {VQUT_OP_MD, true, "{SIDXP}", 4},
      {VQUT_OP_ME, true, "{SIDBL}", 0x2000000},
      {VQUT_OP_ME, true, "{_TPA_}", 0x800},
      {VQUT_OP_MS, true, "{SIDBL}", 4},
      {VQUT_OP_MS, true, "{SIDF_}", 0x800},
      {0x130E, true, "{SIDBL}", 0},
      {0x1311, true, "{UNKWN}", 0},
      {VQUT_OP_MT, true, "{UNKWN}", 4},
      {0x1309, true, "{SIDNA}", 4},
  };
  for (const Case& c : table)
    EXPECT_EQ(VQUT_MarkWanted(c.op, c.source, c.tag), c.word)
        << std::hex << c.op << " " << c.source << " " << c.tag;
}

// The limit is one more than the longest result. Fifty characters cut to 42 keep the first 19 and
// the last 19 around three dots, 41 in all, and a text of 41 comes back unchanged.
TEST(MountRules, ShortenMiddle) {
  std::string text;
  for (int i = 1; i <= 50; ++i) text += static_cast<char>('A' + (i % 26));
  const std::string cut = STR_ShortenMiddle(text, 42);
  EXPECT_EQ(cut.size(), 41u);
  EXPECT_EQ(cut, text.substr(0, 19) + "..." + text.substr(31));
  EXPECT_EQ(STR_ShortenMiddle(text.substr(0, 41), 42), text.substr(0, 41));
}

TEST(MountRules, ShowOperationPutsTheResourceInTheStatusRecord) {
  SPUI* progress = SPUI_New();
  RESNAME* name = RESNAME_New();
  (void)RESNAME_Parse(name, "[HOST.QVTSA]HOST/HOME");
  char text[RESNAME_TEXT_SIZE] = "";
  RESNAME_GetDisplayText(name, text);
  // Guards the comparisons below, which would prove little if the display text had come out empty.
  EXPECT_NE(std::string(text).find("HOME"), std::string::npos) << text;
  VQUT_ShowOperation(progress, 0x24000D, name);
  EXPECT_EQ(qv::get_le32(progress->status + spui::kOperation), 0x24000Du);
  EXPECT_STREQ(reinterpret_cast<const char*>(progress->status + spui::kResource), text);
  VQUT_ShowOperation(progress, 0x24000E, nullptr);  // the resource stays
  EXPECT_EQ(qv::get_le32(progress->status + spui::kOperation), 0x24000Eu);
  EXPECT_STREQ(reinterpret_cast<const char*>(progress->status + spui::kResource), text);
  RESNAME_Delete(name);
  SPUI_Delete(progress);
}

// Calls VQUT_SetWanted directly on a manager built for each row, so the order of the entries is
// checked without moving a medium. The stored ARCHIVE 1 explains why {SIDNA} comes twice for MV:
// first the known medium, then the wildcard of its class.
TEST_F(MediaMount, WantedEntriesByOperation) {
  store_.media = {media_record("ARCHIVE 1", 7)};
  struct Case {
    const char* text;
    std::vector<std::string> tags;
  };
  const std::vector<Case> table = {
      {"/OP=MC\n/L{SIDNA}MONDAY\n/TDLIBRARY_B\n", {"{SIDNA}"}},
      {"/OP=MT\n",
       {"{SIDNA}", "{_TPA_}", "{SIDDP}", "{_DUP_}", "{SIDXP}", "{XPORT}", "{SIDF_}", "{SIDBL}",
        "{BLANK}", "{UNFMT}"}},
      {"/OP=MV\n", {"{SIDNA}", "{SIDXP}", "{SIDNA}", "{SIDDP}", "{XPORT}", "{_DUP_}", "{_TPA_}"}},
      {"/OP=ME\n", {"{SIDDP}", "{SIDXP}", "{SIDF_}", "{SIDNA}"}},
      {"/OP=MS\n", {"{SIDBL}", "{SIDDP}", "{SIDXP}", "{SIDF_}", "{SIDNA}"}},
      {"/OP=DST\n", {"{SIDBL}"}},
      {"/OP=LU\n", {"  ANY  "}},
      {"/OP=LI\n", {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.text);
    prepare(c.text);
    VQUT_ReleaseMount(&job_, &mount_);
    mount_.manager = MUM_New(media_.list_, progress_, job_.operation, store_.device_store());
    mount_.sourceMount = 1;
    mount_.hasWanted = false;
    // The wanted record is filled in by hand because this test skips VQUT_MountMedia.
    if (job_.set->lGiven) {
      mount_.hasWanted = true;
      mount_.wanted = media_record("MONDAY", 1);
    }
    mount_.manager->single_drive = 1;  // no refusal of a quiet request
    ERRREC* e = VQUT_SetWanted(&mount_);
    EXPECT_EQ(e, nullptr);
    EH_Delete(e);
    std::vector<std::string> tags;
    for (const MOUNTREQ& r : mount_.manager->candidates) tags.push_back(tag_of(r));
    EXPECT_EQ(tags, c.tags);
    // Converted to a string because comparing the two pointers would compare addresses, not text.
    if (std::string(c.text) == "/OP=MV\n") {
      const MOUNTREQ& known = mount_.manager->candidates.front();
      EXPECT_STREQ(known.label.name, "ARCHIVE 1");
      EXPECT_EQ(known.wildcard, 0u);
      EXPECT_EQ(known.medium_id, 7u);
      EXPECT_EQ(mount_.manager->candidates[1].wildcard, 1u);
    }
    if (job_.set->lGiven) {
      EXPECT_EQ(mount_.manager->candidates.front().condition, 0u);
    }
    // LI is the row without entries, and the one that leaves the flag at 0.
    EXPECT_EQ(mount_.manager->rule_flag, std::string(c.text) == "/OP=LI\n" ? 0u : 1u);
    // The next row prepares the same job again, so this request has to be finished first.
    VQUT_FinishRequest(&job_);
  }
}

TEST_F(MediaMount, CopyTargetEntriesFollowTheSourceClass) {
  struct Case {
    const char* source;
    std::vector<std::string> labels;
  };
  // A {SIDNA} source prefers the {SIDDP} medium carrying its own name and falls back to a blank
  // one; a {SIDDP} source reverses that order. The other two classes accept only a blank.
  const Case table[] = {
      {"{SIDNA}", {"{SIDDP}SRC", "{SIDBL}"}},
      {"{SIDDP}", {"{SIDBL}", "{SIDDP}SRC"}},
      {"{SIDXP}", {"{SIDBL}"}},
      {"{_TPA_}", {"{SIDBL}"}},
  };
  prepare("/OP=MC\n/L{SIDNA}MONDAY\n/TDLIBRARY_B\n");
  for (const Case& c : table) {
    SCOPED_TRACE(c.source);
    VQUT_ReleaseMount(nullptr, &mount_);
    mount_.manager = MUM_New(media_.list_, progress_, VQUT_OP_MC, store_.device_store());
    mount_.sourceMount = 0;
    mount_.hasWanted = false;
    // The label lives on from row to row, so it is emptied before the tag and the name are
    // appended.
    MUM_ClearLabel(&mount_.sourceLabel);
    MUM_StrNCat(mount_.sourceLabel.tag, c.source, 7);
    MUM_StrNCat(mount_.sourceLabel.name, "SRC", 44);
    ERRREC* e = VQUT_SetWanted(&mount_);  // quiet, two drives: the target is not refused
    EXPECT_EQ(e, nullptr);
    EH_Delete(e);
    std::vector<std::string> labels;
    for (const MOUNTREQ& r : mount_.manager->candidates) {
      labels.push_back(std::string(r.label.tag) + r.label.name);
      EXPECT_EQ(r.wildcard, 1u);
    }
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(mount_.manager->default_codes[0], 0x4B002Au);
  }
}

TEST_F(MediaMount, QuietVerifyOfANamedMediumMountsIt) {
  prepare("/OP=MV\n/L{SIDNA}TUESDAY\n");
  ERRREC* e = VQUT_MountMedia(&job_, &mount_);
  ASSERT_EQ(e, nullptr) << std::hex << codes(e)[0];
  ASSERT_NE(job_.manager, nullptr);
  EXPECT_EQ(label_of(job_.firstMedium), "{SIDNA}TUESDAY");
  EXPECT_EQ(job_.secondMedium, nullptr);
  // TUESDAY started in this slot; finding it empty shows that the changer really moved the medium.
  EXPECT_EQ(media_.changer_->held(EmulatedMedia::kSlot0 + 3), nullptr);  // moved into a drive
  // Reading operations never ask to confirm the medium.
  EXPECT_EQ(std::count(asked_.begin(), asked_.end(), 0x2D004Du), 0);
}

TEST_F(MediaMount, QuietRequestWithoutALabelOnSeveralDrivesIsRefused) {
  prepare("/OP=MV\n");
  ERRREC* e = VQUT_MountMedia(&job_, &mount_);
  // The whole chain is compared, so the refusal must stand alone with no further record linked to
  // it.
  EXPECT_EQ(codes(e), std::vector<std::uint32_t>{MUM_ERR_QUIET_NEEDS_LABEL});
  EH_Delete(e);
  EXPECT_EQ(job_.firstMedium, nullptr);
}

TEST_F(MediaMount, QuietInventoryNamingItsDriveIsNotRefused) {
  // /U says where to look: the refusal's own text offers it beside /L.
  prepare("/OP=LI\n/ULIBRARY_A\n");
  ERRREC* e = VQUT_MountMedia(&job_, &mount_);
  EXPECT_EQ(e, nullptr) << std::hex << (e ? codes(e)[0] : 0);
  EH_Delete(e);
}

TEST_F(MediaMount, CopyMountsTheSourceThenABlankTargetInTheOtherDrive) {
  prepare("/OP=MC\n/L{SIDNA}MONDAY\n/TDLIBRARY_B\n");
  ERRREC* e = VQUT_MountMedia(&job_, &mount_);
  ASSERT_EQ(e, nullptr) << std::hex << codes(e)[0];
  // The fields run against the mount order: the source, mounted first, is secondMedium and the
  // target is firstMedium. In a verify the only medium is firstMedium.
  EXPECT_EQ(label_of(job_.secondMedium), "{SIDNA}MONDAY");
  EXPECT_EQ(label_of(job_.firstMedium), "{SIDBL}");
  ASSERT_NE(job_.firstMedium, nullptr);
  ASSERT_NE(job_.secondMedium, nullptr);
  EXPECT_NE(job_.firstMedium->drive, job_.secondMedium->drive);
  EXPECT_EQ(job_.firstMedium->drive, media_.drive(1));  // LIBRARY_B
  // The writable target was confirmed with the operator once.
  EXPECT_EQ(std::count(asked_.begin(), asked_.end(), 0x2D004Du), 1);
  EXPECT_EQ(job_.firstMedium->state, 4u);
  EXPECT_EQ(job_.secondMedium->state, 4u);
}

TEST_F(MediaMount, RefusedTargetFailsTheCopy) {
  replies_[0x2D004D] = 3;  // the operator rejects the target
  prepare("/OP=MC\n/L{SIDNA}MONDAY\n/TDLIBRARY_B\n");
  ERRREC* e = VQUT_MountMedia(&job_, &mount_);
  ASSERT_NE(e, nullptr);
  // The operator's rejection may sit anywhere in the chain, but the record linked last must say
  // that the target mount failed.
  EXPECT_TRUE(EH_Contains(e, MUM_ERR_CONFIRM_REJECTED));
  EXPECT_EQ(codes(e).back(), VQUT_ERR_TARGET_MOUNT);
  EH_Delete(e);
}

TEST_F(MediaMount, CopyTargetOnTheSourceDriveHasNoDrive) {
  // The source takes LIBRARY_A, and /TD allows the target no other drive, so none is left for it
  // although LIBRARY_B is free.
  prepare("/OP=MC\n/L{SIDNA}MONDAY\n/ULIBRARY_A\n/TDLIBRARY_A\n");
  ERRREC* e = VQUT_MountMedia(&job_, &mount_);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(EH_Contains(e, MUM_ERR_NO_USABLE_DRIVE)) << std::hex << codes(e)[0];
  EXPECT_EQ(codes(e).back(), VQUT_ERR_TARGET_MOUNT);
  EH_Delete(e);
  // The source stays mounted and open until the request ends.
  EXPECT_EQ(label_of(job_.secondMedium), "{SIDNA}MONDAY");
}

// Covers both ways to name a device: /U for where the source is and /TD for the copy's target.
// Either must end in the same code and carry the name as typed.
TEST_F(MediaMount, UnknownDeviceNamesAreRefused) {
  for (const char* text :
       {"/OP=MV\n/L{SIDNA}MONDAY\n/UNO_SUCH\n", "/OP=MC\n/L{SIDNA}MONDAY\n/TDNO_SUCH\n"}) {
    SCOPED_TRACE(text);
    prepare(text);
    ERRREC* e = VQUT_MountMedia(&job_, &mount_);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(codes(e).back(), VQUT_ERR_NO_DEVICE);
    const ERRREC* last = e;
    while (last->next) last = last->next;
    // Stops before the argument is indexed if the record carries none.
    ASSERT_GT(last->packedCount, 0);
    EXPECT_STREQ(last->packedArgs[0].s, "NO_SUCH");
    EH_Delete(e);
    VQUT_ReleaseMount(&job_, &mount_);
    VQUT_FinishRequest(&job_);
  }
}

TEST_F(MediaMount, NoUsableDriveIsRetriedUntilCancelled) {
  // The only device's drive is missing; the operator takes the entry
  // without its drive (15), so no drive is usable.
  store_.devices = {test_device_record("GONE", 9, false)};
  replies_[0x2D0001] = 15;
  int checks = 0;
  // The first two checks let the mount go on and the third cancels it, so exactly two retry waits
  // fit in between.
  mount_.checkCancel = [&checks]() -> ERRREC* {
    return ++checks == 3 ? EH_New(EH_Code(23, 15), nullptr, nullptr) : nullptr;
  };
  prepare("/OP=MV\n/L{SIDNA}MONDAY\n");
  ERRREC* e = VQUT_MountMedia(&job_, &mount_);
  // Only the cancel code comes back; the lack of a usable drive, which caused the retries, is not
  // in the chain.
  EXPECT_EQ(codes(e), std::vector<std::uint32_t>{EH_Code(23, 15)});
  EH_Delete(e);
  const std::vector<std::uint32_t> sleeps = time_.sleeps();
  // Only waits of the retry length are counted, so other sleeps during the mount do not disturb
  // the result.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), VQUT_MOUNT_RETRY_MS), 2);
}
