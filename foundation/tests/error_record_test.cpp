/*
 * Checks ERRREC from creation to destruction: the text shown for a code, the linking of records
 * into chains, the copying of format arguments, and the release of what a record owns. Records
 * link through next and prev, and deleting one takes along those behind it, so a test usually
 * frees just the head, by EH_Delete, EH_Consume or an ErrPtr. Several ownership rules have no
 * visible result and show only when the tests run under ASan. Hooks for allocation and file
 * release are global, so the tests that set them put them back.
 */
#include "foundation/error_record.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"

namespace {

using qv::ErrPtr;

ERRREC* make(std::uint32_t code) { return EH_New(code, nullptr, nullptr); }

// ---------------------------------------------------------------- codes

struct CodeCase {
  // The family decides how the code is read, so the same number 31 can stand for different errors.
  std::uint32_t family, code;
  const char* text;
};

class FormatCodeTest : public ::testing::TestWithParam<CodeCase> {};

// Filling the buffer with x first means that a missing terminator cannot go unnoticed.
TEST_P(FormatCodeTest, DisplayText) {
  const CodeCase& c = GetParam();
  ErrPtr r(make(c.code));
  r->family = c.family;
  char buffer[qv::kEhCodeTextSize];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(EH_FormatCode(r.get(), buffer), buffer);
  EXPECT_STREQ(buffer, c.text);
}

// Own codes, family 0, print the module's tag and a decimal number; module 0 has no tag, so just
// "7" is left. A module beyond the tag table appears in hex, as 137 does with 0x89. Foreign
// families print the whole code in hex, so 31 becomes 1f, and a family without a name is itself
// printed in hex in front of a dollar sign.
INSTANTIATE_TEST_SUITE_P(
    Examples, FormatCodeTest,
    ::testing::Values(CodeCase{0, 7, "7"}, CodeCase{0, EH_Code(21, 1), "RSC-1"},
                      CodeCase{0, EH_Code(106, 2), "ZOR-2"}, CodeCase{0, EH_Code(137, 3), "0x89-3"},
                      CodeCase{2, 31, "NWCL-1f"}, CodeCase{1, 31, "SMS-1f"},
                      CodeCase{3, 0xFFFFFFFF, "DOSX-ffffffff"}, CodeCase{4, 0x10, "NDS-10"},
                      CodeCase{5, 1, "5$1"}, CodeCase{0xFFFFFFFF, 0xFFFFFFFF, "ffffffff$ffffffff"},
                      CodeCase{0, EH_ErrnoCode(ENOENT), "NT-2"},
                      CodeCase{0, EH_Code(136, 5), "WIN32-5"},
                      CodeCase{0, EH_Code(0xFFFF, 0xFFFF), "0xffff-65535"}, CodeCase{0, 0, "0"}));

TEST(ModuleTagTest, TableByNumber) {
  const std::pair<std::uint32_t, const char*> expected[] = {
      {0, ""},           {1, "KW"},     {13, "EH"},    {21, "RSC"},        {47, "TQ"},
      {48, "QMENU"},     {51, "QMENU"}, {52, "QSERV"}, {55, "QSERV"},      {56, "QCONS"},
      {59, "QCONS"},     {60, "QINST"}, {63, "QINST"}, {64, "UI"},         {67, "DM"},
      {82, "NAMESPACE"}, {93, "?"},     {106, "ZOR"},  {112, "WMEDIAMGR"}, {117, "SEMA"},
      {124, "NT"},       {132, "DM"},   {135, "MCON"}, {136, "WIN32"}};
  for (const auto& [module, tag] : expected) {
    // The junk makes sure that the empty tag of module 0 is really written and not merely left
    // over.
    char buffer[qv::kEhModuleTagSize] = "junk";
    ASSERT_TRUE(EH_ModuleTag(module, buffer)) << module;
    EXPECT_STREQ(buffer, tag) << module;
  }
  // 137 is past the last module, so the call reports false and must leave the caller's buffer as
  // it was.
  char buffer[qv::kEhModuleTagSize] = "keep";
  EXPECT_FALSE(EH_ModuleTag(137, buffer));
  EXPECT_STREQ(buffer, "keep");
  // Every tag fits the buffer.
  for (std::uint32_t m = 0; m < EH_MODULE_COUNT; ++m)
    EXPECT_LT(std::strlen(qv::eh_module_tag(m)), qv::kEhModuleTagSize);
}

// ---------------------------------------------------------------- chains

std::vector<std::uint32_t> codes(const ERRREC* chain) {
  // Checks each back link while walking, so every test that compares codes also verifies that the
  // chain is linked both ways.
  std::vector<std::uint32_t> out;
  const ERRREC* prev = nullptr;
  for (; chain; prev = chain, chain = chain->next) {
    EXPECT_EQ(chain->prev, prev);
    out.push_back(chain->code);
  }
  return out;
}

// Consume reads the code before freeing the chain, so the pointer must not be used afterwards.
TEST(ChainTest, ConsumeOfNullIsZeroAndOfAChainItsFirstCode) {
  EXPECT_EQ(EH_Consume(nullptr), 0u);
  ERRREC* chain = make(5);
  EH_Append(&chain, make(6));
  EXPECT_EQ(EH_Consume(chain), 5u);  // ASan's leak check sees the rest freed
}

TEST(ChainTest, AppendingANullRecordLeavesTheChain) {
  ERRREC* chain = nullptr;
  EH_Append(&chain, nullptr);
  EXPECT_EQ(chain, nullptr);
  EH_Append(&chain, make(1));
  EH_Append(&chain, nullptr);
  EXPECT_EQ(codes(chain), (std::vector<std::uint32_t>{1}));
  EH_Delete(chain);
}

// Appending works on whole chains: the head of the second is linked behind the last record of the
// first.
TEST(ChainTest, AppendingAChainOfTwoToThreeGivesFive) {
  ERRREC* a = nullptr;
  for (std::uint32_t c : {1u, 2u, 3u}) EH_Append(&a, make(c));
  ERRREC* b = nullptr;
  for (std::uint32_t c : {4u, 5u}) EH_Append(&b, make(c));
  // From here on b's records belong to a, and consuming a frees all five; freeing b as well would
  // free them twice.
  EH_Append(&a, b);
  EXPECT_EQ(codes(a), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(EH_Last(a)->code, 5u);
  EXPECT_EQ(EH_Consume(a), 1u);
}

// Takes the chain by value, so it cannot start one: with a null chain nothing is linked, and rec
// stays with the caller for the second attempt.
TEST(ChainTest, AppendPairLinksOnlyToAnExistingChain) {
  ERRREC* rec = make(2);
  EH_AppendPair(nullptr, rec);  // the caller keeps rec
  EXPECT_EQ(rec->prev, nullptr);
  ERRREC* chain = make(1);
  EH_AppendPair(chain, rec);
  EXPECT_EQ(codes(chain), (std::vector<std::uint32_t>{1, 2}));
  EH_Delete(chain);
  EXPECT_EQ(EH_Last(nullptr), nullptr);
}

TEST(ChainTest, ContainsIgnoresEveryForeignFamily) {
  for (std::uint32_t family = EH_FAMILY_SMS; family <= EH_FAMILY_NDS; ++family) {
    ErrPtr chain(make(31));
    chain->family = family;
    EXPECT_FALSE(EH_Contains(chain.get(), 31)) << family;
    EXPECT_TRUE(EH_HasFamilyCode(chain.get(), 31, family)) << family;
    // family % 4 + 1 picks another foreign family from 1 to 4: 1 becomes 2, and 4 wraps round to
    // 1.
    EXPECT_FALSE(EH_HasFamilyCode(chain.get(), 31, family % 4 + 1)) << family;
  }
}

// The first record is foreign and the second is an own one. Code 31 is present only under the SMS
// family, so Contains must miss it, while for own codes both functions have to agree, for hits and
// misses alike.
TEST(ChainTest, ContainsLooksAtOwnCodesOnlyAndHasFamilyCodeAtTheFamily) {
  ERRREC* chain = make(31);
  chain->family = EH_FAMILY_SMS;
  EH_Append(&chain, make(EH_Code(21, 1)));
  EXPECT_FALSE(EH_Contains(chain, 31));
  EXPECT_TRUE(EH_HasFamilyCode(chain, 31, EH_FAMILY_SMS));
  EXPECT_FALSE(EH_HasFamilyCode(chain, 31, EH_FAMILY_NWCL));
  for (std::uint32_t code : {31u, EH_Code(21, 1), 7u})
    EXPECT_EQ(EH_Contains(chain, code), EH_HasFamilyCode(chain, code, EH_FAMILY_OWN)) << code;
  EXPECT_TRUE(EH_Contains(chain, EH_Code(21, 1)));
  EXPECT_FALSE(EH_Contains(nullptr, 0));
  EH_Delete(chain);
}

// Deleting from the third record on must also clear the second one's next. Otherwise the walk in
// codes and the following append would run into freed memory.
TEST(ChainTest, DeletingATailLeavesTheHeadSound) {
  ERRREC* chain = nullptr;
  for (std::uint32_t c : {1u, 2u, 3u, 4u}) EH_Append(&chain, make(c));
  EH_Delete(chain->next->next);
  EXPECT_EQ(codes(chain), (std::vector<std::uint32_t>{1, 2}));
  EH_Append(&chain, make(9));
  EXPECT_EQ(codes(chain), (std::vector<std::uint32_t>{1, 2, 9}));
  EH_Delete(chain);
}

// One nested call per record would need 200000 stack frames, so this fails if deletion recurses
// along the chain.
TEST(ChainTest, ALongChainIsDeletedWithoutDeepRecursion) {
  ERRREC* chain = make(0);
  ERRREC* last = chain;
  for (int i = 1; i < 200000; ++i) {
    // last is carried along by hand, so each record is linked directly at the tail.
    EH_AppendPair(last, make(static_cast<std::uint32_t>(i)));
    last = last->next;
  }
  EXPECT_EQ(EH_Consume(chain), 0u);
}

// ---------------------------------------------------------------- creation

TEST(NewTest, StoresCodeErrnoTimeAndDefaults) {
  // EH_New must pick up errno as it stands at the call, so it is set to a known value first. The
  // time is taken beforehand, as the record may only be as old as that or newer.
  errno = EACCES;
  const std::time_t before = std::time(nullptr);
  ErrPtr r(EH_New(EH_Code(8, 3), nullptr, nullptr));
  EXPECT_EQ(r->code, EH_Code(8, 3));
  EXPECT_EQ(r->family, 0u);
  EXPECT_EQ(r->sysError, EACCES);
  EXPECT_GE(static_cast<std::time_t>(r->time), before);
  EXPECT_GE(r->time, 315607514u);
  EXPECT_EQ(r->notPacked, 1);
  EXPECT_EQ(r->format, nullptr);
  EXPECT_EQ(r->packedArgs, nullptr);
  EXPECT_EQ(r->deleteAttachment, 1);
  EXPECT_EQ(r->attachment, nullptr);
  EXPECT_EQ(r->debugFile, nullptr);
  EXPECT_EQ(r->keepDebugFile, 0);
  EXPECT_EQ(r->appName, nullptr);
  EXPECT_EQ(r->opId, nullptr);
  EXPECT_EQ(r->prev, nullptr);
  EXPECT_EQ(r->next, nullptr);
}

// Both sources are altered after the call, and one is freed, so the expected texts can come only
// from copies the record made. A std::string is accepted for %s just like a char pointer.
TEST(NewTest, TextArgumentIsTheRecordsOwnCopy) {
  std::string name = "VOL1:";
  char* heap = qv::mem_strdup("abc");
  ErrPtr r(EH_New(1, nullptr, "%s%s", name, heap));
  name = "changed";
  heap[0] = 'X';
  MEM_Free(heap);
  ASSERT_EQ(r->notPacked, 0);
  ASSERT_EQ(r->packedCount, 2);
  EXPECT_STREQ(r->packedArgs[0].s, "VOL1:");
  EXPECT_STREQ(r->packedArgs[1].s, "abc");
  EXPECT_STREQ(r->format, "%s%s");
}

TEST(NewTest, IntegerSlotsAreThirtyTwoBitsAndDoublesEightBytes) {
  ErrPtr r(EH_New(1, nullptr, "ID: %lu TYPE: %hu %c %d %g", 4000000000u, 7, 'A', -5LL, 2.5));
  ASSERT_EQ(r->notPacked, 0);
  ASSERT_EQ(r->packedCount, 5);
  EXPECT_EQ(r->packedArgs[0].kind, qv::ArgKind::kInt32);
  // The slot is a signed 32-bit integer, which cannot hold 4000000000 as such, but the bits are
  // kept and the cast back gives the original value.
  EXPECT_EQ(static_cast<std::uint32_t>(r->packedArgs[0].i), 4000000000u);
  EXPECT_EQ(r->packedArgs[1].i, 7);
  EXPECT_EQ(r->packedArgs[2].i, 'A');
  EXPECT_EQ(r->packedArgs[3].kind, qv::ArgKind::kInt32);
  EXPECT_EQ(r->packedArgs[3].i, -5);
  EXPECT_EQ(r->packedArgs[4].kind, qv::ArgKind::kDouble);
  EXPECT_EQ(r->packedArgs[4].g, 2.5);
}

// not_packed and format_kept are separate because a record whose arguments could not be stored may
// still keep its format.
struct PackCase {
  const char* name;
  const char* format;
  int texts;  // the number of text arguments passed (after one integer)
  bool not_packed;
  bool format_kept;
  int slots;
};

class PackTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackTest, WalkOfTheFormat) {
  const PackCase& c = GetParam();
  const char* t[11] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
  ErrPtr r;
  // The number of arguments is fixed when a call is compiled, so each count needs its own call. A
  // count of 0 passes the integer 42 alone; the others pass texts alone.
  switch (c.texts) {
    case 0:
      r.reset(EH_New(1, nullptr, c.format, 42));
      break;
    case 1:
      r.reset(EH_New(1, nullptr, c.format, t[0]));
      break;
    case 10:
      r.reset(
          EH_New(1, nullptr, c.format, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9]));
      break;
    case 11:
      r.reset(EH_New(1, nullptr, c.format, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8],
                     t[9], t[10]));
      break;
    default:
      FAIL();
  }
  EXPECT_EQ(r->notPacked, c.not_packed ? 1 : 0);
  if (c.format_kept)
    EXPECT_STREQ(r->format, c.format);
  else
    EXPECT_EQ(r->format, nullptr);
  EXPECT_EQ(r->packedCount, c.slots);
  // Without slots there must be no array at all, rather than an empty one.
  EXPECT_EQ(r->packedArgs != nullptr, c.slots > 0);
}

// Ten slots are the limit: ten %s are all packed, while an eleventh leaves no slots and no format
// either. Widths, %x, %u and percent signs that start no known conversion leave the record not
// packed, and so does an argument of the wrong kind. NoConversions shows that a surplus argument
// does no harm: the format counts as packed with zero slots.
INSTANTIATE_TEST_SUITE_P(
    Formats, PackTest,
    ::testing::Values(
        PackCase{"OneText", "%s", 1, false, true, 1},
        PackCase{"LongAndShort", "%lu%hu", 0, true, true, 0},  // one argument for two slots
        PackCase{"Width", "%5d", 0, true, true, 0}, PackCase{"Hex", "%x", 0, true, true, 0},
        PackCase{"Unsigned", "value %u", 0, true, true, 0},
        PackCase{"DoubledPercent", "100%%", 0, true, true, 0},
        PackCase{"LonePercentAtEnd", "100%", 0, true, true, 0},
        PackCase{"TextThenHex", "%s%x", 1, true, false, 0},
        PackCase{"TenTexts", "%s%s%s%s%s%s%s%s%s%s", 10, false, true, 10},
        PackCase{"ElevenTexts", "%s%s%s%s%s%s%s%s%s%s%s", 11, true, false, 0},
        PackCase{"NoConversions", "Cannot open the file.", 0, false, true, 0},
        PackCase{"Empty", "", 0, true, false, 0},
        PackCase{"LongCountsOnce", "%ld", 0, false, true, 1},
        PackCase{"ShortCountsOnce", "%hu", 0, false, true, 1},
        PackCase{"CharacterSlot", "%c", 0, false, true, 1},
        PackCase{"IntegerForText", "%s", 0, true, true, 0},  // wrong kind: nothing copied
        PackCase{"TextForInteger", "%d", 1, true, true, 0},
        PackCase{"DoubleWanted", "%g", 0, true, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The same format as in the LongAndShort row, now with enough arguments, so it is their number
// that made the difference there.
TEST(NewTest, TwoSlotsFromTwoArguments) {
  ErrPtr r(EH_New(1, nullptr, "%lu%hu", 17u, 3));
  EXPECT_EQ(r->notPacked, 0);
  EXPECT_EQ(r->packedCount, 2);
}

// A null text is still a text, so it takes its slot instead of making the record not packed.
TEST(NewTest, NullTextIsCopiedAsAVisibleMarker) {
  const char* none = nullptr;
  ErrPtr r(EH_New(1, nullptr, "%s", none));
  ASSERT_EQ(r->packedCount, 1);
  EXPECT_STREQ(r->packedArgs[0].s, "(null)");
}

TEST(NewTest, FailedCopiesLeaveTheRecordNotPacked) {
  // The optional copies may fail; the record itself never does.
  qv::mem_set_raw_allocator(+[](std::size_t size) -> void* {
    // The size is all that tells the record from its copies here: the record is allocated and
    // every other request is refused.
    return size == sizeof(ERRREC) ? std::malloc(size) : nullptr;
  });
  ERRREC* r = EH_New(3, nullptr, "%s", "text");
  // Back to the default as soon as the record exists, since later allocations would be refused
  // too.
  qv::mem_set_raw_allocator(nullptr);
  EXPECT_EQ(r->code, 3u);
  EXPECT_EQ(r->notPacked, 1);
  EXPECT_EQ(r->format, nullptr);
  EH_Delete(r);
}

// ---------------------------------------------------------------- destruction

TEST(DestroyTest, BuiltInCatalogEntriesAreNotFreedOwnedOnesAre) {
  // The first record points at the shared built-in entries, the second at entries from the heap,
  // and one delete has to treat them differently. appName and opId belong to the record as well
  // and go with it.
  ERRREC* a = make(1);
  a->catErrorEntry = qv::eh_builtin_error_entry();
  a->catClassEntry = qv::eh_builtin_class_entry();
  ERRREC* b = make(2);
  b->catErrorEntry = static_cast<std::uint8_t*>(MEM_Alloc(16));
  b->catClassEntry = static_cast<std::uint8_t*>(MEM_Alloc(20));
  b->appName = qv::mem_strdup("brastel");
  b->opId = OPID_New();
  EH_Append(&a, b);
  EH_Delete(a);  // ASan: no bad free of the built-ins, no leak of b's entries
  // Read after the delete, to show that the shared entries still exist and hold their contents.
  const std::uint8_t* e = qv::eh_builtin_error_entry();
  EXPECT_EQ(qv::get_le32(e), 3u);
  EXPECT_EQ(qv::get_le32(e + 4), EH_ERR_DEFAULT);
  const std::uint8_t* k = qv::eh_builtin_class_entry();
  EXPECT_EQ(qv::get_le16(k + 4), 2);
  EXPECT_EQ(qv::get_le32(k + 8), 0x106u);
  EXPECT_EQ(qv::get_le32(k + 12), 0x1B47u);
  EXPECT_EQ(qv::get_le32(k + 16), 0xC4Fu);
}

// The head lives on the stack, so Destroy may free what it points to and the records behind it,
// but not the record itself. The pointers are cleared, so none is left that leads to freed memory.
TEST(DestroyTest, DestroyClearsACallersRecordAndDeletesTheRest) {
  ERRREC rec{};
  rec.format = qv::mem_strdup("x");
  rec.next = make(2);
  rec.next->prev = &rec;
  EH_Append(&rec.next, make(3));
  EH_Destroy(&rec);
  EXPECT_EQ(rec.next, nullptr);
  EXPECT_EQ(rec.format, nullptr);
}

// A global, because the hook is a plain function and has nowhere else to keep what it saw.
// Addresses are stored as integers, as they are only compared.
std::vector<std::pair<std::uintptr_t, bool>> g_released;
void record_release(PATH* file, bool remove) {
  g_released.emplace_back(reinterpret_cast<std::uintptr_t>(file), remove);
}

// The flag handed to the hook is the opposite of keepDebugFile for a debug file, and
// deleteAttachment itself for an attachment. The second record is finished completely before the
// first one's attachment, which gives the order 0, 2, 3, 1.
TEST(DestroyTest, FilesAreReleasedThroughTheHookInOrder) {
  g_released.clear();
  auto old = qv::eh_set_file_releaser(&record_release);
  // Path objects are opaque to the records; the hook only sees the tokens.
  static int tokens[4];
  auto token = [](int i) { return reinterpret_cast<PATH*>(&tokens[i]); };
  ERRREC* first = make(1);
  first->debugFile = token(0);
  first->keepDebugFile = 1;
  first->attachment = token(1);  // deleteAttachment is 1 from EH_New
  ERRREC* second = make(2);
  second->debugFile = token(2);
  second->attachment = token(3);
  second->deleteAttachment = 0;
  EH_Append(&first, second);
  EH_Delete(first);
  // Restored only after the delete, because the tokens are addresses of ints and must not reach a
  // hook that expects real paths.
  qv::eh_set_file_releaser(old);
  auto id = [&](int i) { return reinterpret_cast<std::uintptr_t>(token(i)); };
  // Debug files before the rest of the chain, attachments after it.
  const std::vector<std::pair<std::uintptr_t, bool>> expected = {
      {id(0), false}, {id(2), true}, {id(3), false}, {id(1), true}};
  EXPECT_EQ(g_released, expected);
}

// Memory fresh from the system is often zero by chance, so the block is handed out filled with
// 0xCD and the zeros must come from EH_NewExtraData itself.
TEST(ExtraDataTest, NewWithoutDataHoldsZeroBytes) {
  // An allocator that hands out dirty memory, as a reused heap does.
  qv::mem_set_raw_allocator(+[](std::size_t size) -> void* {
    void* p = std::malloc(size);
    if (p) std::memset(p, 0xCD, size);
    return p;
  });
  EH_EXTRA_DATA* block = EH_NewExtraData(nullptr, 6);
  qv::mem_set_raw_allocator(nullptr);
  ASSERT_EQ(block->length, 6);
  const auto* bytes = static_cast<const std::uint8_t*>(block->data);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 6), std::vector<std::uint8_t>(6, 0));
  EH_DeleteExtraData(block);
}

// Overwriting the source shows the difference: the owned block still starts with '0', while the
// initialized one keeps the caller's pointer.
TEST(ExtraDataTest, NewOwnsACopyInitDoesNot) {
  char data[] = "0123456789";
  EH_EXTRA_DATA* owned = EH_NewExtraData(data, 10);
  data[0] = 'X';
  EXPECT_EQ(owned->owned, 1u);
  EXPECT_EQ(owned->length, 10);
  EXPECT_EQ(owned->dumpKind, EH_DUMP_HEX);
  EXPECT_EQ(static_cast<char*>(owned->data)[0], '0');
  ErrPtr r(EH_New(1, owned, nullptr));  // the record takes the block over
  EXPECT_EQ(r->extraData, owned);

  EH_EXTRA_DATA local;
  // The length is cut to 16 bits, so 70000 becomes 70000 - 65536 = 4464. That is far more than the
  // array holds, but the bytes are not read here, and destroying a block that is not owned leaves
  // them in place.
  EH_InitExtraData(&local, data, 70000);  // length is a u16
  EXPECT_EQ(local.owned, 0u);
  EXPECT_EQ(local.length, static_cast<std::uint16_t>(70000));
  EXPECT_EQ(local.data, data);
  EH_DestroyExtraData(&local);
  EXPECT_EQ(data[1], '1');
}

}  // namespace
