// The work of the console's three planner windows, apart from the windows:
// Next Required Media (the media the next automatic backup and the next
// scheduled rotation can use, mounted or not, and whether a rotation is
// due), Future Media Rotations (the sets the coming rotations use, twenty
// more at each fill) and Off-Site Media Advisor (the media to take to and
// bring back from off-site storage). Each plan owns a media planner
// (consoledata/media_planner.h); Next Required Media plans on the live
// System Control Database, the other two on the planner's private work copy
// (".WHT", ".VLT"), which goes with the plan. The live database is only
// read.
//
// The list lines are the windows' texts: tab-separated columns, the entry
// text being the medium's label or "BLANK to become <label>".
//
// The device server is asked for the media in its drives and changers (100,
// the entries until 104) through the address of the job queue's client
// record. Beyond the letter of the rules: the wait for the list end is
// bounded (kDeviceWaitMs on the one clock); a server that does not end its
// list in time counts as none, so a hung device server never holds the
// console (every medium then shows as not mounted).
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "consoledata/media_planner.h"

struct CL;
struct ERRREC;
class ZQSessionAccess;
class ZQTliChannel;

namespace qv::console {

inline constexpr std::uint32_t kDeviceWaitMs = 30000;
inline constexpr int kFillSteps = 10, kRotationsPerStep = 2;

// The texts of one planner entry.
std::string PlannerEntryText(const PLANNER_ENTRY& entry);
// Next Required Media: "text\tlocation\t" (the location of a mounted
// medium: its second location text, else its first; "Not Mounted" else).
std::string NextMediaLine(const PLANNER_ENTRY& entry);
// Off-Site Media Advisor: "text\tYes|No\t%m/%d/%y %H:%M:%S" (empty time: 0).
std::string VaultLine(const PLANNER_ENTRY& entry);
// Future Media Rotations: "label\tlong date and time" (empty time: 0).
std::string FutureRotationLine(const PLANNER_ENTRY& entry);
// A time in the country's long date form with a two-digit year and the
// time on the "am"/"pm" clock (with or without seconds); empty for 0.
std::string LongTimeText(std::uint32_t time, bool seconds);

// The planner's session over the console's installation session: nested
// activations make it current once.
class PlannerSessionAdapter : public qv::PlannerSession {
 public:
  explicit PlannerSessionAdapter(ZQSessionAccess* session) : session_(session) {}
  [[nodiscard]] ERRREC* Activate() override;
  [[nodiscard]] ERRREC* Deactivate() override;
  CDB* GetControlDatabase() override;
  // Ends every activation still open (the planner may leave some).
  [[nodiscard]] ERRREC* Release();
  int Activations() const { return activations_; }

 private:
  ZQSessionAccess* session_;
  int activations_ = 0;
};

// The address text of the job queue's client record at offset (the device
// server's at 0, the migration monitor's at 50); empty when none.
[[nodiscard]] ERRREC* ReadClientAddress(ZQSessionAccess* session, std::size_t offset,
                                        std::string* text);

// Asks the device server for its media: 100, then every message until 104
// is appended whole (188 bytes, zero-filled) to media. Errors of the
// channel, and a list that does not end within wait_ms, are returned.
[[nodiscard]] ERRREC* QueryDeviceMedia(ZQTliChannel* channel, CL* media,
                                       std::uint32_t wait_ms = kDeviceWaitMs);

// What the three plans share: the session adapter, the planner and the
// device server's channel.
class PlanBase {
 public:
  explicit PlanBase(ZQSessionAccess* session);
  virtual ~PlanBase();
  PlanBase(const PlanBase&) = delete;
  PlanBase& operator=(const PlanBase&) = delete;
  ZQMediaPlanner& Planner() { return *planner_; }
  bool HasDeviceChannel() const { return device_ != nullptr; }
  // Closes the device channel; false while a call of it is in progress.
  bool CloseChannel();

 protected:
  // Connects to the device server of the client record; a failed
  // connection leaves no channel and is no error.
  [[nodiscard]] ERRREC* ConnectDeviceServer();
  // The device server's media for one refresh (null without a channel or
  // when the query failed: the channel is then dropped).
  CL* DeviceMedia();
  ZQSessionAccess* session_;
  PlannerSessionAdapter adapter_;
  std::unique_ptr<ZQMediaPlanner> planner_;
  std::unique_ptr<ZQTliChannel> device_;
  CL* media_ = nullptr;
};

// Next Required Media.
class NextMediaPlan : public PlanBase {
 public:
  using PlanBase::PlanBase;
  // Connects to the device server (its failure is reported through
  // `report`: the window opens anyway).
  [[nodiscard]] ERRREC* Open();
  // Plans again from now: the device media, the live planner, the next
  // automatic job (its absence is given to `no_job`), the lists. A
  // planning error is returned and the lists stay empty.
  [[nodiscard]] ERRREC* Refresh(ERRREC** no_job);
  // Selection 0: the next operation; 1: the next rotation.
  std::vector<std::string> Lines(int selection) const;
  std::string TimeText(int selection) const;
  std::string PreferredText(int selection) const;
  // The messages shown after a refresh, in order.
  std::vector<std::string> Warnings() const;
  bool Planned() const { return planned_; }

 private:
  bool planned_ = false;
};

// Future Media Rotations.
class FutureRotationsPlan : public PlanBase {
 public:
  using PlanBase::PlanBase;
  // Makes the work copy and starts its simulation at the next rotation.
  [[nodiscard]] ERRREC* Open();
  // One step of a fill: two more rotations (nothing once the list is full).
  [[nodiscard]] ERRREC* Step();
  std::vector<std::string> Lines(std::size_t from = 0) const;
  std::size_t Count() const;
  CL* List() const;
};

// Off-Site Media Advisor.
class VaultPlan : public PlanBase {
 public:
  using PlanBase::PlanBase;
  [[nodiscard]] ERRREC* Open();
  // The device media, the work copy, the four lists.
  [[nodiscard]] ERRREC* Refresh();
  enum List { kShouldBeOnSite, kShouldBeOffSite, kRetrieve, kTakeOffSite };
  std::vector<std::string> Lines(List list) const;
  bool Planned() const { return planned_; }

 private:
  bool planned_ = false;
};

// The lines of a list of planner entries.
std::vector<std::string> ListLines(CL* list, std::string (*line)(const PLANNER_ENTRY&),
                                   std::size_t from = 0);

}  // namespace qv::console
