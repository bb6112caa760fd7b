// Verify of storage-management sessions on an emulated tape: every data set
// of the index is sought and read through; a data set whose index address
// is wrong is named and the rest of the session is still read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/fenmoth/tests/emulated_media.h"
#include "jobproc/data_set_header.h"
#include "jobproc/media_session.h"
#include "jobproc/media_write_stream.h"
#include "jobproc/session_index.h"
#include "mediajob/index_writer.h"
#include "mediajob/media_codes.h"
#include "mediajob/media_streams.h"
#include "mediajob/media_verify.h"

using qv::fenmoth::testing::EmulatedMedia;

namespace {

// A session of data sets (header and body of size bytes each); the index
// entry of data set `misplace` points 100 bytes into its body.
void write_sms_session(MEDIA_VOLUME* m, const char* name,
                       const std::vector<std::pair<std::string, std::size_t>>& sets,
                       int misplace = -1) {
  MEDIA_DATASET* s = nullptr;
  ASSERT_EQ(MD_CreateSidfSession(m, name, nullptr, "UNIX", "HOME:", nullptr, nullptr, nullptr, &s),
            nullptr);
  // The write stream and the index writer both draw on this pool, so it has to live until the
  // index is written.
  std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(2, 4, 0x10000, 0x100000), MX_Delete);
  ASSERT_EQ(MX_AllocBuffers(pool.get()), nullptr);
  qv::SessionSink sink(s);
  MWS_OPTIONS options;
  options.worker = true;
  MediaWriteStream* w = nullptr;
  ASSERT_EQ(MediaWriteStream_NewWith(&sink, pool.get(), true, options, &w), nullptr);
  VQUT_NEW_INDEX index;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    qv::DataSetInfo info;
    info.name = "HOME:" + sets[i].first;
    info.size = sets[i].second;
    info.dos_time = 0x5A210000;
    std::uint64_t block = 0, offset = 0;
    // The address is taken before the header is written, so block and offset name the start of the
    // data set's header, which is what the index must hold.
    ASSERT_EQ(MediaWriteStream_BeginDataSet(w, &block, &offset), nullptr);
    const std::vector<std::uint8_t> header = qv::encode_data_set_header(info);
    ASSERT_EQ(MediaWriteStream_PutBytes(w, header.data(), header.size()), nullptr);
    // Each body is filled with its own letter, 'a' for the first set and 'b' for the second, so
    // the sets differ in content as well as in length.
    const std::vector<std::uint8_t> body(sets[i].second, static_cast<std::uint8_t>('a' + i));
    ASSERT_EQ(MediaWriteStream_PutBytes(w, body.data(), body.size()), nullptr);
    // Only the index address moves; the data on the tape stays correct. The chosen set needs a
    // body of more than 100 bytes for the address to fall inside it, which 200000 satisfies and 10
    // would not.
    if (static_cast<int>(i) == misplace) offset += header.size() + 100;
    ASSERT_TRUE(index.Add(info, block, offset));
  }
  // The data stream is closed before the index goes into the same session, so that everything
  // still buffered reaches the data part first.
  ASSERT_EQ(MediaWriteStream_Close(w), nullptr);
  MediaWriteStream_Delete(w);
  VQUT_INDEX_HEADER header;
  VQUT_IndexHeaderOf(s, m, &header);
  ASSERT_EQ(VQUT_WriteNewIndex(s, header, index, pool.get()), nullptr);
  ASSERT_EQ(MD_CloseSession(s), nullptr);
  MD_ReleaseSession(s);
}

// Each test writes sessions through medium_ on a freshly labelled tape and then calls verify(),
// whose hooks record what was reported, shown and counted for the test to compare. verify()
// releases the drive's medium, so a test that needs the medium afterwards calls open() again.
class SmsVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    media_.insert(0, "t0");
    media_.add_drives();
    drive_ = media_.drive(0);
    ASSERT_NE(drive_, nullptr);
    medium_ = open();
    ASSERT_EQ(MD_WriteMediumLabel(medium_, "{SIDNA}SMS"), nullptr);
  }
  MEDIA_VOLUME* open() {
    ERRREC* e = nullptr;
    MEDIA_VOLUME* m = MD_OpenDriveMedium(drive_, 1, &e);
    EXPECT_EQ(e, nullptr);
    EH_Delete(e);
    return m;
  }
  ERRREC* verify() {
    // Dropping the medium that wrote the sessions makes the verify start from a newly opened one.
    MD_ReleaseDriveMedium(drive_);
    VQUT_VERIFY_HOOKS hooks;
    // The hook owns the chain it is given. Codes and paths are copied out while walking it, before
    // the delete frees the text.
    hooks.report = [this](ERRREC* chain) {
      for (ERRREC* e = chain; e; e = e->next) {
        reported_.push_back(e->code);
        if (e->code == VQUT_ERR_FILE_CRC) paths_.push_back(e->packedArgs[0].s);
      }
      EH_Delete(chain);
    };
    hooks.sessionDone = [this](const std::string& s, const char* outcome) {
      outcomes_.emplace_back(s, outcome);
    };
    hooks.showPath = [this](const std::string& path) { shown_.push_back(path); };
    // A null resource is recorded as "-", since a string cannot be built from a null pointer.
    hooks.sessionStart = [this](const char* resource, const std::string& session) {
      started_.emplace_back(resource ? resource : "-", session);
    };
    hooks.postScheduled = [this](double items, double bytes) {
      scheduled_.emplace_back(items, bytes);
    };
    // Keeps the last pair and the number of posts, which is enough to check that the count ran
    // down to zero in the expected steps.
    hooks.postRemaining = [this](double items, double bytes) {
      last_remaining_ = {items, bytes};
      ++remaining_posts_;
    };
    return VQUT_VerifyMedium(open(), hooks);
  }

  EmulatedMedia media_;
  MEDIA_DRIVE* drive_ = nullptr;
  MEDIA_VOLUME* medium_ = nullptr;
  std::vector<std::pair<std::string, std::string>> outcomes_;
  std::vector<std::uint32_t> reported_;
  std::vector<std::string> paths_, shown_;
  std::vector<std::pair<std::string, std::string>> started_;
  std::vector<std::pair<double, double>> scheduled_;
  // Starts at a pair that is not the expected end value, so {0, 0} can come only from a post.
  std::pair<double, double> last_remaining_{-1, -1};
  int remaining_posts_ = 0;
};

using Outcomes = std::vector<std::pair<std::string, std::string>>;
// big.bin is longer than three 0x10000-byte pieces (196608 bytes), so its data cannot be handled
// in one piece, while a.txt is tiny.
const std::vector<std::pair<std::string, std::size_t>> kSets = {
    {"a.txt", 10}, {"big.bin", 200000}, {"c.txt", 3000}};

}  // namespace

TEST_F(SmsVerify, GoodSessionsReadEveryDataSet) {
  write_sms_session(medium_, "DC1", kSets);
  write_sms_session(medium_, "DC2", kSets);
  ERRREC* err = verify();
  EXPECT_EQ(err, nullptr);
  EH_Delete(err);
  EXPECT_EQ(outcomes_, (Outcomes{{"DC1", "Ok"}, {"DC2", "Ok"}}));
  // One good record for each session and nothing else; a further report of any kind would raise
  // the count.
  EXPECT_EQ(reported_.size(), 2u);
  for (std::uint32_t code : reported_)
    EXPECT_TRUE(code == VQUT_ERR_BLOCKS_GOOD || code == VQUT_ERR_DIRECTORY_GOOD) << code;
  // Three data sets in each of two sessions.
  EXPECT_EQ(shown_.size(), 6u);
  // Each session shown with its resource; its counts are its data sets and
  // both parts, down to zero.
  EXPECT_EQ(started_, (Outcomes{{"HOME:", "DC1"}, {"HOME:", "DC2"}}));
  ASSERT_EQ(scheduled_.size(), 2u);
  EXPECT_EQ(scheduled_[0].first, 3);
  // Strictly more than the bodies together, because the data set headers and the index part are
  // counted too.
  EXPECT_GT(scheduled_[0].second, 200000 + 3000 + 10);
  EXPECT_EQ(remaining_posts_, 2 * (1 + 3 + 1));  // the start, each data set, the end
  EXPECT_EQ(last_remaining_, (std::pair<double, double>{0, 0}));
}

TEST_F(SmsVerify, AMisplacedDataSetIsNamedAndTheRestIsRead) {
  // Set 1 is big.bin, the middle one, so there is a data set after it that shows whether reading
  // went on.
  write_sms_session(medium_, "DC1", kSets, 1);
  write_sms_session(medium_, "DC2", kSets);
  ERRREC* err = verify();
  // The verify fails, naming the session that did not verify.
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, VQUT_ERR_SESSION_BAD);
  EXPECT_STREQ(err->packedArgs[0].s, "DC1");
  EH_Delete(err);
  EXPECT_EQ(outcomes_, (Outcomes{{"DC1", "Error"}, {"DC2", "Ok"}}));
  // Exactly one path is named: a wrong address in the index must not make its neighbours fail as
  // well.
  ASSERT_EQ(paths_.size(), 1u);
  EXPECT_NE(paths_[0].find("big.bin"), std::string::npos) << paths_[0];
  EXPECT_EQ(shown_.size(), 6u);  // c.txt of DC1 was still read
  // The failure reaches the report hook as well as the return value, so both are checked.
  EXPECT_TRUE(std::find(reported_.begin(), reported_.end(), VQUT_ERR_SESSION_BAD) !=
              reported_.end());
}

// A copy of a session: its data part as it stands written into a new
// session, and the index of the copied session written into the new
// session's part 1. The verify reads both sessions through, and the session
// index reader finds the same data sets in the copy.
TEST_F(SmsVerify, ACopiedSessionWithItsWrittenIndexReadsBack) {
  write_sms_session(medium_, "DC1", kSets);
  // Reopening the medium makes the source session be found on the tape instead of through the
  // objects that wrote it.
  MD_ReleaseDriveMedium(drive_);
  medium_ = open();
  ASSERT_EQ(MD_ReadyMediumForUse(medium_), nullptr);
  MEDIA_DATASET* from = nullptr;
  // Sessions are numbered from 0, so DC1 is 0 and the copy made below will be 1.
  ASSERT_EQ(MD_SessionByNumber(medium_, 0, &from), nullptr);
  ASSERT_EQ(MD_OpenSession(from), nullptr);
  std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(2, 4, 0x10000, 0x100000), MX_Delete);
  ASSERT_EQ(MX_AllocBuffers(pool.get()), nullptr);
  ERRREC* e = nullptr;
  // This index outlives the source session: it is written into the copy and compared again at the
  // end.
  std::unique_ptr<SI, void (*)(SI*)> index(SI_New(&e), SI_Delete);
  ASSERT_NE(index, nullptr);
  qv::SessionSource source(from);
  ASSERT_EQ(SI_BuildFromMedia(index.get(), &source, pool.get()), nullptr);
  ASSERT_EQ(SI_Count(index.get()), kSets.size());
  // Selects the data part explicitly, so the read below does not depend on where building the
  // index left the source.
  ASSERT_EQ(source.OpenPart(2), nullptr);
  std::vector<std::uint8_t> part2;
  {
    MediaReadStream* r = nullptr;
    ASSERT_EQ(MediaReadStream_New(&source, pool.get(), MRS_CRC, &r), nullptr);
    std::vector<std::uint8_t> piece(0x10000);
    for (;;) {
      std::uint64_t got = 0;
      e = MediaReadStream_Read(r, piece.size(), piece.data(), &got);
      // The bytes are appended before the error is looked at, because a read may return its last
      // bytes together with the end of data.
      part2.insert(part2.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
      if (e) break;
    }
    // Any error leaves the loop, so this check tells a complete read from one that broke off.
    EXPECT_TRUE(EH_Contains(e, MD_ERR_END_OF_DATA));
    EH_Delete(e);
    MediaReadStream_Delete(r);
  }
  MD_ReleaseSession(from);

  MEDIA_DATASET* to = nullptr;
  ASSERT_EQ(MD_CreateSidfSession(medium_, "DC2", nullptr, "UNIX", "HOME:", nullptr, nullptr,
                                 nullptr, &to),
            nullptr);
  {
    qv::SessionSink sink(to);
    MWS_OPTIONS options;
    options.worker = true;
    MediaWriteStream* w = nullptr;
    ASSERT_EQ(MediaWriteStream_NewWith(&sink, pool.get(), false, options, &w), nullptr);
    // The bytes already contain the data set headers, so no data set is begun here. The copied
    // index fits only if they land at the same blocks and offsets as in the source.
    ASSERT_EQ(MediaWriteStream_PutBytes(w, part2.data(), part2.size()), nullptr);
    ASSERT_EQ(MediaWriteStream_Close(w), nullptr);
    MediaWriteStream_Delete(w);
  }
  VQUT_INDEX_HEADER header;
  // The header is filled by hand with the copy's own session name; the label text must be the one
  // SetUp wrote on the tape.
  header.sessionText = "DC2";
  header.nameSpaceText = "UNIX";
  header.resourceText = "HOME:";
  header.labelText = "{SIDNA}SMS";
  ASSERT_EQ(VQUT_WriteSessionIndex(to, header, index.get(), pool.get()), nullptr);
  ASSERT_EQ(MD_CloseSession(to), nullptr);
  MD_ReleaseSession(to);

  ERRREC* err = verify();
  EXPECT_EQ(err, nullptr);
  EH_Delete(err);
  EXPECT_EQ(outcomes_, (Outcomes{{"DC1", "Ok"}, {"DC2", "Ok"}}));

  medium_ = open();  // the verify's medium object
  MEDIA_DATASET* copy = nullptr;
  ASSERT_EQ(MD_SessionByNumber(medium_, 1, &copy), nullptr);
  ASSERT_EQ(MD_OpenSession(copy), nullptr);
  std::unique_ptr<SI, void (*)(SI*)> again(SI_New(&e), SI_Delete);
  qv::SessionSource copied(copy);
  ASSERT_EQ(SI_BuildFromMedia(again.get(), &copied, pool.get()), nullptr);
  ASSERT_EQ(SI_Count(again.get()), kSets.size());
  for (std::uint32_t n = 0; n < kSets.size(); ++n) {
    SI_ENTRY* a = nullptr;
    SI_ENTRY* b = nullptr;
    ASSERT_EQ(SI_GetEntry(index.get(), &a, n), nullptr);
    // The entry is copied, so the comparison does not depend on how long the returned pointer
    // stays valid.
    const SI_ENTRY first = *a;
    ASSERT_EQ(SI_GetEntry(again.get(), &b, n), nullptr);
    // Equal addresses show that the data sets sit in the copy exactly where they sat in the
    // source.
    EXPECT_EQ(b->block, first.block);
    EXPECT_EQ(b->offset, first.offset);
    EXPECT_EQ(b->size, first.size);
    EXPECT_EQ(b->time, first.time);
  }
  MD_ReleaseSession(copy);
}
