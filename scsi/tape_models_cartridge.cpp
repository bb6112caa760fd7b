// kestrin: the quarter-inch cartridge ("sc", "sf") and half-inch ("hi")
// tape models.
#include <cstring>

#include "scsi/scsi_opcodes.h"
#include "scsi/tape_models.h"
#include "scsi/tape_variants.h"

namespace tape = qv::kestrin::tape;

namespace {

// Drives quarter-inch cartridge and half-inch tape units through two classes over TDRV, with a
// third class for the tz87. A model's Init runs the Init it builds on and then installs a constant
// table or a few fields, which must be in place before an operation is called, since the cartridge
// methods read the table without a null check. Those methods switch on the table's values, and
// many first ask GetMediaKind what tape is loaded. Transfers add to read_counters and
// write_counters, ClearCounters sets the point that counting starts from, and GetStatistics
// combines these counters with log pages or sense data.
constexpr std::uint8_t kRequestPosition = qv::kestrin::scsi_op::kRequestBlockAddress;
constexpr std::uint8_t kSeek = qv::kestrin::scsi_op::kSeekBlock;
constexpr std::uint8_t kLoadUnload = qv::kestrin::scsi_op::kLoadUnload;
// Used here as a log page code, not a mode page: format_mode and two tz87 methods pass it to
// tape::log_page.
constexpr std::uint8_t kFormatModePage = 0x32;
constexpr std::uint8_t kDeviceConfigurationPage = 0x10;

// Gives 0 while the drive is in variable-length mode, whatever block_length holds then, so callers
// test one number instead of two fields.
std::uint32_t block_mode_length(const TDRV* drive) {
  return drive->fixed_block ? drive->block_length : 0;
}

// MODE SENSE of page 0 with its block descriptor, changed by edit, and sent
// back with MODE SELECT.
template <class Edit>
std::uint32_t select_page0(TDRV* drive, int pf, Edit edit) {
  std::uint8_t mode[tape::kModeLength];
  std::uint32_t result = tape::mode_page(drive, 1, 0, mode, sizeof mode);
  if (result != 0) return result;
  // MODE SENSE fills in the data length and medium type, but MODE SELECT expects zeros in those
  // two header bytes. The block count at bytes 5 to 7 is zeroed too, so that the descriptor
  // applies to the whole tape.
  mode[0] = mode[1] = 0;
  qv::put_be24(mode + 5, 0);
  // The edit runs after the clearing and just before the send, on values the drive itself
  // reported, so the fields it leaves alone go back unchanged. The callers touch byte 2 (buffered
  // mode), byte 4 (density) and bytes 9 to 11 (block length).
  edit(mode);
  return SDEV_ModeSelect(drive, mode, sizeof mode, pf);
}

std::uint32_t select_block_size(TDRV* drive, std::uint32_t size, int pf) {
  const std::uint32_t result = select_page0(drive, pf, [&](std::uint8_t* m) {
    if (!pf) m[2] &= 0x7F;
    qv::put_be24(m + 9, size);
  });
  // The cached mode follows the drive only once it has accepted the change; after a failure
  // transfers go on with the old size. A size of 512 gives fixed_block 1 and block_length 512, and
  // a size of 0 gives variable-length mode.
  if (result == 0) {
    drive->fixed_block = size != 0 ? 1 : 0;
    drive->block_length = size;
  }
  return result;
}

// ---- capacity tables (KB) ------------------------------------------------

struct Pair {
  // The key is a medium type in some tables and a media kind in others; the value is a capacity in
  // KB or, in the kJ tables, a media kind. Check which one the caller passes before adding a row.
  std::uint32_t key, value;
};
// Returns the value of the first matching row, or other when the key is not listed. With kG6 and
// 144900 as other, key 15 gives 113872 and key 16 gives 144900.
template <std::size_t N>
std::uint32_t lookup(const Pair (&table)[N], std::uint32_t key, std::uint32_t other) {
  for (const Pair& p : table)
    if (p.key == key) return p.value;
  return other;
}

// kG1, kG2, kG3 and kG7 are keyed by medium type, the other capacity tables by media kind. The
// same tape thus has two numbers: medium type 6 in kG2 and kind 16 in kG4 both stand for 144900
// KB, and kJ3 maps that 6 to that 16.
constexpr Pair kG1[] = {{6, 144900},   {7, 256000},   {8, 327680},   {9, 537600},   {36, 1048576},
                        {38, 1048576}, {37, 1258291}, {52, 2097152}, {53, 1509949}, {64, 2621440}};
constexpr Pair kG2[] = {{2, 58590},    {4, 113872},   {6, 144900},   {8, 327680},  {34, 2199552},
                        {36, 1048576}, {37, 1258291}, {52, 2097152}, {53, 1355776}};
constexpr Pair kG3[] = {{2, 58590},    {4, 113872},   {6, 144900},   {8, 327680},  {34, 2199552},
                        {50, 2199552}, {36, 1048576}, {37, 1258291}, {53, 1355776}};
constexpr Pair kG4[] = {{5, 58590}, {15, 113872}, {16, 144900}, {17, 327680}};
constexpr Pair kG5[] = {{5, 58590}, {15, 113872}, {16, 144900}};
constexpr Pair kG6[] = {{5, 58590}, {15, 113872}};
constexpr Pair kG7[] = {{2, 58590},    {4, 113872},   {6, 144900},  {8, 327680},
                        {34, 2199552}, {35, 1415577}, {36, 1048576}};
constexpr Pair kG8[] = {{5, 58590}, {15, 113872}, {16, 144900}, {17, 327680}, {18, 1415577}};
// Capacities without compression; TDRVhalf::GetCapacity doubles them for this table when the drive
// compresses. Do not enter doubled figures for kinds 129 and 131, which TDRVtz87 may itself take
// as compressed.
constexpr Pair kG9[] = {{10, 92160},     {22, 303104},    {23, 2726297},   {24, 6291456},
                        {25, 10485760},  {128, 10485760}, {129, 10485760}, {26, 20971520},
                        {130, 20971520}, {131, 20971520}, {257, 15728640}};
constexpr Pair kG10[] = {{23, 2726297}, {24, 6291456}, {22, 303104}, {10, 92160}};
// Without kind 24, which kG10 has: the lookup then yields 0 and GetCapacity answers that it is not
// supported.
constexpr Pair kG11[] = {{23, 2726297}, {22, 303104}, {10, 92160}};

// Media kinds by medium type, after a density code of 0.
constexpr Pair kJ1[] = {{6, 16},  {7, 16},  {8, 17},  {9, 17},  {36, 21}, {37, 21},
                        {38, 21}, {53, 21}, {49, 34}, {52, 34}, {64, 34}};
constexpr Pair kJ2[] = {{2, 5}, {4, 15}, {6, 16}, {8, 17}};
constexpr Pair kJ3[] = {{2, 5}, {4, 15}, {6, 16}, {8, 17}, {36, 21}, {37, 21}, {53, 21}};
// Has rows for medium types 0 to 3, unlike the other kJ tables, so a type of 0 is a real key here.
// SetDensity uses this table as well as GetMediaKind.
constexpr Pair kJ4[] = {{0, 5}, {1, 15}, {2, 16}, {3, 17}};
constexpr Pair kJ5[] = {{2, 5}, {4, 15}, {6, 16}, {8, 17}, {35, 18}, {36, 21}, {37, 21}};

// ---- quarter-inch cartridge ----------------------------------------------

enum class Cap { G1, G2, G3, G4, G5, G6, G7, G8, K1, Exb2502, Exb2501 };
// Says what GetMediaKind does when the density code gives kind 0: D leaves the 0, Zero41 turns it
// into 41, and the J values look the medium type up in the kJ table of the same number.
enum class Kind { D, J1, J2, J3, J4, J5, Zero41 };
enum class Expect { E, F1, F2 };
// The B1 values set a format mode before the base preparation, B2 goes straight to it, and B3 also
// leaves out the load that the others end with.
enum class Prep { B1Mode1, B1Mode2, B2, B3 };
// Y2 is not a way of its own: Locate resolves it to Y1 or Y3 by the tape loaded. Pos::W2 works
// likewise in ReadPosition, and the tables pair Y1 with W1, Y2 with W2, Y3 with W3 and L with Q,
// so that positions are read and sought in matching ways. Change the two together.
enum class Loc { Y1, Y2, Y3, L };
enum class Pos { W1, W2, W3, Q };
enum class Rem { U1, U2, R1 };
enum class Clear { Z2, Z3, None };
// X1 counts successful transfers, X2 counts failed ones too and moves the counts to the totals
// when the direction changes, and Plain counts nothing.
enum class Xfer { X1, X2, Plain };
enum class Stats { T9, T10, T11, T12, T13, None };
enum class Block { Base, Tdc4100, Ibm4100, Tdc3800 };
enum class Density { Base, Tdc4222, Ibm4100, Nothing, BasePf };
enum class Compress { None, C, Page10 };
enum class Rate { V1, V2, V3, Slow };

// The tables below fill this struct by position, so a new field needs a column in the same place
// in each row. The enum classes stop a value from landing in the wrong enum column, but the four
// adjacent bools can be swapped without an error.
struct QicTraits {
  Cap cap;
  Kind kind;
  Expect expect;
  Prep prep;
  Loc loc;
  Pos pos;
  Rem rem;
  Clear clear;
  Xfer xfer;
  Stats stats;
  Block block;
  Density density;
  Compress compress;
  bool pf_buffered;    // SetBufferedMode with PF
  bool plain_rewind;   // REWIND, never immediate
  bool sf;             // technology "sf", else "sc"
  // Makes ModelValue answer 6 for a tape of kind 17 and 4 for other kinds; without it the answer
  // is 4 and no command is sent.
  bool value_by_kind;  // ModelValue M
  const std::uint32_t* kinds;
  int kind_count;
  Rate rate;
};

struct TDRVqic : TDRV {
  // Null until install runs. The methods follow it unchecked, so no overridden operation that
  // needs a trait may run before the model's Init has finished. It points to a constant with
  // static lifetime, which the drive does not own.
  const QicTraits* t = nullptr;
  // The error-count routine of the models that have one (E1).
  void (*error_count)(TDRV*) = nullptr;

  // Hides a failed media query behind a default. Where 0 must be told from a failure, pass ok, as
  // TransferRate does. For the Kind::J4 model the query also sends a density selection, because
  // GetMediaKind ends with SetDensity there.
  std::uint32_t kind_or(std::uint32_t other, bool* ok = nullptr) {
    std::uint32_t kind = 0;
    const bool read = GetMediaKind(&kind) == 0;
    if (ok) *ok = read;
    return read ? kind : other;
  }

  int ModelFlag() override { return 0; }
  std::uint32_t GetCapacity(int partition, std::uint32_t* value) override;
  int IsCompressing() override {
    switch (t->compress) {
      case Compress::C:
        return tape::compression_test(this);
      case Compress::Page10: {
        // Room for the 4-byte mode header and the 16-byte page, so index 18 is byte 14 of the
        // page. If the page cannot be read, the drive counts as not compressing.
        std::uint8_t page[20];
        if (tape::mode_page(this, 0, kDeviceConfigurationPage, page, sizeof page) != 0) return 0;
        return (page[18] & 0x80) ? 1 : 0;
      }
      default:
        return 0;
    }
  }
  // With Compress::Page10 the answer is the drive's current setting, so it can change while the
  // drive is in use; with Compress::C it is a constant 1.
  int CanCompress() override {
    if (t->compress == Compress::Page10) return IsCompressing();
    return t->compress == Compress::C ? 1 : 0;
  }
  std::uint32_t GetMediaKind(std::uint32_t* kind) override;
  int ModelValue() override {
    if (!t->value_by_kind) return 4;
    return kind_or(0) == 17 ? 6 : 4;
  }
  // The media kind is queried just for Expect::F1, where kinds 16 and 17 give 160 percent and a
  // return of 1. Expect::F2 gives that without a query, and a failed query gives kind 0 and so 100
  // percent.
  int GetExpectedCompression(std::uint32_t* percent) override {
    const std::uint32_t kind = t->expect == Expect::F1 ? kind_or(0) : 0;
    if (t->expect == Expect::F2 || (t->expect == Expect::F1 && (kind == 16 || kind == 17))) {
      *percent = 160;
      return 1;
    }
    *percent = 100;
    return 0;
  }
  std::uint32_t PrepareMedia() override;
  // Folds "becoming ready" into "not ready", so code that polls these models sees a single waiting
  // state. The state is examined even when the base call fails, hence the initial value that
  // PrepareMedia gives it.
  std::uint32_t GetReadyState(std::uint32_t* state) override {
    const std::uint32_t result = TDRV::GetReadyState(state);
    if (*state == TDRV_BECOMING_READY) *state = TDRV_NOT_READY;
    return result;
  }
  std::uint32_t Locate(const TAD* address) override;
  const char* TechnologyCode() override { return t->sf ? "sf" : "sc"; }
  std::uint32_t Partition(std::uint32_t) override { return TD_ERR_NOT_SUPPORTED; }
  std::uint32_t GetPartitionCount(std::uint32_t* count) override {
    *count = 1;
    return 0;
  }
  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    return transfer(false, buffer, count);
  }
  // The cast lets both directions share one signature; with write true, transfer hands the buffer
  // to TDRV_WriteBlocks and not to the read call.
  std::uint32_t Write(const void* buffer, std::uint32_t count) override {
    return transfer(true, const_cast<void*>(buffer), count);
  }
  std::uint32_t ReadPosition(TAD* address) override;
  std::uint32_t GetRemainingCapacity(int partition, std::uint32_t* value) override;
  std::uint32_t ClearCounters() override;
  // The 3 combines the LOAD bit (1) and the RETEN bit (2) of the LOAD UNLOAD command.
  std::uint32_t Retension() override {
    return tape::vendor_command(this, kLoadUnload, nullptr, 0, 3);
  }
  // With plain_rewind the caller's wish for an immediate return is dropped, and the call passes 0
  // instead.
  std::uint32_t Rewind(int immediate) override {
    return TDRV_RewindCommand(this, t->plain_rewind ? 0 : immediate);
  }
  std::uint32_t SetBlockSize(std::uint32_t size) override;
  std::uint32_t SetBufferedMode(int flag) override {
    if (!t->pf_buffered) return TDRV::SetBufferedMode(flag);
    // Replaces the whole device-specific byte: 0x10 is buffered mode 1, and the speed bits become
    // 0, the drive's default.
    return select_page0(this, 1, [&](std::uint8_t* m) { m[2] = flag ? 0x10 : 0x00; });
  }
  std::uint32_t SetCompression(int flag) override {
    // Decided by the capacity trait, not by compress: a model with Compress::C still takes the
    // base class's way.
    if (t->cap == Cap::Exb2502 || t->cap == Cap::Exb2501)
      return tape::set_compression(this, flag, true);
    return TDRV::SetCompression(flag);
  }
  std::uint32_t SetDensity(int code) override;
  std::uint32_t SpaceBlocks(std::int32_t count) override { return TDRV_SpaceCommand(this, count); }
  std::uint32_t SpaceToEndOfData() override { return TDRV_SpaceToEodCommand(this); }
  std::uint32_t GetStatistics(TDRV_STATISTICS* s) override;
  // The caller gets a pointer to a static array and must not free it.
  int GetMediaKinds(const std::uint32_t** list) override {
    *list = t->kinds;
    return t->kind_count;
  }
  std::uint32_t TransferRate() override;

  std::uint32_t transfer(bool write, void* buffer, std::uint32_t count);
  std::uint32_t format_mode(int wanted);
  void snapshot() { tape::snapshot_counters(this); }
};

// E1: the 16-bit error count of sense bytes 12-13.
void sense_error_count(TDRV* drive) {
  // Replaces the count instead of adding to it, since the drive reports a running figure; readers
  // subtract saved_errors. Bytes 0x01 0x2C give 300. If the request fails or the sense data does
  // not reach byte 13, the former count stays.
  std::uint8_t sense[tape::kSenseLength];
  if (tape::request_sense(drive, sense) == 0 && tape::sense_has(sense, 13))
    tape::current(drive).errors = qv::get_be16(sense + 12);
}

// The status is returned along with a figure, not instead of it: if the medium type cannot be read
// and stays 0, Cap::G1 still stores its default of 5242880. Callers must test the result before
// using the value.
std::uint32_t TDRVqic::GetCapacity(int partition, std::uint32_t* value) {
  *value = 0;
  if (partition) return TD_ERR_NOT_SUPPORTED;
  std::uint32_t type = 0, result = 0;
  // Leaves the medium type in the outer variable, which the Cap::G2 case reads again after the
  // lookup.
  auto by_type = [&](auto& table, std::uint32_t other) {
    result = TDRV_MediumType(this, &type);
    return lookup(table, type, other);
  };
  auto by_kind = [&](auto& table, std::uint32_t other) {
    std::uint32_t kind = 0;
    result = GetMediaKind(&kind);
    return lookup(table, kind, other);
  };
  switch (t->cap) {
    case Cap::G1:
      *value = by_type(kG1, 5242880);
      break;
    case Cap::G2:
      *value = by_type(kG2, 2621440);
      // Types 50 and 64 have no row in kG2 because their capacity depends on the compression
      // setting: 2621440 KB without it, 5242880 KB with it.
      if (type == 50 || type == 64) *value = IsCompressing() ? 5242880 : 2621440;
      break;
    case Cap::G3:
      *value = by_type(kG3, 2097152);
      break;
    // Goes by kind first and by medium type when kG4 has no row. Kind 21, for example, is not
    // listed, so type 37 gives 1258291 and another type 1048576. The first error met is the one
    // returned.
    case Cap::G4: {
      std::uint32_t kind = 0;
      result = GetMediaKind(&kind);
      *value = lookup(kG4, kind, 0);
      if (*value == 0) {
        const std::uint32_t r = TDRV_MediumType(this, &type);
        if (result == 0) result = r;
        *value = type == 37 ? 1258291 : 1048576;
      }
      break;
    }
    case Cap::G5:
      *value = by_kind(kG5, 327680);
      break;
    case Cap::G6:
      *value = by_kind(kG6, 144900);
      break;
    case Cap::G7:
      *value = by_type(kG7, 2726297);
      break;
    case Cap::G8:
      *value = by_kind(kG8, 1024000);
      break;
    case Cap::K1:
      return tape::log_capacity(this, 0, value);
    // Kind 146 gives 768000 KB and another kind 2097152 KB, both doubled while compression is on.
    // A failed query leaves kind 0 and so the larger figure, with the error in the result.
    case Cap::Exb2502: {
      std::uint32_t kind = 0;
      result = GetMediaKind(&kind);
      const bool on = IsCompressing();
      *value = kind == 146 ? (on ? 1536000 : 768000) : (on ? 4194304 : 2097152);
      break;
    }
    case Cap::Exb2501:
      *value = IsCompressing() ? 1536000 : 768000;
      break;
  }
  return result;
}

// The density code decides first; the medium type is asked for when that gives kind 0. With kJ1,
// type 6 then gives 16, and a type not in the table, such as 5, gives the default 40.
std::uint32_t TDRVqic::GetMediaKind(std::uint32_t* kind) {
  std::uint32_t result = tape::density_kind(this, kind);
  if (result != 0) return result;
  const Pair* table = nullptr;
  std::size_t n = 0;
  std::uint32_t other = 0;
  switch (t->kind) {
    case Kind::J1:
      table = kJ1, n = std::size(kJ1), other = 40;
      break;
    case Kind::J2:
      table = kJ2, n = std::size(kJ2), other = 21;
      break;
    case Kind::J3:
      table = kJ3, n = std::size(kJ3), other = 34;
      break;
    case Kind::J4:
      table = kJ4, n = std::size(kJ4), other = 21;
      break;
    case Kind::J5:
      table = kJ5, n = std::size(kJ5), other = 0;
      break;
    case Kind::Zero41:
      if (*kind == 0) *kind = 41;
      return 0;
    case Kind::D:
      return 0;
  }
  if (*kind == 0) {
    std::uint32_t type = 0;
    result = TDRV_MediumType(this, &type);
    if (result != 0) return result;
    *kind = other;
    for (std::size_t i = 0; i < n; ++i)
      if (table[i].key == type) *kind = table[i].value;
  }
  // For this model the query also selects the kind found as the drive's density, and the result is
  // that of the selection. It does not loop, because SetDensity reads the density through
  // tape::density_kind and not through this method.
  if (t->kind == Kind::J4) return SetDensity(static_cast<int>(*kind));
  return 0;
}

// Switches the drive between its two format modes with a log page. The current mode is read first,
// and when it already matches, nothing is sent and the tape is not rewound; when the page cannot
// be read, nothing is changed.
std::uint32_t TDRVqic::format_mode(int wanted) {
  if (wanted < 1 || wanted > 2) return TD_ERR_NOT_SUPPORTED;
  std::uint8_t page[64];
  std::uint32_t result = tape::log_page(this, kFormatModePage, page, sizeof page);
  if (result != 0) return result;
  // Bit 3 of parameter 1 set means mode 1, clear means mode 2.
  const int mode = (tape::log_parameter(page, sizeof page, 1) & 0x08) ? 1 : 2;
  if (mode == wanted) return 0;
  (void)Rewind(1);
  std::uint8_t list[14] = {0x32, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x21,
                           0x01, 0x00, 0x00, 0x01, 0x21, 0x01, 0x00};
  // The last byte of the list is the part that depends on the mode: 0x7C for mode 1, 0x75 for mode
  // 2.
  list[13] = wanted == 1 ? 0x7C : 0x75;
  (void)SDEV_SetLogInfo(this, SDEV_PC_CUMULATIVE, list, sizeof list, 0);
  // The same list goes out twice and the second result is the one that counts. A unit attention
  // there is taken as success, as it reports a changed condition and not a rejected list.
  result = SDEV_SetLogInfo(this, SDEV_PC_CUMULATIVE, list, sizeof list, 0);
  return result == SD_ERR_UNIT_ATTENTION ? 0 : result;
}

std::uint32_t TDRVqic::PrepareMedia() {
  // The format mode is settled before the base preparation. The results of the readiness checks
  // and of the mode change are dropped, so a drive that refuses the mode is still prepared.
  if (t->prep == Prep::B1Mode1 || t->prep == Prep::B1Mode2) {
    std::uint32_t state = 0;
    (void)GetReadyState(&state);
    (void)GetReadyState(&state);
    (void)format_mode(t->prep == Prep::B1Mode1 ? 1 : 2);
  }
  const std::uint32_t result = TDRV_PrepareBase(this);
  // The load's result is dropped as well: the caller learns just how TDRV_PrepareBase went.
  if (t->prep != Prep::B3) (void)TDRV_LoadTape(this);
  return result;
}

std::uint32_t TDRVqic::Locate(const TAD* address) {
  Loc loc = t->loc;
  // Tapes of kind 16 are positioned with the seek command, other kinds by device block. A failed
  // query counts as kind 0 and so takes the Y3 way.
  if (loc == Loc::Y2) loc = kind_or(0) == 16 ? Loc::Y1 : Loc::Y3;
  switch (loc) {
    case Loc::Y1: {
      std::uint32_t result = tape::vendor_command(this, kSeek, nullptr, 0, address->block_number());
      // One retry from a known place: after a failed seek the tape is rewound, waiting for the
      // end, and the seek is sent again. The second result is final. The partition in the address
      // plays no part here.
      if (result != 0) {
        (void)Rewind(0);
        result = tape::vendor_command(this, kSeek, nullptr, 0, address->block_number());
      }
      return result;
    }
    case Loc::Y3:
      return tape::locate_device_block(this, address);
    default:
      return tape::locate_with_partition(this, address);
  }
}

std::uint32_t TDRVqic::ReadPosition(TAD* address) {
  Pos pos = t->pos;
  // The same rule as in Locate, so that an address read from a tape can be sought again on it.
  if (pos == Pos::W2) pos = kind_or(0) == 16 ? Pos::W1 : Pos::W3;
  switch (pos) {
    case Pos::W1: {
      std::uint8_t data[3] = {};
      const std::uint32_t result = tape::vendor_command(this, kRequestPosition, data, sizeof data);
      // The drive answers with a 3-byte big-endian block number: 00 12 34 is block 4660. On
      // failure the address is left as it was.
      if (result == 0) TAD_LoadBinary(address, 0, qv::get_be24(data), 3);
      return result;
    }
    case Pos::W3:
      return tape::read_position(this, address, true);
    default:
      return tape::read_position(this, address);
  }
}

std::uint32_t TDRVqic::GetRemainingCapacity(int partition, std::uint32_t* value) {
  // R1 asks a log page. The other values first store kNoValue, so a refusal leaves a recognisable
  // figure; U1 then estimates from the position, except for kinds 16 and 17.
  if (t->rem == Rem::R1) return tape::log_remaining(this, partition, value);
  *value = tape::kNoValue;
  if (t->rem == Rem::U2 || partition) return TD_ERR_NOT_SUPPORTED;
  const std::uint32_t kind = kind_or(0);
  if (kind == 16 || kind == 17) return TD_ERR_NOT_SUPPORTED;
  return tape::remaining_by_position(this, value);
}

std::uint32_t TDRVqic::ClearCounters() {
  switch (t->clear) {
    case Clear::Z2: {
      // The snapshot is taken even if the drive refuses the reset, and the caller still gets the
      // drive's error.
      const std::uint32_t result = tape::reset_log_counters(this);
      snapshot();
      return result;
    }
    case Clear::Z3:
      // The drive's counter is not reset here, so its present value must be fetched before the
      // snapshot, which then serves as the zero point for later error counts.
      if (error_count) error_count(this);
      snapshot();
      return 0;
    default:
      return TD_ERR_NOT_SUPPORTED;
  }
}

std::uint32_t TDRVqic::transfer(bool write, void* buffer, std::uint32_t count) {
  if (t->xfer == Xfer::X2 && static_cast<bool>(last_was_write) != write) {
    // Must run while last_was_write still names the old direction, so that the drive's errors are
    // credited to the transfers that caused them. The flag is turned over last, after the totals
    // are updated.
    if (error_count) error_count(this);
    // The totals take what was counted since ClearCounters: the error
    // count is the drive's own, less the one saved then.
    TDRV_COUNTERS& c = tape::current(this);
    c.total_amount += c.amount;
    // The comparison keeps the unsigned difference from wrapping: 12 errors with 5 saved add 7,
    // while 3 with 5 saved add 0.
    c.total_errors += c.errors > c.saved_errors ? c.errors - c.saved_errors : 0;
    c.amount = c.errors = 0;
    last_was_write = write ? 1 : 0;
  }
  const std::uint32_t result =
      write ? TDRV_WriteBlocks(this, buffer, count) : TDRV_ReadBlocks(this, buffer, count);
  TDRV_COUNTERS& c = write ? write_counters : read_counters;
  // X2 counts the requested blocks even when the transfer fails; X1 counts them on success.
  if (t->xfer == Xfer::X2 || (t->xfer == Xfer::X1 && result == 0)) c.amount += count;
  return result;
}

std::uint32_t TDRVqic::SetBlockSize(std::uint32_t size) {
  switch (t->block) {
    case Block::Tdc4100:
      // On a kind 16 tape a request for 1024 sets 512 instead and still returns an error, so the
      // caller knows that the size in force is not the one asked for.
      if (size == 1024 && kind_or(0) == 16) {
        const std::uint32_t result = TDRV::SetBlockSize(512);
        return result ? result : TD_ERR_ILLEGAL_LENGTH;
      }
      return TDRV::SetBlockSize(size);
    case Block::Tdc3800:
      // Unlike the Tdc4100 case, this refuses before a block size is sent, so the former size
      // stays in force.
      if (size == 1024 && kind_or(0) == 16) return TD_ERR_ILLEGAL_LENGTH;
      return TDRV::SetBlockSize(size);
    case Block::Ibm4100: {
      // Kind 16 takes 512 and nothing else here. Another size, including 0 for variable length,
      // puts the drive at 512 and reports "not supported", or the selection's own error if that
      // fails.
      if (kind_or(0) != 16 || size == 512) return select_block_size(this, size, 1);
      const std::uint32_t result = select_block_size(this, 512, 1);
      return result ? result : TD_ERR_NOT_SUPPORTED;
    }
    default:
      return TDRV::SetBlockSize(size);
  }
}

std::uint32_t TDRVqic::SetDensity(int code) {
  switch (t->density) {
    case Density::Nothing:
      // Reports success without a command, so callers can set a density on these models without a
      // special case.
      return 0;
    case Density::Tdc4222:
      return select_page0(this, 0,
                          [&](std::uint8_t* m) { m[4] = static_cast<std::uint8_t>(code * 16); });
    case Density::Ibm4100:
      // Code 0 asks for the density of the loaded tape. Its kind comes from the density code or,
      // if that gives 0, from the medium type, where a type not in kJ4 counts as 21.
      if (code == 0) {
        std::uint32_t kind = 0;
        // The kind of a tape never maps back to 0, so this does not recurse.
        const std::uint32_t result = tape::density_kind(this, &kind);
        if (result != 0) return result;
        if (kind == 0) {
          std::uint32_t type = 0;
          if (TDRV_MediumType(this, &type) == 0) kind = lookup(kJ4, type, 21);
        }
        code = static_cast<int>(kind);
      }
      return select_page0(this, 1,
                          [&](std::uint8_t* m) { m[4] = static_cast<std::uint8_t>(code); });
    case Density::BasePf:
      return select_page0(this, 1,
                          [&](std::uint8_t* m) { m[4] = static_cast<std::uint8_t>(code); });
    default:
      return TDRV::SetDensity(code);
  }
}

// Offsets 0 and 4 take the amounts read and written, 8 and 12 the read and write errors, 32 and 36
// the block lengths in which the amounts are counted. T11 and T13 work from the counters and sense
// data; the other variants read log pages 0x03 (read errors) and 0x02 (write errors).
std::uint32_t TDRVqic::GetStatistics(TDRV_STATISTICS* s) {
  if (t->stats == Stats::None) return TD_ERR_NOT_SUPPORTED;
  const std::uint32_t block = block_mode_length(this);
  if (t->stats == Stats::T11 || t->stats == Stats::T13) {
    tape::fill_statistics(s, 2.0, 2.0, 512, 512);
    if (t->stats == Stats::T11) {
      s->set_u32(32, block_length);
      s->set_u32(36, block_length);
    }
    // Refreshes the error count before both directions are reported as the difference from their
    // saved value, with 0 where the count is below it.
    if (error_count) error_count(this);
    const auto net = [](const TDRV_COUNTERS& c) {
      return c.errors > c.saved_errors ? c.errors - c.saved_errors : 0;
    };
    s->set_u32(0, read_counters.amount);
    s->set_u32(8, net(read_counters));
    s->set_u32(4, write_counters.amount);
    s->set_u32(12, net(write_counters));
    return 0;
  }
  tape::fill_statistics(s, 2.0, 2.0, 1024, 1024);
  std::uint8_t page[128];
  const std::uint32_t n = sizeof page;
  std::uint32_t result = tape::log_page(this, 0x03, page, n);
  if (result != 0) return result;
  switch (t->stats) {
    case Stats::T9:
      // In KB: the blocks counted times their length, in 64 bits (not the
      // block length in KB times the blocks, which is 0 below 1 KiB).
      s->set_u32(8, tape::log_parameter(page, n, 1));
      // For example, 1000 blocks of 512 bytes are reported as 500 KB.
      s->set_u32(0, tape::clamp32(tape::kb_of_blocks(read_counters.amount, block)));
      break;
    default:
      s->set_u32(0, read_counters.amount);
      s->set_u32(8, tape::log_parameter(page, n, 3));
      s->set_u32(32, block_length);
      break;
  }
  // T12 ends here, before page 0x02 is asked for, so offset 12 keeps what fill_statistics put
  // there.
  if (t->stats == Stats::T12) {
    s->set_u32(4, write_counters.amount);
    s->set_u32(36, block_length);
    return 0;
  }
  // Reuses the page buffer, so the read figures must have been taken out by now. If this page
  // fails, the read half is already stored and the error is returned.
  result = tape::log_page(this, 0x02, page, n);
  if (result != 0) return result;
  if (t->stats == Stats::T9) {
    s->set_u32(12, tape::log_parameter(page, n, 2));
    s->set_u32(4, tape::clamp32(tape::kb_of_blocks(write_counters.amount, block)));
  } else {
    s->set_u32(4, write_counters.amount);
    s->set_u32(12, tape::log_parameter(page, n, 0));
    s->set_u32(36, block_length);
  }
  return 0;
}

// The ok flag keeps a failed query apart from a real kind. With V1, kinds 15 and 16 give 115712,
// kind 17 gives 204800, and a failure or another kind gives 307200.
std::uint32_t TDRVqic::TransferRate() {
  bool ok = false;
  const std::uint32_t kind = kind_or(0, &ok);
  switch (t->rate) {
    case Rate::V1:
      if (!ok) return 307200;
      if (kind == 15 || kind == 16) return 115712;
      return kind == 17 ? 204800 : 307200;
    case Rate::V2:
      return ok && kind == 16 ? 115712 : 204800;
    case Rate::V3:
      if (ok && (kind == 15 || kind == 16)) return 107520;
      return ok && kind == 18 ? 614400 : 204800;
    default:
      return 109000;
  }
}

// These lists are handed out by pointer through GetMediaKinds and so need static lifetime. Some
// serve several models: kKindsWt5525 is also used by kTdc3800 and kViper2525, so an edit there
// changes three models.
constexpr std::uint32_t kKindsWt9500[] = {40, 34, 30, 21, 17, 16};
constexpr std::uint32_t kKindsTdc4100[] = {21, 17, 16, 15};
constexpr std::uint32_t kKindsTdc4200[] = {34, 21, 17, 16, 15};
constexpr std::uint32_t kKindsCtms[] = {41};
constexpr std::uint32_t kKindsViper[] = {16, 15};
constexpr std::uint32_t kKindsAncda2750[] = {21, 18, 17, 16, 15};
constexpr std::uint32_t kKindsAncda2800[] = {34, 21, 18, 17, 16, 15};
constexpr std::uint32_t kKindsWt5525[] = {15, 16, 17};
constexpr std::uint32_t kKindsWt51000[] = {21, 17, 16, 15};
constexpr std::uint32_t kKindsExb2502[] = {146, 147};
constexpr std::uint32_t kKindsExb2501[] = {146};

// Expands to two initialisers, the pointer and its length, so that the kinds and kind_count
// columns cannot disagree.
#define KINDS(list) list, static_cast<int>(std::size(list))
// clang-format off
//                       cap       kind       expect      prep           loc      pos      rem      clear      xfer       stats       block           density            compress        pfbuf  plainrw sf     M      kinds                  rate
constexpr QicTraits kWt9500  {Cap::G1, Kind::J1, Expect::F1, Prep::B1Mode2, Loc::Y2, Pos::W2, Rem::U1, Clear::Z2, Xfer::X1, Stats::T9,  Block::Base,    Density::Base,     Compress::None, false, false, false, false, KINDS(kKindsWt9500),   Rate::V1};
constexpr QicTraits kTdc4100 {Cap::G4, Kind::J2, Expect::F1, Prep::B2,      Loc::Y3, Pos::W3, Rem::U1, Clear::Z2, Xfer::X1, Stats::T9,  Block::Tdc4100, Density::Base,     Compress::None, false, false, false, false, KINDS(kKindsTdc4100),  Rate::V1};
constexpr QicTraits kTdc4200 {Cap::G3, Kind::J3, Expect::F1, Prep::B2,      Loc::Y3, Pos::W3, Rem::U1, Clear::Z2, Xfer::X1, Stats::T9,  Block::Tdc4100, Density::Base,     Compress::None, false, false, false, false, KINDS(kKindsTdc4200),  Rate::V1};
constexpr QicTraits kTdc4222 {Cap::G2, Kind::J3, Expect::F1, Prep::B1Mode2, Loc::Y3, Pos::W3, Rem::U1, Clear::Z2, Xfer::X1, Stats::T9,  Block::Tdc4100, Density::Tdc4222,  Compress::C,    false, false, false, false, KINDS(kKindsTdc4200),  Rate::V1};
// Kind::J4 passes a media kind to SetDensity and relies on Density::Ibm4100 to send that number as
// the density byte. Keep the two together.
constexpr QicTraits kIbm4100 {Cap::G4, Kind::J4, Expect::F1, Prep::B2,      Loc::Y3, Pos::W3, Rem::U1, Clear::Z2, Xfer::X1, Stats::T9,  Block::Ibm4100, Density::Ibm4100,  Compress::None, true,  false, false, false, KINDS(kKindsTdc4100),  Rate::V1};
constexpr QicTraits kCtms    {Cap::K1, Kind::Zero41, Expect::E, Prep::B2,   Loc::Y3, Pos::W3, Rem::R1, Clear::Z2, Xfer::X1, Stats::T12, Block::Base,    Density::Base,     Compress::None, false, false, false, true,  KINDS(kKindsCtms),     Rate::V2};
// Z3, X2 and T13 get their error figures from the error_count routine, so this model's Init must
// call install_routine. The same holds for the two rows with T11.
constexpr QicTraits kViper   {Cap::G6, Kind::D,  Expect::F2, Prep::B3,      Loc::Y1, Pos::W1, Rem::U2, Clear::Z3, Xfer::X2, Stats::T13, Block::Base,    Density::Base,     Compress::None, false, false, false, false, KINDS(kKindsViper),    Rate::Slow};
constexpr QicTraits kAncda2750{Cap::G8, Kind::J5, Expect::F1, Prep::B3,     Loc::Y2, Pos::W2, Rem::U1, Clear::Z2, Xfer::X1, Stats::T9,  Block::Base,    Density::Base,     Compress::None, false, false, false, false, KINDS(kKindsAncda2750), Rate::V3};
constexpr QicTraits kAncda2800{Cap::G7, Kind::J5, Expect::F1, Prep::B3,     Loc::Y2, Pos::W2, Rem::U1, Clear::Z2, Xfer::X1, Stats::T9,  Block::Base,    Density::Base,     Compress::None, false, false, false, false, KINDS(kKindsAncda2800), Rate::V3};
constexpr QicTraits kWt5525  {Cap::G5, Kind::J5, Expect::F2, Prep::B1Mode1, Loc::Y1, Pos::W1, Rem::U2, Clear::Z2, Xfer::X1, Stats::T10, Block::Base,    Density::Base,     Compress::None, false, false, true,  true,  KINDS(kKindsWt5525),   Rate::V2};
constexpr QicTraits kWt51000 {Cap::G4, Kind::J5, Expect::F2, Prep::B1Mode1, Loc::Y1, Pos::W1, Rem::U2, Clear::Z2, Xfer::X1, Stats::T10, Block::Base,    Density::Base,     Compress::None, false, false, true,  true,  KINDS(kKindsWt51000),  Rate::V2};
constexpr QicTraits kTdc3800 {Cap::G5, Kind::J5, Expect::F2, Prep::B2,      Loc::Y1, Pos::W1, Rem::U2, Clear::Z3, Xfer::X2, Stats::T11, Block::Tdc3800, Density::Nothing,  Compress::None, false, false, true,  true,  KINDS(kKindsWt5525),   Rate::V2};
constexpr QicTraits kViper2525{Cap::G5, Kind::J5, Expect::F2, Prep::B2,     Loc::Y1, Pos::W1, Rem::U2, Clear::Z3, Xfer::X2, Stats::T11, Block::Base,    Density::Nothing,  Compress::None, false, false, true,  true,  KINDS(kKindsWt5525),   Rate::V2};
// A drive that is not counted: Clear::None, Xfer::Plain and Stats::None belong together, since
// statistics would have no counters to report.
constexpr QicTraits kExb2502 {Cap::Exb2502, Kind::D, Expect::E, Prep::B3,   Loc::L,  Pos::Q,  Rem::U2, Clear::None, Xfer::Plain, Stats::None, Block::Base, Density::BasePf, Compress::Page10, true, true,  true,  false, KINDS(kKindsExb2502),  Rate::Slow};
constexpr QicTraits kExb2501 {Cap::Exb2501, Kind::D, Expect::E, Prep::B3,   Loc::L,  Pos::Q,  Rem::U2, Clear::None, Xfer::Plain, Stats::None, Block::Base, Density::BasePf, Compress::Page10, true, true,  true,  false, KINDS(kKindsExb2501),  Rate::Slow};
// clang-format on
#undef KINDS

// The cast is unchecked, so the drive must have been created as a TDRVqic, as the New functions of
// these models do. Installing again replaces the former table.
void install(TDRV* drive, const QicTraits* traits) { static_cast<TDRVqic*>(drive)->t = traits; }
void install_routine(TDRV* drive) { static_cast<TDRVqic*>(drive)->error_count = sense_error_count; }

// ---- half-inch -----------------------------------------------------------

enum class HiCap { Fixed, G9, G10, G11 };

// Serves the cipher models as it stands and is the base of TDRVtz87. What differs between the
// cipher models is the capacity table that install_half sets.
struct TDRVhalf : TDRV {
  HiCap cap = HiCap::Fixed;
  const std::uint32_t* kinds = nullptr;
  int kind_count = 0;
  std::uint32_t extra = 0;  // 1: INQUIRY failed or the drive is not of version 1

  std::uint32_t GetCapacity(int partition, std::uint32_t* value) override {
    *value = 0;
    if (partition) return TD_ERR_NOT_SUPPORTED;
    // Fixed is what TDRVhi_Init installs; it needs no query of the tape.
    if (cap == HiCap::Fixed) {
      *value = 2726297;
      return 0;
    }
    std::uint32_t kind = 0;
    const std::uint32_t result = GetMediaKind(&kind);
    if (result != 0) return result;
    const std::uint32_t v = cap == HiCap::G9    ? lookup(kG9, kind, 0)
                            : cap == HiCap::G10 ? lookup(kG10, kind, 0)
                                                : lookup(kG11, kind, 0);
    // A lookup result of 0 means the kind is not in the table, which is why no row may have a
    // capacity of 0. The value stored is then still 0.
    if (v == 0) return TD_ERR_NOT_SUPPORTED;
    *value = cap == HiCap::G9 && IsCompressing() ? tape::clamp32(2ull * v) : v;
    return 0;
  }
  std::uint32_t GetMediaKind(std::uint32_t* kind) override {
    return tape::density_kind(this, kind);
  }
  int ModelValue() override { return 60; }
  std::uint32_t PrepareMedia() override { return TDRV_PrepareBase(this); }
  std::uint32_t Locate(const TAD* address) override { return tape::locate_block(this, address); }
  const char* TechnologyCode() override { return "hi"; }
  std::uint32_t Partition(std::uint32_t) override { return TD_ERR_NOT_SUPPORTED; }
  std::uint32_t GetPartitionCount(std::uint32_t* count) override {
    *count = 1;
    return 0;
  }
  std::uint32_t ReadPosition(TAD* address) override { return tape::read_position(this, address); }
  std::uint32_t GetRemainingCapacity(int partition, std::uint32_t* value) override {
    if (partition) {
      *value = tape::kNoValue;
      return TD_ERR_NOT_SUPPORTED;
    }
    return tape::remaining_by_position(this, value);
  }
  std::uint32_t ClearCounters() override {
    const std::uint32_t result = tape::reset_log_counters(this);
    tape::snapshot_counters(this);
    return result;
  }
  std::uint32_t Retension() override { return TD_ERR_NOT_SUPPORTED; }
  // X3: amounts in 4 KB units, except for blocks of 4 KB and 64 KB, which
  // count as blocks.
  std::uint32_t transfer(bool write, void* buffer, std::uint32_t count) {
    // Runs before the command, while the counters still belong to the transfers made so far.
    tape::switch_direction(this, write);
    const std::uint32_t result =
        write ? TDRV_WriteBlocks(this, buffer, count) : TDRV_ReadBlocks(this, buffer, count);
    TDRV_COUNTERS& c = write ? write_counters : read_counters;
    // Ten blocks of 8192 bytes add 20. The product is formed in 64 bits, since count times
    // block_length can exceed 32. In variable-length mode count is added as it is, and a failed
    // transfer is counted like a good one.
    if (fixed_block && block_length != 65536 && block_length != 4096) {
      c.amount +=
          static_cast<std::uint32_t>(static_cast<std::uint64_t>(count) * block_length / 4096);
    } else {
      c.amount += count;
    }
    return result;
  }
  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    return transfer(false, buffer, count);
  }
  std::uint32_t Write(const void* buffer, std::uint32_t count) override {
    return transfer(true, const_cast<void*>(buffer), count);
  }
  std::uint32_t GetStatistics(TDRV_STATISTICS* s) override {
    tape::fill_statistics(s, 3.0, 4.0, block_length, block_length);
    // These drives get their error counts from the log pages. A page that cannot be read is
    // skipped and the call still succeeds, leaving that direction at what fill_statistics stored.
    if (extra == 1) {
      std::uint8_t page[128];
      if (tape::log_page(this, 0x03, page, sizeof page) == 0) {
        s->set_u32(0, read_counters.amount);
        s->set_u32(8, tape::log_parameter(page, sizeof page, 3));
      }
      if (tape::log_page(this, 0x02, page, sizeof page) == 0) {
        s->set_u32(4, write_counters.amount);
        s->set_u32(12, tape::log_parameter(page, sizeof page, 3));
      }
      return 0;
    }
    tape::fill_base_counters(this, s);
    return 0;
  }
  int GetMediaKinds(const std::uint32_t** list) override {
    *list = kinds;
    return kind_count;
  }
  std::uint32_t TransferRate() override { return 819200; }
};

struct TDRVtz87 : TDRVhalf {
  int IsCompressing() override {
    std::uint8_t page[20];
    // Byte 6 is byte 2 of the data compression page behind the 4-byte mode header, and its top bit
    // is the enable flag. If the page cannot be read, the media kind decides: 129 and 131 count as
    // compressed.
    if (tape::mode_page(this, 0, 0x0F, page, sizeof page) == 0) return (page[6] & 0x80) ? 1 : 0;
    std::uint32_t kind = 0;
    if (GetMediaKind(&kind) != 0) return 0;
    return kind == 129 || kind == 131 ? 1 : 0;
  }
  std::uint32_t GetCompressionRatio(std::uint32_t* percent) override {
    std::uint8_t page[36];
    const std::uint32_t result = tape::log_page(this, kFormatModePage, page, sizeof page);
    // Parameter 1 holds the ratio for writing and 0 that for reading, chosen by the direction of
    // the last transfer. On failure percent is not written.
    if (result == 0) *percent = tape::log_parameter(page, sizeof page, last_was_write ? 1 : 0);
    return result;
  }
  int CanCompress() override { return 1; }
  std::uint32_t GetMediaKind(std::uint32_t* kind) override {
    std::uint32_t type = 0;
    // Medium type 132 is tested before the density and gets kind 257, a number too large for a
    // one-byte density code and so free of clashes. If the type query fails, the density decides
    // alone.
    if (TDRV_MediumType(this, &type) == 0 && type == 132) {
      *kind = 257;
      return 0;
    }
    return tape::density_kind(this, kind);
  }
  std::uint32_t GetRemainingCapacity(int partition, std::uint32_t* value) override {
    if (partition) return TDRVhalf::GetRemainingCapacity(partition, value);
    std::uint8_t sense[tape::kSenseLength];
    *value = 0;
    const std::uint32_t result = tape::request_sense(this, sense);
    if (result != 0) return result;
    // An additional length of 21 means the sense data ends at byte 28, just far enough for the
    // 4-byte figure at 25 to 28. With another length the position-based estimate of the base class
    // is used.
    if (sense[7] != 21) return TDRVhalf::GetRemainingCapacity(0, value);
    // The top bit marks a negative figure, so nothing remains and the 0 stored above stands.
    if (sense[25] & 0x80) return 0;
    // The figure is in units of 4 KB: 1000 gives 4000 KB, or 8000 KB while compressing. The 64-bit
    // arithmetic keeps the products from wrapping before the clamp.
    std::uint64_t kb = static_cast<std::uint64_t>(qv::get_be32(sense + 25)) * 4;
    if (IsCompressing()) kb *= 2;
    *value = tape::clamp32(kb);
    return 0;
  }
  // Takes no snapshot, as GetStatistics below reads the drive's own log counters and not the ones
  // kept here.
  std::uint32_t ClearCounters() override { return tape::reset_log_counters(this); }
  std::uint32_t GetStatistics(TDRV_STATISTICS* s) override {
    const std::uint32_t unit = block_length == 4096 ? 4096 : 8192;
    tape::fill_statistics(s, 3.0, 4.0, unit, unit);
    std::uint8_t page[128];
    const std::uint32_t n = sizeof page;
    // Reads whichever page was loaded last into the shared buffer, so the values of one page must
    // be taken out before the next log_page call.
    auto p = [&](std::uint32_t code) { return tape::log_parameter(page, n, code); };
    std::uint32_t result = tape::log_page(this, 0x03, page, n);
    if (result != 0) return result;
    // The 8-byte number at offset 48 is divided by the unit and raised by one: 81920 with a unit
    // of 8192 gives 11, and 0 gives 1.
    s->set_u32(0, tape::clamp32(
                      static_cast<std::uint64_t>(SCMD_ScsiNumToDouble(page + 48, 8) / unit) + 1));
    s->set_u32(8, p(4));
    s->bytes[40] = static_cast<std::uint8_t>(p(6));
    if ((result = tape::log_page(this, 0x02, page, n)) != 0) return result;
    s->set_u32(4, tape::clamp32(
                      static_cast<std::uint64_t>(SCMD_ScsiNumToDouble(page + 48, 8) / unit) + 1));
    s->set_u32(12, p(4));
    s->bytes[41] = static_cast<std::uint8_t>(p(6));
    if ((result = tape::log_page(this, kFormatModePage, page, n)) != 0) return result;
    // Joins a count in megabytes and a rest in bytes into KB: 2 and 524288 give 2048 + 512 = 2560.
    auto kb = [&](std::uint32_t high, std::uint32_t low) {
      return tape::clamp32(static_cast<std::uint64_t>(p(high)) * 1024 + p(low) / 1024);
    };
    s->set_u32(48, kb(6, 7));
    s->set_u32(56, kb(8, 9));
    s->set_u32(44, kb(2, 3));
    s->set_u32(52, kb(4, 5));
    return 0;
  }
};

// Holds the same kinds as the keys of kG9, so GetCapacity has a figure for each kind listed.
// Extend both together.
constexpr std::uint32_t kKindsTz87[] = {10, 22, 23, 24, 25, 128, 129, 257, 26, 130, 131};
constexpr std::uint32_t kKindsCipher[] = {10};

// Leaves extra alone, so the value found by TDRVhi_Init survives when a model's Init installs its
// own table afterwards. The drive must have been created as a TDRVhalf or a class derived from it.
void install_half(TDRV* drive, HiCap cap, const std::uint32_t* kinds, int count) {
  auto* d = static_cast<TDRVhalf*>(drive);
  d->cap = cap;
  d->kinds = kinds;
  d->kind_count = count;
}

}  // namespace

// ---- constructors and Inits ----------------------------------------------

#define QV_QIC_MODEL(tag, base_init, traits, extra)                           \
  TDRV* TDRV##tag##_New(int target, int lun, SHA* adapter) {                  \
    return tape::make_drive<TDRVqic>(TDRV##tag##_Init, target, lun, adapter); \
  }                                                                           \
  void TDRV##tag##_Init(TDRV* drive, int target, int lun, SHA* adapter) {     \
    base_init(drive, target, lun, adapter);                                   \
    install(drive, &traits);                                                  \
    extra;                                                                    \
  }

// The base Init runs first and the model's table goes in last, so the most derived one wins:
// tdc4222 passes through the tables of tdc4100 and tdc4200 before its own stays. An extra step
// runs after that.
QV_QIC_MODEL(wt9500, TDRV_Init, kWt9500, (void)0)
QV_QIC_MODEL(tdc4100, TDRV_Init, kTdc4100, (void)0)
QV_QIC_MODEL(tdc4200, TDRVtdc4100_Init, kTdc4200, (void)0)
QV_QIC_MODEL(tdc4222, TDRVtdc4200_Init, kTdc4222, (void)0)
QV_QIC_MODEL(ibm4100, TDRVtdc4100_Init, kIbm4100, (void)0)
QV_QIC_MODEL(ctms, TDRV_Init, kCtms, (void)0)
QV_QIC_MODEL(viper, TDRV_Init, kViper, install_routine(drive))
QV_QIC_MODEL(ancda2750, TDRV_Init, kAncda2750, (void)0)
QV_QIC_MODEL(ancda2800, TDRVancda2750_Init, kAncda2800, (void)0)
QV_QIC_MODEL(wt5525, TDRV_Init, kWt5525, (void)0)
QV_QIC_MODEL(wt51000, TDRVwt5525_Init, kWt51000, (void)0)
QV_QIC_MODEL(tdc3800, TDRV_Init, kTdc3800, install_routine(drive))
QV_QIC_MODEL(viper2525, TDRV_Init, kViper2525, install_routine(drive))
QV_QIC_MODEL(exb2502, TDRV_Init, kExb2502, (void)0)
QV_QIC_MODEL(exb2501, TDRV_Init, kExb2501, (void)0)

#undef QV_QIC_MODEL

void TDRVhi_Init(TDRV* drive, int target, int lun, SHA* adapter) {
  TDRV_Init(drive, target, lun, adapter);
  install_half(drive, HiCap::Fixed, kKindsCipher, 1);
  std::uint8_t inquiry[SDEV::kInquiryLength] = {};
  const std::uint32_t result = SDEV_GetInquiryInfo(drive, inquiry);
  // The low bits of INQUIRY byte 2 give the SCSI version. Version 1 sets extra to 0, and
  // GetStatistics then uses the base counters; another version or a failed INQUIRY sets 1 and
  // selects the log pages.
  static_cast<TDRVhalf*>(drive)->extra = result != 0 || (inquiry[2] & 0x0F) != 1 ? 1 : 0;
}

TDRV* TDRVtz87_New(int target, int lun, SHA* adapter) {
  // The object must be a TDRVtz87 from the start: its Init installs data, while the overriding
  // methods come from the class created here.
  return tape::make_drive<TDRVtz87>(TDRVtz87_Init, target, lun, adapter);
}
void TDRVtz87_Init(TDRV* drive, int target, int lun, SHA* adapter) {
  TDRVhi_Init(drive, target, lun, adapter);
  install_half(drive, HiCap::G9, kKindsTz87, static_cast<int>(std::size(kKindsTz87)));
}
TDRV* TDRVcipher860_New(int target, int lun, SHA* adapter) {
  return tape::make_drive<TDRVhalf>(TDRVcipher860_Init, target, lun, adapter);
}
void TDRVcipher860_Init(TDRV* drive, int target, int lun, SHA* adapter) {
  TDRVhi_Init(drive, target, lun, adapter);
  // Replaces the Fixed capacity that TDRVhi_Init has just installed, so it has to come second.
  install_half(drive, HiCap::G10, kKindsCipher, 1);
}
TDRV* TDRVcipher826_New(int target, int lun, SHA* adapter) {
  return tape::make_drive<TDRVhalf>(TDRVcipher826_Init, target, lun, adapter);
}
void TDRVcipher826_Init(TDRV* drive, int target, int lun, SHA* adapter) {
  TDRVhi_Init(drive, target, lun, adapter);
  // Differs from cipher860 in the capacity table alone: a tape of kind 24 has a capacity there and
  // none here.
  install_half(drive, HiCap::G11, kKindsCipher, 1);
}
