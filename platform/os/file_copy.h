// File copies that never damage what the target holds, and the path
// questions that go with them.
//
// A copy is written into a new temporary file beside its target ("." +
// name + ".XXXXXX", mode 0600, or the mode of the file it replaces) and
// renamed into place only when it is complete, so that a reader of the
// target sees the old file or the new one, never a part of either. Before
// anything is written the target is opened through the share layer
// (share_file.h) for exclusive use: a target that another opener holds in
// any mode is refused with kSharingViolation and left as it is, and the
// share is held until the copy is in place. A failed copy removes only the
// temporary files it made.
//
// FileCopy stages several copies and installs them together, so that a set
// of files (the tables of a database) is replaced whole or not at all; as
// far as a rename can fail, the copies installed before it stay in place.
//
// Thread rules: a FileCopy belongs to one thread; the functions keep no state.
#pragma once

#include <string>
#include <vector>

namespace qv::os {

// The step of a copy that failed.
enum class CopyStep {
  kNone,
  kOpenSource,    // the source cannot be opened or examined
  kCreateTarget,  // the target is held, the same file, or no temporary is made
  kWrite,         // reading the source or writing the copy failed
  kInstall,       // the copy could not be renamed into place
};

struct CopyResult {
  int error = 0;  // 0, kSharingViolation or an errno
  CopyStep step = CopyStep::kNone;
  bool ok() const { return error == 0; }
};

class FileCopy {
 public:
  FileCopy() = default;
  ~FileCopy();  // removes every staged copy not installed
  FileCopy(const FileCopy&) = delete;
  FileCopy& operator=(const FileCopy&) = delete;

  // Copies from into a temporary file beside to, with the source's access
  // and modification times. A target that is the source itself is refused
  // (EINVAL at kCreateTarget).
  CopyResult stage(const std::string& from, const std::string& to);
  // Renames every staged copy into place, in the order staged.
  CopyResult install();

 private:
  struct Staged {
    std::string temp;
    std::string target;
    int held = -1;  // the target's exclusive share, or -1 when it did not exist
  };
  void discard();
  std::vector<Staged> staged_;
};

// One copy staged and installed.
CopyResult copy_file(const std::string& from, const std::string& to);

// Appends the bytes of the regular file from to an open descriptor (one the
// caller created for the copy). 0, or an errno value: EINVAL when from is not
// a regular file, ENOSPC for a short write.
int copy_file_into(const std::string& from, int target);

// Whether two Linux paths name one existing file or directory (the same
// inode on the same device).
bool same_file(const std::string& a, const std::string& b);

}  // namespace qv::os
