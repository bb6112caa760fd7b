// The commands that change an installation's protected-resource list, as
// members of ZQResDoc (resmgr/res_doc.h), and what they share:
//
//   - adding a resource named by agent, target service and resource
//     (ZQResDoc::AddResource), with its target service's DBTS record and
//     login (FindOrAddTargetService) and its file history database
//     (CreateHistoryDatabase);
//   - removing a resource from the list, with or without its history
//     database (RemoveResourceNode, DeleteHistoryDatabase), and numbering
//     the list 1..n again;
//   - reordering the list (ReadSequenceList, ApplySequence);
//   - telling the installation's migration monitor that the list or a
//     resource's migration parameters changed (NotifyHsmServer,
//     SendHsmRequest: the request 400, the header alone).
//
// Every change runs with the databases open locked for writing (the
// installation's write lock), so two programs changing one installation
// take turns and each sees the other's records.
//
// A history database is removed only from the directory this program made
// for it ("DB" and the resource's identifier below the location): the
// directory is first renamed aside, then the resource leaves the list, then
// the files go. A failure before the resource has left the list puts the
// directory back (the resource stays listed with its database); a failure
// after it names the directory left behind.
//
// Threads: the program's user-interface thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "resmgr/history_database.h"
#include "resmgr/list_rules.h"

// One line of the sequence list: the resource's display text, identifier,
// new sequence, size in MB and the included-in-automatic-operations flag.
using ZQResSequenceEntry = qv::reslist::SequenceItem;

inline constexpr std::size_t ZQRES_SEQUENCE_LIMIT = 250;

// The commands of the list.
namespace zqres_list_cmd {
constexpr std::uint16_t kAddResource = 40010, kRemoveResource = 40011, kEditResourceInfo = 40031,
                        kEditMigration = 40094, kChangeSequence = 40089, kHistoryLocation = 40008,
                        kManagersFile = 37201;
// The file manager's program id.
constexpr std::uint16_t kFileManager = 1;
}  // namespace zqres_list_cmd

// Our own codes: the migration monitor did not answer within the bound
// ("%s": its address list); a history database directory that this program
// did not make for the resource is left alone ("%s": the directory); the
// files of a removed resource's history database that could not be removed
// ("%s": the directory that holds them); a resource not added because the
// list's highest sequence could not be read ("%s": the resource), after the
// read's own error.
inline constexpr std::uint32_t RESMGR_ERR_MONITOR_SILENT = 0x6900CB;
inline constexpr std::uint32_t RESMGR_ERR_FOREIGN_HISTORY_DIRECTORY = 0x6900CC;
inline constexpr std::uint32_t RESMGR_ERR_HISTORY_LEFT = 0x6900CD;
inline constexpr std::uint32_t RESMGR_ERR_LIST_UNREADABLE = 0x6900CF;
