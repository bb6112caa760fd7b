/*
 * Checks packed name lists byte by byte, then the chained name nodes and the string buffers with a
 * tracked capacity. A name list is a single block: NWSMPutOneName or NWSM_BuildNameList starts it,
 * NWSM_AppendName adds entries and may enlarge it, and the reading calls walk it by the sizes
 * stored inside. The tests therefore pass the address of the list pointer and look at raw offsets
 * as well as at the decoded entry. Handles from building or reading must be closed, except where
 * reading to the end has already done so.
 */
#include "jobnet/sms_name_list.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/byte_codec.h"

namespace {

using qv::sms::position;

// Frees the block even when an ASSERT leaves the test early. The calls write through &g.list, so
// the guard also follows a block that changed its address while growing.
struct ListGuard {
  SMNAMELIST* list = nullptr;
  ~ListGuard() { std::free(list); }
};

// Decodes through position() because the arrays lie unaligned in the block: with one entry the
// name positions start at offset 6 + 9 = 15.
std::vector<std::uint16_t> positions(const std::uint8_t* a, std::size_t n) {
  std::vector<std::uint16_t> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(position(a, i));
  return v;
}

TEST(SmNameList, ForwardEntryToTheByte) {
  ListGuard g;
  ASSERT_EQ(NWSMPutOneName(&g.list, 0, 0, 0, ":", "\\", "SYS:DIR\\F"), 0);
  const std::uint8_t* b = g.list;
  EXPECT_EQ(qv::get_le16(b + 0), 1024);
  // entry: 4 + 4 + 1 + 2*3 + 2*3 + 2 + 9 + 1 = 33 bytes; used = 4 + 33
  EXPECT_EQ(qv::get_le16(b + 2), 37);
  EXPECT_EQ(b[4], 1);
  EXPECT_EQ(b[5], 0);
  // Expected entry: two 32-bit type fields, the component count, both position arrays, the 16-bit
  // length 9 and the text with its NUL. Three components have only two separators, so the third
  // separator slot stays 0.
  const std::uint8_t want[] = {0, 0, 0,   0,   0,   0,   0,   0,   3,  // types, n = 3
                               0, 0, 4,   0,   8,   0,                 // name positions 0 4 8
                               3, 0, 7,   0,   0,   0,                 // separators 3 7 0
                               9, 0, 'S', 'Y', 'S', ':', 'D', 'I', 'R', '\\', 'F', 0};
  EXPECT_EQ(std::vector<std::uint8_t>(b + 6, b + 6 + sizeof want),
            std::vector<std::uint8_t>(want, want + sizeof want));
  SMNAME e{};
  ASSERT_EQ(NWSM_GetFirstNameChecked(g.list, &e), 0);
  EXPECT_EQ(e.count, 3);
  EXPECT_EQ(positions(e.name_positions, 3), (std::vector<std::uint16_t>{0, 4, 8}));
  EXPECT_EQ(positions(e.separator_positions, 3), (std::vector<std::uint16_t>{3, 7, 0}));
  EXPECT_STREQ(e.name, "SYS:DIR\\F");
}

TEST(SmNameList, ReversedEntryKeepsTheTextAndMovesThePositions) {
  ListGuard g;
  ASSERT_EQ(NWSMPutOneName(&g.list, 4, 9, 1, ".", ".", "a.b.c"), 0);
  SMNAME e{};
  ASSERT_EQ(NWSM_GetFirstNameChecked(g.list, &e), 0);
  EXPECT_STREQ(e.name, "a.b.c");
  EXPECT_EQ(e.second_type, 9u);
  ASSERT_EQ(e.count, 3);
  // t = "c.b.a", L = 5: s1 at 1 -> 3; p=2: name 5-2+1=4, s2 at 3 -> 1; p=4: name 5-4+1=2,
  // no s2 -> 0xFFFF; last name slot 0.
  EXPECT_EQ(positions(e.name_positions, 3), (std::vector<std::uint16_t>{4, 2, 0}));
  EXPECT_EQ(positions(e.separator_positions, 3), (std::vector<std::uint16_t>{3, 1, 0xFFFF}));
  EXPECT_EQ(NWSMPutOneName(&g.list, 4, 0, 1, ".", nullptr, "a.b"), NWSM_ERR_NULL_ARGUMENT)
      << "a reversed name needs both separators";
}

TEST(SmNameList, NameWithoutFirstSeparatorHasNoPositions) {
  ListGuard g;
  // Without a first separator the name is not split. The count is then 0 and both position
  // pointers are null, so a reader must look at the count first.
  ASSERT_EQ(NWSMPutOneName(&g.list, 0xFFFFFFFE, 0, 0, nullptr, nullptr, "SYS"), 0);
  SMNAME e{};
  ASSERT_EQ(NWSM_GetFirstNameChecked(g.list, &e), 0);
  EXPECT_EQ(e.count, 0);
  EXPECT_EQ(e.name_positions, nullptr);
  EXPECT_EQ(e.separator_positions, nullptr);
  EXPECT_EQ(e.name_space, 0xFFFFFFFEu);
}

TEST(SmNameList, ReusedBlockIsEmptiedAndKept) {
  ListGuard g;
  ASSERT_EQ(NWSMPutOneName(&g.list, 1, 0, 0, ":", "/", "VOL:A/B/C/D/E"), 0);
  SMNAMELIST* before = g.list;
  // The shorter name fits the block already there, so the pointer stays the same and the count
  // restarts at 1.
  ASSERT_EQ(NWSMPutOneName(&g.list, 2, 0, 0, ":", "/", "V:X"), 0);
  EXPECT_EQ(g.list, before);
  EXPECT_EQ(g.list[4], 1);
  SMNAME e{};
  ASSERT_EQ(NWSMGetDataSetName(g.list, 1, &e), NWSM_ERR_NO_MORE) << "the former entry is gone";
  ASSERT_EQ(NWSMGetDataSetName(g.list, 2, &e), 0);
  EXPECT_STREQ(e.name, "V:X");
}

TEST(SmNameList, GrowsBySizePlusNeededPlus1024) {
  ListGuard g;
  SMNAMEHANDLE* h = nullptr;
  std::string name(900, 'n');
  ASSERT_EQ(NWSM_BuildNameList(&g.list, 0, 0, 0, nullptr, nullptr, name.c_str(), &h), 0);
  EXPECT_EQ(qv::get_le16(g.list), 1024);
  // free room now 1024 - 6 - 915 = 103 < needed (912) + 64
  ASSERT_EQ(NWSM_AppendName(&g.list, &h, 1, 0, 0, nullptr, nullptr, name.c_str()), 0);
  // The entry needs 4 + 4 + 1 + 2 + 900 + 1 = 912 bytes, which takes the block from 1024 to 2960.
  // Looking up name space 1 afterwards shows that the appended entry is readable in the enlarged
  // block.
  EXPECT_EQ(qv::get_le16(g.list), 1024 + 912 + 1024);
  EXPECT_EQ(g.list[4], 2);
  ASSERT_EQ(XJSM_CloseNameHandle(&h), 0);
  SMNAME e{};
  ASSERT_EQ(NWSMGetDataSetName(g.list, 1, &e), 0);
  EXPECT_EQ(e.length, 900);
}

TEST(SmNameList, TheTwoHundredFiftySixthAppendIsRefused) {
  ListGuard g;
  SMNAMEHANDLE* h = nullptr;
  ASSERT_EQ(NWSM_BuildNameList(&g.list, 0, 0, 0, nullptr, nullptr, "n", &h), 0);
  // The build made entry 1 and the loop adds 254 more. That gives 255, the highest count the
  // single byte at offset 4 can hold.
  for (int i = 1; i < 255; ++i) {
    ASSERT_EQ(
        NWSM_AppendName(&g.list, &h, static_cast<std::uint32_t>(i), 0, 0, nullptr, nullptr, "n"),
        0);
  }
  EXPECT_EQ(g.list[4], 255);
  EXPECT_EQ(NWSM_AppendName(&g.list, &h, 0, 0, 0, nullptr, nullptr, "n"), NWSM_ERR_NO_MORE);
  EXPECT_EQ(XJSM_CloseNameHandle(&h), 0);
}

TEST(SmNameList, ReadingToTheEndClosesTheHandle) {
  ListGuard g;
  ASSERT_EQ(NWSMPutOneName(&g.list, 0, 0, 0, nullptr, nullptr, "only"), 0);
  SMNAMEHANDLE* h = nullptr;
  SMNAME e{};
  ASSERT_EQ(NWSMGetFirstName(g.list, &e, &h), 0);
  ASSERT_NE(h, nullptr);
  // Running off the end closes the handle and sets it to null, which is why the same call then
  // reports a null argument.
  EXPECT_EQ(NWSMGetNextName(&h, &e), NWSM_ERR_NO_MORE);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(NWSMGetNextName(&h, &e), NWSM_ERR_NULL_ARGUMENT);
  EXPECT_EQ(XJSM_CloseNameHandle(&h), NWSM_ERR_INVALID_HANDLE) << "already closed";
}

TEST(SmNameList, MalformedListIsNeverReadPastItsUsedSize) {
  ListGuard g;
  ASSERT_EQ(NWSMPutOneName(&g.list, 0, 0, 0, nullptr, nullptr, "abcdef"), 0);
  qv::put_le16(g.list + 2, 10);  // used size cuts into the entry
  SMNAME e{};
  EXPECT_EQ(NWSM_GetFirstNameChecked(g.list, &e), NWSM_ERR_INVALID_HANDLE);
  // Restores the true used size of 22, so that the name length is the only damaged field. With no
  // positions in the entry, that length sits at offset 6 + 9.
  qv::put_le16(g.list + 2, 4 + 9 + 2 + 7);
  qv::put_le16(g.list + 6 + 9, 0xF000);  // name length beyond the block
  EXPECT_EQ(NWSM_GetFirstNameChecked(g.list, &e), NWSM_ERR_INVALID_HANDLE);
  // The bad length is still in place, so this answer shows that the count is tested before the
  // entry is looked at.
  g.list[4] = 0;
  EXPECT_EQ(NWSM_GetFirstNameChecked(g.list, &e), NWSM_ERR_NO_MORE);
}

TEST(SmNameNodes, PushAndFree) {
  SMNAMENODE* chain = nullptr;
  EXPECT_EQ(NWSMFreeNameList(&chain), 0);
  EXPECT_EQ(NWSMFreeNameList(nullptr), NWSM_ERR_NULL_ARGUMENT);
  ASSERT_EQ(NWSM_PushNameNode(&chain, "first"), 0);
  ASSERT_EQ(NWSM_PushNameNode(&chain, "second"), 0);
  // Nodes are pushed at the front, so the chain reads in reverse order of insertion.
  EXPECT_STREQ(chain->name, "second");
  EXPECT_STREQ(chain->next->name, "first");
  EXPECT_EQ(NWSMFreeNameList(&chain), 0);
  EXPECT_EQ(chain, nullptr);
}

TEST(SmString, SizesAndCapacity) {
  SMSTRING* s = nullptr;
  char* t = NWSM_ResizeStringBuffer(&s, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(qv::sms::string_capacity(s), 254) << "256 characters: capacity 254";
  EXPECT_STREQ(t, "");
  t = NWSM_SetStringBuffer(&s, "abc", -1);
  EXPECT_STREQ(t, "abc");
  // The last argument limits how many characters are taken: two of defgh give abcde, while -1
  // takes the whole text.
  t = NWSM_AppendStringBuffer(&s, "defgh", 2);
  EXPECT_STREQ(t, "abcde");
  std::string big(400, 'x');
  t = NWSM_AppendStringBuffer(&s, big.c_str(), -1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::strlen(t), 405u);
  EXPECT_GE(qv::sms::string_capacity(s), 405);
  // Join replaces the old content, and its count of 3 includes the null piece, which is skipped.
  t = NWSM_JoinStringBuffer(3, &s, "a", nullptr, "c");
  EXPECT_STREQ(t, "ac");
  EXPECT_EQ(NWSM_SetStringBuffer(&s, nullptr, -1), nullptr);
  NWSM_FreePointer(reinterpret_cast<void**>(&s));
  EXPECT_EQ(s, nullptr);
}

TEST(SmString, TinyBufferNeverClaimsMoreRoomThanItHas) {
  SMSTRING* s = nullptr;
  ASSERT_NE(NWSM_ResizeStringBuffer(&s, 1), nullptr);
  // Capacity is two less than the buffer size, as 256 gives 254, so size 1 would come to -1
  // without the lower bound of 0. Setting hello then has to enlarge the buffer.
  EXPECT_EQ(qv::sms::string_capacity(s), 0) << "capacity is never negative";
  char* t = NWSM_SetStringBuffer(&s, "hello", -1);
  EXPECT_STREQ(t, "hello");
  NWSM_FreePointer(reinterpret_cast<void**>(&s));
}

}  // namespace
