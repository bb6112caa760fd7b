/*
 * Takes apart the texts a job is handed. Splitting and id parsing write NULs into the caller's
 * characters, so those buffers must be writable and lose their original form; the matcher and the
 * triple reader only look. The matcher walks pattern and text side by side and calls itself
 * wherever a wildcard leaves several places to go on from.
 */
#include "jobproc/job_helpers.h"

#include <cstdlib>
#include <cstring>

ERRREC* OPID_Parse(OPID* id, char* text) {
  if (!text || std::strlen(text) != OPID_ARGUMENT_LENGTH) {
    return EH_New(ZOR_ERR_OPID_LENGTH, nullptr, "%s", text ? text : "");
  }
  const unsigned long step = std::strtoul(text + 21, nullptr, 10);
  // Position 20 holds the last colon, so cutting there leaves the 20-character job id for
  // JOBID_Parse. The step at 21 to 23 has been read by then, and *id changes only when the whole
  // parse succeeds.
  text[20] = '\0';
  OPID parsed{};
  if (ERRREC* err = JOBID_Parse(&parsed.job, text)) return err;
  parsed.step = static_cast<std::uint8_t>(step);
  *id = parsed;
  return nullptr;
}

namespace {

char g_empty_word[1] = {'\0'};

char* skip_blanks(char* p) {
  while (*p == ' ') ++p;
  return p;
}

}  // namespace

void ARG_Split(char* text, char** words, std::size_t capacity, int* count) {
  std::size_t index = 0;
  if (capacity > 0) words[0] = g_empty_word;
  index = 1;
  char* p = skip_blanks(text);
  while (*p) {
    char* word = p;
    if (*p == '"') {
      word = p + 1;
      char* close = std::strchr(word, '"');
      if (close) {
        *close = '\0';
        p = close + 1;
      } else {
        p = word + std::strlen(word);
      }
    } else {
      char* q = p;
      while (*q && *q != ' ' && *q != '"') ++q;
      if (*q == ' ') {
        *q = '\0';
        p = q + 1;
      } else if (*q == '"') {
        // Join the quoted part to the word over the opening quote.
        char* close = std::strchr(q + 1, '"');
        if (close) {
          // For a"b c" d the quote is at 1 and its partner at 5, so length is 3: the text closes
          // up to ab c, ends at 4, and the scan goes on from the blank written at 5.
          const std::size_t length = static_cast<std::size_t>(close - (q + 1));
          std::memmove(q, q + 1, length);
          q[length] = '\0';
          *close = ' ';
          p = close;
        } else {
          std::memmove(q, q + 1, std::strlen(q + 1) + 1);
          p = q + std::strlen(q);
        }
      } else {
        p = q;
      }
    }
    // Words past capacity are still counted, so *count may exceed the number stored.
    if (index < capacity) words[index] = word;
    ++index;
    p = skip_blanks(p);
  }
  *count = static_cast<int>(index);
}

namespace {

char fold(char c, int case_flag) {
  return case_flag && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool ends_with_dot_star(const char* pattern) {
  const std::size_t n = std::strlen(pattern);
  return n >= 2 && pattern[n - 2] == '.' && pattern[n - 1] == '*';
}

// Returns 0 or -1. base stays at the pattern's start through every recursion, for the look-behind
// at p[-1] and the test of the pattern's ending.
int match_from(const char* base, const char* p, const char* t, int cf) {
  for (;;) {
    if (*t == '\0') {
      if (*p == '\0') return 0;
      if (p[0] == '*' && p[1] == '\0') return 0;
      if (p[0] == '*' && p[1] == '.' && ends_with_dot_star(base) && p[2] == '*' && p[3] == '\0') {
        return 0;
      }
      if (p[0] == '.' && p[1] == '*' && p[2] == '\0') return 0;
      return -1;
    }
    if (*p == '?') {
      ++p;
      ++t;
      continue;
    }
    if (*p == '*') {
      if (p[1] == '\0') return 0;
      if (p > base && p[-1] == '\\' && p[1] == '\\') {
        // "\*\": any number of directory levels, none included.
        if (match_from(base, p + 2, t, cf) == 0) return 0;
        for (const char* s = t; *s; ++s) {
          if (*s == '\\' && match_from(base, p + 2, s + 1, cf) == 0) return 0;
        }
        return -1;
      }
      const char next = p[1];
      if (next == '.' && ends_with_dot_star(base)) return 0;
      for (const char* s = t;; ++s) {
        // The separator or the end of the text is tried last: *\B meets A\B when s reaches the
        // backslash.
        if ((*s == '\0' || fold(*s, cf) == fold(next, cf) || next == '*' || next == '?') &&
            match_from(base, p + 1, s, cf) == 0) {
          return 0;
        }
        if (*s == '\0' || *s == '\\') return -1;
      }
    }
    if (fold(*p, cf) != fold(*t, cf)) return -1;
    ++p;
    ++t;
  }
}

}  // namespace

int STR_PathPatternMatch(const char* pattern, const char* text, int case_flag) {
  if (!pattern || !text) return -1;
  return match_from(pattern, pattern, text, case_flag);
}

const char* PACKED_GetText(const std::uint8_t* record, unsigned n) {
  const auto which = static_cast<std::uint8_t>(n);
  if (!record || which < 1 || which > 3) return nullptr;
  std::size_t at = 0;
  for (unsigned i = 1;; ++i) {
    const void* end = std::memchr(record + at, 0, PACKED_TEXT_FIELD - at);
    if (!end) return nullptr;
    if (i == which) return reinterpret_cast<const char*>(record + at);
    // With "ab", NUL, "c", NUL the second text starts at 3.
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - record) + 1;
    if (at >= PACKED_TEXT_FIELD) return nullptr;
  }
}

ERRREC* VQ_NoError(void*) { return nullptr; }
int VQ_ReturnZero(void*) { return 0; }
