// A chain matched against the codes a catalog entry lists: the table of
// texts and chains, and the entry looked up in the catalog of this build.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "jobproc/operator_prompt.h"
#include "platform/testing/scoped_home.h"
#include "services/message_catalog.h"

namespace {

ERRREC* chain_of(std::initializer_list<std::uint32_t> codes) {
  ERRREC* chain = nullptr;
  for (std::uint32_t c : codes) EH_Append(&chain, EH_New(c, nullptr, ""));
  return chain;
}

TEST(ChainMatch, TheListedCodesOfTheRecordsLookedAt) {
  struct Case {
    const char* text;
    std::initializer_list<std::uint32_t> chain;
    std::uint32_t argument;
    bool matches;
  };
  const Case cases[] = {
      {"0xE0008", {0xE0008}, 0, true},
      {"0xE0008", {0x80001, 0xE0008}, 0, true},   // anywhere in the chain
      {"0xE0008", {0x80001, 0xE0008}, 1, false},  // only the head looked at
      {"0xE0008", {0xE0008, 0x80001}, 1, true},
      {"0x80001, 917512", {0xE0008}, 0, true},  // decimal, after a comma
      {"0x80001 0x80002", {0xE0008, 0x80003}, 0, false},
      {"codes: 0xE0008", {0xE0008}, 0, true},  // other words are passed over
      {"", {0xE0008}, 0, false},
      {"0xE00081", {0xE0008}, 0, false},  // a code is matched whole
  };
  for (const Case& c : cases) {
    ERRREC* chain = chain_of(c.chain);
    EXPECT_EQ(qv::chain_matches_codes(chain, c.text, c.argument), c.matches)
        << '"' << c.text << "\" " << c.argument;
    EH_Delete(chain);
  }
  EXPECT_FALSE(qv::chain_matches_codes(nullptr, "0xE0008", 0));
}

TEST(ChainMatch, TheCatalogMarksTheWritersErrorsThatEndTheJob) {
  qv::testing::ScopedHome home;
  RSC* catalog = RSC_New(qv::testing::dir_path(QV_CATALOG_DIR), "4.0a");
  ASSERT_EQ(EH_Consume(RSC_OpenDatabase(catalog)), 0u);
  RSC_SetCurrent(catalog);
  ERRREC* full = chain_of({0x260001, 0xE0008});
  ERRREC* other = chain_of({0xE0009});
  // The file agent can no longer be reached: every further item fails too.
  ERRREC* gone = chain_of({0xFFFDFFC3u, 0xE0009});
  EXPECT_EQ(VQ_ChainMatchesEntry(full, 0xE0080, 0), 1);
  EXPECT_EQ(VQ_ChainMatchesEntry(gone, 0xE0080, 0), 1);
  EXPECT_EQ(VQ_ChainMatchesEntry(other, 0xE0080, 0), 0);
  EXPECT_EQ(VQ_ChainMatchesEntry(full, 0xE0081, 0), 0);  // no such entry
  RSC_SetCurrent(nullptr);
  EXPECT_EQ(VQ_ChainMatchesEntry(full, 0xE0080, 0), 0);  // no catalog
  EH_Delete(full);
  EH_Delete(other);
  EH_Delete(gone);
  EH_Delete(RSC_Close(catalog));
  RSC_Delete(catalog);
}

}  // namespace
