// An emulated SCSI-2 medium changer (peripheral type 8) of one model:
// storage slots, import/export slots, one or more transport arms and data
// transfer elements that are emulated tape drives of the same emulator, so
// that a cartridge moved into a drive is loaded there and can be written and
// read. Cartridges are tape files (tape_medium.h) with their labels.
//
// Elements: each has an address, a type (1 transport, 2 storage, 3
// import/export, 4 data transfer) and what it holds. A cartridge remembers
// the last storage slot it came from (the source address) and whether it was
// turned over (invert).
//
// What it does, by command:
//   TEST UNIT READY, REQUEST SENSE, INQUIRY (56 bytes: byte 55 bit 0 set when
//   the model reads bar codes), MODE SENSE(6) pages 0x1D element address
//   assignment, 0x1F device capabilities and 0x3F (both), READ ELEMENT
//   STATUS, MOVE MEDIUM, INITIALIZE ELEMENT STATUS, REZERO UNIT, SEND VOLUME
//   TAG (assert 0x0A/0x0B, undefine 0x0C/0x0D), PREVENT ALLOW MEDIUM REMOVAL,
//   RESERVE, RELEASE, and the vendor commands 0xE5 (prepare a drive for
//   unloading) and 0xE7 (initialise one element), which succeed. Anything
//   else is Illegal Request 20/00.
//
// READ ELEMENT STATUS answers the elements at or above the starting address,
// of the type asked for (0: every type), in address order, one element
// status page per run of one type. Each descriptor is 12 bytes, followed by
// the primary volume tag (36 bytes: 32 label bytes blank-padded, 2 reserved,
// sequence big-endian) when tags were asked for and the model reads bar
// codes, and by the alternate tag when the model also keeps those. The
// headers count the whole report; the data are cut at the allocation length.
//
// Errors: an address that is no element or of another type than asked,
// Illegal Request 21/01; MOVE MEDIUM from an empty element 5/3B/0E, into a
// full one 5/3B/0D; a drive that cannot load the cartridge's tape file
// Hardware Error 44/00 (the cartridge stays at its source). A cleaning cartridge moved into a drive
// cleans it: a model with cleaning_sense reports Medium Error 30/03 and leaves the cartridge where
// it was; the others keep it in the drive (the drive then reports no medium) and show it in REQUEST
// SENSE byte 18 bit 2.
//
// Unit attentions: power on / reset (29/00) after start and reset();
// open_door() reports 28/00 (anything may have changed), an import through
// the mail slot (import()) 28/01.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulators/scsi/device.h"
#include "emulators/scsi/tape_drive.h"

namespace qv::emul {

struct ChangerModel {
  std::string name;             // the emulator's key: "exabyte-exb-120"
  std::string vendor;           // INQUIRY bytes 8-15 before padding
  std::string product;          // INQUIRY bytes 16-31 before padding
  std::string revision;         // INQUIRY bytes 32-35
  bool bar_codes = false;       // reports primary volume tags
  bool alternate_tags = false;  // also reports alternate tags
  bool cleaning_sense = false;  // a cleaning move ends with Medium Error 30/03
};

const std::vector<ChangerModel>& changer_models();
const ChangerModel* find_changer_model(const std::string& name);

struct Cartridge {
  std::string medium;  // the tape file; empty for a cleaning cartridge
  std::string tag;     // primary label ("" none)
  std::uint16_t sequence = 0;
  std::string alternate_tag;
  std::uint16_t alternate_sequence = 0;
  bool cleaning = false;
};

struct ChangerDrive {
  std::uint8_t scsi_id = 0;
  TapeDrive* drive = nullptr;  // owned by the emulator, at that target
};

struct ChangerConfig {
  ChangerModel model;
  std::uint16_t first_transport = 0, transport_count = 1;
  std::uint16_t first_storage = 0x20, storage_count = 10;
  std::uint16_t first_import_export = 0x10, import_export_count = 1;
  std::uint16_t first_data_transfer = 0x01;
  std::vector<ChangerDrive> drives;
  // Device capabilities: storage bits and, for sources transport, storage,
  // import/export, data transfer, the allowed destinations.
  std::uint8_t storage_capabilities = 0x0E;
  std::uint8_t move_matrix[4] = {0x0E, 0x0E, 0x0E, 0x0E};
};

class MediaChanger : public EmulatedDevice {
 public:
  explicit MediaChanger(ChangerConfig config);

  std::uint8_t peripheral_type() const override { return 8; }
  std::vector<std::uint8_t> inquiry_data() const override;
  void execute(qv::scsiport::PassThrough& r, DeviceContext& ctx) override;
  void reset() override;
  void remove_medium() override {}

  // Operator actions. put() places a cartridge into an empty storage or
  // import/export element without a unit attention (the state at start);
  // false when the element is missing or full.
  bool put(std::uint16_t address, Cartridge c);
  // The door was opened and closed: unit attention 28/00.
  void open_door() { unit_attention_ = 0x2800; }
  // A cartridge put into the first empty import/export slot: 28/01.
  bool import(Cartridge c);
  const Cartridge* held(std::uint16_t address) const;
  // An element reports an exception with that ASC/ASCQ until INITIALIZE
  // ELEMENT STATUS (0: none).
  void set_exception(std::uint16_t address, std::uint16_t asc_ascq);

 private:
  struct Element {
    std::uint16_t address = 0;
    std::uint8_t type = 0;
    std::optional<Cartridge> held;
    bool source_valid = false;
    std::uint16_t source = 0;
    bool inverted = false;
    std::uint16_t exception = 0;
    ChangerDrive drive;
  };
  Element* element(std::uint16_t address);
  const Element* element(std::uint16_t address) const;
  void check(qv::scsiport::PassThrough& r, const Sense& s);
  void do_request_sense(qv::scsiport::PassThrough& r);
  void do_mode_sense(qv::scsiport::PassThrough& r);
  void do_read_element_status(qv::scsiport::PassThrough& r);
  void do_move(qv::scsiport::PassThrough& r, Clock& clock);
  void do_send_volume_tag(qv::scsiport::PassThrough& r);
  std::vector<std::uint8_t> page(std::uint8_t code) const;

  ChangerConfig config_;
  std::vector<Element> elements_;  // in address order
  std::optional<std::uint16_t> unit_attention_;
  Sense last_sense_;
};

}  // namespace qv::emul
