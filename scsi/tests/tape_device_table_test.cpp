// The tape device table against the expected rows: every row in its order,
// the revision tests, which rows share a model, each row's model by its
// fixed traits, and the rows that an earlier, shorter prefix shadows.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/scoped_home.h"
#include "scsi/tape_drive.h"

namespace {

struct Row {
  const char* vendor;
  const char* product;
  const char* model;  // the constructor's model tag
};

// The table as specified, rows 0 to 76.
const Row kRows[] = {
    {"AIWA", "GD-201", "gd201"},
    {"ARCHIVE", "ANCDA 2750", "ancda2750"},
    {"ARCHIVE", "ANCDA 2800", "ancda2800"},
    {"ARCHIVE", "Python", "archdatA"},
    {"ARCHIVE", "Python", "archdatB"},
    {"ARCHIVE", "IBM4326", "archdatB"},
    {"ARCHIVE", "4326", "archdatB"},
    {"ARCHIVE", "4586", "archdatB"},
    {"ARCHIVE", "VIPER 2525", "viper2525"},
    {"ARCHIVE", "VIPER", "viper"},
    {"CIPHER", "L826s", "cipher826"},
    {"CIPHER", "T826s", "cipher826"},
    {"CIPHER", "L860s", "cipher860"},
    {"CIPHER", "T860s", "cipher860"},
    {"CONNER", "CTMS", "ctms"},
    {"DEC", "TLZ06", "archdatB"},
    {"DEC", "TLZ07", "archdatB"},
    {"DEC", "TLZ6", "archdatB"},
    {"DEC", "TLZ7", "archdatB"},
    {"DEC", "TZ86", "cipher860"},
    {"DEC", "TZ867", "cipher860"},
    {"DEC", "THZ02", "cipher860"},
    {"DEC", "THZ27", "cipher860"},
    {"DEC", "TZ87", "tz87"},
    {"DEC", "TZ875", "tz87"},
    {"DEC", "TZ877", "tz87"},
    {"DEC", "TZ88", "tz87"},
    {"DEC", "DLT2000", "tz87"},
    {"DEC", "DLT2500", "tz87"},
    {"DEC", "DLT2700", "tz87"},
    {"DEC", "DLT4", "tz87"},
    {"EXABYTE", "EXB-2501", "exb2501"},
    {"EXABYTE", "EXB-2502", "exb2502"},
    {"EXABYTE", "EXB-4200 ", "exb4200"},
    {"EXABYTE", "EXB-4200c", "exb4200c"},
    {"EXABYTE", "EXB-8200", "exb8200"},
    {"EXABYTE", "EXB-8500", "exb8500"},
    {"EXABYTE", "8200SX", "exb8200sx"},
    {"EXABYTE", "EXB8500C", "exb8505"},
    {"EXABYTE", "EXB-8505", "exb8505"},
    {"EXABYTE", "IBM-8505", "exb8505"},
    {"EXABYTE", "EXB-8205", "exb8205"},
    {"HP", "HP35470", "hp35470"},
    {"HP", "HP35480", "hp35480"},
    {"HP", "C1533", "c1533"},
    {"HP", "C1553", "c1533"},
    {"IBM", "HP35480", "hp35480"},
    {"Legacy", "4000D", "legacy4000"},
    {"Legacy", "8000D", "legacy8000"},
    {"MDI", "SE1300D", "hp35470"},
    {"MDI", "SE2000D", "hp35480"},
    {"MDI", "SE2000DF", "c1533"},
    {"MDI", "SE2000DC", "c1533"},
    {"Q", "DLT4", "tz87"},
    {"R-BYTE", "RB100", "exb4200"},
    {"R-BYTE", "RB150", "exb4200c"},
    {"SONY", "SDT-2000", "sdt2000"},
    {"SONY", "SDT-4000", "sdt4000"},
    {"SONY", "SDT-5000", "sdt4000"},
    {"SONY", "SDT-5200", "sdt4000"},
    {"STK", "4097", "tz87"},
    {"STK", "9707", "tz87"},
    {"TANDBERG", " TDC 3800", "tdc3800"},
    {"TANDBERG", " TDC 4100", "tdc4100"},
    {"TANDBERG", " IBM 4100", "ibm4100"},
    {"TANDBERG", " TDC 4200", "tdc4200"},
    {"TANDBERG", " TDC 4222", "tdc4222"},
    {"WangDAT", "Model 1300", "wangdat1300"},
    {"WangDAT", "Model 3100", "wangdat1300"},
    {"WangDAT", "Model 2600", "wangdat2600"},
    {"WangDAT", "Model 3200", "legacy4000"},
    {"WangDAT", "Model 3300DX", "legacy8000"},
    {"WangDAT", "Model 3400DX", "legacy8000"},
    {"WANGTEK ", "5150ES", "viper"},
    {"WANGTEK ", "5525ES", "wt5525"},
    {"WANGTEK ", "51000", "wt51000"},
    {"WANGTEK ", "9500", "wt9500"},
};

// The fixed traits of each model: technology code, ModelValue where it
// does not depend on the tape, and its media kinds.
struct Traits {
  const char* code;
  int model_value;  // -1: by media kind
  std::vector<std::uint32_t> kinds;
};
const std::map<std::string, Traits> kModels = {
    {"exb8200", {"ha", 140, {20}}},
    {"exb8200sx", {"ha", 140, {20}}},
    {"exb8205", {"ha", 140, {144, 20}}},
    {"exb8500", {"ha", 140, {133, 20}}},
    {"exb8505", {"ha", 140, {133, 20}}},
    {"wangdat2600", {"hb", 120, {19, 147}}},
    {"wangdat1300", {"hb", 120, {19}}},
    {"sdt2000", {"hb", 120, {19}}},
    {"sdt4000", {"hb", 120, {19}}},
    {"legacy4000", {"hb", 120, {19}}},
    {"legacy8000", {"hb", 120, {19}}},
    {"hp35470", {"hb", 120, {19}}},
    {"hp35480", {"hb", 120, {19}}},
    {"c1533", {"hb", 120, {19}}},
    {"exb4200", {"hb", 120, {19}}},
    {"exb4200c", {"hb", 120, {19}}},
    {"archdatA", {"hb", 120, {19}}},
    {"archdatB", {"hb", 120, {19}}},
    {"gd201", {"hb", 120, {19}}},
    {"wt9500", {"sc", 4, {40, 34, 30, 21, 17, 16}}},
    {"tdc4100", {"sc", 4, {21, 17, 16, 15}}},
    {"tdc4200", {"sc", 4, {34, 21, 17, 16, 15}}},
    {"tdc4222", {"sc", 4, {34, 21, 17, 16, 15}}},
    {"ibm4100", {"sc", 4, {21, 17, 16, 15}}},
    {"ctms", {"sc", -1, {41}}},
    {"viper", {"sc", 4, {16, 15}}},
    {"ancda2750", {"sc", 4, {21, 18, 17, 16, 15}}},
    {"ancda2800", {"sc", 4, {34, 21, 18, 17, 16, 15}}},
    {"wt5525", {"sf", -1, {15, 16, 17}}},
    {"wt51000", {"sf", -1, {21, 17, 16, 15}}},
    {"tdc3800", {"sf", -1, {15, 16, 17}}},
    {"viper2525", {"sf", -1, {15, 16, 17}}},
    {"exb2502", {"sf", 4, {146, 147}}},
    {"exb2501", {"sf", 4, {146}}},
    {"tz87", {"hi", 60, {10, 22, 23, 24, 25, 128, 129, 257, 26, 130, 131}}},
    {"cipher860", {"hi", 60, {10}}},
    {"cipher826", {"hi", 60, {10}}},
};

std::string field(const char* bytes, std::size_t n) {
  return std::string(bytes, strnlen(bytes, n));
}

// INQUIRY data of a drive: type 1, blank-padded identification.
std::vector<std::uint8_t> inquiry(const std::string& vendor, const std::string& product,
                                  char revision = '1') {
  std::vector<std::uint8_t> inq(66, 0);
  inq[0] = 1;
  std::memset(&inq[8], ' ', 28);
  std::memcpy(&inq[8], vendor.data(), vendor.size());
  std::memcpy(&inq[16], product.data(), product.size());
  inq[32] = static_cast<std::uint8_t>(revision);
  return inq;
}

int row_of(const std::vector<std::uint8_t>& inq) {
  const SUPPORTED_DEVICE* row = SHA_c_MatchDevice(TDRV_c_SupportedDrives(), inq.data());
  return row ? static_cast<int>(row - TDRV_c_SupportedDrives()) : -1;
}

TEST(TapeDeviceTable, RowsStandInTheirOrder) {
  const SUPPORTED_DEVICE* table = TDRV_c_SupportedDrives();
  constexpr std::size_t kCount = std::size(kRows);
  ASSERT_EQ(kCount, 77u);
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_FALSE(table[i].is_end()) << i;
    EXPECT_EQ(field(table[i].vendor(), 8), kRows[i].vendor) << i;
    EXPECT_EQ(field(table[i].product(), 16), kRows[i].product) << i;
    EXPECT_NE(table[i].constructor, nullptr) << i;
    EXPECT_EQ(table[i].revision_test != nullptr, i == 3 || i == 4) << i;
  }
  EXPECT_TRUE(table[kCount].is_end());
  EXPECT_EQ(field(table[kCount].vendor(), 8), "**END**");
}

TEST(TapeDeviceTable, RowsOfOneModelShareTheirConstructorAndNoOthers) {
  const SUPPORTED_DEVICE* table = TDRV_c_SupportedDrives();
  for (std::size_t i = 0; i < std::size(kRows); ++i)
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_EQ(table[i].constructor == table[j].constructor,
                std::string(kRows[i].model) == kRows[j].model)
          << i << " " << j;
}

TEST(TapeDeviceTable, EachRowBuildsItsModel) {
  qv::testing::ScopedHome home;
  SHA adapter;  // no port: the half-inch Init's INQUIRY fails, nothing else is sent
  adapter.open_failed = true;
  const SUPPORTED_DEVICE* table = TDRV_c_SupportedDrives();
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(kRows[i].model);
    SDEV* device = table[i].constructor(2, 0, &adapter);
    auto* drive = dynamic_cast<TDRV*>(device);
    ASSERT_NE(drive, nullptr);
    const Traits& t = kModels.at(kRows[i].model);
    EXPECT_STREQ(drive->TechnologyCode(), t.code);
    if (t.model_value >= 0) {
      EXPECT_EQ(drive->ModelValue(), t.model_value);
    }
    EXPECT_EQ(drive->ModelFlag(), t.code[0] == 's' ? 0 : 1);
    const std::uint32_t* kinds = nullptr;
    const int n = drive->GetMediaKinds(&kinds);
    EXPECT_EQ(std::vector<std::uint32_t>(kinds, kinds + n), t.kinds);
    EXPECT_EQ(drive->target, 2);
    TDRV_Delete(drive);
  }
}

TEST(TapeDeviceTable, InquiryDataSelectTheFirstMatchingRow) {
  struct Case {
    const char* vendor;
    const char* product;
    char revision;
    int row;
  } cases[] = {
      {"ARCHIVE", "Python 25501", '2', 3},  // first revision byte at most '2'
      {"ARCHIVE", "Python 25501", '0', 3},
      {"ARCHIVE", "Python 25501", '3', 4},  // above '2'
      {"ARCHIVE", "VIPER 2525 25462", '1', 8},
      {"ARCHIVE", "VIPER 150  21247", '1', 9},
      {"EXABYTE", "EXB-4200", '1', 33},  // the blank after it is the row's
      {"EXABYTE", "EXB-4200c", '1', 34},
      {"EXABYTE", "EXB-8200", '1', 35},
      {"TANDBERG", " TDC 4222", '1', 66},
      {"TANDBERG", "TDC 4222", '1', -1},  // the leading blank is the row's
      {"WANGTEK", "5525ES SCSI", '1', 74},
      {"QUANTUM", "DLT4000", '1', 53},  // vendor and product are prefixes
      {"SONY", "SDT-9000", '1', -1},
      {"EXABYTE", "EXB-8505SMBANSH2", '1', 39},
  };
  for (const Case& c : cases)
    EXPECT_EQ(row_of(inquiry(c.vendor, c.product, c.revision)), c.row) << c.product;
}

// A row whose prefix begins with an earlier row's prefix of the same vendor
// is never reached: the earlier row wins. The table keeps the order it was
// given. Rows 20, 24 and 25 fall to rows of the same model; rows 51 and 52
// ("SE2000DF", "SE2000DC") fall to row 50, so those drives get the 35480
// model rather than the C1533 one.
TEST(TapeDeviceTable, RowsShadowedByAnEarlierPrefixAreNeverReached) {
  const std::map<int, int> shadowed = {{20, 19}, {24, 23}, {25, 23}, {51, 50}, {52, 50}};
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const char revision = i == 4 ? '3' : '1';
    const int want = shadowed.count(static_cast<int>(i)) ? shadowed.at(static_cast<int>(i))
                                                         : static_cast<int>(i);
    EXPECT_EQ(row_of(inquiry(kRows[i].vendor, kRows[i].product, revision)), want) << i;
  }
  // Every other pair of the same vendor where one prefix starts the other
  // stands longer first.
  for (std::size_t i = 0; i < std::size(kRows); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      const std::string a = kRows[j].product, b = kRows[i].product;
      if (std::string(kRows[i].vendor) != kRows[j].vendor || a == b) continue;
      if (b.rfind(a, 0) == 0) {
        EXPECT_TRUE(shadowed.count(static_cast<int>(i))) << i << " after " << j;
      }
    }
  EXPECT_STREQ(kRows[50].model, "hp35480");
  EXPECT_STREQ(kRows[51].model, "c1533");
}

}  // namespace
