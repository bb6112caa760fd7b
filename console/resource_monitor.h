// The Resource Monitor's work, apart from its window: the channel to the
// migration (HSM) monitor and the latest state of every protected resource
// it has reported.
//
// Opening connects to the address of the job queue's client record (byte
// 50), asks that peer where the monitor is (415, answered by 416 with the
// monitor's address), connects there and subscribes (405). From then on
// each idle step polls once and reads at most one message: a resource state
// (406) whose byte 24 is 1 replaces the resource's entry (the first 247
// bytes) or appends one, in order of first arrival; other messages are
// ignored. A poll error ends the connection for good (the window stays, as
// it is, until it is opened again); a receive error is reported. Retry
// sends 403 with the resource's id.
//
// Beyond the letter of the rules: the wait for the monitor's address is
// bounded (kFindWaitMs on the one clock), so a peer that never answers
// leaves the window unconnected ("HSM Monitor is NOT loaded") instead of
// holding the console for ever; a resource state shorter than the fields
// read is ignored.
//
// Threads: the user-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ERRREC;
class ZQSessionAccess;
class ZQTliChannel;

namespace qv::console {

inline constexpr std::size_t kResourceEntrySize = 247;
inline constexpr std::size_t kResourceListLimit = 2000;
inline constexpr std::uint32_t kFindWaitMs = 30000;
inline constexpr const char* kMonitorNotLoaded = "HSM Monitor is NOT loaded";

using ResourceEntry = std::array<std::uint8_t, kResourceEntrySize>;

// The Resource Monitor line of a resource state: image digit, name, actual
// and prestaged percentages (two digits at least) and the state's text
// (the catalog's class 1 text of the code; a failed lookup is handed to
// `report` and leaves the text empty).
std::string ResourceLine(const ResourceEntry& entry, const std::function<void(ERRREC*)>& report);
// The image of a state: 3 for HSM-16, 1 for HSM-18, 2 for HSM-20 and for
// HSM-19 with a clear qualifier, else 0.
char ResourceImage(std::uint32_t code, std::uint8_t qualifier);
std::uint16_t ResourceId(const ResourceEntry& entry);
std::string ResourceName(const ResourceEntry& entry);

class ResourceMonitor {
 public:
  // session: the window's (not owned). message: shows a text to the
  // operator. report: the process's error manager (report and free).
  ResourceMonitor(ZQSessionAccess* session, std::function<void(const std::string&)> message,
                  std::function<void(ERRREC*)> report);
  ~ResourceMonitor();
  ResourceMonitor(const ResourceMonitor&) = delete;
  ResourceMonitor& operator=(const ResourceMonitor&) = delete;

  // Connects (ConnectMonitor); the session's activation error is returned.
  [[nodiscard]] ERRREC* ConnectMonitor();
  void IdleStep();
  [[nodiscard]] ERRREC* PollMonitor();
  // Index of the first entry of a resource, or -1.
  int FindResource(std::uint16_t id) const;
  void SendRetry(std::uint16_t id);
  // The close query: false while a call of the channel is in progress.
  bool Close();

  bool Connected() const { return connected_; }
  const std::vector<ResourceEntry>& Resources() const { return resources_; }
  // Called with the index and entry of every state taken.
  std::function<void(int, const ResourceEntry&)> on_resource;

 private:
  [[nodiscard]] ERRREC* FindMonitor();
  void OnResourceState(const std::uint8_t* message, std::size_t length);

  ZQSessionAccess* session_;
  std::function<void(const std::string&)> message_;
  std::function<void(ERRREC*)> report_;
  std::unique_ptr<ZQTliChannel> channel_;
  std::vector<ResourceEntry> resources_;
  bool connected_ = false;
};

}  // namespace qv::console
