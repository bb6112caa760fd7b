// Small text helpers: the byte-count formatter of the status displays,
// white-space trimming, the wildcard match of names and rules with its
// specificity score, and the assertion reporter.
//
// Texts are NUL-terminated and changed in place. White space is judged by
// the C run time's character classes. The wildcard match works on
// characters: a UTF-8 sequence counts as one character and is compared
// whole, after conversion to upper case.
//
// Threads: everything here is reentrant.
#pragma once

#include <cstdint>

// Writes the byte count into buffer as exactly width - 1 characters and a
// terminating NUL; returns buffer. Counts up to 9,999,999 are written whole
// with "," between groups of three digits; larger ones as "%.3f" with M, G
// or T. A text that does not fit becomes width - 1 "*" characters. Negative
// counts get a leading "-". Nothing is written for a width below 1.
char* NUM_FormatByteCount(const double* value, char* buffer, int width);

void STR_RemoveWhitespace(char* text);
bool STR_IsDigits(const char* text);
// Leading / trailing white space other than the blank is removed; each
// stops at the first blank or other character. TrimRight never removes the
// first character.
void STR_TrimLeft(char* text);
void STR_TrimRight(char* text);
void STR_Trim(char* text);
// TrimLeft, every run of white space to one blank, TrimRight.
void STR_CollapseWhitespace(char* text);

// "*" matches any run of characters (also none), "?" exactly one; all else
// matches itself without regard to case. The whole text must match.
bool STR_WildcardMatch(const char* text, const char* pattern);
// Specificity of a pattern: with a "*", the number of characters that are
// neither "*" nor "?"; otherwise 256 minus the number of "?" (never below 0).
std::uint16_t STR_WildcardScore(const char* pattern);

// Reports a failed assertion through the run time's assertion facility
// (which ends the process) with the expression text "(Quorvandel)".
[[noreturn]] void ASSERT_Report(const char* file, int line);
