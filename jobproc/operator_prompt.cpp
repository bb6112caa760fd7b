/*
 * Puts an error or a media request before the operators watching a job and returns their answer,
 * or a default when none comes. VQ_AskOperator prepares a chain and VQ_PromptOperator decides
 * whether to ask or just to print; asking runs through g_hooks, which JSL_HookErrorManager must
 * have filled. The messages are stored on the link first, then JSL_OpenPrompt sends them to the
 * monitors, vq_wait_for_answer polls for a reply and JSL_EndPrompt closes the prompt. The link's
 * promptCounter ties these steps together: an answer counts only if it carries the number of the
 * current prompt.
 */
#include "jobproc/operator_prompt.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "jobnet/channel_message.h"
#include "jobnet/tli_endpoint.h"
#include "jobproc/controller_link.h"
#include "jobproc/job_app.h"
#include "platform/byte_codec.h"
#include "services/error_manager.h"
#include "services/error_report.h"
#include "services/message_catalog.h"

namespace {

// Process-wide, like the two settings below; the wait and the prompt decision both read them.
VQ_PROMPT_HOOKS g_hooks;
// 0 means that a prompt waits without a limit.
int g_time_limit_ms = 0;
bool g_attended = false;

// Writes at out when it is given; counts either way.
class StreamOut {
 public:
  // With a null buffer the same calls only measure, so a caller can size its memory in a first
  // pass and write in a second. Nothing checks the buffer's end: it must hold at least the
  // measured size.
  explicit StreamOut(std::uint8_t* out) : out_(out) {}
  void bytes(const void* data, std::size_t n) {
    if (out_ && n) std::memcpy(out_ + pos_, data, n);
    pos_ += n;
  }
  void zeros(std::size_t n) {
    if (out_ && n) std::memset(out_ + pos_, 0, n);
    pos_ += n;
  }
  void u8(std::uint8_t v) { bytes(&v, 1); }
  void le16(std::uint16_t v) {
    std::uint8_t b[2];
    qv::put_le16(b, v);
    bytes(b, 2);
  }
  void le32(std::uint32_t v) {
    std::uint8_t b[4];
    qv::put_le32(b, v);
    bytes(b, 4);
  }
  // The length excludes the closing zero byte, and an empty or null text has no zero byte at all.
  // "ab" is written as 02 00 61 62 00, a null text as 00 00. Longer texts are cut at
  // kErrStreamTextLimit.
  void text(const char* s) {
    const std::size_t n = s ? strnlen(s, kErrStreamTextLimit) : 0;
    le16(static_cast<std::uint16_t>(n));
    if (n) {
      bytes(s, n);
      u8(0);
    }
  }
  std::size_t size() const { return pos_; }

 private:
  std::uint8_t* out_;
  std::size_t pos_ = 0;
};

bool fits_16(std::int64_t v) { return v >= -32768 && v <= 32767; }

// The packed slot of conversion i, or null when the record has none.
const qv::FormatArg* slot_of(const ERRREC* r, std::size_t i) {
  // The bounds check matters because a format may hold more conversions than the record has
  // arguments.
  if (r->notPacked || !r->packedArgs || i >= r->packedCount) return nullptr;
  return &r->packedArgs[i];
}

bool is_conversion(char c) {
  return c == 'c' || c == 'd' || c == 'h' || c == 'l' || c == 'g' || c == 's';
}

// The format as sent: a %d whose value needs more than 16 bits becomes %ld.
std::string sent_format(const ERRREC* r) {
  std::string out;
  std::size_t slot = 0;
  const char* f = r->format;
  const std::size_t n = strnlen(f, kErrStreamTextLimit);
  for (std::size_t k = 0; k < n; ++k) {
    out += f[k];
    if (f[k] != '%' || k + 1 >= n) continue;
    const char c = f[k + 1];
    if (c == 'd') {
      const qv::FormatArg* a = slot_of(r, slot);
      if (a && a->kind == qv::ArgKind::kInt32 && !fits_16(a->i)) out += 'l';
    }
    // Counted even when the record has no argument for it, which keeps later conversions on their
    // own slots.
    if (is_conversion(c)) ++slot;
  }
  return out;
}

// Walks the format that was really sent, not the record's own, so that widened conversions take
// the four-byte branch. Each conversion writes its bytes even if the argument is absent or of
// another kind (zeros or an empty text); otherwise the arguments behind it would be read from the
// wrong place.
void write_arguments(const ERRREC* r, const std::string& format, StreamOut& out) {
  std::size_t slot = 0;
  for (const char* p = std::strchr(format.c_str(), '%'); p; p = std::strchr(p, '%')) {
    ++p;
    const char c = *p;
    if (!is_conversion(c)) {
      if (!c) break;
      continue;
    }
    const qv::FormatArg* a = slot_of(r, slot++);
    const bool integer = a && (a->kind == qv::ArgKind::kInt32 || a->kind == qv::ArgKind::kInt64);
    const auto value = static_cast<std::uint32_t>(integer ? a->i : 0);
    switch (c) {
      case 'c':
        out.u8(static_cast<std::uint8_t>(value));
        break;
      case 'd':
      case 'h':
        // Keeps the low 16 bits: 70000 under %h goes out as 4464.
        out.le16(static_cast<std::uint16_t>(value));
        break;
      case 'l':
        out.le32(value);
        break;
      case 'g': {
        std::uint8_t b[8];
        qv::put_le_double(b, a && a->kind == qv::ArgKind::kDouble ? a->g : 0.0);
        out.bytes(b, 8);
        break;
      }
      case 's':
        out.text(a && a->kind == qv::ArgKind::kText ? a->s : nullptr);
        break;
    }
  }
}

// Answers and the closing message have room for 16 bits only, while alerts carry the full counter.
// Comparing the low halves makes counter 65537 match an answer marked 1.
std::uint16_t manager_counter16(const JSL* link) {
  return static_cast<std::uint16_t>(link->promptCounter);
}

// Alerts and media requests end with the same layout but different headers: the flag picks
// JSL_FillHeader for an alert, and a header built with a null id for a media request.
ERRREC* store_counter_message(JSL* link, std::uint32_t type, bool manager_id) {
  std::uint8_t m[JCM_COUNTER_MESSAGE_SIZE];
  if (manager_id) {
    JSL_FillHeader(m, sizeof m, type);
  } else {
    qv::jcm::build_header(m, sizeof m, nullptr, type);
  }
  qv::put_le32(m + 22, link->promptCounter);
  return JSL_StoreRecord(link, JSL_PROMPT_RECORDS, m, sizeof m);
}

// Without a controller there is nobody to tell, which is not an error. If the manager has no id, a
// zeroed one is sent.
ERRREC* send_attention(JSL* link, bool open) {
  if (!link->controller) return nullptr;
  EHMGR* manager = EHMGR_Get();
  OPID id{};
  if (manager && manager->opId) id = *manager->opId;
  return VQ_SendAttention(link->controller, id, open ? 1 : 0);
}

// Receives a waiting monitor message of at most 30 bytes; false when none
// could be read (nothing waiting, a failed poll, or a longer message, which
// the receive drops).
bool read_short(TliEndpoint* endpoint, std::uint8_t* buffer, std::size_t* got) {
  int pending = 0;
  if (ERRREC* err = NETIPC_Poll(endpoint, &pending)) {
    EH_Delete(err);
    return false;
  }
  if (!pending) return false;
  if (ERRREC* err = NETIPC_Receive(endpoint, kJslPromptReadSize, buffer, got)) {
    EH_Delete(err);
    return false;
  }
  return true;
}

// A message whose header cannot be decoded matches no type.
bool is_type(const std::uint8_t* m, std::size_t got, std::uint32_t type) {
  JCM_HEADER head;
  return qv::jcm::decode_header(m, got, &head) && head.type == type;
}

// An answer (200) to the prompt with this counter that carries a choice or
// a command: its fields into *answer.
bool take_answer(const std::uint8_t* m, std::size_t got, std::uint16_t counter,
                 JSL_ANSWER* answer) {
  // The length is tested before the counter is read, and the fields below reach up to byte 29. An
  // answer to an earlier prompt fails on the counter and leaves *answer untouched.
  if (!is_type(m, got, JCM_PROMPT_ANSWER) || got < JCM_PROMPT_ANSWER_SIZE ||
      qv::get_le16(m + 22) != counter)
    return false;
  answer->choicePresent = m[24];
  answer->choice = qv::get_le16(m + 25);
  answer->commandPresent = m[27];
  answer->command = qv::get_le16(m + 28);
  return answer->choicePresent || answer->commandPresent;
}

// Looks the link up on every call, so the hook can stay installed while no link exists; *answer is
// then left as it was.
ERRREC* poll_link_answer(JSL_ANSWER* answer) {
  JSL* link = JSL_Current();
  return link ? JSL_PollAnswer(answer) : nullptr;
}

ERRREC* end_link_prompt() {
  JSL* link = JSL_Current();
  return link ? JSL_EndPrompt(link) : nullptr;
}

int prompt_callback(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id) {
  return VQ_PromptOperator(manager, chain, prompt_id);
}

// A cancel can come from the job itself or from a monitor; the polling functions note the latter
// in cancelSeen.
bool cancel_requested() {
  JOBAPP* app = VQ_CurrentJobApp();
  if (app && app->cancel && app->cancel->flag.load()) return true;
  JSL* link = JSL_Current();
  return link && link->cancelSeen.load();
}

}  // namespace

// Writes one record in the form a monitor reads: application name, id, fixed-width numbers, then
// the format and its arguments. A null output only returns the size, which JSL_SendAlert uses to
// plan its buffers.
std::uint16_t ERRSTREAM_Write(const ERRREC* r, std::uint8_t* output) {
  StreamOut out(output);
  out.text(r->appName);
  if (r->opId) {
    std::uint8_t id[OPID_SIZE];
    qv::OPID_Encode(*r->opId, id);
    out.bytes(id, sizeof id);
  } else {
    // A missing id still takes its full width, so the fields behind it keep their places.
    out.zeros(OPID_SIZE);
  }
  out.le32(r->code);
  out.le16(static_cast<std::uint16_t>(r->family));
  out.le16(static_cast<std::uint16_t>(r->sysError));
  out.le32(r->time);
  out.le32(r->address);
  if (!r->format || !*r->format) {
    out.le16(0);
  } else {
    const std::string format = sent_format(r);
    out.text(format.c_str());
    write_arguments(r, format, out);
  }
  return static_cast<std::uint16_t>(out.size());
}

VQ_PROMPT_HOOKS* VQ_PromptHooks() { return &g_hooks; }

// The hooks are set even without a manager. printThroughCallback is one of the conditions
// VQ_PromptOperator checks before it asks the monitors.
void JSL_HookErrorManager(EHMGR* manager) {
  g_hooks.alertSender = JSL_SendAlert;
  g_hooks.answerPoll = poll_link_answer;
  g_hooks.promptEnd = end_link_prompt;
  if (manager) {
    manager->printCallback = prompt_callback;
    manager->printThroughCallback = 1;
  }
}

// Fills the caller's structure and leaves g_hooks alone; the polling and closing functions are the
// same as for alerts.
void JSL_HookMediaManager(JSL_MEDIA_HOOKS* hooks) {
  hooks->mediaSender = JSL_SendMediaRequest;
  hooks->answerPoll = poll_link_answer;
  hooks->promptEnd = end_link_prompt;
}

// Sends a head, one message per record and an end mark, all stored before JSL_OpenPrompt replays
// the list to the monitors. Errors are collected and dropped: the wait that follows can still end
// by cancel or time limit.
void JSL_SendAlert(ERRREC* chain, std::uint32_t prompt_id) {
  JSL* link = JSL_Current();
  if (!link || !chain) return;
  std::size_t longest = 0;
  std::size_t count = 0;
  // First pass, measuring only: the head goes out before the records and has to announce the size
  // of the longest one. Both loops stop at the same item limit, so the figure covers exactly the
  // records sent.
  for (const ERRREC* r = chain; r && count < kJslPromptItemLimit; r = r->next, ++count) {
    const std::size_t n = ERRSTREAM_Write(r, nullptr);
    if (n > longest) longest = n;
  }
  ERRREC* errors = nullptr;
  std::uint8_t alert[JCM_ALERT_SIZE];
  JSL_FillHeader(alert, sizeof alert, JCM_ALERT);
  qv::put_le32(alert + 22, link->promptCounter);
  qv::put_le32(alert + 26, prompt_id);
  qv::put_le16(alert + 30, static_cast<std::uint16_t>(longest));
  EH_Append(&errors, JSL_StoreRecord(link, JSL_PROMPT_RECORDS, alert, sizeof alert));
  count = 0;
  for (const ERRREC* r = chain; r && count < kJslPromptItemLimit; r = r->next, ++count) {
    // Each buffer has room for the longest record, but only the used part is stored: with records
    // of 60 and 90 bytes, the first message is JCM_HEADER_SIZE + 60 bytes long.
    std::vector<std::uint8_t> m(JCM_HEADER_SIZE + longest);
    JSL_FillHeader(m.data(), m.size(), JCM_ALERT_RECORD);
    const std::uint16_t n = ERRSTREAM_Write(r, m.data() + JCM_HEADER_SIZE);
    EH_Append(&errors, JSL_StoreRecord(link, JSL_PROMPT_RECORDS, m.data(), JCM_HEADER_SIZE + n));
  }
  EH_Append(&errors, store_counter_message(link, JCM_ALERT_END, true));
  EH_Append(&errors, JSL_OpenPrompt(link));
  EH_Delete(errors);
}

void JSL_SendMediaRequest(bool autoloader,
                          const std::vector<std::array<std::uint8_t, 166>>& items) {
  JSL* link = JSL_Current();
  if (!link) return;
  ERRREC* errors = nullptr;
  std::uint8_t request[JCM_MEDIA_REQUEST_SIZE];
  qv::jcm::build_header(request, sizeof request, nullptr, JCM_MEDIA_REQUEST);
  qv::put_le32(request + 22, link->promptCounter);
  request[26] = autoloader ? 1 : 0;
  EH_Append(&errors, JSL_StoreRecord(link, JSL_PROMPT_RECORDS, request, sizeof request));
  std::size_t count = 0;
  for (const auto& given : items) {
    if (count++ >= kJslPromptItemLimit) break;
    // The item is copied because its first bytes are overwritten with the marker and the message
    // type; the type depends on whether its files field is non-zero.
    std::array<std::uint8_t, 166> item = given;
    const bool files = qv::get_le32(item.data() + JCM_MEDIA_ITEM_FILES_OFFSET) != 0;
    qv::put_le16(item.data(), JCM_MARKER);
    qv::put_le32(item.data() + JCM_TYPE_OFFSET, files ? JCM_MEDIA_ITEM_FLAGGED : JCM_MEDIA_ITEM);
    EH_Append(&errors, JSL_StoreRecord(link, JSL_PROMPT_RECORDS, item.data(), item.size()));
  }
  EH_Append(&errors, store_counter_message(link, JCM_MEDIA_REQUEST_END, false));
  EH_Append(&errors, JSL_OpenPrompt(link));
  EH_Delete(errors);
}

ERRREC* JSL_OpenPrompt(JSL* link) {
  {
    // The prompt is marked open before anything is sent, because JSL_PollMonitors keeps an answer
    // only while promptOpen is set.
    std::lock_guard<std::mutex> lock(link->recordLock);
    link->promptOpen = 1;
  }
  // The monitors get the prompt even when the job server cannot be told.
  ERRREC* chain = send_attention(link, true);
  EH_Append(&chain, JSL_ReplayList(link, JSL_PROMPT_RECORDS));
  return chain;
}

// Drops a held answer and the stored messages, so that neither can leak into the next prompt. The
// two locks are taken one after the other, never together.
ERRREC* JSL_EndPrompt(JSL* link) {
  {
    std::lock_guard<std::mutex> lock(link->monitorLock);
    link->heldAnswer.clear();
  }
  {
    std::lock_guard<std::mutex> lock(link->recordLock);
    link->records[JSL_PROMPT_RECORDS].clear();
    link->promptOpen = 0;
  }
  ERRREC* chain = send_attention(link, false);
  std::uint8_t done[JCM_PROMPT_DONE_SIZE];
  JSL_FillHeader(done, sizeof done, JCM_PROMPT_DONE);
  qv::put_le16(done + 22, manager_counter16(link));
  EH_Append(&chain, JSL_Broadcast(link, done, sizeof done));
  // Raised last, because the closing message must carry the number of the prompt that ends. After
  // prompt 7 the message says 7, the counter becomes 8, and a late answer marked 7 is ignored.
  ++link->promptCounter;
  return chain;
}

// Leaves *answer unchanged when nothing fitting has arrived. An answer that JSL_PollMonitors has
// already taken off the wire is tried first, since it can no longer be received from a monitor.
ERRREC* JSL_PollAnswer(JSL_ANSWER* answer) {
  JSL* link = JSL_Current();
  if (!link) return nullptr;
  const std::uint16_t counter = manager_counter16(link);
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(link->monitorLock);
    if (!link->heldAnswer.empty()) {
      found = take_answer(link->heldAnswer.data(), link->heldAnswer.size(), counter, answer);
      // Cleared whether it fitted or not; a stale answer would otherwise block the place for a new
      // one.
      link->heldAnswer.clear();
    }
  }
  if (found) return nullptr;
  qv::jsl_for_each_monitor(link, [&](TliEndpoint* endpoint) {
    std::uint8_t m[kJslPromptReadSize] = {};
    std::size_t got = 0;
    // Once an answer is found, the other monitors are not read and their messages stay waiting.
    if (found || !read_short(endpoint, m, &got)) return true;
    if (is_type(m, got, JCM_CANCEL))
      link->cancelSeen = true;
    else
      found = take_answer(m, got, counter, answer);
    return true;
  });
  return nullptr;
}

// Looks for cancels while the job works, reading at most one message per monitor and only when
// monitorData says something came in. The first fitting answer is kept as raw bytes for
// JSL_PollAnswer; take_answer serves here only as the test. *cancel also reports a cancel seen in
// an earlier call.
ERRREC* JSL_PollMonitors(JSL* link, int* cancel) {
  *cancel = 0;
  if (link->monitorData) {
    qv::jsl_for_each_monitor(link, [&](TliEndpoint* endpoint) {
      std::uint8_t m[kJslPromptReadSize] = {};
      std::size_t got = 0;
      if (!read_short(endpoint, m, &got)) return true;
      JSL_ANSWER answer;
      if (is_type(m, got, JCM_CANCEL))
        link->cancelSeen = true;
      else if (link->promptOpen && link->heldAnswer.empty() &&
               take_answer(m, got, manager_counter16(link), &answer))
        link->heldAnswer.assign(m, m + got);
      return true;
    });
    link->monitorData = false;
  }
  *cancel = link->cancelSeen ? 1 : 0;
  return nullptr;
}

namespace qv {

void vq_set_prompts_attended(bool attended) { g_attended = attended; }

// Zero and negative values both switch the limit off.
void vq_set_prompt_time_limit(int milliseconds) {
  g_time_limit_ms = milliseconds > 0 ? milliseconds : 0;
}

PromptEnd vq_wait_for_answer(EHMGR* manager, std::uint32_t default_id, std::uint16_t* reply) {
  // The wait and its limit run on the process's clock, so that a test's
  // fake clock times a prompt out without real time passing.
  const std::uint64_t start = qv::monotonic_ms();
  PromptEnd how = PromptEnd::kAnswered;
  *reply = 0;
  // The order of the checks decides ties: an answer wins over a cancel, and a cancel over the time
  // limit. With a limit of 250 ms the rounds run at about 0, 100, 200 and 300 ms, so the prompt
  // times out near 300. An answer that holds only a command does not end the wait.
  for (;;) {
    JSL_ANSWER answer;
    if (g_hooks.answerPoll) EH_Delete(g_hooks.answerPoll(&answer));
    if (answer.choicePresent) {
      *reply = answer.choice;
      break;
    }
    if (cancel_requested()) {
      how = PromptEnd::kCancelled;
      break;
    }
    if (g_time_limit_ms &&
        qv::monotonic_ms() - start >= static_cast<std::uint64_t>(g_time_limit_ms)) {
      how = PromptEnd::kTimedOut;
      break;
    }
    qv::sleep_ms(100);
  }
  // The prompt is closed however the wait ended, and before the cancel is passed on to the job.
  if (g_hooks.promptEnd) EH_Delete(g_hooks.promptEnd());
  if (how == PromptEnd::kCancelled) VQ_RequestCancel(VQ_CurrentJobApp());
  if (how != PromptEnd::kAnswered) *reply = EHMGR_LookupPromptResult(manager, default_id);
  return how;
}

}  // namespace qv

// The last record of the chain alone decides whether the operator is involved. A null chain gives
// 0.
std::uint16_t VQ_PromptOperator(EHMGR* manager, ERRREC* chain, std::uint32_t default_id) {
  if (!chain) return 0;
  ERRREC* last = EH_Last(chain);
  EH_LoadCatalogInfo(last);
  const bool allowed = manager && manager->printEnabled;
  if (allowed && EH_ClassFlags(last, 0) != 0) {
    // All four conditions must hold to ask the monitors, and this branch returns without printing.
    // Otherwise the chain goes to stdout and the default answer is used without waiting.
    if (g_attended && manager->printThroughCallback && g_hooks.alertSender && JSL_Current()) {
      g_hooks.alertSender(chain, default_id);
      std::uint16_t reply = 0;
      (void)qv::vq_wait_for_answer(manager, default_id, &reply);
      return reply;
    }
    EH_WriteChainReport(chain, stdout, 0);
    std::fflush(stdout);
  }
  return EHMGR_LookupPromptResult(manager, default_id);
}

// The display hook runs before the prompt, because the prompt may block until someone answers.
std::uint16_t VQ_AskOperator(EHMGR* manager, ERRREC* chain, std::uint32_t default_id) {
  if (!chain) return 0;
  EHMGR_StampChain(manager, chain);
  for (ERRREC* r = chain; r; r = r->next) EH_LoadCatalogInfo(r);
  if (manager && manager->displayEnabled && manager->displayHook)
    manager->displayHook(manager, chain);
  return VQ_PromptOperator(manager, chain, default_id);
}

namespace qv {

// The text is a list of codes separated by blanks, commas, tabs or newlines. "0x5A0005, 12 none"
// yields 0x5A0005 and 12. Argument limits how many records are compared, counted from the first; 0
// compares the whole chain.
bool chain_matches_codes(const ERRREC* chain, const char* text, std::uint32_t argument) {
  if (!text) return false;
  std::vector<std::uint32_t> codes;
  for (const char* p = text; *p;) {
    if (*p == ' ' || *p == ',' || *p == '\t' || *p == '\n') {
      ++p;
      continue;
    }
    char* end = nullptr;
    // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal.
    const unsigned long value = std::strtoul(p, &end, 0);
    if (end == p) {
      // A word that is not a code is passed over.
      while (*p && *p != ' ' && *p != ',' && *p != '\t' && *p != '\n') ++p;
      continue;
    }
    // Larger values are left out, since cutting them to 32 bits could match an unrelated code.
    if (value <= 0xFFFFFFFFul) codes.push_back(static_cast<std::uint32_t>(value));
    p = end;
  }
  std::uint32_t n = 0;
  for (const ERRREC* r = chain; r && (argument == 0 || n < argument); r = r->next, ++n)
    for (std::uint32_t code : codes)
      if (r->code == code) return true;
  return false;
}

}  // namespace qv

// A missing catalog, chain or text counts as no match, so the caller gets no error. The text is
// released here after the comparison.
int VQ_ChainMatchesEntry(const ERRREC* chain, std::uint32_t id, std::uint32_t argument) {
  RSC* catalog = RSC_GetCurrent();
  if (!catalog || !chain) return 0;
  char* text = nullptr;
  if (ERRREC* e = RSC_GetText(catalog, &text, VQ_CATALOG_MATCH_TYPE, id)) {
    EH_Delete(e);
    return 0;
  }
  const bool matched = qv::chain_matches_codes(chain, text, argument);
  MEM_Free(text);
  return matched ? 1 : 0;
}
