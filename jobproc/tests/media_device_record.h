// A device record of the installation for the media manager's tests: a
// sequential drive of the emulated media at the given target, optionally
// with the emulated changer as its loader (slots up to 100, no cleaning slot).
#pragma once

#include <cstring>

#include "database/device_records.h"
#include "drivers/fenmoth/media_driver.h"
#include "drivers/fenmoth/tests/emulated_media.h"
#include "jobproc/media_manager.h"
#include "platform/byte_codec.h"

inline MUM_DEVICE_RECORD test_device_record(const char* name, int target, bool loader) {
  MUM_DEVICE_RECORD r{};
  qv::put_record_text(r.data(), dbdevice::kLogicalName, dbdevice::kLogicalNameSize, name);
  auto key = qv::fenmoth::drive_key(0, target, 0);
  std::memcpy(r.data() + dbdevice::kLocation, key.data(), 5);
  r[dbdevice::kArchivePriority] = r[dbdevice::kBackupPriority] = r[dbdevice::kRestorePriority] = 1;
  r[dbdevice::kTarget] = static_cast<std::uint8_t>(target);
  r[dbdevice::kDrive] = 255;
  r[dbdevice::kIsSequential] = 1;
  if (loader) {
    r[dbdevice::kHasLoader] = 1;
    r[dbdevice::kLoaderTarget] = qv::fenmoth::testing::EmulatedMedia::kChangerTarget;
    qv::put_le16(r.data() + dbdevice::kEndSlot, 100);
    qv::put_le16(r.data() + dbdevice::kCleanSlot, 0xFFFF);
  }
  return r;
}
