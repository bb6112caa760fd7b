// Test fixture support: SCSI device emulators in this process with tape
// drives (and optionally a changer), the port layer pointed at them, the
// device library's waits on the emulator's clock, and a media driver list
// whose drives are the emulated ones. Used by the media driver, autoloader
// and media manager tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/fenmoth/media_driver.h"
#include "emulators/scsi/emulator.h"
#include "emulators/scsi/media_changer.h"
#include "foundation/clock.h"
#include "platform/scsiport/scsi_port.h"
#include "platform/testing/scoped_home.h"
#include "scsi/scratch_memory.h"

namespace qv::fenmoth::testing {

inline qv::emul::ManualClock* g_media_clock = nullptr;
inline void media_clock_sleep(std::uint32_t ms) {
  if (g_media_clock) g_media_clock->sleep_ms(ms);
}

class EmulatedMedia {
 public:
  static constexpr std::uint8_t kChangerTarget = 5;
  static constexpr std::uint16_t kSlot0 = 0x20;
  static constexpr std::uint16_t kMailSlot = 0x10;
  static constexpr std::uint16_t kDrive0 = 0x01;

  // Tape drives at targets 2, 3, ...; with a changer, it is at target 5 and
  // holds those drives as data transfer elements 0x01, 0x02, ...
  explicit EmulatedMedia(int drives = 1, const char* changer_model = nullptr,
                         const char* tape_model = "exabyte-exb-8505") {
    emulator_ = std::make_unique<qv::emul::Emulator>(clock_);
    emulator_->add_adapter("qvemul", 7);
    qv::emul::TapeDriveConfig tape;
    tape.model = *qv::emul::find_tape_model(tape_model);
    for (int i = 0; i < drives; ++i) {
      tapes_.push_back(emulator_->add_tape(0, static_cast<std::uint8_t>(2 + i), 0, tape));
      EXPECT_NE(tapes_.back(), nullptr);
    }
    if (changer_model) {
      qv::emul::ChangerConfig cfg;
      cfg.model = *qv::emul::find_changer_model(changer_model);
      for (int i = 0; i < drives; ++i)
        cfg.drives.push_back({static_cast<std::uint8_t>(2 + i), tapes_[i]});
      auto changer = std::make_unique<qv::emul::MediaChanger>(cfg);
      changer_ = changer.get();
      EXPECT_TRUE(emulator_->add_device(0, kChangerTarget, 0, std::move(changer)));
    }
    qv::scsiport::install_port(emulator_->port());
    g_media_clock = &clock_;
    qv::set_sleep_hook(media_clock_sleep);
    list_ = MD_NewDriveList();
  }

  ~EmulatedMedia() {
    MD_DeleteDriveList(list_);
    SMEM_Detach();
    qv::set_sleep_hook(nullptr);
    g_media_clock = nullptr;
    qv::scsiport::install_port(nullptr);
  }

  // A tape file of this test's home (created blank when missing).
  std::string tape_file(const std::string& name) { return home_.sub(name + ".qvtape"); }

  void insert(int drive, const std::string& name) {
    std::string err;
    ASSERT_TRUE(
        emulator_->insert_tape(0, static_cast<std::uint8_t>(2 + drive), 0, tape_file(name), &err))
        << err;
  }

  // Scans and adds every emulated drive to the list.
  void add_drives() {
    ERRREC* e = MD_ScanDrives(list_, MD_ScanValue());
    ASSERT_EQ(e, nullptr);
    for (std::size_t i = 0; i < tapes_.size(); ++i) {
      char buffer[64];
      ASSERT_EQ(MD_AddDriveAt(list_, MD_ScanValue(), static_cast<int>(2 + i), 0, 0, buffer),
                nullptr);
    }
  }

  // Labels a tape file through the drive `through` (which must be free) and
  // takes the tape out again.
  void label_tape(const std::string& name, const char* text, int through = 1) {
    insert(through, name);
    MEDIA_DRIVE* d = drive(through);
    ASSERT_NE(d, nullptr);
    ERRREC* e = nullptr;
    MEDIA_VOLUME* m = MD_OpenDriveMedium(d, 1, &e);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(MD_WriteMediumLabel(m, text), nullptr);
    MD_ReleaseDriveMedium(d);
    tapes_[static_cast<std::size_t>(through)]->remove_medium();
  }

  // The changer's slots 0-3: "{SIDNA}MONDAY" (bar code VOL001), a blank
  // tape (VOL002), a cleaning cartridge (CLN001), "{SIDNA}TUESDAY" (VOL003).
  void stock_library() {
    label_tape("mon", "{SIDNA}MONDAY");
    label_tape("tue", "{SIDNA}TUESDAY");
    ASSERT_TRUE(changer_->put(kSlot0, {tape_file("mon"), "VOL001", 0, "", 0, false}));
    ASSERT_TRUE(changer_->put(kSlot0 + 1, {tape_file("blank"), "VOL002", 0, "", 0, false}));
    ASSERT_TRUE(changer_->put(kSlot0 + 2, {"", "CLN001", 0, "", 0, true}));
    ASSERT_TRUE(changer_->put(kSlot0 + 3, {tape_file("tue"), "VOL003", 0, "", 0, false}));
  }

  MEDIA_DRIVE* drive(int i) { return MD_FindDrive(list_, drive_key(0, 2 + i, 0).data()); }

  qv::testing::ScopedHome home_;
  qv::emul::ManualClock clock_;
  std::unique_ptr<qv::emul::Emulator> emulator_;
  std::vector<qv::emul::TapeDrive*> tapes_;
  qv::emul::MediaChanger* changer_ = nullptr;
  MEDIA_DRIVE_LIST* list_ = nullptr;
};

// The session texts of a medium, in the order the driver lists them.
inline std::vector<std::string> session_names(MEDIA_VOLUME* m) {
  std::vector<std::string> names;
  EXPECT_EQ(MD_EachSession(
                m,
                [](void* d, MEDIA_DATASET* s) -> ERRREC* {
                  char t[256];
                  MD_SessionText(s, t);
                  static_cast<std::vector<std::string>*>(d)->push_back(t);
                  return nullptr;
                },
                &names),
            nullptr);
  return names;
}

}  // namespace qv::fenmoth::testing
