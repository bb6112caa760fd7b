// A fixed-size text field that holds a secret (a password) inside a record
// or an object. Copies and assignments take the whole field; the field is
// wiped before it takes another value and when it goes, so a secret never
// stays behind in memory its holder has let go of. Objects that hold one
// keep their ordinary copy operations.
//
// Threads: a plain value.
#pragma once

#include <strings.h>

#include <cstddef>
#include <cstring>

namespace qv {

template <std::size_t N>
class SecretField {
  static_assert(N > 0);

 public:
  SecretField() = default;
  SecretField(const SecretField& other) { std::memcpy(text_, other.text_, N); }
  SecretField& operator=(const SecretField& other) {
    if (this != &other) {
      Wipe();
      std::memcpy(text_, other.text_, N);
    }
    return *this;
  }
  ~SecretField() { Wipe(); }

  // At most N - 1 characters of text (null: empty); the rest is zero.
  void Set(const char* text) {
    Wipe();
    if (!text) return;
    std::size_t n = 0;
    while (n < N - 1 && text[n] != '\0') ++n;
    std::memcpy(text_, text, n);
  }
  void Wipe() { ::explicit_bzero(text_, N); }
  const char* c_str() const { return text_; }
  bool empty() const { return text_[0] == '\0'; }
  static constexpr std::size_t capacity() { return N; }

 private:
  char text_[N] = {};
};

}  // namespace qv
