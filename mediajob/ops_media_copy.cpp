/*
 * Copies the sessions of one medium to another, either byte for byte (raw media) or data set by
 * data set with a rebuilt index (SIDF media). VQUT_CopyMedium labels the target or compares its
 * label with the source's, then VQUT_CopySessions walks the source with copy_session_step, and
 * VQUT_CopySession creates, fills and closes one target session at a time. A VQUT_COPY carries the
 * shared state: space estimate, progress counters, start name match and the session being copied.
 * On a raw source, session 0 is the catalog; the walk merely notes it, and it is copied after the
 * others.
 */
#include "mediajob/ops_media_copy.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/fenmoth/media_driver.h"
#include "drivers/fenmoth/media_format.h"
#include "foundation/memory.h"
#include "jobproc/media_buffer_pool.h"
#include "jobproc/media_data_stream.h"
#include "jobproc/media_session.h"
#include "jobproc/media_write_stream.h"
#include "jobproc/progress.h"
#include "jobproc/session_index.h"
#include "mediajob/index_writer.h"
#include "mediajob/media_streams.h"
#include "mediajob/media_verify.h"
#include "scsi/kestrin_errors.h"

namespace {

using namespace qv::mediajob;

// Wanted and least size of the raw copy buffer: 64512 bytes, or down to a quarter of that, 16128.
// VQUT_CopySessions cuts the size obtained to whole blocks.
constexpr std::uint32_t kRawBuffer = 0xFC00;
constexpr std::uint32_t kRawBufferLeast = 0x3F00;

std::string session_text(MEDIA_DATASET* s) {
  char text[256] = {};
  MD_SessionText(s, text);
  return text;
}

// The cast to unsigned char matters: std::toupper is undefined for negative values, which a plain
// char above 127 may have.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The returned text means something only when *error is null, so callers test the error first. Any
// chain already in *error is overwritten, not freed.
std::string label_text(MEDIA_VOLUME* m, ERRREC** error) {
  char text[64] = {};
  *error = MD_ReadMediumLabel(m, text);
  return text;
}

// Getter 31 gives the part's length in bytes. It is returned as a double so that sums of parts can
// be compared directly with the space estimate.
double part_size(MEDIA_DATASET* s, int part) {
  return static_cast<double>(MD_HeaderValue(s, 31, part));
}

// Widened before multiplying: from 4194304 KB on, the product would no longer fit in 32 bits.
double kilobytes(std::uint32_t kb) { return static_cast<double>(kb) * 1024.0; }

// Does nothing for a job without progress. The scheduled totals are posted at the start of a
// session, when items and dataSize still hold its full amounts; afterwards just the remainder is
// posted.
void post(VQUT_COPY* copy, bool scheduled_too) {
  SPUI* p = copy->ops->progress;
  if (!p) return;
  if (scheduled_too) SPUI_PostScheduled(p, copy->items, copy->dataSize);
  SPUI_PostRemaining(p, copy->items, copy->dataSize);
}

ERRREC* too_big(const std::string& name) {
  return EH_New(VQUT_ERR_SESSION_TOO_BIG, nullptr, "%s", name.c_str());
}

// Copies count bytes of the open source part to the open target part.
ERRREC* copy_raw_part(VQUT_COPY* copy, MEDIA_DATASET* target, MEDIA_DATASET* source,
                      std::uint64_t count, bool progress) {
  // With a chunk of 64512, a part of 150000 bytes goes in pieces of 64512, 64512 and 20976. An
  // empty part reads and writes nothing.
  while (count > 0) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, copy->chunk));
    std::uint32_t got = 0;
    ERRREC* e = MD_ReadSession(source, copy->buffer, n, &got);
    // A short read without an error still fails the copy; otherwise a source that ends early would
    // yield a session shorter than its header says.
    if (!e && got != n) e = EH_New(MD_ERR_END_OF_DATA, nullptr, nullptr);
    if (e) return e;
    if (ERRREC* w = MD_WriteBuffer(target, copy->buffer, n)) return w;
    count -= n;
    if (progress) {
      // A last, shorter piece takes its share of the items: at 10 items per chunk of 64512 bytes,
      // a piece of 16128 bytes takes off 2.5.
      copy->items -= n == copy->chunk ? copy->itemsPerChunk : copy->itemsPerChunk / copy->chunk * n;
      copy->dataSize -= n;
      post(copy, false);
    }
  }
  return nullptr;
}

// The attributes of the source header given to the new session's.
void copy_header(MEDIA_DATASET* target, MEDIA_DATASET* source, bool same_bytes) {
  // Raw parts are the same bytes: a checksum the source keeps is the
  // copy's too (also when none was computed while writing). The parts of a
  // storage-management copy are framed anew: their checksums are computed
  // while they are written.
  for (int part : {2, 1}) {
    // Getters and setters are numbered separately: flag 30 of the source is written as field 15,
    // checksum 29 as field 24. Do not carry a number from one side to the other.
    const bool kept = MD_HeaderValue(source, 30, part) != 0;
    MD_SetHeaderValue(target, 15, kept ? 1 : 0, part);
    if (kept && same_bytes)
      MD_SetHeaderValue(target, 24, static_cast<std::uint32_t>(MD_HeaderValue(source, 29, part)),
                        part);
  }
  auto value = [source](unsigned getter) {
    return static_cast<std::uint32_t>(MD_HeaderValue(source, getter));
  };
  // Fields 27 and 22 have the opposite sense of getters 1 and 13: a nonzero source value is stored
  // as 0, and zero as 1.
  MD_SetHeaderValue(target, 27, value(1) ? 0 : 1);
  MD_SetHeaderValue(target, 16, value(3));
  MD_SetHeaderValue(target, 17, value(4));
  MD_SetHeaderValue(target, 18, value(6));
  // A zero in the source is not passed on, so the target keeps what it was given when it was
  // created.
  if (value(8)) MD_SetHeaderValue(target, 8, value(8));
  MD_SetHeaderValue(target, 19, value(9));
  MD_SetHeaderBytes(target, 20, MD_HeaderBytes(source, 10));
  MD_SetHeaderValue(target, 21, value(11));
  MD_SetHeaderValue(target, 22, value(13) ? 0 : 1);
  MD_SetHeaderBytes(target, 23, MD_HeaderBytes(source, 14));
  MD_SetHeaderBytes(target, 26, MD_HeaderBytes(source, 32));
  MD_SetHeaderBytes(target, 28, MD_HeaderBytes(source, 33));
}

// The pointer belongs to the string inside the optional, so it must not outlive the session
// header. A missing text becomes an empty one.
const char* optional_text(const std::optional<std::string>& text) {
  return text ? text->c_str() : "";
}

// Callback of the session walk, with the VQUT_COPY as its data. A session is passed over when it
// lies before the first number or the start name, or when its name is already on the target, so a
// repeated copy carries on with what is absent.
ERRREC* copy_session_step(void* data, MEDIA_DATASET* session) {
  auto* copy = static_cast<VQUT_COPY*>(data);
  const bool raw = MD_MediumFormatKind(copy->source) == qv::fenmoth::kFormatRaw;
  const std::string text = session_text(session);
  if (session->number >= copy->firstSession) {
    bool qualifies = !copy->startGiven || copy->started;
    // The match ignores case and stays set: with start name "b" and sessions A, B, C, A is passed
    // over while B and C are copied.
    if (!qualifies && upper(text) == upper(copy->startName)) qualifies = copy->started = true;
    if (qualifies && (session->number != 0 || !raw)) {
      MEDIA_DATASET* there = nullptr;
      // MD_ERR_NO_SESSION is the wanted answer here and is freed; any other error means the target
      // could not be searched and ends the step.
      ERRREC* e = MD_SessionByName(copy->target, text.c_str(), &there);
      if (!e) {
        MD_ReleaseSession(there);  // copied before
      } else if (e->code != MD_ERR_NO_SESSION) {
        return e;
      } else {
        EH_Delete(e);
        copy->current = session;
        const double total = part_size(session, 1) + part_size(session, 2);
        copy->dataSize = part_size(session, 2);
        // Each session costs an extra reserve while the target can tell its free space. Once it
        // answers 0xFFFFFFFF, the estimate is reduced by session sizes alone for the rest of the
        // copy.
        if (copy->capacityKnown) {
          if (MD_MediumRemaining(copy->target) != 0xFFFFFFFF)
            copy->estimate -= VQUT_COPY_RESERVE;
          else
            copy->capacityKnown = false;
        }
        copy->items = static_cast<double>(MD_HeaderValue(session, 4));
        // 1000 items in 6451200 bytes with a chunk of 64512 give 10 items per chunk. An empty part
        // 2 gives 0 and avoids the division by zero.
        copy->itemsPerChunk = copy->dataSize > 0 ? copy->items / copy->dataSize * copy->chunk : 0;
        post(copy, true);
        if (copy->ops->progress) SPUI_SetSession(copy->ops->progress, text.c_str());
        // The size is checked before anything is created, so a session refused here leaves no
        // trace on the target. The estimate must be larger than both parts together; an equal one
        // is refused. It is reduced only after a successful copy.
        ERRREC* result = copy->estimate > total ? VQUT_CopySession(copy, text) : too_big(text);
        if (!result) result = MD_CatalogChanged(copy->target);
        if (result) {
          // VQUT_CopySessions names this session to the operator before it goes on to the catalog.
          if (EH_Contains(result, VQUT_ERR_SESSION_TOO_BIG)) copy->droppedName = text;
          show(copy->ops, "FAILED\n");
          return result;
        }
        show(copy->ops, "OK\n");
        copy->estimate -= total;
        report(copy->ops, EH_New(VQUT_ERR_SESSION_COPIED, nullptr, "%s", text.c_str()));
      }
    } else if (qualifies && session->number == 0 && raw) {
      // An empty session 0 merely holds the place (see keep_catalog_place) and does not call for a
      // catalog copy.
      if (part_size(session, 1) + part_size(session, 2) > 0) copy->catalogSeen = true;
    }
  }
  return check_cancel(copy->ops);
}

// The catalog session of a raw source, copied last.
ERRREC* copy_catalog(VQUT_COPY* copy) {
  MEDIA_DATASET* zero = nullptr;
  if (ERRREC* e = MD_SessionByNumber(copy->source, 0, &zero)) return e;
  copy->current = zero;
  // The catalog counts as two items whatever its size. With 32256 bytes and a chunk of 64512,
  // itemsPerChunk is 4, and the single half chunk takes off exactly 2.
  copy->items = 2;
  copy->dataSize = part_size(zero, 2);
  copy->itemsPerChunk = copy->dataSize > 0 ? copy->chunk * 2.0 / copy->dataSize : 0;
  post(copy, true);
  const std::string text = session_text(zero);
  // No estimate is checked for the catalog; if the medium runs out, VQUT_CopySession reports it as
  // too big.
  ERRREC* e = VQUT_CopySession(copy, VQUT_CATALOG_COPY_NAME);
  if (!e) {
    report(copy->ops,
           EH_New(VQUT_ERR_CATALOG_COPIED, nullptr, "%s%s", text.c_str(), VQUT_CATALOG_COPY_NAME));
    e = MD_CatalogChanged(copy->target);
  }
  MD_ReleaseSession(zero);
  return e;
}

// An earlier catalog copy left on the target goes before a new one.
ERRREC* remove_old_catalog(VQUT_COPY* copy) {
  MEDIA_DATASET* zero = nullptr;
  if (ERRREC* e = MD_SessionByNumber(copy->source, 0, &zero)) {
    if (e->code != MD_ERR_NO_SESSION) return e;
    EH_Delete(e);
    return nullptr;
  }
  // The old copy is removed only when the source has a catalog with contents to replace it.
  const bool holds = part_size(zero, 1) + part_size(zero, 2) > 0;
  MD_ReleaseSession(zero);
  if (!holds) return nullptr;
  MEDIA_DATASET* old = nullptr;
  ERRREC* e = MD_SessionByName(copy->target, VQUT_CATALOG_TARGET_NAME, &old);
  if (e) {
    if (e->code != MD_ERR_NO_SESSION) return e;
    EH_Delete(e);
    return nullptr;
  }
  e = MD_RemoveSession(copy->target, old);
  MD_ReleaseSession(old);
  if (!e) e = MD_CatalogChanged(copy->target);
  return e;
}

// Session 0 of a raw medium is read as its catalog session (the verify
// skips a lead there, a copy takes it as the catalog). Sessions are
// numbered by their place, so a raw target without sessions gets an empty
// catalog session first: the copied sessions then keep numbers from 1.
ERRREC* keep_catalog_place(MEDIA_VOLUME* target) {
  // Once session 0 exists this is just a lookup, so VQUT_CopySession can call it before each raw
  // session.
  MEDIA_DATASET* zero = nullptr;
  ERRREC* e = MD_SessionByNumber(target, 0, &zero);
  if (!e) {
    MD_ReleaseSession(zero);
    return nullptr;
  }
  if (e->code != MD_ERR_NO_SESSION) return e;
  EH_Delete(e);
  if (ERRREC* c = MD_CreateRawSession(target, VQUT_CATALOG_PLACE_NAME, &zero)) return c;
  e = MD_CloseSession(zero);
  // A place that could not be closed is removed again, so that no half-made session 0 is taken for
  // the catalog's place next time.
  if (e) EH_Append(&e, MD_RemoveSession(target, zero));
  MD_ReleaseSession(zero);
  if (!e) e = MD_CatalogChanged(target);
  return e;
}

}  // namespace

namespace qv::mediajob {

// False means either the end of the index, with *error null, or a failure, with *error set; a loop
// that stops on false must then look at the error.
bool next_index_entry(SI* index, std::uint32_t n, SI_ENTRY** entry, ERRREC** error) {
  *error = SI_GetEntry(index, entry, n);
  if (*error && (*error)->code == SI_ERR_END) {
    EH_Delete(*error);
    *error = nullptr;
    return false;
  }
  return *error == nullptr;
}

}  // namespace qv::mediajob

// Applies the start name rule of copy_session_step, but does not look at the target or at a first
// session number. The result goes into the label of a new duplicate.
ERRREC* VQUT_CopySessionCount(const VQUT_COPY_REQUEST& request, std::uint32_t* count) {
  struct Count {
    const VQUT_COPY_REQUEST* request;
    bool raw;
    bool started = false;
    std::uint32_t sessions = 0;
    bool catalog = false;
  } c{&request, MD_MediumFormatKind(request.source) == qv::fenmoth::kFormatRaw};
  ERRREC* e = MD_EachSession(
      request.source,
      [](void* data, MEDIA_DATASET* session) -> ERRREC* {
        auto* c = static_cast<Count*>(data);
        const std::string text = session_text(session);
        bool qualifies = !c->request->startGiven || c->started;
        if (!qualifies && upper(text) == upper(c->request->startName))
          qualifies = c->started = true;
        if (!qualifies) return nullptr;
        if (c->raw && session->number == 0)
          c->catalog = part_size(session, 1) + part_size(session, 2) > 0;
        else
          c->sessions += 1;
        return nullptr;
      },
      &c);
  // A raw copy keeps the catalog's place as its session 0, and takes the
  // catalog last.
  *count = c.sessions + (c.raw && c.catalog ? 1 : 0);
  // Three raw sessions and a catalog with contents give 3 + 1 + 1 = 5; without catalog contents 3
  // + 1 = 4. When nothing is to be copied the count stays 0.
  if (c.raw && *count > 0) *count += 1;
  return e;
}

ERRREC* VQUT_LabelDuplicate(VQUT_OPS* ops, MEDIA_VOLUME* target, MEDIA_VOLUME* source,
                            std::optional<std::uint32_t> copy_sessions) {
  ERRREC* e = nullptr;
  const std::string text = label_text(source, &e);
  if (e) return e;
  // The first 7 characters of a label are its tag. The duplicate gets its own tag and keeps the
  // rest, so a tag followed by "Week 12" becomes "{SIDDP}Week 12"; a label of 7 characters or
  // fewer leaves the bare tag.
  const std::string label = "{SIDDP}" + (text.size() > 7 ? text.substr(7) : std::string());
  const std::uint32_t state = target->state;
  // The state is set before the label is written and put back if writing fails; after success it
  // stays 2.
  target->state = 2;
  e = MD_WriteMediumLabel(target, label.c_str(), MD_MediumFormatKind(source),
                          MD_MediumBlockSize(source), copy_sessions);
  if (e) target->state = state;
  if (!e && ops->progress) SPUI_SetMedia(ops->progress, label.c_str());
  return e;
}

// Copies copy->current to the target under the given name. Once the source is open, every path
// closes it at the end, and a target session that was created is either closed complete or
// removed.
ERRREC* VQUT_CopySession(VQUT_COPY* copy, const std::string& name) {
  MEDIA_DATASET* source = copy->current;
  if (ERRREC* e = MD_OpenSession(source)) return e;
  MEDIA_DATASET* created = nullptr;
  ERRREC* e = nullptr;
  const bool sms = MD_MediumFormatKind(copy->source) == qv::fenmoth::kFormatSidf;
  if (sms) {
    const auto& h = source->header;
    e = MD_CreateSidfSession(copy->target, name.c_str(), optional_text(h.first_text),
                             optional_text(h.name_space_text), optional_text(h.resource_text),
                             optional_text(h.further_texts[0]), optional_text(h.further_texts[1]),
                             optional_text(h.further_texts[2]), &created);
  } else {
    e = keep_catalog_place(copy->target);
    if (!e) e = MD_CreateRawSession(copy->target, name.c_str(), &created);
  }
  if (!e) {
    // The mode must be set before the first byte is written. SIDF parts are framed anew, so a
    // checksum kept by the source cannot be handed on and has to come from the writing itself; a
    // raw copy needs the mode only for verifying.
    if (copy->verify || (sms && (MD_HeaderValue(source, 30, 1) || MD_HeaderValue(source, 30, 2))))
      MD_SetSessionMode(created, 1);
    e = sms ? VQUT_CopySmsSession(copy, created, source)
            : VQUT_CopyRawSession(copy, created, source);
    // The header values are set after the contents are written and while the session is still
    // open, since MD_CloseSession follows.
    if (!e) copy_header(created, source, !sms);
    if (!e) e = MD_CloseSession(created);
    if (e) {
      // Running out of medium despite the estimate is turned into the same error as a session
      // refused beforehand, so callers have one code to test. The partly written session is
      // removed.
      if (EH_Contains(e, MD_ERR_END_OF_MEDIUM) || EH_Contains(e, TD_ERR_EARLY_WARNING)) {
        EH_Delete(e);
        e = too_big(name);
      }
      EH_Append(&e, MD_RemoveSession(copy->target, created));
    }
    MD_ReleaseSession(created);
  }
  EH_Append(&e, MD_CloseSession(source));
  return e;
}

// Part 2 goes first and is written without opening it on the target, which relies on a newly
// created raw session standing at part 2. Part 1 is copied without progress, because dataSize
// counts part 2 alone.
ERRREC* VQUT_CopyRawSession(VQUT_COPY* copy, MEDIA_DATASET* target, MEDIA_DATASET* source) {
  if (ERRREC* e = MD_OpenSessionPart(source, 2)) return e;
  if (ERRREC* e = copy_raw_part(copy, target, source, MD_HeaderValue(source, 31, 2), true))
    return e;
  if (ERRREC* e = MD_OpenSessionPart(source, 1)) return e;
  if (ERRREC* e = MD_OpenSessionPart(target, 1)) return e;
  return copy_raw_part(copy, target, source, MD_HeaderValue(source, 31, 1), false);
}

ERRREC* VQUT_CopySessions(VQUT_OPS* ops, const VQUT_COPY_REQUEST& request, bool catalog_done) {
  VQUT_COPY copy;
  copy.ops = ops;
  copy.source = request.source;
  copy.target = request.target;
  copy.pool = request.pool;
  const bool raw = MD_MediumFormatKind(request.source) == qv::fenmoth::kFormatRaw;
  // The raw copy buffer goes with the copy.
  struct FreeCopyBuffer {
    VQUT_COPY* copy;
    ~FreeCopyBuffer() {
      MEM_Free(copy->buffer);
      copy->buffer = nullptr;
    }
  } copy_buffer{&copy};
  if (raw) {
    // Pieces are whole multiples of the larger block size: 64512 bytes with blocks of 10240 give a
    // chunk of 61440. If a block is larger than the buffer, the whole buffer is used.
    const std::uint32_t block =
        std::max(MD_MediumBlockSize(request.source), MD_MediumBlockSize(request.target));
    std::size_t obtained = 0;
    copy.buffer =
        static_cast<std::uint8_t*>(MEM_AllocAdaptive(kRawBuffer, kRawBufferLeast, 0, &obtained));
    copy.bufferSize = static_cast<std::uint32_t>(obtained);
    const std::uint32_t size = copy.bufferSize;
    copy.chunk = block > 1 && block <= size ? size / block * block : size;
  }
  std::unique_ptr<MX, void (*)(MX*)> own_pool(nullptr, MX_Delete);
  std::unique_ptr<MX, void (*)(MX*)> target_pool(nullptr, MX_Delete);
  if (!raw) {
    if (!copy.pool) {
      own_pool.reset(MX_New(3, 8, 65536, MX_RESTORE_LIMIT));
      copy.pool = own_pool.get();
    }
    // Source and target have separate pools because VQUT_CopySmsSession fits each to its own
    // medium's block size, and its worker writes target buffers while source ones are being
    // filled.
    target_pool.reset(MX_New(2, 3, 65536, MX_RESTORE_LIMIT));
    copy.targetPool = target_pool.get();
    if (ERRREC* e = MX_AllocBuffers(copy.pool)) return e;
    if (ERRREC* e = MX_AllocBuffers(copy.targetPool)) return e;
  }
  // The job pool's buffers are given back at the end (the pools of our
  // own go with their holders).
  struct FreeBuffers {
    MX* pool;
    ~FreeBuffers() {
      // Only the buffers are given back; the pool itself belongs to the caller.
      if (pool) MX_FreeBuffers(pool);
    }
  } job_buffers{!raw && request.pool ? request.pool : nullptr};
  copy.verify = request.verifyMode == 2 || request.verifyMode == 3;
  copy.startGiven = request.startGiven;
  copy.startName = request.startName;
  // 0xFFFFFFFF means the target cannot tell its free space; its full capacity is then taken
  // instead.
  std::uint32_t remaining = MD_MediumRemaining(request.target);
  if (remaining == 0xFFFFFFFF) {
    remaining = MD_MediumCapacity(request.target);
    copy.capacityKnown = false;
  }
  // A double, so a nearly full medium gives a negative estimate instead of wrapping round, and
  // every session is then found too big.
  copy.estimate = kilobytes(remaining) - VQUT_COPY_RESERVE;
  set_operation(ops, VQUT_TEXT_COPY);
  if (raw && !catalog_done)
    if (ERRREC* e = remove_old_catalog(&copy)) return e;
  ERRREC* result = MD_EachSession(request.source, copy_session_step, &copy);
  if (!copy.catalogSeen) return result;
  if (result) {
    // Only a session that was too big lets the catalog follow; a cancel or any other error ends
    // the copy here.
    if (!EH_Contains(result, VQUT_ERR_SESSION_TOO_BIG)) return result;
    // The operator hears of the session left out; the catalog is still
    // copied, and the copy stays a failed one.
    (void)ask(ops, EH_New(VQUT_ERR_SESSION_TOO_BIG, nullptr, "%s", copy.droppedName.c_str()),
              VQUT_REPLY_TOO_BIG);
    copy.dropped = result;
  }
  ERRREC* catalog = copy_catalog(&copy);
  // The walk's error leads the chain, and a failure of the catalog copy is appended to it.
  if (copy.dropped) {
    EH_Append(&copy.dropped, catalog);
    return copy.dropped;
  }
  return catalog;
}

ERRREC* VQUT_CopyMedium(VQUT_OPS* ops, const VQUT_COPY_REQUEST& request) {
  enter_phase(ops, VQUT_PHASE_COPY);
  ERRREC* result = nullptr;
  if (!request.target || !request.source) {
    result = EH_New(0x2D000D, nullptr, nullptr);  // MUM-13: nothing mounted
  } else {
    // A target that needs a label becomes a duplicate of the source, of
    // its kind; a labelled one must be of the source's kind and name.
    std::uint32_t needs = 0;
    result = MD_MediumNeedsLabel(request.target, &needs);
    // The sessions are counted before labelling because the count is written with the label.
    if (!result && needs) {
      std::uint32_t sessions = 0;
      result = VQUT_CopySessionCount(request, &sessions);
      if (!result) result = VQUT_LabelDuplicate(ops, request.target, request.source, sessions);
    } else if (!result &&
               MD_MediumFormatKind(request.target) != MD_MediumFormatKind(request.source)) {
      result = EH_New(VQUT_ERR_OTHER_KIND, nullptr, nullptr);
    } else if (!result) {
      ERRREC* e = nullptr;
      const std::string target = label_text(request.target, &e);
      const std::string source = e ? "" : label_text(request.source, &e);
      if (e)
        result = e;
      else if (target.size() < 7 || source.size() < 7 || target.substr(7) != source.substr(7))
        result = EH_New(VQUT_ERR_OTHER_NAME, nullptr, nullptr);
    }
  }
  if (!result) result = VQUT_CopySessions(ops, request, false);
  if (!result && (request.verifyMode == 2 || request.verifyMode == 3)) {
    VQUT_VERIFY_HOOKS hooks;
    hooks.checkCancel = [ops] { return check_cancel(ops); };
    hooks.report = [ops](ERRREC* chain) { report(ops, chain); };
    result = VQUT_VerifyMedium(request.target, hooks);
  }
  // Both media are unloaded after a failure too, and errors from unloading are appended to the
  // result.
  if (request.unload && request.source && request.target) {
    EH_Append(&result, MD_UnloadMedium(request.source));
    EH_Append(&result, MD_UnloadMedium(request.target));
  }
  return result;
}

// Builds an index from the source, copies the data sets in index order while entering their new
// positions, and then writes the changed index to part 1 of the target.
ERRREC* VQUT_CopySmsSession(VQUT_COPY* copy, MEDIA_DATASET* target, MEDIA_DATASET* source) {
  ERRREC* e = nullptr;
  std::unique_ptr<SI, void (*)(SI*)> index(SI_New(&e), SI_Delete);
  if (!index) return e;
  EH_Delete(e);
  if (ERRREC* r = MX_EnsureBufferSize(copy->pool, MD_MediumBlockSize(copy->source))) return r;
  if (ERRREC* r = MX_EnsureBufferSize(copy->targetPool, MD_MediumBlockSize(copy->target))) return r;
  qv::SessionSource from(source);
  if (ERRREC* r = SI_BuildFromMedia(index.get(), &from, copy->pool)) return r;
  // The number of index entries replaces the item count taken from the session header, as progress
  // here goes down by one per data set.
  copy->items = SI_Count(index.get());
  post(copy, true);
  if (ERRREC* r = MD_OpenSessionPart(source, 2)) return r;
  FDM* reader = FDM_New(&from, copy->pool, 0, &e);
  if (!reader) return e;
  EH_Delete(e);
  qv::SessionSink to(target);
  MediaWriteStream* writer = nullptr;
  // The worker writes the filled buffers while the next one is filled.
  MWS_OPTIONS options;
  options.worker = true;
  e = MediaWriteStream_NewWith(&to, copy->targetPool, true, options, &writer);
  for (std::uint32_t n = 0; !e; ++n) {
    SI_ENTRY* entry = nullptr;
    if (!qv::mediajob::next_index_entry(index.get(), n, &entry, &e)) break;
    // The seek needs the entry's source position, so it must come before block and offset are
    // overwritten with the target's below.
    e = FDM_SeekDataSet(reader, entry->block, entry->offset, 0);
    std::uint64_t block = 0, offset = 0, copied = 0;
    if (!e) e = MediaWriteStream_BeginDataSet(writer, &block, &offset);
    if (!e)
      e = VQUT_CopyDataSet(
          reader,
          [](void* w, const void* data, std::uint64_t n) {
            return MediaWriteStream_PutBytes(static_cast<MediaWriteStream*>(w), data, n);
          },
          writer, &copied);
    if (!e) {
      // BeginDataSet reported where the data set starts on the target. The entry is changed only
      // after its data was copied without error.
      entry->block = block;
      entry->offset = offset;
      e = SI_PutEntry(index.get(), entry);
    }
    if (!e) {
      copy->items -= 1;
      // Held at zero, since the bytes counted here need not add up to the part size in the header.
      copy->dataSize = std::max(0.0, copy->dataSize - static_cast<double>(copied));
      post(copy, false);
      e = check_cancel(copy->ops);
    }
  }
  // Closed after a failure as well, and before part 1 of the target is opened: the worker may
  // still have filled buffers to write.
  if (writer) EH_Append(&e, MediaWriteStream_Close(writer));
  MediaWriteStream_Delete(writer);
  FDM_Delete(reader);
  if (e) return e;
  // The new index of the copied session into its part 1.
  VQUT_INDEX_HEADER header;
  header.sessionText = session_text(target);
  header.firstText = optional_text(target->header.first_text);
  header.nameSpaceText = optional_text(target->header.name_space_text);
  header.resourceText = optional_text(target->header.resource_text);
  ERRREC* le = nullptr;
  // A label that cannot be read does not fail the copy; its error is dropped and the index is
  // written with whatever text came back.
  header.labelText = label_text(copy->target, &le);
  EH_Delete(le);
  std::vector<std::uint8_t> bytes;
  if (ERRREC* r = VQUT_EncodeSessionIndex(header, index.get(), &bytes)) return r;
  if (ERRREC* r = MD_OpenSessionPart(target, 1)) return r;
  MediaWriteStream* plain = nullptr;
  // The index goes out through a second stream with the third argument false, unlike the data
  // sets, and without the worker option.
  e = MediaWriteStream_New(&to, copy->targetPool, false, &plain);
  if (!e) e = MediaWriteStream_PutBytes(plain, bytes.data(), bytes.size());
  if (!e) e = MediaWriteStream_Close(plain);
  MediaWriteStream_Delete(plain);
  return e;
}
