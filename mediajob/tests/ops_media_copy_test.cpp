// Media copy between two emulated tape drives: a raw medium of two
// sessions and its catalog session copied to a blank tape (labelled as the
// duplicate), the parts compared byte for byte and the copy verified; a
// repeated copy, a copy from a /D session, refusals before anything is
// written, and a session that does not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "drivers/fenmoth/media_driver.h"
#include "drivers/fenmoth/media_format.h"
#include "emulators/scsi/tape_medium.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "jobproc/media_buffer_pool.h"
#include "jobproc/media_data_stream.h"
#include "jobproc/media_session.h"
#include "jobproc/session_index.h"
#include "mediajob/media_codes.h"
#include "mediajob/media_job.h"
#include "mediajob/media_verify.h"
#include "mediajob/ops_media_copy.h"
#include "mediajob/tests/ops_support.h"
#include "mediajob/tests/raw_sessions.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

using qv::fenmoth::testing::session_names;
using qv::mediajob::testing::arg_text;
using qv::mediajob::testing::EmulatedMedia;
using qv::mediajob::testing::File;
using qv::mediajob::testing::write_raw_session;

std::uint32_t code_of(ERRREC* e) { return EH_Consume(e); }

// Files of a session: one of them longer than a copy chunk.
std::vector<File> files(char seed, std::size_t big) {
  return {{"a.txt", std::string(300, seed)},
          {"b.bin", std::string(big, static_cast<char>(seed + 1))},
          {"c.txt", "the end"}};
}

std::vector<std::uint8_t> read_part(MEDIA_DATASET* s, int part) {
  std::vector<std::uint8_t> out(MD_HeaderValue(s, 31, part));
  EXPECT_EQ(MD_OpenSession(s), nullptr);
  EXPECT_EQ(MD_OpenSessionPart(s, part), nullptr);
  std::uint32_t got = 0;
  if (!out.empty()) {
    EXPECT_EQ(code_of(MD_ReadSession(s, out.data(), static_cast<std::uint32_t>(out.size()), &got)),
              0u);
    EXPECT_EQ(got, out.size());
  }
  EXPECT_EQ(MD_CloseSession(s), nullptr);
  return out;
}

class MediaCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    media_.insert(0, "source");
    media_.add_drives();
    source_ = open(0);
    ASSERT_EQ(MD_WriteMediumLabel(source_, "{SIDNA}RAW", qv::fenmoth::kFormatRaw, 4096), nullptr);
    // The catalog session (session 0) and two sessions; each starts its
    // data with the lead and keeps item count 0, so that the verify reads
    // it the same on the source and on the copy, whatever its number there.
    write_raw_session(source_, "DC1", files('d', 900), -1, 1, 0);
    write_raw_session(source_, "B1", files('e', 200000), -1, 1, 0);  // more than three chunks
    write_raw_session(source_, "B2", files('f', 70000), -1, 1, 0);
    ops_.report = [this](ERRREC* chain) {
      for (ERRREC* r = chain; r; r = r->next) reported_.push_back({r->code, arg_text(r, 0)});
      EH_Delete(chain);
    };
    ops_.show = [this](const char* t) { shown_.push_back(t); };
    ops_.ask = [this](ERRREC* chain, std::uint32_t set) -> std::uint16_t {
      asked_.push_back(set);
      EH_Delete(chain);
      return 0;
    };
  }

  void insert_target(const char* name, std::uint64_t capacity = 0) {
    if (capacity) {
      qv::emul::TapeMediumOptions o;
      o.capacity = capacity;
      o.early_warning = 16384;
      std::string error;
      ASSERT_NE(qv::emul::TapeMedium::create(media_.tape_file(name), o, &error), nullptr) << error;
    }
    media_.insert(1, name);
    target_ = open(1);
  }

  MEDIA_VOLUME* open(int drive) {
    ERRREC* e = nullptr;
    MEDIA_VOLUME* m = MD_OpenDriveMedium(media_.drive(drive), 1, &e);
    EXPECT_NE(m, nullptr);
    EH_Delete(e);
    return m;
  }

  VQUT_COPY_REQUEST request() {
    VQUT_COPY_REQUEST r;
    r.source = source_;
    r.target = target_;
    r.unload = false;
    return r;
  }

  std::vector<std::uint32_t> codes() const {
    std::vector<std::uint32_t> out;
    for (const auto& [code, text] : reported_) out.push_back(code);
    return out;
  }

  EmulatedMedia media_{2};
  MEDIA_VOLUME* source_ = nullptr;
  MEDIA_VOLUME* target_ = nullptr;
  VQUT_OPS ops_;
  std::vector<std::pair<std::uint32_t, std::string>> reported_;
  std::vector<std::string> shown_;
  std::vector<std::uint32_t> asked_;
};

}  // namespace

TEST_F(MediaCopy, ARawMediumIsCopiedSessionBySessionAndItsCatalogLast) {
  insert_target("copy");
  ASSERT_EQ(code_of(VQUT_CopyMedium(&ops_, request())), 0u);
  char label[64];
  ASSERT_EQ(MD_ReadMediumLabel(target_, label), nullptr);
  EXPECT_STREQ(label, "{SIDDP}RAW");
  EXPECT_EQ(MD_MediumFormatKind(target_), qv::fenmoth::kFormatRaw);
  // Session 0 of the blank target is its (empty) catalog session.
  EXPECT_EQ(session_names(target_), (std::vector<std::string>{"DC0", "B1", "B2", "QEL_CDB1"}));
  EXPECT_EQ(codes(), (std::vector<std::uint32_t>{VQUT_ERR_SESSION_COPIED, VQUT_ERR_SESSION_COPIED,
                                                 VQUT_ERR_CATALOG_COPIED}));
  EXPECT_EQ(reported_[0].second, "B1");
  EXPECT_EQ(reported_[2].second, "DC1");
  EXPECT_EQ(shown_, (std::vector<std::string>{"OK\n", "OK\n"}));
  // Each part byte for byte, and the header values that go with them.
  const std::pair<const char*, const char*> pairs[] = {
      {"B1", "B1"}, {"B2", "B2"}, {"DC1", "QEL_CDB1"}};
  for (const auto& [from, to] : pairs) {
    SCOPED_TRACE(to);
    MEDIA_DATASET* a = nullptr;
    MEDIA_DATASET* b = nullptr;
    ASSERT_EQ(MD_SessionByName(source_, from, &a), nullptr);
    ASSERT_EQ(MD_SessionByName(target_, to, &b), nullptr);
    for (int part : {1, 2}) EXPECT_EQ(read_part(a, part), read_part(b, part));
    EXPECT_EQ(MD_HeaderValue(b, 3), 1u);                            // the directory format
    EXPECT_EQ(MD_HeaderValue(b, 29, 2), MD_HeaderValue(a, 29, 2));  // the data part's CRC
    MD_ReleaseSession(a);
    MD_ReleaseSession(b);
  }
  // A second copy to the same target copies no session again.
  reported_.clear();
  ASSERT_EQ(code_of(VQUT_CopyMedium(&ops_, request())), 0u);
  EXPECT_EQ(codes(), std::vector<std::uint32_t>{VQUT_ERR_CATALOG_COPIED});
}

TEST_F(MediaCopy, TheCopyIsVerifiedWhenAsked) {
  insert_target("copy");
  VQUT_COPY_REQUEST r = request();
  r.verifyMode = 3;
  ASSERT_EQ(code_of(VQUT_CopyMedium(&ops_, r)), 0u);
  // Every session of the copy was read back and found good.
  std::size_t good = 0;
  for (const auto& [code, text] : reported_)
    if (code == VQUT_ERR_BLOCKS_GOOD || code == VQUT_ERR_DIRECTORY_GOOD) ++good;
  EXPECT_EQ(good, 3u);
  for (const auto& [code, text] : reported_) EXPECT_NE(code, VQUT_ERR_SESSION_BAD) << text;
}

TEST_F(MediaCopy, ACopyFromTheDSessionLeavesOutTheSessionsBefore) {
  insert_target("copy");
  VQUT_COPY_REQUEST r = request();
  r.startGiven = true;
  r.startName = "b2";
  ASSERT_EQ(code_of(VQUT_CopyMedium(&ops_, r)), 0u);
  // The catalog session comes before the /D session: it is not copied.
  EXPECT_EQ(session_names(target_), (std::vector<std::string>{"DC0", "B2"}));
}

TEST_F(MediaCopy, RefusalsComeBeforeAnythingIsWritten) {
  insert_target("other");
  ASSERT_EQ(MD_WriteMediumLabel(target_, "{SIDDP}OTHER", qv::fenmoth::kFormatRaw, 4096), nullptr);
  EXPECT_EQ(code_of(VQUT_CopyMedium(&ops_, request())), VQUT_ERR_OTHER_NAME);
  ASSERT_EQ(MD_WriteMediumLabel(target_, "{SIDDP}RAW", qv::fenmoth::kFormatSidf, 4096), nullptr);
  EXPECT_EQ(code_of(VQUT_CopyMedium(&ops_, request())), VQUT_ERR_OTHER_KIND);
  EXPECT_TRUE(session_names(target_).empty());
}

TEST_F(MediaCopy, ASessionThatDoesNotFitFailsTheCopy) {
  // 760 KB of room: B1 (200 KB and the reserve of 200,000 bytes per
  // session) fits, B2 (70 KB) then does not; the catalog is still copied,
  // and the copy is no success.
  insert_target("small", 760 * 1024);
  ERRREC* e = VQUT_CopyMedium(&ops_, request());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, VQUT_ERR_SESSION_TOO_BIG);
  EXPECT_EQ(arg_text(e, 0), "B2");
  EH_Delete(e);
  EXPECT_EQ(asked_, std::vector<std::uint32_t>{VQUT_REPLY_TOO_BIG});
  EXPECT_EQ(session_names(target_), (std::vector<std::string>{"DC0", "B1", "QEL_CDB1"}));
  EXPECT_EQ(shown_, (std::vector<std::string>{"OK\n", "FAILED\n"}));
}

TEST_F(MediaCopy, ACopyCutShortIsAnUnfinishedCopyThatVerifiesAsIncomplete) {
  // The copy stops after its first session (the job is cancelled there):
  // the target is labelled as the copy before its first session, and its
  // label says how many sessions the finished copy holds.
  insert_target("copy");
  int tests = 0;
  ops_.checkCancel = [&tests]() -> ERRREC* {
    return ++tests > 1 ? EH_New(VQ_ERR_CANCELLED, nullptr, nullptr) : nullptr;
  };
  EXPECT_NE(code_of(VQUT_CopyMedium(&ops_, request())), 0u);
  char label[64];
  ASSERT_EQ(MD_ReadMediumLabel(target_, label), nullptr);
  EXPECT_STREQ(label, "{SIDDP}RAW");
  EXPECT_EQ(session_names(target_), (std::vector<std::string>{"DC0", "B1"}));
  bool unfinished = false;
  std::uint32_t present = 0, expected = 0;
  ASSERT_EQ(MD_MediumUnfinishedCopy(target_, &unfinished, &present, &expected), nullptr);
  EXPECT_TRUE(unfinished);
  EXPECT_EQ(present, 2u);
  EXPECT_EQ(expected, 4u);

  // The verify reads what is there and says the copy is incomplete.
  VQUT_VERIFY_HOOKS hooks;
  hooks.report = [](ERRREC* chain) { EH_Delete(chain); };
  ERRREC* e = VQUT_VerifyMedium(target_, hooks);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(EH_Contains(e, VQUT_ERR_COPY_UNFINISHED));
  EH_Delete(e);

  // The copy run again finishes it, and then it is whole.
  ops_.checkCancel = nullptr;
  ASSERT_EQ(code_of(VQUT_CopyMedium(&ops_, request())), 0u);
  ASSERT_EQ(MD_MediumUnfinishedCopy(target_, &unfinished, &present, &expected), nullptr);
  EXPECT_FALSE(unfinished);
  EXPECT_EQ(present, 4u);
  ASSERT_EQ(code_of(VQUT_VerifyMedium(target_, hooks)), 0u);
}

namespace {

// A raw medium as a backup writes it: the catalog session 0 with its lead,
// then sessions of files without a lead and with their item counts.
class PlainRawCopy : public MediaCopy {
 protected:
  void SetUp() override {
    MediaCopy::SetUp();
    media_.insert(0, "plain");
    source_ = open(0);
    ASSERT_EQ(MD_WriteMediumLabel(source_, "{SIDNA}RAW", qv::fenmoth::kFormatRaw, 4096), nullptr);
    write_raw_session(source_, "DC1", files('d', 900), -1, 1, 0);
    write_raw_session(source_, "B1", files('e', 200000), -1, 0);
    write_raw_session(source_, "B2", files('f', 7000), -1, 0);
  }

  std::uint32_t number_of(MEDIA_VOLUME* m, const char* name) {
    MEDIA_DATASET* s = nullptr;
    EXPECT_EQ(MD_SessionByName(m, name, &s), nullptr);
    const std::uint32_t n = s ? s->number : 0xFFFFFFFF;
    MD_ReleaseSession(s);
    return n;
  }

  // Every session verified good, none bad.
  void expect_verified(std::size_t sessions) {
    std::size_t good = 0;
    for (const auto& [code, text] : reported_) {
      if (code == VQUT_ERR_BLOCKS_GOOD || code == VQUT_ERR_DIRECTORY_GOOD) ++good;
      EXPECT_NE(code, VQUT_ERR_SESSION_BAD) << text;
      EXPECT_NE(code, VQUT_ERR_BLOCKS_BAD) << text;
    }
    EXPECT_EQ(good, sessions);
  }
};

}  // namespace

TEST_F(PlainRawCopy, ACopyOntoABlankTapeKeepsSessionZeroForTheCatalog) {
  insert_target("copy");
  VQUT_COPY_REQUEST r = request();
  r.verifyMode = 3;
  ASSERT_EQ(code_of(VQUT_CopyMedium(&ops_, r)), 0u);
  EXPECT_EQ(session_names(target_), (std::vector<std::string>{"DC0", "B1", "B2", "QEL_CDB1"}));
  EXPECT_EQ(number_of(target_, "B1"), 1u);
  expect_verified(3);  // B1, B2 and the catalog copy; the empty session 0 is passed over
  // A copy of the copy takes its sessions as sessions again: B1 is no
  // catalog there, and the old catalog copy is a session of its own.
  reported_.clear();
  MD_ReleaseDriveMedium(media_.drive(0));
  media_.tapes_[0]->remove_medium();
  media_.insert(0, "copy2");
  MEDIA_VOLUME* second = open(0);
  VQUT_COPY_REQUEST again = request();
  again.source = target_;
  again.target = second;
  again.verifyMode = 3;
  ASSERT_EQ(code_of(VQUT_CopyMedium(&ops_, again)), 0u);
  EXPECT_EQ(session_names(second), (std::vector<std::string>{"DC0", "B1", "B2", "QEL_CDB1"}));
  const std::vector<std::uint32_t> copied = codes();
  EXPECT_EQ(std::count(copied.begin(), copied.end(), VQUT_ERR_SESSION_COPIED), 3);
  expect_verified(3);
}

namespace {

// Every data set of a storage-management session: its index entry's size
// and directory flag, and the bytes of its data as the media stream reads
// them.
struct DataSet {
  std::uint64_t size;
  std::uint32_t directory;
  std::vector<std::uint8_t> bytes;
  bool operator==(const DataSet&) const = default;
};

std::vector<DataSet> data_sets(MEDIA_VOLUME* m, const char* name) {
  std::vector<DataSet> out;
  MEDIA_DATASET* s = nullptr;
  EXPECT_EQ(MD_SessionByName(m, name, &s), nullptr);
  if (!s) return out;
  std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(2, 4, 65536, MX_RESTORE_LIMIT), MX_Delete);
  EXPECT_EQ(MX_AllocBuffers(pool.get()), nullptr);
  ERRREC* e = nullptr;
  SI* index = SI_New(&e);
  EH_Delete(e);
  EXPECT_EQ(MD_OpenSession(s), nullptr);
  qv::SessionSource source(s);
  EXPECT_EQ(code_of(SI_BuildFromMedia(index, &source, pool.get())), 0u);
  EXPECT_EQ(MD_OpenSessionPart(s, 2), nullptr);
  FDM* reader = FDM_New(&source, pool.get(), 0, &e);
  EH_Delete(e);
  for (std::uint32_t n = 0;; ++n) {
    SI_ENTRY* entry = nullptr;
    e = SI_GetEntry(index, &entry, n);
    if (e) {
      EXPECT_EQ(e->code, SI_ERR_END);
      EH_Delete(e);
      break;
    }
    DataSet d{entry->size, entry->directory, {}};
    EXPECT_EQ(code_of(FDM_SeekDataSet(reader, entry->block, entry->offset, 0)), 0u);
    for (;;) {
      std::uint8_t chunk[4096];
      std::uint64_t got = 0;
      e = FDM_Read(reader, sizeof chunk, chunk, &got);
      d.bytes.insert(d.bytes.end(), chunk, chunk + got);
      const std::uint32_t code = EH_Consume(e);
      if (code == FDM_ERR_END || (code == 0 && got == 0)) break;
      EXPECT_EQ(code, 0u);
      if (code) break;
    }
    out.push_back(std::move(d));
  }
  FDM_Delete(reader);
  SI_Delete(index);
  EXPECT_EQ(MD_CloseSession(s), nullptr);
  MD_ReleaseSession(s);
  return out;
}

void write_file(const std::string& path, std::size_t size, char seed) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(seed + i % 61));
}

class SmsCopy : public MediaCopy {
 protected:
  void SetUp() override {
    media_.insert(0, "sms");
    media_.add_drives();
    source_ = open(0);
    ASSERT_EQ(MD_WriteMediumLabel(source_, "{SIDNA}SMS"), nullptr);
    const std::string tree = media_.home_.sub("tree");
    std::filesystem::create_directories(tree + "/docs");
    write_file(tree + "/a.txt", 1000, 'a');
    write_file(tree + "/docs/big.bin", 300000, 'b');  // over several buffers
    write_file(tree + "/docs/c.txt", 10, 'c');
    for (const char* name : {"DC1", "DC2"}) {
      qv::mkmedia::TreeSessionOptions o;
      o.source = tree;
      o.session_name = name;
      ASSERT_EQ(code_of(qv::mkmedia::write_tree_session(source_, o, nullptr)), 0u);
    }
    ops_.report = [this](ERRREC* chain) {
      for (ERRREC* r = chain; r; r = r->next) reported_.push_back({r->code, arg_text(r, 0)});
      EH_Delete(chain);
    };
  }
};

}  // namespace

TEST_F(SmsCopy, DataSetByDataSetWithANewIndex) {
  insert_target("copy");
  ASSERT_EQ(code_of(VQUT_CopyMedium(&ops_, request())), 0u);
  char label[64];
  ASSERT_EQ(MD_ReadMediumLabel(target_, label), nullptr);
  EXPECT_STREQ(label, "{SIDDP}SMS");
  EXPECT_EQ(session_names(target_), (std::vector<std::string>{"DC1", "DC2"}));
  EXPECT_EQ(codes(),
            (std::vector<std::uint32_t>{VQUT_ERR_SESSION_COPIED, VQUT_ERR_SESSION_COPIED}));
  for (const char* name : {"DC1", "DC2"}) {
    SCOPED_TRACE(name);
    const auto from = data_sets(source_, name);
    const auto to = data_sets(target_, name);
    ASSERT_EQ(from.size(), 5u);  // the root, a.txt, docs, big.bin, c.txt
    EXPECT_EQ(from, to);
    std::size_t most = 0;
    for (const DataSet& d : to) most = std::max(most, d.bytes.size());
    EXPECT_GT(most, 300000u);
  }
}

namespace {

// The run-time allocation refuses blocks larger than this while a test
// runs short of memory.
std::size_t g_largest_block = 0;
std::vector<std::size_t> g_refused, g_given;
void* short_of_memory(std::size_t size) {
  if (g_largest_block && size > g_largest_block) {
    g_refused.push_back(size);
    return nullptr;
  }
  if (size >= 0x3F00) g_given.push_back(size);
  return std::malloc(size);
}

}  // namespace

TEST_F(MediaCopy, ShortOfMemoryTheRawCopyTakesASmallerBufferAndCopiesAlike) {
  // 0xFC00 and its half are refused; the copy settles for 0x3F00.
  insert_target("copy");
  g_largest_block = 0x3F00;
  const qv::MemRawAllocator previous = qv::mem_set_raw_allocator(short_of_memory);
  const std::uint32_t result = code_of(VQUT_CopyMedium(&ops_, request()));
  qv::mem_set_raw_allocator(previous);
  g_largest_block = 0;
  ASSERT_EQ(result, 0u);
  EXPECT_EQ(g_refused, (std::vector<std::size_t>{0xFC00, 0x7E00}));
  EXPECT_EQ(g_given, (std::vector<std::size_t>{0x3F00}));
  EXPECT_EQ(session_names(target_), (std::vector<std::string>{"DC0", "B1", "B2", "QEL_CDB1"}));
  for (const char* name : {"B1", "B2"}) {
    MEDIA_DATASET* a = nullptr;
    MEDIA_DATASET* b = nullptr;
    ASSERT_EQ(MD_SessionByName(source_, name, &a), nullptr);
    ASSERT_EQ(MD_SessionByName(target_, name, &b), nullptr);
    for (int part : {1, 2}) EXPECT_EQ(read_part(a, part), read_part(b, part)) << name;
    MD_ReleaseSession(a);
    MD_ReleaseSession(b);
  }
}

TEST_F(SmsCopy, TheCopyReadsThroughTheJobsPoolAndGivesItsBuffersBack) {
  insert_target("copy");
  VQUT_COPY_REQUEST r = request();
  r.pool = VQUT_JobPool();
  ASSERT_NE(r.pool, nullptr);
  const std::uint64_t taken = r.pool->taken;
  ASSERT_EQ(code_of(VQUT_CopyMedium(&ops_, r)), 0u);
  EXPECT_GT(r.pool->taken, taken);  // the source was read through it
  EXPECT_EQ(r.pool->allocated, 0u);
  EXPECT_TRUE(r.pool->freeList.empty());
  EXPECT_TRUE(r.pool->filledList.empty());
  EXPECT_EQ(data_sets(source_, "DC2"), data_sets(target_, "DC2"));
}
