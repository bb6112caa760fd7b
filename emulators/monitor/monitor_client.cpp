/*
 * Speaks the monitor's side of a job's status link and turns the messages received into lines of
 * text. Connect comes first: it joins the link and, if asked, waits for the job's challenge and
 * sends back the proof. After that Next yields one message at a time, which type_of and describe
 * interpret, while Answer, Command and Cancel build messages that all leave through SendRaw.
 * Errors are returned as ERRREC pointers that the caller must delete, with null for success. The
 * text helpers check lengths first, so a short message gives zeros or empty fields.
 */
#include "emulators/monitor/monitor_client.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "jobnet/channel_message.h"
#include "jobnet/net_address.h"
#include "jobnet/netipc_errors.h"
#include "jobproc/operator_prompt.h"
#include "jobproc/progress.h"
#include "jobproc/status_link.h"
#include "platform/byte_codec.h"
#include "platform/net/socket_ops.h"

namespace qv::monitor {

namespace {

using Clock = std::chrono::steady_clock;

// Size is that of the whole message, header included. The bytes after the header are for the
// caller to fill in.
std::vector<std::uint8_t> head_only(std::size_t size, std::uint32_t type) {
  std::vector<std::uint8_t> m(size);
  qv::jcm::build_header(m.data(), m.size(), nullptr, type);
  return m;
}

// A text field of the message: from offset, at most size bytes, never past
// the bytes received.
std::string field(const std::vector<std::uint8_t>& m, std::size_t offset, std::size_t size) {
  // Without this test the subtraction below would wrap for an offset past the end. In a message of
  // 100 bytes, a field of 181 bytes at offset 93 is cut to 7.
  if (offset >= m.size()) return {};
  const std::size_t room = std::min(size, m.size() - offset);
  const auto* p = reinterpret_cast<const char*>(m.data() + offset);
  // The text ends at the first zero byte, or at the field's end when it fills the field and has no
  // terminator.
  return std::string(p, strnlen(p, room));
}

// Gives 0 when the four bytes aren't all there, so in the printed line a missing number looks like
// a real zero.
std::uint32_t u32_at(const std::vector<std::uint8_t>& m, std::size_t offset) {
  return offset + 4 <= m.size() ? qv::get_le32(m.data() + offset) : 0;
}

std::uint16_t u16_at(const std::vector<std::uint8_t>& m, std::size_t offset) {
  return offset + 2 <= m.size() ? qv::get_le16(m.data() + offset) : 0;
}

// The # flag adds 0x except for zero: 255 gives "0xff" and 0 gives "0".
std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%#x", v);
  return b;
}

std::string describe_record(const std::vector<std::uint8_t>& m) {
  // Kept from wrapping to a huge length when the message is no longer than its header.
  const std::size_t n = m.size() > JCM_HEADER_SIZE ? m.size() - JCM_HEADER_SIZE : 0;
  ERRREC* r = EH_Deserialize(m.data() + JCM_HEADER_SIZE, n);
  char code[kEhCodeTextSize];
  std::string out = "216 record ";
  out += EH_FormatCode(r, code);
  if (r->code == EH_ERR_BAD_STREAM && !r->appName) out += " (bad stream)";
  if (r->appName) out += std::string(" app=") + r->appName;
  if (r->format) {
    // A record whose arguments weren't packed has its format printed as it stands, with no
    // arguments handed on, since there is nothing to fill the placeholders with.
    const qv::FormatArgs args(r->packedArgs, r->notPacked ? 0 : r->packedCount);
    out += " text=<";
    out += r->notPacked ? std::string(r->format) : qv::format_text(r->format, args);
    out += ">";
  }
  // The record owns the strings used above; by now they have been copied into the result.
  EH_Delete(r);
  return out;
}

// A contents batch: its entries with their names, each name read only
// inside the message.
std::string describe_batch(const std::vector<std::uint8_t>& m) {
  std::string out = "304 batch";
  const std::uint16_t n = u16_at(m, 22);
  out += " entries=" + std::to_string(n);
  // The count in the message is not relied on alone: an entry is read only if all its 24 bytes
  // were received. A message of 72 bytes that claims five entries shows two, since a third would
  // need 96.
  for (std::uint16_t i = 0; i < n && 24 + 24u * (i + 1) <= m.size(); ++i) {
    const std::size_t e = 24 + 24u * i;
    // The name's position counts from the start of the message, not from the entry. The loop below
    // ends at a zero byte or the message's end, so a position beyond it gives an empty name.
    const std::uint32_t at = u32_at(m, e);
    std::string name;
    for (std::size_t k = at; k < m.size() && m[k]; ++k) name += static_cast<char>(m[k]);
    // A non-zero last byte of the entry puts the name in brackets.
    out += (m[e + 23] ? " [" : " ") + name + (m[e + 23] ? "]" : "") + ":" +
           std::to_string(u32_at(m, e + 16));
  }
  return out;
}

}  // namespace

// Each entry keeps its tag as it is and has the remaining bytes written as two hexadecimal digits
// each. An incomplete entry at the end is left out.
std::string address_text(const std::string& binary_list) {
  std::string out;
  for (std::size_t at = 0; at + NETADDR_ENTRY_SIZE <= binary_list.size();
       at += NETADDR_ENTRY_SIZE) {
    out.append(binary_list, at, NETADDR_TAG_SIZE);
    out += qv::hex_encode(
        reinterpret_cast<const std::uint8_t*>(binary_list.data()) + at + NETADDR_TAG_SIZE,
        NETADDR_ENTRY_SIZE - NETADDR_TAG_SIZE);
  }
  return out;
}

MonitorClient::MonitorClient() : endpoint_(NETIPC_Create()) {}
MonitorClient::~MonitorClient() { Close(); }

// Disconnects but keeps the endpoint object, which lives as long as the client.
void MonitorClient::Close() {
  if (endpoint_) NETIPC_DisconnectQuiet(endpoint_.get());
}

// The time limit covers only the wait for the challenge, not the connecting. Success means that
// the proof was sent, not that the job accepted it: a refusal shows up later as an error from
// Next. Without answer_check the challenge, if one comes, is left for the caller to read.
ERRREC* MonitorClient::Connect(const std::string& address, bool binary, int timeout_ms,
                               bool answer_check) {
  if (ERRREC* err = NETIPC_ConnectWithList(endpoint_.get(), address.size(), address.data(),
                                           binary ? NETADDR_BINARY : NETADDR_TEXT)) {
    return err;
  }
  if (!answer_check) return nullptr;
  std::vector<std::uint8_t> m;
  ERRREC* err = nullptr;
  // Next reports a time-out as false with no error. Passing that null on would look like success,
  // so an error is made for it.
  if (!Next(&m, timeout_ms, &err)) return err ? err : EH_New(NETIPC_ERR_GONE, nullptr, "%d", -1);
  // The exact size is required before the bytes behind the header are used as the challenge.
  if (type_of(m) != JCM_MONITOR_CHALLENGE || m.size() != JCM_MONITOR_CHECK_SIZE)
    return EH_New(NETIPC_ERR_GONE, nullptr, "%d", -1);
  std::vector<std::uint8_t> proof = head_only(JCM_MONITOR_CHECK_SIZE, JCM_MONITOR_PROOF);
  if (ERRREC* e = qv::jsl_monitor_proof(m.data() + JCM_HEADER_SIZE, proof.data() + JCM_HEADER_SIZE))
    return e;
  return SendRaw(proof);
}

// The length is passed on as 16 bits, so a message must not exceed 65535 bytes.
ERRREC* MonitorClient::SendRaw(const std::vector<std::uint8_t>& message) {
  return NETIPC_Send(endpoint_.get(), message.data(), static_cast<std::uint16_t>(message.size()),
                     1);
}

// There are three outcomes: true with a message, false with an error the caller must delete, and
// false with a null error when the time is up. The link is polled before the clock is looked at,
// so a time-out of 0 still picks up a message that is ready.
bool MonitorClient::Next(std::vector<std::uint8_t>* message, int timeout_ms, ERRREC** error) {
  *error = nullptr;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int pending = 0;
    if ((*error = NETIPC_Poll(endpoint_.get(), &pending))) return false;
    if (pending) {
      // Made large enough for the longest message, then cut to the bytes received.
      message->assign(JCM_MAX_MESSAGE, 0);
      std::size_t got = 0;
      if ((*error = NETIPC_Receive(endpoint_.get(), message->size(), message->data(), &got)))
        return false;
      message->resize(got);
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // The remainder is in whole milliseconds, so less than one counts as none.
    if (left <= 0) return false;
    // Sleeps until bytes arrive (a frame may take several), at most 5 ms.
    NETPROV* p = endpoint_->connected;
    unsigned events = 0;
    // If there is no socket to wait on or the wait fails, a short sleep keeps the loop from
    // spinning. If bytes are there but no complete message was pending, the thread only yields,
    // and the next poll tries again.
    if (!p || p->socket < 0 ||
        qv::net::socket_ops().wait_readable(p->socket, left < 5 ? static_cast<int>(left) : 5,
                                            &events) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (events & qv::net::kReadable) {
      std::this_thread::yield();
    }
  }
}

// Null means "not given". The body has the counter at 22, a flag at 24 with the choice at 25, and
// a flag at 27 with the command at 28. The flags are what separates choice 0 from no choice:
// Answer(7, 0) sets byte 24 to 1 and leaves 25 and 26 zero.
ERRREC* MonitorClient::Reply(std::uint16_t counter, const std::uint16_t* choice,
                             const std::uint16_t* command) {
  std::vector<std::uint8_t> m = head_only(JCM_PROMPT_ANSWER_SIZE, JCM_PROMPT_ANSWER);
  qv::put_le16(m.data() + 22, counter);
  m[24] = choice ? 1 : 0;
  qv::put_le16(m.data() + 25, choice ? *choice : 0);
  m[27] = command ? 1 : 0;
  qv::put_le16(m.data() + 28, command ? *command : 0);
  return SendRaw(m);
}

ERRREC* MonitorClient::Answer(std::uint16_t counter, std::uint16_t choice) {
  return Reply(counter, &choice, nullptr);
}

ERRREC* MonitorClient::Command(std::uint16_t counter, std::uint16_t command) {
  return Reply(counter, nullptr, &command);
}

ERRREC* MonitorClient::Cancel() { return SendRaw(head_only(JCM_HEADER_SIZE, JCM_CANCEL)); }

// Gives 0 for a message whose header can't be decoded; describe then reports just its length.
std::uint32_t type_of(const std::vector<std::uint8_t>& message) {
  JCM_HEADER h;
  return qv::jcm::decode_header(message.data(), message.size(), &h) ? h.type : 0;
}

// Each line starts with the type's number, so output stays recognizable for types that have no
// text here. Handing in a short message is allowed.
std::string describe(const std::vector<std::uint8_t>& m) {
  const std::uint32_t type = type_of(m);
  std::string t = std::to_string(type);
  switch (type) {
    case JCM_ELAPSED:
      return t + " elapsed " + std::to_string(u32_at(m, 22));
    case JCM_JOB_STATUS:
      return t + " status op=" + hex(u32_at(m, spui::kOperation)) +
             " phase=" + hex(u32_at(m, spui::kPhase)) + " state=" + hex(u32_at(m, spui::kState)) +
             " media=<" + field(m, spui::kMedia, spui::kMediaSize) + "> device=<" +
             field(m, spui::kDevice, spui::kDeviceSize) + "> session=<" +
             field(m, spui::kSession, spui::kSessionSize) + "> resource=<" +
             field(m, spui::kResource, spui::kResourceSize) + ">";
    case JCM_CURRENT_FILE:
      return t + " file <" + field(m, 22, JCM_PATH_RECORD_SIZE) + ">";
    case JCM_CURRENT_PATH:
      return t + " path <" + field(m, 22, JCM_PATH_RECORD_SIZE) + ">";
    case JCM_SCHEDULED_TOTALS:
    case JCM_REMAINING_TOTALS:
      return t + (type == JCM_SCHEDULED_TOTALS ? " scheduled" : " remaining") + " items=<" +
             field(m, spui::kCountItems, spui::kCountItemsWidth + 1) + "> bytes=<" +
             field(m, spui::kCountBytes, spui::kCountBytesWidth + 1) + ">";
    case JCM_ALERT:
      return t + " alert counter=" + std::to_string(u32_at(m, 22)) +
             " prompt=" + hex(u32_at(m, 26)) + " longest=" + std::to_string(u16_at(m, 30));
    case JCM_ALERT_RECORD:
      return describe_record(m);
    case JCM_ALERT_END:
      return t + " alert-end counter=" + std::to_string(u32_at(m, 22));
    case JCM_MEDIA_REQUEST:
      // The byte is read directly, not through a helper, so it needs its own length test.
      return t + " media-request counter=" + std::to_string(u32_at(m, 22)) +
             " loader=" + std::to_string(m.size() > 26 ? m[26] : 0);
    case JCM_MEDIA_ITEM:
    case JCM_MEDIA_ITEM_FLAGGED:
      return t + " medium length=" + std::to_string(m.size());
    case JCM_MEDIA_REQUEST_END:
      return t + " media-request-end counter=" + std::to_string(u32_at(m, 22));
    case JCM_PROMPT_DONE:
      return t + " prompt-done counter=" + std::to_string(u16_at(m, 22));
    case JCM_JOB_RESULT: {
      qv::jcm::JobResult result;
      // A result that can't be read is still reported, with its size, because its type alone tells
      // that the job has ended.
      if (!qv::jcm::read_job_result(m.data(), m.size(), &result))
        return t + " result (short, " + std::to_string(m.size()) + " bytes)";
      return t + " result code=" + hex(result.code) + " flags=" + std::to_string(result.flags);
    }
    case 300:
      return t + " sessions";
    case 301:
      // The three text fields follow one another without gaps: 35 + 13 = 48, 48 + 45 = 93, and the
      // last runs up to 274. A changed width moves all the fields after it.
      return t + " session position=" + std::to_string(u32_at(m, 22)) +
             " items=" + std::to_string(u32_at(m, 26)) + " size=<" + field(m, 35, 13) + "> text=<" +
             field(m, 48, 45) + "> resource=<" + field(m, 93, 181) + ">";
    case 302:
      return t + " sessions-end";
    case 303:
      return t + " contents";
    case 304:
      return describe_batch(m);
    case 305:
      return t + " contents-end";
    case 310:
      return t + " media free=" + std::to_string(u16_at(m, 34)) + "% saved=<" + field(m, 36, 13) +
             "> total=<" + field(m, 75, 13) + ">";
    case 311:
      return t + " name-space " + std::to_string(u32_at(m, 22));
    default:
      return t + " length " + std::to_string(m.size());
  }
}

// A negative position means none and gives the header alone; 0 is a valid position and so can't
// serve for that. With a position the message is four bytes longer and carries it right behind the
// header, cut to 32 bits.
std::vector<std::uint8_t> browse_message(std::uint32_t type, std::int64_t position) {
  std::vector<std::uint8_t> m(position < 0 ? JCM_HEADER_SIZE : JCM_HEADER_SIZE + 4, 0);
  // The header is written by hand here: 1 at offset 0, the type at 14, and zeros elsewhere.
  qv::put_le16(m.data(), 1);
  qv::put_le32(m.data() + 14, type);
  if (position >= 0) qv::put_le32(m.data() + JCM_HEADER_SIZE, static_cast<std::uint32_t>(position));
  return m;
}

}  // namespace qv::monitor
