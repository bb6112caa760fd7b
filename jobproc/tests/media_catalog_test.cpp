// The message catalog of this build holds a text for every code of the
// media manager and the media driver that an operator can see, with the
// conversions the code is raised with, and an entry for every reply set the
// media manager asks with: a text of the replies it offers and the default
// a job without an operator takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/catalog_entry.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "services/error_manager.h"
#include "services/error_report.h"
#include "services/message_catalog.h"
#include "services/testing/built_catalog.h"

namespace {

class MediaCatalog : public qv::testing::BuiltCatalogTest {};

struct Raised {
  std::uint32_t code;
  const char* format;  // as the code is raised
};

// Everything the media manager and the driver report, explain or ask.
constexpr Raised kRaised[] = {
    {0x2D0001, "%s%s"}, {0x2D0004, ""},       {0x2D0008, "%s%s"}, {0x2D0009, "%s"},
    {0x2D000D, ""},     {0x2D000E, ""},       {0x2D000F, "%s"},   {0x2D0010, "%s"},
    {0x2D0012, ""},     {0x2D0014, "%s"},     {0x2D0015, "%s"},   {0x2D0016, "%s"},
    {0x2D0017, "%s"},   {0x2D0018, "%s"},     {0x2D0019, "%s"},   {0x2D001A, "%s"},
    {0x2D001B, "%s"},   {0x2D001C, "%s"},     {0x2D001D, "%s"},   {0x2D001E, "%s"},
    {0x2D001F, "%s"},   {0x2D0020, "%s%s"},   {0x2D0025, "%s"},   {0x2D002B, ""},
    {0x2D0030, ""},     {0x2D0034, "%s"},     {0x2D0035, "%s"},   {0x2D003C, "%s"},
    {0x2D003F, "%s"},   {0x2D0046, "%s"},     {0x2D0047, ""},     {0x2D004A, "%s"},
    {0x2D004B, "%s"},   {0x2D004C, "%s"},     {0x2D004D, "%s"},   {0x2D004F, ""},
    {0x2D0050, "%s"},   {0x2D0051, "%s"},     {0x2D0052, "%s"},   {0x2D0054, ""},
    {0x2D0055, "%s"},   {0x2D0056, ""},       {0x2D0058, "%s%s"}, {0x2D0059, "%s"},
    {0x2D00C8, "%lu"},  {0x2D00C9, "%s"},     {0x2D00CA, "%s"},   {0x80005, "%s%s"},
    {0x140001, "%s"},   {0x140002, "%d%d%d"}, {0x140003, "%s"},   {0x140004, "%s"},
    {0x140005, "%s"},   {0x140007, ""},       {0x14002A, ""},     {0x140060, ""},
    {0x140061, ""},     {0x140069, ""},       {0x14006D, ""},     {0x1400A6, ""},
    {0x1400C8, "%s"},   {0x1400CA, "%s"},     {0x1400CB, ""},     {0x1400CC, "%lu"},
    {0x170029, ""},
};

ERRREC* raise(const Raised& r) {
  const std::string f = r.format;
  if (f == "%s%s") return EH_New(r.code, nullptr, "%s%s", "a", "b");
  if (f == "%s") return EH_New(r.code, nullptr, "%s", "a");
  if (f == "%lu") return EH_New(r.code, nullptr, "%lu", 1ul);
  if (f == "%d%d%d") return EH_New(r.code, nullptr, "%d%d%d", 1, 2, 3);
  return EH_New(r.code, nullptr, "");
}

TEST_F(MediaCatalog, EveryCodeHasATextThatTakesItsArguments) {
  for (const Raised& r : kRaised) {
    SCOPED_TRACE(::testing::Message() << std::hex << r.code);
    ERRREC* record = raise(r);
    EH_LoadCatalogInfo(record);
    char* message = EH_GetMessage(record);
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(EH_CheckFormat(record, message)) << message;
    MEM_Free(message);
    EH_Delete(record);
  }
}

TEST_F(MediaCatalog, TheOperatorIsAskedTheQuestionsOfTheMount) {
  // The questions ask for a reply (their class says so); the others do not.
  for (std::uint32_t code : {0x2D0001u, 0x2D0030u, 0x2D004Au, 0x2D004Cu, 0x2D0055u, 0x80005u}) {
    ERRREC* record = EH_New(code, nullptr, "");
    EH_LoadCatalogInfo(record);
    EXPECT_NE(EH_ClassFlags(record, 0), 0u) << std::hex << code;
    EH_Delete(record);
  }
}

TEST_F(MediaCatalog, EveryReplySetOffersItsRepliesAndADefault) {
  struct Set {
    std::uint32_t id;
    std::uint16_t quiet;  // what a job without an operator answers
  };
  const Set sets[] = {
      {0x2D0001, 0}, {0x2D0003, 15}, {0x2D0010, 3},  {0x2D0013, 3}, {0x2D0016, 3},
      {0x2D001C, 3}, {0x2D0022, 3},  {0x2D0051, 17}, {0x2D0053, 3}, {0x2D0057, 3},
      {0x2D005E, 3}, {0x2D0061, 3},  {0x2D0065, 3},  {0x2D0068, 5},
  };
  for (const Set& s : sets) {
    SCOPED_TRACE(::testing::Message() << std::hex << s.id);
    EXPECT_EQ(EHMGR_LookupPromptResult(nullptr, s.id), s.quiet);
    char* raw = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(EH_Consume(qv::rsc_get_data(catalog_, &raw, &length, RSC_TYPE_PROMPT, s.id)), 0u);
    ASSERT_GE(length, qv::catalog_entry::kPromptSize);
    const std::uint32_t text = qv::catalog_entry::prompt_text(reinterpret_cast<std::uint8_t*>(raw));
    MEM_Free(raw);
    if (s.id == 0x2D0051) continue;  // the inventory's yes needs no list
    EXPECT_TRUE(has_text(1, text)) << std::hex << text;
  }
}

TEST_F(MediaCatalog, ThePhasesOfTheMountHaveTexts) {
  for (std::uint32_t id : {0x2D0002u, 0x2D0003u, 0x2D0004u, 0x2D0005u, 0x2D000Bu, 0x2D000Cu,
                           0x2D000Eu, 0x2D000Fu, 0x2D0027u, 0x2D0028u, 0x2D0029u, 0x2D002Au})
    EXPECT_TRUE(has_text(1, id)) << std::hex << id;
}

}  // namespace
