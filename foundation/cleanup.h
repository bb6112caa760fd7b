// The process's clean-up registry: functions that must run when the process
// ends (close files, release devices, remove temporary files), run newest
// first by CLEANUP_RunAll. The graphical programs run it when their
// application object goes; the job programs at the end of main (and through
// their exit function).
//
// Threads: a process with several threads creates the registry's lock
// (CLEANUP_CreateLock) at start-up; registration and the final run are then
// serialised. Callbacks run while the lock is held: a callback must not
// register further callbacks or take the registry's lock. Without the lock
// the registry works unguarded (single-threaded start-up).
#pragma once

#include <cstdint>

using CLEANUP_CALLBACK = void (*)(std::intptr_t data);

// Puts a new entry at the head of the list.
void CLEANUP_Register(CLEANUP_CALLBACK callback, std::intptr_t data);
// Removes the newest entry with this callback and data: 0 removed, 2 not
// found.
int CLEANUP_Unregister(CLEANUP_CALLBACK callback, std::intptr_t data);
// Calls every callback with its data, newest first, and empties the list.
void CLEANUP_RunAll();
// Creates the registry's lock (count 1) when it has none; a failure is
// dropped and the registry then works without a lock.
void CLEANUP_CreateLock();
// Waits on the lock without time-out, when it exists (its error dropped).
void CLEANUP_Lock();
// Releases the lock, when it exists.
void CLEANUP_Unlock();
