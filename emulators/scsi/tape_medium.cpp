#include "emulators/scsi/tape_medium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/byte_codec.h"
#include "platform/os/fd_io.h"

namespace qv::emul {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'T', 'A', 'P', 'E', '0', '1'};

bool pread_all(int fd, std::uint8_t* buf, std::size_t n, std::uint64_t off) {
  return qv::os::pread_all(fd, buf, n, off) == 0;
}

bool pwrite_all(int fd, const std::uint8_t* buf, std::size_t n, std::uint64_t off) {
  return qv::os::pwrite_all(fd, buf, n, off) == 0;
}

}  // namespace

TapeMedium::~TapeMedium() {
  if (fd_ >= 0) ::close(fd_);
}

bool TapeMedium::write_header() {
  std::uint8_t h[kHeaderSize] = {};
  std::memcpy(h, kMagic, 8);
  qv::put_le32(h + 8, version_);
  qv::put_le32(h + 12, options_.write_protected ? 1u : 0u);
  qv::put_le64(h + 16, options_.capacity);
  qv::put_le64(h + 24, options_.early_warning);
  h[32] = options_.density;
  h[33] = options_.medium_type;
  if (version_ >= 2) qv::put_le32(h + 36, kDataAlignment);
  return pwrite_all(fd_, h, sizeof h, 0);
}

std::uint64_t TapeMedium::next_header(std::uint64_t end) const {
  if (version_ < 2) return end;
  const std::uint64_t data = end + kRecordHeaderSize + kDataAlignment - 1;
  return data - data % kDataAlignment - kRecordHeaderSize;
}

std::unique_ptr<TapeMedium> TapeMedium::create(const std::string& path, const TapeMediumOptions& o,
                                               std::string* error) {
  std::unique_ptr<TapeMedium> m(new TapeMedium);
  m->path_ = path;
  m->options_ = o;
  m->fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (m->fd_ < 0 || !m->write_header()) {
    if (error) *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  return m;
}

std::unique_ptr<TapeMedium> TapeMedium::open(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<TapeMedium> {
    if (error) *error = path + ": " + why;
    return nullptr;
  };
  std::unique_ptr<TapeMedium> m(new TapeMedium);
  m->path_ = path;
  m->fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (m->fd_ < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(m->fd_, &st) != 0) return fail(std::strerror(errno));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  std::uint8_t h[kHeaderSize];
  if (size < kHeaderSize || !pread_all(m->fd_, h, sizeof h, 0) || std::memcmp(h, kMagic, 8) != 0)
    return fail("not a tape file");
  m->version_ = qv::get_le32(h + 8);
  if (m->version_ != 1 && m->version_ != 2) return fail("unknown tape file version");
  if (m->version_ == 2 && qv::get_le32(h + 36) != kDataAlignment)
    return fail("unknown tape file layout");
  m->options_.write_protected = (qv::get_le32(h + 12) & 1u) != 0;
  m->options_.capacity = qv::get_le64(h + 16);
  m->options_.early_warning = qv::get_le64(h + 24);
  m->options_.density = h[32];
  m->options_.medium_type = h[33];
  std::uint64_t end = kHeaderSize;
  for (std::uint64_t off = m->next_header(end); off + kRecordHeaderSize <= size;
       off = m->next_header(end)) {
    std::uint8_t rh[kRecordHeaderSize];
    if (!pread_all(m->fd_, rh, sizeof rh, off)) return fail("read error");
    std::uint8_t kind = rh[0];
    std::uint32_t len = qv::get_le32(rh + 4);
    const bool reserved_clear = m->version_ < 2 || (rh[1] | rh[2] | rh[3]) == 0;
    if ((kind != 1 && kind != 2) || (kind == 2 && len != 0) || !reserved_clear)
      return fail("damaged record");
    if (off + kRecordHeaderSize + len > size) break;  // cut short: dropped below
    m->records_.push_back(Record{off, len, static_cast<Kind>(kind)});
    m->used_ += footprint(len);
    end = off + kRecordHeaderSize + len;
  }
  m->end_ = end;
  if (end != size && ::ftruncate(m->fd_, static_cast<off_t>(end)) != 0)
    return fail(std::strerror(errno));
  return m;
}

bool TapeMedium::read_block(std::size_t i, std::uint8_t* buf, std::uint32_t n) {
  if (i >= records_.size()) return false;
  const Record& r = records_[i];
  if (n > r.length) n = r.length;
  return pread_all(fd_, buf, n, r.offset + kRecordHeaderSize);
}

bool TapeMedium::truncate(std::size_t i) {
  if (i >= records_.size()) return true;
  const std::uint64_t end = i == 0 ? kHeaderSize : data_offset(i - 1) + records_[i - 1].length;
  if (::ftruncate(fd_, static_cast<off_t>(end)) != 0) return false;
  for (std::size_t j = i; j < records_.size(); ++j) used_ -= footprint(records_[j].length);
  records_.resize(i);
  end_ = end;
  return true;
}

bool TapeMedium::append(Kind kind, const std::uint8_t* data, std::uint32_t length) {
  std::uint8_t rh[kRecordHeaderSize] = {};
  rh[0] = static_cast<std::uint8_t>(kind);
  qv::put_le32(rh + 4, length);
  // Header and data in one call; a short write is finished piece by piece.
  const std::uint64_t at = next_header(end_);
  iovec v[2] = {{rh, sizeof rh}, {const_cast<std::uint8_t*>(data), length}};
  ssize_t put = 0;
  do {
    put = ::pwritev(fd_, v, length ? 2 : 1, static_cast<off_t>(at));
  } while (put < 0 && errno == EINTR);
  if (put < 0) return false;
  const auto done = static_cast<std::size_t>(put);
  const std::size_t head = std::min(done, sizeof rh);
  if (!pwrite_all(fd_, rh + head, sizeof rh - head, at + head)) return false;
  const std::size_t body = done - head;
  if (!pwrite_all(fd_, data + body, length - body, at + kRecordHeaderSize + body)) return false;
  records_.push_back(Record{at, length, kind});
  end_ = at + kRecordHeaderSize + length;
  used_ += footprint(length);
  return true;
}

bool TapeMedium::append_block(const std::uint8_t* data, std::uint32_t length) {
  return append(Kind::kData, data, length);
}

bool TapeMedium::append_filemark() { return append(Kind::kFilemark, nullptr, 0); }

bool TapeMedium::set_write_protected(bool wp) {
  options_.write_protected = wp;
  return write_header();
}

}  // namespace qv::emul
