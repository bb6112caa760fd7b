// PATH: the system's one path object. It holds a path in the name space of
// the resource it belongs to, together with a resource prefix (the text of a
// resource name of kind 1, 2, 4 or 5: server and volume, volume, UNC share,
// drive).
//
// Buffer layout (offsets within the buffer):
//
// | offsets | contents |
// |---|---|
// | 0 to 80 | prefix area: the prefix text ends at offset 80 and begins at prefix_start |
// | 81 to current_end | the path part, NUL-terminated at current_end |
// | current_end to full_end | components hidden by open cuts (their separators are NUL) |
//
// So the string at prefix_start is the full text (SRV/VOL:\DIR\FILE, C:\DIR,
// \\SRV\SHARE\DIR) and the string at offset 81 the path part. The path part
// never ends in a separator except when it is the root alone. Prefix and path
// part never move each other; cutting and restoring write single bytes.
//
// Name spaces:
//
// | name space | separator | case | component order |
// |---|---|---|---|
// | 1 | ":" | insensitive | natural |
// | 2, 3 | "/" | sensitive | natural |
// | 5 | "\" | sensitive | natural |
// | -4 | "." | insensitive | reversed: stored root first, given and shown leaf first |
// | any other | "\" | insensitive | natural |
//
// Contract: operations return 0 on success and -1 on failure (or null for
// "none") and make no error records; a failed operation leaves the path as
// it was (PATH_ReplaceLast excepted, see there). The path part holds at most
// capacity characters (PATH_SetPath takes fewer than capacity; appending
// fills the rest), the prefix at most 81.
//
// Memory: buffers, the natural-order cache and the texts that
// PATH_ReverseComponents returns come from MEM_Alloc (free with MEM_Free).
//
// Threads: a path belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct RESNAME;
struct PATH;

// Called with the path and a text before the text is stored by PATH_SetPath,
// PATH_Append and PATH_Prepend; non-zero rejects it.
using PATH_VALIDATOR = int (*)(PATH* path, const char* text);

inline constexpr std::uint16_t PATH_PREFIX_AREA = 81;  // bytes 0 to 80
inline constexpr std::uint16_t PATH_PART_START = 81;   // offset of the path part
inline constexpr std::uint16_t PATH_DEFAULT_CAPACITY = 1024;
inline constexpr std::size_t PATH_MAX_TEXT = 1105;  // longest text PATH_SetText takes
// Capacities are kept so that capacity + 82 fits the 16-bit buffer size.
inline constexpr std::uint16_t PATH_MAX_CAPACITY = 0xFFFF - 82;
// Default size of the caller's buffer for a component given out by a cut.
inline constexpr std::size_t PATH_NAME_SIZE = 256;

inline constexpr std::uint8_t PATH_REJECT_EMPTY_NAMES = 0x01;  // validator flags
inline constexpr std::uint8_t PATH_LIMIT_NAME_LENGTH = 0x02;
inline constexpr std::uint32_t PATH_CASE_SENSITIVE = 0x01;  // flags
inline constexpr std::uint32_t PATH_REVERSED = 0x02;

struct PATH {
  std::uint16_t prefix_start;  // 81 when there is no prefix
  std::uint16_t current_end;   // offset of the NUL that ends the path part
  std::uint16_t full_end;      // end before the cuts still open
  std::uint16_t buffer_size;   // capacity + 82
  std::uint8_t validator_flags;
  std::uint8_t max_name_length;
  PATH_VALIDATOR validator;
  void* validator_data;
  std::int32_t name_space;
  std::uint32_t flags;
  char separator;
  char saved;          // first character of a component hidden by a cut to the root or to nothing
  char* natural_text;  // cache of PATH_GetPathText in the reversed name space
  std::uint16_t cache_size;
  char* buffer;
};

// Creation and copying.
PATH* PATH_New(std::uint16_t capacity);
void PATH_Init(PATH* path, std::uint16_t capacity);
void PATH_InitDefault(PATH* path);
void PATH_Destroy(PATH* path);
void PATH_Delete(PATH* path);
int PATH_Copy(const PATH* source, PATH* target);
PATH* PATH_Clone(const PATH* path);

// Name space and checks.
void PATH_SetNameSpace(PATH* path, std::int32_t name_space);
void PATH_SetRejectEmptyNames(PATH* path, int on);
void PATH_SetMaxNameLength(PATH* path, std::uint8_t length);
void PATH_SetValidator(PATH* path, PATH_VALIDATOR validator, void* data);
int PATH_CheckNames(PATH* path, const char* text);

// Setting.
int PATH_SetText(PATH* path, const char* text);
int PATH_SetPath(PATH* path, const char* text);
void PATH_SetRoot(PATH* path);
void PATH_Truncate(PATH* path, std::uint16_t offset);
int PATH_Append(PATH* path, const char* text);
int PATH_Prepend(PATH* path, const char* text);
int PATH_SetAbsolute(PATH* path);
// A new text (MEM_Free) with the components of text in the opposite order.
char* PATH_ReverseComponents(const PATH* path, const char* text);

// Cutting and restoring. The component given out goes into name (at most
// name_size - 1 characters and a NUL; a longer one is cut), which may be null.
const char* PATH_CutLast(PATH* path, char* name, std::size_t name_size = PATH_NAME_SIZE);
const char* PATH_RemoveLast(PATH* path, char* name, std::size_t name_size = PATH_NAME_SIZE);
int PATH_CutN(PATH* path, int n);
int PATH_CutAll(PATH* path);
int PATH_RemoveN(PATH* path, int n);
int PATH_ReplaceLast(PATH* path, const char* new_name, char* old_name,
                     std::size_t old_name_size = PATH_NAME_SIZE);
const char* PATH_RestoreNext(PATH* path);
int PATH_Restore(PATH* path, int n);
int PATH_RestoreAll(PATH* path);
void PATH_Commit(PATH* path);

// Reading.
const char* PATH_GetPathText(PATH* path);
const char* PATH_FileName(const PATH* path);
int PATH_IsAbsolute(const PATH* path);
int PATH_IsRoot(const PATH* path);
int PATH_Depth(const PATH* path);
int PATH_ToCountedForm(const PATH* path, std::uint8_t* out, std::size_t out_size);

// Resource prefix.
int PATH_SetResource(PATH* path, const RESNAME* name);
int PATH_SetResourceText(PATH* path, const char* text);
// -1 (nothing stored) for a length above 81.
int PATH_SetPrefixText(PATH* path, const char* text, std::size_t length);
// old_text receives the present prefix (not NUL-terminated, up to 81 bytes).
int PATH_ExchangePrefixText(PATH* path, const char* text, std::size_t length, char* old_text,
                            std::size_t* old_length);
// Returns the kind parsed from the prefix, 0 when there is none.
std::uint32_t PATH_GetResource(const PATH* path, RESNAME* name);
int PATH_GetResourceText(const PATH* path, char* buffer, std::size_t size);

// Comparing and searching.
int PATH_ComparePathText(const PATH* path, const char* text);
int PATH_ComparePrefixText(const PATH* path, const char* text);
int PATH_CompareResource(const PATH* path, const RESNAME* name);
int PATH_Compare(const PATH* a, const PATH* b);
int PATH_Contains(const PATH* a, const PATH* b, int anywhere);
int PATH_ContainsText(const PATH* a, const char* text, int anywhere);

namespace qv {

// Owning pointer to a path object (PATH_Delete).
struct PathDeleter {
  void operator()(PATH* path) const { PATH_Delete(path); }
};
using PathPtr = std::unique_ptr<PATH, PathDeleter>;

}  // namespace qv
