/*
 * Turns the field stream of a session index into numbered entries and keeps a stack of open
 * directories. Bytes go from SI_BuildFromBytes or SI_BuildFromMedia through IndexBuilder, which
 * rejoins fields cut at chunk borders, to parse, which gathers one entry and its names until the
 * next offset field records them. add_entry puts the fixed values in a paged collection and the
 * packed names in HeaderStore; the getters join them again by position and length.
 * SI_ReadNextHeader runs the same parser over one header without adding an entry. DIRSTACK refers
 * to entries by number and owns the handles pushed on it.
 */
#include "jobproc/session_index.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/cleanup.h"
#include "foundation/collection.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/paged_collection.h"
#include "jobnet/sms_name_list.h"
#include "jobnet/sms_session.h"
#include "jobproc/data_set_header.h"
#include "platform/byte_codec.h"
#include "platform/os/fd_io.h"
#include "platform/sidf/sidf_field.h"

namespace qv {

// Name lists of the index in an unnamed temporary file, through a cache of
// SI_STORE_CACHE bytes: appends gather in it and go to the file a cache at
// a time, and reads outside it fill it with the cache's worth of the file
// from where they start, so that a walk over the entries in order reads the
// file once in cache-sized pieces. A store that never outgrows its cache
// never makes the file.
class HeaderStore {
 public:
  // Open leaves the file without a name, so closing the descriptor also frees its space.
  ~HeaderStore() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint64_t size() const { return size_; }
  // The position returned is what Read needs later. A full cache is flushed only when another byte
  // is due, so exactly SI_STORE_CACHE bytes still stay in memory. If the cache held 100 bytes and
  // 80 were used, 150 new bytes would go in as 20, 100 and 30, with two flushes.
  ERRREC* Append(const std::uint8_t* data, std::size_t n, std::uint64_t* position) {
    *position = size_;
    if (ERRREC* e = Writable()) return e;
    while (n > 0) {
      if (cache_.size() == SI_STORE_CACHE)
        if (ERRREC* e = Flush()) return e;
      std::size_t piece = std::min(n, SI_STORE_CACHE - cache_.size());
      cache_.insert(cache_.end(), data, data + piece);
      data += piece;
      n -= piece;
      size_ += piece;
    }
    return nullptr;
  }
  ERRREC* Read(std::uint64_t position, std::size_t n, std::uint8_t* out) {
    // Written as a subtraction because position + n could wrap; the first test keeps size_ -
    // position from going below zero.
    if (position > size_ || n > size_ - position) return EH_New(SI_ERR_END, nullptr, "");
    while (n > 0) {
      // Appended bytes not yet in the file are served straight from the cache. A list that runs
      // past the cache's end takes another turn, with Fill loading the rest.
      if (position < cache_at_ || position >= cache_at_ + cache_.size())
        if (ERRREC* e = Fill(position)) return e;
      const std::size_t from = static_cast<std::size_t>(position - cache_at_);
      const std::size_t piece = std::min(n, cache_.size() - from);
      std::memcpy(out, cache_.data() + from, piece);
      out += piece;
      position += piece;
      n -= piece;
    }
    return nullptr;
  }

 private:
  // The cache holds [cache_at_, cache_at_ + cache_.size()); written_ is
  // the end of what the file holds. Appends need the cache at the end.
  ERRREC* Writable() {
    // The second test catches a cache that Fill loaded up to the end of the file. With 1000 bytes
    // written and the cache filled from 400, 400 + 600 equals size_, yet bytes appended there
    // would never be written, since Flush passes over a cache that starts below written_. Dropping
    // the cache loses nothing, as Fill writes pending bytes out first.
    if (cache_at_ + cache_.size() == size_ && cache_at_ >= written_) return nullptr;
    cache_.clear();
    cache_at_ = size_;
    return nullptr;
  }
  ERRREC* Flush() {
    // A cache that starts below written_ is a copy of file data. Any other starts exactly at
    // written_, so the file grows without gaps.
    if (cache_at_ < written_ || cache_.empty()) return nullptr;
    if (ERRREC* e = Open()) return e;
    if (int err = qv::os::pwrite_all(fd_, cache_.data(), cache_.size(), cache_at_))
      return EH_New(EH_ErrnoCode(err == EIO ? ENOSPC : err), nullptr, "");
    written_ = cache_at_ + cache_.size();
    cache_.clear();
    cache_at_ = written_;
    return nullptr;
  }
  ERRREC* Fill(std::uint64_t position) {
    // What is not in the file yet goes there before the cache is reused.
    if (ERRREC* e = Flush()) return e;
    // After the flush written_ equals size_, and Read asks only for positions below size_, so n is
    // at least 1.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(SI_STORE_CACHE, written_ - position));
    cache_.resize(n);
    cache_at_ = position;
    if (int err = qv::os::pread_all(fd_, cache_.data(), n, position)) {
      // An empty cache at the end of the data is a valid state for the next append or read.
      cache_.clear();
      cache_at_ = size_;
      return EH_New(EH_ErrnoCode(err), nullptr, "");
    }
    return nullptr;
  }
  ERRREC* Open() {
    if (fd_ >= 0) return nullptr;
    std::string dir = qv::temp_directory();
    // O_TMPFILE makes a file without a directory entry. Where that fails, a named file is made and
    // unlinked at once, so in both cases the space goes when the descriptor closes.
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      std::string templ = dir + "/SIXXXXXX";
      fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
      if (fd_ < 0) return EH_New(EH_ErrnoCode(errno), nullptr, "");
      ::unlink(templ.c_str());
    }
    return nullptr;
  }
  std::vector<std::uint8_t> cache_;
  std::uint64_t cache_at_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t size_ = 0;
  int fd_ = -1;
};

}  // namespace qv

namespace {

// What the entry collection holds: the entry without its loaded names.
struct StoredEntry {
  // Equals the entry's position in the collection; SI_PutEntry finds the record by it.
  std::uint32_t index;
  std::uint32_t nameLength;
  // Offset of the packed name list in HeaderStore; with nameLength it is the only link from an
  // entry to its names.
  std::uint64_t namePosition;
  std::uint64_t block;
  std::uint64_t offset;
  std::uint64_t size;
  std::uint32_t time;
  std::uint32_t nameCount;
  std::uint32_t flag70;
  std::uint32_t flag60;
  std::uint32_t directory;
  std::uint32_t selected;
};

// The initialisers are positional, so their order must match StoredEntry. Two neighbours of the
// same type could be swapped without a compiler message.
StoredEntry to_stored(const SI_ENTRY& e) {
  return StoredEntry{e.index, e.nameLength, e.namePosition, e.block,  e.offset,    e.size,
                     e.time,  e.nameCount,  e.flag70,       e.flag60, e.directory, e.selected};
}

void from_stored(const StoredEntry& s, SI_ENTRY* e) {
  e->index = s.index;
  e->nameLength = s.nameLength;
  e->namePosition = s.namePosition;
  e->block = s.block;
  e->offset = s.offset;
  e->size = s.size;
  e->time = s.time;
  e->nameCount = s.nameCount;
  e->flag70 = s.flag70;
  e->flag60 = s.flag60;
  e->directory = s.directory;
  e->selected = s.selected;
}

// Carries names and ownsNames over the reset, because a plain overwrite would lose a buffer that
// the entry still owns.
void clear_values(SI_ENTRY* e) {
  std::uint8_t* names = e->names;
  std::uint8_t owns = e->ownsNames;
  *e = SI_ENTRY{};
  e->names = names;
  e->ownsNames = owns;
}

// 0 for a field of another size.
std::uint64_t value_of(const SMDF_FIELD& f) {
  std::uint64_t v = 0;
  SMDF_UnsignedValue(&f, &v);
  return v;
}

// At most 255 numbers (510 bytes) are taken, because append_name stores the component count in one
// byte. An empty positions field passes here and is refused by name_is_sound.
bool u16_array(const SMDF_FIELD& f, std::vector<std::uint16_t>* out) {
  if (f.size % 2 || f.size > 2 * 255) return false;
  out->resize(static_cast<std::size_t>(f.size / 2));
  for (std::size_t i = 0; i < out->size(); ++i) (*out)[i] = qv::get_le16(f.value + 2 * i);
  return true;
}

// The checks a name passes before it is kept (see the header).
bool name_is_sound(const std::string& text, const std::vector<std::uint16_t>& starts,
                   const std::vector<std::uint16_t>& separators) {
  if (starts.empty() || starts.size() > 255 || separators.size() != starts.size()) return false;
  if (text.find('\0') != std::string::npos) return false;
  // For home/user/f with starts 0, 5, 10 and separators 4, 9, 0 the components are home, user and
  // f. A nonzero separator ends its component; with zero the component runs to the next start, or
  // to the end of the text if it is the last.
  for (std::size_t i = 0; i < starts.size(); ++i) {
    std::size_t begin = starts[i];
    if (begin > text.size() || (i > 0 && begin <= starts[i - 1])) return false;
    std::size_t end = text.size();
    if (separators[i] != 0) {
      if (separators[i] < begin || separators[i] >= text.size()) return false;
      end = separators[i];
    } else if (i + 1 < starts.size()) {
      // The next start ends this component: it lies behind this start and
      // inside the text.
      end = starts[i + 1];
      if (end > text.size() || end <= begin) return false;
    }
    std::string_view comp(text.data() + begin, end - begin);
    // The first component is exempt from this test; a later one has to be a real name, not an
    // empty or dot component.
    if (i > 0 && (comp.empty() || comp == "." || comp == "..")) return false;
    if (comp.find('/') != std::string_view::npos) return false;
  }
  return true;
}

// Appends one name to the packed list (layout of jobnet/sms_name_list.h).
bool append_name(SI_NAMES* names, const std::string& text) {
  // Without a positions field both arrays are derived from the text, and separators that came
  // alone are replaced. Positions without separators get one zero per component, since
  // name_is_sound wants equal counts.
  if (!names->havePositions) {
    qv::NamePositions pos;
    if (!qv::derive_name_positions(text, &pos)) return false;
    names->positions = std::move(pos.starts);
    names->separators = std::move(pos.separators);
    names->directory = names->directory || pos.directory;
  } else if (!names->haveSeparators) {
    names->separators.assign(names->positions.size(), 0);
  }
  if (!name_is_sound(text, names->positions, names->separators)) return false;
  std::vector<std::uint8_t>& l = names->list;
  if (l.empty()) l.assign(SMNAMELIST_HEADER_SIZE, 0);
  // The name count is a single byte and would wrap to 0 at the 256th name.
  if (l[SMNAMELIST_COUNT_OFFSET] == 255) return false;
  std::size_t n = names->positions.size();
  // Name space (4), four bytes left zero, component count (1), starts and separators (2 each per
  // component), text length (2), text and NUL. For a/b with two components that makes 4 + 4 + 1 +
  // 8 + 2 + 3 + 1 = 23 bytes, with starts at 9, separators at 13, the length at 17 and the text at
  // 19.
  std::size_t entry = 4 + 4 + 1 + 4 * n + 2 + text.size() + 1;
  // The size fields in the list's head are 16 bits wide, so the whole list has to fit in 0xFFFF;
  // the text length then fits its field too.
  if (l.size() + entry > 0xFFFF) return false;
  std::size_t at = l.size();
  l.resize(at + entry, 0);
  std::uint8_t* p = l.data() + at;
  qv::put_le32(p, names->nameSpace);
  p[8] = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    qv::put_le16(p + 9 + 2 * i, names->positions[i]);
    qv::put_le16(p + 9 + 2 * n + 2 * i, names->separators[i]);
  }
  qv::put_le16(p + 9 + 4 * n, static_cast<std::uint16_t>(text.size()));
  std::memcpy(p + 11 + 4 * n, text.data(), text.size());
  ++l[SMNAMELIST_COUNT_OFFSET];
  qv::put_le16(l.data(), static_cast<std::uint16_t>(l.size()));
  qv::put_le16(l.data() + SMNAMELIST_USED_SIZE_OFFSET, static_cast<std::uint16_t>(l.size() - 2));
  // Only the first name sets this; add_entry stores it as the entry's nameCount.
  if (l[SMNAMELIST_COUNT_OFFSET] == 1) names->firstCount = static_cast<std::uint32_t>(n);
  // Positions and separators apply to one name. Left in place, they would cut the next name at
  // this one's borders. nameSpace stays until another name space field changes it.
  names->havePositions = false;
  names->haveSeparators = false;
  names->positions.clear();
  names->separators.clear();
  return true;
}

ERRREC* add_entry(SI* index, SI_ENTRY* entry, SI_NAMES* names) {
  // The count before the append is the number the new entry will have.
  entry->index = SI_Count(index);
  entry->nameLength = static_cast<std::uint32_t>(names->list.size());
  entry->nameCount = names->firstCount;
  if (names->directory) entry->directory = 1;
  // The names go first, so a failure here leaves no entry that points to missing names. If the
  // collection's append fails instead, only unused bytes remain in the store.
  if (ERRREC* e = index->headerStore->Append(names->list.data(), names->list.size(),
                                             &entry->namePosition)) {
    return e;
  }
  StoredEntry stored = to_stored(*entry);
  return CL_Append(index->entries, &stored);
}

enum class Walk { kMore, kEnd };

// The shared header parse over [bytes, bytes + length). Indexed: field
// 0x808014 begins a new entry and records the previous one. *carried gets
// the bytes of a field cut off at the end (moved to the read buffer's start
// by the caller).
ERRREC* parse(SI* index, SI_ENTRY* entry, SI_NAMES* names, const std::uint8_t* bytes,
              std::size_t length, bool indexed, int* directory_header, std::size_t* carried,
              Walk* walk) {
  *carried = 0;
  *walk = Walk::kMore;
  std::size_t pos = 0;
  // A field too long to hold can span several chunks, and skip carries the remainder from call to
  // call. With 5000 bytes to skip and chunks of 2000, two chunks are passed over whole and parsing
  // resumes at byte 1000 of the third.
  if (index->skip) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(index->skip, length));
    index->skip -= n;
    pos = n;
  }
  while (pos < length) {
    SMDF_FIELD f;
    std::int32_t rc = SMDF_ParseField(bytes + pos, length - pos, &f);
    if (rc == SMDF_ERR_INCOMPLETE || (rc == 0 && f.missing)) {
      // The size comes from the medium: compared with the room, never added.
      if (rc == 0 && (f.total > SI_READ_BUFFER / 2 || f.missing > SI_READ_BUFFER / 2 - f.total)) {
        // Too long to hold: kept fields never are; others are passed over.
        if (f.id == qv::kNameTextField) return EH_New(SI_ERR_NAME, nullptr, "%lu", SI_Count(index));
        // carried stays 0, so the part of the field already in the buffer is dropped and the next
        // chunk begins with its remainder.
        index->skip = f.missing;
        return nullptr;
      }
      *carried = length - pos;
      return nullptr;
    }
    // Bytes that do not parse as a field end the walk without an error, and what was gathered
    // before them is kept.
    if (rc != 0) {
      *walk = Walk::kEnd;
      return nullptr;
    }
    pos += static_cast<std::size_t>(f.total);
    switch (f.id) {
      case qv::kBlockField:
      case qv::kBlockField2:
        // Held in the index, not in the entry: it applies to each offset field that follows until
        // another block field comes, so several entries can share one block.
        index->currentBlock = value_of(f);
        break;
      case qv::kIndexSyncField:
        if (f.size != 2 || qv::get_le16(f.value) != SMDF_SYNC_VALUE) {
          *walk = Walk::kEnd;
          return nullptr;
        }
        break;
      case qv::kOffsetField:
        if (indexed) {
          // The previous entry has to be recorded before the clearing below wipes it. Values
          // gathered without a name are discarded.
          if (names->HoldsName()) {
            if (ERRREC* e = add_entry(index, entry, names)) return e;
          }
          clear_values(entry);
          names->Clear();
          entry->block = index->currentBlock;
          entry->offset = value_of(f);
        }
        break;
      case qv::kNameSpaceField:
        names->nameSpace = static_cast<std::uint32_t>(value_of(f));
        // Another name of the same entry may follow, and positions read for an earlier one must
        // not apply to it. Positions and separators therefore have to come after the name space
        // and before the text, which uses them up.
        names->havePositions = false;
        names->haveSeparators = false;
        break;
      case qv::kNamePositionsField:
        if (!u16_array(f, &names->positions))
          return EH_New(SI_ERR_NAME, nullptr, "%lu", SI_Count(index));
        names->havePositions = true;
        break;
      case qv::kSeparatorPositionsField:
        if (!u16_array(f, &names->separators))
          return EH_New(SI_ERR_NAME, nullptr, "%lu", SI_Count(index));
        names->haveSeparators = true;
        // A separator behind the last component means that the name ends in one, as in home/user/
        // with separators 4 and 9, and this marks a directory.
        if (!names->separators.empty() && names->separators.back() != 0) names->directory = true;
        break;
      case qv::kNameTextField: {
        std::string& text = names->text;
        text.assign(reinterpret_cast<const char*>(f.value), static_cast<std::size_t>(f.size));
        if (!text.empty() && text.back() == '\0') text.pop_back();
        if (!append_name(names, text)) return EH_New(SI_ERR_NAME, nullptr, "%lu", SI_Count(index));
        break;
      }
      case qv::kDirectoryHeaderField:
        if (value_of(f) && directory_header) *directory_header = 1;
        break;
      case qv::kDirectoryFlagField:
        // A zero value does not take back a mark made earlier for the same entry.
        if (value_of(f)) entry->directory = 1;
        break;
      case qv::kDosTimeField:
        entry->time = static_cast<std::uint32_t>(value_of(f));
        break;
      case qv::kSizeField:
        entry->size = value_of(f);
        break;
      case qv::kFlag60Field:
        entry->flag60 = value_of(f) ? 1 : 0;
        break;
      case qv::kFlag70Field:
        entry->flag70 = value_of(f) ? 1 : 0;
        break;
      case qv::kOptionAField:
        index->optionA = static_cast<std::uint32_t>(value_of(f));
        break;
      case qv::kOptionBField:
        index->optionB = static_cast<std::uint32_t>(value_of(f));
        break;
      default:
        break;
    }
    if (f.id == qv::kIndexSyncField && f.size == 0) {
      *walk = Walk::kEnd;
      return nullptr;
    }
  }
  return nullptr;
}

// Feeds chunks to the parser; a chunk of 0 bytes ends the input.
class IndexBuilder {
 public:
  explicit IndexBuilder(SI* index) : index_(index) {}
  // Room for the next chunk behind the carried bytes.
  std::uint8_t* room() { return index_->readBuffer + carried_; }
  std::size_t room_size() const { return SI_READ_BUFFER - carried_; }
  // The caller must have put n bytes at room() first. The unparsed tail moves to the buffer's
  // start: with 10 bytes carried, 100 read and 30 left over, bytes 80 to 109 move to 0 and the
  // next chunk goes in at 30. The two ranges can overlap, hence memmove.
  ERRREC* Take(std::size_t n, bool* ended) {
    Walk walk = Walk::kMore;
    std::size_t carried = 0;
    ERRREC* e = parse(index_, &entry_, &names_, index_->readBuffer, carried_ + n, true, nullptr,
                      &carried, &walk);
    if (e) return e;
    if (carried)
      std::memmove(index_->readBuffer, index_->readBuffer + carried_ + n - carried, carried);
    carried_ = carried;
    *ended = walk == Walk::kEnd;
    return nullptr;
  }
  // An entry is otherwise recorded by the offset field of the next one, so the last entry needs
  // this call. It must be made once, after the last Take, as a second call would add the entry
  // again.
  ERRREC* Finish() {
    if (names_.HoldsName()) return add_entry(index_, &entry_, &names_);
    return nullptr;
  }

 private:
  SI* index_;
  SI_ENTRY entry_;
  SI_NAMES names_;
  std::size_t carried_ = 0;
};

}  // namespace

void SI_NAMES::Clear() {
  list.clear();
  nameSpace = 0;
  positions.clear();
  separators.clear();
  havePositions = false;
  haveSeparators = false;
  firstCount = 0;
  directory = false;
}

SI::~SI() {
  // Null when SI_New could not make the collection and deletes the half-built index.
  if (entries) CL_Delete(entries);
}

SI* SI_New(ERRREC** error) {
  *error = nullptr;
  auto* index = new SI;
  index->headerStore = std::make_unique<qv::HeaderStore>();
  index->entries =
      CL_NewPaged(CL_NO_LIMIT, SI_ENTRIES_PER_BLOCK, sizeof(StoredEntry), SI_BLOCKS_IN_MEMORY);
  if (!index->entries) {
    delete index;
    *error = EH_New(EH_ErrnoCode(ENOMEM), nullptr, "");
    return nullptr;
  }
  return index;
}

void SI_Delete(SI* index) { delete index; }

std::uint32_t SI_Count(const SI* index) { return index->entries->count; }

// Copies the input through readBuffer piece by piece, so it takes the same path as data from a
// medium. Input behind the point where the parser ends is ignored. After an error the entries
// added so far stay in the index, and scanCount is not raised.
ERRREC* SI_BuildFromBytes(SI* index, const std::uint8_t* bytes, std::size_t length) {
  IndexBuilder builder(index);
  std::size_t pos = 0;
  bool ended = false;
  while (pos < length && !ended) {
    std::size_t n = std::min(builder.room_size(), length - pos);
    std::memcpy(builder.room(), bytes + pos, n);
    pos += n;
    if (ERRREC* e = builder.Take(n, &ended)) return e;
  }
  if (ERRREC* e = builder.Finish()) return e;
  ++index->scanCount;
  return nullptr;
}

ERRREC* SI_BuildFromMedia(SI* index, qv::MediaDataSource* data_set, MX* pool) {
  ERRREC* error = data_set->OpenPart(1);
  if (error) return error;
  FDM* stream = FDM_New(data_set, pool, 1, &error);
  if (!stream) return error;
  // Registered only while the stream is open and taken back before FDM_Delete, so that the
  // callback cannot be run on a deleted stream.
  CLEANUP_Register(FDM_AbandonCallback, reinterpret_cast<std::intptr_t>(stream));
  IndexBuilder builder(index);
  bool ended = false;
  while (!ended && !error) {
    std::uint64_t got = 0;
    ERRREC* r = FDM_Read(stream, builder.room_size(), builder.room(), &got);
    // A read can deliver bytes together with an error, so the bytes are parsed before the error is
    // judged; otherwise the last piece of the index would be lost.
    if (got) error = builder.Take(static_cast<std::size_t>(got), &ended);
    if (r) {
      // The end of the part's data ends the index.
      if (!EH_Contains(r, FDM_ERR_END) && !EH_Contains(r, FDM_MEDIA_END_OF_DATA) && !error) {
        error = r;
      } else {
        // Reached for the two end codes, and also when Take has already failed: the parser's error
        // is then the one returned.
        EH_Delete(r);
      }
      break;
    }
    if (!got) break;
  }
  if (!error) error = builder.Finish();
  CLEANUP_Unregister(FDM_AbandonCallback, reinterpret_cast<std::intptr_t>(stream));
  FDM_Delete(stream);
  if (!error) ++index->scanCount;
  return error;
}

// The packed names are left in names->list; entry->names is not loaded. Block and option fields
// found in the header still change currentBlock, optionA and optionB of the index.
ERRREC* SI_ReadNextHeader(SI* index, FDM* stream, SI_ENTRY* entry, SI_NAMES* names,
                          int* directory_header) {
  std::vector<std::uint8_t> header;
  if (ERRREC* e = qv::fdm_read_header(stream, &header)) return e;
  clear_values(entry);
  names->Clear();
  if (directory_header) *directory_header = 0;
  std::size_t carried = 0;
  Walk walk = Walk::kMore;
  // skip is shared with the index scan. Clearing it before and after keeps a field cut off at the
  // header's end from swallowing bytes of a later parse.
  index->skip = 0;
  ERRREC* e = parse(index, entry, names, header.data(), header.size(), false, directory_header,
                    &carried, &walk);
  index->skip = 0;
  if (e) return e;
  if (names->directory) entry->directory = 1;
  entry->nameCount = names->firstCount;
  entry->nameLength = static_cast<std::uint32_t>(names->list.size());
  return nullptr;
}

// Loads entry n, counted from 0, into the one entry that the index owns, so the values and names
// last only until the next call. *entry must be null or the pointer from an earlier call; an entry
// of the caller's own is refused. SI_GetEntryCopy serves callers that need two entries at once.
ERRREC* SI_GetEntry(SI* index, SI_ENTRY** entry, std::uint32_t n) {
  if (*entry && *entry != &index->ownEntry) return EH_New(SI_ERR_NOT_OWN, nullptr, "");
  if (n >= SI_Count(index)) return EH_New(SI_ERR_END, nullptr, "");
  StoredEntry stored;
  if (ERRREC* e = CL_Get(index->entries, n, &stored)) return e;
  SI_ENTRY* own = &index->ownEntry;
  from_stored(stored, own);
  index->ownNames.resize(stored.nameLength);
  if (ERRREC* e = index->headerStore->Read(stored.namePosition, stored.nameLength,
                                           index->ownNames.data())) {
    return e;
  }
  own->names = index->ownNames.data();
  own->ownsNames = 0;
  *entry = own;
  return nullptr;
}

// The names belong to the caller's entry and are freed by SI_ReleaseEntry. The entry must be
// initialised beforehand, because its old ownsNames decides what is freed.
ERRREC* SI_GetEntryCopy(SI* index, SI_ENTRY* entry, std::uint32_t n) {
  if (n >= SI_Count(index)) return EH_New(SI_ERR_END, nullptr, "");
  StoredEntry stored;
  if (ERRREC* e = CL_Get(index->entries, n, &stored)) return e;
  // At least one byte is requested, so an empty name list does not ask for a block of size 0.
  auto* names = static_cast<std::uint8_t*>(MEM_Alloc(std::max<std::size_t>(stored.nameLength, 1)));
  if (ERRREC* e = index->headerStore->Read(stored.namePosition, stored.nameLength, names)) {
    MEM_Free(names);
    return e;
  }
  // The old names go only after each step that can fail, so on an error the caller's entry is
  // unchanged.
  SI_ReleaseEntry(entry);
  from_stored(stored, entry);
  entry->names = names;
  entry->ownsNames = 1;
  return nullptr;
}

// Frees the names only if the entry owns them and leaves the other values alone. Since pointer and
// flag are cleared, a second call does nothing.
void SI_ReleaseEntry(SI_ENTRY* entry) {
  if (entry->ownsNames) MEM_Free(entry->names);
  entry->names = nullptr;
  entry->ownsNames = 0;
}

// Writes the values back under entry->index. Position and length of the names come from the stored
// record, so changes to the names in entry are not saved.
ERRREC* SI_PutEntry(SI* index, const SI_ENTRY* entry) {
  if (entry->index >= SI_Count(index)) return EH_New(SI_ERR_END, nullptr, "");
  StoredEntry old;
  if (ERRREC* e = CL_Get(index->entries, entry->index, &old)) return e;
  StoredEntry stored = to_stored(*entry);
  // The name list stays where it was written.
  stored.namePosition = old.namePosition;
  stored.nameLength = old.nameLength;
  return CL_Replace(index->entries, entry->index, &stored);
}

// Changes only the stored record. An SI_ENTRY loaded earlier keeps its old selected value, and
// passing it to SI_PutEntry would write that value back.
ERRREC* SI_MarkSelected(SI* index, std::uint32_t n) {
  if (n >= SI_Count(index)) return EH_New(SI_ERR_END, nullptr, "");
  StoredEntry stored;
  if (ERRREC* e = CL_Get(index->entries, n, &stored)) return e;
  stored.selected = 1;
  return CL_Replace(index->entries, n, &stored);
}

DIRSTACK* DIRSTACK_New() {
  auto* stack = new DIRSTACK;
  // Only a starting capacity; DIRSTACK_Push enforces the limit, DIRSTACK_LIMIT.
  stack->entries.reserve(10);
  return stack;
}

namespace {

// The handle is zeroed whatever the close returns, so it is not closed twice. A zero handle or a
// stack without a TSA counts as success.
ERRREC* close_handle(DIRSTACK* stack, std::uint32_t* handle) {
  if (*handle == 0 || !stack->tsa) return nullptr;
  std::int32_t rc = XJSM_TsaCloseDataSet(stack->tsa, handle);
  *handle = 0;
  return rc ? XJSM_MakeError(stack->tsa, rc, "NWSMTSCloseDataSet") : nullptr;
}

}  // namespace

ERRREC* DIRSTACK_Attach(DIRSTACK* stack, SMTSA* tsa, const char* resource) {
  stack->tsa = tsa;
  std::uint32_t backup = 0;
  std::uint32_t restore = 0;
  std::int32_t rc = XJSM_TsaGetUnsupportedOptions(tsa, &backup, &restore);
  if (rc) return XJSM_MakeError(tsa, rc, "NWSMTSGetUnsupportedOptions");
  // The TSA's unsupported restore options share this word with the DIRSTACK bits, so the bits
  // below are added to it, not assigned.
  stack->flags = restore;
  if (resource && strcasecmp(resource, "bindery") == 0) {
    stack->flags |= DIRSTACK_NO_PARENT_NAMES | DIRSTACK_CLOSE_AT_ONCE;
  }
  return nullptr;
}

// Takes over the handle in each case: it is either stored or closed. An error does not prove that
// the push failed, because close errors of popped entries are returned although the new entry was
// stored.
ERRREC* DIRSTACK_Push(DIRSTACK* stack, std::uint32_t index, std::uint32_t handle,
                      std::uint16_t depth, std::uint32_t selected) {
  if (stack->flags & DIRSTACK_CLOSE_AT_ONCE) return close_handle(stack, &handle);
  ERRREC* chain = nullptr;
  // With depths 1, 2, 3 on the stack, a push at depth 2 closes 3 and 2 and leaves 1, 2. Depths
  // therefore rise strictly from bottom to top.
  while (!stack->entries.empty() && stack->entries.back().depth >= depth) {
    EH_Append(&chain, close_handle(stack, &stack->entries.back().handle));
    stack->entries.pop_back();
  }
  // Checked after the popping, so only directories still open around the new one count towards the
  // limit.
  if (stack->entries.size() >= DIRSTACK_LIMIT) {
    EH_Append(&chain, close_handle(stack, &handle));
    EH_Append(&chain, EH_New(SI_ERR_STACK_FULL, nullptr, ""));
    return chain;
  }
  stack->entries.push_back(DIRSTACK_ENTRY{index, handle, depth, selected});
  return chain;
}

// Looks down from the top without popping: with depths 1, 2, 3, asking for depth 3 gives the
// handle of depth 2. The result is 0 when no entry is less deep, as with DIRSTACK_CLOSE_AT_ONCE,
// where nothing is stored.
std::uint32_t DIRSTACK_ParentHandle(const DIRSTACK* stack, std::uint16_t depth) {
  for (auto it = stack->entries.rbegin(); it != stack->entries.rend(); ++it) {
    if (it->depth < depth) return it->handle;
  }
  return 0;
}

ERRREC* DIRSTACK_MarkParents(DIRSTACK* stack, SI* index) {
  for (auto it = stack->entries.rbegin(); it != stack->entries.rend(); ++it) {
    // Stopping here takes the entries below as marked already, which spares a full walk for each
    // file. An entry pushed with selected set therefore needs its parents marked beforehand.
    if (it->selected) break;
    it->selected = 1;
    if (ERRREC* e = SI_MarkSelected(index, it->index)) return e;
  }
  return nullptr;
}

// Closes from the deepest directory upwards and goes on after a failed close, so each handle is
// tried and the stack is freed in any case. The result chains the close errors; null is accepted.
ERRREC* DIRSTACK_Delete(DIRSTACK* stack) {
  if (!stack) return nullptr;
  ERRREC* chain = nullptr;
  while (!stack->entries.empty()) {
    EH_Append(&chain, close_handle(stack, &stack->entries.back().handle));
    stack->entries.pop_back();
  }
  delete stack;
  return chain;
}
