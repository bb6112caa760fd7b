/*
 * Turns a version record into its 20 bytes and back, and digs one out of an ELF file.
 * ReadVersionRecord loads the file and hands it to FindVersionRecord, which walks the section
 * table and passes each note section that fits in the file to ScanNotes, until DecodeRecord yields
 * a result. Offsets and sizes found in the file are compared with the bytes present before they
 * are followed.
 */
#include "platform/version/version_record.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/byte_codec.h"

namespace qv::version {
namespace {

constexpr std::uint32_t kNoteType = 1;
constexpr std::uint32_t kSectionNote = 7;
constexpr char kNoteName[] = "Quorvandel";  // with its zero: 11 bytes
// Stamped libraries are small; a larger file is read only up to this size.
constexpr std::size_t kMaxFile = 256u << 20;

// 11 becomes 12 and 20 stays 20. The sum is made in 64 bits, so a length of 0xFFFFFFFF does not
// wrap to a small one.
std::size_t Align4(std::uint64_t n) {
  return static_cast<std::size_t>((n + 3) & ~std::uint64_t{3});
}

// The notes of one note section.
std::optional<FixedFileInfo> ScanNotes(const std::uint8_t* p, std::size_t size) {
  qv::ByteReader r(p, size);
  while (r.remaining() >= 12) {
    std::uint32_t namesz = r.le32();
    std::uint32_t descsz = r.le32();
    std::uint32_t type = r.le32();
    // The padding must be present too. A length that does not fit ends the section, as the start
    // of the next note is then unknown.
    if (Align4(namesz) > r.remaining()) return std::nullopt;
    const std::uint8_t* name = r.take(Align4(namesz));
    if (Align4(descsz) > r.remaining()) return std::nullopt;
    const std::uint8_t* desc = r.take(Align4(descsz));
    if (!r.ok()) return std::nullopt;
    // The length is compared before the bytes, so memcmp stays within the name just taken. Notes
    // of other owners are stepped over.
    if (type == kNoteType && namesz == sizeof kNoteName &&
        std::memcmp(name, kNoteName, sizeof kNoteName) == 0 && descsz == kRecordSize)
      return DecodeRecord(std::vector<std::uint8_t>(desc, desc + kRecordSize));
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> EncodeRecord(const FixedFileInfo& info) {
  std::vector<std::uint8_t> out(kRecordSize);
  qv::put_le32(out.data() + 0, info.file_version_ms);
  qv::put_le32(out.data() + 4, info.file_version_ls);
  qv::put_le32(out.data() + 8, info.product_version_ms);
  qv::put_le32(out.data() + 12, info.product_version_ls);
  qv::put_le32(out.data() + 16, info.file_type);
  return out;
}

std::optional<FixedFileInfo> DecodeRecord(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() != kRecordSize) return std::nullopt;
  FixedFileInfo info;
  info.file_version_ms = qv::get_le32(bytes.data() + 0);
  info.file_version_ls = qv::get_le32(bytes.data() + 4);
  info.product_version_ms = qv::get_le32(bytes.data() + 8);
  info.product_version_ls = qv::get_le32(bytes.data() + 12);
  info.file_type = qv::get_le32(bytes.data() + 16);
  return info;
}

std::optional<FixedFileInfo> FindVersionRecord(const std::vector<std::uint8_t>& file) {
  // Little-endian ELF, 32 or 64 bits: the section headers, then every note section.
  if (file.size() < 52 ||
      std::memcmp(file.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      file[5] != 1)
    return std::nullopt;
  bool wide = file[4] == 2;
  if (!wide && file[4] != 1) return std::nullopt;
  // The 64-bit header is 64 bytes long, against 52 for the 32-bit one tested above.
  if (wide && file.size() < 64) return std::nullopt;
  const std::uint8_t* h = file.data();
  std::uint64_t shoff = wide ? qv::get_le64(h + 0x28) : qv::get_le32(h + 0x20);
  std::uint16_t shentsize = qv::get_le16(h + (wide ? 0x3A : 0x2E));
  std::uint16_t shnum = qv::get_le16(h + (wide ? 0x3C : 0x30));
  std::size_t want_entry = wide ? 64 : 40;
  // Subtracting from the file size avoids a sum that could overflow with a huge shoff. Entries may
  // be larger than needed, so the loop steps by shentsize.
  if (shentsize < want_entry || shoff > file.size() ||
      static_cast<std::uint64_t>(shnum) * shentsize > file.size() - shoff)
    return std::nullopt;
  for (std::uint16_t i = 0; i < shnum; ++i) {
    const std::uint8_t* s = h + shoff + static_cast<std::size_t>(i) * shentsize;
    if (qv::get_le32(s + 4) != kSectionNote) continue;
    std::uint64_t offset = wide ? qv::get_le64(s + 24) : qv::get_le32(s + 16);
    std::uint64_t size = wide ? qv::get_le64(s + 32) : qv::get_le32(s + 20);
    // A section that lies outside the file is skipped, and later ones still get their chance.
    if (offset > file.size() || size > file.size() - offset) continue;
    if (auto info = ScanNotes(h + offset, static_cast<std::size_t>(size))) return info;
  }
  return std::nullopt;
}

std::optional<FixedFileInfo> ReadVersionRecord(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(64 * 1024);
  char buffer[64 * 1024];
  // The last, short read fails but still delivers bytes: 70000 bytes arrive as 65536, then 4464,
  // and the next read gives 0 and ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > kMaxFile) return std::nullopt;
  }
  return FindVersionRecord(bytes);
}

}  // namespace qv::version
