// What qv-mkmedia writes: a medium file opened as a medium of the media
// driver library (labelled when it is new), and a session of SIDF data
// sets holding a directory tree, written in the on-media format
// (docs/media-format.md) through the framed write stream the media side
// uses (jobproc/media_write_stream.h), with its session index in part 1.
//
// Each data set: the data-set header (jobproc/data_set_header.h) and a
// body the file-system agent reads (docs/tsa.md): sync 0x0A (file) or
// 0x0C (directory) and its end, section 0x10 (0x50 = 1 for a directory,
// no names: the restore names data sets only by the component lists it
// opens them with), section 0x13 with the DOS time 0x62 and the ECMA-167
// time 0x64, and for a file its bytes in one field 0x81EFF0 (8-byte size).
// The data sets follow the tree depth first: the resource root "RES:",
// then each directory's entries in byte order, a directory before its
// contents. Symbolic links and special files are passed over.
//
// Threads: one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/fenmoth/media_driver.h"
#include "foundation/error_record.h"

namespace qv::mkmedia {

struct MediumFileOptions {
  std::uint64_t capacity = 64ull << 30;  // of a new tape file
  std::string label = "{SIDNA}QVMEDIA";  // class tag and name of a new medium
  std::uint32_t block_size = qv::fenmoth::kDefaultBlockSize;
};

// A drive list with one drive over the tape file; the medium in it, opened
// (a blank medium is labelled first). The list owns everything.
struct MediumFile {
  MEDIA_DRIVE_LIST* list = nullptr;
  MEDIA_VOLUME* medium = nullptr;
  ~MediumFile();
};
[[nodiscard]] ERRREC* open_medium_file(const std::string& path, const MediumFileOptions& options,
                                       std::unique_ptr<MediumFile>* out);

struct TreeSessionOptions {
  std::string source;             // the directory whose tree is written
  std::string resource = "HOME";  // the resource part of the names
  // A backup session: the restores pass over "DC" (catalog) and "DH"
  // (history) sessions, which hold databases, not a tree.
  std::string session_name = "SV1";
  std::uint32_t buffer_size = 0x10000;  // the writer's buffers: a multiple of the block size
};

struct WrittenDataSet {
  std::string name;  // "RES:dir/file", a directory with a final '/'
  bool directory = false;
  std::uint64_t size = 0;
  std::uint64_t block = 0;
  std::uint64_t offset = 0;
};

// Appends the session; *written (may be null) gets its data sets in order.
[[nodiscard]] ERRREC* write_tree_session(MEDIA_VOLUME* medium, const TreeSessionOptions& options,
                                         std::vector<WrittenDataSet>* written);

// The body of one data set (without a file's bytes, which follow it when
// data_size is given): the fields the file-system agent reads.
std::vector<std::uint8_t> data_set_body_head(bool directory, std::int64_t mtime,
                                             std::uint64_t data_size);
// What closes a body (nothing: the data field is the last).
inline constexpr std::size_t kBodyTail = 0;

}  // namespace qv::mkmedia
