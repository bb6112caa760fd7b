// SMB networks in the network walker: the SMB servers an operator has
// configured, and their shares as libsmbclient lists them.
//
// Servers: $QUORVANDEL_HOME/config/SMB.INI
//
//   [servers]
//   FILESRV = 192.0.2.10         ; NAME = host, or host:port (default 445)
//
// The walker shows them under the network "SMB Network" as "\\NAME", and a
// server's disk shares as "\\NAME\SHARE" (printer shares as printers; the
// IPC$ pipe share is left out). Shares are listed anonymously (as guest).
// A build without libsmbclient shows no SMB network (smb_available).
//
// With "[browse] workgroups = yes" the SMB network also shows the
// workgroups NetBIOS browsing finds, as domains, with their servers (listed
// by their NetBIOS names).
//
// Threads: one walker at a time per thread; each listing makes its own
// client context.
#pragma once

#include <string>
#include <vector>

#include "jobnet/net_browse.h"

namespace qv {

inline constexpr const char* kSmbNetworkName = "SMB Network";

struct SmbServer {
  std::string name;
  std::string host;
  int port = 445;
};

// Whether this build browses SMB networks.
bool smb_available();
// The configured servers, in file order; entries with an unusable name or
// address are left out.
std::vector<SmbServer> smb_servers();
// The shares of a server: 0, or a system code (ERROR_BAD_NETPATH when the
// server cannot be listed, ERROR_NOT_SUPPORTED without libsmbclient).
int smb_list_shares(const SmbServer& server, std::vector<NETRESOURCE_ENTRY>* shares);

// NetBIOS browsing, when SMB.INI asks for it ([browse] workgroups = yes):
// the workgroups libsmbclient's listing finds (smb://: the network's master
// browsers, found by NetBIOS name queries) and the servers of one of them
// (smb://WORKGROUP/). 0, or a system code: ERROR_BAD_NETPATH when nothing
// can be listed (no master browser answered within the timeout),
// ERROR_NOT_SUPPORTED without libsmbclient.
bool smb_browse_workgroups();
int smb_list_workgroups(std::vector<std::string>* workgroups, int timeout_ms = 5000);
int smb_list_workgroup_servers(const std::string& workgroup, std::vector<std::string>* servers,
                               int timeout_ms = 5000);

}  // namespace qv
