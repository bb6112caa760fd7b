// The raw session directory: the CRC-32 register against its known values,
// both directory forms and the paths they give, entries read whole, every
// damage refused with its offset, and the verify of one file's record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mediajob/media_codes.h"
#include "mediajob/session_directory.h"
#include "platform/byte_codec.h"

namespace {

struct Spec {
  std::string name;
  std::uint8_t flags = 0;
  std::uint8_t depth = 1;
  std::uint32_t record = 0;
  // Becomes the entry's first byte, which counts the fixed bytes after itself: 23 puts 24 bytes
  // before the name's length byte.
  std::uint8_t fixed = 23;
  std::uint8_t extension = 0;
  bool crc = false;
  std::uint32_t crcValue = 0;
};

// Encodes one entry: the fixed part, a length byte, then the name. The length is a single byte, so
// a name may have at most 255 characters.
std::vector<std::uint8_t> entry(const Spec& s) {
  // Fields past a short fixed part are cut off again below.
  std::vector<std::uint8_t> e(std::max<std::size_t>(1u + s.fixed, 24), 0);
  e[0] = s.fixed;
  e[1] = s.flags;
  qv::put_le32(e.data() + 8, s.record);
  e[12] = s.depth;
  // The extension bit is set along with the checksum fields, so an entry without a CRC carries
  // neither the bit nor a value.
  e[13] = static_cast<std::uint8_t>(s.extension | (s.crc ? FSD_EXT_BLOCK : 0));
  if (s.crc) {
    e[17] = 1;
    qv::put_le32(e.data() + 20, s.crcValue);
  }
  // The buffer began with at least 24 bytes so that the writes up to offset 23 stay in range. A
  // fixed value of 5 now leaves 6 bytes, while 250 keeps 251 bytes, zero after the known fields.
  e.resize(1u + s.fixed);
  e.push_back(static_cast<std::uint8_t>(s.name.size()));
  e.insert(e.end(), s.name.begin(), s.name.end());
  return e;
}

// Entries are laid end to end with no padding, so each one's start follows from the sizes of those
// before it.
FSD_STORE store_of(const std::vector<Spec>& specs) {
  FSD_STORE store;
  for (const Spec& s : specs) {
    const auto e = entry(s);
    store.bytes.insert(store.bytes.end(), e.begin(), e.end());
  }
  return store;
}

std::vector<std::string> paths(FSD_DIRECTORY* d) {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < d->entries.size(); ++i) {
    FSD_VIEW view;
    ERRREC* err = FSD_GetEntry(d, i, &view);
    EXPECT_EQ(err, nullptr);
    EH_Delete(err);
    out.push_back(view.path);
  }
  return out;
}

// Takes over the record: the code is read before the chain is deleted, and null, meaning success,
// gives 0.
std::uint32_t code_of(ERRREC* err) {
  const std::uint32_t code = err ? err->code : 0;
  EH_Delete(err);
  return code;
}

TEST(Crc32, KnownValues) {
  // The function returns the running register without the final inversion. The usual published
  // CRC-32 is its complement, which the next two checks show.
  EXPECT_EQ(FDM_Crc32(3, FDM_CRC_START, "abc"), 0xCADBBE3Du);
  EXPECT_EQ(~FDM_Crc32(3, FDM_CRC_START, "abc"), 0x352441C2u);
  EXPECT_EQ(~FDM_Crc32(9, FDM_CRC_START, "123456789"), 0xCBF43926u);
  // No bytes, or a null pointer, leave the register as it was passed in.
  EXPECT_EQ(FDM_Crc32(0, 0x12345678, "x"), 0x12345678u);
  EXPECT_EQ(FDM_Crc32(5, 0x12345678, nullptr), 0x12345678u);
  // Over more than one inner piece, and run on from an earlier register.
  std::vector<std::uint8_t> big(200000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  const std::uint32_t whole = FDM_Crc32(big.size(), FDM_CRC_START, big.data());
  const std::uint32_t first = FDM_Crc32(1000, FDM_CRC_START, big.data());
  EXPECT_EQ(FDM_Crc32(big.size() - 1000, first, big.data() + 1000), whole);
}

// The register after n zero bytes, and pieces joined with it, as the
// register over the bytes in one run.
TEST(Crc32, ZerosAndJoinedPieces) {
  std::vector<std::uint8_t> bytes(70000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 5);
  const std::vector<std::uint8_t> zeros(70000, 0);
  for (const std::uint64_t n : {0u, 1u, 3u, 8u, 255u, 8192u, 65536u, 69999u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(qv::crc32_zeros(0x89ABCDEFu, n), FDM_Crc32(n, 0x89ABCDEFu, zeros.data()));
    const std::uint32_t a = FDM_Crc32(bytes.size() - n, FDM_CRC_START, bytes.data());
    // The second piece starts from register 0 because CRC is linear over XOR: carrying the first
    // register across n zero bytes and XORing in this one equals a single run. With n = 0 the
    // second piece is empty; with n = 69999 the first is a single byte.
    const std::uint32_t b = FDM_Crc32(n, 0, bytes.data() + bytes.size() - n);
    EXPECT_EQ(qv::crc32_zeros(a, n) ^ b, FDM_Crc32(bytes.size(), FDM_CRC_START, bytes.data()));
  }
}

// Depth alone places an entry: f1 at depth 2 falls under A, f2 at depth 3 under B, and top at
// depth 1 drops back to the root.
TEST(SessionDirectory, LevelStackPaths) {
  FSD_DIRECTORY* d = FSD_NewByLevels();
  ASSERT_EQ(FSD_Load(d, store_of({{"A", FSD_IS_DIRECTORY, 1},
                                  {"f1", 0, 2, 10},
                                  {"B", FSD_IS_DIRECTORY, 2},
                                  {"f2", 0, 3, 10},
                                  {"top", FSD_LAST, 1, 10}})),
            nullptr);
  EXPECT_EQ(paths(d),
            (std::vector<std::string>{"\\A", "\\A\\f1", "\\A\\B", "\\A\\B\\f2", "\\top"}));
  EXPECT_EQ(d->entries[0].link, 0u);
  // The link is the parent's index, here B at index 2; top-level entries hold 0 in this form.
  EXPECT_EQ(d->entries[3].link, 2u);
  EXPECT_EQ(d->entries[4].link, 0u);
  FSD_Delete(d);
}

// Every depth here is 1, so the paths can come only from the order of the groups and their end
// flags.
TEST(SessionDirectory, ParentLinkGroups) {
  // Top group: D1, D2, N (a directory with a record: no group of its own),
  // f; then D1's group, then D2's.
  FSD_DIRECTORY* d = FSD_NewByParents();
  ASSERT_EQ(FSD_Load(d, store_of({{"D1", FSD_IS_DIRECTORY},
                                  {"D2", FSD_IS_DIRECTORY},
                                  {"N", FSD_IS_DIRECTORY, 1, 40},
                                  {"f", FSD_GROUP_END, 1, 10},
                                  {"x", FSD_GROUP_END, 1, 10},
                                  {"y", FSD_GROUP_END | FSD_LAST, 1, 10}})),
            nullptr);
  EXPECT_EQ(paths(d),
            (std::vector<std::string>{"\\D1", "\\D2", "\\N", "\\f", "\\D1\\x", "\\D2\\y"}));
  // In this form a top-level entry holds a marker for no parent, where the level form holds 0.
  EXPECT_EQ(d->entries[0].link, FSD_NO_PARENT);
  FSD_Delete(d);
}

TEST(SessionDirectory, LastFlagEndsTheWalk) {
  FSD_STORE store = store_of({{"a", FSD_LAST}, {"b"}});
  FSD_ENTRY e;
  ASSERT_EQ(FSD_NextEntry(&store, &e), nullptr);
  EXPECT_EQ(e.name(), "a");
  // The bytes of "b" are still in the store, but the flag on "a" ends the walk before them.
  // Reading at an offset equal to the store's size is a different error from this normal end.
  EXPECT_EQ(code_of(FSD_NextEntry(&store, &e)), FSD_ERR_END);
  EXPECT_EQ(code_of(FSD_ReadEntry(&store, static_cast<std::uint32_t>(store.bytes.size()), &e)),
            FSD_ERR_PAST_END);
}

TEST(SessionDirectory, LongEntryReadWhole) {
  Spec s{std::string(31, 'n'), FSD_LAST, 1, 0, 250};
  FSD_STORE store = store_of({s});
  FSD_ENTRY e;
  ASSERT_EQ(FSD_NextEntry(&store, &e), nullptr);
  // 1 + 250 + 1 + 31 is 283 bytes, so the size of an entry does not fit in one byte even though
  // both of its lengths do.
  EXPECT_EQ(e.size(), 1u + 250 + 1 + 31);
  EXPECT_EQ(e.name(), std::string(31, 'n'));
}

TEST(SessionDirectory, DamageIsRefused) {
  struct Damage {
    const char* title;
    std::vector<std::uint8_t> bytes;
    bool byLevels;
    std::uint32_t code;
  };
  auto cut = [](std::vector<std::uint8_t> b, std::size_t drop) {
    b.resize(b.size() - drop);
    return b;
  };
  // The first entry takes 26 bytes and the second 29. Dropping 2 bytes leaves a name of two
  // characters where four are announced; dropping 6 leaves 23 bytes of the second entry, one short
  // of its fixed part.
  const auto good = store_of({{"A", FSD_IS_DIRECTORY}, {"file", FSD_LAST, 2, 9}}).bytes;
  const std::vector<Damage> table = {
      {"name runs past the end", cut(good, 2), true, FSD_ERR_DAMAGED},
      {"fixed part runs past the end", cut(good, 6), true, FSD_ERR_DAMAGED},
      {"fixed part too short", entry({"x", FSD_LAST, 1, 0, 5}), true, FSD_ERR_DAMAGED},
      {"depth skips a level", store_of({{"A", FSD_IS_DIRECTORY}, {"f", FSD_LAST, 3}}).bytes, true,
       FSD_ERR_DEPTH},
      {"depth zero", entry({"f", FSD_LAST, 0}), true, FSD_ERR_DEPTH},
  };
  for (const Damage& c : table) {
    SCOPED_TRACE(c.title);
    FSD_DIRECTORY* d = c.byLevels ? FSD_NewByLevels() : FSD_NewByParents();
    FSD_STORE store;
    store.bytes = c.bytes;
    // The store is moved into the load, so each row builds its own. The directory still has to be
    // deleted after a refused load.
    EXPECT_EQ(code_of(FSD_Load(d, std::move(store))), c.code);
    FSD_Delete(d);
  }
}

TEST(SessionDirectory, DirectoryCrcChecked) {
  const auto bytes = store_of({{"f", FSD_LAST, 1, 10}}).bytes;
  // Makes a read callback over the bytes. The position lives with the caller, so setting it to 0
  // rewinds the source for the next load.
  auto reader = [&bytes](std::size_t* at) {
    // Hands out at most what is left, so at the end it reports a short or zero count and no error.
    // The loader has to notice the missing bytes by itself.
    return [&bytes, at](std::uint8_t* data, std::uint32_t length, std::uint32_t* read) {
      *read = static_cast<std::uint32_t>(std::min<std::size_t>(length, bytes.size() - *at));
      std::memcpy(data, bytes.data() + *at, *read);
      *at += *read;
      return static_cast<ERRREC*>(nullptr);
    };
  };
  const std::uint32_t crc = FDM_Crc32(bytes.size(), FDM_CRC_START, bytes.data());
  FSD_STORE store;
  std::size_t at = 0;
  EXPECT_EQ(FSD_LoadBytes(&store, bytes.size(), reader(&at), true, crc, "S1"), nullptr);
  EXPECT_EQ(store.bytes, bytes);
  at = 0;
  // One flipped bit in the expected value is enough for a refusal, and the session's name travels
  // as the record's first argument.
  ERRREC* err = FSD_LoadBytes(&store, bytes.size(), reader(&at), true, crc ^ 1, "Session 1");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, FSD_ERR_DIRECTORY_CRC);
  EXPECT_STREQ(err->packedArgs[0].s, "Session 1");
  EH_Delete(err);
  // A part shorter than its header says is damage, not a short directory.
  at = 0;
  // The checksum test is switched off here, so the refusal comes from the five missing bytes
  // alone.
  EXPECT_EQ(code_of(FSD_LoadBytes(&store, bytes.size() + 5, reader(&at), false, 0, "S")),
            FSD_ERR_DAMAGED);
}

// A record stream over bytes in memory. It does not check ranges, so the counts asked for must
// stay within the vector. The position is public so that a test can see how far the verify has
// read.
class VectorStream : public FSD_RECORD_STREAM {
 public:
  explicit VectorStream(std::vector<std::uint8_t> b) : bytes_(std::move(b)) {}
  ERRREC* Skip(std::uint64_t count) override {
    at_ += count;
    return nullptr;
  }
  // The register goes in and out through the pointer, so successive reads continue one checksum.
  ERRREC* ReadWithCrc(std::uint64_t count, std::uint32_t* crc) override {
    *crc = FDM_Crc32(count, *crc, bytes_.data() + at_);
    at_ += count;
    return nullptr;
  }
  std::uint64_t at_ = 0;

 private:
  std::vector<std::uint8_t> bytes_;
};

TEST(SessionDirectory, VerifyEntryChecksTheData) {
  const std::string data = "the file's data";
  Spec s{"f", FSD_LAST, 1, 0, 23, 0, true, 0};
  // The entry is 26 bytes, the parent path "\" is 1 and 4 more follow, giving 31; with 15 bytes of
  // data the record is 46. The entry's size does not depend on its record length or CRC, so both
  // can be filled in afterwards.
  const std::uint32_t header = static_cast<std::uint32_t>(entry(s).size()) + 1 + 4;
  s.record = header + static_cast<std::uint32_t>(data.size());
  s.crcValue = FDM_Crc32(data.size(), FDM_CRC_START, data.data());
  std::vector<std::uint8_t> record(header, 0);
  record.insert(record.end(), data.begin(), data.end());
  FSD_VIEW view;
  view.entry.bytes = entry(s);
  view.path = "\\f";
  std::uint64_t size = 0;
  ASSERT_EQ(FSD_EntryDataSize(view.entry, view.path, &size), nullptr);
  EXPECT_EQ(size, data.size());

  VectorStream good(record);
  EXPECT_EQ(FSD_VerifyEntry(view, &good), nullptr);
  // The whole record must be consumed, header included, or a following record would be read from
  // the wrong place.
  EXPECT_EQ(good.at_, record.size());

  // Changes the fourth data byte. The first stream holds its own copy, so only the stream built
  // next sees the change.
  record[header + 3] ^= 0x01;
  VectorStream flipped(record);
  ERRREC* err = FSD_VerifyEntry(view, &flipped);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, VQUT_ERR_FILE_CRC);
  EXPECT_STREQ(err->packedArgs[0].s, "\\f");
  EH_Delete(err);

  // A record length shorter than the header is damage.
  Spec short_spec = s;
  // 3 is less than the 31-byte header, so subtracting the header would leave no valid data size.
  short_spec.record = 3;
  view.entry.bytes = entry(short_spec);
  EXPECT_EQ(code_of(FSD_EntryDataSize(view.entry, view.path, &size)), FSD_ERR_DAMAGED);
  VectorStream any(record);
  EXPECT_EQ(code_of(FSD_VerifyEntry(view, &any)), FSD_ERR_DAMAGED);
}

}  // namespace
