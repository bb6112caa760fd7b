/*
 * Takes one inventory of the SCSI port: Scan walks the adapters, keeps the tape drives and
 * changers, and sends each to its probe. A probe returns the device's flag byte and appends the
 * media it found to the shared Inventory. Commands go through run, whose caller checks first that
 * the command completed, then the status, then the sense key. A device that fails costs only its
 * own media, and the scan goes on.
 */
#include "emulators/devserver/scsi_inventory.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_codec.h"
#include "drivers/fenmoth/media_format.h"
#include "platform/scsiport/scsi_port.h"

namespace qv::devserver {

namespace sp = qv::scsiport;

namespace {

constexpr std::uint8_t kTape = 1, kChanger = 8;
constexpr std::uint8_t kSenseNotReady = 2, kSenseHardware = 4, kSenseUnitAttention = 6,
                       kSenseBlankCheck = 8;
constexpr std::size_t kLabelRecord = 4096;
constexpr std::size_t kElementReport = 65535;

// Fixed-width device text ends at the first NUL and then loses the spaces at both ends: "VOL001  "
// gives "VOL001", and a field of spaces gives an empty string.
std::string trimmed(const std::uint8_t* p, std::size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  s.erase(std::find(s.begin(), s.end(), '\0'), s.end());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

// The low four bits of sense byte 2 are the key and the high bits are flags, so 0x28 still gives
// 8, blank check. Fewer than three sense bytes give 0, which matches none of the keys tested here.
std::uint8_t sense_key(const sp::PassThrough& r) {
  return r.sense_length > 2 ? static_cast<std::uint8_t>(r.sense[2] & 0x0F) : 0;
}

// Resets r before filling it, so nothing of an earlier command remains. If the third try still
// reports a unit attention, that status is what the caller sees.
void run(sp::ScsiAdapter& adapter, const sp::DeviceInquiry& d, sp::PassThrough& r,
         std::initializer_list<std::uint8_t> cdb, sp::Direction dir = sp::Direction::kNone,
         std::uint8_t* data = nullptr, std::uint32_t length = 0) {
  r = sp::PassThrough{};
  r.path = d.path;
  r.target = d.target;
  r.lun = d.lun;
  r.cdb_length = static_cast<std::uint8_t>(cdb.size());
  std::copy(cdb.begin(), cdb.end(), r.cdb);
  r.direction = dir;
  r.data = data;
  r.data_length = length;
  r.timeout_seconds = 30;
  // A unit attention (power on, medium changed) is answered once per event:
  // the command is sent again, at most three times in all.
  for (int i = 0; i < 3; ++i) {
    adapter.pass_through(r);
    if (r.outcome != sp::Outcome::kCompleted || r.scsi_status != 2 ||
        sense_key(r) != kSenseUnitAttention) {
      break;
    }
  }
}

// The label entry of a tape in the drive, or none when reading failed.
bool read_label(sp::ScsiAdapter& adapter, const sp::DeviceInquiry& d, qv::jcm::MediaEntry* e) {
  sp::PassThrough r;
  run(adapter, d, r, {0x01, 0, 0, 0, 0, 0});  // REWIND
  if (r.outcome != sp::Outcome::kCompleted || r.scsi_status != 0) return false;
  std::vector<std::uint8_t> block(kLabelRecord);
  run(adapter, d, r, {0x08, 0, 0x00, 0x10, 0x00, 0}, sp::Direction::kIn, block.data(),
      static_cast<std::uint32_t>(block.size()));  // READ(6), variable, 4096 bytes
  const bool read = r.outcome == sp::Outcome::kCompleted;
  const std::uint8_t status = r.scsi_status;
  const std::uint8_t key = sense_key(r);
  const bool filemark = r.sense_length > 2 && (r.sense[2] & 0x80);
  const std::uint32_t got = r.transfer_known ? r.transferred : 0;
  // A second request keeps the rewind's outcome apart from the read's. The rewind is sent before
  // any of the returns below, whatever the read gave.
  sp::PassThrough back;
  run(adapter, d, back, {0x01, 0, 0, 0, 0, 0});
  if (!read) return false;
  if (status != 0 && (key == kSenseBlankCheck || filemark)) {
    e->blank = true;  // nothing recorded
    return true;
  }
  if (status != 0) return false;
  qv::fenmoth::LabelBlock label;
  if (ERRREC* err = qv::fenmoth::decode_label_block(block.data(), got, &label)) {
    EH_Delete(err);
    e->blank = true;  // not a medium of ours: usable only as a blank
    return true;
  }
  const std::string& text = label.label_text;
  // The class tag is seven characters: "{SIDNA}WEDNESDAY" has its braces at 0 and 6 and gives the
  // label WEDNESDAY, while a bare "{SIDBL}" gives a blank with an empty label. Text without such a
  // tag is taken whole.
  const bool tagged = text.size() >= 7 && text[0] == '{' && text[6] == '}';
  e->blank = tagged && text.compare(0, 7, "{SIDBL}") == 0;
  e->label = tagged ? text.substr(7) : text;
  return true;
}

std::uint8_t probe_tape(sp::ScsiAdapter& adapter, const sp::DeviceInquiry& d,
                        const std::string& name, Inventory* out) {
  sp::PassThrough r;
  run(adapter, d, r, {0x00, 0, 0, 0, 0, 0});  // TEST UNIT READY
  if (r.outcome != sp::Outcome::kCompleted) return JCM_DEVICE_NOT_ANSWERING;
  if (r.scsi_status == 0) {
    qv::jcm::MediaEntry e;
    e.place = "Drive " + std::to_string(d.target);
    e.device = name;
    // When the label cannot be read, the medium is left out but the drive is not flagged.
    if (read_label(adapter, d, &e)) out->media.push_back(e);
    return 0;
  }
  if (r.scsi_status == 2 && sense_key(r) == kSenseNotReady) return 0;  // no medium
  if (r.scsi_status == 2 && sense_key(r) == kSenseHardware) return JCM_DEVICE_NOT_READY;
  // Any remaining check condition leaves the drive available; another status, such as busy (8),
  // counts as not ready.
  return r.scsi_status == 2 ? 0 : JCM_DEVICE_NOT_READY;
}

std::uint8_t probe_changer(sp::ScsiAdapter& adapter, const sp::DeviceInquiry& d,
                           const std::string& name, Inventory* out) {
  std::vector<std::uint8_t> report(kElementReport);
  sp::PassThrough r;
  // READ ELEMENT STATUS: volume tags, every element type, from address 0.
  run(adapter, d, r, {0xB8, 0x10, 0, 0, 0xFF, 0xFF, 0, 0x00, 0xFF, 0xFF, 0, 0}, sp::Direction::kIn,
      report.data(), static_cast<std::uint32_t>(report.size()));
  if (r.outcome != sp::Outcome::kCompleted) return JCM_DEVICE_NOT_ANSWERING;
  if (r.scsi_status != 0) return JCM_DEVICE_NOT_READY;
  const std::size_t got = r.transfer_known ? r.transferred : 0;
  for (const Element& e : parse_element_status(report.data(), got)) {
    if (!e.full || e.type == 1 || e.tag.empty()) continue;
    qv::jcm::MediaEntry m;
    m.label = e.tag;
    m.place = (e.type == 4   ? "Drive "
               : e.type == 3 ? "Mail slot "
                             : "Slot ") +
              std::to_string(e.address);
    m.device = name;
    out->media.push_back(m);
  }
  return 0;
}

}  // namespace

// Walks the 8-byte report header, then pages made of an 8-byte header and descriptors of one size.
// Both byte counts come from the device and are cut to what was received. In 120 bytes, 52-byte
// descriptors at 16 and 68 both fit; in 119 the second would end at 120 and is left out.
std::vector<Element> parse_element_status(const std::uint8_t* data, std::size_t length) {
  std::vector<Element> out;
  if (length < 8) return out;
  std::size_t end = 8 + get_be24(data + 5);
  if (end > length) end = length;
  std::size_t at = 8;
  while (at + 8 <= end) {
    const std::uint8_t type = data[at];
    const bool primary = data[at + 1] & 0x80;
    const std::size_t size = get_be16(data + at + 2);
    std::size_t page_end = at + 8 + get_be24(data + at + 5);
    if (page_end > end) page_end = end;
    at += 8;
    if (size < 4) break;  // a descriptor that cannot hold its own address
    for (; at + size <= page_end; at += size) {
      Element e;
      e.type = type;
      e.address = get_be16(data + at);
      e.full = data[at + 2] & 0x01;
      // The tag starts at byte 12 and takes 32 characters, so it needs a descriptor of at least 44
      // bytes; a shorter one gives an element with an empty tag.
      if (primary && size >= 12 + 32) e.tag = trimmed(data + at + 12, 32);
      out.push_back(e);
    }
    at = page_end;
  }
  return out;
}

Inventory ScsiDeviceSource::Scan() {
  Inventory out;
  std::shared_ptr<sp::ScsiPort> port = sp::system_port();
  const int adapters = port->adapter_count();
  for (int n = 0; n < adapters; ++n) {
    sp::Status status;
    std::unique_ptr<sp::ScsiAdapter> adapter = port->open_adapter(n, &status);
    if (!adapter) continue;
    std::vector<sp::DeviceInquiry> devices;
    if (!adapter->inquiry_data(devices).ok()) continue;
    for (const sp::DeviceInquiry& d : devices) {
      if (d.inquiry.size() < 32) continue;
      const std::uint8_t type = d.inquiry[0] & 0x1F;
      if (type != kTape && type != kChanger) continue;
      Device device;
      device.name = trimmed(d.inquiry.data() + 8, 8) + " " + trimmed(d.inquiry.data() + 16, 16);
      device.target = d.target;
      device.flags = type == kTape ? probe_tape(*adapter, d, device.name, &out)
                                   : probe_changer(*adapter, d, device.name, &out);
      out.devices.push_back(device);
    }
  }
  // One entry per label: a drive of a changer shows its medium twice.
  std::vector<qv::jcm::MediaEntry> unique;
  for (const auto& m : out.media) {
    // Media without a label are never taken for duplicates, so two blank tapes in two drives both
    // stay. Otherwise the entry found first in scan order wins.
    const bool seen = !m.label.empty() && std::any_of(unique.begin(), unique.end(),
                                                      [&](auto& u) { return u.label == m.label; });
    if (!seen) unique.push_back(m);
  }
  out.media = std::move(unique);
  return out;
}

}  // namespace qv::devserver
