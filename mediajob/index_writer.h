// The SIDF index that a media copy writes into part 1 of the target
// session: the index header (session and medium), one field group per data
// set of the session index with its new block and offset, and the closing
// sync field (docs/mediajob.md has the field tables).
//
// Each group is encoded into a 4,096-byte work buffer, as the readers of
// the index read it; a data set whose group does not fit whole (very long
// names) is refused with VQUT-81 naming its entry, and the copy fails:
// nothing is cut off.
//
// Threads: one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "jobproc/data_set_header.h"
#include "jobproc/session_index.h"

struct MEDIA_DATASET;
struct MEDIA_VOLUME;
struct MX;

inline constexpr std::size_t VQUT_INDEX_WORK_SIZE = 4096;
// "%lu" entry: a data set's group does not fit the work buffer.
inline constexpr std::uint32_t VQUT_ERR_INDEX_GROUP = EH_Code(36, 81);
// "%lu" entry: a data set's name list is damaged.
inline constexpr std::uint32_t VQUT_ERR_INDEX_NAMES = EH_Code(36, 82);

// What the index header says about the session and its medium.
struct VQUT_INDEX_HEADER {
  bool hasFieldValue = false;
  std::uint32_t fieldValue = 0;  // the SIDF field value the session header keeps
  std::string sessionText;
  std::uint8_t sessionTime[16] = {};
  std::string firstText;
  std::string nameSpaceText;
  std::string resourceText;
  std::uint8_t mediumTime[16] = {};
  std::string labelText;
};

// The header of a session's index from the session (its text, time and
// header texts) and its medium (time and label text).
void VQUT_IndexHeaderOf(MEDIA_DATASET* session, MEDIA_VOLUME* medium, VQUT_INDEX_HEADER* out);

// The index of a session being written, for which no session index exists
// yet: its data sets in order, each with its packed name list (as the
// session index keeps it).
struct VQUT_NEW_INDEX {
  std::uint8_t optionA = 0;
  std::uint8_t optionB = 0;
  std::vector<SI_ENTRY> entries;                 // their name lists are in lists
  std::vector<std::vector<std::uint8_t>> lists;  // one packed list per entry

  // Appends the data set that starts at block and offset, as its data-set
  // header describes it (jobproc/data_set_header.h): one name, whose
  // components are divided at ':' and '/'. False when the name cannot be
  // packed.
  bool Add(const qv::DataSetInfo& info, std::uint64_t block, std::uint64_t offset);
};

// The name-space code of field 3: "NETWARE" (first 7 characters) 0,
// "MSDOS" 1, "OS2" 2, "MAC" (first 3) 3, "NFS" 4, any case; else 0.
std::uint16_t VQUT_NameSpaceCode(const std::string& text);

[[nodiscard]] ERRREC* VQUT_EncodeIndexHeader(const VQUT_INDEX_HEADER& header, const SI* index,
                                             std::vector<std::uint8_t>* out);
// One entry's group; *last_block is the block of the previous group
// (0xFFFFFFFF before the first) and becomes this entry's.
[[nodiscard]] ERRREC* VQUT_EncodeIndexGroup(const SI_ENTRY& entry, std::uint32_t number,
                                            std::uint64_t* last_block,
                                            std::vector<std::uint8_t>* out);
void VQUT_EncodeIndexEnd(std::vector<std::uint8_t>* out);
// The whole index of the session index's entries.
[[nodiscard]] ERRREC* VQUT_EncodeSessionIndex(const VQUT_INDEX_HEADER& header, SI* index,
                                              std::vector<std::uint8_t>* out);
// The same for a new session's index.
[[nodiscard]] ERRREC* VQUT_EncodeNewIndex(const VQUT_INDEX_HEADER& header,
                                          const VQUT_NEW_INDEX& index,
                                          std::vector<std::uint8_t>* out);
// Writes the index into part 1 of the target session (open for writing;
// its data part is written), through the write stream with its worker and
// the given pool, and sets the session's index format and item count. The
// session is closed by the caller.
[[nodiscard]] ERRREC* VQUT_WriteSessionIndex(MEDIA_DATASET* target, const VQUT_INDEX_HEADER& header,
                                             SI* index, MX* pool);
[[nodiscard]] ERRREC* VQUT_WriteNewIndex(MEDIA_DATASET* target, const VQUT_INDEX_HEADER& header,
                                         const VQUT_NEW_INDEX& index, MX* pool);
