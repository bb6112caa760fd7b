/*
 * Turns the changer and disk sections of the parsed configuration into devices of the emulator.
 * The entry function picks the sections by name prefix, parses the address and hands each one to
 * its loader, which checks the values, builds the device and adds it as its last step. Each helper
 * reports failure by returning false with a reason in why, and the entry function puts the section
 * name in front of it. The tape drives must already be in the emulator, because a changer looks up
 * its drives there.
 */
#include "emulators/scsi/changer_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "emulators/scsi/disk.h"
#include "emulators/scsi/media_changer.h"

namespace qv::emul {

namespace {

using Values = std::map<std::string, std::string>;

// A number in [0, limit]; an absent key keeps *out.
bool number(const Values& v, const std::string& key, unsigned long limit, unsigned long* out,
            std::string* why) {
  // The caller puts the default in *out beforehand, so a missing key counts as success and a wrong
  // value leaves the default untouched.
  auto it = v.find(key);
  if (it == v.end()) return true;
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: 32 and 0x20 give the same number, and a leading 0
  // means octal, so 010 is 8.
  const unsigned long n = std::strtoul(it->second.c_str(), &end, 0);
  // An empty value needs its own test because strtoul then stops at the terminator as if all was
  // read. errno catches overflow, and *end catches trailing text such as 12x.
  if (it->second.empty() || errno != 0 || *end != '\0' || n > limit) {
    *why = key + " \"" + it->second + "\" is not a number up to " + std::to_string(limit);
    return false;
  }
  *out = n;
  return true;
}

bool u16(const Values& v, const std::string& key, std::uint16_t* out, std::string* why) {
  // Seeded from *out so that a missing key writes the old value back.
  unsigned long n = *out;
  if (!number(v, key, 0xFFFF, &n, why)) return false;
  *out = static_cast<std::uint16_t>(n);
  return true;
}

// Only the exact lower-case word counts; Yes, true or 1 read as no.
bool yes(const Values& v, const std::string& key) {
  auto it = v.find(key);
  return it != v.end() && it->second == "yes";
}

bool media_file(const std::string& dir, const std::string& name, std::string* path,
                std::string* why) {
  // Refusing a slash and a leading dot keeps out subdirectories, .. and hidden names.
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
    *why = "\"" + name + "\" must be a file name in media/";
    return false;
  }
  *path = dir + "/media/" + name;
  return true;
}

// Where a section's device goes.
struct At {
  std::uint8_t a = 0, t = 0, l = 0;
};

bool load_changer(Emulator& emulator, const qv::scsiport::IniSection& s, At at,
                  const std::string& dir, std::string* why) {
  ChangerConfig cfg;
  auto m = s.values.find("model");
  const ChangerModel* model = m == s.values.end() ? nullptr : find_changer_model(m->second);
  if (!model) {
    *why = "unknown or missing model";
    return false;
  }
  cfg.model = *model;
  // Keys that are absent keep the defaults of ChangerConfig.
  if (!u16(s.values, "first_transport", &cfg.first_transport, why) ||
      !u16(s.values, "transports", &cfg.transport_count, why) ||
      !u16(s.values, "first_data_transfer", &cfg.first_data_transfer, why) ||
      !u16(s.values, "first_storage", &cfg.first_storage, why) ||
      !u16(s.values, "storage", &cfg.storage_count, why) ||
      !u16(s.values, "first_import_export", &cfg.first_import_export, why) ||
      !u16(s.values, "import_export", &cfg.import_export_count, why))
    return false;
  auto d = s.values.find("drives");
  if (d != s.values.end()) {
    std::istringstream in(d->second);
    unsigned target = 0;
    while (in >> target) {
      TapeDrive* drive = nullptr;
      // A target of 256 or more would be cut to another drive's number by the cast, so it skips
      // the lookup and fails as not found.
      if (target < 256)
        emulator.with_device(at.a, static_cast<std::uint8_t>(target), 0,
                             [&](EmulatedDevice& e) { drive = dynamic_cast<TapeDrive*>(&e); });
      if (!drive) {
        *why = "drive " + std::to_string(target) + " is no [tape] of this adapter";
        return false;
      }
      // The pointer is borrowed from the emulator, and the order in the list becomes the order of
      // the changer's drives.
      cfg.drives.push_back({static_cast<std::uint8_t>(target), drive});
    }
    // The loop ends on the first failed read: for "2 3" that is the end of the text, for "2 x" it
    // is the x, with the end not reached.
    if (!in.eof()) {
      *why = "drives must be target numbers";
      return false;
    }
  }
  auto changer = std::make_unique<MediaChanger>(cfg);
  for (const auto& [key, value] : s.values) {
    const bool cleaning = key.rfind("cleaning.", 0) == 0;
    if (!cleaning && key.rfind("slot.", 0) != 0) continue;
    // The number after the dot is wrapped in a one-entry map so that u16 checks it like any other
    // value: slot.32 yields address 32.
    Values one{{"address", key.substr(key.find('.') + 1)}};
    std::uint16_t address = 0;
    if (!u16(one, "address", &address, why)) return false;
    std::istringstream in(value);
    Cartridge c;
    c.cleaning = cleaning;
    // A slot value holds a file name and then a label, a cleaning value only the label. A slot
    // without a file name is refused by media_file.
    if (!cleaning) {
      std::string file;
      in >> file;
      if (!media_file(dir, file, &c.medium, why)) return false;
    }
    in >> c.tag;
    if (!changer->put(address, c)) {
      *why = key + ": no empty storage or import/export element there";
      return false;
    }
  }
  // Added only once everything has passed, so a faulty section leaves no half-configured changer
  // behind.
  if (!emulator.add_device(at.a, at.t, at.l, std::move(changer))) {
    *why = "no such adapter, or address taken";
    return false;
  }
  return true;
}

bool load_disk(Emulator& emulator, const qv::scsiport::IniSection& s, At at, const std::string& dir,
               std::string* why) {
  DiskConfig cfg;
  auto m = s.values.find("medium");
  // A missing medium key becomes an empty name, which media_file refuses.
  if (!media_file(dir, m == s.values.end() ? "" : m->second, &cfg.path, why)) return false;
  // number works on unsigned long, so the defaults are widened here; its limits make the casts
  // back below lossless.
  unsigned long blocks = cfg.block_count, length = cfg.block_length, type = 0, medium_type = 0;
  if (!number(s.values, "blocks", 0xFFFFFFFF, &blocks, why) ||
      !number(s.values, "block_length", 1u << 20, &length, why) ||
      !number(s.values, "type", 7, &type, why) ||
      !number(s.values, "medium_type", 255, &medium_type, why))
    return false;
  // The limit of 7 still lets types 1 to 6 through, so they are turned away here.
  if (blocks == 0 || length == 0 || (type != 0 && type != 7)) {
    *why = "blocks and block_length must be above 0, type 0 or 7";
    return false;
  }
  cfg.block_count = static_cast<std::uint32_t>(blocks);
  cfg.block_length = static_cast<std::uint32_t>(length);
  cfg.type = static_cast<std::uint8_t>(type);
  cfg.medium_type = static_cast<std::uint8_t>(medium_type);
  cfg.removable = yes(s.values, "removable");
  cfg.write_protected = yes(s.values, "write_protected");
  for (auto [key, field] : {std::pair{"vendor", &cfg.vendor}, std::pair{"product", &cfg.product},
                            std::pair{"revision", &cfg.revision}}) {
    auto it = s.values.find(key);
    if (it != s.values.end()) *field = it->second;
  }
  if (!emulator.add_device(at.a, at.t, at.l, std::make_unique<Disk>(cfg))) {
    *why = "no such adapter, or address taken";
    return false;
  }
  return true;
}

}  // namespace

bool load_changers_and_disks(Emulator& emulator,
                             const std::vector<qv::scsiport::IniSection>& sections,
                             const std::string& state_dir, std::string* error) {
  for (const auto& s : sections) {
    const bool changer = s.name.rfind("changer ", 0) == 0;
    if (!changer && s.name.rfind("disk ", 0) != 0) continue;
    // This reason stands for a bad address; the loaders replace it with their own.
    std::string why = "address must be adapter:target:lun";
    At at;
    // The prefix lengths include the blank: "changer 0:5:0" leaves "0:5:0" after 8 characters.
    const std::string address = qv::scsiport::ini_trim(s.name.substr(changer ? 8 : 5));
    bool ok = parse_device_address(address, at.a, at.t, at.l);
    if (ok) {
      ok = changer ? load_changer(emulator, s, at, state_dir, &why)
                   : load_disk(emulator, s, at, state_dir, &why);
    }
    if (!ok) {
      // Loading stops at the first faulty section, and devices added from earlier sections stay in
      // the emulator.
      if (error) *error = "devices.ini [" + s.name + "]: " + why;
      return false;
    }
  }
  return true;
}

}  // namespace qv::emul
