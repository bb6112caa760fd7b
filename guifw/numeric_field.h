// The state of the number fields of the dialogs, apart from their windows:
// the filtered edit's character filter and the numeric edit's text, its
// last valid (all-digit) text, range, width, step and leading zeros. The
// widgets (an edit and its spin button) hand every typed text and step to
// a ZQNumericField and show the text it gives back.
//
// Rules:
// - Filter kinds: 0 decimal digits, 1 letters, 2 letters and digits, any
//   other value printable characters (3 until SetValue). Control characters
//   (code 31 or less) always pass.
// - A typed "+" steps up and "-" steps down; neither is inserted.
// - After typing, a text of decimal digits only (the empty text included)
//   becomes the last valid text; the value is always taken from it.
// - Validate (the field is left) and the steps clamp to the range (a step
//   past one end wraps to the other), pad with leading zeros when asked
//   and make the result the last valid text.
//
// Threads: one field belongs to the GUI thread.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int ZQ_FILTER_DIGITS = 0;
inline constexpr int ZQ_FILTER_LETTERS = 1;
inline constexpr int ZQ_FILTER_LETTERS_DIGITS = 2;
inline constexpr int ZQ_FILTER_PRINTABLE = 3;

// Whether a typed character passes the filter kind.
bool ZQ_FilterPasses(int kind, char c);

class ZQNumericField {
 public:
  // What a typed character does.
  enum class Typed { kInsert, kDrop, kStepUp, kStepDown };

  int FilterKind() const { return filter_; }
  Typed Character(char c) const;
  // The window text after the edit handled a character.
  void TextEdited(const std::string& text);
  // Sets the text as shown (and the filter kind) without touching the last
  // valid text.
  void SetText(const std::string& text, int kind);

  // Shows the value (zero-padded to the width when asked); the width
  // becomes the text length limit; digits only from now on.
  void SetValue(std::int64_t value, int width);
  // The value of the last valid text (0 for one that does not start with
  // digits).
  std::int64_t GetValue() const;
  // Stores the range and validates.
  void SetRange(std::int64_t maximum, std::int64_t minimum);
  void Validate();
  void StepUp();
  void StepDown();

  void SetStep(std::int64_t step) { step_ = step; }
  void SetZeroPad(bool pad) { zeroPad_ = pad; }
  void SetWidth(int width) { width_ = width; }
  int Width() const { return width_; }
  bool IsRanged() const { return ranged_; }
  std::int64_t GetMax() const { return maximum_; }
  std::int64_t GetMin() const { return minimum_; }
  const std::string& Text() const { return text_; }
  const std::string& LastValid() const { return lastValid_; }

 private:
  void Show(std::string text);
  std::string Padded(std::string text) const;

  int filter_ = ZQ_FILTER_PRINTABLE;
  int width_ = 20;
  std::int64_t step_ = 1;
  bool ranged_ = false;
  std::int64_t maximum_ = 0;
  std::int64_t minimum_ = 0;
  bool zeroPad_ = false;
  std::string text_;
  std::string lastValid_;
};
