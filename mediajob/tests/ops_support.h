// Test support for gorlind's operations: an emulated changer with two
// drives (slots: "{SIDNA}MONDAY", a blank tape, a cleaning cartridge,
// "{SIDNA}TUESDAY"), its loader opened, a media manager whose current mount
// request is set by hand, and the operation hooks recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/corvitch/autoloader.h"
#include "drivers/fenmoth/media_driver.h"
#include "drivers/fenmoth/tests/emulated_media.h"
#include "foundation/error_record.h"
#include "foundation/format.h"
#include "jobproc/media_labels.h"
#include "jobproc/media_manager.h"
#include "mediajob/ops_medium.h"

namespace qv::mediajob::testing {

using qv::fenmoth::testing::EmulatedMedia;

// A raw session of `bytes` bytes in part 2 and a small part 1.
inline void write_session(MEDIA_VOLUME* m, const char* name, std::size_t bytes = 3000) {
  MEDIA_DATASET* s = nullptr;
  ASSERT_EQ(MD_CreateRawSession(m, name, &s), nullptr);
  std::vector<std::uint8_t> data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + name[0]);
  ASSERT_EQ(MD_WriteBuffer(s, data.data(), data.size()), nullptr);
  ASSERT_EQ(MD_OpenSessionPart(s, 1), nullptr);
  ASSERT_EQ(MD_WriteBuffer(s, data.data(), 100), nullptr);
  MD_SetHeaderValue(s, 17, 1);
  ASSERT_EQ(MD_CloseSession(s), nullptr);
  MD_ReleaseSession(s);
}

// The record's argument i as text.
inline std::string arg_text(const ERRREC* r, int i) {
  if (!r || i >= r->packedCount) return "";
  const qv::FormatArg& a = r->packedArgs[i];
  if (a.kind == qv::ArgKind::kText) return a.s ? a.s : "";
  return std::to_string(a.i);
}

class OpsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    media_.add_drives();
    media_.stock_library();
    ERRREC* e = AL_OpenLoader(media_.list_, AL_LoaderValue(), EmulatedMedia::kChangerTarget, 0, 0,
                              &loader_);
    ASSERT_EQ(e, nullptr);
    ASSERT_EQ(AL_AttachDrive(loader_, media_.drive(0)), nullptr);
    ASSERT_EQ(AL_AttachDrive(loader_, media_.drive(1)), nullptr);
    manager_ = MUM_New(media_.list_, nullptr, 0x1304, nullptr);
    for (int i = 0; i < 2; ++i) {
      MUM_DEVICE device;
      device.drive = media_.drive(i);
      std::snprintf(device.name, sizeof device.name, "DRIVE_%d", i);
      manager_->devices.push_back(device);
    }
    ops_.manager = manager_;
    ops_.ask = [this](ERRREC* chain, std::uint32_t reply_set) {
      asked_.push_back({chain->code, reply_set, arg_text(chain, 0)});
      EH_Delete(chain);
      return reply_;
    };
    ops_.report = [this](ERRREC* chain) {
      for (ERRREC* r = chain; r; r = r->next) reported_.push_back(r->code);
      EH_Delete(chain);
    };
    ops_.show = [this](const char* text) { shown_.push_back(text); };
    ops_.forget = [this](const MEDIA_LABEL& label) -> ERRREC* {
      forgotten_.push_back(std::string(label.tag) + label.name);
      return forget_error_ ? EH_New(forget_error_, nullptr, nullptr) : nullptr;
    };
  }
  void TearDown() override {
    // The manager releases its drives; the list goes with the fixture.
    MUM_Delete(manager_);
  }

  // Moves the medium of storage slot `slot` into drive 0 and makes it the
  // current mount request.
  void mount_slot(int slot) {
    LOADER_ELEMENT* element = nullptr;
    ASSERT_EQ(AL_SlotElement(loader_, slot, 1, &element), nullptr);
    MEDIA_DRIVE* drive = media_.drive(0);
    ASSERT_EQ(AL_MoveIntoDrive(loader_, &drive, element), nullptr);
    AL_FreeElement(element);
    mount_drive(drive);
  }

  void mount_drive(MEDIA_DRIVE* drive) {
    auto* request = new MOUNTREQ;
    request->owner = manager_;
    request->drive = drive;
    MD_DriveName(drive, request->drive_name);
    request->loader = MD_DriveLoader(media_.list_, drive);
    ERRREC* e = nullptr;
    request->medium = MD_OpenDriveMedium(drive, 1, &e);
    EH_Delete(e);
    ASSERT_NE(request->medium, nullptr);
    MUM_ClassifyDriveMedium(&request->label, request->medium);
    delete manager_->current;
    manager_->current = request;
    ops_.medium = request->medium;
  }

  struct Asked {
    std::uint32_t code;
    std::uint32_t reply_set;
    std::string text;
  };

  EmulatedMedia media_{2, "exabyte-exb-210"};
  AUTOLOADER* loader_ = nullptr;
  MUM* manager_ = nullptr;
  VQUT_OPS ops_;
  std::uint16_t reply_ = 0;
  std::uint32_t forget_error_ = 0;
  std::vector<Asked> asked_;
  std::vector<std::uint32_t> reported_;
  std::vector<std::string> shown_;
  std::vector<std::string> forgotten_;
};

}  // namespace qv::mediajob::testing
