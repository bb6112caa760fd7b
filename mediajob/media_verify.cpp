/*
 * Verifies the sessions of a medium by reading them back, reporting progress and findings through
 * the caller's hooks. VQUT_VerifyMedium sends each session to verify_session, which opens it and
 * picks the raw or the SMS check by the medium's format. Raw sessions are checked file by file
 * against their directory or just read through in blocks; SMS sessions are indexed first and then
 * read data set by data set. A failed session is reported and remembered in Walk while the walk
 * goes on, and only a cancel is passed back from verify_session. Good results also travel as error
 * records, but go to the report hook instead of being returned.
 */
#include "mediajob/media_verify.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/fenmoth/media_driver.h"
#include "drivers/fenmoth/media_format.h"
#include "jobnet/sms_name_list.h"
#include "jobproc/job_app.h"
#include "jobproc/media_session.h"
#include "jobproc/session_index.h"
#include "mediajob/media_codes.h"
#include "mediajob/media_streams.h"
#include "mediajob/session_directory.h"

namespace {

constexpr std::uint32_t kPiece = 65536;

std::string session_text(MEDIA_DATASET* s) {
  char text[256] = {};
  MD_SessionText(s, text);
  return text;
}

ERRREC* result(std::uint32_t code, const std::string& session, const std::string& label) {
  return EH_New(code, nullptr, "%s%s", session.c_str(), label.c_str());
}

bool is_cancel(ERRREC* chain) {
  return EH_Contains(chain, VQ_ERR_OPERATOR_CANCEL) || EH_Contains(chain, VQ_ERR_CANCELLED);
}

ERRREC* check_cancel(const VQUT_VERIFY_HOOKS& hooks) {
  return hooks.checkCancel ? hooks.checkCancel() : nullptr;
}

// The scheduled totals are posted once, when a session's size is known; later calls update just
// the remaining figures.
void post(const VQUT_VERIFY_HOOKS& hooks, double items, double bytes, bool scheduled_too) {
  if (scheduled_too && hooks.postScheduled) hooks.postScheduled(items, bytes);
  if (hooks.postRemaining) hooks.postRemaining(items, bytes);
}

bool starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The chain is given up here: the hook takes it over, or it is deleted when there is no hook.
// Callers must not touch it afterwards.
void report(const VQUT_VERIFY_HOOKS& hooks, ERRREC* chain) {
  if (hooks.report)
    hooks.report(chain);
  else
    EH_Delete(chain);
}

// Part 2 of a session read through in order, with read-ahead (the media
// job's read stream over a pool of its own; the CRC runs over the bytes in
// the pool's buffers while the worker fills the next ones).
class PartStream : public FSD_RECORD_STREAM {
 public:
  explicit PartStream(MEDIA_DATASET* s)
      : source_(s),
        pool_(MX_New(3, VQUT_PART_BUFFERS, VQUT_PART_BUFFER, VQUT_PART_BUFFERS * VQUT_PART_BUFFER),
              MX_Delete) {}
  // The stream goes first, in the destructor's body, because it still uses the pool and the
  // source; those members are destroyed after the body ends. If Open failed, stream_ is null,
  // which the delete accepts.
  ~PartStream() override { MediaReadStream_Delete(stream_); }
  ERRREC* Open() {
    if (ERRREC* e = MX_AllocBuffers(pool_.get())) return e;
    return MediaReadStream_New(&source_, pool_.get(), MRS_CRC, &stream_);
  }
  ERRREC* Skip(std::uint64_t count) override { return Read(count, nullptr); }
  ERRREC* ReadWithCrc(std::uint64_t count, std::uint32_t* crc) override { return Read(count, crc); }

 private:
  // A read with a CRC runs the stream's own register over the bytes (one
  // pass over them).
  ERRREC* Read(std::uint64_t count, std::uint32_t* crc) {
    // The stream was opened with MRS_CRC, so a skip really reads its bytes and a bad block fails
    // here. verify_by_blocks relies on that, as it does nothing but skip.
    if (!crc) return MediaReadStream_Skip(stream_, count);
    // The register is loaded from the caller's value before the read and handed back after it, so
    // bytes skipped in between leave no trace in the caller's CRC.
    stream_->crc = *crc;
    std::uint64_t got = 0;
    ERRREC* err = MediaReadStream_Read(stream_, count, nullptr, &got);
    *crc = stream_->crc;
    return err;
  }
  qv::SessionSource source_;
  std::unique_ptr<MX, void (*)(MX*)> pool_;
  MediaReadStream* stream_ = nullptr;
};

// Checks the directory's entries in order against the open stream. A file with a wrong CRC is
// reported and the next entry follows, while another kind of error ends the session at once. The
// item and byte figures serve progress alone and do not decide what is checked.
ERRREC* verify_by_directory(MEDIA_DATASET* s, PartStream* stream, FSD_DIRECTORY* d,
                            const std::string& text, const std::string& label,
                            const VQUT_VERIFY_HOOKS& hooks) {
  double items = static_cast<double>(MD_HeaderValue(s, 4));
  double bytes = static_cast<double>(MD_HeaderValue(s, 31, 2));
  // The lead of session 0 was already skipped by VQUT_VerifyRawSession, so its bytes are no longer
  // left to read.
  if (s->number == 0) {
    items = 2;
    bytes -= VQUT_RAW_LEAD;
  } else if (items == 0 && starts_with(text, "QEL_CDB")) {
    items = 2;
    bytes -= VQUT_RAW_LEAD;
  }
  post(hooks, items, bytes, true);
  bool all_good = true;
  for (std::uint32_t i = 0; i < d->entries.size(); ++i) {
    FSD_VIEW view;
    if (ERRREC* err = FSD_GetEntry(d, i, &view)) return err;
    if (hooks.showPath) hooks.showPath(view.path);
    if (ERRREC* err = FSD_VerifyEntry(view, stream)) {
      if (!EH_Contains(err, VQUT_ERR_FILE_CRC)) return err;
      all_good = false;
      report(hooks, err);
    }
    // Directories take no part in the item count, though their entries are checked like the
    // others.
    if (!view.entry.isDirectory()) items -= 1;
    std::uint64_t data = 0;
    if (ERRREC* err = FSD_EntryDataSize(view.entry, view.path, &data))
      EH_Delete(err);  // a record that does not fit was refused by the check
    else
      bytes -= static_cast<double>(data);
    post(hooks, items, bytes, false);
    if (ERRREC* err = check_cancel(hooks)) return err;
  }
  // The header's byte figure need not match the sum of the entries, so the display is brought to
  // zero once the items are used up.
  if (items <= 0) post(hooks, 0, 0, false);
  if (!all_good) return result(VQUT_ERR_SESSION_BAD, text, label);
  report(hooks, result(VQUT_ERR_DIRECTORY_GOOD, text, label));
  return nullptr;
}

// The data part read in as many pieces as the session has items (two when
// it names none).
ERRREC* verify_by_blocks(MEDIA_DATASET* s, PartStream* stream, std::uint64_t size,
                         const std::string& text, const std::string& label,
                         const VQUT_VERIFY_HOOKS& hooks) {
  std::uint64_t items = s->number == 0 ? 2 : MD_HeaderValue(s, 4);
  if (items == 0 && size > 0) items = 2;
  // The max covers sessions with fewer bytes than items: 2 bytes in 5 items would give pieces of 0
  // and a loop without progress. With 1000 bytes in 3 items the piece is 333, and a fourth read
  // takes the last byte.
  const std::uint64_t piece = items > 0 ? std::max<std::uint64_t>(size / items, 1) : size;
  post(hooks, static_cast<double>(items), static_cast<double>(size), true);
  bool good = true;
  std::uint64_t left = size;
  while (left > 0) {
    const std::uint64_t n = std::min(left, piece);
    // The data is read strictly in order, so the first failure ends the pass, and the rest of the
    // part stays unread.
    if (ERRREC* err = stream->Skip(n)) {
      good = false;
      report(hooks, err);
      break;
    }
    left -= n;
    // The last piece sets the count to zero whatever the division left over; the min keeps the
    // unsigned count from wrapping.
    items = n < piece || left == 0 ? 0 : items - std::min<std::uint64_t>(items, 1);
    post(hooks, static_cast<double>(items), static_cast<double>(left), false);
    if (ERRREC* err = check_cancel(hooks)) return err;
  }
  if (!good) return result(VQUT_ERR_BLOCKS_BAD, text, label);
  report(hooks, result(VQUT_ERR_BLOCKS_GOOD, text, label));
  return nullptr;
}

// The state that MD_EachSession carries from one verify_session call to the next through its data
// pointer. firstFailed has meaning only when anyFailed is set.
struct Walk {
  const VQUT_VERIFY_HOOKS* hooks;
  MEDIA_VOLUME* medium;
  std::string label;
  bool raw;
  bool anyFailed = false;
  std::string firstFailed;  // the text of the first session that did not verify
};

ERRREC* verify_session(void* data, MEDIA_DATASET* s) {
  auto* w = static_cast<Walk*>(data);
  const std::string text = session_text(s);
  // An empty first session of a raw medium holds nothing to check.
  if (w->raw && s->number == 0 && MD_HeaderValue(s, 31, 1) + MD_HeaderValue(s, 31, 2) == 0)
    return nullptr;
  if (w->hooks->sessionStart) w->hooks->sessionStart(MD_SessionResource(s), text);
  ERRREC* chain = check_cancel(*w->hooks);
  if (!chain) {
    if (ERRREC* err = MD_OpenSession(s))
      chain = err;
    else if (w->raw)
      chain = VQUT_VerifyRawSession(s, w->label, *w->hooks);
    else
      chain = VQUT_VerifySmsSession(s, w->label, *w->hooks);
  }
  // A cancel leaves before the failure handling, so the interrupted session is not marked as bad.
  if (is_cancel(chain)) return chain;
  if (chain) {
    // An error from opening or reading does not say which session it hit, so a record naming the
    // session is added unless the check has already put one in the chain.
    if (!EH_Contains(chain, VQUT_ERR_SESSION_BAD) && !EH_Contains(chain, VQUT_ERR_BLOCKS_BAD))
      EH_Append(&chain, result(VQUT_ERR_SESSION_BAD, text, w->label));
    report(*w->hooks, chain);
    if (w->hooks->sessionDone) w->hooks->sessionDone(text, "Error");
    if (!w->anyFailed) w->firstFailed = text;
    w->anyFailed = true;
    return nullptr;
  }
  if (w->hooks->sessionDone) w->hooks->sessionDone(text, "Ok");
  return nullptr;
}

}  // namespace

// The caller must have opened the session. The directory is loaded in both modes, so one that
// cannot be loaded fails the session even when only blocks would be read.
ERRREC* VQUT_VerifyRawSession(MEDIA_DATASET* s, const std::string& label,
                              const VQUT_VERIFY_HOOKS& hooks) {
  const std::string text = session_text(s);
  std::unique_ptr<FSD_DIRECTORY, void (*)(FSD_DIRECTORY*)> d(
      MD_HeaderValue(s, 3) == 1 ? FSD_NewByLevels() : FSD_NewByParents(), FSD_Delete);
  if (ERRREC* err = FSD_LoadSession(d.get(), s)) return err;
  // Part 2 has to be open before the stream is made, because the stream reads whichever part its
  // source has open.
  if (ERRREC* err = MD_OpenSessionPart(s, 2)) return err;
  PartStream stream(s);
  if (ERRREC* err = stream.Open()) return err;
  std::uint64_t size = MD_HeaderValue(s, 31, 2);
  const bool lead = s->number == 0 || (MD_HeaderValue(s, 4) == 0 && size > 0);
  if (lead) {
    // Without this test a part shorter than the lead would make the unsigned subtraction below
    // wrap to a huge size.
    if (size < VQUT_RAW_LEAD) return result(VQUT_ERR_SESSION_BAD, text, label);
    if (ERRREC* err = stream.Skip(VQUT_RAW_LEAD)) return err;
    size -= VQUT_RAW_LEAD;
  }
  // Both checks start behind the lead. The block check gets the reduced size, while the directory
  // check takes its figures from the header again.
  if (MD_HeaderValue(s, 30, 2)) return verify_by_directory(s, &stream, d.get(), text, label, hooks);
  return verify_by_blocks(s, &stream, size, text, label, hooks);
}

namespace {

// The path of an index entry: the text of its first name.
std::string entry_path(const SI_ENTRY* entry) {
  // An entry without a usable name is shown by its number, such as #7, so that damage to it can
  // still be reported. The name is copied by its length and not up to a terminator.
  SMNAME name{};
  if (!entry->names ||
      NWSM_GetFirstNameChecked(reinterpret_cast<SMNAMELIST*>(entry->names), &name) != 0 ||
      !name.name)
    return "#" + std::to_string(entry->index);
  return std::string(name.name, name.length);
}

}  // namespace

ERRREC* VQUT_VerifySmsSession(MEDIA_DATASET* s, const std::string& label,
                              const VQUT_VERIFY_HOOKS& hooks) {
  const std::string text = session_text(s);
  // Serves the index build and then the data stream. It is declared before them, so it is
  // destroyed after both.
  std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(3, 8, kPiece, 0x100000), MX_Delete);
  if (ERRREC* e = MX_AllocBuffers(pool.get())) return e;
  ERRREC* error = nullptr;
  std::unique_ptr<SI, void (*)(SI*)> index(SI_New(&error), SI_Delete);
  if (!index) return error;
  qv::SessionSource source(s);
  bool damaged = false;
  error = SI_BuildFromMedia(index.get(), &source, pool.get());
  // Running out of data while the index is built means a damaged session, which gets its verdict
  // here; other errors go back as they are and verify_session adds the verdict.
  if (error && EH_Contains(error, MD_ERR_END_OF_DATA)) {
    report(hooks, error);
    return result(VQUT_ERR_SESSION_BAD, text, label);
  }
  if (error) return error;
  double items = SI_Count(index.get());
  double bytes = static_cast<double>(MD_HeaderValue(s, 31, 1) + MD_HeaderValue(s, 31, 2));
  post(hooks, items, bytes, true);
  // The data part is opened once the index is complete and before FDM_New, which works on the
  // source's open part.
  if (ERRREC* e = source.OpenPart(2)) return e;
  std::unique_ptr<FDM, void (*)(FDM*)> stream(FDM_New(&source, pool.get(), 0, &error), FDM_Delete);
  if (!stream) return error;
  for (std::uint32_t n = 0;; ++n) {
    SI_ENTRY* entry = nullptr;
    error = SI_GetEntry(index.get(), &entry, n);
    // This is the loop's regular way out: the index itself tells when n has passed its last entry.
    if (error && EH_Contains(error, SI_ERR_END)) {
      EH_Delete(error);
      error = nullptr;
      break;
    }
    if (error) return error;
    const std::string path = entry_path(entry);
    if (hooks.showPath) hooks.showPath(path);
    // Each data set is found by the position in its index entry, not by where the previous one
    // ended, so a damaged set does not cost the ones after it.
    ERRREC* e = FDM_SeekDataSet(stream.get(), entry->block, entry->offset, 1);
    std::uint64_t written = 0;
    if (!e) e = FDM_WriteDataSetData(stream.get(), nullptr, 0, &written);
    if (e && (EH_Contains(e, MD_ERR_END_OF_DATA) || EH_Contains(e, FDM_ERR_BAD_SECTION))) {
      // A damaged data set: named, and the next one follows.
      damaged = true;
      EH_Append(&e, EH_New(VQUT_ERR_FILE_CRC, nullptr, "%s", path.c_str()));
      report(hooks, e);
    } else if (e) {
      return e;
    }
    items -= 1;
    // The header's total and the bytes counted here can differ, so the remainder is held at zero
    // or above.
    bytes = std::max(0.0, bytes - static_cast<double>(written));
    post(hooks, items, bytes, false);
    if (ERRREC* cancel = check_cancel(hooks)) return cancel;
  }
  post(hooks, 0, 0, false);
  if (damaged) return result(VQUT_ERR_SESSION_BAD, text, label);
  report(hooks, result(MD_HeaderValue(s, 30, 2) ? VQUT_ERR_DIRECTORY_GOOD : VQUT_ERR_BLOCKS_GOOD,
                       text, label));
  return nullptr;
}

ERRREC* VQUT_VerifyMedium(MEDIA_VOLUME* medium, const VQUT_VERIFY_HOOKS& hooks) {
  if (ERRREC* err = MD_ReadyMediumForUse(medium)) return err;
  char label[64] = {};
  if (ERRREC* err = MD_ReadMediumLabel(medium, label)) return err;
  Walk walk{&hooks, medium, label, MD_MediumFormatKind(medium) != qv::fenmoth::kFormatSidf,
            false,  {}};
  // This local hides the helper of the same name, which is why the call below is written ::result.
  ERRREC* result = MD_EachSession(medium, verify_session, &walk);
  // A medium with a session that did not verify fails the verify: the
  // result names the first such session (each was reported as it failed).
  if (!result && walk.anyFailed) result = ::result(VQUT_ERR_SESSION_BAD, walk.firstFailed, label);
  if (!EH_Contains(result, VQ_ERR_OPERATOR_CANCEL)) {
    // Every session listed may verify, and still the copy was cut short.
    bool unfinished = false;
    std::uint32_t present = 0, expected = 0;
    ERRREC* u = MD_MediumUnfinishedCopy(medium, &unfinished, &present, &expected);
    if (!u && unfinished)
      u = EH_New(VQUT_ERR_COPY_UNFINISHED, nullptr, "%s%lu%lu", label,
                 static_cast<unsigned long>(present), static_cast<unsigned long>(expected));
    // Appended, not assigned, so a session failure found earlier stays in the chain. A failure of
    // the query itself is added the same way.
    EH_Append(&result, u);
  }
  // The medium is unloaded just for callers that supply the hook. The hook runs even if the unload
  // fails, and that error joins the result.
  if (hooks.unloaded && medium->state == 4) {
    EH_Append(&result, MD_UnloadMedium(medium));
    hooks.unloaded();
  }
  return result;
}
