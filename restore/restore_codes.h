// Error codes of the restore job program (module VQRS, 34) and of its
// restore writer's messages (module 14), with the catalog ids they use.
#pragma once

#include <cstdint>

#include "foundation/error_record.h"

inline constexpr std::uint16_t VQRS_MODULE = 34;
inline constexpr std::uint16_t RW_MODULE = 14;

constexpr std::uint32_t VQRS_Code(std::uint32_t number) { return EH_Code(VQRS_MODULE, number); }
constexpr std::uint32_t RW_Code(std::uint32_t number) { return EH_Code(RW_MODULE, number); }

// Job control.
inline constexpr std::uint32_t VQRS_ERR_NO_LINE = VQRS_Code(0x03);  // no further job line
// "%lu": job lines of the request that could not be read and were not run
// (each was reported with its errors when it was skipped).
inline constexpr std::uint32_t VQRS_ERR_LINES_NOT_RUN = VQRS_Code(0x64);
inline constexpr std::uint32_t VQRS_ERR_SOURCE_PATH_IGNORED = VQRS_Code(0x04);  // "%s"
inline constexpr std::uint32_t VQRS_ERR_TARGET_PATH_IGNORED = VQRS_Code(0x05);  // "%s"
inline constexpr std::uint32_t VQRS_ASK_OVERWRITE = VQRS_Code(0x0C);            // "%s%s%lu%s%lu"
inline constexpr std::uint32_t VQRS_ERR_NO_INCLUDES = VQRS_Code(0x15);
inline constexpr std::uint32_t VQRS_ASK_NEW_MODE = VQRS_Code(0x18);
inline constexpr std::uint32_t VQRS_ERR_BOTH_SESSION_AND_DESC = VQRS_Code(0x25);
inline constexpr std::uint32_t VQRS_ERR_NO_OPERATION = VQRS_Code(0x26);
inline constexpr std::uint32_t VQRS_ASK_STOP_LINES = VQRS_Code(0x27);
inline constexpr std::uint32_t VQRS_ERR_NOT_REDIRECTABLE = VQRS_Code(0x29);
// No volume record for a data set fed into the history. "%s%s"
inline constexpr std::uint32_t VQRS_ERR_FEED_NO_VOLUME = VQRS_Code(0x20);
// No medium record for a data set fed into the history. "%s%s"
inline constexpr std::uint32_t VQRS_ERR_FEED_NO_MEDIUM = VQRS_Code(0x21);
inline constexpr std::uint32_t VQRS_ERR_DATA_SET = VQRS_Code(0x2B);  // "%s" data-set text
inline constexpr std::uint32_t VQRS_ERR_MEDIUM = VQRS_Code(0x2C);    // "%s" medium name
inline constexpr std::uint32_t VQRS_ERR_OPERATION = VQRS_Code(0x2D);
inline constexpr std::uint32_t VQRS_ERR_NOTHING_SCHEDULED = VQRS_Code(0x2E);  // "%s"
inline constexpr std::uint32_t VQRS_ERR_TOO_FEW_ITEMS = VQRS_Code(0x2F);      // "%g%lu%s"
inline constexpr std::uint32_t VQRS_ERR_NO_SOURCE = VQRS_Code(0x33);
inline constexpr std::uint32_t VQRS_ERR_NO_TARGET = VQRS_Code(0x34);
inline constexpr std::uint32_t VQRS_ERR_NO_DATA_SETS = VQRS_Code(0x36);  // "%s" medium name
inline constexpr std::uint32_t VQRS_ERR_LEFT_OVER = VQRS_Code(0x37);
inline constexpr std::uint32_t VQRS_ERR_NO_MEDIUM = VQRS_Code(0x3A);
inline constexpr std::uint32_t VQRS_ERR_NO_LIBRARY = VQRS_Code(0x3C);
// The medium is a copy that was cut short: what it holds is restored, and
// the medium counts as failed. "%s%lu%lu" medium, sessions present,
// sessions of the finished copy.
inline constexpr std::uint32_t VQRS_ERR_UNFINISHED_COPY = VQRS_Code(0x63);
// "%s": the device the set names (/U) has no device record.
inline constexpr std::uint32_t VQBU_ERR_NO_DEVICE = EH_Code(33, 0x10);  // 0x210010
inline constexpr std::uint32_t VQRS_DONE = VQRS_Code(0x3F);             // "%lu" queue job number
inline constexpr std::uint32_t VQRS_ERR_JOB = VQRS_Code(0x40);          // "%lu" queue job number
inline constexpr std::uint32_t VQRS_REPLY_OVERWRITE = VQRS_Code(0x41);
inline constexpr std::uint32_t VQRS_REPLY_NEW_MODE = VQRS_Code(0x4F);

// Catalog classes the media pass sorts errors by.
inline constexpr std::uint32_t VQRS_CLASS_DATA_SET = VQRS_Code(0x90);
inline constexpr std::uint32_t VQRS_CLASS_MEDIUM = VQRS_Code(0x91);
inline constexpr std::uint32_t VQRS_CLASS_OPERATION = VQRS_Code(0x92);

// Phases shown by the progress object.
inline constexpr std::uint32_t VQRS_PHASE_PREPARE = VQRS_Code(0x01);
inline constexpr std::uint32_t VQRS_PHASE_READY = VQRS_Code(0x02);
inline constexpr std::uint32_t VQRS_PHASE_START = VQRS_Code(0x03);
inline constexpr std::uint32_t VQRS_PHASE_DISPATCH = VQRS_Code(0x04);
inline constexpr std::uint32_t VQRS_PHASE_NEXT_DATA_SET = VQRS_Code(0x05);
inline constexpr std::uint32_t VQRS_PHASE_RESTORE = VQRS_Code(0x06);
inline constexpr std::uint32_t VQRS_PHASE_BEFORE_MEDIA = VQRS_Code(0x09);

// Restore writer messages (module 14).
inline constexpr std::uint32_t RW_ERR_FLAGGED = RW_Code(0x01);     // "%s%s"
inline constexpr std::uint32_t RW_ERR_NAME = RW_Code(0x02);        // "%s%s"
inline constexpr std::uint32_t RW_SKIPPED_EXISTS = RW_Code(0x03);  // "%s%s"
// Names of a data set in name spaces the target does not support: the
// operator decides (reply set RW_REPLY_NAME_SPACES: 1 cancel, 3 go on and
// ask no more in this job, any other go on). "%s" the data set, its
// medium, the target resource and the name spaces, one line each.
inline constexpr std::uint32_t RW_ASK_NAME_SPACES = RW_Code(0x05);
inline constexpr std::uint32_t RW_REPLY_NAME_SPACES = RW_Code(0x40);
inline constexpr std::uint32_t RW_ERR_ACCESS = RW_Code(0x07);         // "%s%s"
inline constexpr std::uint32_t RW_ERR_WRITE = RW_Code(0x08);          // "%s%s"
inline constexpr std::uint32_t RW_ERR_RESTORE = RW_Code(0x09);        // "%s%s"
inline constexpr std::uint32_t RW_ERR_END_OF_MEDIUM = RW_Code(0x0A);  // "%s%s"
inline constexpr std::uint32_t RW_ERR_UNSUPPORTED = RW_Code(0x10);    // "%s%s"
// A name from the medium that would leave the restore-to path (".." or "."
// components, an absolute or rooted name, a separator inside a component):
// refused and counted as skipped. "%s%s" the name as the medium gives it,
// and the resource (or the data set) it came for.
inline constexpr std::uint32_t RW_ERR_UNSAFE_NAME = RW_Code(0x12);
// An item the restore never writes: a database file of the installation's
// own System Control Database directory. "%s%s" resource text, name.
inline constexpr std::uint32_t RW_SKIPPED_EXCLUDED = RW_Code(0x13);
// The catalog entry whose class marks writer errors that end the job.
inline constexpr std::uint32_t RW_CLASS_ENDS_JOB = RW_Code(0x80);

// The media data stream: the end of the medium inside a data set.
inline constexpr std::uint32_t RW_END_OF_MEDIUM = 0x14006D;
// The media data stream: the end of a session's data.
inline constexpr std::uint32_t FDM_END_OF_DATA = 0x290004;
