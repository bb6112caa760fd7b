/*
 * Keeps one emulated tape in a file and mirrors its objects in records_, so that reads and
 * positions need no search of the file. Opening a tape checks the header and then scans the file
 * to rebuild records_, end_ and used_, and for version 2 also index_ and entries_. Appending
 * always happens at end_; to write in the middle, a caller truncates there first. Append and
 * truncate change the file before the members, which move on only once the file operations have
 * succeeded.
 */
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
constexpr char kIndexMarker[8] = {'Q', 'V', 'T', 'A', 'P', 'E', 'I', 'X'};

bool pread_all(int fd, std::uint8_t* buf, std::size_t n, std::uint64_t off) {
  return qv::os::pread_all(fd, buf, n, off) == 0;
}

bool pwrite_all(int fd, const std::uint8_t* buf, std::size_t n, std::uint64_t off) {
  return qv::os::pwrite_all(fd, buf, n, off) == 0;
}

// Rounds up to a page boundary and leaves a boundary as it is: 64 gives 4096, 4096 stays 4096,
// 4097 gives 8192.
std::uint64_t page_up(std::uint64_t n) {
  return (n + TapeMedium::kPage - 1) / TapeMedium::kPage * TapeMedium::kPage;
}

// A record header or entry: kind, three zero bytes, data length.
void put_entry(std::uint8_t* at, TapeMedium::Kind kind, std::uint32_t length) {
  std::memset(at, 0, TapeMedium::kRecordHeaderSize);
  at[0] = static_cast<std::uint8_t>(kind);
  qv::put_le32(at + 4, length);
}

// A data block may have length 0, but a filemark must. An all-zero entry fails here too (kind 0),
// so scan_v2 has to recognise the end of the entries before it calls this.
bool entry_is_sound(const std::uint8_t* at) {
  const std::uint8_t kind = at[0];
  const std::uint32_t length = qv::get_le32(at + 4);
  return (kind == 1 || (kind == 2 && length == 0)) && (at[1] | at[2] | at[3]) == 0;
}

}  // namespace

TapeMedium::~TapeMedium() {
  if (fd_ >= 0) ::close(fd_);
}

// Rewrites all 64 bytes from version_ and options_. A version 1 tape therefore stays version 1,
// with the page size field left zero.
bool TapeMedium::write_header() {
  std::uint8_t h[kHeaderSize] = {};
  std::memcpy(h, kMagic, 8);
  qv::put_le32(h + 8, version_);
  qv::put_le32(h + 12, options_.write_protected ? 1u : 0u);
  qv::put_le64(h + 16, options_.capacity);
  qv::put_le64(h + 24, options_.early_warning);
  h[32] = options_.density;
  h[33] = options_.medium_type;
  if (version_ >= 2) qv::put_le32(h + 36, kPage);
  return pwrite_all(fd_, h, sizeof h, 0);
}

std::unique_ptr<TapeMedium> TapeMedium::create(const std::string& path, const TapeMediumOptions& o,
                                               std::string* error) {
  // The constructor is private, which rules out std::make_unique. From here on the destructor
  // closes the descriptor on every early return.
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
  // The size test comes first, so a file shorter than a header is turned away without a read.
  if (size < kHeaderSize || !pread_all(m->fd_, h, sizeof h, 0) || std::memcmp(h, kMagic, 8) != 0)
    return fail("not a tape file");
  m->version_ = qv::get_le32(h + 8);
  if (m->version_ != 1 && m->version_ != 2) return fail("unknown tape file version");
  // Every version 2 offset is computed with kPage, so a file laid out with another page size would
  // be misread.
  if (m->version_ == 2 && qv::get_le32(h + 36) != kPage) return fail("unknown tape file layout");
  m->options_.write_protected = (qv::get_le32(h + 12) & 1u) != 0;
  m->options_.capacity = qv::get_le64(h + 16);
  m->options_.early_warning = qv::get_le64(h + 24);
  m->options_.density = h[32];
  m->options_.medium_type = h[33];
  std::string why;
  if (!(m->version_ == 1 ? m->scan_v1(size, &why) : m->scan_v2(size, &why))) return fail(why);
  // Both scans leave end_ at or below size, so this can only shorten the file. Later appends then
  // start at the true end, and the gaps they leave before page boundaries read as zeros.
  if (m->end_ != size && ::ftruncate(m->fd_, static_cast<off_t>(m->end_)) != 0)
    return fail(std::strerror(errno));
  return m;
}

// Follows the chain of headers, each length giving the next offset: a 10-byte block at 64 has its
// data at 72, the next header at 82, and adds 18 to used_. A tail too short for a header ends the
// loop without an error.
bool TapeMedium::scan_v1(std::uint64_t size, std::string* why) {
  std::uint64_t off = kHeaderSize;
  while (off + kRecordHeaderSize <= size) {
    std::uint8_t rh[kRecordHeaderSize];
    if (!pread_all(fd_, rh, sizeof rh, off)) {
      *why = "read error";
      return false;
    }
    const std::uint8_t kind = rh[0];
    const std::uint32_t len = qv::get_le32(rh + 4);
    if ((kind != 1 && kind != 2) || (kind == 2 && len != 0)) {
      *why = "damaged record";
      return false;
    }
    if (off + kRecordHeaderSize + len > size) break;  // cut short: dropped
    records_.push_back(Record{off, off + kRecordHeaderSize, off, len, static_cast<Kind>(kind)});
    used_ += footprint(len);
    off += kRecordHeaderSize + len;
  }
  end_ = off;
  return true;
}

// Goes from index page to index page, deriving each data offset from the lengths before it, since
// entries store no offsets. With one 5000-byte block first on the tape, the entry is at 4104, the
// data runs from 8192 to 13192, and the next block's data starts at 16384.
bool TapeMedium::scan_v2(std::uint64_t size, std::string* why) {
  std::vector<std::uint8_t> page(kPage);
  end_ = kHeaderSize;
  for (std::uint64_t at = kPage; at + kPage <= size; at = page_up(end_)) {
    if (!pread_all(fd_, page.data(), kPage, at)) {
      *why = "read error";
      return false;
    }
    if (std::memcmp(page.data(), kIndexMarker, 8) != 0) {
      *why = "damaged index";
      return false;
    }
    index_ = at;
    end_ = at + kPage;
    // The member itself is the loop counter, so wherever the loop stops, it holds the number of
    // whole records and next_entry can continue from there.
    for (entries_ = 0; entries_ < kEntriesPerIndex; ++entries_) {
      const std::uint8_t* e = page.data() + 8 + kRecordHeaderSize * entries_;
      if (std::all_of(e, e + kRecordHeaderSize, [](std::uint8_t b) { return b == 0; })) break;
      if (!entry_is_sound(e)) {
        *why = "damaged record";
        return false;
      }
      const auto kind = static_cast<Kind>(e[0]);
      const std::uint32_t len = qv::get_le32(e + 4);
      // A record without data keeps end_ unrounded, so it takes no room and the next data still
      // starts on the same page boundary.
      const std::uint64_t data = len ? page_up(end_) : end_;
      if (data + len > size) break;  // cut short: dropped
      records_.push_back(Record{at + 8 + kRecordHeaderSize * entries_, data, end_, len, kind});
      used_ += footprint(len);
      end_ = data + len;
    }
    // A group with free entries is the last one. Leftover entries must go, or a later append would
    // fill the first and the next open could take the others for records. The write is skipped
    // when they are already zero.
    if (entries_ < kEntriesPerIndex) {
      // The entries after the last whole record name nothing.
      const auto from = page.begin() + 8 + kRecordHeaderSize * entries_;
      if (std::any_of(from, page.end(), [](std::uint8_t b) { return b != 0; }) &&
          !clear_entries(at + 8 + kRecordHeaderSize * entries_)) {
        *why = std::strerror(errno);
        return false;
      }
      return true;
    }
  }
  // Reached when the last group is full or the tape has no index page yet; in both cases the next
  // append starts a new page.
  return true;
}

// Zeroes up to the end of the page holding the entry: from 4104 that is 4088 bytes, all 511
// entries, with the marker untouched.
bool TapeMedium::clear_entries(std::uint64_t entry) {
  const std::vector<std::uint8_t> zeros(kPage - entry % kPage, 0);
  return pwrite_all(fd_, zeros.data(), zeros.size(), entry);
}

// Zero can mean failure because the lowest real entry offset is 4104. A new page is recorded in
// the members at once, so if the append then fails, the next one reuses it.
std::uint64_t TapeMedium::next_entry() {
  if (index_ == 0 || entries_ == kEntriesPerIndex) {
    std::vector<std::uint8_t> page(kPage, 0);
    std::memcpy(page.data(), kIndexMarker, 8);
    const std::uint64_t at = page_up(end_);
    if (!pwrite_all(fd_, page.data(), page.size(), at)) return 0;
    index_ = at;
    entries_ = 0;
    end_ = at + kPage;
  }
  return index_ + 8 + kRecordHeaderSize * entries_;
}

// Clips n to the record's length without telling the caller, who compares with record(i).length to
// see how much of buf was filled.
bool TapeMedium::read_block(std::size_t i, std::uint8_t* buf, std::uint32_t n) {
  if (i >= records_.size()) return false;
  const Record& r = records_[i];
  if (n > r.length) n = r.length;
  return pread_all(fd_, buf, n, r.data);
}

bool TapeMedium::truncate(std::size_t i) {
  if (i >= records_.size()) return true;
  const Record r = records_[i];
  std::uint64_t end = r.before;
  std::uint64_t index = 0;
  std::uint32_t entries = 0;
  if (version_ >= 2) {
    // The entry's offset alone gives its page and slot: 4128 lies in the page at 4096, and (4128 -
    // 4096 - 8) / 8 is slot 3, so three entries remain.
    index = r.offset - r.offset % kPage;
    entries = static_cast<std::uint32_t>((r.offset - index - 8) / kRecordHeaderSize);
    if (entries == 0) {
      // The record's index page goes with it.
      const Record* last = i ? &records_[i - 1] : nullptr;
      // The record's own `before` lies behind the index page being dropped, so the end comes from
      // the previous record. That record closed a full group, hence kEntriesPerIndex; with none,
      // the tape is back to its bare header.
      end = last ? last->data + last->length : kHeaderSize;
      index = last ? last->offset - last->offset % kPage : 0;
      entries = last ? kEntriesPerIndex : 0;
    } else if (!clear_entries(r.offset)) {
      return false;
    }
  }
  if (::ftruncate(fd_, static_cast<off_t>(end)) != 0) return false;
  for (std::size_t j = i; j < records_.size(); ++j) used_ -= footprint(records_[j].length);
  records_.resize(i);
  end_ = end;
  index_ = index;
  entries_ = entries;
  return true;
}

bool TapeMedium::append(Kind kind, const std::uint8_t* data, std::uint32_t length) {
  std::uint8_t rh[kRecordHeaderSize];
  put_entry(rh, kind, length);
  if (version_ >= 2) {
    // The data first: an entry names only whole data.
    const std::uint64_t entry = next_entry();
    if (entry == 0) return false;
    const std::uint64_t at = length ? page_up(end_) : end_;
    if (!pwrite_all(fd_, data, length, at) || !pwrite_all(fd_, rh, sizeof rh, entry)) return false;
    // Here end_ is still the value before the gap, so truncating at this record later removes the
    // gap as well.
    records_.push_back(Record{entry, at, end_, length, kind});
    ++entries_;
    end_ = at + length;
    used_ += footprint(length);
    return true;
  }
  // Header and data in one call; a short write is finished piece by piece.
  iovec v[2] = {{rh, sizeof rh}, {const_cast<std::uint8_t*>(data), length}};
  ssize_t put = 0;
  do {
    put = ::pwritev(fd_, v, length ? 2 : 1, static_cast<off_t>(end_));
  } while (put < 0 && errno == EINTR);
  if (put < 0) return false;
  const auto done = static_cast<std::size_t>(put);
  // Splits what was written into header and data: 5 bytes leave 3 of the header and all the data
  // to write, while 108 bytes leave the data from byte 100 on.
  const std::size_t head = std::min(done, sizeof rh);
  if (!pwrite_all(fd_, rh + head, sizeof rh - head, end_ + head)) return false;
  const std::size_t body = done - head;
  if (!pwrite_all(fd_, data + body, length - body, end_ + kRecordHeaderSize + body)) return false;
  records_.push_back(Record{end_, end_ + kRecordHeaderSize, end_, length, kind});
  end_ += kRecordHeaderSize + length;
  used_ += footprint(length);
  return true;
}

bool TapeMedium::append_block(const std::uint8_t* data, std::uint32_t length) {
  return append(Kind::kData, data, length);
}

bool TapeMedium::append_filemark() { return append(Kind::kFilemark, nullptr, 0); }

// Only the header changes. Neither append nor truncate looks at the flag, so honouring it is up to
// the caller.
bool TapeMedium::set_write_protected(bool wp) {
  options_.write_protected = wp;
  return write_header();
}

}  // namespace qv::emul
