// Explicit little- and big-endian codecs for every byte format of the system
// (files, messages, media). Layouts are read and written through these
// helpers, never by copying a C++ struct over the bytes.
//
// All functions take raw byte pointers; the caller has checked the bounds.
// ByteReader/ByteWriter add the bounds checks for streams whose length came
// from outside. The hex codec (two digits a byte, high digit first) is the
// one for every hex text of the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace qv {

inline std::uint16_t get_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t get_le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(get_le32(p)) |
         (static_cast<std::uint64_t>(get_le32(p + 4)) << 32);
}
inline std::uint16_t get_be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t get_be24(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) |
         static_cast<std::uint32_t>(p[2]);
}
inline std::uint32_t get_be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline std::uint64_t get_be64(const std::uint8_t* p) {
  return (static_cast<std::uint64_t>(get_be32(p)) << 32) | get_be32(p + 4);
}

inline void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_be16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void put_be24(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 16);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v);
}
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}
inline void put_be64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (7 - i)));
}

inline double get_le_double(const std::uint8_t* p) {
  std::uint64_t bits = get_le64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline void put_le_double(std::uint8_t* p, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  put_le64(p, bits);
}

// Bounds-checked reader over bytes that came from outside (a file, a peer, a
// medium). Every read first checks that the bytes are there; a failed read
// leaves ok() false and returns zero, so a parser can read a whole layout and
// test ok() once at the end.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit ByteReader(std::span<const std::uint8_t> s) : data_(s.data()), size_(s.size()) {}

  bool ok() const { return ok_; }
  std::size_t offset() const { return pos_; }
  std::size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
  const std::uint8_t* current() const { return data_ + pos_; }

  bool skip(std::size_t n) { return take(n) != nullptr; }
  std::uint8_t u8() {
    const std::uint8_t* p = take(1);
    return p ? p[0] : 0;
  }
  std::uint16_t le16() {
    const std::uint8_t* p = take(2);
    return p ? get_le16(p) : 0;
  }
  std::uint32_t le32() {
    const std::uint8_t* p = take(4);
    return p ? get_le32(p) : 0;
  }
  std::uint64_t le64() {
    const std::uint8_t* p = take(8);
    return p ? get_le64(p) : 0;
  }
  std::uint16_t be16() {
    const std::uint8_t* p = take(2);
    return p ? get_be16(p) : 0;
  }
  std::uint32_t be32() {
    const std::uint8_t* p = take(4);
    return p ? get_be32(p) : 0;
  }
  // Copies n bytes out; returns false (and fills nothing) when they are not there.
  bool bytes(void* out, std::size_t n) {
    const std::uint8_t* p = take(n);
    if (!p) return false;
    if (n) std::memcpy(out, p, n);
    return true;
  }
  // Returns a pointer to the next n bytes, or null when they are not there.
  const std::uint8_t* take(std::size_t n) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return nullptr;
    }
    const std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Bounds-checked writer into a caller's buffer; ok() turns false on overflow
// and nothing past the end is touched.
class ByteWriter {
 public:
  ByteWriter(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  std::size_t offset() const { return pos_; }

  void u8(std::uint8_t v) {
    if (std::uint8_t* p = room(1)) p[0] = v;
  }
  void le16(std::uint16_t v) {
    if (std::uint8_t* p = room(2)) put_le16(p, v);
  }
  void le32(std::uint32_t v) {
    if (std::uint8_t* p = room(4)) put_le32(p, v);
  }
  void le64(std::uint64_t v) {
    if (std::uint8_t* p = room(8)) put_le64(p, v);
  }
  void be16(std::uint16_t v) {
    if (std::uint8_t* p = room(2)) put_be16(p, v);
  }
  void be32(std::uint32_t v) {
    if (std::uint8_t* p = room(4)) put_be32(p, v);
  }
  void bytes(const void* src, std::size_t n) {
    if (std::uint8_t* p = room(n); p && n) std::memcpy(p, src, n);
  }
  void zeros(std::size_t n) {
    if (std::uint8_t* p = room(n); p && n) std::memset(p, 0, n);
  }
  std::uint8_t* room(std::size_t n) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return nullptr;
    }
    std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

 private:
  std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// One hex digit of v's low four bits, lower case unless upper.
inline char hex_char(unsigned v, bool upper = false) {
  return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[v & 15];
}

// The value of a hex digit of either case; -1 for any other character.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes as hex text, two digits each.
inline std::string hex_encode(const std::uint8_t* p, std::size_t n, bool upper = false) {
  std::string s(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    s[2 * i] = hex_char(p[i] >> 4, upper);
    s[2 * i + 1] = hex_char(p[i], upper);
  }
  return s;
}

// Decodes text of two digits a byte into out (text.size() / 2 bytes); false,
// with out unchanged, for an odd length or a character that is no digit.
inline bool hex_decode(std::string_view text, std::uint8_t* out) {
  if (text.size() % 2) return false;
  for (char c : text)
    if (hex_value(c) < 0) return false;
  for (std::size_t i = 0; i < text.size() / 2; ++i)
    out[i] = static_cast<std::uint8_t>(hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1]));
  return true;
}

}  // namespace qv
