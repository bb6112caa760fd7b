// The copy of one file from the install disk: ZQFileCopier holds the two
// paths, whether each file is open and the error code of the copy;
// ZQLzFileCopier copies through the LZ calls, expanding a compressed source
// and copying a plain one. The target appears under its name only when the
// copy is complete (the LZ layer writes a temporary file beside it).
//
// Error codes: 0 none, 1 the source cannot be opened, 2 the target cannot be
// opened, 5 the copy failed (a damaged or cut-short compressed file, a read
// or write error).
//
// Thread rules: one copier belongs to one thread.
#pragma once

#include <string>

class ZQFileCopier {
 public:
  ZQFileCopier(std::string source, std::string target)
      : source_path_(std::move(source)), target_path_(std::move(target)) {}
  virtual ~ZQFileCopier() = default;
  ZQFileCopier(const ZQFileCopier&) = delete;
  ZQFileCopier& operator=(const ZQFileCopier&) = delete;

  // DoCopy when both files are open, else the error code.
  virtual int Copy();
  virtual bool OpenSource() = 0;
  virtual bool OpenTarget() = 0;
  virtual void CloseSource() = 0;
  virtual void CloseTarget() = 0;
  virtual int DoCopy() = 0;

  int error_code() const { return error_code_; }

 protected:
  std::string source_path_;
  std::string target_path_;
  bool source_open_ = false;
  bool target_open_ = false;
  int error_code_ = 0;
};

class ZQLzFileCopier : public ZQFileCopier {
 public:
  using ZQFileCopier::ZQFileCopier;
  ~ZQLzFileCopier() override;

  bool OpenSource() override;
  bool OpenTarget() override;
  void CloseSource() override;
  void CloseTarget() override;
  int DoCopy() override;

 private:
  int source_ = 0;
  int target_ = 0;
};

namespace qv::installer {

// A copy job: builds the copier, opens the source and, when that worked, the
// target; runs the copy; closes both. Returns the copy's error code.
int RunCopyJob(const std::string& source, const std::string& target);

}  // namespace qv::installer
