// The Selected File Database: the order in which media are asked for, a
// version selected twice counted once, the data-set bookkeeping that frees
// copies nobody needs any more, and the empty restart once everything was
// restored.
#include "restore/selected_file_db.h"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/testing/scoped_home.h"

namespace {

struct Version {
  std::uint32_t name;
  std::vector<SF_COPY> copies;
};

class Selected : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.sub("hdb"));
    PATH* dir = qv::testing::dir_path(home_.sub("hdb"));
    ERRREC* e = SF_Create(dir, &db_);
    PATH_Delete(dir);
    ASSERT_EQ(e, nullptr);
  }
  void TearDown() override { EXPECT_EQ(SF_Close(db_, true), nullptr); }

  void add(const Version& v, std::uint32_t time = 1000) {
    std::vector<SF_COPY> list = v.copies;
    list.push_back({0, 0});
    ERRREC* e = SF_AddVersion(db_, 0, 7, v.name, time, list.data());
    ASSERT_EQ(e, nullptr);
  }
  std::vector<std::uint16_t> order() {
    std::vector<MEDIA_ORDER_ITEM> items;
    ERRREC* e = SF_BuildMediaList(db_, &items);
    EXPECT_EQ(e, nullptr);
    EH_Delete(e);
    std::vector<std::uint16_t> ids;
    for (const auto& i : items) ids.push_back(i.mediumId);
    return ids;
  }
  int has_copy(std::uint16_t m, std::uint16_t s) {
    int has = -1;
    EXPECT_EQ(SF_HasCopy(db_, m, s, &has), nullptr);
    return has;
  }
  std::uint32_t media_count() {
    std::uint32_t n = 99;
    EXPECT_EQ(SF_MediaCount(db_, &n), nullptr);
    return n;
  }

  qv::testing::ScopedHome home_;
  SFDB* db_ = nullptr;
};

struct OrderCase {
  const char* what;
  std::vector<Version> versions;
  std::vector<std::uint16_t> expected;
};

TEST_F(Selected, MediaAreAskedForInTheOrderThatNeedsTheFewest) {
  const std::vector<OrderCase> cases = {
      {"the only copy of one version first, then more selected",
       {{1, {{1, 1}, {2, 1}}}, {2, {{1, 1}, {2, 1}}}, {3, {{3, 4}}}},
       {3, 1, 2}},
      {"equal counts in ascending medium id", {{1, {{5, 1}}}, {2, {{4, 1}}}}, {4, 5}},
      {"more selected entries first among exclusive media",
       {{1, {{9, 1}}}, {2, {{9, 2}}}, {3, {{2, 1}}}},
       {9, 2}},
      {"two sessions of one medium count one entry once",
       {{1, {{6, 1}, {6, 2}}}, {2, {{7, 1}}}, {3, {{7, 1}}}},
       {7, 6}},
      {"a medium without exclusive entries after every medium with them",
       {{1, {{1, 1}, {2, 1}}}, {2, {{1, 1}, {2, 1}}}, {3, {{1, 1}, {2, 1}}}, {4, {{3, 1}}}},
       {3, 1, 2}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SF_Close(db_, true), nullptr);
    PATH* dir = qv::testing::dir_path(home_.sub("hdb"));
    ASSERT_EQ(SF_Create(dir, &db_), nullptr);
    PATH_Delete(dir);
    for (const Version& v : c.versions) add(v);
    EXPECT_EQ(order(), c.expected);
    EXPECT_EQ(media_count(), c.expected.size());
  }
}

TEST_F(Selected, AVersionSelectedTwiceKeepsOneEntryAndOneLinkPerCopy) {
  add({1, {{1, 3}, {2, 5}}});
  add({1, {{1, 3}, {2, 5}}});  // the same version again
  add({2, {{1, 3}}});
  int selected = 0;
  ASSERT_EQ(SF_IsSelected(db_, 0, 7, 1, 1000, &selected), nullptr);
  EXPECT_EQ(selected, 1);
  // Medium 1 holds both entries, medium 2 one of them: a double count of
  // the first entry would make medium 2 look as busy as medium 1.
  std::vector<MEDIA_ORDER_ITEM> items;
  ASSERT_EQ(SF_BuildMediaList(db_, &items), nullptr);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].mediumId, 1);
  EXPECT_EQ(items[0].selected, 2u);
  EXPECT_EQ(items[0].exclusive, 1u);
  EXPECT_EQ(items[1].selected, 1u);

  // Restoring the first entry from medium 1 releases its links: its copy on
  // medium 2 is needed by nobody now and goes (a count of 2 would keep it).
  ASSERT_EQ(SF_MarkRestored(db_, 0, 7, 1, 1000), nullptr);
  ASSERT_EQ(SF_DataSetDone(db_, 1, 3), nullptr);
  EXPECT_EQ(has_copy(2, 5), 0);
  EXPECT_EQ(has_copy(1, 3), 0);  // the data set itself is done
  EXPECT_EQ(media_count(), 0u);
  int pending = 0;
  ASSERT_EQ(SF_HasPending(db_, &pending), nullptr);
  EXPECT_EQ(pending, 1);
}

TEST_F(Selected, RestoringTheLastPendingVersionStartsAgainEmpty) {
  add({1, {{1, 1}}});
  add({2, {{1, 2}, {2, 1}}});
  ASSERT_EQ(SF_MarkRestored(db_, 0, 7, 1, 1000), nullptr);
  ASSERT_EQ(SF_MarkRestored(db_, 0, 7, 2, 1000), nullptr);
  ASSERT_EQ(SF_DataSetDone(db_, 1, 1), nullptr);
  int pending = 1;
  ASSERT_EQ(SF_HasPending(db_, &pending), nullptr);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(media_count(), 0u);
  EXPECT_EQ(db_->nextEntryId, 1u);
  // The restarted database takes new versions.
  add({3, {{4, 1}}});
  EXPECT_EQ(order(), std::vector<std::uint16_t>{4});
}

TEST_F(Selected, AnUnselectedItemIsNotPendingAndDroppedMediaAreForgotten) {
  add({1, {{1, 1}, {2, 1}}});
  ERRREC* e = SF_MarkRestored(db_, 0, 7, 9, 1000);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, SF_ERR_NOT_PENDING);
  EH_Delete(e);
  ASSERT_EQ(SF_DropMedium(db_, 1), nullptr);
  EXPECT_EQ(has_copy(1, 1), 0);
  EXPECT_EQ(order(), std::vector<std::uint16_t>{2});
  std::vector<SF_PENDING> left;
  std::uint32_t count = 0;
  ASSERT_EQ(SF_ListPending(
                db_,
                [&](const SF_PENDING& p) {
                  left.push_back(p);
                  return static_cast<ERRREC*>(nullptr);
                },
                nullptr, &count),
            nullptr);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(left[0].nameIndex, 1u);
  EXPECT_EQ(left[0].time, 1000u);
}

}  // namespace
