// The byte layout of a compiled resource module: one blob that the resource
// compiler writes into the module's data and that the module reader decodes.
// All numbers little-endian, through platform/byte_codec.h.
//
//   offset  size  field
//   0       4     magic "QVRM"
//   4       2     layout version (1)
//   6       2     language of every resource (1033)
//   8       4     entry count n
//   12      16·n  index entries, sorted by kind, then name (numbers first):
//                   +0  2  kind (ResourceKind)
//                   +2  2  name: the number, or the length of a name
//                   +4  4  offset of the name's bytes (0 for a number)
//                   +8  4  offset of the payload from the blob's start
//                   +12 4  payload length
//   ...           names and payloads
//
// Payloads (text = 4-byte length + UTF-8 bytes):
//   string        text
//   menu          items: 2-byte count, then per item 1-byte flags, 2-byte id,
//                 text, and the items of a popup
//   accelerators  2-byte count, then per entry 1-byte flags, 2-byte key,
//                 2-byte command
//   dialog        x, y, cx, cy (2 bytes each, signed), style, ex style (4),
//                 caption, font size (2), font face, 2-byte control count,
//                 per control: class, text, id (2), style, ex style (4),
//                 x, y, cx, cy (2 each)
//   dialog init   2-byte count, per item control (2), text
//   bitmap, icon, cursor: width, height (4 each), hot x, hot y (2 each),
//                 PNG bytes (length 4 + bytes)
//   version       file version, product version (4 × 2 each), language,
//                 code page (2 each), 2-byte count, per string name, value
//
// Every length and offset read is checked against the blob; a damaged blob
// decodes to nothing rather than to garbage.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gui/resource_types.h"

namespace qv::gui {

constexpr std::uint16_t kResourceLanguage = 1033;

struct ResourceKey {
  ResourceKind kind;
  ResourceName name;
  friend bool operator<(const ResourceKey& a, const ResourceKey& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.name < b.name;
  }
  friend bool operator==(const ResourceKey&, const ResourceKey&) = default;
};

// Encoders for each payload and the whole blob (the compiler's side).
std::vector<std::uint8_t> EncodeString(const std::string& text);
std::vector<std::uint8_t> EncodeMenu(const Menu& menu);
std::vector<std::uint8_t> EncodeAccelerators(const AcceleratorTable& table);
std::vector<std::uint8_t> EncodeDialog(const DialogTemplate& dialog);
std::vector<std::uint8_t> EncodeDialogInit(const DialogInit& init);
std::vector<std::uint8_t> EncodePicture(const Picture& picture);
std::vector<std::uint8_t> EncodeVersion(const VersionInfo& version);
std::vector<std::uint8_t> EncodeBlob(
    const std::map<ResourceKey, std::vector<std::uint8_t>>& entries);

// Decoders (the reader's side); nullopt for a damaged payload.
std::optional<std::string> DecodeString(std::span<const std::uint8_t> payload);
std::optional<Menu> DecodeMenu(std::span<const std::uint8_t> payload);
std::optional<AcceleratorTable> DecodeAccelerators(std::span<const std::uint8_t> payload);
std::optional<DialogTemplate> DecodeDialog(std::span<const std::uint8_t> payload);
std::optional<DialogInit> DecodeDialogInit(std::span<const std::uint8_t> payload);
std::optional<Picture> DecodePicture(std::span<const std::uint8_t> payload);
std::optional<VersionInfo> DecodeVersion(std::span<const std::uint8_t> payload);

// The index of a blob: every key with its payload (a view into the blob).
// Fails (nullopt, with a reason) when the header, an entry or a name lies
// outside the blob.
std::optional<std::map<ResourceKey, std::span<const std::uint8_t>>> DecodeBlobIndex(
    std::span<const std::uint8_t> blob, std::string* reason);

}  // namespace qv::gui
