/*
 * Keeps a secret in one heap block that changes owner by pointer, and sends each release through
 * Clear so that the bytes are wiped first.
 */
#include "jobproc/job_secret.h"

#include <cstring>

#include "foundation/memory.h"

VQ_SECRET::VQ_SECRET(VQ_SECRET&& other) noexcept : block_(other.block_), size_(other.size_) {
  other.block_ = nullptr;
  other.size_ = 0;
}

VQ_SECRET& VQ_SECRET::operator=(VQ_SECRET&& other) noexcept {
  if (this != &other) {
    Clear();
    block_ = other.block_;
    size_ = other.size_;
    other.block_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

VQ_SECRET::~VQ_SECRET() { Clear(); }

void VQ_SECRET::Set(const char* text) {
  Clear();
  if (!text) return;
  size_ = std::strlen(text) + 1;
  block_ = static_cast<char*>(MEM_Alloc(size_));
  std::memcpy(block_, text, size_);
}

void VQ_SECRET::Clear() {
  if (!block_) return;
  // Unlike a memset just before a free, explicit_bzero is not optimised away.
  explicit_bzero(block_, size_);
  MEM_Free(block_);
  block_ = nullptr;
  size_ = 0;
}
