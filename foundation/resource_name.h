// Resource names: the resource a path lives on, as one canonical text and
// its kind. Paths keep the text of kinds 1, 2, 4 and 5 as their prefix;
// resource lists, history databases and job parameters compare names through
// the operations here.
//
// | kind | text form | parts |
// |---|---|---|
// | 1 | SERVER/VOLUME: or SERVER/VOLUME | NetWare server and volume |
// | 2 | VOLUME: | volume alone |
// | 3 | SERVER/VOLUME:,NS | server, volume and a name-space suffix (at most 12) |
// | 4 | \\SERVER\SHARE | Windows NT share |
// | 5 | X: with a label behind the text's NUL | local drive |
// | 6 | [TREE]SERVER/VOLUME | directory tree (at most 99), server and volume |
//
// Servers have at most 48 characters, volumes, shares and labels at most 30.
//
// Contract: no operation makes an error record. Building operations return
// -1 (or kind 0) and leave the name unchanged. Comparisons return negative, 0
// or positive and compare byte by byte when the first name's case flag is 1,
// else ignoring case. The reading operations take the size of the caller's
// buffer (default: the size the part needs, given below) and never write
// past it; a longer part is cut.
//
// Threads: a resource name is a plain value owned by its holder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::size_t RESNAME_TEXT_SIZE = 183;
inline constexpr std::size_t RESNAME_SERVER_MAX = 48;
inline constexpr std::size_t RESNAME_VOLUME_MAX = 30;
inline constexpr std::size_t RESNAME_LABEL_MAX = 30;
inline constexpr std::size_t RESNAME_TREE_MAX = 99;
inline constexpr std::size_t RESNAME_NAMESPACE_MAX = 12;
// Buffer sizes (with the NUL) for the parts.
inline constexpr std::size_t RESNAME_SERVER_SIZE = RESNAME_SERVER_MAX + 1;
inline constexpr std::size_t RESNAME_VOLUME_SIZE = RESNAME_VOLUME_MAX + 1;
inline constexpr std::size_t RESNAME_TREE_SIZE = RESNAME_TREE_MAX + 1;
inline constexpr std::size_t RESNAME_NAMESPACE_SIZE = RESNAME_NAMESPACE_MAX + 2;

struct RESNAME {
  std::uint32_t kind;      // 0 = no name, 1 to 6
  std::uint8_t case_flag;  // 1 = texts compare exactly; else ignoring case
  char text[RESNAME_TEXT_SIZE];
};

// Life.
RESNAME* RESNAME_New();
void RESNAME_Init(RESNAME* name);
void RESNAME_Delete(RESNAME* name);
void RESNAME_Copy(const RESNAME* source, RESNAME* target);
RESNAME* RESNAME_Clone(const RESNAME* name);

// Building.
std::uint32_t RESNAME_Parse(RESNAME* name, const char* text);
std::uint32_t RESNAME_ParseFromPath(RESNAME* name, const char* path_text);
int RESNAME_Set(RESNAME* name, const char* first, const char* second, const char* third,
                std::uint32_t kind);
int RESNAME_SetDrive(RESNAME* name, char letter, const char* label);
int RESNAME_SetServer(RESNAME* name, const char* server);
int RESNAME_SetVolume(RESNAME* name, const char* volume);
int RESNAME_SetTree(RESNAME* name, const char* tree);
int RESNAME_SetNameSpace(RESNAME* name, const char* name_space);

// Reading.
char* RESNAME_GetServer(const RESNAME* name, char* out, std::size_t size = RESNAME_SERVER_SIZE);
char* RESNAME_GetVolume(const RESNAME* name, char* out, std::size_t size = RESNAME_VOLUME_SIZE);
char* RESNAME_GetTree(const RESNAME* name, char* out, std::size_t size = RESNAME_TREE_SIZE);
// Leaves out unchanged for kinds other than 3.
char* RESNAME_GetNameSpace(const RESNAME* name, char* out,
                           std::size_t size = RESNAME_NAMESPACE_SIZE);
char* RESNAME_GetText(const RESNAME* name, char* out, std::size_t size = RESNAME_TEXT_SIZE);
char* RESNAME_GetDisplayText(const RESNAME* name, char* out, std::size_t size = RESNAME_TEXT_SIZE);
std::size_t RESNAME_GetLength(const RESNAME* name);
const char* RESNAME_GetVolumePosition(const RESNAME* name);
int RESNAME_IsDriveLetter(int letter);

// Comparing.
int RESNAME_Compare(const RESNAME* a, const RESNAME* b);
int RESNAME_CompareText(const RESNAME* name, const char* text);
int RESNAME_CompareServer(const RESNAME* name, const char* server);
int RESNAME_CompareVolume(const RESNAME* name, const char* volume);
int RESNAME_SameResource(const RESNAME* a, const RESNAME* b);

namespace qv {
// Byte-string comparison (-1, 0, 1) exactly or ignoring case, as names and
// paths compare their texts.
int compare_name_text(bool exact, std::string_view a, std::string_view b);
}  // namespace qv
