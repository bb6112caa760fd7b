// The emulated media changer and disk as devices.ini makes them, driven by
// raw commands: the element map and element status bytes, a move that loads
// a drive, the unit attentions, a disk formatted, written and read, and the
// errors of a wrong configuration.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "emulators/scsi/emulator.h"
#include "emulators/scsi/media_changer.h"
#include "emulators/scsi/tests/emulator_fixture_support.h"
#include "platform/os/home.h"
#include "platform/testing/scoped_home.h"

namespace qv::emul {
namespace {

using testing::Direction;
using testing::Reply;

const char* kDevices = R"(
[adapter 0]
[tape 0:2:0]
model = exabyte-exb-8200
[changer 0:5:0]
model = atl-acl
drives = 2
first_storage = 0x20
storage = 4
slot.0x20 = a.qvtape VOL001
cleaning.0x23 = CLN001
[disk 0:4:0]
medium = disk.img
blocks = 64
type = 7
)";

class ConfiguredChanger : public ::testing::Test {
 protected:
  void Load(const std::string& text, std::string* error = nullptr) {
    qv::os::make_dirs(home_.sub("state"));
    std::ofstream(home_.sub("state/devices.ini")) << text;
    std::string why;
    const bool ok = emulator_.load_config(home_.sub("state"), &why);
    if (error) {
      EXPECT_FALSE(ok);
      *error = why;
    } else {
      ASSERT_TRUE(ok) << why;
    }
  }

  // One command; the answer's data are the first `in` bytes (data in) or
  // `out` goes to the device.
  Reply Cmd(std::uint8_t target, std::initializer_list<std::uint8_t> cdb, std::uint32_t in = 0,
            std::vector<std::uint8_t> out = {}) {
    if (in)
      return testing::send_to(emulator_, cdb, Direction::kIn, std::vector<std::uint8_t>(in),
                              target);
    const Direction dir = out.empty() ? Direction::kNone : Direction::kOut;
    return testing::send_to(emulator_, cdb, dir, std::move(out), target);
  }

  qv::testing::ScopedHome home_;
  ManualClock clock_;
  Emulator emulator_{clock_};
};

TEST_F(ConfiguredChanger, ElementMapStatusAndMovesToTheByte) {
  Load(kDevices);
  // Power-on attention first, then the pages.
  EXPECT_EQ(Cmd(5, {0, 0, 0, 0, 0, 0}).code(), 0x2900);
  Reply map = Cmd(5, {0x1A, 0x08, 0x1D, 0, 24, 0}, 24);
  ASSERT_EQ(map.status, 0);
  EXPECT_EQ(map.data, (std::vector<std::uint8_t>{23, 0, 0, 0,    0x1D, 0x12, 0, 0, 0, 1, 0, 0x20,
                                                 0,  4, 0, 0x10, 0,    1,    0, 1, 0, 1, 0, 0}));
  Reply caps = Cmd(5, {0x1A, 0x08, 0x1F, 0, 24, 0}, 24);
  EXPECT_EQ(caps.data[4], 0x1F);
  EXPECT_EQ(caps.data[6], 0x0E);
  // Two storage elements from 0x22 with tags: one page, two descriptors.
  Reply st = Cmd(5, {0xB8, 0x12, 0, 0x22, 0, 2, 0, 0, 0, 200, 0, 0}, 200);
  ASSERT_EQ(st.status, 0);
  std::vector<std::uint8_t> want(200, 0);
  const std::uint8_t head[] = {0, 0x22, 0, 2, 0, 0, 0, 8 + 96, 2, 0x80, 0, 48, 0, 0, 0, 96};
  std::copy(std::begin(head), std::end(head), want.begin());
  want[16 + 1] = 0x22;
  want[16 + 2] = 0x08;  // empty
  std::fill(want.begin() + 28, want.begin() + 60, ' ');
  want[64 + 1] = 0x23;
  want[64 + 2] = 0x09;  // the cleaning cartridge
  std::fill(want.begin() + 76, want.begin() + 108, ' ');
  std::copy_n("CLN001", 6, want.begin() + 76);
  EXPECT_EQ(st.data, want);
  // A wrong type for the address, and an address that is no element.
  EXPECT_EQ(Cmd(5, {0xB8, 0x04, 0, 0x22, 0, 1, 0, 0, 0, 105, 0, 0}, 105).code(), 0x2101);
  EXPECT_EQ(Cmd(5, {0xA5, 0, 0, 0, 0, 0x99, 0, 1, 0, 0, 0, 0}).code(), 0x2101);

  // The move loads the tape drive.
  ASSERT_EQ(Cmd(5, {0xA5, 0, 0, 0, 0, 0x20, 0, 1, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(Cmd(2, {0, 0, 0, 0, 0, 0}).code(), 0x2800);  // medium changed
  EXPECT_EQ(Cmd(2, {0, 0, 0, 0, 0, 0}).status, 0);
  Reply drive = Cmd(5, {0xB8, 0x14, 0, 1, 0, 1, 0, 0, 0, 105, 0, 0}, 105);
  EXPECT_EQ(drive.data[18], 0x09);
  EXPECT_EQ(drive.data[22], 0x20);  // id valid
  EXPECT_EQ(drive.data[23], 2);
  EXPECT_EQ(drive.data[25], 0x80);  // source valid: slot 0x20
  EXPECT_EQ(drive.data[27], 0x20);
  EXPECT_EQ(std::string(drive.data.begin() + 28, drive.data.begin() + 34), "VOL001");
  EXPECT_EQ(Cmd(5, {0xA5, 0, 0, 0, 0, 0x20, 0, 1, 0, 0, 0, 0}).code(), 0x3B0E);
  ASSERT_EQ(Cmd(5, {0xA5, 0, 0, 0, 0, 0x23, 0, 0x21, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(Cmd(5, {0xA5, 0, 0, 0, 0, 0x01, 0, 0x21, 0, 0, 0, 0}).code(), 0x3B0D);

  // The door: every command but INQUIRY and REQUEST SENSE meets 28/00 once.
  emulator_.with_device(0, 5, 0,
                        [](EmulatedDevice& d) { static_cast<MediaChanger&>(d).open_door(); });
  EXPECT_EQ(Cmd(5, {0x12, 0, 0, 0, 56, 0}, 56).data[55], 0x01);  // reads bar codes
  EXPECT_EQ(Cmd(5, {0x07, 0, 0, 0, 0, 0}).code(), 0x2800);
  EXPECT_EQ(Cmd(5, {0x07, 0, 0, 0, 0, 0}).status, 0);
}

TEST_F(ConfiguredChanger, DiskIsFormattedWrittenAndRead) {
  Load(kDevices);
  EXPECT_EQ(Cmd(4, {0, 0, 0, 0, 0, 0}).code(), 0x2900);
  EXPECT_EQ(Cmd(4, {0x12, 0, 0, 0, 36, 0}, 36).data[0], 7);
  EXPECT_EQ(Cmd(4, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).code(), 0x3100);
  ASSERT_EQ(Cmd(4, {0x04, 0, 0, 0, 0, 0}).status, 0);
  Reply cap = Cmd(4, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  EXPECT_EQ(cap.data, (std::vector<std::uint8_t>{0, 0, 0, 63, 0, 0, 2, 0}));
  std::vector<std::uint8_t> block(512);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  ASSERT_EQ(Cmd(4, {0x0A, 0, 0, 9, 1, 0}, 0, block).status, 0);
  EXPECT_EQ(Cmd(4, {0x08, 0, 0, 9, 1, 0}, 512).data, block);
  EXPECT_EQ(Cmd(4, {0x08, 0, 0, 64, 1, 0}, 512).code(), 0x2100);
  ASSERT_EQ(Cmd(4, {0x1B, 0, 0, 0, 0x02, 0}).status, 0);  // eject
  EXPECT_EQ(Cmd(4, {0x08, 0, 0, 9, 1, 0}, 512).code(), 0x3A00);
}

TEST_F(ConfiguredChanger, WrongSectionsAreNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"[adapter 0]\n[changer 0:5:0]\nmodel = nonesuch\n", "unknown or missing model"},
      {"[adapter 0]\n[changer 0:5:0]\nmodel = atl-acl\ndrives = 3\n", "drive 3"},
      {"[adapter 0]\n[changer 0:5:0]\nmodel = atl-acl\nslot.0x20 = ../x VOL\n", "media/"},
      {"[adapter 0]\n[changer 0:5:0]\nmodel = atl-acl\nslot.0x99 = a VOL\n", "slot.0x99"},
      {"[adapter 0]\n[changer 0:5:0]\nmodel = atl-acl\nstorage = 70000\n", "storage"},
      {"[adapter 0]\n[disk 0:4:0]\nmedium = d.img\ntype = 3\n", "type"},
      {"[adapter 0]\n[disk 0:4]\nmedium = d.img\n", "address"},
  };
  for (auto [text, part] : cases) {
    std::string error;
    Emulator fresh(clock_);
    qv::os::make_dirs(home_.sub("state"));
    std::ofstream(home_.sub("state/devices.ini")) << text;
    EXPECT_FALSE(fresh.load_config(home_.sub("state"), &error)) << text;
    EXPECT_NE(error.find(part), std::string::npos) << text << " -> " << error;
  }
}

}  // namespace
}  // namespace qv::emul
