// Named shared memory areas of the machine, over POSIX shared memory.
//
// An area is a segment of fixed size that every process attaching the same
// name sees at the same time. Names are private to the user and to the
// QUORVANDEL_HOME in force: the segment's system name is built from the
// user id, a hash of the runtime directory and the given name, it is created
// with mode 0600, and an existing segment that is not the user's own, not
// of mode 0600 or not of the expected size is refused.
//
// Lifetime, as the system's named mappings have it: the area exists from the
// first attach until the last attached process detaches (or dies); the next
// attach then creates it afresh and reports it as new, so that its user can
// format it. A lock file beside the runtime directory's other named objects
// ($QUORVANDEL_HOME/run/shm/<name>.lock) carries two locks: byte 0 is the
// area's lock (attach and detach take it, and users take it around every
// change and lookup through Lock), byte 1 is held shared by every attached
// process, so that an attach finds no other user when it can take it
// exclusively. Both are open-file-description locks: they end with the
// process.
//
// Threads: one SharedMemory may be used by several threads; Lock serialises
// them with the other processes' users. A process that forks keeps its
// attachment in the parent only: the child must not use the inherited object.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace qv::os {

class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory() { detach(); }
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Attaches the area of that name (letters, digits, '.', '-', '_') and size.
  // False with *error when it cannot; *created tells whether the area was
  // made by this attach (its bytes are then zero).
  bool attach(const std::string& name, std::size_t size, bool* created, std::string* error);
  // Unmaps the area; the last process to detach removes it.
  void detach();

  bool attached() const { return base_ != nullptr; }
  unsigned char* data() const { return base_; }
  std::size_t size() const { return size_; }

  // The area's lock, held across processes and threads. Blocks.
  void lock();
  void unlock();

  // The system name of the segment an attach of name would use.
  static std::string system_name(const std::string& name);

 private:
  unsigned char* base_ = nullptr;
  std::size_t size_ = 0;
  int lock_fd_ = -1;
  std::string shm_name_;
  std::mutex threads_;
};

}  // namespace qv::os
