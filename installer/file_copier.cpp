/*
 * Copies one file through the LZ calls, with RunCopyJob taking the open, copy and close steps in
 * order. A step that fails leaves its number in error_code_, and Copy returns that number without
 * copying unless both files are open, so the caller needs to look at the final result alone.
 */
#include "installer/file_copier.h"

#include "platform/lz/lz_file.h"

int ZQFileCopier::Copy() {
  if (source_open_ && target_open_) return DoCopy();
  return error_code_;
}

ZQLzFileCopier::~ZQLzFileCopier() {
  CloseSource();
  CloseTarget();
}

bool ZQLzFileCopier::OpenSource() {
  int h = LZOpenFileA(source_path_, kLzRead);
  if (h >= 0) {
    source_ = h;
    source_open_ = true;
  } else {
    error_code_ = 1;
  }
  return source_open_;
}

bool ZQLzFileCopier::OpenTarget() {
  int h = LZOpenFileA(target_path_, kLzCreate);
  if (h < 0) {
    error_code_ = 2;
  } else {
    target_ = h;
    target_open_ = true;
  }
  return target_open_;
}

void ZQLzFileCopier::CloseSource() {
  if (source_ > 0) LZClose(source_);
  // Cleared so that the destructor's later call does not close the same handle twice.
  source_ = 0;
  source_open_ = false;
}

void ZQLzFileCopier::CloseTarget() {
  if (target_ > 0) LZClose(target_);
  target_ = 0;
  target_open_ = false;
}

int ZQLzFileCopier::DoCopy() {
  if (LZCopy(source_, target_) < 0) error_code_ = 5;
  return error_code_;
}

namespace qv::installer {

int RunCopyJob(const std::string& source, const std::string& target) {
  ZQLzFileCopier copier(source, target);
  if (copier.OpenSource()) copier.OpenTarget();
  int code = copier.Copy();
  copier.CloseSource();
  copier.CloseTarget();
  return code;
}

}  // namespace qv::installer
