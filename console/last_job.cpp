/*
 * Collects what the control database records about the library's last automatic job and the last
 * operations on its volumes, and turns it into display texts. Load reads the job from the library
 * record, then walks the active volumes and makes one line for each operation recorded there.
 * LoadDetails later completes a single line from the session records, matching on the job, volume
 * and operation that Load stored in it, so Load comes first. DetailTexts formats the result.
 */
#include "console/last_job.h"

#include <cstring>

#include "console/active_session.h"
#include "console/message_list.h"
#include "consoledata/console_helpers.h"
#include "consoledata/console_records.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "foundation/resource_name.h"
#include "foundation/text_util.h"
#include "foundation/time_record.h"
#include "jobnet/operation_names.h"
#include "jobnet/session_access.h"
#include "platform/byte_codec.h"
#include "platform/gui/resource_module.h"

namespace {

namespace lib = dbmedia_lib;
namespace vol = dbvolume;
namespace ses = dbsession;

// LoadDetails makes no session search for a line with this operation code.
constexpr std::uint16_t kHistoryCheckDeleted = 0x110D;

std::string text_of(std::uint16_t id) { return qv::gui::LoadStringResource(id).value_or(""); }

// The buffer starts out empty, so a volume whose resource name cannot be read gives an empty text.
std::string resource_text(DBREC* volume) {
  RESNAME* name = RESNAME_New();
  char text[RESNAME_TEXT_SIZE] = {};
  if (DBVOLUME_GetResourceName(volume, name)) RESNAME_GetDisplayText(name, text, sizeof text);
  RESNAME_Delete(name);
  return text;
}

// The returned std::string is a copy, made before MemPtr releases the name; a null name becomes an
// empty text.
std::string operation_name(std::uint16_t code) {
  qv::MemPtr<char> name{JOBOP_GetName(code)};
  return name ? name.get() : "";
}

std::string result_text(std::uint32_t code) {
  qv::MemPtr<char> text{JOBRESULT_GetText(code)};
  return text ? text.get() : "";
}

}  // namespace

void ZQLastJob::Load(ZQSessionAccess* session) {
  // Reset before the first early return, so a failed load shows empty texts, not those of the
  // previous one.
  job_ = 0;
  rotated_ = false;
  submit_ = 0;
  lines_.clear();
  qv::console::ActiveSession active(session);
  if (!active.ok()) return;
  DATABASE* db = session->GetControlDatabase();
  if (!db) return;
  {
    qv::RecordPtr<DBMEDIA_LIB> library(DBMEDIA_LIB_New(db, CDB_KEY_LIBRARY));
    // The name is the search key and must be in the record before the Find.
    std::memcpy(library->current->data + lib::kName, static_cast<CDB*>(db)->currentMediaLibrary,
                CDB_LIBRARY_NAME_SIZE);
    ERRREC* err = DBREC_Search(library.get(), DBKEY_Find, nullptr);
    if (!err) {
      const std::uint8_t* r = library->current->data;
      JOBID id{};
      id.number = qv::get_le32(r + lib::kAutoJob);
      id.created = qv::get_le32(r + lib::kAutoJob + 4);
      // Keeps the low 16 bits: number 65537 becomes job 1. LoadDetails cuts the session's number
      // the same way before comparing.
      job_ = static_cast<std::uint16_t>(id.number);
      rotated_ = r[lib::kAutoRotated] != 0;
      if (job_ != 0 && id.created != 0) {
        PTM* time = JOBID_GetTime(&id);
        if (time) submit_ = time->time;
        PTM_Delete(time);
      }
    }
    EH_Delete(err);
  }
  qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE));
  DBVOLUME_AddActiveFilter(volume.get());
  ERRREC* err = DBREC_Search(volume.get(), DBKEY_First, DBKEY_Next);
  // An error record ends the walk, whatever its cause; lines gathered so far are kept.
  while (!err) {
    const std::uint8_t* r = volume->current->data;
    const std::string name = resource_text(volume.get());
    // Each slot holds a 16-bit operation code and, kAutoResult bytes further on, a 32-bit result.
    // Code 0 means nothing recorded, so a volume adds between zero and three lines.
    for (std::size_t slot : {vol::kLastMaintenance, vol::kLastArchive, vol::kLastBackup}) {
      ZQLastOperationLine line;
      line.operation = qv::get_le16(r + slot);
      if (line.operation == 0) continue;
      line.result = qv::get_le32(r + slot + vol::kAutoResult);
      line.job = job_;
      line.volume = qv::get_le16(r + vol::kId);
      line.text = name + "\t" + operation_name(line.operation) + "\t" + result_text(line.result);
      lines_.push_back(std::move(line));
    }
    err = DBREC_Search(volume.get(), DBKEY_Next, DBKEY_Next);
  }
  EH_Delete(err);
}

std::string ZQLastJob::JobText() const { return job_ ? std::to_string(job_) : ""; }
std::string ZQLastJob::OperationText() const {
  return job_ ? text_of(rotated_ ? 23532 : 23531) : "";
}
// Empty without a job, and also when the job id had no creation time, since submit_ then stays 0.
std::string ZQLastJob::SubmitText() const {
  return job_ && submit_ ? ZQMessageTime(submit_, false) : "";
}

void ZQLastJob::LoadDetails(ZQSessionAccess* session, ZQLastOperationLine* line) {
  if (line->loaded) return;
  // Set before the work, so a line that finds nothing is not searched again.
  line->loaded = true;
  line->found = false;
  qv::console::ActiveSession active(session);
  DATABASE* db = active.ok() ? session->GetControlDatabase() : nullptr;
  // Only operations with result 0 are looked up; the others keep found false.
  if (!db || line->operation == kHistoryCheckDeleted || line->result != 0) return;
  qv::RecordPtr<DBSESSION> s(DBSESSION_New(db, CDB_KEY_SESSION_2));
  DBSESSION_AddVolumeFilter(s.get(), static_cast<std::int16_t>(line->volume));
  // Searches backwards from the last session of the volume, so of several matches the last in key
  // order wins.
  ERRREC* err = DBREC_Search(s.get(), DBKEY_Last, DBKEY_Prev);
  while (!err) {
    const std::uint8_t* r = s->current->data;
    if (static_cast<std::uint16_t>(qv::get_le32(r + ses::kOperation)) == line->job &&
        qv::get_le16(r + ses::kOpCode) == line->operation) {
      line->found = true;
      line->files = qv::get_le32(r + ses::kFiles);
      // Copied byte for byte, so the field's place in the record need not be aligned.
      std::memcpy(&line->size, r + ses::kBytes, sizeof line->size);
      line->start = qv::get_le32(r + ses::kStart);
      line->end = qv::get_le32(r + ses::kEnd);
      line->session = qv::record_text(r, ses::kLabel, 45);
      qv::RecordPtr<DBMEDIA> medium(DBMEDIA_New(db, CDB_KEY_MEDIA_ID));
      qv::put_le16(medium->current->data + dbmedia::kId, qv::get_le16(r + ses::kMediaId));
      // A medium that cannot be read leaves its name unset, but the line still counts as found.
      if (ERRREC* m = DBREC_Search(medium.get(), DBKEY_Find, nullptr)) {
        EH_Delete(m);
      } else {
        line->medium = qv::record_text(medium->current->data, dbmedia::kLabel, 43);
      }
      break;
    }
    err = DBREC_Search(s.get(), DBKEY_Prev, DBKEY_Prev);
  }
  EH_Delete(err);
}

// Gives six texts in either case, so callers can rely on fixed positions.
std::vector<std::string> ZQLastJob::DetailTexts(const ZQLastOperationLine& line) {
  if (!line.found) return std::vector<std::string>(6);
  char size[40] = {};
  NUM_FormatByteCount(&line.size, size, 15);
  std::string trimmed = size;
  // Drops leading blanks, so "   512" becomes "512"; a text of blanks alone becomes empty, because
  // npos erases it all.
  trimmed.erase(0, trimmed.find_first_not_of(' '));
  return {line.medium,
          line.session,
          ZQMessageTime(line.start),
          ZQMessageTime(line.end),
          trimmed,
          std::to_string(line.files)};
}
