/*
 * Checks which pairs of opens of one file may stand together, which errors come back for a missing
 * or an existing file, and that a refused open leaves the contents alone. The pairs are a table,
 * and one parameterised test runs each row as its own case. Both openers live in one process, so
 * the sharing rules have to hold between two objects here and not just between processes.
 */
#include "platform/os/share_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/scoped_home.h"

namespace {

using qv::os::kSharingViolation;
using qv::os::share_open;
using qv::os::ShareAccess;
using qv::os::ShareCreate;
using qv::os::ShareFile;
using qv::os::ShareMode;

struct Opener {
  ShareAccess access;
  ShareMode share;
};
struct PairCase {
  const char* name;
  Opener first, second;
  // False means the second open must fail with kSharingViolation. Access and share mode count in
  // both directions: after {RW, None} an {R, DenyW} open is refused although it writes nothing
  // itself, because it denies the write access the first opener already has.
  bool second_ok;
};

constexpr ShareAccess R = ShareAccess::Read;
constexpr ShareAccess RW = ShareAccess::ReadWrite;
constexpr ShareMode None = ShareMode::DenyNone;
constexpr ShareMode DenyW = ShareMode::DenyWrite;
constexpr ShareMode Excl = ShareMode::Exclusive;

// The compatibility of two openers, as the database tables use them: readers
// open read-only deny-none, the lock holder read-write deny-write.
const PairCase kPairs[] = {
    {"readers_share", {R, None}, {R, None}, true},
    {"writer_after_readers", {R, None}, {RW, DenyW}, true},
    {"reader_after_writer", {RW, DenyW}, {R, None}, true},
    {"second_writer_refused", {RW, DenyW}, {RW, DenyW}, false},
    {"shared_writers", {RW, None}, {RW, None}, true},
    {"deny_write_after_shared_writer", {RW, None}, {R, DenyW}, false},
    {"writer_after_deny_write_reader", {R, DenyW}, {RW, None}, false},
    {"deny_write_readers", {R, DenyW}, {R, DenyW}, true},
    {"exclusive_after_reader", {R, None}, {R, Excl}, false},
    {"reader_after_exclusive", {RW, Excl}, {R, None}, false},
};

class SharePairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(SharePairs, SecondOpenerAgreesOrIsRefused) {
  qv::testing::ScopedHome home;
  const PairCase& c = GetParam();
  std::string path = home.sub("f.dat");
  ShareFile a, b;
  ASSERT_EQ(a.open(path, c.first.access, c.first.share, ShareCreate::OpenOrCreate), 0);
  // No create mode is given, since the first open has already made the file.
  int rc = b.open(path, c.second.access, c.second.share);
  if (c.second_ok) {
    EXPECT_EQ(rc, 0);
  } else {
    EXPECT_EQ(rc, kSharingViolation);
    // A refused open must leave the object closed, so that the same b can try again below.
    EXPECT_FALSE(b.is_open());
    // Once the first opener is gone the share is free.
    a.close();
    EXPECT_EQ(b.open(path, c.second.access, c.second.share), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SharePairs, ::testing::ValuesIn(kPairs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShareFile, MissingFileKeepsErrno) {
  qv::testing::ScopedHome home;
  auto r = share_open(home.sub("none"), ShareAccess::Read, ShareMode::DenyNone);
  EXPECT_EQ(r.error, ENOENT);
  auto n = share_open(home.sub("new"), ShareAccess::ReadWrite, ShareMode::DenyNone,
                      ShareCreate::CreateNew);
  ASSERT_TRUE(n.ok());
  // Closed before the next create, so that the file's existence is what refuses it and not an
  // opener still holding it.
  qv::os::share_close(n.fd);
  auto again = share_open(home.sub("new"), ShareAccess::ReadWrite, ShareMode::DenyNone,
                          ShareCreate::CreateNew);
  EXPECT_EQ(again.error, EEXIST);
}

TEST(ShareFile, TruncationWaitsForTheShare) {
  qv::testing::ScopedHome home;
  std::string path = home.sub("t.dat");
  ShareFile holder;
  ASSERT_EQ(holder.open(path, RW, DenyW, ShareCreate::OpenOrCreate), 0);
  ASSERT_EQ(pwrite(holder.fd(), "data", 4, 0), 4);
  ShareFile other;
  // CreateAlways would empty the file, but the holder denies writers. The refusal has to come
  // before any truncation, or the four bytes would be lost although the call failed.
  EXPECT_EQ(other.open(path, RW, None, ShareCreate::CreateAlways), kSharingViolation);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
}

}  // namespace
