/*
 * Supplies in-memory backup media, a recording progress object and a temporary restore target, so
 * that restore code can run without real media. A medium hands out wrappers around shared data
 * sets, and a stream turns each item into encoded bytes, parses its header and then feeds the
 * bytes to a sink, with read, copy and end-of-medium failures on request. The target replaces
 * process-wide hooks (installation, text lookup, agent provider), connects a session through them
 * and puts the old ones back on destruction. Further helpers build data sets, run a media pass and
 * compare outcomes.
 */
#include "restore/tests/restore_test_support.h"

#include "foundation/format.h"

#include <strings.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/memory.h"
#include "foundation/resource_name.h"
#include "foundation/tests/scoped_tz.h"
#include "jobnet/sms_name_list.h"
#include "jobproc/job_app.h"
#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"
#include "platform/sms/target_global.h"
#include "platform/sms/tsa_config.h"
#include "platform/sms/tsa_errors.h"
#include "restore/restore_codes.h"

namespace qv::restore_testing {

namespace {
// Target hashes this for the configured user and then logs in with the plain text, so both uses
// must stay the same string.
constexpr const char* kSecret = "restore-secret";

// Packs local time into 32 bits: year since 1980, month, day, hour, minute and seconds halved. For
// 2022-05-06 07:08:10 the parts are 42, 5, 6, 7, 8 and 5, giving 0x54A63905. An odd second is
// rounded down, the result depends on the time zone in force, and years before 1980 do not fit.
std::uint32_t dos_of(std::time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  return (static_cast<std::uint32_t>(tm.tm_year - 80) << 25) |
         (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(tm.tm_mday) << 16) |
         (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
         (static_cast<std::uint32_t>(tm.tm_min) << 5) | static_cast<std::uint32_t>(tm.tm_sec / 2);
}

char* no_pattern(std::uint16_t, std::uint32_t) {
  // Eight bytes hold the six characters and their terminator; a longer text needs a larger
  // allocation.
  char* text = static_cast<char*>(MEM_Alloc(8));
  std::strcpy(text, "*NONE*");
  return text;
}
}  // namespace

struct TestInstallation : qv::HdbInstallation {
  std::string directory;
  ERRREC* DirectoryText(std::string* text) override {
    *text = directory;
    return nullptr;
  }
  // No name counts as a volume here, whatever is asked for.
  ERRREC* FindVolume(const char*, bool* is_volume) override {
    *is_volume = false;
    return nullptr;
  }
};

// Encodes one item as a header, a name section, a characteristics section and, for files only, the
// data. Each section opens with a sync field and closes with an empty field of the same id, so the
// order of the calls is the format.
std::vector<std::uint8_t> item_bytes(const Item& item) {
  // The extra 256 bytes leave room for the framing and the small fixed fields; the buffer is
  // trimmed to the part really written at the end.
  std::vector<std::uint8_t> out(item.data.size() + item.name.size() + 256);
  std::uint8_t* cur = out.data();
  std::size_t room = out.size();
  std::uint32_t head = item.directory ? 0x0C : 0x0A;
  SMDF_PutSyncField(&cur, &room, head);
  SMDF_PutField(&cur, &room, head, 0, nullptr);
  SMDF_PutSyncField(&cur, &room, 0x10);
  if (item.directory) {
    std::uint8_t one = 1;
    SMDF_PutField(&cur, &room, 0x50, 1, &one);
  }
  SMDF_PutUInt32Field(&cur, &room, 17, qv::sms::kFsNameSpace);
  SMDF_PutField(&cur, &room, 18, item.name.size(), item.name.data());
  SMDF_PutField(&cur, &room, 0x10, 0, nullptr);
  SMDF_PutSyncField(&cur, &room, 0x13);
  // A zero time means the item has none, so the field is left out rather than written as a date.
  if (item.mtime) SMDF_PutUInt32Field(&cur, &room, 0x62, dos_of(item.mtime));
  SMDF_PutField(&cur, &room, 0x13, 0, nullptr);
  // An empty file still gets a data field of length zero, while a directory gets no data field.
  if (!item.directory)
    SMDF_PutField(&cur, &room, qv::sms::kFsDataField, item.data.size(), item.data.data());
  out.resize(static_cast<std::size_t>(cur - out.data()));
  return out;
}

ERRREC* MemoryStream::NextItem(RESTORE_ITEM_HEADER* header, bool* end) {
  *end = next_ >= items_->size();
  if (*end) return nullptr;
  // The index moves on before the error check, so a call after a failed read goes on with the
  // following item instead of repeating the failure.
  const Item& item = (*items_)[next_++];
  if (item.readError) return EH_New(item.readError, nullptr, nullptr);
  // The encoded bytes and the failure settings are kept in the stream because CopyItem works on
  // the item read last.
  bytes_ = item_bytes(item);
  cut_ = item.cut;
  copyError_ = item.copyError;
  ERRREC* e = RESTORE_ParseItemHeader(bytes_.data(), bytes_.size(), header);
  // The size reported is that of the data alone, without the name and framing that bytes_ also
  // contains.
  if (!e) header->size = item.data.size();
  return e;
}

// Sends the whole encoded item, header included, to the sink. A copy error returns before anything
// is written, whereas a cut item delivers its bytes first and then fails.
ERRREC* MemoryStream::CopyItem(RestoreItemSink* sink) {
  if (copyError_) return EH_New(copyError_, nullptr, nullptr);
  // A cut item loses its last four bytes: of 100 bytes, 96 go out as two pieces of 48 before the
  // end of medium is returned. An item of four bytes or fewer is not shortened.
  std::size_t n = cut_ ? bytes_.size() - (bytes_.size() > 4 ? 4 : 0) : bytes_.size();
  // Two pieces, as a stream across buffers hands them over.
  std::size_t half = n / 2;
  if (ERRREC* e = sink->Write(bytes_.data(), half)) return e;
  if (ERRREC* e = sink->Write(bytes_.data() + half, n - half)) return e;
  if (cut_) return EH_New(RW_END_OF_MEDIUM, nullptr, nullptr);
  return nullptr;
}

namespace {
// A caller receives sole ownership of a data set, while the medium keeps its own for later
// lookups. This wrapper copies the descriptive fields and forwards the rest, so a restored mark
// lands on the shared set and outlives the wrapper.
class SharedDataSet : public RestoreDataSet {
 public:
  explicit SharedDataSet(std::shared_ptr<MemoryDataSet> set) : set_(std::move(set)) {
    // Reads go through set_ because the parameter has already been moved from.
    text = set_->text;
    sessionNumber = set_->sessionNumber;
    description = set_->description;
    resourceName = set_->resourceName;
    indexable = set_->indexable;
    time = set_->time;
    kind = set_->kind;
    size = set_->size;
  }
  ERRREC* OpenStream(std::unique_ptr<RestoreStream>* out) override { return set_->OpenStream(out); }
  void MarkRestored() override { set_->MarkRestored(); }

 private:
  std::shared_ptr<MemoryDataSet> set_;
};
}  // namespace

// Tries sets from *position onwards, that one included, so a caller must step past a hit to find
// the next. With three sets, position 2 and forward false, the order is 2, 1, 0. Position and out
// change only on a hit, and a start outside the list simply finds nothing.
ERRREC* MemoryMedium::Enumerate(int* position, bool forward, const Filter& filter,
                                std::unique_ptr<RestoreDataSet>* out, bool* found) {
  *found = false;
  for (int p = *position; p >= 0 && p < static_cast<int>(sets.size()); p += forward ? 1 : -1) {
    auto candidate = std::make_unique<SharedDataSet>(sets[static_cast<std::size_t>(p)]);
    int accepted = 0;
    // A filter error ends the search with found still false.
    if (ERRREC* e = filter(candidate.get(), &accepted)) return e;
    if (accepted) {
      *position = p;
      *out = std::move(candidate);
      *found = true;
      return nullptr;
    }
  }
  return nullptr;
}

ERRREC* MemoryMedium::Fetch(const std::string& description, int session,
                            std::unique_ptr<RestoreDataSet>* out, int* position, bool* found) {
  *found = false;
  for (std::size_t p = 0; p < sets.size(); ++p) {
    // A description, when given, decides alone and the session number is ignored; the first match
    // wins.
    bool hit = !description.empty() ? sets[p]->description == description
                                    : sets[p]->sessionNumber == session;
    if (hit) {
      *out = std::make_unique<SharedDataSet>(sets[p]);
      *position = static_cast<int>(p);
      *found = true;
      break;
    }
  }
  return nullptr;
}

int RecordingProgress::Ask(std::uint32_t question, const std::string& text, std::uint32_t,
                           int default_reply) {
  // The question is recorded even when the default answers it, so tests can check what was asked
  // in quiet runs too.
  questions.push_back(question);
  questionTexts.push_back(text);
  // Prepared replies are used up in order; once they run out, the default applies again.
  if (quiet || replies.empty()) return default_reply;
  int r = replies.front();
  replies.erase(replies.begin());
  return r;
}

ERRREC* RecordingProgress::CheckCancel() {
  ++cancelTests;
  // With cancelAfter 2 the first two checks pass and the third and later ones cancel; 0 cancels at
  // once and a negative value never does.
  if (cancelAfter >= 0 && cancelTests > cancelAfter)
    return EH_New(VQ_ERR_CANCELLED, nullptr, nullptr);
  return nullptr;
}

// Takes ownership of the chain. Codes and first arguments are copied out before it is deleted, so
// the recorded values stay valid.
void RecordingProgress::Report(ERRREC* chain) {
  for (ERRREC* r = chain; r; r = r->next) {
    reported.push_back(r->code);
    std::string first;
    // A first argument that is missing or not text is recorded as an empty string, so each record
    // still yields a pair.
    if (r->packedCount > 0 && r->packedArgs[0].kind == qv::ArgKind::kText && r->packedArgs[0].s)
      first = r->packedArgs[0].s;
    firstArguments.emplace_back(r->code, first);
  }
  EH_Delete(chain);
}

bool RecordingProgress::Saw(std::uint32_t code) const {
  for (std::uint32_t c : reported)
    if (c == code) return true;
  return false;
}

namespace {

// The file-system agent, answering the closes queued with
// CloseDataSetLater late but in order (late), and refusing the close of the
// set whose name ends with refused_close (its close is done, its answer is
// a failure).
class LateFileTsa : public qv::sms::FileTsa {
 public:
  LateFileTsa(qv::sms::TsaConfig config, bool late, std::string refused_close)
      : FileTsa(std::move(config)), late_(late), refusedClose_(std::move(refused_close)) {}
  void CloseDataSetLater(std::uint32_t* handle, std::uint64_t ticket) override {
    if (!late_) {
      // Without late answers the close is done at once and its result queued for TakeClosed.
      closed_.push_back({ticket, close(handle)});
      return;
    }
    held_.push_back({*handle, ticket});
    *handle = 0;
    // At most four closes stay open: the fifth one queued makes the oldest get its answer.
    if (held_.size() > 4) answer(1);
  }
  void TakeClosed(bool wait, std::vector<qv::sms::ClosedSet>* out) override {
    // A waiting caller must get every answer, so all held closes are carried out first; otherwise
    // only those already answered are passed on.
    if (wait) answer(held_.size());
    FileTsa::TakeClosed(wait, out);
  }
  std::int32_t OpenDataSetForRestore(std::uint32_t parent, const SMNAMELIST* names,
                                     std::uint32_t mode, std::uint32_t* handle) override {
    // Held closes are finished before any open, write or direct close, so they cannot be overtaken
    // by later work.
    answer(held_.size());
    std::int32_t rc = FileTsa::OpenDataSetForRestore(parent, names, mode, handle);
    SMNAME name{};
    if (rc == 0 && names && !refusedClose_.empty() &&
        NWSM_GetFirstNameChecked(const_cast<SMNAMELIST*>(names), &name) == 0) {
      std::string text(name.name, name.length);
      // The name is compared with a trailing slash added, so refused_close must end in one to
      // match: "b/" matches "HOME:a/b", but "b" does not.
      if (!text.empty() && text.back() != '/') text += '/';
      if (text.size() >= refusedClose_.size() &&
          text.compare(text.size() - refusedClose_.size(), refusedClose_.size(), refusedClose_) ==
              0)
        refused_.push_back(*handle);
    }
    return rc;
  }
  std::int32_t WriteDataSet(std::uint32_t handle, std::uint32_t count,
                            const std::uint8_t* data) override {
    answer(held_.size());
    return FileTsa::WriteDataSet(handle, count, data);
  }
  std::int32_t CloseDataSet(std::uint32_t* handle) override {
    answer(held_.size());
    return close(handle);
  }

 private:
  std::int32_t close(std::uint32_t* handle) {
    // The lookup comes before the base close, which gets the handle by pointer and may change it.
    const auto it = std::find(refused_.begin(), refused_.end(), *handle);
    std::int32_t rc = FileTsa::CloseDataSet(handle);
    if (it == refused_.end()) return rc;
    // The entry is dropped so that a later set given the same handle number is not refused as
    // well.
    refused_.erase(it);
    // A genuine close failure takes precedence over the simulated one.
    return rc ? rc : qv::sms::kTsaErrIo;
  }
  void answer(std::size_t n) {
    for (; n > 0 && !held_.empty(); --n) {
      // The pair is copied, since the entry is erased before the close uses the handle.
      auto [handle, ticket] = held_.front();
      held_.erase(held_.begin());
      closed_.push_back({ticket, close(&handle)});
    }
  }
  bool late_;
  std::string refusedClose_;
  std::vector<std::uint32_t> refused_;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> held_;
};

class LateFileTsaProvider : public qv::sms::TsaProvider {
 public:
  LateFileTsaProvider(qv::sms::TsaConfig config, bool late, std::string refused_close)
      : config_(std::move(config)), late_(late), refusedClose_(std::move(refused_close)) {}
  std::int32_t Connect(const char* tsa_name, qv::sms::Tsa** out) override {
    *out = nullptr;
    if (!tsa_name || strcasecmp(config_.tsa_name.c_str(), tsa_name) != 0)
      return qv::sms::kTsaErrUnreachable;
    *out = new LateFileTsa(config_, late_, refusedClose_);
    return 0;
  }
  std::int32_t ListTsas(const char* pattern, SMNAMENODE** out) override {
    return plain_.ListTsas(pattern, out);
  }
  std::int32_t ListSmdrs(const char* pattern, SMNAMENODE** out) override {
    return plain_.ListSmdrs(pattern, out);
  }

 private:
  qv::sms::TsaConfig config_;
  bool late_;
  std::string refusedClose_;
  // Initialised from config_, so it must stay declared after it.
  qv::sms::FileTsaProvider plain_{config_};
};

}  // namespace

Target::Target(bool late_answers, const std::string& refused_close) {
  root_ = home_.sub("target");
  std::filesystem::create_directories(root_);
  installation_ = std::make_unique<TestInstallation>();
  installation_->directory = home_.path();
  // The former hooks are kept for the destructor. All of them have to be in place before the
  // session connects.
  oldInstallation_ = qv::hdb_set_installation(installation_.get());
  oldTexts_ = qv::hdb_set_text_lookup(no_pattern);
  qv::sms::TsaConfig config;
  config.tsa_name = "TESTHOST.QVTSA";
  config.target_service = "TESTHOST";
  config.resources.push_back({"HOME", root_});
  std::string hash;
  EXPECT_EQ(qv::sms::hash_secret(kSecret, &hash, true), 0);
  config.users.push_back({"backup", hash});
  if (late_answers || !refused_close.empty())
    provider_ = new LateFileTsaProvider(config, late_answers, refused_close);
  else
    provider_ = new qv::sms::FileTsaProvider(config);
  old_ = qv::sms::set_tsa_provider(provider_);
  ERRREC* e = nullptr;
  session_ = XJSM_NewSession(&e);
  EXPECT_EQ(e, nullptr);
  RESNAME name;
  RESNAME_Init(&name);
  // Agent, service and resource in this name must match the configuration above, or the connection
  // fails.
  RESNAME_Parse(&name, "[TESTHOST.QVTSA]TESTHOST/HOME");
  e = XJSM_ConnectResource(session_, &name, "backup", kSecret, &target_.resource);
  EXPECT_EQ(e, nullptr);
  if (e) EH_Delete(e);
  // The expectations above do not stop the constructor, so the resource may still be null here.
  if (target_.resource) {
    e = XJSM_SelectNameSpace(target_.resource, qv::sms::kFsNameSpace);
    EXPECT_EQ(e, nullptr);
    if (e) EH_Delete(e);
  }
}

Target::~Target() {
  // Teardown runs from the inside out: the scan, then the session that uses the provider, and only
  // then the provider, which is unregistered before it is deleted.
  if (ERRREC* e = RTSA_ScanDataSetEnd(&target_)) EH_Delete(e);
  XJSM_FreeSession(session_);
  qv::sms::set_tsa_provider(old_);
  delete provider_;
  qv::hdb_set_text_lookup(oldTexts_);
  qv::hdb_set_installation(oldInstallation_);
}

void expect_same_restore(const RestoreOutcome& threads, const RestoreOutcome& direct) {
  EXPECT_EQ(threads.counts.restoredCount, direct.counts.restoredCount);
  EXPECT_EQ(threads.counts.restoredBytes, direct.counts.restoredBytes);
  EXPECT_EQ(threads.counts.skipped, direct.counts.skipped);
  EXPECT_EQ(threads.counts.failed, direct.counts.failed);
  EXPECT_EQ(threads.counts.pending, direct.counts.pending);
  EXPECT_EQ(threads.counts.refused, direct.counts.refused);
  EXPECT_EQ(threads.counts.excluded, direct.counts.excluded);
  EXPECT_EQ(threads.missing, direct.missing);
  EXPECT_EQ(threads.reported, direct.reported);
  EXPECT_EQ(threads.report, direct.report);
  // Comparing the differences makes a failure print just the names that differ. The two lists can
  // only be equal when both are empty, as no name is left over on both sides.
  const auto [only_threads, only_direct] = only_in_each(threads.files, direct.files);
  EXPECT_EQ(only_threads, only_direct);
}

// Both lists must be sorted. For {a, b, c} and {b, d} the result is {a, c} and {d}; duplicates
// count, so a name held twice against once is left over once.
std::pair<std::vector<std::string>, std::vector<std::string>> only_in_each(
    const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out.first));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(out.second));
  return out;
}

void write_file(const std::string& path, const std::string& data, std::time_t mtime) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream closes at the end of this statement, so the time set below is not
  // overwritten by a late flush.
  std::ofstream(path, std::ios::binary) << data;
  if (mtime) {
    struct utimbuf times {
      mtime, mtime
    };
    utime(path.c_str(), &times);
  }
}

// A missing file gives an empty string, the same as an empty file; use exists to tell them apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::time_t mtime_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mtime;
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Minus one lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

ERRREC* run_pass(RESTORE_RUN* run, RestoreMedia* media, RestoreProgress* progress, Target* target,
                 RestoreOperation* op) {
  run->media = media;
  run->progress = progress;
  // The callback keeps the bare pointer, so the target must outlive every use of the run.
  run->connectTarget = [target](RestoreOperation* o) {
    o->target = target->target();
    o->targetRoot = target->root();
    return static_cast<ERRREC*>(nullptr);
  };
  return RestoreJob_MediaPass(run, op);
}

std::shared_ptr<MemoryDataSet> add_data_set(
    MemoryMedium* medium, const char* text, const char* resource,
    const std::vector<std::pair<std::string, std::string>>& items) {
  auto set = std::make_shared<MemoryDataSet>();
  set->text = text;
  set->resourceName = resource;
  for (const auto& [name, data] : items) {
    Item item;
    item.name = "HOME:" + name;
    // A trailing slash marks a directory; the empty check must come first because back() is
    // undefined on an empty string.
    item.directory = !name.empty() && name.back() == '/';
    item.data = data;
    // The even second survives the two-second steps of dos_of unchanged.
    item.mtime = local_time(2022, 5, 6, 7, 8, 10);
    set->items.push_back(item);
  }
  // The medium and the caller share the set, so fields changed on the returned pointer show up in
  // later lookups.
  medium->sets.push_back(set);
  return set;
}

void set_home_source(RestoreOperation* op, std::uint16_t code, std::int32_t overwrite_mode) {
  op->operationCode = code;
  op->sourceResource = RESNAME_New();
  // Names the same resource that Target connects to, so source and target agree.
  RESNAME_Parse(op->sourceResource, "[TESTHOST.QVTSA]TESTHOST/HOME");
  op->nameSpace = 2;
  op->overwriteMode = overwrite_mode;
}

}  // namespace qv::restore_testing
