// Media browse over a scripted monitor channel: the space figures and the
// session list (an empty catalog session left out), a raw session's and a
// storage-management session's contents in batches, a position past the
// last session, cancel, the monitor leaving, and no monitor at all.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/fenmoth/media_driver.h"
#include "drivers/fenmoth/media_format.h"
#include "drivers/fenmoth/tests/emulated_media.h"
#include "foundation/error_record.h"
#include "foundation/tests/fake_time.h"
#include "mediajob/ops_media_browser.h"
#include "mediajob/tests/raw_sessions.h"
#include "platform/byte_codec.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

using qv::fenmoth::testing::EmulatedMedia;
using qv::mediajob::testing::File;
using qv::mediajob::testing::write_raw_session;

// Plays the monitor from memory: a test queues its messages before the browse starts, each read
// takes one, and everything broadcast is kept for comparison. The scripts that have a monitor end
// the browse with a done message, a cancel or the monitor's leaving.
class ScriptedChannel : public VqutBrowseChannel {
 public:
  std::size_t Monitors() override {
    // Leaving is timed by reads: with leaveAfterReads at 2 the monitor is there through two reads
    // and gone from the third. A negative value turns this off.
    if (leaveAfterReads >= 0 && reads > leaveAfterReads) return 0;
    return monitors;
  }
  ERRREC* Broadcast(const std::vector<std::uint8_t>& m) override {
    // Kept as a copy, so a later change to the sender's buffer does not alter what the test
    // compares.
    sent.push_back(m);
    return nullptr;
  }
  ERRREC* Read(std::vector<std::uint8_t>* m) override {
    ++reads;
    // Cleared first, so a read with nothing queued gives an empty message and not the previous one
    // again; it is no error.
    m->clear();
    if (!incoming.empty()) {
      *m = incoming.front();
      incoming.pop_front();
    }
    return nullptr;
  }
  bool CancelAsked() override { return false; }

  // Queues a message of 22 bytes, or of 26 when a position follows. Position 9 is stored as the
  // bytes 9, 0, 0, 0 from offset 22; a negative position means that there is none.
  void send(std::uint32_t type, std::int64_t position = -1) {
    auto m = VQUT_BrowseMessage(position < 0 ? 22 : 26, type);
    if (position >= 0) qv::put_le32(m.data() + 22, static_cast<std::uint32_t>(position));
    incoming.push_back(m);
  }
  std::vector<std::uint32_t> types() const {
    std::vector<std::uint32_t> out;
    // The message type is a little-endian 32-bit number at offset 14.
    for (const auto& m : sent) out.push_back(qv::get_le32(m.data() + 14));
    return out;
  }

  std::size_t monitors = 1;
  int leaveAfterReads = -1;
  int reads = 0;
  std::deque<std::vector<std::uint8_t>> incoming;
  std::vector<std::vector<std::uint8_t>> sent;
};

std::uint32_t code_of(ERRREC* e) { return EH_Consume(e); }

// Reads up to the first zero byte, so the text has to be terminated inside the message.
std::string text_at(const std::vector<std::uint8_t>& m, std::size_t at) {
  return reinterpret_cast<const char*>(m.data() + at);
}

// The names of a 304 batch, in entry order.
std::vector<std::string> batch_names(const std::vector<std::uint8_t>& m) {
  std::vector<std::string> out;
  // The entry count is at offset 22 and the entries of 24 bytes start at 24. Each begins with the
  // offset of its name, counted from the start of the message; entry 1 is at 48.
  const std::uint16_t n = qv::get_le16(m.data() + 22);
  for (std::uint16_t i = 0; i < n; ++i)
    out.push_back(text_at(m, qv::get_le32(m.data() + 24 + 24 * i)));
  return out;
}

// Labels a raw medium with no sessions yet; each test writes those it needs. The browse reaches
// the medium through ops_.medium, and the codes it reports are collected in reported_.
class MediaBrowse : public ::testing::Test {
 protected:
  void SetUp() override {
    media_.insert(0, "raw");
    media_.add_drives();
    ERRREC* e = nullptr;
    medium_ = MD_OpenDriveMedium(media_.drive(0), 1, &e);
    ASSERT_NE(medium_, nullptr);
    ASSERT_EQ(MD_WriteMediumLabel(medium_, "{SIDNA}RAW", qv::fenmoth::kFormatRaw, 4096), nullptr);
    ops_.medium = medium_;
    ops_.report = [this](ERRREC* chain) {
      for (ERRREC* r = chain; r; r = r->next) reported_.push_back(r->code);
      EH_Delete(chain);
    };
  }
  // Makes a session that is closed with nothing written to it, the kind the session list leaves
  // out.
  void write_empty_catalog() {
    MEDIA_DATASET* s = nullptr;
    ASSERT_EQ(MD_CreateRawSession(medium_, "DC1", &s), nullptr);
    ASSERT_EQ(MD_CloseSession(s), nullptr);
    MD_ReleaseSession(s);
  }

  EmulatedMedia media_;
  MEDIA_VOLUME* medium_ = nullptr;
  VQUT_OPS ops_;
  ScriptedChannel channel_;
  std::vector<std::uint32_t> reported_;
  // The fake clock starts at 1000, so the time a browse has waited is now() less 1000.
  qv::testing::FakeTime time_{1000};
};

}  // namespace

TEST_F(MediaBrowse, SessionsAndARawSessionsContents) {
  // Written first so that it takes position 0; B1 and B2 follow at 1 and 2.
  write_empty_catalog();
  write_raw_session(medium_, "B1", {{"a.txt", "alpha"}, {"b.bin", std::string(3000, 'b')}}, -1, 1,
                    0);
  write_raw_session(medium_, "B2", {{"c.txt", "gamma"}}, -1, 1, 0);
  channel_.send(JCM_BROWSE_SESSION, 1);
  channel_.send(777);                    // not a browse message: ignored
  channel_.send(JCM_BROWSE_SESSION, 9);  // past the last session: reported
  channel_.send(JCM_BROWSE_RESEND);
  channel_.send(JCM_BROWSE_DONE);
  ASSERT_EQ(code_of(VQUT_Browse(&ops_, &channel_, false)), 0u);
  // The statistics and the list come before any request is answered. The contents of session 1
  // follow, the unknown type and position 9 add no message, and the resend repeats the list
  // without the statistics.
  const std::vector<std::uint32_t> expected = {
      JCM_MEDIA_STATISTICS,   JCM_SESSION_LIST_BEGIN, JCM_SESSION_ENTRY,  JCM_SESSION_ENTRY,
      JCM_SESSION_LIST_END,   JCM_CONTENTS_BEGIN,     JCM_CONTENTS_BATCH, JCM_CONTENTS_END,
      JCM_SESSION_LIST_BEGIN, JCM_SESSION_ENTRY,      JCM_SESSION_ENTRY,  JCM_SESSION_LIST_END};
  EXPECT_EQ(channel_.types(), expected);
  const auto& stats = channel_.sent[0];
  ASSERT_EQ(stats.size(), JCM_MEDIA_STATISTICS_SIZE);
  // The 16-bit figure at offset 34 has to lie from 1 to 100; the sessions written above keep it
  // from being zero.
  EXPECT_LE(qv::get_le16(stats.data() + 34), 100);
  EXPECT_GT(qv::get_le16(stats.data() + 34), 0) << text_at(stats, 62) << "/" << text_at(stats, 75);
  // The catalog session (position 0, empty) is left out.
  const auto& first = channel_.sent[2];
  ASSERT_EQ(first.size(), JCM_SESSION_ENTRY_SIZE);
  // An entry carries the session's position on the medium, not its place in the list: B1 is listed
  // first but numbered 1, the number that a request for its contents uses.
  EXPECT_EQ(qv::get_le32(first.data() + 22), 1u);
  EXPECT_EQ(text_at(first, 48), "B1");
  EXPECT_EQ(qv::get_le32(channel_.sent[3].data() + 22), 2u);
  const auto& batch = channel_.sent[6];
  ASSERT_EQ(batch.size(), JCM_CONTENTS_BATCH_SIZE);
  EXPECT_EQ(batch_names(batch), (std::vector<std::string>{"a.txt", "b.bin"}));
  // Skips the 24 bytes of the message head and the 24 of the first entry.
  const std::uint8_t* b_entry = batch.data() + 24 + 24;
  EXPECT_EQ(qv::get_le32(b_entry + 4), 1u);      // its index
  EXPECT_EQ(qv::get_le32(b_entry + 16), 3000u);  // its size
  EXPECT_EQ(b_entry[23], 0);                     // a file
  // Position 9 is the one error reported, and the browse went on after it to the resend.
  EXPECT_EQ(reported_, std::vector<std::uint32_t>{MD_ERR_NO_SESSION});
}

TEST_F(MediaBrowse, NoMonitorEndsWithoutErrorAndSendsNothing) {
  channel_.monitors = 0;
  EXPECT_EQ(code_of(VQUT_Browse(&ops_, &channel_, false)), 0u);
  EXPECT_TRUE(channel_.sent.empty());
  EXPECT_GE(time_.now() - 1000, 60000u);  // waited the whole minute
}

TEST_F(MediaBrowse, CancelAndTheLastMonitorLeaving) {
  channel_.send(JCM_MONITOR_CANCEL);
  ERRREC* e = VQUT_Browse(&ops_, &channel_, false);
  ASSERT_NE(e, nullptr);
  // The cancel heads the chain and the browse's own code is found within it.
  EXPECT_EQ(e->code, 0x17000Fu);
  EXPECT_TRUE(EH_Contains(e, VQUT_ERR_BROWSE));
  EH_Delete(e);

  // Browses the same medium again after the cancel, this time with a monitor that leaves; that
  // ends the browse without an error.
  ScriptedChannel leaving;
  leaving.leaveAfterReads = 2;
  EXPECT_EQ(code_of(VQUT_Browse(&ops_, &leaving, false)), 0u);
  EXPECT_EQ(leaving.types().back(), JCM_SESSION_LIST_END);
}

TEST(ContentsBatch, ManyShortNamesMakeSeveralBatches) {
  VqutContentsBatch batch;
  std::vector<std::uint16_t> counts;
  std::vector<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "file" + std::to_string(i);
    // A name has to be tried before it is added. When it does not fit, the full batch is read out
    // and cleared, and the same name then opens the next one, so none is lost between batches.
    if (!batch.Fits(name)) {
      counts.push_back(batch.Count());
      for (const auto& n : batch_names(batch.Message())) seen.push_back(n);
      batch.Clear();
    }
    batch.Add(name, static_cast<std::uint32_t>(i), 0, 0, 0, 0, 0, false);
  }
  ASSERT_GE(counts.size(), 2u);
  // Entries and names share the message: a name never reaches the entries.
  for (std::uint16_t n : counts) {
    EXPECT_GT(n, 500);
    // The entry table alone has to stay below the message size, since the names need room too: 501
    // entries already take 24 + 24 x 501 = 12,048 bytes.
    EXPECT_LT(24u + 24u * n, JCM_CONTENTS_BATCH_SIZE);
  }
  // Covers the batches that were filled; the names in the last, unfinished batch are not in seen.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], "file" + std::to_string(i));
}

TEST(MediaBrowseSms, AStorageManagementSessionsContents) {
  EmulatedMedia media;
  media.insert(0, "sms");
  media.add_drives();
  ERRREC* e = nullptr;
  MEDIA_VOLUME* m = MD_OpenDriveMedium(media.drive(0), 1, &e);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(MD_WriteMediumLabel(m, "{SIDNA}SMS"), nullptr);
  const std::string tree = media.home_.sub("tree");
  // The root, docs, docs/n.txt and z.txt make the four entries expected below.
  std::filesystem::create_directories(tree + "/docs");
  std::ofstream(tree + "/docs/n.txt") << "note";
  std::ofstream(tree + "/z.txt") << "zz";
  qv::mkmedia::TreeSessionOptions o;
  o.source = tree;
  ASSERT_EQ(code_of(qv::mkmedia::write_tree_session(m, o, nullptr)), 0u);
  VQUT_OPS ops;
  ops.medium = m;
  ScriptedChannel channel;
  channel.send(JCM_BROWSE_SESSION, 0);
  channel.send(JCM_BROWSE_DONE);
  ASSERT_EQ(code_of(VQUT_Browse(&ops, &channel, false)), 0u);
  const auto types = channel.types();
  // Looks at the last four messages, which answer the request; the statistics and the session list
  // come before them. Unlike a raw session, this one sends a name space message ahead of its
  // contents.
  const std::vector<std::uint32_t> tail(types.end() - 4, types.end());
  EXPECT_EQ(tail, (std::vector<std::uint32_t>{JCM_NAME_SPACE, JCM_CONTENTS_BEGIN,
                                              JCM_CONTENTS_BATCH, JCM_CONTENTS_END}));
  // The batch is the last message but one, with the end of the contents after it.
  const auto& batch = channel.sent[channel.sent.size() - 2];
  const auto names = batch_names(batch);
  ASSERT_EQ(names.size(), 4u);  // the root, docs, its note and z.txt, depth first
  // docs is a directory; its note links to it.
  int docs = -1;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == "docs") docs = static_cast<int>(i);
  ASSERT_GE(docs, 0) << ::testing::PrintToString(names);
  const std::uint8_t* d = batch.data() + 24 + 24 * docs;
  // Byte 23 of an entry is 1 for a directory and 0 for a file.
  EXPECT_EQ(d[23], 1);
  // Depth first, the one file in docs comes directly after it.
  const std::uint8_t* note = batch.data() + 24 + 24 * (docs + 1);
  EXPECT_EQ(text_at(batch, qv::get_le32(note)), "n.txt");
  // The link is the index of the parent entry: offset 8 of the note holds the number found at
  // offset 4 of docs.
  EXPECT_EQ(qv::get_le32(note + 8), qv::get_le32(d + 4));
  // The size of the file's text, "note".
  EXPECT_EQ(qv::get_le32(note + 16), 4u);
}
