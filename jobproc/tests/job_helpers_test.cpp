// The operation-id argument, the word splitter, the path specification
// matcher and the packed text triple.
#include "jobproc/job_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One row of the table: a code of 0 means the text is accepted, and only then is step compared.
struct OpidCase {
  const char* text;
  std::uint32_t code;  // 0: accepted
  std::uint8_t step;
};

// An accepted text has exactly 24 characters: 6 + 1 + 6 + 1 + 6 + 1 + 3. A step of two or four
// digits is therefore a length error (23 or 25), not a bad number.
TEST(OpidParse, Table) {
  const OpidCase cases[] = {
      {"000123:122526:101500:002", 0, 2},
      {"000123:122526:101500:255", 0, 255},
      {"000123:122526:101500:02", ZOR_ERR_OPID_LENGTH, 0},
      {"000123:122526:101500:0020", ZOR_ERR_OPID_LENGTH, 0},
      {"", ZOR_ERR_OPID_LENGTH, 0},
      {"00A123:122526:101500:002", ZOR_ERR_JOB_ID_CHARACTERS, 0},
      {"000123-122526:101500:002", ZOR_ERR_JOB_ID_SEPARATORS, 0},
  };
  for (const OpidCase& c : cases) {
    // OPID_Parse writes into its text, so each case gets its own copy instead of the literal.
    std::string text = c.text;
    OPID id{};
    ERRREC* err = OPID_Parse(&id, text.data());
    if (c.code == 0) {
      EXPECT_EQ(err, nullptr) << c.text;
      EXPECT_EQ(id.step, c.step) << c.text;
      EXPECT_EQ(id.job.number, 123u) << c.text;
      // Offset 20 is the separator before the step (6 + 1 + 6 + 1 + 6). On success it is replaced
      // by a zero, which leaves the job id as a text of its own.
      EXPECT_EQ(text[20], '\0');
    } else {
      ASSERT_NE(err, nullptr) << c.text;
      EXPECT_TRUE(EH_Contains(err, c.code)) << c.text << " " << std::hex << err->code;
    }
    EH_Delete(err);
  }
}

// The length has to be checked before the separator is overwritten, so that a rejected argument
// can still be shown whole.
TEST(OpidParse, LengthErrorLeavesTextAlone) {
  std::string text = "000123:122526:101500:02";
  OPID id{};
  EH_Delete(OPID_Parse(&id, text.data()));
  EXPECT_EQ(text, "000123:122526:101500:02");
}

// ARG_Split cuts the text in place, so it works on a writable copy and the words are copied out
// before that goes. The count may exceed the 16 slots, hence the second loop condition.
std::vector<std::string> split(const char* input, int* count) {
  std::string text = input;
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  char* words[16] = {};
  ARG_Split(buffer.data(), words, 16, count);
  std::vector<std::string> out;
  for (int i = 0; i < *count && i < 16; ++i) out.emplace_back(words[i]);
  return out;
}

TEST(ArgSplit, QuotedAndJoinedWords) {
  int count = 0;
  auto words = split("/RP \"C:\\MY DIR\" ab\"cd\" ef", &count);
  EXPECT_EQ(count, 5);
  // Slot 0 is an empty word ahead of the real ones and is counted: four words give 5. Quotes keep
  // blanks inside a word and vanish, also in mid-word, so ab"cd" becomes abcd.
  EXPECT_EQ(words, (std::vector<std::string>{"", "/RP", "C:\\MY DIR", "abcd", "ef"}));
}

TEST(ArgSplit, UnclosedQuotesAndBlanks) {
  int count = 0;
  EXPECT_EQ(split("  a   \"b c", &count), (std::vector<std::string>{"", "a", "b c"}));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(split("x\"yz", &count), (std::vector<std::string>{"", "xyz"}));
  EXPECT_EQ(split("", &count), (std::vector<std::string>{""}));
  EXPECT_EQ(count, 1);
}

TEST(ArgSplit, StopsStoringAtCapacity) {
  char text[] = "a b c d";
  char* words[3] = {};
  int count = 0;
  ARG_Split(text, words, 3, &count);
  // The count covers what was found, not what was stored: the empty word and four letters make 5,
  // while three slots hold "", "a" and "b".
  EXPECT_EQ(count, 5);
  EXPECT_STREQ(words[2], "b");
}

struct PatternCase {
  const char* pattern;
  const char* text;
  int caseFlag;
  bool matches;
};

TEST(PathPatternMatch, Table) {
  const PatternCase cases[] = {
      {"*.TXT", "A.TXT", 1, true},
      {"*.TXT", "DIR\\A.TXT", 1, false},
      {"\\*\\A.TXT", "\\X\\Y\\A.TXT", 1, true},
      {"\\*\\A.TXT", "\\A.TXT", 1, true},
      {"\\*\\A.TXT", "\\X\\B.TXT", 1, false},
      {"NAME.*", "NAME", 1, true},
      {"NAME.*", "NAME.DOC", 1, true},
      {"NAME.*", "NAMES", 1, false},
      {"DIR\\*", "DIR\\SUB\\F", 1, true},
      {"A?C", "ABC", 1, true},
      {"A?C", "ABBC", 1, false},
      {"abc", "ABC", 1, true},
      {"abc", "ABC", 0, false},
      {"ABC", "ABCD", 1, false},
      {"A*C", "ABBBC", 1, true},
      {"A*C", "AB\\C", 1, false},
  };
  for (const PatternCase& c : cases) {
    // The matcher returns 0 for a match, as strcmp does.
    EXPECT_EQ(STR_PathPatternMatch(c.pattern, c.text, c.caseFlag) == 0, c.matches)
        << c.pattern << " vs " << c.text;
  }
}

TEST(PackedText, Triple) {
  std::uint8_t record[PACKED_TEXT_FIELD] = {};
  // 4 + 4 + 16 bytes with the terminators. memcpy is needed because a string copy would stop at
  // the zero after "OPS".
  std::memcpy(record, "OPS\0SRV\0ops@example.org", 24);
  EXPECT_EQ(PACKED_GetText(record, 0), nullptr);
  EXPECT_EQ(PACKED_GetText(record, 4), nullptr);
  EXPECT_EQ(PACKED_GetText(record, 256 + 1), PACKED_GetText(record, 1));  // taken as u8
  EXPECT_STREQ(PACKED_GetText(record, 1), "OPS");
  EXPECT_STREQ(PACKED_GetText(record, 2), "SRV");
  EXPECT_STREQ(PACKED_GetText(record, 3), "ops@example.org");
}

// With no zero anywhere in the field the answer must be null, as a returned pointer would let the
// caller read past its end.
TEST(PackedText, UnterminatedFieldGivesNone) {
  std::uint8_t record[PACKED_TEXT_FIELD];
  std::memset(record, 'x', sizeof record);
  EXPECT_EQ(PACKED_GetText(record, 1), nullptr);
}

}  // namespace
