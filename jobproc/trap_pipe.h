// SNMP trap records: which reported errors become traps, the trap request a
// job program builds, and the writer that hands it to the SNMP agent over the
// trap pipe (layout in platform/snmp/trap_message.h).
//
// A reported record becomes a trap when its catalog class asks for one (bit 15
// of the class's notification word) and the trap entry of the notification
// rules selects its severity. The trap carries four variables: the record's
// code as text, its description, the current media library and the history
// database the program has open (the last two from the program's trap
// context, empty without one).
//
// Each trap is one pipe connection: open, the writes of one message, close.
// No agent, or an agent that stays busy: NFY-18 after five attempts; a failed
// write: NFY-17. The waits go through the process's clock
// (foundation/clock.h). Failures are reported through the error manager;
// while a trap is being sent, reports of its own failures raise no further
// traps.
//
// Thread rules: called on the thread that reports the error; the trap
// context is set once at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

struct ERRREC;
struct EHMGR;

constexpr std::uint16_t NFY_MODULE = 130;
constexpr std::uint32_t NFY_ERR_PIPE_WRITE = 0x820011;  // NFY-17, no arguments
constexpr std::uint32_t NFY_ERR_PIPE_OPEN = 0x820012;   // NFY-18, no arguments

// Bit of a class's notification word that asks for a trap.
constexpr std::uint16_t NFY_FLAG_TRAP = 0x8000;

constexpr std::uint8_t TRAP_MAX_VARIABLES = 10;

struct TRAP_VARIABLE {
  std::uint32_t index;   // the variable's number v (OID <enterprise>.v.0)
  std::uint32_t length;  // bytes of the value
  const void* value;     // not owned
};

struct TRAP_REQUEST {
  std::uint32_t* enterprise;  // suffix ids ending with 0; owned (MEM_Alloc)
  std::uint8_t specific;      // severity: 1 note, 2 warning, 3 error
  std::uint8_t count;         // variables in use, 0 to 10
  char* text;                 // owned; freed with the request, never sent
  TRAP_VARIABLE variables[TRAP_MAX_VARIABLES];
};

void TRAP_Clear(TRAP_REQUEST* request);
// The enterprise suffix: the ids up to the first 0 (a final 0 may be given).
void TRAP_SetEnterprise(TRAP_REQUEST* request, std::initializer_list<std::uint32_t> ids);
// 1 when added, 0 when ten variables are present already.
int TRAP_AddVariable(TRAP_REQUEST* request, std::uint32_t index, std::uint32_t length,
                     const void* value);
void TRAP_Free(TRAP_REQUEST* request);

[[nodiscard]] ERRREC* TRAP_Write(const TRAP_REQUEST* request);
[[nodiscard]] ERRREC* TRAP_OpenPipe(int* handle, char** name);
[[nodiscard]] ERRREC* TRAP_WriteBytes(int handle, const void* bytes, std::size_t n);
void TRAP_ClosePipe(int handle, char* name);

// The trap entry of the notification rules: its notify-by-message mask (bit 1
// note, 2 warning, 4 error) selects the severities that become traps.
struct NFY_TRAP_ENTRY {
  std::uint16_t notifyByMessageMask;
};

// Sends a trap for each record of the chain that asks for one, from the
// chain's last record back to its first.
void NFY_SendTraps(EHMGR* manager, const NFY_TRAP_ENTRY* entry, ERRREC* chain);
void NFY_SendTrap(EHMGR* manager, ERRREC* record, std::uint8_t severity);

namespace qv {

// What a trap tells of the program beside the error: the name of the
// current media library (when the program has a System Control Database) and
// of the history database it has open. An empty text sends the variable
// with no value.
struct TrapContext {
  std::function<std::string()> media_library;
  std::function<std::string()> history_database;
};
void nfy_set_trap_context(TrapContext context);

// The notification word of a record's catalog class.
std::uint16_t nfy_class_notify_flags(ERRREC* record);

// The trap severity of a class type: 1 note, 2 warning, any other non-zero
// type error (3); 0 none.
std::uint8_t nfy_trap_severity(std::uint16_t class_type);

}  // namespace qv
