/*
 * Lets monitors on a status link look through the mounted medium: it sends the medium's figures
 * and session list, then answers requests for a session's contents. A browse waits for a monitor,
 * sends both parts and serves requests until a monitor is done, none is left or a cancel comes.
 * Contents are first read into a directory or index in memory and then sent in batches between a
 * begin and an end message. Messages are byte buffers with fixed offsets and little-endian
 * numbers, built on one zero-filled head. The session numbers in the list are the ones a monitor
 * sends back.
 */
#include "mediajob/ops_media_browser.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "drivers/fenmoth/media_driver.h"
#include "drivers/fenmoth/media_format.h"
#include "foundation/clock.h"
#include "foundation/resource_name.h"
#include "foundation/text_util.h"
#include "foundation/time_record.h"
#include "jobnet/sms_name_list.h"
#include "jobproc/media_buffer_pool.h"
#include "jobproc/media_session.h"
#include "jobproc/operator_prompt.h"
#include "jobproc/session_index.h"
#include "jobproc/status_link.h"
#include "mediajob/ops_media_copy.h"
#include "mediajob/session_directory.h"
#include "platform/byte_codec.h"

namespace {

using namespace qv::mediajob;

constexpr std::uint32_t kCancelled = 0x17000F;  // VQ-15
constexpr std::size_t kTextSize = 13;

// Works with a null link too: it then has no monitors, sends succeed without effect and reads come
// back empty, so a browse ends after its wait.
class StatusLinkChannel : public VqutBrowseChannel {
 public:
  explicit StatusLinkChannel(JSL* link) : link_(link) {}
  std::size_t Monitors() override { return link_ ? qv::jsl_monitor_count(link_) : 0; }
  ERRREC* Broadcast(const std::vector<std::uint8_t>& m) override {
    return link_ ? JSL_Broadcast(link_, m.data(), m.size()) : nullptr;
  }
  ERRREC* Read(std::vector<std::uint8_t>* message) override {
    // Cleared first, so the caller sees an empty message when there is no link or the read fails.
    message->clear();
    if (!link_) return nullptr;
    std::uint8_t buffer[kJslReadBufferSize];
    std::size_t got = 0;
    if (ERRREC* e = JSL_ReadMonitorMessage(link_, &got, buffer)) return e;
    message->assign(buffer, buffer + got);
    return nullptr;
  }
  bool CancelAsked() override {
    int cancel = 0;
    // A poll error is dropped; the flag alone decides, so a listing is not broken off by it.
    if (link_) EH_Delete(JSL_PollMonitors(link_, &cancel));
    return cancel != 0;
  }

 private:
  JSL* link_;
};

// Copies at most size - 1 bytes and writes no terminator, relying on the message being
// zero-filled. A field of 13 holds 12 characters.
void put_text(std::vector<std::uint8_t>* m, std::size_t at, std::size_t size,
              const std::string& text) {
  std::memcpy(m->data() + at, text.data(), std::min(text.size(), size - 1));
}

std::string byte_text(double bytes) {
  char text[kTextSize] = {};
  NUM_FormatByteCount(&bytes, text, kTextSize);
  return text;
}

// The fraction is cut off, so 1 of 3 gives 33. A part above the total gives 100, and a total of 0
// gives 0 without a division.
std::uint16_t percent(double part, double total) {
  if (total <= 0) return 0;
  return static_cast<std::uint16_t>(std::min(100.0, part * 100 / total));
}

std::uint32_t time_of(const qv::fenmoth::TimeField& field) {
  qv::EcmaTimestamp stamp;
  std::memcpy(stamp.bytes, field.data(), qv::EcmaTimestamp::kSize);
  PTM record{};
  PTM_FromEcmaTimestamp(&record, &stamp);
  return record.time;
}

std::string session_text(MEDIA_DATASET* s) {
  char text[256] = {};
  MD_SessionText(s, text);
  return text;
}

// "A\B\C" gives "C"; a path without a backslash is returned whole.
std::string last_component(const std::string& path) {
  const auto at = path.find_last_of('\\');
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool is_raw(MEDIA_VOLUME* m) { return MD_MediumFormatKind(m) == qv::fenmoth::kFormatRaw; }

ERRREC* broadcast(MediaBrowser* b, std::uint32_t type) {
  return b->channel->Broadcast(VQUT_BrowseMessage(JCM_BROWSE_HEAD, type));
}

// Sends a filled batch and starts the next.
ERRREC* flush(MediaBrowser* b, VqutContentsBatch* batch) {
  // An empty batch is not sent. The batch is cleared even if sending fails, so its entries are not
  // sent twice.
  if (batch->Count() == 0) return nullptr;
  ERRREC* e = b->channel->Broadcast(batch->Message());
  batch->Clear();
  return e;
}

ERRREC* add_entry(MediaBrowser* b, VqutContentsBatch* batch, const std::string& name,
                  std::uint32_t index, std::uint32_t link, std::uint32_t time, std::uint32_t size,
                  std::uint16_t depth, std::uint8_t flag60, bool directory) {
  if (!batch->Fits(name))
    if (ERRREC* e = flush(b, batch)) return e;
  batch->Add(name, index, link, time, size, depth, flag60, directory);
  return nullptr;
}

ERRREC* list_raw(MediaBrowser* b, MEDIA_DATASET* s) {
  // The header value decides how the directory links its entries, so it is read before the session
  // is loaded.
  std::unique_ptr<FSD_DIRECTORY, void (*)(FSD_DIRECTORY*)> d(
      MD_HeaderValue(s, 3) == 1 ? FSD_NewByLevels() : FSD_NewByParents(), FSD_Delete);
  ERRREC* e = MD_OpenSession(s);
  if (!e) e = FSD_LoadSession(d.get(), s);
  // Closed on every path before the error is looked at. The listing below works from the loaded
  // directory alone, and a load error is returned before a begin message is sent.
  EH_Delete(MD_CloseSession(s));
  if (e) return e;
  if (ERRREC* r = broadcast(b, JCM_CONTENTS_BEGIN)) return r;
  VqutContentsBatch batch;
  bool stop = false;
  for (std::uint32_t i = 0; i < d->entries.size() && !e && !stop; ++i) {
    FSD_VIEW view;
    if ((e = FSD_GetEntry(d.get(), i, &view))) break;
    std::uint32_t time = 0, size = 0;
    const bool directory = view.entry.isDirectory();
    if (!directory) {
      std::uint64_t bytes = 0;
      if ((e = FSD_EntryDataSize(view.entry, view.path, &bytes))) break;
      // The message has 32 bits for a size, so a file of 4 GiB or more is shown as 4,294,967,295
      // bytes and not as a small remainder.
      size = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, UINT32_MAX));
      PTM record{};
      PTM_FromPackedSeconds(&record, qv::get_le32(view.entry.bytes.data() + 4));
      time = record.time;
    }
    // Depth and flag are 0 for a raw session; the link carries the tree.
    e = add_entry(b, &batch, last_component(view.path), i, view.element.link, time, size, 0, 0,
                  directory);
    stop = b->channel->CancelAsked();
  }
  // After a cancel the unfinished batch is dropped but the end message still goes out, so the
  // monitor knows that the list is over. After an error neither is sent.
  if (!e && !stop) e = flush(b, &batch);
  if (!e) e = broadcast(b, JCM_CONTENTS_END);
  return e;
}

ERRREC* list_sms(MediaBrowser* b, MEDIA_DATASET* s) {
  ERRREC* e = nullptr;
  std::unique_ptr<SI, void (*)(SI*)> index(SI_New(&e), SI_Delete);
  if (!index) return e;
  // With an index in hand, a record left by its creation is not treated as a failure.
  EH_Delete(e);
  std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(2, 3, 65536, MX_RESTORE_LIMIT), MX_Delete);
  e = MX_AllocBuffers(pool.get());
  // The buffers are brought up to the medium's block size before the read starts.
  if (!e) e = MX_EnsureBufferSize(pool.get(), MD_MediumBlockSize(b->medium));
  qv::SessionSource source(s);
  if (!e) e = MD_OpenSession(s);
  if (!e) e = SI_BuildFromMedia(index.get(), &source, pool.get());
  // The whole index is in memory now, so the session can be closed before anything is sent.
  EH_Delete(MD_CloseSession(s));
  if (e) return e;
  // The name space of the names: that of the first data set's first name.
  std::uint32_t name_space = 0xFFFFFFFF;
  SI_ENTRY* first = nullptr;
  // Without a first entry or a readable name the value stays 0xFFFFFFFF, and that is what the
  // monitor gets.
  if (!SI_GetEntry(index.get(), &first, 0) && first->names) {
    SMNAME name{};
    if (NWSM_GetFirstNameChecked(reinterpret_cast<SMNAMELIST*>(first->names), &name) == 0)
      name_space = name.name_space;
  }
  auto ns = VQUT_BrowseMessage(JCM_NAME_SPACE_SIZE, JCM_NAME_SPACE);
  qv::put_le32(ns.data() + 22, name_space);
  if (ERRREC* r = b->channel->Broadcast(ns)) return r;
  if (ERRREC* r = broadcast(b, JCM_CONTENTS_BEGIN)) return r;
  VqutContentsBatch batch;
  struct Stacked {
    std::uint32_t index;
    std::uint32_t depth;
  };
  std::vector<Stacked> stack;
  bool stop = false;
  for (std::uint32_t n = 0; !e && !stop; ++n) {
    SI_ENTRY* entry = nullptr;
    // This ends the loop at the end of the index as well as on an error; e tells the two apart
    // afterwards.
    if (!qv::mediajob::next_index_entry(index.get(), n, &entry, &e)) break;
    std::string text;
    SMNAME name{};
    auto* list = reinterpret_cast<SMNAMELIST*>(entry->names);
    // The name in the announced name space is preferred; a data set without one is shown by its
    // first name.
    if (list && (NWSMGetDataSetName(list, name_space, &name) == 0 ||
                 NWSM_GetFirstNameChecked(list, &name) == 0)) {
      std::size_t from = 0;
      // The positions are 16-bit offsets of the name's parts, and the last one starts the part to
      // show. With three parts it is read at byte 4. An offset at or past the end leaves the text
      // empty.
      if (name.count > 0) from = qv::get_le16(name.name_positions + 2 * (name.count - 1));
      if (from < name.length) text.assign(name.name + from, name.length - from);
      // A directory's name may end with its separator.
      if (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    }
    // The stack holds the directories leading to the current entry, and those at the same depth or
    // deeper are popped first. With directory 0 at depth 1, directory 1 at depth 2 and then a file
    // at depth 2, directory 1 is popped and the file links to 0. This needs a directory to come
    // before its contents. An entry with no parent gets link 0.
    const std::uint32_t depth = entry->nameCount;
    while (!stack.empty() && stack.back().depth >= depth) stack.pop_back();
    const std::uint32_t link = stack.empty() ? 0 : stack.back().index;
    const bool directory = entry->directory != 0;
    PTM record{};
    PTM_FromDosDateTime(&record, entry->time);
    e = add_entry(b, &batch, text, n, link, record.time,
                  static_cast<std::uint32_t>(std::min<std::uint64_t>(entry->size, UINT32_MAX)),
                  static_cast<std::uint16_t>(depth), static_cast<std::uint8_t>(entry->flag60),
                  directory);
    // Files are not pushed, so they cannot become a parent.
    if (directory) stack.push_back({n, depth});
    stop = b->channel->CancelAsked();
  }
  if (!e && !stop) e = flush(b, &batch);
  if (!e) e = broadcast(b, JCM_CONTENTS_END);
  return e;
}

}  // namespace

std::unique_ptr<VqutBrowseChannel> VQUT_StatusLinkChannel(JSL* link) {
  return std::make_unique<StatusLinkChannel>(link);
}

// The head has a 16-bit 1 at offset 0 and the type at 14, so the length must be at least 18. The
// other bytes are 0, which the text fields need for their ends.
std::vector<std::uint8_t> VQUT_BrowseMessage(std::size_t length, std::uint32_t type) {
  std::vector<std::uint8_t> m(length, 0);
  qv::put_le16(m.data(), 1);
  qv::put_le32(m.data() + 14, type);
  return m;
}

VqutContentsBatch::VqutContentsBatch() { Clear(); }

void VqutContentsBatch::Clear() {
  message_ = VQUT_BrowseMessage(JCM_CONTENTS_BATCH_SIZE, JCM_CONTENTS_BATCH);
  count_ = 0;
  // Names fill the message from the end downwards while entries grow up from byte 24. The last
  // byte is left as 0.
  nameStart_ = JCM_CONTENTS_BATCH_SIZE - 1;
}

bool VqutContentsBatch::Fits(const std::string& name) const {
  const std::size_t need = name.size() + 1;
  if (nameStart_ < need) return false;
  // A new entry's fields start at 24 plus the entries so far and take 24 bytes, which gives the
  // 48. The name, with its terminator, must begin at or after that point.
  return count_ == 0 || nameStart_ - need >= JCM_CONTENTS_ENTRY_SIZE * count_ + 48;
}

void VqutContentsBatch::Add(const std::string& name, std::uint32_t index, std::uint32_t link,
                            std::uint32_t time, std::uint32_t size, std::uint16_t depth,
                            std::uint8_t flag60, bool directory) {
  // The caller must have asked Fits first, as no room is checked here. The entry refers to its
  // name by the offset from the start of the message.
  nameStart_ -= name.size() + 1;
  std::memcpy(message_.data() + nameStart_, name.data(), name.size());
  message_[nameStart_ + name.size()] = 0;
  std::uint8_t* e = message_.data() + 24 + JCM_CONTENTS_ENTRY_SIZE * count_;
  qv::put_le32(e, static_cast<std::uint32_t>(nameStart_));
  qv::put_le32(e + 4, index);
  qv::put_le32(e + 8, link);
  qv::put_le32(e + 12, time);
  qv::put_le32(e + 16, size);
  qv::put_le16(e + 20, depth);
  e[22] = flag60;
  e[23] = directory ? 1 : 0;
  ++count_;
  // The count in the message is updated with each entry, so the batch can be sent at any time.
  qv::put_le16(message_.data() + 22, count_);
}

// Looks twice a second. False means that nobody came in time, which the caller treats as a normal
// end. With a wait of 0 and no monitor it returns at once.
bool VQUT_WaitForMonitor(MediaBrowser* b) {
  const std::uint64_t start = qv::monotonic_ms();
  while (b->channel->Monitors() == 0) {
    // The 64-bit factor keeps the product from overflowing for long waits.
    if (qv::monotonic_ms() - start >= b->waitSeconds * 1000ull) return false;
    qv::sleep_ms(500);
  }
  return true;
}

ERRREC* VQUT_SendMediaStatistics(MediaBrowser* b) {
  MD_MEDIUM_STATISTICS figures;
  std::uint32_t taken = 0;
  if (ERRREC* e = MD_MediumStatistics(b->medium, &figures, &taken)) return e;
  const double saved = figures.saved, checkpoint = figures.checkpoint, free = figures.free,
               total = figures.total;
  auto m = VQUT_BrowseMessage(JCM_MEDIA_STATISTICS_SIZE, JCM_MEDIA_STATISTICS);
  qv::put_le32(m.data() + 22, taken);
  qv::fenmoth::TimeField medium_time{};
  MD_MediumTime(b->medium, &medium_time);
  qv::put_le32(m.data() + 26, time_of(medium_time));
  qv::put_le16(m.data() + 30, percent(saved, total));
  qv::put_le16(m.data() + 32, percent(checkpoint, total));
  qv::put_le16(m.data() + 34, percent(free, total));
  // The four texts stand 13 bytes apart, one field size each.
  put_text(&m, 36, kTextSize, byte_text(saved));
  put_text(&m, 49, kTextSize, byte_text(checkpoint));
  put_text(&m, 62, kTextSize, byte_text(free));
  put_text(&m, 75, kTextSize, byte_text(total));
  return b->channel->Broadcast(m);
}

ERRREC* VQUT_SendSessionList(MediaBrowser* b) {
  if (ERRREC* e = broadcast(b, JCM_SESSION_LIST_BEGIN)) return e;
  const std::uint32_t count = MD_MediumSessionCount(b->medium);
  for (std::uint32_t q = 0; q < count; ++q) {
    MEDIA_DATASET* s = nullptr;
    if (ERRREC* e = MD_SessionByNumber(b->medium, q, &s)) return e;
    // The size shown is that of both parts together.
    const std::uint64_t size = MD_HeaderValue(s, 31, 1) + MD_HeaderValue(s, 31, 2);
    if (q == 0 && is_raw(b->medium) && size == 0) {
      MD_ReleaseSession(s);
      continue;  // the empty catalog session
    }
    auto m = VQUT_BrowseMessage(JCM_SESSION_ENTRY_SIZE, JCM_SESSION_ENTRY);
    // The number is the session's place on the medium and is not closed up after a skipped
    // session: if 0 is left out, the list starts with 1, and a request for 1 finds the same
    // session.
    qv::put_le32(m.data() + 22, q);
    qv::put_le32(m.data() + 26, static_cast<std::uint32_t>(MD_HeaderValue(s, 4)));
    qv::put_le32(m.data() + 30, time_of(s->header.time));
    put_text(&m, 35, kTextSize, byte_text(static_cast<double>(size)));
    const std::string text = session_text(s);
    put_text(&m, 48, 45, text);
    RESNAME name{};
    RESNAME_Init(&name);
    // For a text starting with "DH" the resource comes from the session's first further text. If
    // neither source gives a name, the display text is made from the initialised empty record.
    if (text.rfind("DH", 0) == 0) {
      if (s->header.further_texts[0]) RESNAME_Parse(&name, s->header.further_texts[0]->c_str());
    } else if (const char* resource = MD_SessionResource(s)) {
      RESNAME_Parse(&name, resource);
    }
    char display[RESNAME_TEXT_SIZE] = {};
    RESNAME_GetDisplayText(&name, display, sizeof display);
    put_text(&m, 93, 181, display);
    // The message holds copies of all it needs, so the session is released before the send and
    // does not leak if that fails.
    MD_ReleaseSession(s);
    if (ERRREC* e = b->channel->Broadcast(m)) return e;
  }
  return broadcast(b, JCM_SESSION_LIST_END);
}

int VQUT_SendSessionContents(MediaBrowser* b, std::uint32_t position) {
  MEDIA_DATASET* s = nullptr;
  ERRREC* e = MD_SessionByNumber(b->medium, position, &s);
  if (!e) {
    e = is_raw(b->medium) ? list_raw(b, s) : list_sms(b, s);
    MD_ReleaseSession(s);
  }
  // A request for a position that does not exist is dropped without a report. Other errors are
  // reported here and do not end the browse, as the caller ignores the return value.
  if (e && e->code == MD_ERR_NO_SUCH_POSITION)
    EH_Delete(e);
  else
    report(b->ops, e);
  return 1;
}

ERRREC* VQUT_ServeBrowse(MediaBrowser* b) {
  // The pause is in the loop's step, so every continue waits 100 ms as well and an idle link is
  // not polled without rest.
  for (;; qv::sleep_ms(100)) {
    if (b->channel->Monitors() == 0) return nullptr;
    if (ERRREC* e = check_cancel(b->ops)) return e;
    std::vector<std::uint8_t> m;
    if (ERRREC* e = b->channel->Read(&m)) return e;
    // Nothing read and a message too short for the head are treated alike; this must come before
    // the type is taken from offset 14.
    if (m.size() < JCM_BROWSE_HEAD) continue;
    switch (qv::get_le32(m.data() + 14)) {
      case JCM_MONITOR_CANCEL:
        return EH_New(kCancelled, nullptr, nullptr);
      case JCM_BROWSE_RESEND:
        if (ERRREC* e = VQUT_SendSessionList(b)) return e;
        break;
      case JCM_BROWSE_SESSION:
        // The session number follows the head and needs four more bytes; a shorter request is
        // ignored.
        if (m.size() >= JCM_BROWSE_HEAD + 4)
          VQUT_SendSessionContents(b, qv::get_le32(m.data() + JCM_BROWSE_HEAD));
        break;
      case JCM_BROWSE_DONE:
        return nullptr;
      // Unknown types are skipped, so they do not end the browse.
      default:
        break;
    }
  }
}

// The statistics and the list are sent once a monitor is there to receive them. If none comes, the
// browse ends without an error.
ERRREC* MediaBrowser_Run(MediaBrowser* b) {
  if (!VQUT_WaitForMonitor(b)) return nullptr;
  if (ERRREC* e = VQUT_SendMediaStatistics(b)) return e;
  if (ERRREC* e = VQUT_SendSessionList(b)) return e;
  return VQUT_ServeBrowse(b);
}

ERRREC* VQUT_Browse(VQUT_OPS* ops, VqutBrowseChannel* channel, bool unload,
                    std::uint32_t wait_seconds) {
  enter_phase(ops, VQUT_PHASE_BROWSE);
  if (!ops->medium) return EH_New(0x2D000D, nullptr, nullptr);  // MUM-13: nothing mounted
  ERRREC* result = MD_ReadyMediumForUse(ops->medium);
  if (!result) {
    MediaBrowser browser;
    browser.ops = ops;
    browser.medium = ops->medium;
    browser.channel = channel;
    browser.waitSeconds = wait_seconds;
    result = MediaBrowser_Run(&browser);
    // Added behind the cause, so the first record still tells what went wrong.
    if (result) EH_Append(&result, EH_New(VQUT_ERR_BROWSE, nullptr, nullptr));
  }
  if (unload) {
    // Runs even if the medium was not ready or the browse failed; an unload error joins the chain
    // and does not replace it.
    EH_Append(&result, MD_UnloadMedium(ops->medium));
    ops->medium = nullptr;
  }
  return result;
}
