// Types that the storage-management components and the system share.
//
// Name-node chains come back from the storage-management global object and
// from target service agents; the caller owns a chain and frees it with
// NWSMFreeNameList. Nodes and names are separate blocks of the C run-time
// heap (malloc/free), the one heap that both sides use.
//
// A string buffer (SMSTRING) is one heap block: a u16 capacity field
// (little-endian) followed by the text. Agents hand separators back in it;
// NWSM_FreePointer frees it.
//
// A packed data-set name list (SMNAMELIST) is one heap block of bytes whose
// layout the name-list helpers read and write (jobnet/sms_name_list.h).
#pragma once

#include <cstdint>

struct SMNAMENODE {
  SMNAMENODE* next;
  char* name;
  void* reserved;  // neither set nor read by the system
};

// Start of a string-buffer block (capacity field, then the text).
using SMSTRING = std::uint8_t;

// Start of a packed name-list block.
using SMNAMELIST = std::uint8_t;

namespace qv::sms {

// A new node holding a malloc'ed copy of name, linked in front of next;
// null when memory runs out (nothing is then allocated).
SMNAMENODE* new_name_node(const char* name, SMNAMENODE* next);
// Frees a chain of such nodes and their names.
void free_name_nodes(SMNAMENODE* chain);

}  // namespace qv::sms
