// Operator prompts: questions of the job put to the console monitors over
// the status link (status_link.h), and the byte stream in which an error
// record travels to them.
//
// Messages written (head: marker 1 at 0, operation id at 2, u32 type at 14,
// reserved zero; little-endian):
//
// | type | length | head's id | payload                                          |
// |------|--------|-----------|--------------------------------------------------|
// | 203  | 27     | zero      | 22 u32 prompt counter; 26 u8 1: autoloader       |
// | 204  | 166    | zero      | one offered medium (218 when u32 at 40 is not 0) |
// | 205  | 26     | zero      | 22 u32 prompt counter                            |
// | 215  | 32     | manager's | 22 u32 counter; 26 u32 prompt id; 30 u16 longest |
// |      |        |           | record stream that follows                       |
// | 216  | 22 + n | manager's | 22 the byte stream of one error record           |
// | 217  | 26     | manager's | 22 u32 prompt counter                            |
// | 201  | 24     | manager's | 22 u16 counter of the prompt that ended          |
// | 16   | 23     | manager's | to the job server: 22 u8 1 open, 0 over          |
//
// Messages read from monitors (at most 30 bytes; longer ones are dropped):
//   200 answer: 22 u16 prompt counter; 24 u8 choice present; 25 u16 choice;
//       27 u8 command present; 28 u16 command code (30 bytes)
//   211 cancel: the head alone
//
// A prompt is open from JSL_OpenPrompt to JSL_EndPrompt; the counter moves on
// by one at each end, so a late answer to an earlier prompt never matches. A
// monitor's cancel read while a prompt is open is kept: the wait ends with
// the default reply and the job's cancel flag is set, so the job's next
// cancel point stops it. A wait may be given a time limit
// (vq_set_prompt_time_limit); at the limit the prompt ends on every monitor
// and the default reply is used.
//
// Error-record byte stream (ERRSTREAM_Write), fields in order, no padding:
//   application name (u16 L, L characters and a NUL when L > 0), operation
//   id (12 bytes, zero without one), u32 code, u16 family, u16 errno, u32
//   time, u32 address, format (as the name), then one field per "%" of the
//   format by the character after it: c 1 byte, d 2, h 2, l 4, g 8 (the
//   double's bytes), s a text as above; other characters write nothing.
// Where this writer differs, so that a monitor never shows a wrong value:
//   - a record that is not packed, or has fewer slots than conversions,
//     sends zero fields (and empty texts) for the slots it lacks; such a
//     record is never read past its packed block;
//   - a %d whose value does not fit 16 bits is sent as "%ld" with 4 bytes
//     (the format copy in the stream is widened; the record is unchanged);
//   - texts longer than kErrStreamTextLimit characters are cut there, so
//     that a stream always fits one message.
//
// Threads: prompts run on the job's main thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/error_record.h"
#include "jobproc/status_link.h"

struct EHMGR;

inline constexpr std::size_t JCM_MEDIA_REQUEST_SIZE = 27;
inline constexpr std::size_t JCM_MEDIA_ITEM_SIZE = 166;
inline constexpr std::size_t JCM_MEDIA_ITEM_FILES_OFFSET = 40;
inline constexpr std::size_t JCM_COUNTER_MESSAGE_SIZE = 26;  // 205, 217
inline constexpr std::size_t JCM_ALERT_SIZE = 32;
inline constexpr std::size_t JCM_PROMPT_DONE_SIZE = 24;
inline constexpr std::size_t JCM_PROMPT_ANSWER_SIZE = 30;
inline constexpr std::size_t kJslPromptReadSize = 30;
// A prompt holds at most 100 messages: 98 items or records and its two ends.
inline constexpr std::size_t kJslPromptItemLimit = kJslRecordLimit - 2;
inline constexpr std::size_t kErrStreamTextLimit = 4096;
inline constexpr std::uint32_t VQ_DEFAULT_REPLY_ID = 0xD0001;

// Length of the record's stream; with output (room for that length) also
// writes it.
std::uint16_t ERRSTREAM_Write(const ERRREC* record, std::uint8_t* output);

// An answer read from a monitor.
struct JSL_ANSWER {
  int choicePresent = 0;
  std::uint16_t choice = 0;
  int commandPresent = 0;
  std::uint16_t command = 0;
};

// Prompt routines of the error manager and the media manager.
using JSL_ALERT_SENDER = void (*)(ERRREC* chain, std::uint32_t prompt_id);
using JSL_MEDIA_SENDER = void (*)(bool autoloader,
                                  const std::vector<std::array<std::uint8_t, 166>>& items);
using JSL_ANSWER_POLL = ERRREC* (*)(JSL_ANSWER* answer);
using JSL_PROMPT_END = ERRREC* (*)();

struct VQ_PROMPT_HOOKS {
  JSL_ALERT_SENDER alertSender = nullptr;
  JSL_ANSWER_POLL answerPoll = nullptr;
  JSL_PROMPT_END promptEnd = nullptr;
};
struct JSL_MEDIA_HOOKS {
  JSL_MEDIA_SENDER mediaSender = nullptr;
  JSL_ANSWER_POLL answerPoll = nullptr;
  JSL_PROMPT_END promptEnd = nullptr;
};

// The error manager's prompt hooks (process-wide).
VQ_PROMPT_HOOKS* VQ_PromptHooks();

// Installs the prompt routine in the manager (its print callback, through
// which questions now go) and the link's alert sender, answer poll and
// prompt end. The manager's print flag is the prompt flag.
void JSL_HookErrorManager(EHMGR* manager);
void JSL_HookMediaManager(JSL_MEDIA_HOOKS* hooks);

// The current link's prompt routines.
void JSL_SendAlert(ERRREC* chain, std::uint32_t prompt_id);
// items: the offered media as filled by their descriptions (at most 98 are
// sent).
void JSL_SendMediaRequest(bool autoloader, const std::vector<std::array<std::uint8_t, 166>>& items);
[[nodiscard]] ERRREC* JSL_OpenPrompt(JSL* link);
[[nodiscard]] ERRREC* JSL_EndPrompt(JSL* link);
// The first answer to the open prompt: one the cancel check kept, else one
// read from the monitors (a cancel read here is seen by the next cancel
// check; anything else is dropped).
[[nodiscard]] ERRREC* JSL_PollAnswer(JSL_ANSWER* answer);
// The cancel check: *cancel = 1 when a monitor asked to cancel the job. It
// reads one message of each monitor with data; an answer to the open prompt
// among them is kept for the prompt's answer poll, anything else dropped.
[[nodiscard]] ERRREC* JSL_PollMonitors(JSL* link, int* cancel);

// Puts the chain to the operator when prompts are allowed (the manager's
// print flag), the request is attended and its last record asks for a reply
// (its class has a kind-0 flag word); returns the answer, or the catalog's
// default reply for the id.
std::uint16_t VQ_PromptOperator(EHMGR* manager, ERRREC* chain, std::uint32_t default_id);
// The same for a chain that is not reported: stamps it, loads its catalog
// information, shows it on the display hook, then VQ_PromptOperator.
std::uint16_t VQ_AskOperator(EHMGR* manager, ERRREC* chain, std::uint32_t default_id);

// Whether a chain matches a catalog entry: the entry's text of type 10
// lists error codes (0x hexadecimal or decimal, apart by blanks or commas;
// other words are passed over), and the chain matches when one of the
// records looked at carries one of them. argument: how many records from
// the chain's head are looked at (0: all). 0 when the catalog has no such
// entry.
inline constexpr std::uint16_t VQ_CATALOG_MATCH_TYPE = 10;
int VQ_ChainMatchesEntry(const ERRREC* chain, std::uint32_t id, std::uint32_t argument);
namespace qv {
bool chain_matches_codes(const ERRREC* chain, const char* text, std::uint32_t argument);
}  // namespace qv

namespace qv {

// How a prompt wait ended.
enum class PromptEnd { kAnswered, kTimedOut, kCancelled };

// Waits for a choice through the manager's answer poll, every 100 ms,
// running the job's cancel test and the link's cancel each time, until the
// time limit (0: none); then ends the prompt. *reply: the choice, else the
// default reply of the id.
PromptEnd vq_wait_for_answer(EHMGR* manager, std::uint32_t default_id, std::uint16_t* reply);
// Questions go to the monitors only while the running request is attended
// (not quiet); otherwise, and outside a request, they are printed and the
// default reply is used. The request loop sets it around each run, so that
// the final report of a run, which nobody can answer, never waits.
void vq_set_prompts_attended(bool attended);
// The time limit of prompt waits in milliseconds (0: none, the default).
void vq_set_prompt_time_limit(int milliseconds);

}  // namespace qv
