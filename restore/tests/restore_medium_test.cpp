// The restore over a real medium: a directory tree written by qv-mkmedia's
// session writer onto a tape file of the SCSI device emulator, read back
// through the media driver library and the media data stream, restored
// into the file-system agent; and a crafted medium whose names would
// leave the restore-to path.
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "database/testing/db_testing.h"
#include "foundation/collection.h"
#include "foundation/tests/scoped_tz.h"
#include "jobnet/file_spec.h"
#include "jobproc/data_set_header.h"
#include "jobproc/job_app.h"
#include "jobproc/media_buffer_pool.h"
#include "jobproc/media_session.h"
#include "jobproc/media_write_stream.h"
#include "mediajob/index_writer.h"
#include "platform/sms/file_tsa.h"
#include "restore/list_restore.h"
#include "restore/restore_codes.h"
#include "restore/restore_driver_media.h"
#include "restore/restore_pass.h"
#include "restore/tests/restore_test_support.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

using namespace qv::restore_testing;
namespace fs = std::filesystem;

// The bytes are the low eight bits of successive mt19937 draws, a sequence the C++ standard fixes,
// so the same n and seed give the same string again. Tests therefore call pattern(70000, 2) a
// second time to check a file and keep no copy. Each file of a tree has its own seed, so contents
// swapped between two files would show.
std::string pattern(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// Walks the chain through next and lists the codes in decimal, outermost first; a null chain gives
// an empty string. It frees nothing, the chain stays the caller's.
std::string codes_of(const ERRREC* chain) {
  std::string codes;
  for (const ERRREC* r = chain; r; r = r->next) codes += std::to_string(r->code) + " ";
  return codes;
}

// One item for write_crafted_session. The name carries its resource prefix ("HOME:a.txt") and goes
// onto the medium unchecked; a directory's data is not written.
struct Crafted {
  std::string name;
  std::string data;
  bool directory = false;
  std::uint32_t nameSpace = 2;
};

// A session of data sets with the names as given, as a backup writer would
// write them; with_index: with its session index.
ERRREC* write_crafted_session(MEDIA_VOLUME* medium, const std::vector<Crafted>& items,
                              bool with_index = false, const char* text = "SV9") {
  MEDIA_DATASET* session = nullptr;
  // Nothing else has been set up at this point, so this is the one error that may return at once.
  if (ERRREC* e = MD_CreateSidfSession(medium, text, nullptr, "UNIX", "HOME:", nullptr, nullptr,
                                       nullptr, &session))
    return e;
  VQUT_NEW_INDEX index;
  std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(1, 2, 0x10000, MX_RESTORE_LIMIT), MX_Delete);
  // From here on the first error is kept in e and every later step asks for !e, so control still
  // reaches the deletion of the stream below. An early return would leak it.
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
    info.name_space = item.nameSpace;
    std::vector<std::uint8_t> header = qv::encode_data_set_header(info);
    EXPECT_FALSE(header.empty()) << item.name;
    std::uint64_t block = 0, offset = 0;
    // Gives the block and offset at which this item starts. It has to come before the item's first
    // byte, because these are the positions the index entry records further down.
    e = MediaWriteStream_BeginDataSet(w, &block, &offset);
    if (!e) e = MediaWriteStream_PutBytes(w, header.data(), header.size());
    // The order on the medium is data set header, body head, then the file's bytes. The body head
    // is told the data's length, so it must be the length of what follows it.
    std::vector<std::uint8_t> body =
        qv::mkmedia::data_set_body_head(item.directory, 1600000000, item.data.size());
    if (!e) e = MediaWriteStream_PutBytes(w, body.data(), body.size());
    if (!e && !item.directory) e = MediaWriteStream_PutBytes(w, item.data.data(), item.data.size());
    // The index is filled in both cases and written only when with_index is set. The unsafe names
    // are expected to be accepted here: refusing them is the reader's task.
    EXPECT_TRUE(index.Add(info, block, offset)) << item.name;
  }
  // The index goes into the same session and uses the same buffer pool, so the data stream is
  // closed and deleted before it is written.
  if (!e) e = MediaWriteStream_Close(w);
  MediaWriteStream_Delete(w);
  // With an index, VQUT_WriteNewIndex gets the session after the data; without one, part 1 is
  // opened and nothing of ours is put into it before the session is closed.
  if (!e && with_index) {
    VQUT_INDEX_HEADER header;
    VQUT_IndexHeaderOf(session, medium, &header);
    e = VQUT_WriteNewIndex(session, header, index, pool.get());
  } else if (!e) {
    e = MD_OpenSessionPart(session, 1);
  }
  if (!e) e = MD_CloseSession(session);
  return e;
}

// The source tree written onto the tape by qv-mkmedia's session writer (a
// session with its index), then the tape opened again for reading.
void write_tree_medium(const std::string& tape, const std::string& source,
                       std::unique_ptr<qv::mkmedia::MediumFile>* file) {
  {
    // Lives only in this inner block: the writing handle is gone before the same tape file is
    // opened for reading below.
    std::unique_ptr<qv::mkmedia::MediumFile> writing;
    qv::mkmedia::MediumFileOptions options;
    // A buffer of 16384 is four of these blocks. A file of 300000 bytes needs more than 18 such
    // buffers, so its contents cross many block and buffer boundaries.
    options.block_size = 4096;
    // An ASSERT leaves only this helper, not the test that called it, and *file is then untouched.
    // A caller that goes on to use the file has to look for null first.
    ASSERT_EQ(qv::mkmedia::open_medium_file(tape, options, &writing), nullptr);
    qv::mkmedia::TreeSessionOptions s;
    s.source = source;
    s.session_name = "SV1";
    s.buffer_size = 16384;
    ASSERT_EQ(qv::mkmedia::write_tree_session(writing->medium, s, nullptr), nullptr);
  }
  // Opened with default options: the block size used for writing is not passed on to the reading
  // side.
  ASSERT_EQ(qv::mkmedia::open_medium_file(tape, {}, file), nullptr);
}

// A list restore of everything on HOME into /restored (redirected); the
// list's scratch lies in the control directory.
std::unique_ptr<ListRestore> everything_restored(const std::string& control_directory) {
  auto op = std::make_unique<ListRestore>();
  op->operationCode = RESTORE_OP_RF;
  op->includes = CL_New(0xFFFF, 4, sizeof(JOBPARM_FILESPEC));
  JOBPARM_FILESPEC spec{};
  // The text in the path is a backslash and a star. The wildcard flag has to be set by hand beside
  // it, since no parser of specifications runs here.
  std::snprintf(spec.path, sizeof spec.path, "%s", "\\*");
  spec.wildcard = 1;
  EXPECT_EQ(CL_Append(op->includes, &spec), nullptr);
  op->restoreResource = RESNAME_New();
  RESNAME_Parse(op->restoreResource, "[TESTHOST.QVTSA]TESTHOST/HOME");
  // Source and target name the same resource, so what is redirected is the path alone: HOME:a.txt
  // goes to /restored/a.txt below the target's root.
  op->sourceResource = RESNAME_Clone(op->restoreResource);
  op->restorePath = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetNameSpace(op->restorePath, 2);
  PATH_SetPath(op->restorePath, "/restored");
  op->redirected = 1;
  op->nameSpace = 2;
  op->overwriteMode = RESTORE_OVERWRITE_ALWAYS;
  op->controlDirectory = control_directory;
  return op;
}

// Shared ground of the tests here: a target with its file-system agent, and the paths of one tape
// file and one source tree. A test fills the source or crafts a session, writes the tape, opens it
// for reading and calls restore(), then looks at the target's files, run_.totals and what
// progress_ recorded.
class Medium : public ::testing::Test {
 protected:
  // Only names the two paths; nothing is created yet. A derived fixture must call this before it
  // writes to source_ or tape_.
  void SetUp() override {
    tape_ = target_.home().sub("media.qvtape");
    source_ = target_.home().sub("source");
  }

  std::unique_ptr<ListRestore> operation() { return everything_restored(target_.home().path()); }

  void write_tree(std::unique_ptr<qv::mkmedia::MediumFile>* file) {
    write_tree_medium(tape_, source_, file);
  }

  // The media object lives for this call only while run_ keeps a pointer to it. After the return,
  // read run_.totals and leave run_.media alone; another call sets it anew.
  ERRREC* restore(qv::mkmedia::MediumFile* file, RestoreOperation* op) {
    RestoreDriveListMedia media(file->list);
    // The medium stays open in the drive: the media hand it over as it is.
    run_.media = &media;
    run_.progress = &progress_;
    // The pass calls this when it wants the target; handing over the in-process agent is all there
    // is to connecting, and null means success.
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
  // The sizes run from nothing to 300000 bytes, with one file 40 bytes short of 65536 and one of
  // exactly twice 65536.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", "hello"},
      {"docs/big.bin", pattern(300000, 1)},
      {"docs/deep/z", pattern(65536 - 40, 2)},
      {"docs/empty-file", ""},
      {"zz", pattern(131072, 3)},
  };
  // The empty directory needs making by hand, as no file brings it along.
  fs::create_directories(source_ + "/empty");
  for (const auto& f : files) write_file(source_ + "/" + f.first, f.second, 1600000000 + 2);
  std::unique_ptr<qv::mkmedia::MediumFile> file;
  write_tree(&file);
  // write_tree can fail without ending this test, so the null check has to stand before file is
  // used.
  ASSERT_TRUE(file);
  auto op = operation();
  ERRREC* e = restore(file.get(), op.get());
  ASSERT_EQ(e, nullptr) << codes_of(e);
  const std::string r = target_.root() + "/restored";
  for (const auto& f : files) {
    std::string got = read_file(r + "/" + f.first);
    EXPECT_EQ(got.size(), f.second.size()) << f.first;
    // Compared inside EXPECT_TRUE, so that a mismatch prints just the name; EXPECT_EQ would print
    // both strings, up to 300000 random bytes each.
    EXPECT_TRUE(got == f.second) << f.first;
    EXPECT_EQ(mtime_of(r + "/" + f.first), 1600000000 + 2) << f.first;
  }
  EXPECT_TRUE(fs::is_directory(r + "/empty"));
  // Five files and the three directories docs, docs/deep and empty. This operation wants
  // directories too, so they count; the root of the tree does not.
  EXPECT_EQ(run_.totals.items.restoredCount, 8);
  EXPECT_EQ(run_.totals.dataSetsRestored, 1u);
}

class CraftedMedium : public Medium, public ::testing::WithParamInterface<bool> {};

// Without an index the names are refused item by item; an index that
// refuses a name is reported and the data set read item by item as well.
TEST_P(CraftedMedium, ACraftedMediumCannotWriteOutsideTheRestorePath) {
  {
    // Closed at the end of this block, before the tape is opened again to be read.
    std::unique_ptr<qv::mkmedia::MediumFile> file;
    ASSERT_EQ(qv::mkmedia::open_medium_file(tape_, {}, &file), nullptr);
    // Joined to /restored without a check, "../evil" would land beside it as /evil, and
    // "ok/../../evil2" goes down one step and up two, to /evil2. The backslash name holds a
    // separator of another name space. The root entry and ok.txt are sound and have to survive
    // their neighbours.
    ASSERT_EQ(write_crafted_session(file->medium,
                                    {{"HOME:", "", true},
                                     {"HOME:../evil", "x"},
                                     {"HOME:a\\b", "x"},
                                     {"HOME:ok/../../evil2", "x"},
                                     {"HOME:ok.txt", "fine"}},
                                    GetParam()),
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
  // The index is what raises this code, so it is seen exactly when the session has one. The counts
  // above are the same in both cases, which shows that the item by item reading took over.
  EXPECT_EQ(progress_.Saw(SI_ERR_NAME), GetParam());
  EXPECT_FALSE(exists(target_.root() + "/evil"));
  EXPECT_FALSE(exists(target_.home().sub("evil")));
  EXPECT_FALSE(exists(target_.root() + "/evil2"));
  // On a POSIX file system a backslash is an ordinary character, so the name could have been
  // created as it stands.
  EXPECT_FALSE(exists(target_.root() + "/restored/a\\b"));
}

// Bool() gives false and true: first the session without its index, then the one with it.
INSTANTIATE_TEST_SUITE_P(IndexOrNot, CraftedMedium, ::testing::Bool());

// An operation that wants the files whose path starts with a prefix, and
// no directory of its own accord.
class FilesUnder : public ListRestore {
 public:
  // Compared as plain text from the start of the path: "/docs/deep/z" would also take
  // "/docs/deep/zebra", and "/" takes every file.
  std::string prefix;
  std::vector<std::string> restored;  // the items restored, in order
  // Decides in place of the include list, which files_under still hands over. Directories are
  // answered with 0, so one that appears in the target was brought by a file below it.
  ERRREC* WantsItem(int is_file, const char* path, const PTM*, int* wanted) override {
    *wanted = is_file && std::string(path).rfind(prefix, 0) == 0;
    return nullptr;
  }
  // Notes the path before passing the call on, so that the order of the calls can be checked; a
  // null path is noted as an empty string.
  ERRREC* ItemRestored(int is_file, const char* path, const PTM* time) override {
    restored.push_back(path ? path : "");
    return ListRestore::ItemRestored(is_file, path, time);
  }
};

// Sets access and modification time to the same whole second. A failure is reported but does not
// end the calling test.
void set_mtime(const std::string& path, std::time_t t) {
  struct utimbuf times {
    t, t
  };
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// Medium with a fixed tree already on tape, its session indexed, and the tape open for reading in
// file_. Five files and the directories docs and docs/deep, with times that differ between files
// and directories.
class IndexedMedium : public Medium {
 protected:
  // The base comes first because it names source_, and the tape comes last because it takes the
  // tree as it then stands.
  void SetUp() override {
    Medium::SetUp();
    write_file(source_ + "/a.txt", "hello", 1600000000);
    write_file(source_ + "/docs/big.bin", pattern(300000, 1), 1600000000);
    write_file(source_ + "/docs/deep/z", pattern(70000, 2), 1600000000 + 4);
    write_file(source_ + "/docs/deep/y", "why", 1600000000 + 4);
    write_file(source_ + "/zz", pattern(5000, 3), 1600000000 + 6);
    // Creating a file updates the time of its directory, so the directories get theirs once all
    // files are in place.
    set_mtime(source_ + "/docs/deep", 1500000000);
    set_mtime(source_ + "/docs", 1500000000 + 10);
    write_tree(&file_);
  }
  // Takes its settings from operation() but is a FilesUnder, so its own WantsItem chooses the
  // items.
  std::unique_ptr<FilesUnder> files_under(const char* prefix) {
    auto op = std::make_unique<FilesUnder>();
    std::unique_ptr<ListRestore> base = operation();
    op->operationCode = base->operationCode;
    // Swapped and not copied: each collection, resource name and path is then held by one
    // operation only, while base goes away at the end of this function.
    std::swap(op->includes, base->includes);
    std::swap(op->restoreResource, base->restoreResource);
    std::swap(op->sourceResource, base->sourceResource);
    std::swap(op->restorePath, base->restorePath);
    op->redirected = 1;
    op->nameSpace = 2;
    op->overwriteMode = RESTORE_OVERWRITE_ALWAYS;
    op->prefix = prefix;
    op->controlDirectory = base->controlDirectory;
    return op;
  }
  std::string restored(const std::string& name) const {
    return target_.root() + "/restored/" + name;
  }
  std::unique_ptr<qv::mkmedia::MediumFile> file_;
};

TEST_F(IndexedMedium, TheSessionWriterMarksItsSessionsIndexable) {
  MEDIA_DATASET* session = nullptr;
  // Sessions are numbered from 0 here; the tape holds just this one.
  ASSERT_EQ(MD_SessionByNumber(file_->medium, 0, &session), nullptr);
  EXPECT_TRUE(RestoreDriver_DataSet(session)->indexable);
}

TEST_F(IndexedMedium, AWantedFileBringsItsDirectoriesWithTheirOwnTimes) {
  auto op = files_under("/docs/deep/z");
  ERRREC* e = restore(file_.get(), op.get());
  ASSERT_EQ(e, nullptr) << codes_of(e);
  // The file lies behind an unselected 300000-byte one: the writer seeks.
  EXPECT_TRUE(read_file(restored("docs/deep/z")) == pattern(70000, 2));
  // The file has its own time, and the directories below have older ones. Those survive only if
  // they are set after the file has been written into them.
  EXPECT_EQ(mtime_of(restored("docs/deep/z")), 1600000000 + 4);
  EXPECT_EQ(mtime_of(restored("docs/deep")), 1500000000);
  EXPECT_EQ(mtime_of(restored("docs")), 1500000000 + 10);
  for (const char* other : {"a.txt", "docs/big.bin", "docs/deep/y", "zz"})
    EXPECT_FALSE(exists(restored(other))) << other;
  // Only the wanted file counts; its directories come with it.
  EXPECT_EQ(run_.totals.items.restoredCount, 1);
  EXPECT_EQ(run_.totals.dataSetsRestored, 1u);
}

TEST_F(IndexedMedium, EveryFileOfTheTreeComesBackWhole) {
  auto op = files_under("/");
  ERRREC* e = restore(file_.get(), op.get());
  ASSERT_EQ(e, nullptr) << codes_of(e);
  EXPECT_EQ(read_file(restored("a.txt")), "hello");
  EXPECT_TRUE(read_file(restored("docs/big.bin")) == pattern(300000, 1));
  EXPECT_TRUE(read_file(restored("docs/deep/z")) == pattern(70000, 2));
  EXPECT_EQ(read_file(restored("docs/deep/y")), "why");
  EXPECT_TRUE(read_file(restored("zz")) == pattern(5000, 3));
  EXPECT_EQ(mtime_of(restored("docs")), 1500000000 + 10);
  // The five files. The two directories are not counted, since FilesUnder does not want them; a
  // list restore of everything would count them as well.
  EXPECT_EQ(run_.totals.items.restoredCount, 5);
}

TEST_F(IndexedMedium, ASessionWithNothingWantedIsReportedAndLeftAlone) {
  auto op = files_under("/nothing-here");
  ERRREC* e = restore(file_.get(), op.get());
  // Finding nothing to restore is no error of the pass: it comes as a report, and the data set is
  // not counted as restored.
  ASSERT_EQ(e, nullptr) << codes_of(e);
  EXPECT_TRUE(progress_.Saw(VQRS_ERR_NOTHING_SCHEDULED));
  EXPECT_FALSE(exists(restored("docs")));
  EXPECT_EQ(run_.totals.dataSetsRestored, 0u);
}

TEST_F(IndexedMedium, FewerItemsThanTheOperationNeedsWriteNothing) {
  auto op = files_under("/docs/");
  // The files are docs/big.bin, docs/deep/y and docs/deep/z, fewer than the 6 required. The
  // shortage has to be found before writing begins: not even the directory docs may appear.
  op->classValue = 6;  // three files are wanted
  ERRREC* e = restore(file_.get(), op.get());
  ASSERT_EQ(e, nullptr) << codes_of(e);
  EXPECT_TRUE(progress_.Saw(VQRS_ERR_TOO_FEW_ITEMS));
  EXPECT_FALSE(exists(restored("docs")));
  EXPECT_EQ(run_.totals.items.restoredCount, 0);
  EXPECT_EQ(run_.totals.dataSetsRestored, 0u);
}

TEST_F(IndexedMedium, ADirectoryThatCannotBeRestoredTakesItsContentsWithIt) {
  // A link out of the target's root stands where the directory docs/deep
  // goes: the agent keeps it, and nothing below it is tried.
  const std::string outside = target_.home().sub("outside");
  fs::create_directories(outside);
  fs::create_directories(restored("docs"));
  fs::create_symlink(outside, restored("docs/deep"));
  auto op = files_under("/");
  ERRREC* e = restore(file_.get(), op.get());
  ASSERT_EQ(e, nullptr) << codes_of(e);
  // Had the agent followed the link, y and z would lie in here.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(read_file(restored("docs/big.bin")) == pattern(300000, 1));
  EXPECT_EQ(read_file(restored("zz")), pattern(5000, 3));
  EXPECT_TRUE(fs::is_symlink(restored("docs/deep")));
  EXPECT_EQ(run_.totals.items.failed, 0u);
  EXPECT_FALSE(progress_.Saw(RW_ERR_RESTORE));
  // a.txt, docs/big.bin and zz. The two files below docs/deep are neither restored nor counted as
  // failed, as the pass does not try them.
  EXPECT_EQ(run_.totals.items.restoredCount, 3);
}

TEST_F(IndexedMedium, WithoutANameSpaceTheSessionsOwnIsTaken) {
  auto op = files_under("/");
  // No usable name space is given, and namesUnknown says so; the pass has to find one before it
  // can handle names.
  op->nameSpace = -3;
  op->namesUnknown = 1;
  ERRREC* e = restore(file_.get(), op.get());
  ASSERT_EQ(e, nullptr) << codes_of(e);
  // The pass writes the name space it took back into the operation.
  EXPECT_EQ(op->nameSpace, 2);
  EXPECT_TRUE(read_file(restored("docs/deep/z")) == pattern(70000, 2));
  EXPECT_EQ(read_file(restored("zz")), pattern(5000, 3));
  EXPECT_EQ(run_.totals.items.restoredCount, 5);
}

// Two sessions whose names are in a name space the agent does not have
// (99) beside its own: the operator is asked before each, unless told not
// to ask again; a cancel ends the restore before anything is written.
struct NameSpaceCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* title;
  // The operator's answers in the order they are given. As the cases below show, 2 goes on, 3 goes
  // on and asks no more, 1 cancels.
  std::vector<int> replies;
  std::size_t questions;
  bool cancelled;
};

class ForeignNameSpaces : public Medium, public ::testing::WithParamInterface<NameSpaceCase> {};

TEST_P(ForeignNameSpaces, AreAskedAbout) {
  const NameSpaceCase& c = GetParam();
  {
    std::unique_ptr<qv::mkmedia::MediumFile> file;
    ASSERT_EQ(qv::mkmedia::open_medium_file(tape_, {}, &file), nullptr);
    for (const char* text : {"SV1", "SV2"}) {
      Crafted root{"HOME:", "", true};
      // Only the root entry is in name space 99; the file beside it keeps the default 2, so each
      // session holds both.
      root.nameSpace = 99;
      ASSERT_EQ(write_crafted_session(
                    file->medium, {root, {std::string("HOME:") + text + ".txt", text}}, true, text),
                nullptr);
    }
  }
  std::unique_ptr<qv::mkmedia::MediumFile> file;
  ASSERT_EQ(qv::mkmedia::open_medium_file(tape_, {}, &file), nullptr);
  // The operator has to be there to answer, otherwise the replies would not be used.
  progress_.quiet = false;
  progress_.replies = c.replies;
  auto op = operation();
  ERRREC* e = restore(file.get(), op.get());
  EXPECT_EQ(EH_Contains(e, VQ_ERR_OPERATOR_CANCEL), c.cancelled) << codes_of(e);
  // A cancelled pass returns its error chain, and the caller has to free it.
  EH_Delete(e);
  // Two sessions answered with 2 give two questions; one answer of 3 covers the second session
  // too; an answer of 1 ends the pass at the first question.
  EXPECT_EQ(std::count(progress_.questions.begin(), progress_.questions.end(), RW_ASK_NAME_SPACES),
            static_cast<std::ptrdiff_t>(c.questions));
  // On a cancel even the first session's file must be absent: the question comes before its data
  // is written.
  EXPECT_EQ(exists(target_.root() + "/restored/SV1.txt"), !c.cancelled);
  EXPECT_EQ(exists(target_.root() + "/restored/SV2.txt"), !c.cancelled);
}

INSTANTIATE_TEST_SUITE_P(Replies, ForeignNameSpaces,
                         ::testing::Values(NameSpaceCase{"go_on", {2, 2}, 2, false},
                                           NameSpaceCase{"ask_no_more", {3}, 1, false},
                                           NameSpaceCase{"cancel", {1}, 1, true}),
                         [](const ::testing::TestParamInfo<NameSpaceCase>& info) {
                           return info.param.title;
                         });

TEST_F(Medium, AQuietJobReportsTheForeignNameSpacesAndGoesOn) {
  {
    std::unique_ptr<qv::mkmedia::MediumFile> file;
    ASSERT_EQ(qv::mkmedia::open_medium_file(tape_, {}, &file), nullptr);
    Crafted root{"HOME:", "", true};
    root.nameSpace = 99;
    ASSERT_EQ(write_crafted_session(file->medium, {root, {"HOME:a.txt", "a"}}, true), nullptr);
  }
  std::unique_ptr<qv::mkmedia::MediumFile> file;
  ASSERT_EQ(qv::mkmedia::open_medium_file(tape_, {}, &file), nullptr);
  auto op = operation();
  ERRREC* e = restore(file.get(), op.get());
  ASSERT_EQ(e, nullptr) << codes_of(e);
  // The same code as in the test above, but no reply is supplied: the pass must not wait for one
  // or fail for the lack of it.
  EXPECT_TRUE(progress_.Saw(RW_ASK_NAME_SPACES));
  EXPECT_EQ(read_file(target_.root() + "/restored/a.txt"), "a");
}

// A described data set (/D) whose set names no resource: the data set's
// resource is the source and the target, connected once it is fetched.
TEST_F(IndexedMedium, ADescribedDataSetBringsItsResourceAsTheTarget) {
  // Only the includes are taken from the usual operation. Both resources and the restore path stay
  // unset, so whatever connectTarget finds there was filled in by the pass.
  auto op = std::make_unique<ListRestore>();
  std::unique_ptr<ListRestore> base = operation();
  op->operationCode = base->operationCode;
  std::swap(op->includes, base->includes);
  // The name that write_tree_medium gives its session.
  op->description = "SV1";
  op->byDescription = 1;
  op->useHistory = 0;
  op->controlDirectory = base->controlDirectory;
  op->nameSpace = 2;
  op->overwriteMode = RESTORE_OVERWRITE_ALWAYS;
  int connects = 0;
  std::string volume;
  bool at_root = false;
  RestoreDriveListMedia media(file_->list);
  run_.media = &media;
  run_.progress = &progress_;
  // The helper restore() is not used because this callback has to look at the operation at the
  // moment of connecting. It copies what it sees, and the checks follow after the pass.
  run_.connectTarget = [&](RestoreOperation* o) {
    ++connects;
    char text[RESNAME_VOLUME_SIZE] = {};
    if (o->restoreResource) RESNAME_GetVolume(o->restoreResource, text);
    volume = text;
    at_root = o->restorePath && PATH_IsRoot(o->restorePath);
    o->target = target_.target();
    return static_cast<ERRREC*>(nullptr);
  };
  ERRREC* e = RestoreJob_MediaPass(&run_, op.get());
  ASSERT_EQ(e, nullptr) << codes_of(e);
  EXPECT_EQ(connects, 1);
  // Only the beginning is compared, so anything after HOME in the volume's text is let through.
  EXPECT_EQ(volume.rfind("HOME", 0), 0u) << volume;
  EXPECT_TRUE(at_root);
  // No restore path was given, so the tree lies directly below the target's root and not under
  // /restored.
  EXPECT_TRUE(read_file(target_.root() + "/docs/deep/z") == pattern(70000, 2));
  EXPECT_EQ(read_file(target_.root() + "/a.txt"), "hello");
  EXPECT_EQ(run_.totals.dataSetsRestored, 1u);
}

}  // namespace

// Restores the same file twice from one tape, with the target's registry flag off and on. Only
// with the flag on is the root entry "/" restored as well, and ahead of the file, though WantsItem
// refuses directories.
TEST_F(IndexedMedium, AFlatRestoreIntoTheRegistryBringsTheRootEntryToo) {
  struct Case {
    std::int32_t registry;
    std::vector<std::string> restored;
  };
  for (const Case& c : {Case{0, {"/docs/deep/z"}}, Case{1, {"/", "/docs/deep/z"}}}) {
    SCOPED_TRACE(c.registry);
    // Clears the first round's files, which would otherwise satisfy the checks of the second.
    std::filesystem::remove_all(target_.root() + "/restored");
    auto op = files_under("/docs/deep/z");
    op->flat = 1;
    target_.target()->registryFlag = c.registry;
    ERRREC* e = restore(file_.get(), op.get());
    ASSERT_EQ(e, nullptr) << codes_of(e);
    EXPECT_EQ(op->restored, c.restored);
    EXPECT_TRUE(read_file(restored("z")) == pattern(70000, 2));  // flat: the file alone
    EXPECT_FALSE(exists(restored("docs")));
  }
  target_.target()->registryFlag = 0;
}

namespace {

// The restore of an indexed session of the source tree into a fresh target
// whose agent has the threads given; prepare() fills the target first.
RestoreOutcome restore_tree(unsigned workers, const std::function<void(const std::string&)>& source,
                            const std::function<void(const std::string&)>& prepare) {
  // Sets the number of threads and keeps the former one, which the setter returns. The destructor
  // puts it back on the early return too, and only after the target in the inner block has been
  // destroyed.
  struct Workers {
    unsigned before;
    ~Workers() { qv::sms::set_tsa_file_workers(before); }
  } workers_before{qv::sms::set_tsa_file_workers(workers)};
  RestoreOutcome out;
  {
    Target target;
    const std::string src = target.home().sub("source");
    const std::string tape = target.home().sub("media.qvtape");
    source(src);
    std::unique_ptr<qv::mkmedia::MediumFile> file;
    write_tree_medium(tape, src, &file);
    // A failed assertion in write_tree_medium does not stop this function. The empty outcome
    // returned here then fails the caller's checks.
    if (!file) return out;
    const std::string r = target.root() + "/restored";
    // Runs after the tape is written and before the pass, and gets the path the restore will write
    // to.
    prepare(r);
    auto op = everything_restored(target.home().path());
    RestoreDriveListMedia media(file->list);
    RecordingProgress progress;
    RESTORE_RUN run;
    const std::string report_path = target.home().sub("report.txt");
    run.media = &media;
    run.progress = &progress;
    run.report = std::fopen(report_path.c_str(), "w+");
    run.connectTarget = [&target](RestoreOperation* o) {
      o->target = target.target();
      return static_cast<ERRREC*>(nullptr);
    };
    ERRREC* e = RestoreJob_MediaPass(&run, op.get());
    EXPECT_EQ(e, nullptr) << codes_of(e);
    // Closed before it is read back, since lines may still sit in the stream's buffer.
    std::fclose(run.report);
    out.report = read_file(report_path);
    out.counts = run.totals.items;
    out.missing = run.totals.missing;
    out.reported = progress.reported;
    for (auto& entry : fs::recursive_directory_iterator(r)) {
      const std::string name = entry.path().string().substr(r.size());
      // The link test comes first because is_directory() follows links. The iterator itself does
      // not descend into a linked directory, so the link shows as one entry.
      if (entry.is_symlink()) {
        out.files.push_back(name + " link");
        continue;
      }
      out.files.push_back(
          name + " " +
          (entry.is_directory() ? std::string("dir") : std::to_string(entry.file_size())) + " " +
          std::to_string(mtime_of(entry.path().string())));
    }
    // The order in which a directory is listed is not defined; sorted lists can be compared
    // between runs.
    std::sort(out.files.begin(), out.files.end());
  }
  return out;
}

}  // namespace

// A directory that cannot be made (a file, or a link out of the root, in
// its place) among files whose closes the agent's threads answer later
// takes its contents with it: the same tree with its times, counts, missing
// names, reports and report lines, for no, one and three threads.
TEST(IndexedAgentThreads, ADirectoryThatCannotBeMadeTakesItsContentsWithIt) {
  qv::testing::ScopedTz tz{"Europe/Berlin"};
  const auto source = [](const std::string& src) {
    // Counting from 100 gives every name three digits, so f100 to f139 sort in the order they were
    // made, each two seconds later than the one before.
    for (int i = 0; i < 40; ++i)
      write_file(src + "/a/f" + std::to_string(100 + i), "file " + std::to_string(i),
                 1600000000 + 2 * i);
    for (const char* dir : {"a/g-blocked", "a/h-link"}) {
      for (int i = 0; i < 30; ++i)
        write_file(src + "/" + dir + "/x" + std::to_string(100 + i), "x", 1600000000);
      write_file(src + "/" + dir + "/sub/deeper/y", "y", 1600000000);
    }
    for (int i = 0; i < 30; ++i)
      write_file(src + "/a/i-after/z" + std::to_string(100 + i), "z", 1600000000 + 4);
    write_file(src + "/b/c/d/e", "e", 1600000000 + 6);
    for (const char* dir : {"a/i-after", "a/g-blocked/sub", "a", "b/c/d", "b/c", "b"})
      set_mtime(src + "/" + dir, 1500000000);
  };
  const auto prepare = [](const std::string& r) {
    write_file(r + "/a/g-blocked", "a file where a directory is to go", 1400000000);
    fs::create_directories(r + "/../outside");
    // A relative link is resolved from its own directory, r/a: one step up is r, the second is its
    // parent, where outside was made.
    fs::create_symlink("../../outside", r + "/a/h-link");
  };
  // The run without threads is the yardstick. Its numbers are checked one by one, and the threaded
  // runs are then only compared with it.
  const RestoreOutcome direct = restore_tree(0, source, prepare);
  // 40 files in a, 30 in a/i-after, the file e, and the directories a, a/i-after, b, b/c and
  // b/c/d: 76 in all.
  EXPECT_EQ(direct.counts.restoredCount, 40 + 30 + 1 + 5) << direct.report;
  // The two blocked directories themselves and 31 for the contents of each: 2 + 62 = 64. None of
  // them counts as failed.
  EXPECT_EQ(direct.counts.skipped, 2u + 2 * 31) << direct.report;
  EXPECT_EQ(direct.counts.failed, 0u) << direct.report;
  EXPECT_NE(direct.report.find("Skipped-> g-blocked"), std::string::npos) << direct.report;
  EXPECT_TRUE(std::count(direct.files.begin(), direct.files.end(), "/a dir 1500000000"))
      << "a directory's time after its contents";
  for (unsigned workers : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(workers) + " threads");
    expect_same_restore(restore_tree(workers, source, prepare), direct);
  }
}
