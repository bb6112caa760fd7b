// Test support of the restore: the file-system agent in process with one
// resource, a logged-in resource connection as the restore's target, SIDF
// items as a backup writes them, and doubles of the media (a medium of
// data sets held in memory) and of the progress object.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/file_history.h"
#include "jobnet/sms_resource.h"
#include "jobnet/sms_session.h"
#include "platform/sms/file_tsa.h"
#include "platform/testing/scoped_home.h"
#include "restore/restore_media.h"
#include "restore/restore_pass.h"
#include "restore/restore_tsa.h"

namespace qv::restore_testing {

struct Item {
  std::string name;  // as the backup stored it: "HOME:dir/file", a directory with "/"
  bool directory = false;
  std::time_t mtime = 0;
  std::string data;
  bool cut = false;  // the end of the medium cuts it off
  // Faults: reading the item's header fails (the data set breaks off
  // there), or copying its data into the target fails.
  std::uint32_t readError = 0;
  std::uint32_t copyError = 0;
};
std::vector<std::uint8_t> item_bytes(const Item& item);

class MemoryStream : public RestoreStream {
 public:
  explicit MemoryStream(const std::vector<Item>* items) : items_(items) {}
  ERRREC* NextItem(RESTORE_ITEM_HEADER* header, bool* end) override;
  ERRREC* CopyItem(RestoreItemSink* sink) override;

 private:
  const std::vector<Item>* items_;
  std::size_t next_ = 0;
  std::vector<std::uint8_t> bytes_;
  bool cut_ = false;
  std::uint32_t copyError_ = 0;
};

class MemoryDataSet : public RestoreDataSet {
 public:
  std::vector<Item> items;
  int restoredMarks = 0;
  ERRREC* OpenStream(std::unique_ptr<RestoreStream>* out) override {
    *out = std::make_unique<MemoryStream>(&items);
    return nullptr;
  }
  void MarkRestored() override { ++restoredMarks; }
};

class MemoryMedium : public RestoreMedium {
 public:
  std::vector<std::shared_ptr<MemoryDataSet>> sets;
  ERRREC* Enumerate(int* position, bool forward, const Filter& filter,
                    std::unique_ptr<RestoreDataSet>* out, bool* found) override;
  ERRREC* Fetch(const std::string& description, int session, std::unique_ptr<RestoreDataSet>* out,
                int* position, bool* found) override;
  // An unfinished copy: it holds these many sessions of the expected ones.
  std::uint32_t copyPresent = 0, copyExpected = 0;
  ERRREC* UnfinishedCopy(bool* unfinished, std::uint32_t* present,
                         std::uint32_t* expected) override {
    *present = copyPresent;
    *expected = copyExpected;
    *unfinished = copyPresent < copyExpected;
    return nullptr;
  }
};

class MemoryMedia : public RestoreMedia {
 public:
  MemoryMedium medium;
  int mounts = 0;
  // What the pass asked for: "code tag name" per wait.
  std::vector<std::string> wanted;
  ERRREC* SetWanted(std::uint16_t operation, const std::string& tag,
                    const std::string& name) override {
    wanted.push_back(std::to_string(operation) + " " + tag + " " + name);
    return nullptr;
  }
  ERRREC* WaitForMedium(RestoreMedium** out) override {
    ++mounts;
    *out = &medium;
    return nullptr;
  }
  void ReleaseMedium() override {}
};

class RecordingProgress : public RestoreProgress {
 public:
  std::vector<std::uint32_t> reported;  // every code of every chain reported
  // The first argument of every record reported, as text.
  std::vector<std::pair<std::uint32_t, std::string>> firstArguments;
  std::vector<std::uint32_t> questions;
  std::vector<std::string> questionTexts;  // the arguments, one line each
  std::vector<int> replies;                // answers given in order (then the default)
  int cancelAfter = -1;                    // VQ-15 from the n-th cancel test on
  int cancelTests = 0;
  bool quiet = true;
  bool Quiet() override { return quiet; }
  int Ask(std::uint32_t question, const std::string&, std::uint32_t, int default_reply) override;
  ERRREC* CheckCancel() override;
  void Report(ERRREC* chain) override;
  bool Saw(std::uint32_t code) const;
};

struct TestInstallation;

// The agent serving HOME from root() and a logged-in connection to it
// (late_answers: an agent that answers a close queued with
// CloseDataSetLater only when four are waiting, when asked to wait, or
// before its next other call, as an agent across the network does;
// refused_close: an agent that refuses the close of the data set whose name
// ends with it, "d/" for a directory d);
// while it lives, the file history layer's installation is the home
// directory (a resource of it is no volume the installation records) and
// its catalog patterns match nothing, so that scratch history databases
// can be made.
class Target {
 public:
  explicit Target(bool late_answers = false, const std::string& refused_close = std::string());
  ~Target();
  const std::string& root() const { return root_; }
  RTSA_TARGET* target() { return &target_; }
  qv::testing::ScopedHome& home() { return home_; }

 private:
  qv::testing::ScopedHome home_;
  std::string root_;
  qv::sms::TsaProvider* provider_ = nullptr;
  qv::sms::TsaProvider* old_ = nullptr;
  SMSESSION* session_ = nullptr;
  RTSA_TARGET target_;
  std::unique_ptr<TestInstallation> installation_;
  qv::HdbInstallation* oldInstallation_ = nullptr;
  qv::DbTextLookup oldTexts_ = nullptr;
};

// One media pass of the operation over the media into the target.
ERRREC* run_pass(RESTORE_RUN* run, RestoreMedia* media, RestoreProgress* progress, Target* target,
                 RestoreOperation* op);
// A data set appended to the medium: items named "HOME:" + name (a
// directory ends with "/"), data as given, all of one time.
std::shared_ptr<MemoryDataSet> add_data_set(
    MemoryMedium* medium, const char* text, const char* resource,
    const std::vector<std::pair<std::string, std::string>>& items);
// An operation of the code on the target's resource (HOME) in name space 2.
void set_home_source(RestoreOperation* op, std::uint16_t code, std::int32_t overwrite_mode);

// What a restore gave: to compare a restore made with the agent's threads
// with the same one made without.
struct RestoreOutcome {
  RESTORE_WRITER_COUNTS counts;
  std::vector<std::string> missing;
  std::vector<std::uint32_t> reported;
  std::string report;
  std::vector<std::string> files;  // every item restored: name, size or contents, time
};
// Expects the two alike: every count, the missing names, the reported codes,
// the report and the tree.
void expect_same_restore(const RestoreOutcome& threads, const RestoreOutcome& direct);

// The entries of a that b lacks and those of b that a lacks (both sorted).
std::pair<std::vector<std::string>, std::vector<std::string>> only_in_each(
    const std::vector<std::string>& a, const std::vector<std::string>& b);

void write_file(const std::string& path, const std::string& data, std::time_t mtime = 0);
std::string read_file(const std::string& path);
std::time_t mtime_of(const std::string& path);
bool exists(const std::string& path);
// A local time at an even second (the DOS resolution).
std::time_t local_time(int year, int month, int day, int hour, int minute, int second);

}  // namespace qv::restore_testing
