// Requests that do not fit the state of the data set they name: a child
// written or closed after its parent was closed, a set made as a file that
// is then told it is a directory, a child opened under such a set, name
// lists shorter than their own header. Each is refused with the agent's own
// code, and the agent goes on serving: a file restored after the sequence
// arrives whole.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"
#include "platform/sms/file_tsa.h"
#include "platform/sms/tests/tsa_test_support.h"
#include "platform/sms/tsa_errors.h"

namespace {

using namespace qv::sms;
using namespace qv::sms::testing;

enum class Op { kOpen, kWrite, kClose };
enum class Bytes { kFile, kDirectoryField, kDirectoryFlag };

struct Step {
  Op op;
  int slot;          // the set the step opens, writes or closes
  int parent;        // kOpen: the slot of the parent, -1 for none
  std::string name;  // kOpen: "" for no name list
  Bytes bytes;       // kWrite
  std::int32_t code;
};

std::vector<std::uint8_t> bytes_of(Bytes b) {
  std::vector<std::uint8_t> out(64);
  std::uint8_t* c = out.data();
  std::size_t room = out.size();
  std::uint8_t one = 1;
  switch (b) {
    case Bytes::kFile:
      return stream_of(Item{"", false, 0, false, "file data", false});
    case Bytes::kDirectoryField:
      SMDF_PutField(&c, &room, 0x0C, 0, nullptr);
      break;
    case Bytes::kDirectoryFlag:
      SMDF_PutField(&c, &room, 0x50, 1, &one);
      break;
  }
  out.resize(static_cast<std::size_t>(c - out.data()));
  return out;
}

struct Sequence {
  const char* what;
  std::vector<Step> steps;
};

TEST(FileTsaState, RequestsThatDoNotFitTheirSetAreRefusedAndTheAgentGoesOn) {
  const Sequence sequences[] = {
      {"the parent closed before its child is written",
       {{Op::kOpen, 0, -1, "HOME:p/", Bytes::kFile, 0},
        {Op::kOpen, 1, 0, "HOME:p/child", Bytes::kFile, 0},
        {Op::kClose, 0, -1, "", Bytes::kFile, 0},
        {Op::kWrite, 1, -1, "", Bytes::kFile, kTsaErrBadHandle},
        {Op::kClose, 1, -1, "", Bytes::kFile, kTsaErrBadHandle}}},
      {"the parent closed before its child is closed",
       {{Op::kOpen, 0, -1, "HOME:p2/", Bytes::kFile, 0},
        {Op::kOpen, 1, 0, "HOME:p2/child", Bytes::kFile, 0},
        {Op::kClose, 0, -1, "", Bytes::kFile, 0},
        {Op::kClose, 1, -1, "", Bytes::kFile, kTsaErrBadHandle}}},
      {"a child without a name under a closed parent",
       {{Op::kOpen, 0, -1, "HOME:p3/", Bytes::kFile, 0},
        {Op::kOpen, 1, 0, "", Bytes::kFile, 0},
        {Op::kClose, 0, -1, "", Bytes::kFile, 0},
        {Op::kWrite, 1, -1, "", Bytes::kFile, kTsaErrBadHandle}}},
      {"a file told by a field that it is a directory",
       {{Op::kOpen, 0, -1, "HOME:f1", Bytes::kFile, 0},
        {Op::kWrite, 0, -1, "", Bytes::kFile, 0},
        {Op::kWrite, 0, -1, "", Bytes::kDirectoryField, kTsaErrBadStream},
        {Op::kOpen, 1, 0, "HOME:f1/child", Bytes::kFile, kTsaErrNotParent},
        {Op::kClose, 0, -1, "", Bytes::kFile, 0}}},
      {"a file told by its flag that it is a directory, then given a child",
       {{Op::kOpen, 0, -1, "HOME:f2", Bytes::kFile, 0},
        {Op::kWrite, 0, -1, "", Bytes::kFile, 0},
        {Op::kWrite, 0, -1, "", Bytes::kDirectoryFlag, kTsaErrBadStream},
        {Op::kOpen, 1, 0, "HOME:f2/child", Bytes::kFile, kTsaErrNotParent},
        {Op::kClose, 0, -1, "", Bytes::kFile, 0}}},
      {"a child opened under a file before the file is told it is a directory",
       {{Op::kOpen, 0, -1, "HOME:f3", Bytes::kFile, 0},
        {Op::kOpen, 1, 0, "HOME:f3/child", Bytes::kFile, 0},
        {Op::kWrite, 0, -1, "", Bytes::kFile, 0},
        {Op::kWrite, 0, -1, "", Bytes::kDirectoryField, kTsaErrBadStream},
        {Op::kWrite, 1, -1, "", Bytes::kFile, kTsaErrNotParent},
        {Op::kClose, 1, -1, "", Bytes::kFile, kTsaErrNotParent},
        {Op::kClose, 0, -1, "", Bytes::kFile, 0}}},
  };
  for (const Sequence& s : sequences) {
    AgentHome h;
    std::unique_ptr<FileTsa> tsa = h.agent();
    std::uint32_t handles[4] = {};
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      const Step& st = s.steps[i];
      std::int32_t c = 0;
      if (st.op == Op::kOpen) {
        std::vector<std::uint8_t> names = raw_name_list(kFsNameSpace, st.name);
        c = tsa->OpenDataSetForRestore(st.parent < 0 ? 0 : handles[st.parent],
                                       st.name.empty() ? nullptr : names.data(), 1,
                                       &handles[st.slot]);
      } else if (st.op == Op::kWrite) {
        std::vector<std::uint8_t> b = bytes_of(st.bytes);
        c = tsa->WriteDataSet(handles[st.slot], static_cast<std::uint32_t>(b.size()), b.data());
      } else {
        std::uint32_t handle = handles[st.slot];
        c = tsa->CloseDataSet(&handle);
      }
      EXPECT_EQ(c, st.code) << s.what << ", step " << i;
    }
    // The agent still serves its connection.
    std::vector<std::uint8_t> names = fs_name_list({"after"}, false);
    Outcome o = restore(*tsa, &names, 1, stream_of(Item{"", false, 0, false, "still here"}));
    EXPECT_EQ(o.open, 0) << s.what;
    EXPECT_EQ(o.write, 0) << s.what;
    EXPECT_EQ(o.close, 0) << s.what;
    EXPECT_EQ(read_file(h.path("after")), "still here") << s.what;
  }
}

// Name lists given in process whose block is shorter than the list's own
// header: the size field is read first and nothing past the block.
TEST(FileTsaState, ANameListShorterThanItsHeaderIsRefused) {
  AgentHome h;
  std::unique_ptr<FileTsa> tsa = h.agent();
  for (std::size_t size : {2u, 3u, 4u, 5u}) {
    // A block of exactly size bytes: anything read past it is a fault.
    auto* list = static_cast<std::uint8_t*>(std::malloc(size));
    std::memset(list, 0, size);
    qv::put_le16(list, static_cast<std::uint16_t>(size));
    std::uint32_t handle = 0;
    EXPECT_EQ(tsa->OpenDataSetForRestore(0, list, 1, &handle), kTsaErrBadName) << size;
    std::uint32_t seq = 0;
    std::uint8_t* info = nullptr;
    SMNAMELIST* out = nullptr;
    EXPECT_EQ(tsa->ScanDataSetBegin(list, nullptr, nullptr, &seq, &info, &out), kTsaErrBadName)
        << size;
    std::free(list);
  }
}

}  // namespace

namespace {

TEST(FileTsaState, OneAgentHoldsABoundedNumberOfOpenSetsAndScans) {
  AgentHome h;
  std::unique_ptr<FileTsa> tsa = h.agent();
  std::vector<std::uint8_t> names = fs_name_list({"many"}, false);
  std::vector<std::uint32_t> handles;
  std::int32_t c = 0;
  while (c == 0 && handles.size() < 10000) {
    std::uint32_t h2 = 0;
    c = tsa->OpenDataSetForRestore(0, names.data(), 1, &h2);
    if (c == 0) handles.push_back(h2);
  }
  EXPECT_EQ(c, kTsaErrTooMany);
  EXPECT_EQ(handles.size(), 512u);
  ASSERT_EQ(tsa->CloseDataSet(&handles.back()), 0);
  std::uint32_t again = 0;
  EXPECT_EQ(tsa->OpenDataSetForRestore(0, names.data(), 1, &again), 0) << "a closed set makes room";

  std::vector<std::uint8_t> root = fs_name_list({}, true);
  std::size_t scans = 0;
  for (c = 0; c == 0 && scans < 1000;) {
    std::uint32_t seq = 0;
    std::uint8_t* info = nullptr;
    SMNAMELIST* out = nullptr;
    c = tsa->ScanDataSetBegin(root.data(), nullptr, nullptr, &seq, &info, &out);
    if (c == 0) ++scans;
  }
  EXPECT_EQ(c, kTsaErrTooMany);
  EXPECT_EQ(scans, 64u);
}

}  // namespace
