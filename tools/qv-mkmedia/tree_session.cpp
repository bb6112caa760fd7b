/*
 * Opens a tape file as a medium, labelling it when it is blank, and appends a session that holds a
 * directory tree. The whole tree is first walked into a list of items. Each item then goes through
 * one write stream as a header, a body head and, for a file, its bytes, while an index records
 * where the stream placed it. The stream must be closed before the index is written, and the
 * session is closed last. Errors travel as ERRREC pointers, with null for success, and one that
 * comes after the session was created leads to its removal.
 */
#include "tools/qv-mkmedia/tree_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/time_record.h"
#include "jobproc/data_set_header.h"
#include "jobproc/media_buffer_pool.h"
#include "jobproc/media_session.h"
#include "jobproc/media_write_stream.h"
#include "mediajob/index_writer.h"
#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"
#include "tools/qv-mkmedia/file_tape_io.h"

namespace qv::mkmedia {

namespace {

constexpr std::uint32_t kFileDataField = 0x81EFF0;
constexpr std::size_t kCopyChunk = 1 << 20;

ERRREC* text_error(std::uint32_t code, const std::string& text) {
  // The text is passed as an argument, not as the format, because it often holds a path and a path
  // may contain a percent sign.
  return EH_New(code, nullptr, "%s", text.c_str());
}

// Packs local time into 32 bits, with years counted from 1980 and seconds halved, so an odd second
// is lost. For example, 1996-02-01 13:45:31 gives 0x20416DAF. Years before 1980 yield 0, which
// data_set_body_head takes as a sign to leave the field out.
std::uint32_t dos_time(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  struct tm tm;
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) return 0;
  return (static_cast<std::uint32_t>(tm.tm_year - 80) << 25) |
         (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(tm.tm_mday) << 16) |
         (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
         (static_cast<std::uint32_t>(tm.tm_min) << 5) | static_cast<std::uint32_t>(tm.tm_sec / 2);
}

struct Item {
  std::string path;  // on this machine
  std::string name;  // in the session
  bool directory;
  std::uint64_t size;
  std::int64_t mtime;
};

// Depth first, entries in byte order, a directory before its contents.
ERRREC* walk(const std::string& path, const std::string& name, std::vector<Item>* out) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return text_error(EH_ErrnoCode(errno), path);
  // The names are collected and the directory closed before any recursion, so a deep tree does not
  // hold one open descriptor per level.
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting makes the same tree produce the same sequence of data
  // sets.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string child = path + "/" + n;
    struct stat st;
    // lstat does not follow links, so a symbolic link matches neither branch below and cannot lead
    // the walk into a loop. An entry that vanished since readdir fails the whole walk.
    if (::lstat(child.c_str(), &st) != 0) return text_error(EH_ErrnoCode(errno), child);
    if (S_ISDIR(st.st_mode)) {
      // The final slash lets the recursion append names directly: "HOME:" becomes "HOME:a/" and
      // then "HOME:a/b".
      out->push_back(Item{child, name + n + "/", true, 0, st.st_mtime});
      if (ERRREC* e = walk(child, name + n + "/", out)) return e;
    } else if (S_ISREG(st.st_mode)) {
      out->push_back(
          Item{child, name + n, false, static_cast<std::uint64_t>(st.st_size), st.st_mtime});
    }
  }
  return nullptr;
}

// Writes exactly item.size bytes, the size seen by walk, because the header and body head already
// sent announce it. Bytes added to the file since then are ignored.
ERRREC* put_file(MediaWriteStream* w, const Item& item, std::vector<std::uint8_t>* chunk) {
  // O_NOFOLLOW makes the open fail if the file was replaced by a symbolic link after the walk.
  int fd = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return text_error(EH_ErrnoCode(errno), item.path);
  std::uint64_t left = item.size;
  ERRREC* error = nullptr;
  while (left > 0 && !error) {
    // The minimum keeps the read inside the chunk and inside the announced size; with full reads,
    // 2,621,440 bytes arrive as 1,048,576 twice and then 524,288.
    ssize_t r = ::read(fd, chunk->data(), std::min<std::uint64_t>(left, chunk->size()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // The file shrank while it was written: the data set would lie about
      // its size.
      error = text_error(EH_ErrnoCode(r < 0 ? errno : EIO), item.path);
      break;
    }
    error = MediaWriteStream_PutBytes(w, chunk->data(), static_cast<std::uint64_t>(r));
    left -= static_cast<std::uint64_t>(r);
  }
  ::close(fd);
  return error;
}

}  // namespace

MediumFile::~MediumFile() {
  if (list) MD_DeleteDriveList(list);
}

std::vector<std::uint8_t> data_set_body_head(bool directory, std::int64_t mtime,
                                             std::uint64_t data_size) {
  // A scratch buffer larger than the fields need; c moves forward as they are put, and the final
  // resize cuts the vector to the bytes used.
  std::vector<std::uint8_t> out(128);
  std::uint8_t* c = out.data();
  std::size_t room = out.size();
  std::uint32_t begin = directory ? 0x0C : 0x0A;
  // Each section opens with a sync field and ends with an empty field of the same id, so the two
  // ids must match.
  SMDF_PutSyncField(&c, &room, begin);
  SMDF_PutField(&c, &room, begin, 0, nullptr);
  SMDF_PutSyncField(&c, &room, 0x10);
  if (directory) {
    std::uint8_t one = 1;
    SMDF_PutField(&c, &room, 0x50, 1, &one);
  }
  SMDF_PutField(&c, &room, 0x10, 0, nullptr);
  SMDF_PutSyncField(&c, &room, 0x13);
  if (std::uint32_t dos = dos_time(mtime)) SMDF_PutUInt32Field(&c, &room, 0x62, dos);
  PTM when;
  PTM_Init(&when);
  PTM_SetTime(&when, static_cast<std::time_t>(mtime));
  qv::EcmaTimestamp stamp{};
  PTM_ToEcmaTimestamp(&when, &stamp);
  // The field is 16 bytes wide; whatever the stamp does not fill stays zero.
  std::uint8_t e[16] = {};
  std::memcpy(e, stamp.bytes, sizeof stamp.bytes);
  SMDF_PutField(&c, &room, 0x64, 16, e);
  SMDF_PutField(&c, &room, 0x13, 0, nullptr);
  if (!directory) {
    // The data field's head only (id and an 8-byte count); the bytes follow.
    if (room < 12) return {};
    // The id goes out high byte first, as 0x81 0xEF 0xF0, but the count is little-endian. Three id
    // bytes, one form byte and eight count bytes make the 12 checked for above.
    c[0] = static_cast<std::uint8_t>(kFileDataField >> 16);
    c[1] = static_cast<std::uint8_t>(kFileDataField >> 8);
    c[2] = static_cast<std::uint8_t>(kFileDataField);
    c[3] = SMDF_FORM_COUNTED | 3;
    qv::put_le64(c + 4, data_size);
    c += 12;
  }
  out.resize(static_cast<std::size_t>(c - out.data()));
  return out;
}

ERRREC* open_medium_file(const std::string& path, const MediumFileOptions& options,
                         std::unique_ptr<MediumFile>* out) {
  std::string text;
  std::unique_ptr<FileTapeIo> io = open_tape_file(path, options.capacity, &text);
  if (!io) return text_error(MD_ERR_NO_MEDIUM, path + ": " + text);
  // From here on, an early return destroys file, whose destructor deletes the drive list. *out is
  // set only on success.
  auto file = std::make_unique<MediumFile>();
  file->list = MD_NewDriveList();
  MEDIA_DRIVE* drive =
      qv::fenmoth::add_drive(file->list, qv::fenmoth::drive_key(0, 2, 0), std::move(io));
  ERRREC* error = nullptr;
  file->medium = MD_OpenDriveMedium(drive, 1, &error);
  if (!file->medium) return error ? error : text_error(MD_ERR_NO_MEDIUM, path);
  // Once the medium is open, label_code decides what happens next, so a record left beside it is
  // released.
  EH_Delete(error);
  // Only a blank medium is labelled. Any other label error is returned, so a medium with an
  // unexpected label is not overwritten.
  if (file->medium->label_code == MD_ERR_BLANK) {
    if (ERRREC* e = MD_WriteMediumLabel(file->medium, options.label.c_str(),
                                        qv::fenmoth::kFormatSidf, options.block_size)) {
      return e;
    }
  } else if (file->medium->label_code != 0) {
    return EH_New(file->medium->label_code, nullptr, "");
  }
  *out = std::move(file);
  return nullptr;
}

ERRREC* write_tree_session(MEDIA_VOLUME* medium, const TreeSessionOptions& options,
                           std::vector<WrittenDataSet>* written) {
  struct stat st;
  if (::stat(options.source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return text_error(EH_ErrnoCode(ENOTDIR), options.source);
  }
  std::vector<Item> items;
  const std::string root = options.resource + ":";
  // walk lists only the contents of a directory, so the root itself is added here, ahead of them.
  items.push_back(Item{options.source, root, true, 0, st.st_mtime});
  // The walk finishes before the session is created, so an unreadable directory leaves the medium
  // untouched.
  if (ERRREC* e = walk(options.source, root, &items)) return e;

  MEDIA_DATASET* session = nullptr;
  if (ERRREC* e = MD_CreateSidfSession(medium, options.session_name.c_str(), nullptr, "UNIX",
                                       root.c_str(), nullptr, nullptr, nullptr, &session)) {
    return e;
  }
  // The pool serves both the write stream and the index writer, so it has to live until the index
  // is written.
  std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(1, 2, options.buffer_size, MX_RESTORE_LIMIT),
                                          MX_Delete);
  ERRREC* error = MX_AllocBuffers(pool.get());
  qv::SessionSink sink(session);
  MediaWriteStream* w = nullptr;
  if (!error) error = MediaWriteStream_New(&sink, pool.get(), true, &w);
  VQUT_NEW_INDEX index;
  std::vector<std::uint8_t> chunk(kCopyChunk);
  for (const Item& item : items) {
    if (error) break;
    qv::DataSetInfo info;
    info.name = item.name;
    info.directory = item.directory;
    info.dos_time = dos_time(item.mtime);
    info.size = item.size;
    std::vector<std::uint8_t> header = qv::encode_data_set_header(info);
    if (header.empty()) {
      error = text_error(MD_ERR_NOT_REPRESENTABLE, item.path);
      break;
    }
    std::uint64_t block = 0, offset = 0;
    // This comes before any byte of the data set, because block and offset must name its beginning
    // for the index.
    error = MediaWriteStream_BeginDataSet(w, &block, &offset);
    if (!error) error = MediaWriteStream_PutBytes(w, header.data(), header.size());
    std::vector<std::uint8_t> body = data_set_body_head(item.directory, item.mtime, item.size);
    if (!error) error = MediaWriteStream_PutBytes(w, body.data(), body.size());
    if (!error && !item.directory) error = put_file(w, item, &chunk);
    if (!error && !index.Add(info, block, offset)) {
      error = text_error(MD_ERR_NOT_REPRESENTABLE, item.path);
    }
    if (!error) {
      if (written) {
        written->push_back(WrittenDataSet{item.name, item.directory, item.size, block, offset});
      }
    }
  }
  // Closing is skipped after an error, since the session will be removed; the stream is deleted
  // either way.
  if (!error) error = MediaWriteStream_Close(w);
  MediaWriteStream_Delete(w);
  // The index part, not framed.
  if (!error) {
    VQUT_INDEX_HEADER header;
    VQUT_IndexHeaderOf(session, medium, &header);
    error = VQUT_WriteNewIndex(session, header, index, pool.get());
  }
  if (!error) {
    error = MD_CloseSession(session);
  }
  if (error) {
    // An error from the removal joins the chain instead of replacing the one that caused it.
    EH_Append(&error, MD_RemoveSession(medium, session));
  }
  return error;
}

}  // namespace qv::mkmedia
