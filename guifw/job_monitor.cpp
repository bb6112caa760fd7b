/*
 * Turns the messages of a running job into the texts and rows of a monitor window, without
 * touching a window itself. The caller passes each message with the window's kind and state to
 * apply_message, which files texts under field numbers and returns an Action for whatever the
 * caller has to do next. Between messages tick_elapsed advances the clock. Alerts and media
 * requests are gathered by a PromptCollector until their end message, then shaped into choices or
 * list lines. The build functions write the messages sent back. Catalog texts, strings and error
 * reports go through Env.
 */
#include "guifw/job_monitor.h"

#include <cstdio>
#include <cstring>

#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/text_util.h"
#include "jobnet/channel_message.h"
#include "jobnet/monitor_check.h"
#include "platform/byte_codec.h"

namespace qv::jobwin {

namespace {

// The three readers give 0 for a field that does not lie wholly inside the message: with n = 24 a
// 32-bit field at 22 reads as 0. Short messages thus need no checks of their own.
std::uint32_t u32(const std::uint8_t* m, std::size_t n, std::size_t at) {
  return at + 4 <= n ? get_le32(m + at) : 0;
}
std::uint16_t u16(const std::uint8_t* m, std::size_t n, std::size_t at) {
  return at + 2 <= n ? get_le16(m + at) : 0;
}
std::uint8_t u8(const std::uint8_t* m, std::size_t n, std::size_t at) { return at < n ? m[at] : 0; }

// A text field: from `at`, at most `size` bytes (0: to the end), never past n.
std::string text_at(const std::uint8_t* m, std::size_t n, std::size_t at, std::size_t size = 0) {
  // A field that begins past the end is an empty text; otherwise the text stops at the first zero
  // byte or at the end of its room, so it needs no terminator.
  if (at >= n) return {};
  std::size_t room = n - at;
  if (size && size < room) room = size;
  const char* p = reinterpret_cast<const char*>(m + at);
  return std::string(p, strnlen(p, room));
}

std::string decimal(long v) { return std::to_string(v); }

// A catalog text into a field; a failed lookup is reported and leaves the
// field as it was. An id of 0 leaves it too.
void catalog_field(WindowState& s, std::uint16_t field, std::uint16_t cls, std::uint32_t id,
                   const Env& env) {
  if (id == 0) return;
  std::string text;
  if (ERRREC* err = env.catalog_text(cls, id, &text)) {
    env.report(err);
    return;
  }
  s.text[field] = text;
}

// The rows must stand in the order of Kind's values, because layout_of uses the value as the
// index.
const Layout kLayouts[] = {
    // form, job, operation, phase, elapsed, state, alert, close, help
    {19001, 19101, 19103, 19107, 19116, 19108, 19156, 19175, 57669},
    {19000, 19150, 19172, 19173, 19152, 19176, 19157, 19174, 57669},
    {19003, 19162, 0, 19160, 19161, 0, 19163, 19178, 0},
    {19005, 19183, 19184, 19186, 19185, 0, 19182, 19181, 57669},
};

void process_started(WindowState& s, const std::uint8_t* m, std::size_t n, Action* action) {
  // Read as signed, so 0 and values from 0x8000 up are both refused.
  const std::int16_t length = static_cast<std::int16_t>(u16(m, n, 22));
  if (length <= 0) return;
  const std::uint8_t sequence = u8(m, n, 10);
  if (s.processes.size() >= kProcessLimit) {
    *action = Action::kListFull;
  } else {
    // Each element has the same size: a shorter message is padded with zeros and a longer one is
    // cut.
    std::vector<std::uint8_t> element(kProcessElementSize, 0);
    std::memcpy(element.data(), m, n < kProcessElementSize ? n : kProcessElementSize);
    s.processes.push_back(std::move(element));
  }
  // The row is looked up first, because a status message may have created it already.
  if (find_row(s, sequence) < 0) s.rows.push_back({"Starting Process", sequence});
}

void process_status(WindowState& s, const std::uint8_t* m, std::size_t n, const Env& env) {
  const std::uint8_t sequence = u8(m, n, 10);
  const std::uint32_t id = u32(m, n, 22);
  std::string text;
  // With an id of 0 the text stays empty and blanks the row. When the lookup fails, the text
  // before the tab is still shown, with nothing after it.
  if (id != 0) {
    std::string status;
    if (ERRREC* err = env.catalog_text(1, id, &status)) {
      env.report(err);
      status.clear();
    }
    text = text_at(m, n, 111) + "\t" + status;
  }
  const int row = find_row(s, sequence);
  if (row >= 0)
    s.rows[static_cast<std::size_t>(row)].text = text;
  else
    s.rows.push_back({text, sequence});
}

void process_removed(WindowState& s, const std::uint8_t* m, std::size_t n) {
  const int row = find_row(s, u8(m, n, 10));
  if (row < 0) return;
  s.rows.erase(s.rows.begin() + row);
  // Rows can outnumber the elements, since a status message adds a row alone and a full list takes
  // no element. The test keeps the erase inside the list.
  if (static_cast<std::size_t>(row) < s.processes.size())
    s.processes.erase(s.processes.begin() + row);
}

void job_status(Kind kind, WindowState& s, const std::uint8_t* m, std::size_t n, const Env& env) {
  const Layout& l = layout_of(kind);
  s.text[l.job_id] = decimal(s.job_number);
  catalog_field(s, l.operation, 1, u32(m, n, 22), env);
  catalog_field(s, l.phase, 1, u32(m, n, 26), env);
  catalog_field(s, l.state, 7, u32(m, n, 30), env);
  if (kind != Kind::kStatus) return;  // the process window shows no texts
  // The four fields lie end to end, though not read in that order: 69 + 45 = 114, 114 + 40 = 154,
  // 154 + 45 = 199. Changing one length without the next offset would mix their texts.
  s.text[19105] = text_at(m, n, 114, 40);
  s.text[19106] = text_at(m, n, 69, 45);
  s.text[19109] = text_at(m, n, 199, 181);
  s.text[19119] = text_at(m, n, 154, 45);
}

void migration_file(WindowState& s, const std::uint8_t* m, std::size_t n) {
  s.text[19189] = text_at(m, n, 234, 1024);
  if (u8(m, n, 229) == 1) {
    ++s.files_migrated;
    s.text[19190] = decimal(s.files_migrated);
    // Summed as a double because the 32-bit sizes of several files can pass 4294967295 together.
    s.bytes_migrated += static_cast<double>(u32(m, n, 230));
    char bytes[16];
    NUM_FormatByteCount(&s.bytes_migrated, bytes, 15);
    s.text[19191] = bytes;
  }
  s.text[19192] = decimal(u8(m, n, 206));
}

void capacity(WindowState& s, const std::uint8_t* m, std::size_t n) {
  s.text[19192] = decimal(u8(m, n, 26));
  s.text[19194] = decimal(u8(m, n, 27));
  s.text[19193] = decimal(u8(m, n, 28));
}

}  // namespace

Kind kind_for_service(std::uint16_t service_type) {
  switch (service_type) {
    case 1:
      return Kind::kProcess;
    case 4:
      return Kind::kTranslate;
    case 5:
      return Kind::kMigrate;
    default:
      return Kind::kStatus;
  }
}

const Layout& layout_of(Kind kind) { return kLayouts[static_cast<int>(kind)]; }

std::size_t receive_limit(Kind kind) {
  switch (kind) {
    case Kind::kTranslate:
      return 210;
    // 1258 is 234 + 1024, the end of the text that migration_file reads.
    case Kind::kMigrate:
      return 1258;
    default:
      return 1051;
  }
}

// Handles a message in stages: first the types common to all windows, then the translate window's
// own, then results and media requests, then the rest by kind. The order matters, as each stage
// returns for what it has taken. An unreadable header and types a window does not use change
// nothing.
Action apply_message(Kind kind, WindowState& s, const std::uint8_t* m, std::size_t n,
                     const Env& env, std::int64_t now) {
  JCM_HEADER h;
  if (!qv::jcm::decode_header(m, n, &h)) return Action::kNone;
  const Layout& l = layout_of(kind);
  Action action = Action::kNone;
  switch (h.type) {
    case JCM_MONITOR_CHALLENGE:
      return Action::kChallenge;
    case JCM_PROMPT_DONE:
      return Action::kPromptDone;
    case JCM_ALERT:
      return Action::kAlert;
    case JCM_ELAPSED:
      s.elapsed = u32(m, n, 22);
      // The reported time and the moment of its arrival are stored together; tick_elapsed counts
      // on from this pair.
      s.last_tick = now;
      if (s.elapsed) s.text[l.elapsed] = format_elapsed(s.elapsed);
      return Action::kNone;
    default:
      break;
  }
  if (kind == Kind::kTranslate) {
    if (h.type == JCM_TRANSLATE_PHASE) {
      s.text[l.job_id] = decimal(s.job_number);
      std::string phase;
      if (ERRREC* err = env.catalog_text(1, u32(m, n, 26), &phase)) {
        EH_Delete(err);
        phase = "<Unknown Phase>";
      }
      s.text[l.phase] = phase;
      s.text[19159] = text_at(m, n, 30);
    } else if (h.type == JCM_TRANSLATE_COUNT) {
      s.text[19158] = std::to_string(u32(m, n, 22));
    }
    return Action::kNone;
  }
  switch (h.type) {
    case JCM_JOB_RESULT:
      s.text[l.phase] = env.string(19506);
      // Stops the clock, since tick_elapsed does nothing for a window that is not connected.
      s.connected = false;
      return Action::kCompleted;
    case JCM_MEDIA_REQUEST:
      return Action::kMediaRequest;
    default:
      break;
  }
  if (kind == Kind::kMigrate) {
    if (h.type == JCM_MIGRATION_FILE) {
      migration_file(s, m, n);
    } else if (h.type == JCM_MIGRATION_RESOURCE) {
      s.text[l.phase] = env.string(19516);
      s.text[l.job_id] = decimal(s.job_number);
      // An operation of 0 leaves the name already on show.
      if (const std::uint16_t op = u16(m, n, 22)) s.text[l.operation] = env.operation_name(op);
      s.text[19187] = text_at(m, n, 49);
      capacity(s, m, n);
    } else if (h.type == JCM_MIGRATION_CAPACITY) {
      capacity(s, m, n);
    }
    return Action::kNone;
  }
  switch (h.type) {
    case JCM_JOB_STATUS:
      job_status(kind, s, m, n, env);
      break;
    case JCM_CURRENT_FILE:
      if (kind == Kind::kStatus) s.text[19111] = text_at(m, n, 22);
      break;
    case JCM_CURRENT_PATH:
      if (kind == Kind::kStatus) {
        s.text[19110] = text_at(m, n, 22);
        // The text in 19111 belonged to the previous path, so it is emptied until the next
        // JCM_CURRENT_FILE.
        s.text[19111] = "";
      }
      break;
    case JCM_SCHEDULED_TOTALS:
    case JCM_REMAINING_TOTALS:
      if (kind == Kind::kStatus) {
        // The second text goes into the next field number: 19112 and 19113, or 19114 and 19115.
        // The first one's 15 bytes end at 37, where the second begins.
        const std::uint16_t items = h.type == JCM_SCHEDULED_TOTALS ? 19112 : 19114;
        s.text[items] = text_at(m, n, 22, 15);
        s.text[items + 1] = text_at(m, n, 37, 19);
      }
      break;
    case JCM_PROCESS_STARTED:
      if (kind == Kind::kProcess) process_started(s, m, n, &action);
      break;
    case JCM_PROCESS_REMOVED:
      if (kind == Kind::kProcess) process_removed(s, m, n);
      break;
    case JCM_PROCESS_STATUS:
      if (kind == Kind::kProcess) process_status(s, m, n, env);
      break;
    default:
      break;
  }
  return action;
}

void show_job(Kind kind, WindowState& s, std::uint32_t job_number, std::uint16_t operation,
              const Env& env) {
  // Stored for every kind, since apply_message later prints the number from the state; this is how
  // the translate window gets its own.
  s.job_number = job_number;
  if (kind == Kind::kTranslate) return;  // the job's fields come with its messages
  const Layout& l = layout_of(kind);
  s.text[l.job_id] = decimal(job_number);
  if (operation != 0) s.text[l.operation] = env.operation_name(operation);
}

bool tick_elapsed(Kind kind, WindowState& s, std::int64_t now) {
  // The translate window has no job result that stops its clock.
  if ((kind != Kind::kTranslate && !s.connected) || s.elapsed == 0) return false;
  // A clock that stands still or was set back adds nothing, and the unsigned sum below never
  // receives a negative step.
  if (now <= s.last_tick) return false;
  // With 59 seconds elapsed, a last tick at 1000 and now at 1003, the sum is 62 and the field
  // shows 00:01:02. Adding the difference makes up for late or missed calls.
  s.elapsed += static_cast<std::uint32_t>(now - s.last_tick);
  s.last_tick = now;
  s.text[layout_of(kind).elapsed] = format_elapsed(s.elapsed);
  return true;
}

std::string format_elapsed(std::uint32_t seconds) {
  char b[32];
  // Hours are not wrapped into days: 3725 gives 01:02:05 and 360000 gives 100:00:00. The largest
  // value needs 13 characters, well within the buffer.
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", seconds / 3600, (seconds / 60) % 60, seconds % 60);
  return b;
}

int find_row(const WindowState& s, std::uint8_t sequence) {
  for (std::size_t i = 0; i < s.rows.size(); ++i)
    if (s.rows[i].sequence == sequence) return static_cast<int>(i);
  return -1;
}

// Writes the marker at 0, the job's number and creation at 2 and 6, the other job's number at 10
// and the type at 14. The last four bytes stay 0.
void build_find_job(const JOBID& job, const JOBID& see_also, std::uint8_t out[22]) {
  std::memset(out, 0, 22);
  put_le16(out, JCM_MARKER);
  put_le32(out + 2, job.number);
  put_le32(out + 6, job.created);
  put_le32(out + 10, see_also.number);
  put_le32(out + 14, JCM_FIND_JOB);
}

bool read_job_location(const std::uint8_t* m, std::size_t n, std::string* list) {
  JCM_HEADER h;
  if (!qv::jcm::decode_header(m, n, &h) || h.type != JCM_JOB_LOCATION) return false;
  const std::int16_t length = static_cast<std::int16_t>(u16(m, n, 26));
  // The list starts at byte 28 and must lie wholly in the message: 40 bytes allow a length of at
  // most 12. On any refusal the caller's list is untouched.
  if (length <= 0 || 28 + static_cast<std::size_t>(length) > n) return false;
  list->assign(reinterpret_cast<const char*>(m + 28), static_cast<std::size_t>(length));
  return true;
}

// Several states share one string; 0 means that the state has none.
std::uint32_t queue_state_string(int display_state) {
  switch (display_state) {
    case 4:
      return 19507;
    case 5:
    case 7:
    case 8:
    case 9:
      return 19509;
    case 1:
    case 2:
    case 3:
    case 6:
      return 19508;
    default:
      return 0;
  }
}

int is_poll_due(std::int64_t* next_poll, std::int64_t now) {
  // 0 switches polling off. The comparison is strict: with the next poll at 100, a call at 100
  // returns 0, one at 101 returns 1 and sets 102, and the next is due at 103.
  if (*next_poll == 0 || *next_poll >= now) return 0;
  *next_poll = now + 1;
  return 1;
}

void build_cancel(std::uint8_t out[kCancelSize]) {
  std::memset(out, 0, kCancelSize);
  put_le16(out, JCM_MARKER);
  put_le32(out + 14, JCM_CANCEL);
}

void build_answer(const std::uint8_t opid[12], std::uint32_t sequence,
                  std::optional<std::uint16_t> choice, std::optional<std::uint16_t> command,
                  std::uint8_t out[kAnswerSize]) {
  std::memset(out, 0, kAnswerSize);
  put_le16(out, JCM_MARKER);
  // The 12 bytes go back to the place PromptCollector took them from, bytes 2 to 13 of the prompt.
  std::memcpy(out + 2, opid, 12);
  put_le32(out + 14, JCM_PROMPT_ANSWER);
  // The field has 16 bits, so only the low half is sent: 0x12345 goes out as 0x2345.
  put_le16(out + 22, static_cast<std::uint16_t>(sequence & 0xFFFF));
  // The flag byte tells a choice whose value is 0 from no choice at all; the command below works
  // the same way.
  out[24] = choice ? 1 : 0;
  put_le16(out + 25, choice ? *choice : 0);
  out[27] = command ? 1 : 0;
  put_le16(out + 28, command ? *command : 0);
}

MediaItem read_media_item(const std::uint8_t* m, std::size_t n) {
  MediaItem it;
  it.export_import = u8(m, n, 23);
  it.eject = u8(m, n, 24);
  it.learn_clear = u8(m, n, 25);
  it.value = u32(m, n, 26);
  it.media_type = u16(m, n, 30);
  it.status_id = u32(m, n, 32);
  it.location_id = u32(m, n, 36);
  it.files = u32(m, n, 40);
  it.unique = u32(m, n, 44);
  it.name = text_at(m, n, 48, 126 - 48);
  it.detail = text_at(m, n, 126);
  return it;
}

std::uint32_t pick_list_heading(bool counts) { return counts ? 19512 : 19511; }

std::vector<int> pick_list_tabs(bool counts) {
  // One tab stop less than there are columns: four for the five columns with counts, three for the
  // four without. pick_list_line must write the same columns.
  return counts ? std::vector<int>{130, 160, 190, 270} : std::vector<int>{130, 170, 250};
}

std::string pick_list_line(const MediaItem& item, bool counts, const Env& env) {
  std::string type;
  if (item.media_type != 0) {
    // The catalog id is a base plus the type, so type 3 is looked up as 0x140003. A type without a
    // text leaves its column empty and is not reported, unlike a failed status.
    if (ERRREC* err = env.catalog_text(1, 0x140000u + item.media_type, &type)) {
      EH_Delete(err);
      type.clear();
    }
  }
  std::string status;
  if (!counts) {
    if (ERRREC* err = env.catalog_text(1, item.status_id, &status)) {
      env.report(err);
      status.clear();
    }
  }
  std::string location = item.detail;
  if (item.location_id != 0) {
    std::string kind;
    if (ERRREC* err = env.catalog_text(1, item.location_id, &kind)) {
      EH_Delete(err);
      kind.clear();
    }
    location = kind + " " + item.detail;
  }
  if (counts)
    return item.name + "\t" + std::to_string(item.files) + "\t" + std::to_string(item.unique) +
           "\t" + type + "\t" + location;
  return item.name + "\t" + status + "\t" + type + "\t" + location;
}

PickButtons pick_buttons(const MediaItem& item) {
  return {item.learn_clear == 1, item.eject == 1, item.export_import == 1};
}

PromptCollector::PromptCollector(Kind kind, const std::uint8_t* head, std::size_t n) : kind_(kind) {
  // Alert and media request share the first fields; from byte 26 on the layout depends on the
  // kind.
  if (n >= 14) std::memcpy(opid_, head + 2, 12);
  sequence_ = u32(head, n, 22);
  if (kind == Kind::kAlert) {
    prompt_id_ = u32(head, n, 26);
    record_length_ = u16(head, n, 30);
  } else {
    commands_ = u8(head, n, 26) == 1;
  }
}

PromptCollector::~PromptCollector() { EH_Delete(records_); }

std::size_t PromptCollector::receive_limit() const {
  // Alert records have the length that the opening message announced, so the limit differs from
  // one alert to the next.
  return kind_ == Kind::kAlert ? JCM_HEADER_SIZE + record_length_ : kMediaItemSize;
}

bool PromptCollector::Feed(const std::uint8_t* m, std::size_t n) {
  JCM_HEADER h;
  // Returns whether the prompt is complete. Messages after the end and unreadable ones are
  // ignored, so the caller can keep feeding until it gets true.
  if (done_ || !qv::jcm::decode_header(m, n, &h)) return done_;
  if (kind_ == Kind::kAlert) {
    if (h.type == JCM_ALERT_RECORD) {
      EH_Append(&records_, EH_Deserialize(m + JCM_HEADER_SIZE, n - JCM_HEADER_SIZE));
    } else if (h.type == JCM_ALERT_END) {
      done_ = true;
    }
  } else if (h.type == JCM_MEDIA_ITEM || h.type == JCM_MEDIA_ITEM_FLAGGED) {
    // One flagged item is enough to set this for the whole list.
    if (h.type == JCM_MEDIA_ITEM_FLAGGED) counts_ = true;
    // A list longer than the dialog takes keeps its first items.
    if (items_.size() < kMediaItemLimit) items_.emplace_back(m, m + n);
  } else if (h.type == JCM_MEDIA_REQUEST_END) {
    done_ = true;
  }
  return done_;
}

ERRREC* PromptCollector::TakeRecords() {
  // Ownership passes to the caller: the member is set to null so that the destructor does not
  // delete the chain as well, and a second call gives null.
  ERRREC* r = records_;
  records_ = nullptr;
  return r;
}

std::vector<Choice> alert_choices(
    std::uint32_t prompt_id,
    const std::function<ERRREC*(std::uint32_t id, std::uint8_t record[28])>& read_record,
    const std::function<ERRREC*(std::uint32_t id, std::string* text)>& read_text,
    bool* text_failed) {
  std::vector<Choice> out;
  *text_failed = false;
  std::uint32_t id = prompt_id;
  // Follows a chain of records, each naming the next, up to an id of 0. The limit of four also
  // ends a chain that leads back to itself.
  while (id != 0 && out.size() < 4) {
    std::uint8_t record[28] = {};
    if (ERRREC* err = read_record(id, record)) {
      // A record that cannot be read ends the chain quietly and the choices found so far stay; a
      // text that cannot be read ends it too, but sets the flag for the caller.
      EH_Delete(err);
      break;
    }
    Choice c;
    if (ERRREC* err = read_text(get_le32(record), &c.text)) {
      EH_Delete(err);
      *text_failed = true;
      break;
    }
    c.value = get_le16(record + 10);
    out.push_back(std::move(c));
    // The next id fills the last four of the record's 28 bytes; the text id is at 0 and the value
    // to answer with at 10.
    id = get_le32(record + 24);
  }
  return out;
}

}  // namespace qv::jobwin
