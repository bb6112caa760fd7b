// oskelby-agentx: the machine's SNMP service for the trap agent library. It
// loads liboskelby.so from its own directory, joins the master agent (snmpd)
// as an AgentX subagent and sends every trap the library hands out as an
// SNMP notification, which the master agent forwards to its trap sinks.
//
//   oskelby-agentx [--agentx ADDRESS] [--library PATH]
//
// ADDRESS is the master agent's AgentX socket (default: the setting
// QUORVANDEL_SNMP_AGENTX, else net-snmp's own default). It runs until SIGINT
// or SIGTERM, then unloads the library (which stops its pipe thread) and
// leaves the master. Every net-snmp call runs on the one main thread.
//
// It prints "oskelby-agentx: connected" on standard error each time the
// master agent accepts it.
#include <dlfcn.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/signalfd.h>
#include <unistd.h>

// net-snmp's configuration header must come first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/home.h"
#include "platform/snmp/extension_agent.h"

namespace {

using namespace qv::snmp;

struct Library {
  void* handle = nullptr;
  DllMainFn dll_main = nullptr;
  SnmpExtensionInitFn init = nullptr;
  SnmpExtensionTrapFn trap = nullptr;
};

std::string own_directory() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return ".";
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

bool load(const std::string& path, Library* lib) {
  lib->handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib->handle) {
    std::fprintf(stderr, "oskelby-agentx: cannot load %s: %s\n", path.c_str(), ::dlerror());
    return false;
  }
  lib->dll_main = reinterpret_cast<DllMainFn>(::dlsym(lib->handle, "DllMain"));
  lib->init = reinterpret_cast<SnmpExtensionInitFn>(::dlsym(lib->handle, "SnmpExtensionInit"));
  lib->trap = reinterpret_cast<SnmpExtensionTrapFn>(::dlsym(lib->handle, "SnmpExtensionTrap"));
  if (!lib->dll_main || !lib->init || !lib->trap) {
    std::fprintf(stderr, "oskelby-agentx: %s is not an extension agent\n", path.c_str());
    return false;
  }
  return true;
}

int on_connected(int, int, void*, void*) {
  std::fprintf(stderr, "oskelby-agentx: connected\n");
  return SNMP_ERR_NOERROR;
}

// One trap as an SNMPv2 notification: sysUpTime.0 with the library's time
// stamp, snmpTrapOID.0 = <enterprise>.0.<specific> (the form that converts
// back to the enterprise-specific trap for version-1 sinks) and the
// variables.
void send_trap(const SnmpOid& enterprise, std::int32_t specific, std::uint32_t time_stamp,
               const SnmpVarBindList& bindings) {
  static const oid kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
  static const oid kTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
  std::vector<oid> ent(enterprise.ids, enterprise.ids + enterprise.count);
  std::vector<oid> trap_oid = ent;
  trap_oid.push_back(0);
  trap_oid.push_back(static_cast<oid>(specific));

  netsnmp_variable_list* vars = nullptr;
  u_long ticks = time_stamp;
  snmp_varlist_add_variable(&vars, kSysUpTime, OID_LENGTH(kSysUpTime), ASN_TIMETICKS, &ticks,
                            sizeof ticks);
  snmp_varlist_add_variable(&vars, kTrapOid, OID_LENGTH(kTrapOid), ASN_OBJECT_ID, trap_oid.data(),
                            trap_oid.size() * sizeof(oid));
  for (std::uint32_t i = 0; i < bindings.count; ++i) {
    const SnmpVarBind& b = bindings.list[i];
    std::vector<oid> name(b.name.ids, b.name.ids + b.name.count);
    snmp_varlist_add_variable(&vars, name.data(), name.size(), ASN_OCTET_STR, b.value.bytes,
                              b.value.length);
  }
  send_v2trap(vars);
  snmp_free_varbind(vars);
}

void drain(const Library& lib) {
  SnmpOid enterprise;
  std::int32_t generic = 0, specific = 0;
  std::uint32_t stamp = 0;
  SnmpVarBindList bindings;
  while (lib.trap(&enterprise, &generic, &specific, &stamp, &bindings)) {
    send_trap(enterprise, specific, stamp, bindings);
    snmp_oid_free(&enterprise);
    snmp_varbind_list_free(&bindings);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string agentx;
  if (const char* setting = std::getenv("QUORVANDEL_SNMP_AGENTX")) agentx = setting;
  std::string library = own_directory() + "/liboskelby.so";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--agentx" && i + 1 < argc) {
      agentx = argv[++i];
    } else if (arg == "--library" && i + 1 < argc) {
      library = argv[++i];
    } else {
      std::fprintf(stderr, "usage: oskelby-agentx [--agentx ADDRESS] [--library PATH]\n");
      return 2;
    }
  }
  if (library.empty() || library[0] != '/') {
    std::fprintf(stderr, "oskelby-agentx: the library must be named by its full path\n");
    return 2;
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);

  Library lib;
  if (!load(library, &lib)) return 1;
  if (!lib.dll_main(nullptr, kProcessAttach, nullptr)) {
    std::fprintf(stderr, "oskelby-agentx: the agent library refused to start\n");
    return 1;
  }

  // The host reads no MIB files and keeps its state below the runtime
  // directory, never in the system's.
  setenv("MIBS", "", 0);
  std::string state = qv::os::home_subdir("run/snmp");
  if (!state.empty()) {
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, state.c_str());
  }
  snmp_enable_stderrlog();
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, 1);
  if (!agentx.empty()) {
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, agentx.c_str());
  }
  snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, on_connected,
                         nullptr);
  init_agent("oskelby");
  init_snmp("oskelby");

  int trap_event = -1;
  SnmpOid view;
  if (!lib.init(snmp_tick_count(), &trap_event, &view)) {
    std::fprintf(stderr, "oskelby-agentx: the agent library failed to initialise\n");
    return 1;
  }
  snmp_oid_free(&view);

  for (bool running = true; running;) {
    int numfds = 0;
    fd_set fds;
    FD_ZERO(&fds);
    timeval timeout{1, 0};
    int block = 0;
    snmp_select_info(&numfds, &fds, &timeout, &block);
    FD_SET(trap_event, &fds);
    FD_SET(stop_fd, &fds);
    numfds = std::max({numfds, trap_event + 1, stop_fd + 1});
    timeval cap{1, 0};
    if (block || timeout.tv_sec > 1) timeout = cap;
    int count = select(numfds, &fds, nullptr, nullptr, &timeout);
    if (count > 0) {
      if (FD_ISSET(stop_fd, &fds)) running = false;
      if (FD_ISSET(trap_event, &fds)) {
        std::uint64_t events;
        (void)!::read(trap_event, &events, sizeof events);
        FD_CLR(trap_event, &fds);
        drain(lib);
      }
      FD_CLR(stop_fd, &fds);
      snmp_read(&fds);
    } else if (count == 0) {
      snmp_timeout();
    }
    run_alarms();
    netsnmp_check_outstanding_agent_requests();
  }

  drain(lib);
  lib.dll_main(nullptr, kProcessDetach, nullptr);
  snmp_shutdown("oskelby");
  ::dlclose(lib.handle);
  return 0;
}
