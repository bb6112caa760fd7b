// qv-mkmedia's library: a directory tree written as a session onto a tape
// file, read back through the media driver, the session index and the
// media data stream, and every file copied into the file-system agent byte
// for byte; a second session appended to the same medium.
#include "tools/qv-mkmedia/tree_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "jobproc/media_session.h"
#include "jobproc/session_index.h"
#include "platform/sms/tests/tsa_test_support.h"

namespace {

using qv::sms::testing::AgentHome;
using qv::sms::testing::read_file;
using qv::sms::testing::write_file;

// Repeatable filler from a linear congruential generator. Unsigned arithmetic wraps by definition,
// so a seed gives the same bytes in each run, and the byte is taken from the middle bits because
// the low ones repeat quickly.
std::string bytes_of(std::size_t n, int seed) {
  std::string s(n, '\0');
  unsigned x = static_cast<unsigned>(seed) * 2654435761u + 7;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

TEST(TreeSession, ATreeWrittenToATapeFileIsRestoredIntoTheAgentByteForByte) {
  AgentHome home;
  std::string source = home.home().sub("source");
  std::filesystem::create_directories(source + "/docs/deep");
  std::filesystem::create_directories(source + "/empty");
  std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", "hello"},
      {"docs/big.bin", bytes_of(300000, 1)},
      {"docs/deep/z", bytes_of(65536 - 40, 2)},
      {"docs/empty-file", ""},
      {"zz", bytes_of(131072, 3)},
  };
  for (const auto& f : files) write_file(source + "/" + f.first, f.second, 1600000000);
  std::string tape = home.home().sub("media.qvtape");
  std::vector<qv::mkmedia::WrittenDataSet> written;
  {
    // The inner scope closes the medium before it is opened again below, so the reading half
    // depends on what is in the file and not on state left in memory.
    std::unique_ptr<qv::mkmedia::MediumFile> medium;
    qv::mkmedia::MediumFileOptions options;
    options.block_size = 4096;
    ERRREC* e = qv::mkmedia::open_medium_file(tape, options, &medium);
    ASSERT_EQ(e, nullptr);
    qv::mkmedia::TreeSessionOptions s;
    s.source = source;
    s.buffer_size = 16384;
    ASSERT_EQ(qv::mkmedia::write_tree_session(medium->medium, s, &written), nullptr);
    // The second session holds the same tree, and its positions are not collected. The loop below
    // compares it with those of the first, so block and offset must not depend on where the
    // session lies on the tape.
    s.session_name = "DC2";
    ASSERT_EQ(qv::mkmedia::write_tree_session(medium->medium, s, nullptr), nullptr);
  }
  // Five files and four directories, the source itself included.
  ASSERT_EQ(written.size(), 9u);
  EXPECT_EQ(written[0].name, "HOME:");
  EXPECT_EQ(written[1].name, "HOME:a.txt");
  EXPECT_EQ(written[2].name, "HOME:docs/");

  std::unique_ptr<qv::mkmedia::MediumFile> medium;
  ASSERT_EQ(qv::mkmedia::open_medium_file(tape, {}, &medium), nullptr);
  for (std::uint32_t number = 0; number < 2; ++number) {
    MEDIA_DATASET* session = nullptr;
    ASSERT_EQ(MD_SessionByNumber(medium->medium, number, &session), nullptr);
    qv::SessionSource source_part(session);
    // The pool and source_part are used by the stream, so both are declared before it and outlive
    // the FDM_Delete call below.
    std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(3, 8, 0x4000, MX_RESTORE_LIMIT), MX_Delete);
    ASSERT_EQ(MX_AllocBuffers(pool.get()), nullptr);
    ERRREC* e = nullptr;
    SI* index = SI_New(&e);
    ASSERT_EQ(SI_BuildFromMedia(index, &source_part, pool.get()), nullptr);
    ASSERT_EQ(SI_Count(index), written.size());
    // Building the index has already read from this session, so part 2 is opened afresh before the
    // data stream starts.
    ASSERT_EQ(MD_OpenSessionPart(session, 2), nullptr);
    FDM* stream = FDM_New(&source_part, pool.get(), 0, &e);
    ASSERT_NE(stream, nullptr);
    std::unique_ptr<qv::sms::FileTsa> tsa = home.agent();
    // In session order: a directory is made before its contents.
    for (std::uint32_t i = 0; i < SI_Count(index); ++i) {
      SI_ENTRY* entry = nullptr;
      ASSERT_EQ(SI_GetEntry(index, &entry, i), nullptr);
      EXPECT_EQ(entry->block, written[i].block);
      EXPECT_EQ(entry->offset, written[i].offset);
      ASSERT_EQ(FDM_SeekDataSet(stream, entry->block, entry->offset, 1), nullptr);
      std::uint32_t handle = 0;
      ASSERT_EQ(tsa->OpenDataSetForRestore(0, reinterpret_cast<const SMNAMELIST*>(entry->names), 1,
                                           &handle),
                0)
          << written[i].name;
      std::uint64_t copied = 0;
      e = FDM_WriteDataSetData(stream, tsa.get(), handle, &copied);
      // The message reads e->code, which is fine with a null e: the streamed part is evaluated
      // only when the assertion fails.
      ASSERT_EQ(e, nullptr) << written[i].name << " " << std::hex << e->code << " "
                            << (e->next ? e->next->code : 0);
      ASSERT_EQ(tsa->CloseDataSet(&handle), 0);
    }
    FDM_Delete(stream);
    SI_Delete(index);
    for (const auto& f : files) {
      std::string got = read_file(home.path(f.first));
      EXPECT_EQ(got.size(), f.second.size()) << f.first;
      // Compared as a plain bool so that a mismatch doesn't print hundreds of thousands of bytes;
      // the size check above gives the first hint.
      EXPECT_TRUE(got == f.second) << f.first;
    }
    EXPECT_TRUE(std::filesystem::is_directory(home.path("docs/deep")));
    EXPECT_EQ(qv::sms::testing::mtime_of(home.path("docs/big.bin")), 1600000000);
    // Removes the restored directory so that the second session has to create it again. The files
    // at the top level stay and are restored over.
    std::filesystem::remove_all(home.path("docs"));
  }
}

}  // namespace
