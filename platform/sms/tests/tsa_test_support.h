// Helpers for tests of the file-system agent: a configured agent in a
// temporary home, packed name lists of raw texts, data-set streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sms/file_tsa.h"
#include "platform/testing/scoped_home.h"

namespace qv::sms::testing {

// Sets one of the agent's process-wide test settings (a set_tsa_... call
// that gives the setting before) for the life of the guard, and puts the
// one before back however the test ends.
template <typename T>
class ScopedSeam {
 public:
  ScopedSeam(T (*set)(T), T value) : set_(set), before_(set(value)) {}
  ~ScopedSeam() { set_(before_); }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  T (*set_)(T);
  T before_;
};

inline constexpr const char* kUser = "backup";
inline constexpr const char* kSecret = "s3cret-Pass";

// A home with a resource HOME (its root is root()) and the user above.
class AgentHome {
 public:
  AgentHome();
  const std::string& root() const { return root_; }
  std::string outside() const { return home_.sub("outside"); }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  TsaConfig config() const;
  // A logged-in agent.
  std::unique_ptr<FileTsa> agent() const;
  qv::testing::ScopedHome& home() { return home_; }

 private:
  qv::testing::ScopedHome home_;
  std::string root_;
};

// u16 length, the text and a zero.
std::vector<std::uint8_t> password_block(const std::string& secret);

// A one-entry list holding text as it stands (any bytes).
std::vector<std::uint8_t> raw_name_list(std::uint32_t type, const std::string& text);
std::vector<std::uint8_t> fs_name_list(const std::vector<std::string>& components, bool dir);

// Data-set stream of a file: optional name field, DOS and ECMA times,
// attributes, data.
struct Item {
  std::string name;  // "" for none
  bool directory = false;
  std::int64_t mtime = 0;  // seconds since 1970, 0 for none
  bool read_only = false;
  std::string data;
  bool dos_only = false;
};
std::vector<std::uint8_t> stream_of(const Item& item);

// Reads a file's contents ("" when missing).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data, std::int64_t mtime = 0);
std::int64_t mtime_of(const std::string& path);
bool exists(const std::string& path);
std::vector<std::string> temp_files(const std::string& dir);

// Restores one item through open, write (in chunks of step bytes) and close.
struct Outcome {
  std::int32_t open = 0, write = 0, close = 0;
};
Outcome restore(Tsa& tsa, const std::vector<std::uint8_t>* names, std::uint32_t mode,
                const std::vector<std::uint8_t>& stream, std::size_t step = 7,
                std::uint32_t parent = 0);

}  // namespace qv::sms::testing
