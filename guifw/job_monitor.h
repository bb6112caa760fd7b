// What the job windows of the graphical programs make of the messages of a
// job, free of the widget toolkit: the texts of each form's fields, the
// elapsed-time clock, the process rows of a backup job, the job server's
// answer about where a job listens, the operator's answer to a prompt, the
// lines of the media pick list and the choices of an alert. The windows
// (guifw/job_windows.h) keep a WindowState per document, feed it every
// message they receive and show what changed.
//
// Every field is read only inside the bytes that arrived: a message too
// short for a field leaves the field empty (texts) or zero (numbers), texts
// end at their zero or at the end of their field.
//
// Messages written here (all little-endian):
//
// JCM_FIND_JOB (14), 22 bytes, to the job server:
// | 0  | 2  | 1                                                       |
// | 2  | 12 | job number u32, submit time u32, first 4 bytes of the    |
// |    |    | related job's identity                                  |
// | 14 | 4  | 14                                                      |
// | 18 | 4  | zero                                                    |
//
// JCM_JOB_LOCATION (15), at most 76 bytes, from the job server: 26 i16
// length of the address list (0 or less: none yet), 28 the binary list
// (entries of a 4-character tag and 18 address bytes).
//
// JCM_CANCEL (211), 30 bytes: zero but the marker 1 at 0 and 211 at 14.
//
// JCM_PROMPT_ANSWER (200), 30 bytes: the prompt head's operation id at 2,
// 22 u16 sequence (low 16 bits of the head's u32), 24 u8 choice present,
// 25 u16 choice, 27 u8 command present, 28 u16 command.
//
// Threads: no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct ERRREC;
struct JOBID;

namespace qv::jobwin {

// The four running-job windows.
enum class Kind { kStatus, kProcess, kTranslate, kMigrate };

// The running-job window of a queue job's service type.
Kind kind_for_service(std::uint16_t service_type);

// Control ids of a form.
struct Layout {
  std::uint16_t form;
  std::uint16_t job_id, operation, phase, elapsed, state, alert, close;
  std::uint16_t help;  // 0: none
};
const Layout& layout_of(Kind kind);
// The largest message each window receives.
std::size_t receive_limit(Kind kind);

// The catalog and the resources as the windows see them.
struct Env {
  // A catalog text; an error chain when the lookup fails.
  std::function<ERRREC*(std::uint16_t cls, std::uint32_t id, std::string* text)> catalog_text;
  // Shows and frees an error chain (the error manager).
  std::function<void(ERRREC*)> report;
  // A string of the resources ("" when missing).
  std::function<std::string(std::uint32_t id)> string;
  // The name of a job operation code.
  std::function<std::string(std::uint32_t code)> operation_name;
};

// Process list elements: copies of JCM_PROCESS_STARTED, at most this many.
inline constexpr std::size_t kProcessLimit = 100;
inline constexpr std::size_t kProcessElementSize = 72;

struct ProcessRow {
  std::string text;
  std::uint8_t sequence = 0;
};

// The state of one running-job window.
struct WindowState {
  std::uint32_t job_number = 0;               // of the queue job (show_job)
  std::map<std::uint16_t, std::string> text;  // field id -> text
  std::set<std::uint16_t> hidden;             // hidden buttons
  bool connected = false;
  bool closing = false;  // translate window: close at the next idle pass
  std::uint32_t elapsed = 0;
  std::int64_t last_tick = 0;
  std::vector<ProcessRow> rows;                      // process window
  std::vector<std::vector<std::uint8_t>> processes;  // process window
  long files_migrated = 0;                           // migrate window
  double bytes_migrated = 0;                         // migrate window
  std::string error;                                 // why the link ended, when it ended by a fault
};

// What the window must do beyond the fields.
enum class Action {
  kNone,
  kCompleted,     // the job result arrived
  kPromptDone,    // close the prompts
  kMediaRequest,  // a media request head: collect its items
  kAlert,         // an alert head: collect its records
  kChallenge,     // the link's check: answer it
  kListFull,      // the process list is full: polling stops
};

// Acts on one received message (n bytes) for a window of the kind.
Action apply_message(Kind kind, WindowState& state, const std::uint8_t* m, std::size_t n,
                     const Env& env, std::int64_t now);

// The job's number and operation in the fields of the kind (at connect).
void show_job(Kind kind, WindowState& state, std::uint32_t job_number, std::uint16_t operation,
              const Env& env);

// The clock: 1 when the elapsed time changed (and its field was set).
bool tick_elapsed(Kind kind, WindowState& state, std::int64_t now);
// "%02u:%02u:%02u"; the hours take more digits past 99.
std::string format_elapsed(std::uint32_t seconds);

// The process row of a sequence (-1: none); the first match wins.
int find_row(const WindowState& state, std::uint8_t sequence);

// --- the queued-job window ---------------------------------------------

void build_find_job(const JOBID& job, const JOBID& see_also, std::uint8_t out[22]);
// The address list of a 15 (false: not a 15, or no address yet).
bool read_job_location(const std::uint8_t* m, std::size_t n, std::string* list);
// The string id of a display state's text; 0: leave the text unchanged.
std::uint32_t queue_state_string(int display_state);
// 1 when the queue is to be read now (and the next time is set).
int is_poll_due(std::int64_t* next_poll, std::int64_t now);

// --- messages the windows write --------------------------------------------

inline constexpr std::size_t kCancelSize = 30;
inline constexpr std::size_t kAnswerSize = 30;
void build_cancel(std::uint8_t out[kCancelSize]);
void build_answer(const std::uint8_t opid[12], std::uint32_t sequence,
                  std::optional<std::uint16_t> choice, std::optional<std::uint16_t> command,
                  std::uint8_t out[kAnswerSize]);

// Command codes of the pick list.
inline constexpr std::uint16_t kCommandScan = 83, kCommandLearn = 76, kCommandExport = 69,
                               kCommandEject = 85, kCommandImport = 73, kCommandClear = 67,
                               kCommandAbort = 27;

// --- prompts ----------------------------------------------------------------

inline constexpr std::size_t kMediaItemSize = 166;
inline constexpr std::size_t kMediaItemLimit = 200;

struct MediaItem {
  std::uint8_t export_import = 0, eject = 0, learn_clear = 0;
  std::uint32_t value = 0;
  std::uint16_t media_type = 0;
  std::uint32_t status_id = 0, location_id = 0;
  std::uint32_t files = 0, unique = 0;
  std::string name, detail;
};
MediaItem read_media_item(const std::uint8_t* m, std::size_t n);

// The heading's string id and the tab stops (dialog units) of the list.
std::uint32_t pick_list_heading(bool counts);
std::vector<int> pick_list_tabs(bool counts);
// One line of the list; a failed status lookup is reported and left empty.
std::string pick_list_line(const MediaItem& item, bool counts, const Env& env);

// Which loader commands the selected item allows.
struct PickButtons {
  bool learn_clear = false, eject = false, export_import = false;
};
PickButtons pick_buttons(const MediaItem& item);

// A prompt being read: head, then its items or records, then its end.
class PromptCollector {
 public:
  enum class Kind { kAlert, kMedia };
  PromptCollector(Kind kind, const std::uint8_t* head, std::size_t n);
  // Feeds one message; true once the end arrived.
  bool Feed(const std::uint8_t* m, std::size_t n);
  bool done() const { return done_; }
  Kind kind() const { return kind_; }
  std::uint32_t sequence() const { return sequence_; }
  const std::uint8_t* opid() const { return opid_; }
  std::uint32_t prompt_id() const { return prompt_id_; }
  std::uint16_t record_length() const { return record_length_; }
  bool commands_allowed() const { return commands_; }
  bool counts_mode() const { return counts_; }
  // The largest message of the prompt.
  std::size_t receive_limit() const;
  const std::vector<std::vector<std::uint8_t>>& items() const { return items_; }
  // Records (alerts), oldest first; the collector owns them until taken.
  ERRREC* TakeRecords();
  ~PromptCollector();
  PromptCollector(const PromptCollector&) = delete;
  PromptCollector& operator=(const PromptCollector&) = delete;

 private:
  Kind kind_;
  std::uint8_t opid_[12] = {};
  std::uint32_t sequence_ = 0;
  std::uint32_t prompt_id_ = 0;
  std::uint16_t record_length_ = 0;
  bool commands_ = false;
  bool counts_ = false;
  bool done_ = false;
  std::vector<std::vector<std::uint8_t>> items_;
  ERRREC* records_ = nullptr;
};

// One choice of an alert: its text and the value sent back.
struct Choice {
  std::string text;
  std::uint16_t value = 0;
};
// The choices from a prompt id: catalog records of type 5 (u32 at 0 the
// text id, u16 at 10 the value, u32 at 24 the next id), at most four. A
// failed record read ends the list silently; a failed text read ends it and
// sets *text_failed.
std::vector<Choice> alert_choices(
    std::uint32_t prompt_id,
    const std::function<ERRREC*(std::uint32_t id, std::uint8_t record[28])>& read_record,
    const std::function<ERRREC*(std::uint32_t id, std::string* text)>& read_text,
    bool* text_failed);

}  // namespace qv::jobwin
