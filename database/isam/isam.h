// The ISAM engine: fixed data files, variable data files and index files with
// B-link trees, on which every database of the system sits.
//
// Contract
// - One process-wide engine, started once with CT_Init (3 buffers, 132 files,
//   4 sectors in every program) and used by one thread. Files are named by
//   file number (0 to T - 1); an index file with n members takes its own number
//   f and f + 1 .. f + n (member m at f + m).
// - Operations that return a position, a length or a count return 0 when they
//   fail or find nothing and leave the reason in CT_Errno; the others return the
//   error number (0 = success) and leave it in CT_Errno as well. Every public
//   operation clears CT_Errno on entry.
// - Key arguments are buffers of the file's key length K. Key results are copied
//   into a caller buffer of K bytes, or given as an empty text (first byte 0)
//   when nothing is found. In a duplicate-key tree the last 4 bytes of a key are
//   the record position, big-endian; CT_AddKey fills them in.
// - Several processes may use the same files: every header and node is read
//   again from the file before use and every change is written through at
//   once. Writers must exclude each other (the database lock); readers need no
//   lock. A search or step that meets a node split meanwhile by another
//   process follows right links and still finds every key committed before
//   it began. A node is read (the first copy from a mapping of the file,
//   guarded so that a file cut short gives a short read, not a signal; a
//   second one with pread) until two copies agree
//   and the image is one the engine can have written; while another process
//   may be writing the file (shared open) a failing copy is read again for a
//   bounded time, about 10 ms, before it is reported as damage. A tree keeps
//   the last leaf it read whole when the change counter proved that copy
//   untouched by any write, and takes it instead of reading the file again
//   for as long as the counter shows that no write of the file has begun
//   since (steps through the keys read each leaf once). Likewise the block
//   header CT_VarRecordLength read serves the CT_ReadVarRecord of that record
//   that follows, while no write of the file has begun since. Steps through
//   the keys ask the processor to fetch the records of the next entries
//   ahead of their reads (a hint only: nothing fetched is taken as read).
// - An internal error (a number from 206 up) ends the process through CT_Fatal
//   with a non-zero exit status, after the fatal handler has been called once.
//   It is kept for the engine's own broken invariants. Whatever comes from a
//   file is damage and gives an error number, never a fatal or a crash: a node
//   that fails its checks, or a link, child or member number that cannot be
//   right, reads as a short read (CT_SHORT_READ), and the operation returns.
#pragma once

#include <cstdint>

// Open mode bits (stored at header offset 8).
inline constexpr int CT_MODE_SHARED = 0x0001;     // others may read and write
inline constexpr int CT_MODE_PERMANENT = 0x0002;  // not subject to virtual close
inline constexpr int CT_MODE_VARIABLE = 0x0004;   // variable data file
inline constexpr int CT_MODE_READONLY = 0x0010;
inline constexpr int CT_MODE_DENYWRITE = 0x0100;  // with SHARED clear: others may only read
// Every table of the system: fixed data and index files, variable data files.
inline constexpr int CT_MODE_TABLE = 0x13;
inline constexpr int CT_MODE_VARTABLE = 0x17;

// File types (header offset 10).
inline constexpr int CT_TYPE_FIXED = 0;
inline constexpr int CT_TYPE_INDEX = 1;
inline constexpr int CT_TYPE_VARIABLE = 2;

// Error numbers of module CT (the database layer makes code 2 << 16 | number).
enum CtError : int {
  CT_OK = 0,
  CT_KEY_EXISTS = 2,             // key already present (unique key, or same key and position)
  CT_KEY_OTHER_RECORD = 3,       // the key to delete refers to another record
  CT_KEY_NOT_FOUND = 4,          // key to delete not present
  CT_DELETE_NEEDS_POSITION = 5,  // delete without position on a duplicate-key tree
  CT_NO_MEMORY = 10,
  CT_BAD_INIT = 11,
  CT_OPEN_FAILED = 12,  // the operating system cannot open the file (see CT_SysErrno)
  CT_BAD_FILE_TYPE = 13,
  CT_UPDATE_FLAG_SET = 14,
  CT_UPDATE_FLAG_99 = 15,
  CT_CREATE_INDEX_FAILED = 16,
  CT_CREATE_DATA_FAILED = 17,
  CT_INDEX_EXISTS = 18,
  CT_DATA_EXISTS = 19,
  CT_IMAX_TOO_SMALL = 20,
  CT_RECORD_TOO_SHORT = 21,
  CT_BAD_FILE_NUMBER = 22,
  CT_BAD_MEMBER = 23,
  CT_CLOSE_FAILED = 24,
  CT_NOT_OPEN = 26,
  CT_ADD_POSITION_ZERO = 28,
  CT_POSITION_ZERO = 29,
  CT_POSITION_PAST_END = 30,
  CT_CHAIN_HEAD_NOT_DELETED = 31,
  CT_ALREADY_DELETED = 32,
  CT_NO_BUFFER = 33,
  CT_PREV_NOT_FOUND = 34,
  CT_SEEK_FAILED = 35,
  CT_SHORT_READ = 36,
  CT_SHORT_WRITE = 37,
  CT_REOPEN_FAILED = 38,
  CT_FILE_TOO_LARGE = 39,
  CT_NODE_TOO_LARGE = 40,
  CT_RECORD_UNLOCK_FAILED = 41,  // never set by the engine
  CT_RECORD_LOCK_FAILED = 42,    // never set by the engine
  CT_BAD_MARKER = 43,
  CT_KEY_TOO_LONG = 45,
  CT_FILE_IN_USE = 46,
  CT_WRONG_FILE_TYPE = 48,
  CT_EXTEND_REOPEN_FAILED = 49,
  CT_BAD_KEY_TYPE = 52,
  CT_BAD_BLOCK_MARKER = 123,
  CT_ALREADY_INITIALISED = 125,
  CT_FREE_KEY_NOT_DELETED = 146,
  CT_FREE_BLOCK_NOT_FREE = 147,
  CT_RECORD_TOO_LONG = 148,
  CT_BUFFER_TOO_SMALL = 153,
  CT_NOT_A_RECORD = 158,
  CT_VAR_POSITION_ZERO = 159,
  CT_RECORD_LENGTH_ZERO = 160,
  CT_NOT_ON_BOUNDARY = 199,
};

// Internal error numbers given to CT_Fatal.
enum CtFatal : int {
  CT_FATAL_DIRTY_AT_CLOSE = 206,
  CT_FATAL_EMPTY_BISECTION = 207,
  CT_FATAL_DIRTY_READ = 208,
  CT_FATAL_NO_POINTER = 209,
  CT_FATAL_KEY_TYPE = 210,
  CT_FATAL_NEGATIVE_COUNT_STEP = 211,
  CT_FATAL_FIRST_DESCENT = 212,
  CT_FATAL_LAST_DESCENT = 213,
  CT_FATAL_SEARCH_PAST_END = 214,
  CT_FATAL_SEARCH_NO_LEAF = 215,
  CT_FATAL_NEGATIVE_COUNT_WRITE = 216,
  CT_FATAL_INSERT_PAST_END = 218,
  CT_FATAL_INSERT_NO_LEAF = 219,
  CT_FATAL_DELETE_PAST_END = 220,
  CT_FATAL_DELETE_NO_LEAF = 221,
  CT_FATAL_FILE_STATE = 222,
  CT_FATAL_WRITE_MEMBER = 230,
  CT_FATAL_READ_MEMBER = 231,
  CT_FATAL_INSERT_STATE = 235,
  CT_FATAL_NODE_ZERO = 237,
  CT_FATAL_COMPRESSED = 239,
};

// The error number of the last operation (0 = success).
extern int CT_Errno;
// The system's error number behind the last CT_OPEN_FAILED, CT_REOPEN_FAILED,
// CT_CREATE_*_FAILED or I/O error: an errno, or qv::os::kSharingViolation
// (platform/os/share_file.h) when another opener's sharing refused the open.
extern int CT_SysErrno;

using CT_FATAL_HANDLER = void (*)(int number);

// Engine.
int CT_Init(int buffers, int files, int sectors);
void CT_Free();
void CT_SetFatalHandler(CT_FATAL_HANDLER handler);
bool CT_InFatal();
void CT_CloseAll();
// Calls the fatal handler once, then ends the process with exit status
// `number` (never 0).
[[noreturn]] void CT_Fatal(int number);

// Files.
int CT_CreateDataFile(int file, const char* name, int record_length, int extension_size, int mode);
int CT_CreateIndexFile(int file, const char* name, int key_length, int key_type, int duplicates,
                       int members, int extension_size, int mode);
int CT_CreateMember(int host_file, int key_length, int key_type, int duplicates, int member);
int CT_OpenFile(int file, const char* name, int mode);
int CT_CloseFile(int file);

// Keys (index hosts, members, and the space index of a variable data file).
std::uint32_t CT_FindKey(int file, const void* key);
std::uint32_t CT_FindKeyGE(int file, const void* key, void* out);
std::uint32_t CT_FindKeyGT(int file, const void* key, void* out);
std::uint32_t CT_FindKeyLE(int file, const void* key, void* out);
std::uint32_t CT_FindKeyLT(int file, const void* key, void* out);
std::uint32_t CT_FirstKey(int file, void* out);
std::uint32_t CT_LastKey(int file, void* out);
std::uint32_t CT_NextKey(int file, void* out);
std::uint32_t CT_PrevKey(int file, void* out);
int CT_AddKey(int file, const void* key, std::uint32_t position, int split_mode);
std::uint32_t CT_DeleteKey(int file, const void* key);
int CT_DeleteKeyAt(int file, const void* key, std::uint32_t position);

// Fixed data files.
std::uint32_t CT_NewRecord(int file);
int CT_FreeRecord(int file, std::uint32_t position);
int CT_ReadRecord(int file, std::uint32_t position, void* buffer);
int CT_WriteRecord(int file, std::uint32_t position, const void* buffer);
std::int32_t CT_RecordCount(int file);

// Variable data files.
std::uint32_t CT_NewVarRecord(int file, unsigned length);
int CT_WriteVarRecord(int file, std::uint32_t position, const void* buffer, unsigned length);
unsigned CT_VarRecordLength(int file, std::uint32_t position);
int CT_ReadVarRecord(int file, std::uint32_t position, void* buffer, unsigned capacity);
int CT_FreeVarRecord(int file, std::uint32_t position);

// Record locks: succeed at once for data files, CT_WRONG_FILE_TYPE for index files.
int CT_LockRecord(int file, int lock, std::uint32_t position);

// For the database verifier.
// Copies the 64-byte header of an open file (host or member), read again from
// the file, into out; returns the error number.
int CT_GetHeader(int file, std::uint8_t out[64]);
// Replaces the 64-byte header of an open file and writes every header of the
// file; returns the error number. Only the chain head (offset 24) and the
// active count (offset 20) are meant to be changed this way.
int CT_PutHeader(int file, const std::uint8_t in[64]);
// Checks a record position of a fixed data file (CT_POSITION_ZERO,
// CT_NOT_ON_BOUNDARY, CT_POSITION_PAST_END); returns the error number.
int CT_CheckPosition(int file, std::uint32_t position);
// Reads (write = 0) or writes (write = 1) length bytes at a position of the
// file; a length of 0 means the record length. Returns the error number.
int CT_FileIO(int file, int write, std::uint32_t position, void* buffer, unsigned length);
