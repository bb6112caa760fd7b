// Error report texts: an error chain turned into the text of a report.
//
// Each record is classified by the catalog entries of its code: the error
// entry names a class, a module name, a message and a recommendation, and the
// class selects, for each kind of report, which sections appear. The
// description joins the catalog message with the arguments packed in the
// record, after checking that the two agree. Texts are wrapped at 56 columns
// under a 16-column heading.
//
// Report kinds: 0 standard output (class word 0), 1 the error log (word 1),
// 2 notifications (word 2, alternate message), 3 printed reports (word 1 with
// the recommendation), 4 the machine-readable "@ERR = " form; any other kind
// takes word 1.
//
// Catalog entries are attached to a record once (EH_LoadCatalogInfo) and kept
// with it. All texts come from the current catalog (RSC_GetCurrent); without
// one the built-in defaults apply. Writing a report never changes the chain
// except for the entries it attaches. One thread at a time per chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "foundation/catalog_entry.h"

struct ERRREC;

// Section flags of a class flag word.
constexpr std::uint32_t EH_SEC_TIME = 0x1;
constexpr std::uint32_t EH_SEC_CODE = 0x2;
constexpr std::uint32_t EH_SEC_DESCRIPTION = 0x4;
constexpr std::uint32_t EH_SEC_RECOMMENDATION = 0x8;
constexpr std::uint32_t EH_SEC_DEBUG_ADDRESS = 0x10;
constexpr std::uint32_t EH_SEC_DEBUG_OS_ERROR = 0x20;
constexpr std::uint32_t EH_SEC_EXTRA_DATA = 0x40;
constexpr std::uint32_t EH_SEC_DEBUG_FILE = 0x80;
constexpr std::uint32_t EH_SEC_PREVIOUS = 0x100;
constexpr std::uint32_t EH_SEC_ATTACHMENT = 0x200;
constexpr std::uint32_t EH_SEC_APPLICATION = 0x800;
constexpr std::uint32_t EH_SEC_OPERATION_ID = 0x1000;

constexpr std::size_t EH_DESCRIPTION_SIZE = 2048;
constexpr int EH_WRAP_WIDTH = 56;

// Layouts of the catalog entries (little-endian).
// Error entry, 16 bytes: class id, module-name id, message id, recommendation id.
// Class entry, 20 bytes: class-name id (u32), severity (u16), zero (u16),
// flags of kinds 0, 1 and 2 (u32 each).
constexpr std::size_t EH_ERROR_ENTRY_SIZE = qv::catalog_entry::kErrorSize;
constexpr std::size_t EH_CLASS_ENTRY_SIZE = qv::catalog_entry::kClassSize;

void EH_LoadCatalogInfo(ERRREC* record);

// Description (2048-byte buffer; a longer text is cut) and the alternate one.
char* EH_GetDescription(ERRREC* record, char* buffer);
char* EH_GetAltDescription(ERRREC* record, char* buffer);
// The message text (steps of the description before formatting): a new
// MEM_Alloc text or null.
char* EH_GetMessage(ERRREC* record);
// True when the message's conversions agree with the record's format.
bool EH_CheckFormat(const ERRREC* record, const char* message);
// "<piece> " for each piece of the record's format (new text, or null when
// the record has no format).
char* EH_ArgsList(const ERRREC* record);
// The text formatted with the record's packed arguments into a 2048-byte
// buffer; copied unchanged when the record is not packed.
char* EH_FormatArgs(const ERRREC* record, const char* text, char* buffer);

// New MEM_Alloc texts, or null.
char* EH_GetClassName(ERRREC* record);
char* EH_GetModuleName(ERRREC* record);
char* EH_GetRecommendation(ERRREC* record);

// The severity of the record's class (after attaching the catalog entries).
std::uint16_t EH_Severity(ERRREC* record);
// The class flag word of a report kind (0, 1, 2).
std::uint32_t EH_ClassFlags(ERRREC* record, int word);

void EH_WriteChainReport(ERRREC* chain, std::FILE* stream, int kind);
std::uint32_t EH_WriteReport(ERRREC* record, std::FILE* stream, int kind, int total, int index);
void EH_WriteWrapped(std::FILE* stream, const char* text, const char* heading);
// Takes one line of at most width characters from text into line (width + 1
// bytes); stores its length and returns the rest of the text (null when the
// text is used up).
const char* EH_WrapLine(const char* text, char* line, int width, int* length);
