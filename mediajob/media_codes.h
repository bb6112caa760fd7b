// Codes of the media job program: module VQUT (36) and the session
// directory reader's module FSD (43).
#pragma once

#include <cstdint>

#include "foundation/error_record.h"

inline constexpr std::uint16_t VQUT_MODULE = 36;
inline constexpr std::uint16_t FSD_MODULE = 43;

inline constexpr std::uint32_t VQUT_ERR_RESULT = EH_Code(VQUT_MODULE, 1);  // "%s" operation
inline constexpr std::uint32_t VQUT_PHASE_PREPARE = EH_Code(VQUT_MODULE, 1);
inline constexpr std::uint32_t VQUT_PHASE_RUN = EH_Code(VQUT_MODULE, 2);
inline constexpr std::uint32_t VQUT_ERR_MC_NEEDS_SOURCE = EH_Code(VQUT_MODULE, 25);
inline constexpr std::uint32_t VQUT_ERR_MC_NEEDS_TARGET = EH_Code(VQUT_MODULE, 26);
inline constexpr std::uint32_t VQUT_ERR_MC_SWITCH = EH_Code(VQUT_MODULE, 27);
inline constexpr std::uint32_t VQUT_ERR_MD_SWITCH = EH_Code(VQUT_MODULE, 28);
inline constexpr std::uint32_t VQUT_ERR_SWITCH = EH_Code(VQUT_MODULE, 35);
inline constexpr std::uint32_t VQUT_ERR_FILE_CRC = EH_Code(VQUT_MODULE, 53);  // "%s" path
// A copy's target that lists fewer sessions than its label says the
// finished copy holds: the copy was cut short. "%s%lu%lu" label text,
// sessions present, sessions of the finished copy.
inline constexpr std::uint32_t VQUT_ERR_COPY_UNFINISHED = EH_Code(VQUT_MODULE, 90);
// The media job's own additions.
// "%s%lu" session text, entry offset: an entry does not fit its directory.
inline constexpr std::uint32_t VQUT_ERR_BAD_ENTRY = EH_Code(VQUT_MODULE, 80);

inline constexpr std::uint32_t FSD_ERR_END = EH_Code(FSD_MODULE, 1);
inline constexpr std::uint32_t FSD_ERR_PAST_END = EH_Code(FSD_MODULE, 2);
inline constexpr std::uint32_t FSD_ERR_DIRECTORY_CRC = EH_Code(FSD_MODULE, 4);  // "%s" session
// "%lu" offset: the entry at this offset runs past the directory or holds
// lengths that do not fit it.
inline constexpr std::uint32_t FSD_ERR_DAMAGED = EH_Code(FSD_MODULE, 5);
// "%lu" depth: a level-stack entry whose depth skips levels.
inline constexpr std::uint32_t FSD_ERR_DEPTH = EH_Code(FSD_MODULE, 6);

// Operation codes.
inline constexpr std::uint16_t VQUT_OP_MC = 0x1301;
inline constexpr std::uint16_t VQUT_OP_MJ = 0x1302;
inline constexpr std::uint16_t VQUT_OP_MT = 0x1303;
inline constexpr std::uint16_t VQUT_OP_MF = 0x1304;
inline constexpr std::uint16_t VQUT_OP_MD = 0x1305;
inline constexpr std::uint16_t VQUT_OP_ME = 0x1306;
inline constexpr std::uint16_t VQUT_OP_MS = 0x1307;
inline constexpr std::uint16_t VQUT_OP_MV = 0x1308;
inline constexpr std::uint16_t VQUT_OP_LAST = 0x1311;
