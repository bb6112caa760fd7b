// qv-mkmedia writes a tree onto a tape file; the tape goes into an emulated
// drive; the session is read through the drive (kestrin, the media
// driver), its index built, one file's data set sought and copied into the
// file-system agent byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "drivers/fenmoth/tests/emulated_media.h"
#include "jobproc/media_session.h"
#include "jobproc/session_index.h"
#include "platform/sms/tests/tsa_test_support.h"

namespace {

using qv::sms::testing::AgentHome;
using qv::sms::testing::read_file;
using qv::sms::testing::write_file;

// Gives the command's exit code, or -1 when it did not end by a normal exit, such as on a signal,
// so a check against 0 fails then too.
int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The contents follow from the length alone: byte 1, for example, is 7919 >> 3 = 989, cut to its
// low eight bits, 0xDD.
std::string data_of(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) >> 3);
  return s;
}

TEST(TapeRestore, ADataSetOfASessionOnAnEmulatedTapeIsCopiedIntoTheAgent) {
  qv::fenmoth::testing::EmulatedMedia media{1};
  AgentHome home;
  std::string source = home.home().sub("tree");
  std::filesystem::create_directories(source + "/reports/2026");
  write_file(source + "/readme", "read me");
  std::string wanted = data_of(700000);
  write_file(source + "/reports/2026/year.dat", wanted, 1700000000);
  write_file(source + "/reports/other", data_of(5000));
  std::string tape = media.tape_file("t0");
  // The single quotes keep the shell from interpreting the label's braces or the paths. The call
  // returns once the tool has ended, so the tape is written before it goes into the drive. With
  // blocks of 32768 bytes, the 700000 bytes of year.dat need at least 22 of them.
  ASSERT_EQ(run(std::string(QV_MKMEDIA) + " --label '{SIDNA}RESTORE' --block-size 32768 '" + tape +
                "' '" + source + "' > '" + home.home().sub("listing") + "'"),
            0);
  std::string listing = read_file(home.home().sub("listing"));
  EXPECT_NE(listing.find("HOME:reports/2026/year.dat"), std::string::npos) << listing;

  media.insert(0, "t0");
  media.add_drives();
  ERRREC* e = nullptr;
  MEDIA_VOLUME* medium = MD_OpenDriveMedium(media.drive(0), 1, &e);
  ASSERT_NE(medium, nullptr);
  EH_Delete(e);
  char label[64] = {};
  ASSERT_EQ(MD_ReadMediumLabel(medium, label), nullptr);
  EXPECT_STREQ(label, "{SIDNA}RESTORE");
  MEDIA_DATASET* session = nullptr;
  ASSERT_EQ(MD_SessionByNumber(medium, 0, &session), nullptr);
  qv::SessionSource part(session);
  std::unique_ptr<MX, void (*)(MX*)> pool(
      MX_New(MX_RESTORE_MINIMUM, MX_RESTORE_MAXIMUM, MX_RESTORE_BUFFER_SIZE, MX_RESTORE_LIMIT),
      MX_Delete);
  ASSERT_EQ(MX_AllocBuffers(pool.get()), nullptr);
  SI* index = SI_New(&e);
  ASSERT_EQ(SI_BuildFromMedia(index, &part, pool.get()), nullptr);
  std::uint32_t n = SI_Count(index);
  ASSERT_EQ(n, 6u);  // the root, readme, reports/, reports/2026/, its file, reports/other
  SI_ENTRY* entry = nullptr;
  // n is one past the last index, so it means "not found" until a match replaces it.
  std::uint32_t found = n;
  std::vector<std::uint8_t> names;
  for (std::uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(SI_GetEntry(index, &entry, i), nullptr);
    // The size is enough to pick out the file, as the other two hold 7 and 5000 bytes.
    if (entry->size == wanted.size()) {
      found = i;
      break;
    }
  }
  ASSERT_LT(found, n);
  EXPECT_EQ(entry->nameCount, 4u);
  ASSERT_EQ(MD_OpenSessionPart(session, 2), nullptr);
  FDM* stream = FDM_New(&part, pool.get(), 0, &e);
  ASSERT_NE(stream, nullptr);
  // The position comes from the index entry, so the index must still exist here.
  ASSERT_EQ(FDM_SeekDataSet(stream, entry->block, entry->offset, 1), nullptr);
  // The file alone, under another name, in the agent's resource root.
  std::vector<std::uint8_t> target = qv::sms::testing::fs_name_list({"year.dat"}, false);
  std::unique_ptr<qv::sms::FileTsa> tsa = home.agent();
  std::uint32_t handle = 0;
  ASSERT_EQ(
      tsa->OpenDataSetForRestore(0, reinterpret_cast<const SMNAMELIST*>(target.data()), 1, &handle),
      0);
  std::uint64_t copied = 0;
  e = FDM_WriteDataSetData(stream, tsa.get(), handle, &copied);
  ASSERT_EQ(e, nullptr);
  // The data set is closed before the file's contents and time are read back below.
  ASSERT_EQ(tsa->CloseDataSet(&handle), 0);
  // The stream was made over the part and the pool, which are destroyed at the end of the test, so
  // it is deleted before them.
  FDM_Delete(stream);
  SI_Delete(index);
  std::string got = read_file(home.path("year.dat"));
  EXPECT_EQ(got.size(), wanted.size());
  // A mismatch reports just a false value, where EXPECT_EQ would put both long strings into the
  // message.
  EXPECT_TRUE(got == wanted);
  // This is the time the source file was given, carried over by way of the tape.
  EXPECT_EQ(qv::sms::testing::mtime_of(home.path("year.dat")), 1700000000);
}

}  // namespace
