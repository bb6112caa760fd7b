// The device server's inventory of the emulated SCSI devices: drives with
// and without a medium, their label blocks, a changer's elements by volume
// tag, and drives that do not answer; the element status report is read
// only as far as it goes.
#include "emulators/devserver/scsi_inventory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "emulators/scsi/faults.h"
#include "platform/byte_codec.h"
#include "drivers/fenmoth/tests/emulated_media.h"

namespace {

using qv::fenmoth::testing::EmulatedMedia;

bool has(const qv::devserver::Inventory& inv, const std::string& label, const std::string& place,
         bool blank = false) {
  return std::any_of(inv.media.begin(), inv.media.end(), [&](const qv::jcm::MediaEntry& m) {
    return m.label == label && m.place == place && m.blank == blank;
  });
}

TEST(ScsiInventory, DrivesAndAChangerListWhatTheyHold) {
  EmulatedMedia media(2, "exabyte-exb-210");
  ASSERT_NO_FATAL_FAILURE(media.add_drives());
  ASSERT_NO_FATAL_FAILURE(media.stock_library());
  ASSERT_NO_FATAL_FAILURE(media.label_tape("wed", "{SIDNA}WEDNESDAY"));
  ASSERT_NO_FATAL_FAILURE(media.insert(0, "wed"));
  qv::devserver::ScsiDeviceSource source;
  const qv::devserver::Inventory inv = source.Scan();
  ASSERT_EQ(inv.devices.size(), 3u);  // two drives and the changer
  for (const auto& d : inv.devices) EXPECT_EQ(d.flags, 0) << d.name;
  EXPECT_TRUE(has(inv, "WEDNESDAY", "Drive 2"));
  EXPECT_TRUE(has(inv, "VOL001", "Slot 32"));
  EXPECT_TRUE(has(inv, "VOL002", "Slot 33"));
  EXPECT_TRUE(has(inv, "VOL003", "Slot 35"));
  // The drive without a medium lists nothing.
  EXPECT_EQ(std::count_if(inv.media.begin(), inv.media.end(),
                          [](const auto& m) { return m.place == "Drive 3"; }),
            0);
}

TEST(ScsiInventory, ABlankTapeIsBlankAndADriveThatDoesNotAnswerIsFlagged) {
  EmulatedMedia media(2);
  ASSERT_NO_FATAL_FAILURE(media.insert(0, "fresh"));
  ASSERT_NO_FATAL_FAILURE(media.insert(1, "gone"));
  std::string error;
  auto fault = qv::emul::parse_fault("target=3 action=hardware-error", &error);
  ASSERT_TRUE(fault) << error;
  media.emulator_->add_fault(*fault);
  qv::devserver::ScsiDeviceSource source;
  const qv::devserver::Inventory inv = source.Scan();
  ASSERT_EQ(inv.devices.size(), 2u);
  EXPECT_EQ(inv.devices[0].flags, 0);
  EXPECT_EQ(inv.devices[1].flags, JCM_DEVICE_NOT_READY);
  EXPECT_TRUE(has(inv, "", "Drive 2", /*blank=*/true));
}

TEST(ElementStatus, DescriptorsAreReadOnlyWithinTheReportAndItsPages) {
  // One storage page with two 52-byte descriptors (primary tags), the
  // report header counting both; then the same report cut short.
  std::vector<std::uint8_t> r(8 + 8 + 2 * 52, 0);
  qv::put_be16(r.data() + 2, 2);
  qv::put_be24(r.data() + 5, static_cast<std::uint32_t>(r.size() - 8));
  r[8] = 2;
  r[9] = 0x80;
  qv::put_be16(r.data() + 10, 52);
  qv::put_be24(r.data() + 13, 2 * 52);
  qv::put_be16(r.data() + 16, 0x20);
  r[18] = 1;
  std::memcpy(r.data() + 16 + 12, "VOL001  ", 8);
  qv::put_be16(r.data() + 68, 0x21);
  auto all = qv::devserver::parse_element_status(r.data(), r.size());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].full);
  EXPECT_EQ(all[0].tag, "VOL001");
  EXPECT_EQ(all[1].address, 0x21);
  EXPECT_FALSE(all[1].full);
  EXPECT_EQ(qv::devserver::parse_element_status(r.data(), r.size() - 1).size(), 1u);
  EXPECT_TRUE(qv::devserver::parse_element_status(r.data(), 7).empty());
  // A page that claims descriptors of length 0 stops the walk.
  qv::put_be16(r.data() + 10, 0);
  EXPECT_TRUE(qv::devserver::parse_element_status(r.data(), r.size()).empty());
}

}  // namespace
