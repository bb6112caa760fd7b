// The session index and the directory stack: an index part of many data
// sets read through the stream (names across 4096-byte reads, entries that
// spill to the swap store, name lists past the store's memory), a session
// without its closing field, names without positions, refused names, the
// entry calls, data-set headers read one after another from the data part,
// and the directory stack on the file-system agent.
#include "jobproc/session_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/paged_collection.h"
#include "jobnet/sms_name_list.h"
#include "jobproc/data_set_header.h"
#include "jobproc/tests/media_test_support.h"
#include "mediajob/index_writer.h"
#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"
#include "platform/sms/tests/tsa_test_support.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::testing::codes;
using qv::testing::MemoryPart;
using qv::testing::pattern;
using qv::testing::WrittenSet;

// Lets a unique_ptr free the index through SI_Delete, also when a failed ASSERT leaves the test
// early.
struct IndexDeleter {
  void operator()(SI* i) const { SI_Delete(i); }
};
using Index = std::unique_ptr<SI, IndexDeleter>;

Index new_index() {
  ERRREC* e = nullptr;
  Index index(SI_New(&e));
  EXPECT_EQ(e, nullptr);
  return index;
}

// Gives the first name of a list as text, or "?" when the list is refused. The list starts with
// its own length in two bytes, low byte first, which tells how much to copy. The copy is needed
// because the call takes a list it may change, and it lives until the string has been built.
std::string first_name(const std::uint8_t* list, std::uint16_t* count = nullptr) {
  SMNAME name;
  std::vector<std::uint8_t> copy(list, list + qv::get_le16(list));
  if (NWSM_GetFirstNameChecked(reinterpret_cast<SMNAMELIST*>(copy.data()), &name) != 0) return "?";
  if (count) *count = name.count;
  return std::string(name.name, name.length);
}

// A data set of an index part, and the index part as the media side writes it.
struct IndexEntry {
  // The description and the address that the writer puts into the index part; the tests compare
  // the entries read back with these same values.
  qv::DataSetInfo info;
  std::uint64_t block = 0;
  std::uint64_t offset = 0;
};

// Encodes the entries in the order given, so entry i of the part belongs to entries[i]. A failure
// is recorded as a test failure, and the bytes are returned all the same.
std::vector<std::uint8_t> index_part(const std::vector<IndexEntry>& entries,
                                     std::uint8_t option_a = 0) {
  VQUT_NEW_INDEX index;
  index.optionA = option_a;
  for (const IndexEntry& w : entries)
    EXPECT_TRUE(index.Add(w.info, w.block, w.offset)) << w.info.name;
  VQUT_INDEX_HEADER header;
  header.sessionText = "DC1";
  header.resourceText = "HOME:";
  std::vector<std::uint8_t> bytes;
  ERRREC* e = VQUT_EncodeNewIndex(header, index, &bytes);
  EXPECT_EQ(e, nullptr) << codes(e);
  EH_Delete(e);
  return bytes;
}

// Makes entries whose values follow from i, so that a mixed-up entry is noticed. Every tenth is a
// directory, the others are files in it with names of changing length. Entry 13 is HOME:d1/file-13
// followed by 120 x's (13 % 7 * 20), at block 24 (13 / 4 * 8) and offset 1000 (13 % 4 * 1000).
std::vector<IndexEntry> many_entries(std::size_t n) {
  std::vector<IndexEntry> entries;
  for (std::size_t i = 0; i < n; ++i) {
    IndexEntry e;
    bool dir = i % 10 == 0;
    e.info.name = "HOME:d" + std::to_string(i / 10) +
                  (dir ? "/" : "/file-" + std::to_string(i) + std::string(i % 7 * 20, 'x'));
    e.info.directory = dir;
    e.info.dos_time = 0x5A000000u + static_cast<std::uint32_t>(i);
    e.info.size = i * 1000;
    e.info.flag60 = i % 3 == 0;
    e.block = i / 4 * 8;
    e.offset = i % 4 * 1000;
    entries.push_back(e);
  }
  return entries;
}

TEST(SessionIndex, AnIndexPartOfManyDataSetsIsReadWholeThroughTheStream) {
  qv::testing::ScopedHome home;
  std::vector<IndexEntry> entries = many_entries(1700);
  std::vector<std::uint8_t> bytes = index_part(entries, 5);
  // Makes sure the part is longer than three reads of the index, so that names and fields are cut
  // at read borders.
  ASSERT_GT(bytes.size(), 3 * 4096u);
  bytes.resize((bytes.size() + 511) / 512 * 512, 0);  // the part's last record is zero-padded
  MemoryPart part(bytes, 512);
  // The buffers hold 1024 bytes, less than one 4096-byte read, so a single read has to be put
  // together from several buffers.
  std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(1, 3, 1024, MX_RESTORE_LIMIT), MX_Delete);
  ASSERT_EQ(MX_AllocBuffers(pool.get()), nullptr);
  Index index = new_index();
  ERRREC* e = SI_BuildFromMedia(index.get(), &part, pool.get());
  ASSERT_EQ(e, nullptr) << codes(e);
  // MemoryPart starts with header mode -1, so 1 shows that the build chose the mode itself.
  EXPECT_EQ(part.header_mode(), 1);
  ASSERT_EQ(SI_Count(index.get()), entries.size());
  // Option 5 was given to the writer, so it has travelled through the part's header.
  EXPECT_EQ(index->optionA, 5u);
  EXPECT_EQ(index->scanCount, 1u);
  // More entries than three blocks of 500: some live in the swap store.
  auto* paged = static_cast<CLPAGED*>(index->entries);
  // A nonzero write count proves that blocks were swapped out; without it the backward walk would
  // test memory alone.
  EXPECT_GT(paged->store->writes, 0u);
  // Read from the end back to the start, so that swapped blocks come back.
  for (std::size_t k = entries.size(); k-- > 0;) {
    SI_ENTRY* entry = nullptr;
    e = SI_GetEntry(index.get(), &entry, static_cast<std::uint32_t>(k));
    ASSERT_EQ(e, nullptr) << k << ": " << codes(e);
    const IndexEntry& w = entries[k];
    // The entry carries its own number, which shows at once when the wrong block has been brought
    // back.
    ASSERT_EQ(entry->index, k);
    EXPECT_EQ(entry->block, w.block);
    EXPECT_EQ(entry->offset, w.offset);
    EXPECT_EQ(entry->time, w.info.dos_time);
    EXPECT_EQ(entry->size, w.info.size);
    EXPECT_EQ(entry->flag60, w.info.flag60);
    EXPECT_EQ(entry->directory, w.info.directory ? 1u : 0u) << k;
    // The volume counts as a component: HOME:d0/ has two, and HOME:d0/file-1 has three.
    EXPECT_EQ(entry->nameCount, w.info.directory ? 2u : 3u);
    ASSERT_EQ(first_name(entry->names), w.info.name) << k;
  }
}

// A data set is normally recorded when the field after it arrives. Here the bytes stop after the
// last name, so the end of the input has to record the third data set.
TEST(SessionIndex, TheLastDataSetIsRecordedWithoutAClosingField) {
  std::vector<IndexEntry> entries = many_entries(3);
  std::vector<std::uint8_t> bytes = index_part(entries);
  bytes.resize(bytes.size() - 4);  // the closing field 0x808010 with size 0
  Index index = new_index();
  ASSERT_EQ(SI_BuildFromBytes(index.get(), bytes.data(), bytes.size()), nullptr);
  ASSERT_EQ(SI_Count(index.get()), 3u);
  SI_ENTRY* entry = nullptr;
  ASSERT_EQ(SI_GetEntry(index.get(), &entry, 2), nullptr);
  EXPECT_EQ(first_name(entry->names), entries[2].info.name);
}

// Builds the smallest index data set: the sync field, offset 77 and the given name fields, with no
// closing field. It goes into SI_BuildFromBytes without a part header before it.
std::vector<std::uint8_t> fields_of_one(const std::vector<std::uint8_t>& name_fields) {
  std::vector<std::uint8_t> out;
  std::uint8_t b[64];
  std::uint8_t* c = b;
  std::size_t room = sizeof b;
  SMDF_PutSyncField(&c, &room, qv::kIndexSyncField);
  SMDF_PutUInt32Field(&c, &room, qv::kOffsetField, 77);
  out.assign(b, c);
  out.insert(out.end(), name_fields.begin(), name_fields.end());
  return out;
}

TEST(SessionIndex, ANameWithoutPositionsGetsThemFromItsSeparators) {
  std::string text = "VOL:dir1/dir2/file";
  qv::NamePositions pos;
  ASSERT_TRUE(qv::derive_name_positions(text, &pos));
  // V is at 0, and the text after the colon at 3 and the slashes at 8 and 13 starts at 4, 9 and
  // 14. The last component has no separator after it, which is shown as 0.
  EXPECT_EQ(pos.starts, (std::vector<std::uint16_t>{0, 4, 9, 14}));
  EXPECT_EQ(pos.separators, (std::vector<std::uint16_t>{3, 8, 13, 0}));
  EXPECT_FALSE(pos.directory);
  // A separator at the end marks a directory and starts no further component, so there are two
  // starts and not three. The same pos is used again, so the call must replace the earlier
  // contents.
  ASSERT_TRUE(qv::derive_name_positions("VOL:dir1/", &pos));
  EXPECT_TRUE(pos.directory);
  EXPECT_EQ(pos.starts.size(), 2u);

  std::vector<std::uint8_t> name(64);
  std::uint8_t* c = name.data();
  std::size_t room = name.size();
  // The positions field is left out on purpose: the name has just its name space and its text, and
  // the build has to derive the four components itself.
  SMDF_PutUInt32Field(&c, &room, qv::kNameSpaceField, 2);
  SMDF_PutStringField(&c, &room, qv::kNameTextField, text.c_str());
  name.resize(static_cast<std::size_t>(c - name.data()));
  std::vector<std::uint8_t> bytes = fields_of_one(name);
  Index index = new_index();
  ASSERT_EQ(SI_BuildFromBytes(index.get(), bytes.data(), bytes.size()), nullptr);
  SI_ENTRY* entry = nullptr;
  ASSERT_EQ(SI_GetEntry(index.get(), &entry, 0), nullptr);
  std::uint16_t count = 0;
  EXPECT_EQ(first_name(entry->names, &count), text);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(entry->nameCount, 4u);
  EXPECT_EQ(entry->offset, 77u);
}

// Start positions come from the medium and are used to cut the text, so each bad one must end in
// SI_ERR_NAME before it is used. Names with a "." or ".." component are refused too, as they could
// lead out of the place they are restored to.
TEST(SessionIndex, NamesThatCouldLeaveTheirPlaceAreRefused) {
  struct Case {
    // HOME:a/b has 8 characters, so position 40 lies past it. The long text has 41, so 60000 and
    // 1000 do as well. In {0, 30, 6} each position is inside the text, but the component that
    // starts at 30 would end before 6, which would give a negative length.
    const char* text;
    std::vector<std::uint16_t> starts;  // empty: derived
  } cases[] = {
      {"HOME:a/../b", {}},
      {"HOME:./b", {}},
      {"HOME:a/b", {0, 5, 40}},  // a position past the text
      {"HOME:a/b", {0, 7, 5}},   // positions that go back
      // A component that would end past the text (the next start beyond it).
      {"HOME:abcdefghijklmnopqrstuvwxyz0123456789", {0, 5, 60000}},
      {"HOME:abcdefghijklmnopqrstuvwxyz0123456789", {0, 1000}},
      // A next start before this one: the component would end before it begins.
      {"HOME:abcdefghijklmnopqrstuvwxyz0123456789", {0, 30, 6}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> name;
    std::vector<std::uint8_t> b(128);
    std::uint8_t* cur = b.data();
    std::size_t room = b.size();
    SMDF_PutUInt32Field(&cur, &room, qv::kNameSpaceField, 2);
    // An empty list stands for a name without the field, so the positions are derived; an empty
    // field would be a different case.
    if (!c.starts.empty()) {
      std::vector<std::uint8_t> raw;
      for (std::uint16_t s : c.starts) {
        // Positions are stored as two bytes each, low byte first: 60000 becomes 0x60, 0xEA.
        raw.push_back(static_cast<std::uint8_t>(s));
        raw.push_back(static_cast<std::uint8_t>(s >> 8));
      }
      SMDF_PutField(&cur, &room, qv::kNamePositionsField, raw.size(), raw.data());
    }
    SMDF_PutStringField(&cur, &room, qv::kNameTextField, c.text);
    name.assign(b.data(), cur);
    std::vector<std::uint8_t> bytes = fields_of_one(name);
    Index index = new_index();
    ERRREC* e = SI_BuildFromBytes(index.get(), bytes.data(), bytes.size());
    ASSERT_NE(e, nullptr) << c.text;
    EXPECT_EQ(e->code, SI_ERR_NAME);
    EH_Delete(e);
    // The refused name must not leave a half-filled entry behind.
    EXPECT_EQ(SI_Count(index.get()), 0u);
  }
}

// Name lists many times the store's memory come back whole in any order of
// reading, also when a second build appends to the index after reads.
TEST(SessionIndex, NameListsPastTheStoresMemoryComeBackInAnyOrder) {
  // The swap store needs a home directory of its own, because the name lists do not fit in memory.
  qv::testing::ScopedHome home;
  const std::vector<IndexEntry> entries = many_entries(2500);
  const std::vector<std::uint8_t> bytes = index_part(entries);
  Index index = new_index();
  ASSERT_EQ(SI_BuildFromBytes(index.get(), bytes.data(), bytes.size()), nullptr);
  const std::size_t n = entries.size();
  // Reads entry k both in place and as a copy. The second build appends the same entries again, so
  // k % n gives the expected one: with n = 2500, entry 2507 must equal entries[7].
  const auto check = [&](std::size_t k) {
    SI_ENTRY* entry = nullptr;
    ERRREC* e = SI_GetEntry(index.get(), &entry, static_cast<std::uint32_t>(k));
    EXPECT_EQ(e, nullptr) << k << ": " << codes(e);
    EH_Delete(e);
    if (!e) {
      EXPECT_EQ(first_name(entry->names), entries[k % n].info.name) << k;
    }
    // The copy has names of its own, which SI_ReleaseEntry frees at the end of each check; without
    // it a name list would be left over for each entry read.
    SI_ENTRY copy;
    e = SI_GetEntryCopy(index.get(), &copy, static_cast<std::uint32_t>(k));
    EXPECT_EQ(e, nullptr) << k << ": " << codes(e);
    EH_Delete(e);
    if (!e) {
      EXPECT_EQ(first_name(copy.names), entries[k % n].info.name) << k;
    }
    SI_ReleaseEntry(&copy);
  };
  struct Order {
    const char* name;
    std::size_t (*at)(std::size_t i, std::size_t count);
  };
  // Each order visits every entry once. The stride does so because 997 is prime and divides
  // neither 2500 nor 5000; with 2500 entries, i = 3 gives 2991 % 2500 = 491. The last order gives
  // 0, 2499, 1, 2498 and so on, which asks for far-apart blocks in turn.
  const Order orders[] = {
      {"forward", [](std::size_t i, std::size_t) { return i; }},
      {"backward", [](std::size_t i, std::size_t c) { return c - 1 - i; }},
      {"by a stride", [](std::size_t i, std::size_t c) { return i * 997 % c; }},
      {"first and last in turn",
       [](std::size_t i, std::size_t c) { return i % 2 ? c - 1 - i / 2 : i / 2; }},
  };
  // The first round reads 2500 entries, the second 5000.
  for (int build = 0; build < 2; ++build) {
    const std::size_t count = SI_Count(index.get());
    ASSERT_EQ(count, n * (build + 1));
    for (const Order& o : orders) {
      SCOPED_TRACE(std::string(o.name) + ", build " + std::to_string(build + 1));
      for (std::size_t i = 0; i < count; ++i) check(o.at(i, count));
    }
    // Appends after the reads have moved blocks in and out of memory, so new entries must go to
    // the end and not to the place last read.
    if (build == 0) {
      ASSERT_EQ(SI_BuildFromBytes(index.get(), bytes.data(), bytes.size()), nullptr);
    }
  }
}

TEST(SessionIndex, EntriesAreGotCopiedPutBackAndSelected) {
  std::vector<IndexEntry> entries = many_entries(4);
  std::vector<std::uint8_t> bytes = index_part(entries);
  Index index = new_index();
  ASSERT_EQ(SI_BuildFromBytes(index.get(), bytes.data(), bytes.size()), nullptr);
  SI_ENTRY mine;
  // A pointer that is not null is taken for an entry of the index. This one points to the caller's
  // own storage, so the call must refuse it rather than take it for an entry it gave out.
  SI_ENTRY* foreign = &mine;
  ERRREC* e = SI_GetEntry(index.get(), &foreign, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, SI_ERR_NOT_OWN);
  EH_Delete(e);
  // Null is the right way to start: the call sets it to an entry inside the index.
  SI_ENTRY* own = nullptr;
  // With four entries the last number is 3, so 4 is the first one past the end.
  e = SI_GetEntry(index.get(), &own, 4);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, SI_ERR_END);
  EH_Delete(e);
  ASSERT_EQ(SI_GetEntryCopy(index.get(), &mine, 1), nullptr);
  ASSERT_EQ(SI_GetEntryCopy(index.get(), &mine, 2), nullptr);  // the first copy's names are freed
  EXPECT_EQ(first_name(mine.names), entries[2].info.name);
  // 16,000,000,000 does not fit in 32 bits (the highest value is 4,294,967,295), so a block number
  // cut short on its way into the store would show.
  mine.block = 4000000000ull * 4;  // beyond 32 bits
  mine.offset = 12;
  // The entry goes back under the number it was copied from, 2, because the copy carries that
  // number with it.
  ASSERT_EQ(SI_PutEntry(index.get(), &mine), nullptr);
  ASSERT_EQ(SI_MarkSelected(index.get(), 2), nullptr);
  // The copy's names are freed before the entry is read again, so the names checked below must
  // belong to the index itself.
  SI_ReleaseEntry(&mine);
  ASSERT_EQ(SI_GetEntry(index.get(), &own, 2), nullptr);
  EXPECT_EQ(own->block, 16000000000ull);
  EXPECT_EQ(own->offset, 12u);
  EXPECT_EQ(own->selected, 1u);
  EXPECT_EQ(first_name(own->names), entries[2].info.name);
}

// Each round goes through one data set: skip to its start, read its header, then read its body.
// This order is needed because the stream moves forward, and the header read has to stop exactly
// where the body begins.
TEST(SessionIndex, DataSetHeadersAreReadOneAfterAnotherFromTheDataPart) {
  std::vector<WrittenSet> sets;
  std::vector<qv::DataSetInfo> infos;
  for (int i = 0; i < 30; ++i) {
    qv::DataSetInfo info;
    // Name lengths run from 1 to 373 or so and do not rise steadily: i = 12 gives 373 characters
    // and i = 13 gives 4. This moves the headers to ever different places in the blocks.
    info.name = "HOME:dir/" + std::string(static_cast<std::size_t>(i) * 31 % 400 + 1, 'a' + i % 26);
    info.size = static_cast<std::uint64_t>(i) * 123;
    info.dos_time = 0x1234 + static_cast<std::uint32_t>(i);
    info.directory = i % 5 == 0;
    // The separator is added before the info is stored and encoded, so the expected name and the
    // written one both end with it.
    if (info.directory) info.name += "/";
    infos.push_back(info);
    // The body is as long as the header says, from 0 bytes for the first set to 3567 for the last,
    // and each has its own pattern, so bytes from a neighbouring set are noticed.
    sets.push_back(WrittenSet{0, 0, qv::encode_data_set_header(info), pattern(info.size, i)});
  }
  // Written with buffers of 2048 bytes and read back with buffers of 512, so headers and bodies
  // cross buffer borders at places the writer did not have.
  std::vector<std::uint8_t> part = qv::testing::write_part(sets, 2048, 512);
  MemoryPart source(part, 512);
  std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(1, 3, 512, MX_RESTORE_LIMIT), MX_Delete);
  ASSERT_EQ(MX_AllocBuffers(pool.get()), nullptr);
  ERRREC* e = nullptr;
  FDM* stream = FDM_New(&source, pool.get(), 0, &e);
  ASSERT_NE(stream, nullptr);
  Index index = new_index();
  for (std::size_t i = 0; i < sets.size(); ++i) {
    // Needed before the first data set as well, not just between two of them.
    ASSERT_EQ(FDM_SkipDataSet(stream), nullptr) << i;
    SI_ENTRY entry;
    SI_NAMES names;
    // -1 is neither of the two expected answers, so a value that was not set fails the check.
    int directory_header = -1;
    e = SI_ReadNextHeader(index.get(), stream, &entry, &names, &directory_header);
    ASSERT_EQ(e, nullptr) << i << ": " << codes(e);
    EXPECT_EQ(entry.size, infos[i].size);
    EXPECT_EQ(entry.time, infos[i].dos_time);
    EXPECT_EQ(entry.directory, infos[i].directory ? 1u : 0u);
    EXPECT_EQ(directory_header, infos[i].directory ? 1 : 0);
    ASSERT_TRUE(names.HoldsName());
    EXPECT_EQ(first_name(names.list.data()), infos[i].name);
    // One byte more than the body is asked for, so the read has to stop at the end of the data
    // set: for i = 2 it asks for 247 bytes and must get 246. The result of the call is dropped
    // because the count and the bytes are what matters.
    std::vector<std::uint8_t> body(sets[i].body.size() + 1);
    std::uint64_t got = 0;
    EH_Delete(FDM_Read(stream, body.size(), body.data(), &got));
    ASSERT_EQ(got, sets[i].body.size());
    body.resize(got);
    EXPECT_EQ(body, sets[i].body);
  }
  // After the thirtieth set there is none to skip to, and the stream must say so with its own end
  // code.
  e = FDM_SkipDataSet(stream);
  EXPECT_TRUE(EH_Contains(e, FDM_ERR_END)) << codes(e);
  EH_Delete(e);
  // The stream goes first, because it works on the pool and the source, which are released when
  // the function returns.
  FDM_Delete(stream);
}

// Opens a directory of the agent's resource for restore and gives its handle.
std::uint32_t open_directory(qv::sms::FileTsa* tsa, const std::string& name) {
  std::vector<std::uint8_t> names = qv::sms::testing::fs_name_list({name}, true);
  std::uint32_t handle = 0;
  EXPECT_EQ(
      tsa->OpenDataSetForRestore(0, reinterpret_cast<const SMNAMELIST*>(names.data()), 1, &handle),
      0);
  return handle;
}

// Asks the agent itself with a write of zero bytes, which adds no data. A result of -0x20007 is
// taken as a handle the agent no longer has; any other result counts as open.
bool still_open(qv::sms::FileTsa* tsa, std::uint32_t handle) {
  std::uint8_t nothing = 0;
  return tsa->WriteDataSet(handle, 0, &nothing) != -0x20007;
}

// Each push gives an index entry number, a handle and a depth. The stack keeps the path to the
// current directory, so a new directory first closes those at its own depth or deeper, and the
// nearest one above stays open as its parent.
TEST(DirectoryStack, PushingClosesDeeperOrEqualDirectoriesAndFindsParents) {
  qv::sms::testing::AgentHome home;
  std::unique_ptr<qv::sms::FileTsa> tsa = home.agent();
  DIRSTACK* stack = DIRSTACK_New();
  ASSERT_EQ(DIRSTACK_Attach(stack, tsa.get(), "HOME"), nullptr);
  std::uint32_t a = open_directory(tsa.get(), "a");
  std::uint32_t b = open_directory(tsa.get(), "b");
  std::uint32_t c = open_directory(tsa.get(), "c");
  std::uint32_t d = open_directory(tsa.get(), "d");
  ASSERT_EQ(DIRSTACK_Push(stack, 0, a, 1, 0), nullptr);
  ASSERT_EQ(DIRSTACK_Push(stack, 1, b, 2, 0), nullptr);
  ASSERT_EQ(DIRSTACK_Push(stack, 2, c, 3, 0), nullptr);
  // The parent is the deepest directory with a smaller depth. Depth 3 finds b at depth 2, depth 1
  // has nothing above it and gives 0, and depth 9 finds c at depth 3 although the depths between
  // are missing.
  EXPECT_EQ(DIRSTACK_ParentHandle(stack, 3), b);
  EXPECT_EQ(DIRSTACK_ParentHandle(stack, 1), 0u);
  EXPECT_EQ(DIRSTACK_ParentHandle(stack, 9), c);
  // Depth 2 onto depths 2 and 3: both are closed first.
  ASSERT_EQ(DIRSTACK_Push(stack, 3, d, 2, 0), nullptr);
  EXPECT_FALSE(still_open(tsa.get(), b));
  EXPECT_FALSE(still_open(tsa.get(), c));
  EXPECT_TRUE(still_open(tsa.get(), a));
  // After the push the stack holds a at depth 1 and d at depth 2, so d has taken the place of b as
  // the parent for depth 3.
  EXPECT_EQ(DIRSTACK_ParentHandle(stack, 3), d);
  // Marking parents: the index entries of the stacked directories.
  std::vector<std::uint8_t> bytes = index_part(many_entries(4));
  Index index = new_index();
  ASSERT_EQ(SI_BuildFromBytes(index.get(), bytes.data(), bytes.size()), nullptr);
  ASSERT_EQ(DIRSTACK_MarkParents(stack, index.get()), nullptr);
  SI_ENTRY* entry = nullptr;
  // The numbers 0 and 3 were given when a and d were pushed. Marking goes by these numbers alone:
  // entry 3 of this index is a file and is marked all the same.
  for (std::uint32_t i : {0u, 3u}) {
    ASSERT_EQ(SI_GetEntry(index.get(), &entry, i), nullptr);
    EXPECT_EQ(entry->selected, 1u) << i;
  }
  ASSERT_EQ(SI_GetEntry(index.get(), &entry, 1), nullptr);
  // Entry 1 was pushed with b, which has since been closed, so it is no longer a parent and stays
  // unmarked.
  EXPECT_EQ(entry->selected, 0u);
  // Deleting the stack closes the handles still on it, which is why the agent must outlive the
  // stack.
  EXPECT_EQ(DIRSTACK_Delete(stack), nullptr);
  EXPECT_FALSE(still_open(tsa.get(), a));
  EXPECT_FALSE(still_open(tsa.get(), d));
}

TEST(DirectoryStack, ABinderyTargetClosesEveryHandleAtOnce) {
  qv::sms::testing::AgentHome home;
  std::unique_ptr<qv::sms::FileTsa> tsa = home.agent();
  DIRSTACK* stack = DIRSTACK_New();
  ASSERT_EQ(DIRSTACK_Attach(stack, tsa.get(), "Bindery"), nullptr);
  // Both bits, 0x8 and 0x1, must be set by attaching to this resource name; other bits are not
  // checked.
  EXPECT_EQ(stack->flags & 0x9u, 0x9u);
  std::uint32_t a = open_directory(tsa.get(), "a");
  ASSERT_EQ(DIRSTACK_Push(stack, 0, a, 1, 0), nullptr);
  // The handle is closed within the push itself and not kept, so nothing is left for a later push
  // or for the deletion to close.
  EXPECT_FALSE(still_open(tsa.get(), a));
  EXPECT_TRUE(stack->entries.empty());
  EXPECT_EQ(DIRSTACK_Delete(stack), nullptr);
}

}  // namespace

namespace {

// A field whose size from the medium is near 2^64: its size is compared
// with the reader's room, never added to what arrived, so the field is
// passed over (or, for a name, refused) however much follows it.
TEST(SessionIndex, AFieldSizeNearTheTopOfItsRangeIsPassedOverOrRefused) {
  // The first two fields are passed over without an error, while the name text must be refused
  // because its content would have to be stored.
  struct Case {
    std::uint32_t id;
    bool refused;
  } cases[] = {{0x05, false}, {0x21, false}, {qv::kNameTextField, true}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(64);
    std::uint8_t* cur = bytes.data();
    std::size_t room = bytes.size();
    SMDF_PutSyncField(&cur, &room, qv::kIndexSyncField);
    SMDF_PutUInt32Field(&cur, &room, qv::kOffsetField, 5);
    bytes.resize(static_cast<std::size_t>(cur - bytes.data()));
    bytes.push_back(static_cast<std::uint8_t>(c.id));  // a 1-byte id with a size byte
    bytes.push_back(0x83);                             // an 8-byte size follows
    // Eight bytes of 0xFF give the size 2^64 - 1. Added to 4096 bytes already read, it would wrap
    // round to 4095 and look like a field that fits.
    for (int i = 0; i < 8; ++i) bytes.push_back(0xFF);
    // The filler is three read buffers long, so passing over the field has to go on through
    // several reads and end with the input.
    bytes.resize(bytes.size() + 3 * SI_READ_BUFFER, 'x');
    Index index = new_index();
    ERRREC* e = SI_BuildFromBytes(index.get(), bytes.data(), bytes.size());
    if (c.refused) {
      ASSERT_NE(e, nullptr) << c.id;
      EXPECT_EQ(e->code, SI_ERR_NAME);
    } else {
      EXPECT_EQ(e, nullptr) << c.id << ": " << codes(e);
    }
    EH_Delete(e);
    // Zero in the accepted cases too: the rest of the input belongs to the huge field, so the data
    // set never gets a name and is not recorded.
    EXPECT_EQ(SI_Count(index.get()), 0u) << c.id;
  }
}

}  // namespace
