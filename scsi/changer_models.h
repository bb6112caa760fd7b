// kestrin: the supported media changer models.
//
// Each model is a constructor, MC<model>_New, that builds an MC with the
// generic SCSI-2 operations (scsi/media_changer.h) and replaces the entries
// its hardware needs; MC_c_SupportedChangers maps INQUIRY vendor and product
// prefixes to them (the first matching row wins). Every constructor ends
// with the model's inventory, so a new object has its element map, its
// volume-tag table and its unit-attention recovery done; it has no error
// result.
//
// The models whose tag table was made for a fixed number of elements (ADIC
// DAT 15, Python 14, EXB-10i 12, MINICHANGER and LD4 10) read the element
// map first and make the table for the larger of that number and the count
// the changer reports, so that no element is without its record.
//
// Waits of the models run on the process's clock (foundation/clock.h) and are
// bounded: a drive that stays "becoming ready" is asked at most
// MC_MAX_READY_POLLS times, one second apart; the ADIC VLS move lock and its
// drive wait give up after 60 rounds with SD-6 and MC's own codes.
//
// The drive objects given to MCadic_New, MCex10i_New, MChpc15_New,
// MCpytld_New and MCtwMini_New belong to the caller (they may be null: the
// steps that need the drive are then left out). The device objects that the
// ADIC VLS and EXB-210 models make for their drives are the changer's and go
// with its Cleanup.
#pragma once

#include <atomic>
#include <cstdint>

#include "scsi/kestrin_export.h"
#include "scsi/media_changer.h"
#include "scsi/tape_drive.h"

inline constexpr int MC_MAX_READY_POLLS = 120;
inline constexpr int MC_VLS_LOCK_ROUNDS = 60;
inline constexpr std::uint32_t MC_VLS_LOCK_PAUSE_MS = 5000;
inline constexpr int MC_VLS_DRIVE_ROUNDS = 60;
inline constexpr std::uint32_t MC_VLS_DRIVE_PAUSE_MS = 3000;

// The constant entries every model answers.
struct QV_KESTRIN_API MCmodel : MC {
  int model_flag = 1;
  int reads_volume_tags = 0;
  int alternate_tags = 0;
  int ModelFlag() override { return model_flag; }
  int ReadsVolumeTags() override { return reads_volume_tags; }
  int HasAlternateTags() override { return alternate_tags; }
};

struct QV_KESTRIN_API MCadic : MCmodel {
  TDRV* drive = nullptr;
  std::uint32_t IsFull(std::uint32_t element, std::uint32_t* flag) override;
  std::uint32_t MoveMedium(std::uint32_t destination, std::uint32_t source, int invert) override;
  std::uint32_t Inventory() override;
  std::uint32_t Reinitialize(std::int32_t element) override;
};

struct QV_KESTRIN_API MCadicVls : MCmodel {
  SDEV* drives[2] = {};
  // 1 while a move runs; shared by the threads that use this object.
  std::atomic<int> move_lock{0};
  void Cleanup() override;
  std::uint32_t IsFull(std::uint32_t element, std::uint32_t* flag) override;
  std::uint32_t MoveMedium(std::uint32_t destination, std::uint32_t source, int invert) override;
  std::uint32_t Inventory() override;
  std::uint32_t Reinitialize(std::int32_t element) override;
  std::uint32_t MapException(const std::uint8_t* descriptor) override;
};

struct QV_KESTRIN_API MCacl : MCmodel {
  std::uint32_t ReadDeviceVolumeTag(std::uint32_t element, char* tag) override;
  std::uint32_t Reinitialize(std::int32_t element) override;
};

struct QV_KESTRIN_API MCpytld : MCmodel {
  TDRV* drive = nullptr;
  std::uint32_t IsReady() override;
  std::uint32_t Inventory() override;
};

struct QV_KESTRIN_API MCex120 : MCmodel {
  std::uint32_t ReadDeviceVolumeTag(std::uint32_t element, char* tag) override;
  std::uint32_t IsFull(std::uint32_t element, std::uint32_t* flag) override;
  std::uint32_t Reinitialize(std::int32_t element) override;
  std::uint32_t MapException(const std::uint8_t* descriptor) override;
};

struct QV_KESTRIN_API MCdilog : MCmodel {
  std::uint32_t value = 0;
};

struct QV_KESTRIN_API MCex10i : MCmodel {
  TDRV* drive = nullptr;
  std::uint32_t IsFull(std::uint32_t element, std::uint32_t* flag) override;
  std::uint32_t Inventory() override;
  std::uint32_t Reinitialize(std::int32_t element) override;
  std::uint32_t MapException(const std::uint8_t* descriptor) override;
};

struct QV_KESTRIN_API MCex210 : MCex120 {
  SDEV* drives[4] = {};
  int bar_codes = 2;  // 2: not yet known
  void Cleanup() override;
  std::uint32_t IsFull(std::uint32_t element, std::uint32_t* flag) override;
  int ReadsVolumeTags() override;
};

// HP C17 and the optical libraries: after a move into an import/export
// element the first import/export element's tags are undefined.
struct QV_KESTRIN_API MChpc17 : MCmodel {
  std::uint32_t MoveMedium(std::uint32_t destination, std::uint32_t source, int invert) override;
};

struct QV_KESTRIN_API MChpc15 : MCmodel {
  TDRV* drive = nullptr;
  std::uint32_t MoveMedium(std::uint32_t destination, std::uint32_t source, int invert) override;
};

struct QV_KESTRIN_API MCide : MCmodel {
  int two_drives = 0;
  std::uint32_t CanMove(std::uint32_t destination, std::uint32_t source,
                        std::uint32_t* flag) override;
  std::uint32_t CanStore(std::uint32_t element, std::uint32_t* flag) override;
  std::uint32_t SetVolumeTag(std::uint32_t element, const char* tag, std::uint32_t sequence,
                             int primary) override;
  std::uint32_t ReadVolumeTag(std::uint32_t element, char* tag, std::uint32_t* sequence,
                              int primary) override;
};

struct QV_KESTRIN_API MClago : MCmodel {
  std::uint32_t ReadDeviceVolumeTag(std::uint32_t element, char* tag) override;
  std::uint32_t Reinitialize(std::int32_t element) override;
  std::uint32_t MapException(const std::uint8_t* descriptor) override;
};

struct QV_KESTRIN_API MCsonyOsl : MCmodel {
  std::uint32_t Inventory() override;
};

struct QV_KESTRIN_API MCsl8 : MCmodel {
  std::uint32_t ReadDeviceVolumeTag(std::uint32_t element, char* tag) override;
  std::uint32_t MoveMedium(std::uint32_t destination, std::uint32_t source, int invert) override;
  std::uint32_t Inventory() override;
  std::uint32_t Reinitialize(std::int32_t element) override;
  std::uint32_t MapException(const std::uint8_t* descriptor) override;
};

struct QV_KESTRIN_API MCtwMini : MCmodel {
  TDRV* drive = nullptr;
  std::uint32_t Inventory() override;
};

struct QV_KESTRIN_API MCld4 : MCmodel {
  std::uint32_t CanStore(std::uint32_t element, std::uint32_t* flag) override;
};

QV_KESTRIN_API MC* MCadic_New(int target, int lun, SHA* adapter, TDRV* drive);
QV_KESTRIN_API MC* MCadicVls_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API MC* MCaiwa17d_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API MC* MCacl_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API MC* MCpytld_New(int target, int lun, SHA* adapter, TDRV* drive);
QV_KESTRIN_API MC* MCex120_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API MC* MCciph_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API MC* MCdilog_New(int target, int lun, SHA* adapter, std::uint32_t value);
QV_KESTRIN_API MC* MCex10i_New(int target, int lun, SHA* adapter, TDRV* drive);
QV_KESTRIN_API MC* MCex210_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API MC* MChpc17_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API MC* MChpc15_New(int target, int lun, SHA* adapter, TDRV* drive);
QV_KESTRIN_API MC* MCide_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API MC* MClago_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API MC* MCnkk520_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API MC* MCsonyOsl_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API MC* MCsl8_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API MC* MCtwMini_New(int target, int lun, SHA* adapter, TDRV* drive);
QV_KESTRIN_API MC* MCld4_New(int target, int lun, SHA* adapter);
