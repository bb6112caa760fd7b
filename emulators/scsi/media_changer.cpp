/*
 * Emulates a tape library's robot as a list of addressed elements that hold cartridges. execute()
 * is the entry for commands: it first settles sense data and any pending unit attention, then
 * passes the command to a do_ method, which answers the request itself. Moves copy cartridge
 * records between elements and load or unload the tape drives behind the data transfer elements,
 * so the list and the drives must change together. Failures go through check(), which remembers
 * the sense for a later REQUEST SENSE. The operator methods change the same elements directly,
 * outside the command path.
 */
#include "emulators/scsi/media_changer.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_codec.h"

namespace qv::emul {

using qv::scsiport::Direction;
using qv::scsiport::PassThrough;

namespace {

// Sense codes with ASC in the high byte and ASCQ in the low one: 0x3B0E is 3B/0E.
constexpr std::uint16_t kInvalidElement = 0x2101;
constexpr std::uint16_t kSourceEmpty = 0x3B0E;
constexpr std::uint16_t kDestinationFull = 0x3B0D;
constexpr std::uint16_t kCleaningCartridge = 0x3003;

// One row per changer model of the device library's changer table.
const std::vector<ChangerModel> kModels = {
    {"adic-dat-autochanger", "ADIC", "DAT AutoChanger", "0100", false, false, false},
    {"adic-vls", "ADIC", "VLS", "0100", false, false, false},
    {"aiwa-al-17d", "AIWA", "AL-17D", "0100", false, false, false},
    {"atl-acl", "ATL", "ACL", "0100", true, false, false},
    {"archive-python", "ARCHIVE", "Python", "0100", false, false, false},
    {"exabyte-exb-120", "EXABYTE", "EXB-120", "0100", true, false, false},
    {"cipher-tz", "CIPHER", "TZ Media Changer", "0100", false, false, false},
    {"dilog-sa100", "DILOG", "SA100", "0100", false, false, false},
    {"exabyte-exb-10i", "EXABYTE", "EXB-10i", "0100", false, false, false},
    {"exabyte-exb-210", "EXABYTE", "EXB-210", "0100", true, false, false},
    {"hp-c17", "HP", "C17", "0100", false, false, false},
    {"hp-c1553", "HP", "C1553", "0100", false, false, true},
    {"ide-multi", "IDE", "MULTI", "0100", true, true, false},
    {"lago-ls-380l", "LAGO SYS", "LS-380L", "0100", true, false, false},
    {"nkk-n-520", "NKK", "N-520", "0100", false, false, false},
    {"sony-osl", "SONY", "OSL-500", "0100", false, false, false},
    {"spectra-stl", "SPECTRA", "STL-800", "0100", true, false, false},
    {"tapewrks-minichanger", "TAPEWRKS", "MINICHANGER", "0100", false, false, false},
    {"wangdat-ld4", "WangDAT", "MODEL LD4", "0100", false, false, false},
};

// Fills exactly 36 bytes at out, so the caller must have that much room. A label longer than 32
// characters is cut, and an empty one comes out as 32 blanks.
void put_tag(std::uint8_t* out, const std::string& tag, std::uint16_t sequence) {
  std::memset(out, ' ', 32);
  std::memcpy(out, tag.data(), std::min<std::size_t>(tag.size(), 32));
  out[32] = out[33] = 0;
  qv::put_be16(out + 34, sequence);
}

}  // namespace

const std::vector<ChangerModel>& changer_models() { return kModels; }

const ChangerModel* find_changer_model(const std::string& name) {
  for (const ChangerModel& m : kModels)
    if (m.name == name) return &m;
  return nullptr;
}

// The list gets its full size here and is not resized afterwards, so the Element pointers that the
// other methods take stay valid.
MediaChanger::MediaChanger(ChangerConfig config) : config_(std::move(config)) {
  auto add = [&](std::uint16_t first, std::size_t count, std::uint8_t type) {
    for (std::size_t i = 0; i < count; ++i) {
      Element e;
      e.address = static_cast<std::uint16_t>(first + i);
      e.type = type;
      // Drives are matched by position: config_.drives[0] sits at first_data_transfer, the next
      // one an address higher.
      if (type == 4) e.drive = config_.drives[i];
      elements_.push_back(std::move(e));
    }
  };
  add(config_.first_transport, config_.transport_count, 1);
  add(config_.first_storage, config_.storage_count, 2);
  add(config_.first_import_export, config_.import_export_count, 3);
  add(config_.first_data_transfer, config_.drives.size(), 4);
  // READ ELEMENT STATUS relies on address order to form its pages. With the default addresses and
  // one drive the order is 0 (transport), 1 (drive), 0x10 (import/export), then 0x20 to 0x29
  // (storage).
  std::sort(elements_.begin(), elements_.end(),
            [](const Element& a, const Element& b) { return a.address < b.address; });
  unit_attention_ = asc::kPowerOnReset;
}

std::vector<std::uint8_t> MediaChanger::inquiry_data() const {
  std::vector<std::uint8_t> d =
      build_inquiry(8, true, config_.model.vendor, config_.model.product, config_.model.revision);
  d.resize(56, 0);
  // The additional length counts the bytes after byte 4, so 56 bytes give 51. It has to follow the
  // resize.
  d[4] = static_cast<std::uint8_t>(d.size() - 5);
  if (config_.model.bar_codes) d[55] |= 0x01;
  return d;
}

// Only the unit attention is raised again; cartridges, their source addresses and element
// exceptions survive a reset.
void MediaChanger::reset() { unit_attention_ = asc::kPowerOnReset; }

MediaChanger::Element* MediaChanger::element(std::uint16_t address) {
  for (Element& e : elements_)
    if (e.address == address) return &e;
  return nullptr;
}

// The cast is used only to share the search; the result goes back to the caller as const.
const MediaChanger::Element* MediaChanger::element(std::uint16_t address) const {
  return const_cast<MediaChanger*>(this)->element(address);
}

// Transports and drives are refused: a cartridge recorded in a drive element this way would not
// have been loaded into the drive itself.
bool MediaChanger::put(std::uint16_t address, Cartridge c) {
  Element* e = element(address);
  if (!e || e->held || (e->type != 2 && e->type != 3)) return false;
  e->held = std::move(c);
  // A cartridge placed by hand has no source slot until a move takes it out of a storage element.
  e->source_valid = false;
  e->inverted = false;
  return true;
}

bool MediaChanger::import(Cartridge c) {
  for (Element& e : elements_) {
    if (e.type != 3 || e.held) continue;
    e.held = std::move(c);
    e.source_valid = false;
    // There is room for one pending code, so this replaces one not yet reported, such as the
    // power-on 29/00.
    unit_attention_ = 0x2801;
    return true;
  }
  return false;
}

// The pointer leads into the element itself and is good only while the cartridge stays there. Null
// means either an empty element or an unknown address.
const Cartridge* MediaChanger::held(std::uint16_t address) const {
  const Element* e = element(address);
  return e && e->held ? &*e->held : nullptr;
}

void MediaChanger::set_exception(std::uint16_t address, std::uint16_t asc_ascq) {
  if (Element* e = element(address)) e->exception = asc_ascq;
}

// Saving the sense before answering lets a following REQUEST SENSE return the same error.
void MediaChanger::check(PassThrough& r, const Sense& s) {
  last_sense_ = s;
  respond_check(r, s);
}

void MediaChanger::execute(PassThrough& r, DeviceContext& ctx) {
  const std::uint8_t op = r.cdb[0];
  // INQUIRY and REQUEST SENSE are handled before the unit attention check, as SCSI requires.
  // INQUIRY leaves both the saved sense and the pending attention as they were.
  if (op == 0x12) return respond_data(r, inquiry_data());
  if (op == 0x03) return do_request_sense(r);
  // From here on a new command discards the sense of the previous one, so REQUEST SENSE reports on
  // the latest command only.
  last_sense_ = Sense{};
  // The command that meets a unit attention is not carried out. The code is cleared as it is
  // reported, so the same command sent again goes through.
  if (unit_attention_) {
    const std::uint16_t code = *unit_attention_;
    unit_attention_.reset();
    return check(r, Sense::of(key::kUnitAttention, code));
  }
  switch (op) {
    case 0x00:  // TEST UNIT READY
    case 0x01:  // REZERO UNIT
    case 0x16:  // RESERVE
    case 0x17:  // RELEASE
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
    case 0xE5:  // vendor: prepare a drive for unloading
    case 0xE7:  // vendor: initialise one element
      return respond_good(r);
    case 0x07:  // INITIALIZE ELEMENT STATUS
      for (Element& e : elements_) e.exception = 0;
      return respond_good(r);
    case 0x1A:
      return do_mode_sense(r);
    case 0xA5:
      return do_move(r, ctx.clock());
    case 0xB6:
      return do_send_volume_tag(r);
    case 0xB8:
      return do_read_element_status(r);
    default:
      return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidOpcode));
  }
}

void MediaChanger::do_request_sense(PassThrough& r) {
  std::vector<std::uint8_t> d(kSenseLength, 0);
  Sense s = last_sense_;
  // A pending unit attention takes precedence over the saved sense and is used up by this report;
  // the saved sense is dropped below as well.
  if (unit_attention_) {
    s = Sense::of(key::kUnitAttention, *unit_attention_);
    unit_attention_.reset();
  }
  encode_sense(s, d.data());
  // Device byte 18 bit 2: a cleaning cartridge sits in a drive.
  for (const Element& e : elements_)
    if (e.type == 4 && e.held && e.held->cleaning) d[18] |= 0x04;
  last_sense_ = Sense{};
  if (r.cdb[4] < d.size()) d.resize(r.cdb[4]);
  respond_data(r, d);
}

std::vector<std::uint8_t> MediaChanger::page(std::uint8_t code) const {
  std::vector<std::uint8_t> p(20, 0);
  p[0] = code;
  // Page length: the 18 bytes that follow the two header bytes, out of 20.
  p[1] = 0x12;
  if (code == 0x1D) {
    // Counting the elements keeps the page in step with the list that READ ELEMENT STATUS reports
    // from.
    auto count = [&](std::uint8_t type) {
      return static_cast<std::uint16_t>(std::count_if(
          elements_.begin(), elements_.end(), [&](const Element& e) { return e.type == type; }));
    };
    qv::put_be16(p.data() + 2, config_.first_transport);
    qv::put_be16(p.data() + 4, count(1));
    qv::put_be16(p.data() + 6, config_.first_storage);
    qv::put_be16(p.data() + 8, count(2));
    qv::put_be16(p.data() + 10, config_.first_import_export);
    qv::put_be16(p.data() + 12, count(3));
    qv::put_be16(p.data() + 14, config_.first_data_transfer);
    qv::put_be16(p.data() + 16, count(4));
  } else {
    p[2] = config_.storage_capabilities;
    std::memcpy(p.data() + 4, config_.move_matrix, 4);
  }
  return p;
}

void MediaChanger::do_mode_sense(PassThrough& r) {
  const std::uint8_t code = r.cdb[2] & 0x3F;
  if (code != 0x1D && code != 0x1F && code != 0x3F)
    return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
  std::vector<std::uint8_t> d(4, 0);
  // Page 0x3F takes both pages in ascending order; any other code accepted above takes just its
  // own.
  for (std::uint8_t c : {std::uint8_t{0x1D}, std::uint8_t{0x1F}}) {
    if (code != 0x3F && code != c) continue;
    const std::vector<std::uint8_t> p = page(c);
    d.insert(d.end(), p.begin(), p.end());
  }
  // The length excludes its own byte and is set before the cut, so the host learns the full size:
  // 4 + 20 gives 23 for one page, 4 + 40 gives 43 for both.
  d[0] = static_cast<std::uint8_t>(d.size() - 1);
  if (r.cdb[4] < d.size()) d.resize(r.cdb[4]);
  respond_data(r, d);
}

void MediaChanger::do_read_element_status(PassThrough& r) {
  const std::uint8_t type = r.cdb[1] & 0x0F;
  const bool tags = (r.cdb[1] & 0x10) != 0;
  const std::uint16_t start = qv::get_be16(r.cdb + 2);
  const std::uint16_t wanted = qv::get_be16(r.cdb + 4);
  const std::uint32_t alloc = qv::get_be24(r.cdb + 7);
  if (type > 4) return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
  // With a given type, the starting address must itself be an element of that type. With type 0 it
  // may fall in a gap, and the report begins at the next element above it.
  const Element* first = element(start);
  if (type != 0 && (!first || first->type != type))
    return check(r, Sense::of(key::kIllegalRequest, kInvalidElement));
  std::vector<const Element*> chosen;
  for (const Element& e : elements_)
    if (e.address >= start && (type == 0 || e.type == type) && chosen.size() < wanted)
      chosen.push_back(&e);
  if (chosen.empty()) return check(r, Sense::of(key::kIllegalRequest, kInvalidElement));

  const bool primary = tags && config_.model.bar_codes;
  const bool alternate = primary && config_.model.alternate_tags;
  // A descriptor is 12 bytes without tags, 48 with the primary tag and 84 with both. The tag
  // offsets 12 and 48 used below follow from this.
  const std::size_t length = 12 + (primary ? 36 : 0) + (alternate ? 36 : 0);
  std::vector<std::uint8_t> d(8, 0);
  qv::put_be16(d.data(), chosen.front()->address);
  qv::put_be16(d.data() + 2, static_cast<std::uint16_t>(chosen.size()));
  // No step in the loop header: the inner loop moves i to j, the start of the next run of one
  // type.
  for (std::size_t i = 0; i < chosen.size();) {
    std::size_t j = i;
    while (j < chosen.size() && chosen[j]->type == chosen[i]->type) ++j;
    std::vector<std::uint8_t> h(8, 0);
    h[0] = chosen[i]->type;
    h[1] = static_cast<std::uint8_t>((primary ? 0x80 : 0) | (alternate ? 0x40 : 0));
    qv::put_be16(h.data() + 2, static_cast<std::uint16_t>(length));
    // Bytes in this page without its header: ten slots with primary tags give 10 * 48 = 480.
    qv::put_be24(h.data() + 5, static_cast<std::uint32_t>(length * (j - i)));
    d.insert(d.end(), h.begin(), h.end());
    for (; i < j; ++i) {
      const Element& e = *chosen[i];
      std::vector<std::uint8_t> x(length, 0);
      qv::put_be16(x.data(), e.address);
      x[2] = static_cast<std::uint8_t>((e.held ? 0x01 : 0) | (e.exception ? 0x04 : 0) | 0x08);
      if (e.exception) {
        x[4] = static_cast<std::uint8_t>(e.exception >> 8);
        x[5] = static_cast<std::uint8_t>(e.exception);
      }
      if (e.type == 4) {
        x[6] = 0x20;  // SCSI id valid, LUN 0
        x[7] = e.drive.scsi_id;
      }
      // The source address and the turned-over bit appear only when a home slot is known, as byte
      // 9 bit 7 tells the host whether bytes 10 and 11 mean anything.
      if (e.held && e.source_valid) {
        x[9] = static_cast<std::uint8_t>(0x80 | (e.inverted ? 0x40 : 0));
        qv::put_be16(x.data() + 10, e.source);
      }
      if (primary) {
        if (e.held)
          put_tag(x.data() + 12, e.held->tag, e.held->sequence);
        else
          std::memset(x.data() + 12, ' ', 32);
      }
      if (alternate) {
        if (e.held)
          put_tag(x.data() + 48, e.held->alternate_tag, e.held->alternate_sequence);
        else
          std::memset(x.data() + 48, ' ', 32);
      }
      d.insert(d.end(), x.begin(), x.end());
    }
  }
  // Total after the 8-byte header, written before the cut so that a short request can be repeated
  // with enough room. The default 13 elements without tags make 4 pages: 4 * 8 + 13 * 12 = 188.
  qv::put_be24(d.data() + 5, static_cast<std::uint32_t>(d.size() - 8));
  if (alloc < d.size()) d.resize(alloc);
  respond_data(r, d);
}

// Everything that can fail comes before the elements change, so a refused move leaves the
// cartridge and its labels at the source. Source and destination may be the same element, which
// with the invert bit turns a cartridge over in place.
void MediaChanger::do_move(PassThrough& r, Clock& clock) {
  Element* src = element(qv::get_be16(r.cdb + 4));
  Element* dst = element(qv::get_be16(r.cdb + 6));
  const bool invert = (r.cdb[10] & 0x01) != 0;
  if (!src || !dst) return check(r, Sense::of(key::kIllegalRequest, kInvalidElement));
  if (!src->held) return check(r, Sense::of(key::kIllegalRequest, kSourceEmpty));
  if (dst != src && dst->held) return check(r, Sense::of(key::kIllegalRequest, kDestinationFull));
  // Working on a copy means the label swap below does not touch the source if the move is refused
  // later.
  Cartridge c = *src->held;
  if (invert) {
    std::swap(c.tag, c.alternate_tag);
    std::swap(c.sequence, c.alternate_sequence);
  }
  // Home slot: the storage element the cartridge last came from.
  const std::uint16_t home = src->type == 2 ? src->address : src->source;
  const bool home_valid = src->type == 2 || src->source_valid;
  // A cleaning cartridge in a drive cleans it: the drive stops asking.
  if (dst->type == 4 && c.cleaning && dst->drive.drive)
    dst->drive.drive->set_cleaning_requested(false);
  if (dst->type == 4 && c.cleaning && config_.model.cleaning_sense) {
    // The drive is cleaned and the cartridge put back where it came from.
    return check(r, Sense::of(key::kMediumError, kCleaningCartridge));
  }
  // Loading comes before the source is emptied, so a failed load leaves the cartridge in place.
  // Cleaning cartridges skip it because they have no tape file.
  if (dst->type == 4 && !c.cleaning && dst->drive.drive) {
    std::string why;
    if (!dst->drive.drive->insert_medium(c.medium, clock, &why))
      return check(r, Sense::of(key::kHardwareError, asc::kInternalFailure));
  }
  // A cleaning cartridge was never inserted as a medium, so there is nothing to take out of the
  // drive for it.
  if (src->type == 4 && src != dst && src->drive.drive && !src->held->cleaning)
    src->drive.drive->remove_medium();
  const bool was_inverted = src->inverted;
  // The source is emptied before the destination is filled; in the other order a move onto the
  // same element would lose the cartridge.
  src->held.reset();
  dst->held = std::move(c);
  dst->source_valid = home_valid;
  dst->source = home;
  // Each inverting move flips the state, so two of them bring the cartridge back to its first
  // side.
  dst->inverted = invert ? !was_inverted : was_inverted;
  respond_good(r);
}

// Changes the labels recorded on the cartridge, not on the element, so they travel with it on
// later moves. Undefining needs no data: tag and sequence keep their empty and zero starting
// values and overwrite the old ones.
void MediaChanger::do_send_volume_tag(PassThrough& r) {
  Element* e = element(qv::get_be16(r.cdb + 2));
  const std::uint8_t action = r.cdb[5] & 0x1F;
  if (!e) return check(r, Sense::of(key::kIllegalRequest, kInvalidElement));
  if (action < 0x0A || action > 0x0D)
    return check(r, Sense::of(key::kIllegalRequest, asc::kInvalidFieldInCdb));
  if (!e->held) return check(r, Sense::of(key::kIllegalRequest, kSourceEmpty));
  const bool primary = action == 0x0A || action == 0x0C;
  std::string tag;
  std::uint16_t sequence = 0;
  if (action <= 0x0B) {
    // Both the buffer and the length in the CDB must cover 40 bytes, since the label and the
    // sequence number at bytes 34 and 35 are read from it.
    if (r.direction != Direction::kOut || r.data_length < 40 || qv::get_be16(r.cdb + 8) < 40)
      return check(r, Sense::of(key::kIllegalRequest, asc::kParameterListLength));
    // Trailing blanks and NULs are padding: a six-character label followed by 26 blanks is stored
    // as six characters, and put_tag() pads it again when reporting.
    std::size_t n = 32;
    while (n > 0 && (r.data[n - 1] == ' ' || r.data[n - 1] == 0)) --n;
    tag.assign(reinterpret_cast<const char*>(r.data), n);
    sequence = qv::get_be16(r.data + 34);
  }
  (primary ? e->held->tag : e->held->alternate_tag) = tag;
  (primary ? e->held->sequence : e->held->alternate_sequence) = sequence;
  respond_good(r, action <= 0x0B ? 40 : 0);
}

}  // namespace qv::emul
