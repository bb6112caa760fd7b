// Progress records to the byte, as a monitor receives them: the status
// record (206) kept as the latest record, directories and files (208, 207)
// with the pending directory, and the totals (209, 210).
#include <cstring>

#include "foundation/path.h"
#include "jobnet/channel_message.h"
#include "jobproc/progress.h"
#include "platform/byte_codec.h"
#include "tests/system/monitor/link_fixture.h"

namespace {

using qv::monitor::type_of;
using Bytes = std::vector<std::uint8_t>;

class Progress : public qv::testing::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    progress_ = SPUI_New();
  }
  void TearDown() override {
    SPUI_Delete(progress_);
    LinkFixture::TearDown();
  }
  static Bytes PathRecord(std::uint32_t type, const std::string& text) {
    Bytes m(23 + text.size());
    qv::jcm::build_header(m.data(), m.size(), nullptr, type);
    std::memcpy(m.data() + 22, text.data(), text.size());
    return m;
  }
  PATH* Path(const char* text) {
    PATH* p = PATH_New(512);
    EXPECT_EQ(PATH_SetText(p, text), 0);
    return p;
  }
  SPUI* progress_ = nullptr;
};

TEST_F(Progress, TheStatusRecordToTheByteAndAsTheLatestRecord) {
  SPUI_SetOperation(progress_, 0x170021);
  SPUI_SetMedia(progress_, "TAPE-0001");
  SPUI_SetDevice(progress_, std::string(60, 'D').c_str());  // cut to its 40-byte field
  SPUI_SetSession(progress_, "Session 3");
  SPUI_OnDriverMessage(progress_, 0x2D0007);

  Bytes want(384, 0);
  qv::jcm::build_header(want.data(), want.size(), nullptr, JCM_JOB_STATUS);
  qv::put_le32(want.data() + 22, 0x170021);
  qv::put_le32(want.data() + 30, 0x2D0007);
  std::memcpy(want.data() + 69, "TAPE-0001", 9);
  std::memset(want.data() + 114, 'D', 39);
  std::memcpy(want.data() + 154, "Session 3", 9);
  qv::put_le32(want.data() + 380, static_cast<std::uint32_t>(link_->startTime));

  // A monitor joining now starts with the current picture.
  auto a = Join();
  EXPECT_EQ(type_of(Read(*a)), JCM_ELAPSED);
  EXPECT_EQ(Read(*a), want);
  // Each change is sent whole.
  SPUI_SetPhase(progress_, 0x170030, nullptr);
  qv::put_le32(want.data() + 26, 0x170030);
  EXPECT_EQ(Read(*a), want);
}

TEST_F(Progress, DirectoriesAndFilesWithThePendingDirectory) {
  // Without monitors nothing is sent, and the directory is pending.
  PATH* first = Path("SRV/VOL:DATA\\ONE.TXT");
  SPUI_SetPath(progress_, first);
  EXPECT_TRUE(qv::spui_directory_pending());
  auto a = Join();
  EXPECT_EQ(type_of(Read(*a)), JCM_ELAPSED);
  WaitForMonitors(1);

  PATH* second = Path("SRV/VOL:DATA\\TWO.TXT");
  SPUI_SetPath(progress_, second);
  EXPECT_EQ(Read(*a), PathRecord(JCM_CURRENT_PATH, "\\DATA"));
  EXPECT_EQ(Read(*a), PathRecord(JCM_CURRENT_FILE, "TWO.TXT"));
  EXPECT_FALSE(qv::spui_directory_pending());
  // Same directory: the file alone; another directory: 208 first.
  SPUI_SetPath(progress_, first);
  EXPECT_EQ(Read(*a), PathRecord(JCM_CURRENT_FILE, "ONE.TXT"));
  PATH* other = Path("SRV/VOL:DATA\\SUB\\THREE.TXT");
  SPUI_SetPath(progress_, other);
  EXPECT_EQ(Read(*a), PathRecord(JCM_CURRENT_PATH, "\\DATA\\SUB"));
  EXPECT_EQ(Read(*a), PathRecord(JCM_CURRENT_FILE, "THREE.TXT"));
  // The path object is as it was (the resource prefix is not part of the
  // path text).
  EXPECT_STREQ(PATH_GetPathText(other), "\\DATA\\SUB\\THREE.TXT");
  // A new phase empties the directory.
  SPUI_EnterPhase(progress_, 0x170031, nullptr);
  EXPECT_EQ(type_of(Read(*a)), JCM_JOB_STATUS);
  EXPECT_EQ(Read(*a), PathRecord(JCM_CURRENT_PATH, ""));
  PATH_Delete(first);
  PATH_Delete(second);
  PATH_Delete(other);
}

TEST_F(Progress, TotalsToTheByte) {
  auto a = Join();
  EXPECT_EQ(type_of(Read(*a)), JCM_ELAPSED);
  WaitForMonitors(1);
  SPUI_PostScheduled(progress_, 1234.0, 56789012.0);
  SPUI_PostRemaining(progress_, 0.0, 0.0);
  Bytes want(57, 0);
  qv::jcm::build_header(want.data(), want.size(), nullptr, JCM_SCHEDULED_TOTALS);
  const std::string items = std::string(9, ' ') + "1,234";     // 14 characters
  const std::string bytes = std::string(11, ' ') + "54.158M";  // 18 characters
  std::memcpy(want.data() + 22, items.data(), items.size());
  std::memcpy(want.data() + 37, bytes.data(), bytes.size());
  Bytes got = Read(*a);
  EXPECT_EQ(got, want) << qv::monitor::describe(got);
  got = Read(*a);
  EXPECT_EQ(type_of(got), JCM_REMAINING_TOTALS);
  EXPECT_EQ(got.size(), 57u);
}

}  // namespace
