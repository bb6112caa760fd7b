/*
 * Builds, links, prints and destroys error records, which form doubly linked chains through next
 * and prev. Creation goes through eh_new_record, which captures errno, time and caller address and
 * copies the format with its arguments, so that the message can be produced later without the
 * caller's data. A record owns what hangs from it, and EH_Destroy releases that for the whole
 * chain behind the given record. Files tied to a record are released through a hook that other
 * code installs, so this code needs no knowledge of how they are removed. The hook and the
 * built-in catalog entries are the state shared by all records.
 */
#include "foundation/error_record.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <string>

#include <unistd.h>

#include "foundation/catalog_entry.h"
#include "foundation/clock.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/time_record.h"

namespace {

// Indexed by module number, the upper 16 bits of an own-family code, so the order is fixed:
// 0x1A0005 has module 26, whose tag is CL. Inserting or dropping an entry would rename every
// module behind it.
constexpr const char* kModuleTags[] = {
    "",          "KW",     "CT",        "IN",     "DOS",     "XJCLIB", "KH",      "VQCF",
    "DB",        "HM",     "RCV",       "SF",     "SFM",     "EH",     "RS",      "SHA",
    "SD",        "TD",     "MC",        "VM",     "MD",      "RSC",    "WFC",     "VQ",
    "SYS",       "VOL",    "CL",        "XPD",    "FSI",     "CMD",    "VMEM",    "PTM",
    "NW",        "VQBU",   "VQRS",      "VQQS",   "VQUT",    "VQDC",   "XJSM",    "PATH",
    "MX",        "FDM",    "FS",        "FSD",    "BS",      "MUM",    "DBE",     "TQ",
    "QMENU",     "QMENU",  "QMENU",     "QMENU",  "QSERV",   "QSERV",  "QSERV",   "QSERV",
    "QCONS",     "QCONS",  "QCONS",     "QCONS",  "QINST",   "QINST",  "QINST",   "QINST",
    "UI",        "RM",     "NATV",      "DM",     "FSYS",    "SM",     "IPC",     "PRTQ",
    "VQRC",      "SI",     "VQXP",      "SPUI",   "VQMN",    "VQXLT",  "VQVL",    "FAT",
    "XJ",        "NLM",    "NAMESPACE", "DEBUG",  "UIRS",    "UIVOL",  "JM",      "XLT",
    "DX",        "ECMA",   "EHMGR",     "WORM",   "HSM",     "?",      "HDBM",    "BOP",
    "BCTL",      "NETIPC", "XJNFS",     "XJRPC",  "XJTTSA",  "XJTTS",  "XJTSC",   "XJTDS",
    "XJTRS",     "WAPP",   "ZOR",       "JOBQ",   "NETWORK", "VOLUME", "WCONFIG", "WFILEMGR",
    "WMEDIAMGR", "RESMGR", "PERSOBJ",   "VQCS",   "VQJS",    "SEMA",   "UNIX",    "MDCT",
    "INSTALL",   "VQPD",   "LOADER",    "DEVMGR", "NT",      "VQSC",   "NENV",    "WENV",
    "LOCK",      "NDSIMP", "NFY",       "VQPR",   "DM",      "VQAG",   "VQAH",    "MCON",
    "WIN32",
};

// The range checks in eh_module_tag and EH_FormatCode compare with EH_MODULE_COUNT and then index
// the table, so the two sizes must agree.
static_assert(std::size(kModuleTags) == EH_MODULE_COUNT);

// Indexed by the record's family in EH_FormatCode, which handles EH_FAMILY_OWN before it comes
// here.
constexpr const char* kFamilyNames[] = {"", "SMS", "NWCL", "DOSX", "NDS"};

// The current time through a time record, so that it is never below the
// floor.
std::uint32_t now_with_floor() {
  PTM now;
  PTM_Init(&now);
  PTM_SetTime(&now, qv::wall_seconds());
  return now.time;
}

// The built-in default entries as the catalog stores them (little-endian):
// error entry {class 3, module name EH-1, message EH-1, recommendation EH-1}
// and class {name id 3, severity 2, flags 0x106, 0x1B47, 0xC4F}.
// The built-in entries: class 3 with the texts of EH-1, and class 3 of
// severity 2.
const auto g_default_error_entry = qv::catalog_entry::bytes(
    qv::catalog_entry::Error{3, EH_ERR_DEFAULT, EH_ERR_DEFAULT, EH_ERR_DEFAULT});
// Both built-in entries are static storage that records may point to; free_catalog_entries
// recognises them by address and does not free them.
const auto g_default_class_entry =
    qv::catalog_entry::bytes(qv::catalog_entry::Class{3, 2, {0x106, 0x1B47, 0xC4F}});

// Null until some code calls eh_set_file_releaser; the debug-file code does so the first time it
// makes or attaches a file.
std::atomic<qv::EhFileReleaser> g_file_releaser{nullptr};

void release_file(PATH* file, bool remove) {
  if (!file) return;
  // Loaded once, so the function tested is also the one called, even if another thread exchanges
  // the hook in between.
  if (qv::EhFileReleaser releaser = g_file_releaser.load()) {
    releaser(file, remove);
  } else {
    // No debug-file handling in this process: the file stays, its path
    // object goes with the record.
    PATH_Delete(file);
  }
}

void write_text(std::FILE* stream, const std::string& text) {
  // Writes by length and not as a format, so percent signs in the text stay as they are.
  std::fwrite(text.data(), 1, text.size(), stream);
}

constexpr int kMaxPackedTexts = 10;

// Walks the format as the packing rule says and fills the slots; returns
// false when the walk stops early (unknown conversion, an argument missing
// or of the wrong kind, an eleventh text, a failed copy). texts counts the
// copies made, which stay in slots[0..used) for the caller to free.
bool pack_arguments(const char* format, qv::FormatArgs args, qv::FormatArg* slots,
                    std::size_t* used, int* texts) {
  *used = 0;
  *texts = 0;
  for (const char* p = std::strchr(format, '%'); p; p = std::strchr(p, '%')) {
    ++p;  // the next search starts at the character examined
    const char letter = *p;
    // Only the character right after the percent sign is examined. "%ld" is accepted through its
    // l, while "%5d", "%%" and a percent sign at the end of the format stop the walk.
    if (letter != 'c' && letter != 'd' && letter != 'h' && letter != 'l' && letter != 'g' &&
        letter != 's')
      return false;
    if (*used >= args.size()) return false;
    const qv::FormatArg& arg = args[*used];
    qv::FormatArg& slot = slots[*used];
    switch (letter) {
      case 'g':
        if (arg.kind != qv::ArgKind::kDouble) return false;
        slot = qv::FormatArg::real(arg.g);
        break;
      case 's': {
        // A null pointer passed without a text type is accepted for %s and stored as "(null)",
        // like a null text.
        if (arg.kind != qv::ArgKind::kText && !(arg.kind == qv::ArgKind::kPointer && !arg.p))
          return false;
        if (*texts >= kMaxPackedTexts) return false;
        const char* source = arg.kind == qv::ArgKind::kText && arg.s ? arg.s : "(null)";
        // The record outlives the caller's strings, so each text is copied; free_packed or the
        // failure path in eh_new_record frees the copy.
        char* copy = qv::mem_try_strdup(source);
        if (!copy) return false;
        slot = qv::FormatArg::text(copy);
        ++*texts;
        break;
      }
      // c, d, h and l all end up in a 32-bit slot, whichever integer width the argument had.
      default:
        if (arg.kind != qv::ArgKind::kInt32 && arg.kind != qv::ArgKind::kInt64) return false;
        slot = qv::FormatArg::int32(static_cast<std::int32_t>(arg.i));
        break;
    }
    // Counted only after the slot is filled, so on an early return the slots below *used are
    // exactly those the caller may have to clean up.
    ++*used;
  }
  return true;
}

void free_packed(ERRREC* r) {
  if (r->packedArgs) {
    for (std::uint16_t i = 0; i < r->packedCount; ++i) {
      // Only text slots own memory; the other kinds hold their value in the slot itself.
      if (r->packedArgs[i].kind == qv::ArgKind::kText)
        MEM_Free(const_cast<char*>(r->packedArgs[i].s));
    }
    MEM_Free(r->packedArgs);
  }
  r->packedArgs = nullptr;
  r->packedCount = 0;
}

void free_catalog_entries(ERRREC* r) {
  // The built-in entry is static and must not reach MEM_Free; any other entry belongs to the
  // record.
  if (r->catErrorEntry && r->catErrorEntry != g_default_error_entry.data())
    MEM_Free(const_cast<std::uint8_t*>(r->catErrorEntry));
  if (r->catClassEntry && r->catClassEntry != g_default_class_entry.data())
    MEM_Free(const_cast<std::uint8_t*>(r->catClassEntry));
  r->catErrorEntry = nullptr;
  r->catClassEntry = nullptr;
}

// What a record owns before "delete the rest of the chain" in the order of
// destruction: extra data, debug file, packed arguments, format, catalog
// entries.
void destroy_head_part(ERRREC* r) {
  // The record owns the extra data it was given, block included, so that block must come from the
  // heap as EH_NewExtraData makes it.
  EH_DeleteExtraData(r->extraData);
  r->extraData = nullptr;
  release_file(r->debugFile, r->keepDebugFile == 0);
  r->debugFile = nullptr;
  if (r->debugFd >= 0) ::close(r->debugFd);
  r->debugFd = -1;
  free_packed(r);
  MEM_Free(r->format);
  r->format = nullptr;
  free_catalog_entries(r);
}

// What it owns after the rest of the chain: attachment, application name,
// operation id.
void destroy_tail_part(ERRREC* r) {
  release_file(r->attachment, r->deleteAttachment != 0);
  r->attachment = nullptr;
  MEM_Free(r->appName);
  r->appName = nullptr;
  OPID_Delete(r->opId);
  r->opId = nullptr;
}

}  // namespace

namespace qv {

ERRREC* eh_new_sharing_violation() {
  ERRREC* record = EH_New(EH_ErrnoCode(EACCES), nullptr, nullptr);
  // Replaces the system error stored at creation. The flag set next, not the code, is what
  // eh_has_sharing_violation looks for, so an ordinary EACCES record is not taken for a sharing
  // violation.
  record->sysError = kEhSharingViolationSystemError;
  record->sharingViolation = 1;
  return record;
}

bool eh_has_sharing_violation(const ERRREC* chain) {
  for (const ERRREC* r = chain; r; r = r->next) {
    if (r->sharingViolation) return true;
  }
  return false;
}

ERRREC* eh_new_record(std::uint32_t code, EH_EXTRA_DATA* extra, const char* format,
                      FormatArgs args) {
  // Read before anything else, because the allocations and the clock call below may change errno.
  const int saved_errno = errno;
  auto* r = static_cast<ERRREC*>(MEM_Alloc(sizeof(ERRREC)));
  *r = ERRREC{};
  r->code = code;
  r->family = EH_FAMILY_OWN;
  r->sysError = saved_errno;
  r->extraData = extra;
  // Stays 1 until a format has been copied, so a record without a format, or whose copy failed,
  // counts as not packed.
  r->notPacked = 1;
  // Keeps the low 32 bits of the address this function returns to, which marks the place of the
  // call.
  r->address = static_cast<std::uint32_t>(
      reinterpret_cast<std::uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0))));
  r->time = now_with_floor();

  if (format && *format) {
    r->format = mem_try_strdup(format);
    if (r->format) {
      r->notPacked = 0;
      // At most one slot per "%"; the walk tells how many were used.
      std::size_t percents = 0;
      // An upper bound that avoids a second parse: "%s: %d" gives two slots. A format without
      // percent signs needs none and still counts as packed.
      for (const char* p = format; *p; ++p) percents += *p == '%';
      // packedCount has 16 bits, so more than 65535 slots could not be counted; the cap also
      // bounds the allocation, and the walk is then skipped.
      if (percents > 0xFFFF) percents = 0xFFFF + 1;  // such a walk cannot complete
      FormatArg* slots =
          percents ? static_cast<FormatArg*>(MEM_TryAlloc(percents * sizeof(FormatArg))) : nullptr;
      std::size_t used = 0;
      int texts = 0;
      bool complete = true;
      if (percents && !slots) {
        complete = false;
      } else if (percents) {
        // The memory is raw, so the slots are constructed before pack_arguments assigns to them.
        for (std::size_t i = 0; i < percents; ++i) new (&slots[i]) FormatArg();
        complete = percents <= 0xFFFF && pack_arguments(format, args, slots, &used, &texts);
      }
      if (complete && used > 0) {
        r->packedArgs = slots;
        r->packedCount = static_cast<std::uint16_t>(used);
        // The record owns the array from here; clearing the local pointer keeps the cleanup below
        // from freeing it.
        slots = nullptr;
      } else if (!complete) {
        r->notPacked = 1;
      }
      if (slots) {
        // Frees the copies made before the walk stopped. With "%s %5d" the first slot holds a text
        // when the 5 ends the walk.
        for (std::size_t i = 0; i < used; ++i)
          if (slots[i].kind == ArgKind::kText) MEM_Free(const_cast<char*>(slots[i].s));
        MEM_Free(slots);
      }
      // A walk that stopped after copying texts leaves no format behind.
      if (r->notPacked && texts > 0) {
        // So "%s %5d" loses its format, while "%d %5d", which copied no text, keeps it and is only
        // marked as not packed.
        MEM_Free(r->format);
        r->format = nullptr;
      }
    }
  }
  r->attachment = nullptr;
  // The default for an attachment set later; EH_AttachFile overwrites it with its own argument.
  r->deleteAttachment = 1;
  return r;
}

const char* eh_module_tag(std::uint32_t module) {
  return module < EH_MODULE_COUNT ? kModuleTags[module] : nullptr;
}

const std::uint8_t* eh_builtin_error_entry() { return g_default_error_entry.data(); }
const std::uint8_t* eh_builtin_class_entry() { return g_default_class_entry.data(); }

EhFileReleaser eh_set_file_releaser(EhFileReleaser releaser) {
  // Returns the previous hook so that a caller can put it back; null restores the plain path
  // deletion in release_file.
  return g_file_releaser.exchange(releaser);
}

}  // namespace qv

void EH_Append(ERRREC** chain, ERRREC* record) {
  if (!chain || !record) return;
  if (!*chain) {
    *chain = record;
    record->prev = nullptr;
    return;
  }
  ERRREC* last = EH_Last(*chain);
  // The record's own next is left alone, so a whole chain can be appended by its head.
  last->next = record;
  record->prev = last;
}

void EH_AppendPair(ERRREC* chain, ERRREC* record) {
  // The chain is passed by value, so an empty one cannot receive a head: nothing happens and the
  // record stays with the caller.
  if (!chain || !record) return;
  ERRREC* last = EH_Last(chain);
  last->next = record;
  record->prev = last;
}

ERRREC* EH_Last(ERRREC* chain) {
  if (!chain) return nullptr;
  while (chain->next) chain = chain->next;
  return chain;
}

bool EH_Contains(const ERRREC* chain, std::uint32_t code) {
  return EH_HasFamilyCode(chain, code, EH_FAMILY_OWN);
}

bool EH_HasFamilyCode(const ERRREC* chain, std::uint32_t code, std::uint32_t family) {
  // Code and family must match in the same record, since equal numbers can occur in different
  // families.
  for (; chain; chain = chain->next)
    if (chain->code == code && chain->family == family) return true;
  return false;
}

std::uint32_t EH_Consume(ERRREC* chain) {
  if (!chain) return 0;
  // Read first, because EH_Delete frees the record along with everything behind it. An empty chain
  // gives 0.
  const std::uint32_t code = chain->code;
  EH_Delete(chain);
  return code;
}

void EH_Delete(ERRREC* record) {
  if (!record) return;
  // Ends the predecessor's chain here, so it keeps no pointer to freed memory. The records behind
  // this one are deleted too, not joined to the predecessor.
  if (record->prev && record->prev->next == record) record->prev->next = nullptr;
  EH_Destroy(record);
  MEM_Free(record);
}

void EH_Destroy(ERRREC* record) {
  if (!record) return;
  // Iterative form of "destroy the head part, delete the rest of the chain,
  // destroy the tail part", so that a long chain needs no deep recursion.
  ERRREC* r = record;
  for (;;) {
    destroy_head_part(r);
    if (!r->next) break;
    // The second loop walks back through prev, so the link is rewritten here and need not have
    // been right before. For A, B, C the head parts go in that order, then C and B lose their tail
    // parts and are freed, and A's tail part comes last.
    r->next->prev = r;
    r = r->next;
  }
  while (r != record) {
    // Must be read before the record is freed.
    ERRREC* before = r->prev;
    destroy_tail_part(r);
    MEM_Free(r);
    r = before;
  }
  // The first record is emptied but not freed, so it may live outside the heap; EH_Delete frees it
  // afterwards. Its followers must be heap records.
  destroy_tail_part(record);
  *record = ERRREC{};
}

EH_EXTRA_DATA* EH_NewExtraData(const void* data, std::size_t length) {
  auto* block = static_cast<EH_EXTRA_DATA*>(MEM_Alloc(sizeof(EH_EXTRA_DATA)));
  *block = EH_EXTRA_DATA{};
  block->length = static_cast<std::uint16_t>(length);
  // Allocation, copy and clearing all use the 16-bit length stored in the block, not the
  // parameter, so they agree with each other and with a later dump.
  block->data = MEM_Alloc(block->length);
  // Without data the block is zero bytes, never whatever the allocator left.
  if (block->length && data)
    std::memcpy(block->data, data, block->length);
  else if (block->length)
    std::memset(block->data, 0, block->length);
  block->owned = 1;
  block->dumpKind = EH_DUMP_HEX;
  return block;
}

void EH_InitExtraData(EH_EXTRA_DATA* block, void* data, std::size_t length) {
  if (!block) return;
  block->data = data;
  block->length = static_cast<std::uint16_t>(length);
  // The data stays the caller's and must live as long as the block is used; EH_DestroyExtraData
  // then only forgets the pointer.
  block->owned = 0;
  block->dumpKind = EH_DUMP_HEX;
}

void EH_DestroyExtraData(EH_EXTRA_DATA* block) {
  if (!block) return;
  if (block->owned) MEM_Free(block->data);
  // Cleared along with owned, so a second call finds nothing to free.
  block->data = nullptr;
  block->owned = 0;
  block->length = 0;
}

void EH_DeleteExtraData(EH_EXTRA_DATA* block) {
  if (!block) return;
  EH_DestroyExtraData(block);
  MEM_Free(block);
}

void EH_DumpExtraData(const EH_EXTRA_DATA* block, std::FILE* stream) {
  if (!block || !stream) return;
  const auto* data = static_cast<const std::uint8_t*>(block->data);
  if (block->dumpKind == EH_DUMP_TEXT) {
    const char* text = static_cast<const char*>(block->data);
    // The data need not end in a zero byte: strnlen stops at the first one or at the block's
    // length. Null data prints as an empty text.
    const std::string copy(text ? text : "", text ? strnlen(text, block->length) : 0);
    write_text(stream, qv::format("\n    %s", copy));
    return;
  }
  if (block->dumpKind != EH_DUMP_CHARS && block->dumpKind != EH_DUMP_HEX) return;
  write_text(stream,
             qv::format("\n    Starting Address = %lp     Length = %#x",
                        static_cast<const void*>(data), static_cast<unsigned>(block->length)));
  if (!data) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t end = start + block->length;
  // Both formats give cells three characters wide, like the blanks used outside the data, so the
  // columns line up.
  const char* item = block->dumpKind == EH_DUMP_HEX ? "%2.2X " : "%c  ";
  // Lines start at multiples of 16. Data at 0x1005 of length 16 ends before 0x1015 and takes two
  // lines, 0x1000 with five blank cells in front and 0x1010 with eleven behind. Length 0 prints no
  // line.
  for (std::uintptr_t line = start & ~std::uintptr_t{15}; line < end; line += 16) {
    std::string text = qv::format("\n    %lp  ", reinterpret_cast<const void*>(line));
    for (std::uintptr_t at = line; at < line + 16; ++at) {
      if (at < start || at >= end) {
        text += "   ";
      } else {
        text += qv::format(item, static_cast<unsigned>(data[at - start]));
      }
    }
    write_text(stream, text);
  }
}

char* EH_FormatCode(const ERRREC* record, char* buffer) {
  if (!buffer) return buffer;
  // Set before the record is checked, so a null record gives an empty text. The buffer must hold
  // kEhCodeTextSize bytes.
  buffer[0] = '\0';
  if (!record) return buffer;
  const std::uint32_t code = record->code;
  if (record->family == EH_FAMILY_OWN) {
    // Own codes carry the module above the 16-bit number: 0x1A0005 prints as CL-5, 5 with module 0
    // as plain 5, and 0x02000007, whose module has no tag, as 0x200-7.
    const std::uint32_t module = code >> 16;
    const int number = static_cast<int>(code & 0xFFFF);
    if (module == 0) {
      std::snprintf(buffer, qv::kEhCodeTextSize, "%d", number);
    } else if (module < EH_MODULE_COUNT) {
      std::snprintf(buffer, qv::kEhCodeTextSize, "%s-%d", kModuleTags[module], number);
    } else {
      std::snprintf(buffer, qv::kEhCodeTextSize, "%#x-%d", module, number);
    }
  } else if (record->family <= EH_FAMILY_NDS) {
    // Codes of other families are not split and print in hexadecimal without a prefix, so 31
    // appears as 1f.
    std::snprintf(buffer, qv::kEhCodeTextSize, "%s-%x", kFamilyNames[record->family], code);
  } else {
    // A family without a name is shown by number: family 0x20 with code 31 gives 20$1f.
    std::snprintf(buffer, qv::kEhCodeTextSize, "%x$%x", record->family, code);
  }
  return buffer;
}

bool EH_ModuleTag(std::uint32_t module, char* buffer) {
  const char* tag = qv::eh_module_tag(module);
  if (!tag || !buffer) return false;
  // Copies the terminating zero too; the caller must provide room for the tag. Module 0 succeeds
  // with an empty text, while an unknown module returns false and leaves the buffer untouched.
  std::memcpy(buffer, tag, std::strlen(tag) + 1);
  return true;
}
