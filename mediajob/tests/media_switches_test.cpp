// The media job's switches: each one accepted or refused with its code, the
// set they parse to, the rules of the operations over them, and the lines
// the set writes back.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/path.h"
#include "foundation/resource_name.h"
#include "mediajob/media_codes.h"
#include "mediajob/media_switches.h"
#include "platform/testing/scoped_home.h"

namespace {

// One row of the table: the options go to a new set in order, then the outcome is compared with
// error, and check, when there is one, looks into the set. A row with a null check is judged by
// its result and code alone.
struct Case {
  const char* title;
  std::vector<std::string> options;
  // The value 0xFFFFFFFF asks for a refusal whose code is not compared.
  std::uint32_t error;  // 0: every option accepted
  std::function<void(VQUT_PARAMS*)> check;
};

// Feeds the options one by one and stops at the first refusal, so result is the answer to the last
// option tried, and 1 for an empty list. The set comes back after a refusal too, because the
// caller reads the error from it; the caller owns it.
std::unique_ptr<VQUT_PARAMS> parse(const std::vector<std::string>& options, int* result,
                                   std::uint32_t default_verify = VQUT_VERIFY_NONE) {
  auto set = std::unique_ptr<VQUT_PARAMS>(VQUT_PARAMS_New());
  // The default has to be in the set before the options are parsed, since the tests look at how a
  // later /V or /VN replaces it.
  if (default_verify != VQUT_VERIFY_NONE) VQUT_SetDefaultVerify(set.get(), default_verify);
  *result = 1;
  for (const std::string& o : options) {
    *result = set->ParseArgument(o.c_str());
    if (!*result) break;
  }
  return set;
}

// The lengths sit on the upper limits: /TD takes 22 characters and refuses 23, /D takes 44 and
// refuses 45. The lower limit of both is 3: "ab" is refused, while "abc" passes as the first
// option of the "twice" rows. Quotes do not count for /D: "ab" in quotes is four characters in the
// option, yet it is refused as two.
const std::string k22(22, 'T');
const std::string k44(44, 'd');

const std::vector<Case>& cases() {
  // Repeats are refused within one set, so a "twice" row holds both options itself. Rows share no
  // set and may stand in any order.
  static const std::vector<Case> table = {
      {"D stored",
       {"/DDaily copy"},
       0,
       [](VQUT_PARAMS* s) { EXPECT_STREQ(s->name, "Daily copy"); }},
      {"D loses its quotes",
       {"/D\"A name\""},
       0,
       [](VQUT_PARAMS* s) { EXPECT_STREQ(s->name, "A name"); }},
      {"D of 44", {"/D" + k44}, 0, [](VQUT_PARAMS* s) { EXPECT_EQ(s->name, k44); }},
      {"D of 45", {"/D" + k44 + "x"}, CMD_ERR_DESCRIPTION, nullptr},
      {"D of two", {"/Dab"}, CMD_ERR_DESCRIPTION, nullptr},
      {"D quoted two", {"/D\"ab\""}, CMD_ERR_DESCRIPTION, nullptr},
      {"D empty", {"/D"}, CMD_ERR_NO_VALUE, nullptr},
      {"D twice", {"/Dabc", "/Ddef"}, CMD_ERR_TWICE, nullptr},
      {"P before an operation", {"/P"}, 0, nullptr},
      {"P after an operation", {"/OP=0x1305", "/P"}, CMD_ERR_BACKUP_TWICE, nullptr},
      {"PF parsed",
       {"/PF12/24/26@10:11:12"},
       0,
       [](VQUT_PARAMS* s) {
         const PTM* t = nullptr;
         // The getter answers 1 and hands out the time through its second argument; t starts as
         // null, so the next check proves that it was filled in.
         EXPECT_EQ(VQUT_GetFromTime(s, &t), 1);
         EXPECT_NE(t, nullptr);
       }},
      {"PF empty", {"/PF"}, CMD_ERR_NO_VALUE, nullptr},
      {"PF twice", {"/PF12/24/26", "/PF12/25/26"}, CMD_ERR_TWICE, nullptr},
      {"PF not a date",
       {"/PFyesterday"},
       0xFFFFFFFF,
       [](VQUT_PARAMS* s) { EXPECT_EQ(s->fromTime, nullptr); }},
      {"PP stored",
       {"/PPSYS:\\DATA"},
       0,
       [](VQUT_PARAMS* s) {
         const PATH* p = nullptr;
         EXPECT_EQ(VQUT_GetPath(s, &p), 1);
         EXPECT_NE(p, nullptr);
       }},
      {"PP empty", {"/PP"}, CMD_ERR_NO_VALUE, nullptr},
      {"PP twice", {"/PPA:\\X", "/PPA:\\Y"}, CMD_ERR_TWICE, nullptr},
      {"PS",
       {"/PS"},
       0,
       [](VQUT_PARAMS* s) {
         EXPECT_EQ(s->psGiven, 1u);
         // Both fields are checked, because a given /PS has to set the one and leave the other at
         // zero.
         EXPECT_EQ(s->noPs, 0u);
       }},
      {"PS twice", {"/PS", "/ps"}, CMD_ERR_TWICE, nullptr},
      {"PS with more", {"/PSX"}, CMD_ERR_SYNTAX, nullptr},
      {"P other letter", {"/PX"}, CMD_ERR_SYNTAX, nullptr},
      {"TD of 22",
       {"/TD" + k22},
       0,
       [](VQUT_PARAMS* s) {
         const char* td = nullptr;
         EXPECT_EQ(VQUT_GetTargetDevice(s, &td), 1);
         // Compared as strings, since two char pointers would compare by address.
         EXPECT_EQ(std::string(td), k22);
       }},
      {"TD of 23", {"/TD" + k22 + "T"}, CMD_ERR_USER, nullptr},
      {"TD of 2", {"/TDab"}, CMD_ERR_USER, nullptr},
      {"TD twice", {"/TDabc", "/TDdef"}, CMD_ERR_TWICE, nullptr},
      {"T other letter", {"/TX"}, CMD_ERR_SYNTAX, nullptr},
      {"V", {"/V"}, 0, [](VQUT_PARAMS* s) { EXPECT_EQ(s->verifyMode, VQUT_VERIFY_YES); }},
      {"VN", {"/vn"}, 0, [](VQUT_PARAMS* s) { EXPECT_EQ(s->verifyMode, VQUT_VERIFY_NO); }},
      {"VN twice", {"/VN", "/VN"}, CMD_ERR_TWICE, nullptr},
      {"V after VN", {"/VN", "/V"}, CMD_ERR_TWICE, nullptr},
      {"VN with more", {"/VNX"}, CMD_ERR_SYNTAX, nullptr},
      {"V other letter", {"/VX"}, CMD_ERR_SYNTAX, nullptr},
      {"VS stored",
       {"/VSSERVER/SYS:"},
       0,
       [](VQUT_PARAMS* s) {
         const RESNAME* v = nullptr;
         EXPECT_EQ(VQUT_GetVolume(s, &v), 1);
         EXPECT_NE(v, nullptr);
       }},
      {"VS empty", {"/VS"}, CMD_ERR_NO_VALUE, nullptr},
      {"VS twice", {"/VSSERVER/SYS:", "/VSSERVER/VOL1:"}, CMD_ERR_TWICE, nullptr},
      {"slash alone", {"/"}, CMD_ERR_SYNTAX, nullptr},
      {"base /U goes on", {"/UADMIN"}, 0, [](VQUT_PARAMS* s) { EXPECT_EQ(s->uGiven, 1u); }},
  };
  return table;
}

TEST(MediaSwitches, Table) {
  qv::testing::ScopedHome home;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.title);
    int result = 0;
    // Each row gets a new set, so a switch given in one row cannot make the next row fail as given
    // twice.
    auto set = parse(c.options, &result);
    if (c.error == 0) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(set->error, nullptr);
    } else {
      EXPECT_EQ(result, 0);
      // Has to be fatal, because the code is read through this pointer next. It ends the whole
      // test, so the rows after it are not run.
      ASSERT_NE(set->error, nullptr);
      if (c.error != 0xFFFFFFFF) {
        EXPECT_EQ(set->error->code, c.error);
      }
    }
    // Runs for refused rows as well: "PF not a date" uses it to see that the refused text left no
    // time in the set.
    if (c.check) c.check(set.get());
  }
}

// The library's default verify mode gives way to a switch of the text.
TEST(MediaSwitches, TextVerifyOverridesTheDefault) {
  qv::testing::ScopedHome home;
  int result = 0;
  auto set = parse({"/VN"}, &result, VQUT_VERIFY_YES);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(set->verifyMode, VQUT_VERIFY_NO);
  set = parse({"/V"}, &result, VQUT_VERIFY_CALCULATE);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(set->verifyMode, VQUT_VERIFY_YES);
  // A default is replaced once: /V takes its place, and /VN is then refused because the text has
  // already given a verify switch.
  set = parse({"/V", "/VN"}, &result, VQUT_VERIFY_CALCULATE);
  EXPECT_EQ(result, 0);
  set = parse({}, &result, VQUT_VERIFY_CALCULATE);
  EXPECT_EQ(set->verifyMode, VQUT_VERIFY_CALCULATE);
  // A default counts as given too, so vGiven alone does not tell it from a switch in the text; the
  // first two parses show that it still gives way.
  EXPECT_EQ(set->vGiven, 1u);
}

// The rules take an operation and a mask of the switches present, so they are tested without
// parsing a text. An error of 0 means that the mask is allowed.
TEST(MediaSwitches, OperationRules) {
  struct Rule {
    std::uint16_t op;
    std::uint32_t mask;
    std::uint32_t error;
  };
  // MC needs a source (L or U) and a target (TD), each with its own code when it is missing, and
  // PP beside a complete pair gives a third code. MD refuses TD with a code of its own, while the
  // refusals of the other operations here share VQUT_ERR_SWITCH.
  const Rule rules[] = {
      {VQUT_OP_MC, VQUT_SW_L | VQUT_SW_TD, 0},
      {VQUT_OP_MC, VQUT_SW_U | VQUT_SW_TD, 0},
      {VQUT_OP_MC, VQUT_SW_TD, VQUT_ERR_MC_NEEDS_SOURCE},
      {VQUT_OP_MC, VQUT_SW_L, VQUT_ERR_MC_NEEDS_TARGET},
      {VQUT_OP_MC, VQUT_SW_L | VQUT_SW_TD | VQUT_SW_PP, VQUT_ERR_MC_SWITCH},
      {VQUT_OP_MD, VQUT_SW_L | VQUT_SW_PP | VQUT_SW_PF | VQUT_SW_PS | VQUT_SW_VS, 0},
      {VQUT_OP_MD, VQUT_SW_TD, VQUT_ERR_MD_SWITCH},
      {VQUT_OP_MT, VQUT_SW_TD, VQUT_ERR_SWITCH},
      {VQUT_OP_MT, VQUT_SW_U | VQUT_SW_L, 0},
      {VQUT_OP_MS, VQUT_SW_PP, VQUT_ERR_SWITCH},
      {VQUT_OP_MJ, VQUT_SW_VS, VQUT_ERR_SWITCH},
      {VQUT_OP_MV, VQUT_SW_PP | VQUT_SW_L, 0},
      {VQUT_OP_MV, VQUT_SW_TD, VQUT_ERR_SWITCH},
      {0x1310, VQUT_SW_TD, VQUT_ERR_SWITCH},
  };
  for (const Rule& r : rules) {
    // The hex setting stays on in the message, so the operation and the mask are both shown in
    // hex.
    SCOPED_TRACE(testing::Message() << std::hex << r.op << " " << r.mask);
    EXPECT_EQ(VQUT_CheckSwitches(r.op, r.mask), r.error);
  }
}

// Returns what the set writes, caught in memory. A write error is recorded with EXPECT, since a
// fatal assertion cannot be used in a function that returns a value.
std::string written(VQUT_PARAMS* set) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  ERRREC* err = VQUT_WriteOptions(set, f);
  // The stream sets buffer and size when it is flushed or closed, so the text can be read only
  // after this line.
  std::fclose(f);
  std::string text(buffer, size);
  // The stream allocated the buffer and leaves it to the caller; text holds its own copy by now.
  std::free(buffer);
  EXPECT_EQ(err, nullptr);
  EH_Delete(err);
  return text;
}

TEST(MediaSwitches, WrittenBack) {
  qv::testing::ScopedHome home;
  int result = 0;
  auto md =
      parse({"/OP=0x1305", "/PF12/24/26@10:11:12", "/PPSYS:\\DATA", "/PS", "/DA name"}, &result);
  ASSERT_EQ(result, 1);
  const std::string text = written(md.get());
  // The searches include the line end, so an option with anything after the expected value would
  // not match.
  EXPECT_NE(text.find("/PF12/24/26@10:11:12\n"), std::string::npos) << text;
  EXPECT_NE(text.find("/PPSYS:\\DATA\n"), std::string::npos) << text;
  EXPECT_NE(text.find("/PS\n"), std::string::npos) << text;
  EXPECT_NE(text.find("/DA name\n"), std::string::npos) << text;

  // Only MD writes /PP and /PS; /PS only when the text held it.
  auto mc = parse({"/OP=0x1301", "/TDdrive-2", "/V"}, &result);
  ASSERT_EQ(result, 1);
  const std::string mc_text = written(mc.get());
  EXPECT_NE(mc_text.find("/TDdrive-2\n"), std::string::npos) << mc_text;
  EXPECT_NE(mc_text.find("/V\n"), std::string::npos) << mc_text;
  // Searched without a line end, so that any option starting with /PS would be found.
  EXPECT_EQ(mc_text.find("/PS"), std::string::npos) << mc_text;

  auto calc = parse({}, &result, VQUT_VERIFY_CALCULATE);
  // The calculate mode is written as /VN, which parses to VQUT_VERIFY_NO, so this mode does not
  // survive being written and read back.
  EXPECT_NE(written(calc.get()).find("/VN\n"), std::string::npos);

  // What was written reads back to the same switches.
  std::vector<std::string> lines;
  // One line holds one option, so "/DA name" keeps its space without quotes.
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  auto again = parse(lines, &result);
  EXPECT_EQ(result, 1);
  // The operation went in as the number 0x1305 and is compared by its constant here.
  EXPECT_EQ(again->op->opCode, VQUT_OP_MD);
  EXPECT_EQ(again->pfGiven, 1u);
  EXPECT_EQ(again->psGiven, 1u);
  EXPECT_STREQ(again->name, "A name");
}

}  // namespace
