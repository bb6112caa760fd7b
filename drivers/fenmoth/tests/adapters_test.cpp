// The media driver finds drives on every host adapter of the port: a tape
// drive on a second adapter (an iSCSI target beside the device emulator,
// say) is scanned and added like one on the first.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "drivers/fenmoth/media_driver.h"
#include "emulators/scsi/emulator.h"
#include "foundation/error_record.h"
#include "platform/scsiport/scsi_port.h"
#include "platform/testing/scoped_home.h"
#include "foundation/clock.h"
#include "scsi/scratch_memory.h"

namespace {

qv::emul::ManualClock* g_clock = nullptr;
void clock_sleep(std::uint32_t ms) { g_clock->advance(ms); }

TEST(MediaDriverAdapters, ADriveOnTheSecondAdapterIsFoundAndAdded) {
  qv::testing::ScopedHome home;
  qv::emul::ManualClock clock;
  qv::emul::Emulator emulator(clock);
  emulator.add_adapter("qvemul", 7);
  emulator.add_adapter("qvemul", 7);
  qv::emul::TapeDriveConfig tape;
  tape.model = *qv::emul::find_tape_model("exabyte-exb-8505");
  ASSERT_NE(emulator.add_tape(0, 2, 0, tape), nullptr);
  ASSERT_NE(emulator.add_tape(1, 4, 0, tape), nullptr);
  qv::scsiport::install_port(emulator.port());
  g_clock = &clock;
  qv::set_sleep_hook(clock_sleep);
  MEDIA_DRIVE_LIST* list = MD_NewDriveList();
  ASSERT_EQ(EH_Consume(MD_ScanDrives(list, MD_ScanValue())), 0u);
  char buffer[64];
  EXPECT_EQ(EH_Consume(MD_AddDriveAt(list, MD_ScanValue(), 2, 0, 0, buffer)), 0u);
  EXPECT_EQ(EH_Consume(MD_AddDriveAt(list, MD_ScanValue(), 4, 0, 1, buffer)), 0u)
      << "the drive on adapter 1";
  EXPECT_NE(MD_FindDrive(list, qv::fenmoth::drive_key(1, 4, 0).data()), nullptr);
  EXPECT_NE(MD_FindDrive(list, qv::fenmoth::drive_key(0, 2, 0).data()), nullptr);
  MD_DeleteDriveList(list);
  SMEM_Detach();
  qv::set_sleep_hook(nullptr);
  qv::scsiport::install_port(nullptr);
  g_clock = nullptr;
}

}  // namespace
