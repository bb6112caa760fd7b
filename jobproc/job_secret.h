// A secret of the job (a login's password): held in one block of its own,
// wiped before that block is freed, never copied. Moving it hands the block
// over, so no second copy of its bytes is left anywhere; the records that
// carry a secret are movable and not copyable for the same reason.
//
// Threads: a secret belongs to the thread that holds it.
#pragma once

#include <cstddef>

struct VQ_SECRET {
  VQ_SECRET() = default;
  VQ_SECRET(const VQ_SECRET&) = delete;
  VQ_SECRET& operator=(const VQ_SECRET&) = delete;
  VQ_SECRET(VQ_SECRET&& other) noexcept;
  VQ_SECRET& operator=(VQ_SECRET&& other) noexcept;
  ~VQ_SECRET();

  // Holds a copy of the text; null holds none. The text held before is wiped.
  void Set(const char* text);
  // Wipes and lets go of what is held.
  void Clear();
  // The text held, or null when none was given.
  const char* Get() const { return block_; }
  bool Given() const { return block_ != nullptr; }

 private:
  char* block_ = nullptr;
  std::size_t size_ = 0;  // of the block, the terminating zero included
};
