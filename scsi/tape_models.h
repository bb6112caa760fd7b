// kestrin: the tape drive models (internal to the library).
//
// Every model is a constructor (New: allocates the object with MEM_Alloc and
// runs the model's Init) and an Init (runs the Init it derives from, then
// installs the model's operation table and its extra steps). Models are
// reached through the tape device table (TDRV_c_SupportedDrives).
//
// The 8 mm models are classes of their own over the base model. The 4 mm
// DAT, quarter-inch cartridge and half-inch models are families: one class
// per family whose operations follow the variant table that the model's Init
// installs (the family's traits), so that a model is its table, as the
// drive's operation table is.
#pragma once

#include <cstdint>

#include "scsi/kestrin_export.h"
#include "scsi/tape_drive.h"

#define QV_TAPE_MODEL(tag)                                  \
  TDRV* TDRV##tag##_New(int target, int lun, SHA* adapter); \
  void TDRV##tag##_Init(TDRV* drive, int target, int lun, SHA* adapter)

// 8 mm ("ha").
QV_TAPE_MODEL(exb8200sx);
QV_TAPE_MODEL(exb8205);
QV_TAPE_MODEL(exb8500);
QV_TAPE_MODEL(exb8505);
// 4 mm DAT ("hb").
QV_TAPE_MODEL(wangdat2600);
QV_TAPE_MODEL(wangdat1300);
QV_TAPE_MODEL(sdt2000);
QV_TAPE_MODEL(sdt4000);
QV_TAPE_MODEL(legacy4000);
QV_TAPE_MODEL(legacy8000);
QV_TAPE_MODEL(hp35470);
QV_TAPE_MODEL(hp35480);
QV_TAPE_MODEL(c1533);
QV_TAPE_MODEL(exb4200);
QV_TAPE_MODEL(exb4200c);
QV_TAPE_MODEL(archdatA);
QV_TAPE_MODEL(archdatB);
QV_TAPE_MODEL(gd201);
// Quarter-inch cartridge ("sc", "sf").
QV_TAPE_MODEL(wt9500);
QV_TAPE_MODEL(tdc4100);
QV_TAPE_MODEL(tdc4200);
QV_TAPE_MODEL(tdc4222);
QV_TAPE_MODEL(ibm4100);
QV_TAPE_MODEL(ctms);
QV_TAPE_MODEL(viper);
QV_TAPE_MODEL(ancda2750);
QV_TAPE_MODEL(ancda2800);
QV_TAPE_MODEL(wt5525);
QV_TAPE_MODEL(wt51000);
QV_TAPE_MODEL(tdc3800);
QV_TAPE_MODEL(viper2525);
QV_TAPE_MODEL(exb2502);
QV_TAPE_MODEL(exb2501);
// Half-inch ("hi").
QV_TAPE_MODEL(tz87);
QV_TAPE_MODEL(cipher860);
QV_TAPE_MODEL(cipher826);
void TDRVhi_Init(TDRV* drive, int target, int lun, SHA* adapter);

#undef QV_TAPE_MODEL

// The flag of a drive made by TDRVc1533_New that its command path sets when a
// command meets ASC/ASCQ 0x2801 (the changer's medium was changed); null for
// a drive of another model. The HP C1553 changer reads and clears it.
QV_KESTRIN_API std::uint32_t* TDRVc1533_MediaChangedFlag(TDRV* drive);
