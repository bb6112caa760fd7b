// Every tape model of the device table driven through kestrin against its
// personality in the SCSI device emulator: write, file marks, space, locate,
// read position, capacity and remaining, erase, unload and load, at blocks
// of 512 bytes, 1 KiB, 64 KiB and in variable-block mode; then the models'
// own rules that the emulated tapes show.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "emulators/scsi/emulator.h"
#include "foundation/clock.h"
#include "platform/byte_codec.h"
#include "platform/scsiport/scsi_port.h"
#include "platform/testing/scoped_home.h"
#include "scsi/tape_drive.h"
#include "scsi/tape_pool.h"

namespace {

namespace emul = qv::emul;

emul::ManualClock* g_clock = nullptr;
void clock_sleep(std::uint32_t ms) {
  if (g_clock) g_clock->sleep_ms(ms);
}

bool in(const std::string& object, std::initializer_list<const char*> list) {
  for (const char* o : list)
    if (object == o) return true;
  return false;
}

// One emulated drive of a model on adapter 0, target 2, found by the scan.
class ModelBench {
 public:
  explicit ModelBench(const emul::TapeModel& model, emul::TapeMediumOptions blank = {}) {
    emulator_ = std::make_unique<emul::Emulator>(clock_);
    emulator_->add_adapter("qvemul", 7);
    emul::TapeDriveConfig cfg;
    cfg.model = model;
    cfg.blank = blank;
    tape_ = emulator_->add_tape(0, 2, 0, cfg);
    std::string err;
    ok_ = tape_ && emulator_->insert_tape(0, 2, 0, home_.sub("tape.qvtape"), &err);
    qv::scsiport::install_port(emulator_->port());
    g_clock = &clock_;
    qv::set_sleep_hook(clock_sleep);
    std::uint32_t error = 1;
    sha_ = SHA_New(&error, 0);
    pool_ = TDP_New();
    if (ok_ && TDP_AddAll(pool_, TDRV_c_SupportedDrives(), sha_) == 0 && pool_->count == 1) {
      (void)CL_Get(pool_, 0, &drive_);
      (void)SDEV_IsReady(drive_);  // the medium-changed attention
    }
  }
  ~ModelBench() {
    TDP_Delete(pool_);
    SHA_Delete(sha_);
    qv::set_sleep_hook(nullptr);
    g_clock = nullptr;
    qv::scsiport::install_port(nullptr);
  }
  TDRV* drive() const { return drive_; }
  emul::Emulator& emulator() { return *emulator_; }

  // The opcodes sent since the last call.
  std::vector<std::uint8_t> sent() {
    std::vector<std::uint8_t> ops;
    for (const auto& c : emulator_->recorded()) ops.push_back(c.cdb[0]);
    emulator_->clear_recorded();
    return ops;
  }

 private:
  qv::testing::ScopedHome home_;
  emul::ManualClock clock_;
  std::unique_ptr<emul::Emulator> emulator_;
  emul::EmulatedDevice* tape_ = nullptr;
  bool ok_ = false;
  SHA* sha_ = nullptr;
  TDP* pool_ = nullptr;
  TDRV* drive_ = nullptr;
};

// How the model reports its position.
enum class Position { None, Bytes10, Block3, Block4 };
Position position_form(const std::string& o) {
  if (o == "exb8200") return Position::None;
  if (o == "exb8200sx") return Position::Bytes10;
  if (in(o, {"viper", "wt5525", "wt51000", "tdc3800", "viper2525"})) return Position::Block3;
  return Position::Block4;
}

std::uint32_t block_of(const TAD& a) {
  return a.length == 10 ? qv::get_be32(a.address) : a.block_number();
}

TAD address_of(Position form, std::uint32_t block) {
  TAD a{};
  if (form == Position::Bytes10) {
    std::uint8_t bytes[10] = {};
    qv::put_be32(bytes, block);
    TAD_Load(&a, 0, 10, bytes);
  } else {
    TAD_LoadBinary(&a, TAD_CURRENT_PARTITION, block, form == Position::Block3 ? 3 : 4);
  }
  return a;
}

// The models whose remaining capacity is their capacity less what the
// blocks before the position hold.
bool remaining_by_position(const std::string& o) {
  return in(o, {"wt9500", "tdc4100", "tdc4200", "tdc4222", "ibm4100", "ancda2750", "ancda2800",
                "cipher860", "cipher826"});
}
bool remaining_unsupported(const std::string& o) {
  return in(o, {"viper", "wt5525", "wt51000", "tdc3800", "viper2525", "exb2502", "exb2501"});
}
// Statistics in KB from the counted blocks and their length.
bool statistics_by_blocks(const std::string& o) {
  return in(o, {"wt9500", "tdc4100", "tdc4200", "tdc4222", "ibm4100", "ancda2750", "ancda2800"});
}

struct Case {
  const emul::TapeModel* model;
  std::uint32_t block;  // 0: variable-block mode
};

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const emul::TapeModel& m : emul::tape_models())
    for (std::uint32_t block : {512u, 1024u, 65536u, 0u}) cases.push_back({&m, block});
  return cases;
}

class EveryModel : public ::testing::TestWithParam<Case> {};

TEST_P(EveryModel, WritesPositionsMeasuresErasesAndReloads) {
  const Case c = GetParam();
  const std::string object = c.model->drive_object;
  emul::TapeMediumOptions blank;
  // Half-inch drives know their capacity by the tape's density.
  if (c.model->technology == "hi") blank.density = 23;
  ModelBench bench(*c.model, blank);
  TDRV* d = bench.drive();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->PrepareMedia(), 0u);
  ASSERT_EQ(d->SetBlockSize(c.block), 0u);
  std::uint32_t size = 1;
  ASSERT_EQ(TDRV_BlockSize(d, &size), 0u);
  EXPECT_EQ(size, c.block);

  // Five records around a file mark: 0-2, mark 3, 4-5.
  const std::uint32_t record = c.block ? c.block : 1000;
  std::vector<std::uint8_t> data(record * 3);
  auto write = [&](int first, int n) {
    for (int i = 0; i < n * static_cast<int>(record); ++i)
      data[static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(first + i / static_cast<int>(record));
    if (c.block) return d->Write(data.data(), static_cast<std::uint32_t>(n));
    std::uint32_t result = 0;
    for (int i = 0; i < n && result == 0; ++i)
      result = d->Write(data.data() + static_cast<std::size_t>(i) * record, record);
    return result;
  };
  ASSERT_EQ(write(0, 3), 0u);
  ASSERT_EQ(TDRV_WriteFileMark(d, 1), 0u);
  ASSERT_EQ(write(4, 2), 0u);

  const Position form = position_form(object);
  TAD here{};
  if (form == Position::None) {
    EXPECT_EQ(d->ReadPosition(&here), TD_ERR_NOT_SUPPORTED);
    TAD start = address_of(Position::Block4, 1);
    EXPECT_EQ(d->Locate(&start), TD_ERR_NOT_SUPPORTED);
  } else {
    ASSERT_EQ(d->ReadPosition(&here), 0u);
    EXPECT_EQ(block_of(here), 6u);
  }

  std::uint32_t capacity = 0, remaining = 0;
  const std::uint32_t cap_result = d->GetCapacity(0, &capacity);
  const std::uint32_t rem_result = d->GetRemainingCapacity(0, &remaining);
  EXPECT_EQ(d->GetCapacity(1, &capacity) != 0 || object.rfind("sdt", 0) == 0 ||
                c.model->technology == "hb",
            true);
  if (remaining_by_position(object)) {
    ASSERT_EQ(cap_result, 0u);
    ASSERT_EQ(d->GetCapacity(0, &capacity), 0u);
    if (c.block == 0) {
      // A position in variable blocks tells nothing of the bytes behind it.
      EXPECT_EQ(rem_result, TD_ERR_NOT_SUPPORTED);
    } else {
      ASSERT_EQ(rem_result, 0u);
      const std::uint64_t used = 6ull * c.block / 1024;
      EXPECT_EQ(remaining, capacity - used);
    }
  } else if (remaining_unsupported(object)) {
    EXPECT_EQ(rem_result, TD_ERR_NOT_SUPPORTED);
    EXPECT_EQ(remaining, 0xFFFFFFFFu);
  } else {
    EXPECT_EQ(rem_result, 0u);
  }
  if (statistics_by_blocks(object)) {
    TDRV_STATISTICS s{};
    ASSERT_EQ(d->GetStatistics(&s), 0u);
    const std::uint64_t kb = c.block ? 5ull * c.block / 1024 : 5ull * record / 1024;
    EXPECT_EQ(s.write_amount(), kb);
  }

  if (form != Position::None) {
    TAD second = address_of(form, 1);
    ASSERT_EQ(d->Locate(&second), 0u);
    ASSERT_EQ(d->ReadPosition(&here), 0u);
    EXPECT_EQ(block_of(here), 1u);
  }
  ASSERT_EQ(d->Rewind(0), 0u);
  ASSERT_EQ(TDRV_SpaceFileMark(d, 1), 0u);
  std::vector<std::uint8_t> back(record, 0xEE);
  ASSERT_EQ(d->Read(back.data(), c.block ? 1 : record), 0u);
  EXPECT_EQ(back[0], 4);
  EXPECT_EQ(back[record - 1], 4);
  ASSERT_EQ(d->SpaceBlocks(-1), 0u);
  ASSERT_EQ(d->Read(back.data(), c.block ? 1 : record), 0u);
  EXPECT_EQ(back[0], 4);

  // Erase: the base model counts two partitions and cannot read its
  // position, so it refuses; the 8200SX counts two as well, and the start of
  // a partition is the all-zero address its Locate refuses.
  const std::uint32_t erased = TDRV_Erase(d, 0);
  if (form == Position::None) {
    EXPECT_EQ(erased, TD_ERR_NOT_SUPPORTED);
  } else if (form == Position::Bytes10) {
    EXPECT_EQ(erased, TD_ERR_HARDWARE_POSITIONING);
  } else {
    ASSERT_EQ(erased, 0u);
    ASSERT_EQ(d->ReadPosition(&here), 0u);
    EXPECT_EQ(block_of(here), 0u);
    EXPECT_EQ(d->Read(back.data(), c.block ? 1 : record), TD_ERR_BLANK_CHECK);
  }
  EXPECT_EQ(TDRV_EjectTape(d, 1), 0u);
  EXPECT_EQ(TDRV_LoadTape(d), 0u);
}

// The statistics whose amounts come from the drive's own byte counts, as
// the emulated 8 mm and half-inch drives lay them out on their log pages.
TEST(ModelStatistics, ByteCountsOfTheLogPagesBecomeKb) {
  struct Case {
    const char* model;
    std::uint32_t written_kb;
  } cases[] = {
      {"exabyte-exb-8505", 96},  // 98,304 bytes / 1024
      {"exabyte-exb-8205", 96},
      {"dec-tz87", 98304 / 8192 + 1},  // in 8 KB units, plus one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    ModelBench bench(*emul::find_tape_model(c.model));
    TDRV* d = bench.drive();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->PrepareMedia(), 0u);
    ASSERT_EQ(d->ClearCounters(), 0u);
    ASSERT_EQ(d->SetBlockSize(0), 0u);
    std::vector<std::uint8_t> block(32768, 0x5C);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(d->Write(block.data(), 32768), 0u);
    TDRV_STATISTICS s{};
    ASSERT_EQ(d->GetStatistics(&s), 0u);
    EXPECT_EQ(s.write_amount(), c.written_kb);
    EXPECT_EQ(s.read_amount(), std::string(c.model) == "dec-tz87" ? 1u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, EveryModel, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.model->name + "_" +
                                              (info.param.block ? std::to_string(info.param.block)
                                                                : std::string("variable"));
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
