// The restore over a real medium: a directory tree written by qv-mkmedia's
// session writer onto a tape file of the SCSI device emulator, read back
// through the media driver library and the media data stream, restored
// into the file-system agent; and a crafted medium whose names would
// leave the restore-to path.
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "foundation/collection.h"
#include "foundation/tests/scoped_tz.h"
#include "jobnet/file_spec.h"
#include "jobproc/data_set_header.h"
#include "jobproc/media_buffer_pool.h"
#include "jobproc/media_session.h"
#include "jobproc/media_write_stream.h"
#include "restore/list_restore.h"
#include "restore/restore_codes.h"
#include "restore/restore_driver_media.h"
#include "restore/restore_pass.h"
#include "restore/tests/restore_test_support.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

using namespace qv::restore_testing;
namespace fs = std::filesystem;

std::string pattern(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

std::string codes_of(const ERRREC* chain) {
  std::string codes;
  for (const ERRREC* r = chain; r; r = r->next) codes += std::to_string(r->code) + " ";
  return codes;
}

struct Crafted {
  std::string name;
  std::string data;
  bool directory = false;
};

// A session of data sets with the names as given, as a backup writer would
// write them.
ERRREC* write_crafted_session(MEDIA_VOLUME* medium, const std::vector<Crafted>& items) {
  MEDIA_DATASET* session = nullptr;
  if (ERRREC* e = MD_CreateSidfSession(medium, "SV9", nullptr, "UNIX", "HOME:", nullptr, nullptr,
                                       nullptr, &session))
    return e;
  std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(1, 2, 0x10000, MX_RESTORE_LIMIT), MX_Delete);
  ERRREC* e = MX_AllocBuffers(pool.get());
  qv::SessionSink sink(session);
  MediaWriteStream* w = nullptr;
  if (!e) e = MediaWriteStream_New(&sink, pool.get(), true, &w);
  for (const Crafted& item : items) {
    if (e) break;
    qv::DataSetInfo info;
    info.name = item.name;
    info.directory = item.directory;
    info.size = item.data.size();
    std::vector<std::uint8_t> header = qv::encode_data_set_header(info);
    EXPECT_FALSE(header.empty()) << item.name;
    std::uint64_t block = 0, offset = 0;
    e = MediaWriteStream_BeginDataSet(w, &block, &offset);
    if (!e) e = MediaWriteStream_PutBytes(w, header.data(), header.size());
    std::vector<std::uint8_t> body =
        qv::mkmedia::data_set_body_head(item.directory, 1600000000, item.data.size());
    if (!e) e = MediaWriteStream_PutBytes(w, body.data(), body.size());
    if (!e && !item.directory) e = MediaWriteStream_PutBytes(w, item.data.data(), item.data.size());
  }
  if (!e) e = MediaWriteStream_Close(w);
  MediaWriteStream_Delete(w);
  if (!e) e = MD_OpenSessionPart(session, 1);
  if (!e) e = MD_CloseSession(session);
  return e;
}

class Medium : public ::testing::Test {
 protected:
  void SetUp() override {
    tape_ = target_.home().sub("media.qvtape");
    source_ = target_.home().sub("source");
  }

  std::unique_ptr<ListRestore> operation() {
    auto op = std::make_unique<ListRestore>();
    op->operationCode = RESTORE_OP_RF;
    op->includes = CL_New(0xFFFF, 4, sizeof(JOBPARM_FILESPEC));
    JOBPARM_FILESPEC spec{};
    std::snprintf(spec.path, sizeof spec.path, "%s", "\\*");
    spec.wildcard = 1;
    EXPECT_EQ(CL_Append(op->includes, &spec), nullptr);
    op->restoreResource = RESNAME_New();
    RESNAME_Parse(op->restoreResource, "[TESTHOST.QVTSA]TESTHOST/HOME");
    op->sourceResource = RESNAME_Clone(op->restoreResource);
    op->restorePath = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetNameSpace(op->restorePath, 2);
    PATH_SetPath(op->restorePath, "/restored");
    op->redirected = 1;
    op->nameSpace = 2;
    op->overwriteMode = RESTORE_OVERWRITE_ALWAYS;
    op->controlDirectory = target_.home().path();  // the list's scratch lies there
    return op;
  }

  ERRREC* restore(qv::mkmedia::MediumFile* file, RestoreOperation* op) {
    RestoreDriveListMedia media(file->list);
    // The medium stays open in the drive: the media hand it over as it is.
    run_.media = &media;
    run_.progress = &progress_;
    run_.connectTarget = [this](RestoreOperation* o) {
      o->target = target_.target();
      return static_cast<ERRREC*>(nullptr);
    };
    return RestoreJob_MediaPass(&run_, op);
  }

  // A zone with daylight saving (the tree's times fall in its summer): the
  // session writer's ECMA-167 times carry the offset in force and the agent
  // reads them back to the second.
  qv::testing::ScopedTz tz_{"Europe/Berlin"};
  Target target_;
  std::string tape_;
  std::string source_;
  RecordingProgress progress_;
  RESTORE_RUN run_;
};

TEST_F(Medium, ATreeOnATapeFileIsRestoredWithContentsSizesAndTimes) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", "hello"},
      {"docs/big.bin", pattern(300000, 1)},
      {"docs/deep/z", pattern(65536 - 40, 2)},
      {"docs/empty-file", ""},
      {"zz", pattern(131072, 3)},
  };
  fs::create_directories(source_ + "/empty");
  for (const auto& f : files) write_file(source_ + "/" + f.first, f.second, 1600000000 + 2);
  {
    std::unique_ptr<qv::mkmedia::MediumFile> file;
    qv::mkmedia::MediumFileOptions options;
    options.block_size = 4096;
    ASSERT_EQ(qv::mkmedia::open_medium_file(tape_, options, &file), nullptr);
    qv::mkmedia::TreeSessionOptions s;
    s.source = source_;
    s.session_name = "SV1";
    s.buffer_size = 16384;
    ASSERT_EQ(qv::mkmedia::write_tree_session(file->medium, s, nullptr), nullptr);
  }
  std::unique_ptr<qv::mkmedia::MediumFile> file;
  ASSERT_EQ(qv::mkmedia::open_medium_file(tape_, {}, &file), nullptr);
  auto op = operation();
  ERRREC* e = restore(file.get(), op.get());
  ASSERT_EQ(e, nullptr) << codes_of(e);
  const std::string r = target_.root() + "/restored";
  for (const auto& f : files) {
    std::string got = read_file(r + "/" + f.first);
    EXPECT_EQ(got.size(), f.second.size()) << f.first;
    EXPECT_TRUE(got == f.second) << f.first;
    EXPECT_EQ(mtime_of(r + "/" + f.first), 1600000000 + 2) << f.first;
  }
  EXPECT_TRUE(fs::is_directory(r + "/empty"));
  EXPECT_EQ(run_.totals.items.restoredCount, 8);
  EXPECT_EQ(run_.totals.dataSetsRestored, 1u);
}

TEST_F(Medium, ACraftedMediumCannotWriteOutsideTheRestorePath) {
  {
    std::unique_ptr<qv::mkmedia::MediumFile> file;
    ASSERT_EQ(qv::mkmedia::open_medium_file(tape_, {}, &file), nullptr);
    ASSERT_EQ(write_crafted_session(file->medium, {{"HOME:", "", true},
                                                   {"HOME:../evil", "x"},
                                                   {"HOME:a\\b", "x"},
                                                   {"HOME:ok/../../evil2", "x"},
                                                   {"HOME:ok.txt", "fine"}}),
              nullptr);
  }
  std::unique_ptr<qv::mkmedia::MediumFile> file;
  ASSERT_EQ(qv::mkmedia::open_medium_file(tape_, {}, &file), nullptr);
  auto op = operation();
  ERRREC* e = restore(file.get(), op.get());
  ASSERT_EQ(e, nullptr) << codes_of(e);
  EXPECT_EQ(read_file(target_.root() + "/restored/ok.txt"), "fine");
  EXPECT_EQ(run_.totals.items.refused, 3u);
  EXPECT_TRUE(progress_.Saw(RW_ERR_UNSAFE_NAME));
  EXPECT_FALSE(exists(target_.root() + "/evil"));
  EXPECT_FALSE(exists(target_.home().sub("evil")));
  EXPECT_FALSE(exists(target_.root() + "/evil2"));
  EXPECT_FALSE(exists(target_.root() + "/restored/a\\b"));
}

}  // namespace
