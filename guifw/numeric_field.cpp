/*
 * Two texts are kept: the one in the window and the last valid one. Typing may make them differ;
 * values and steps are worked out from the valid one, and Show makes both equal again. Character
 * only classifies a key and changes nothing, so the caller must act on the answer and report the
 * resulting text through TextEdited.
 */
#include "guifw/numeric_field.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

bool all_digits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The leading decimal number of a text, saturated; 0 without digits.
std::int64_t value_of(const std::string& text) {
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<std::int64_t>(v);
}

}  // namespace

bool ZQ_FilterPasses(int kind, char c) {
  // The ctype functions are undefined for negative values, which a plain char above 127 can have.
  const auto u = static_cast<unsigned char>(c);
  if (u <= 31) return true;
  switch (kind) {
    case ZQ_FILTER_DIGITS:
      return std::isdigit(u) != 0;
    case ZQ_FILTER_LETTERS:
      return std::isalpha(u) != 0;
    case ZQ_FILTER_LETTERS_DIGITS:
      return std::isalnum(u) != 0;
    default:
      return std::isalnum(u) || std::ispunct(u) || u == ' ';
  }
}

ZQNumericField::Typed ZQNumericField::Character(char c) const {
  // Tested before the filter, so the signs step even where punctuation is allowed.
  if (c == '+') return Typed::kStepUp;
  if (c == '-') return Typed::kStepDown;
  return ZQ_FilterPasses(filter_, c) ? Typed::kInsert : Typed::kDrop;
}

void ZQNumericField::TextEdited(const std::string& text) {
  text_ = text;
  if (all_digits(text)) lastValid_ = text;
}

void ZQNumericField::SetText(const std::string& text, int kind) {
  filter_ = kind;
  text_ = text;
}

std::string ZQNumericField::Padded(std::string text) const {
  // With width 5, "42" becomes "00042"; a text already as long as the width is left alone.
  if (zeroPad_ && width_ > 0 && text.size() < static_cast<std::size_t>(width_)) {
    text.insert(0, static_cast<std::size_t>(width_) - text.size(), '0');
  }
  return text;
}

void ZQNumericField::Show(std::string text) {
  text = Padded(std::move(text));
  lastValid_ = text;
  text_ = text;
}

void ZQNumericField::SetValue(std::int64_t value, int width) {
  width_ = width;
  std::string text = Padded(std::to_string(value));
  SetText(text, ZQ_FILTER_DIGITS);
  lastValid_ = text;
}

std::int64_t ZQNumericField::GetValue() const {
  return value_of(text_ == lastValid_ ? text_ : lastValid_);
}

void ZQNumericField::SetRange(std::int64_t maximum, std::int64_t minimum) {
  maximum_ = maximum;
  minimum_ = minimum;
  ranged_ = true;
  Validate();
}

void ZQNumericField::Validate() {
  std::string text = lastValid_;
  if (ranged_) {
    // With a range of 1 to 99, an empty text counts as 0 and becomes 1, and 150 becomes 99. The
    // second test sees the result of the first.
    if (value_of(text) < minimum_) text = std::to_string(minimum_);
    if (value_of(text) > maximum_) text = std::to_string(maximum_);
  }
  Show(std::move(text));
}

void ZQNumericField::StepUp() {
  std::string text = lastValid_;
  std::int64_t v = value_of(text) + step_;
  // With a range of 1 to 10 and step 3, 9 gives 12 and wraps to 1. A sum still below the minimum
  // is dropped and the old text stays.
  if (ranged_ && v > maximum_) v = minimum_;
  if (!ranged_ || (v >= minimum_ && v <= maximum_)) text = std::to_string(v);
  Show(std::move(text));
}

void ZQNumericField::StepDown() {
  std::string text = lastValid_;
  std::int64_t v = value_of(text) - step_;
  if (ranged_ && v < minimum_) v = maximum_;
  if (!ranged_ || (v >= minimum_ && v <= maximum_)) text = std::to_string(v);
  Show(std::move(text));
}
