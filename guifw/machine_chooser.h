// The machine chooser: a server-browse dialog over the network browsing
// (the connection table's server list), with the contract of the system's
// server-enumeration dialog: the owner window, a buffer of 49 bytes and its
// size, and a reserved 0; answers 0 when a server was chosen (its name in
// the buffer, "\\NAME"), 1223 when cancelled, any other number for a
// system error.
//
// WAPP_ChooseMachine runs it over the main window: 1 with the chosen name
// (without its leading backslashes) copied out, 2 otherwise; a system error
// is shown as 0x7C0000 | the answer.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>

class QWidget;

inline constexpr int ZQ_SERVER_ENUM_CANCELLED = 1223;
inline constexpr std::size_t ZQ_SERVER_NAME_SIZE = 49;
inline constexpr std::uint32_t WAPP_ERR_NETWORK_STATUS = 0x7C0000;  // | the status

using ZQServerEnumDialog = int (*)(QWidget* owner, char* buffer, std::size_t size, int reserved);

// The server-browse dialog of this system.
int ZQServerBrowseDialog(QWidget* owner, char* buffer, std::size_t size, int reserved);
// Replaces the dialog (tests); null: ZQServerBrowseDialog again. Returns
// the previous one.
ZQServerEnumDialog WAPP_SetServerEnumDialog(ZQServerEnumDialog dialog);

// machine: ZQ_SERVER_NAME_SIZE bytes.
int WAPP_ChooseMachine(char* machine);
