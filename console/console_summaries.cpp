/*
 * Prints summaries of devices, protected resources, media and system configuration from the
 * control database. The list reports count records to find their pages, then walk the records
 * again for each page, skipping the rows of earlier pages and stopping after one page of rows, so
 * both steps must use the same DataLines value. The configuration report instead loads raw record
 * images when printing begins and formats its settings from them. Its byte readers answer 0 beyond
 * the end of an image, so a record that could not be read still prints, as zeros and empty values.
 */
#include "console/console_summaries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "consoledata/console_records.h"
#include "consoledata/rotation_record.h"
#include "database/db_engine.h"
#include "database/db_key.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/resource_name.h"
#include "jobnet/operation_names.h"
#include "jobnet/session_access.h"
#include "platform/byte_codec.h"
#include "platform/gui/resource_module.h"
#include "services/name_space_catalog.h"

namespace {

constexpr std::uint32_t kNa = 14006, kYes = 14004, kNo = 14005;

// A string that cannot be loaded becomes empty text, so a cell is still printed for it.
std::string S(std::uint32_t id) {
  return qv::gui::LoadStringResource(static_cast<std::uint16_t>(id)).value_or("");
}

std::string text_at(const std::uint8_t* d, std::size_t at, std::size_t width) {
  return qv::record_text(d, at, width);
}

// Walks a record type in its key's order from the first record (after
// `skip` records); f answers whether to go on. Read errors end the walk.
void walk(DBREC* r, long skip, const std::function<bool(const std::uint8_t*)>& f) {
  // The pointer given to f is the record's current image, which the next search replaces; f must
  // copy whatever it wants to keep. If the skip runs past the last record, f is never called.
  ERRREC* e = DBREC_Search(r, DBKEY_First, nullptr);
  for (long i = 0; !e && i < skip; ++i) e = DBREC_Search(r, DBKEY_Next, nullptr);
  while (!e && f(r->current->data)) e = DBREC_Search(r, DBKEY_Next, nullptr);
  // Running out of records also arrives as an error, so the two cases look alike to the caller.
  // When f stops the walk, e is null here.
  EH_Delete(e);
}

// Has the signature of a search step so that DBREC_Search can take it in place of DBKEY_Find. It
// lands on an equal key or the next greater one, which lets PrintUsage start from a label prefix
// that no record matches exactly.
ERRREC* at_or_above(DBKEY* key) {
  return DBKEY_Step(key, qv::db_engine().findKeyGE, qv::db_engine().findKeyGT);
}

// Reads through the whole record type, so its cost grows with the table. After a read error it
// answers the number counted so far.
long count_records(DBREC* r) {
  long n = 0;
  walk(r, 0, [&](const std::uint8_t*) {
    ++n;
    return true;
  });
  return n;
}

// The stored image of the key-16 record of the current library ("" when
// missing).
std::string library_image(DBREC* r, const char* library) {
  // The library name has to be in the record's key field, its first 17 bytes, before the search.
  // This function takes over r and frees it on success and on failure, so the caller must not use
  // it again.
  qv::put_record_text(r->current->data, 0, 17, library);
  ERRREC* e = DBREC_Search(r, DBKEY_Find, nullptr);
  std::string out;
  // The string serves as a byte buffer: the length is passed explicitly because the image may
  // contain zero bytes.
  if (!e) out.assign(reinterpret_cast<const char*>(r->current->data), r->current->length);
  EH_Delete(e);
  DBREC_Free(r);
  return out;
}

// An offset beyond the image reads as 0. A setting from a record that was not loaded therefore
// prints as 0 or No instead of reading outside the buffer.
std::uint8_t byte_of(const std::string& image, std::size_t at) {
  return at < image.size() ? static_cast<std::uint8_t>(image[at]) : 0;
}

// The whole field must lie inside the image; one that is cut off reads as 0, not as a partial
// number.
std::uint32_t u32_of(const std::string& image, std::size_t at) {
  return at + 4 <= image.size()
             ? qv::get_le32(reinterpret_cast<const std::uint8_t*>(image.data()) + at)
             : 0;
}

std::uint16_t u16_of(const std::string& image, std::size_t at) {
  return at + 2 <= image.size()
             ? qv::get_le16(reinterpret_cast<const std::uint8_t*>(image.data()) + at)
             : 0;
}

// The GFS sets that stay on site: with n the sets on site, nothing up to 6;
// else "Daily " (7 taken), then each level's name while its sets still fit.
std::string SetsOnSite(const std::string& rotation) {
  namespace r = dbrotation;
  // For example, 14 sets on site with 4 weeks and 12 months: 14 - 7 leaves 7, the 4 weeks fit and
  // leave 3, and the 12 months do not fit, so the text names the daily and weekly levels.
  int n = byte_of(rotation, r::kOnSite);
  std::string text;
  if (n <= 6) return text;
  text = S(14375) + " ";
  n -= 7;
  const struct {
    std::size_t count;
    std::uint32_t name;
  } levels[] = {{r::kWeeks, 14376}, {r::kMonths, 14377}, {r::kQuarters, 14378}, {r::kYears, 14379}};
  for (const auto& l : levels) {
    const int sets = byte_of(rotation, l.count);
    // The first level that does not fit ends the list, even if a later, smaller one would fit.
    if (n < sets) break;
    text += S(l.name) + " ";
    n -= sets;
  }
  return text;
}

}  // namespace

ZQSummaryReport::ZQSummaryReport(std::uint32_t name_id, const std::string& font,
                                 const qv::console::ReportInstallation& inst)
    : ZQReport(name_id, font), inst_(inst) {
  LoadSubtitle(inst_.PrefixId());
}

// Null without a session, so callers test the result before they create a record.
DATABASE* ZQSummaryReport::Database() const {
  return inst_.session ? inst_.session->GetControlDatabase() : nullptr;
}

// At least 1, because the page counts divide by it.
int ZQSummaryReport::DataLines() const { return std::max(1, LinesPerPage() - 22); }

// --- Device Summary ----------------------------------------------------------

ZQDeviceSummaryReport::ZQDeviceSummaryReport(const std::string& font,
                                             const qv::console::ReportInstallation& inst)
    : ZQSummaryReport(14100, font, inst) {}

// With 38 rows a page, 50 devices give 50 / 38 + 1 = 2 pages. Without a database there is one
// page, holding the headings alone.
int ZQDeviceSummaryReport::GetPageCount() {
  DATABASE* db = Database();
  if (!db) return 1;
  qv::CdbRecordPtr r(DBDEVICE_New(db, CDB_KEY_DEVICE_NAME));
  return static_cast<int>(count_records(r.get()) / DataLines()) + 1;
}

// Edition 0 has two more columns, the archive priority and the restriction flag. The heading ids
// chosen at the top and the two conditional cells in the walk must stay in step, or values land
// under the wrong heading.
ERRREC* ZQDeviceSummaryReport::PrintBody() {
  namespace d = dbdevice;
  const bool first = inst_.edition == 0;
  PrintLabelValue(14101, inst_.name);
  if (first) {
    PrintColumnHeadings(14104, 14102, 2);
  } else {
    PrintColumnHeadings(14107, 14105, 2);
  }
  DATABASE* db = Database();
  if (!db) return nullptr;
  // A priority of 0 means none applies and prints the fixed string instead of a number.
  auto priority = [this](std::uint8_t p) {
    if (p == 0) {
      PrintString(kNa);
    } else {
      PrintByte(p);
    }
  };
  const int lines = DataLines();
  int printed = 0;
  qv::CdbRecordPtr r(DBDEVICE_New(db, CDB_KEY_DEVICE_NAME));
  // Skips the devices of earlier pages: with 38 rows, page 2 starts after 38 records.
  walk(r.get(), static_cast<long>(GetCurrentPage() - 1) * lines, [&](const std::uint8_t* m) {
    PrintText(text_at(m, d::kLogicalName, d::kLogicalNameSize));
    PrintByte(m[d::kAdapter]);
    PrintByte(m[d::kTarget]);
    PrintByte(m[d::kLun]);
    PrintText(text_at(m, d::kDescription, d::kDescriptionSize));
    if (first) priority(m[d::kArchivePriority]);
    priority(m[d::kBackupPriority]);
    priority(m[d::kRestorePriority]);
    if (first) PrintYesNo(m[d::kSetRestrict] != 0);
    PrintTime(qv::get_le32(m + d::kLastClean), 0);
    NewLine(1);
    // The count is raised after the row is printed, so the walk ends once exactly one page of rows
    // is out.
    return ++printed < lines;
  });
  return nullptr;
}

// --- Protected Resources Summary ---------------------------------------------

ZQProtectedResourcesReport::ZQProtectedResourcesReport(const std::string& font,
                                                       const qv::console::ReportInstallation& inst)
    : ZQSummaryReport(14250, font, inst) {}

// Counts by the same key that PrintBody walks, so the pages divide the list without gaps or
// repeats.
int ZQProtectedResourcesReport::GetPageCount() {
  DATABASE* db = Database();
  if (!db) return 1;
  qv::CdbRecordPtr r(DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE));
  return static_cast<int>(count_records(r.get()) / DataLines()) + 1;
}

ERRREC* ZQProtectedResourcesReport::PrintBody() {
  namespace v = dbvolume;
  PrintLabelValue(14251, inst_.name);
  PrintColumnHeadings(14254, 14252, 2);
  DATABASE* db = Database();
  if (!db) return nullptr;
  const int lines = DataLines();
  int printed = 0;
  qv::CdbRecordPtr r(DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE));
  // The walk stands on the record being printed while the row is built, which
  // DBVOLUME_GetResourceName needs: it is given the record object, not the pointer m.
  walk(r.get(), static_cast<long>(GetCurrentPage() - 1) * lines, [&](const std::uint8_t* m) {
    PrintUShort(qv::get_le16(m + v::kSequence));
    RESNAME name{};
    char text[RESNAME_TEXT_SIZE] = {};
    // The buffer starts zeroed, so a name that cannot be built prints as an empty cell and the
    // columns stay aligned.
    if (DBVOLUME_GetResourceName(r.get(), &name)) RESNAME_GetDisplayText(&name, text);
    PrintText(text);
    PrintYesNo(m[v::kIsActive] != 0);
    // Only a volume has a size to show; other resources get a dash to keep the column filled.
    if (m[v::kIsVolume]) {
      PrintLong(static_cast<long>(qv::get_le32(m + v::kResourceSize)));
    } else {
      PrintText("-");
    }
    char space[CMD_NAME_SPACE_NAME_SIZE] = {};
    // A failed lookup is dropped on purpose: its error is freed and the name space cell stays
    // empty.
    EH_Delete(
        CMD_GetNameSpaceName(static_cast<std::int32_t>(qv::get_le32(m + v::kNameSpace)), space));
    PrintText(space);
    PrintCatalogText(JOBOP_GetNameId(qv::get_le16(m + v::kLastOp)));
    PrintTime(qv::get_le32(m + v::kLastOpTime), 'S');
    NewLine(1);
    return ++printed < lines;
  });
  return nullptr;
}

// --- Media Summary -------------------------------------------------------------

ZQMediaSummaryReport::ZQMediaSummaryReport(const std::string& font,
                                           const qv::console::ReportInstallation& inst,
                                           bool include_sessions)
    : ZQSummaryReport(14200, font, inst), sessions_(include_sessions) {}

// Lays out the pages: libraries on page 1, sets from page 2, then media, then sessions if
// included. With 38 rows, 50 sets, 100 media and 80 sessions, firstMedia_ is 50 / 38 + 3 = 4, the
// media end on page 4 + 2 = 6, the sessions start on page 7 and the last page is 7 + 2 = 9.
// Without sessions the report ends on page 6.
void ZQMediaSummaryReport::Count() {
  DATABASE* db = Database();
  if (!db) return;
  qv::CdbRecordPtr l(DBMEDIA_LIB_New(db, CDB_KEY_LIBRARY));
  DBREC_ClearFilters(l.get());  // every library, not only the active one
  libraries_ = count_records(l.get());
  qv::CdbRecordPtr s(DBMEDIA_SET_New(db, CDB_KEY_SET_ID));
  sets_ = count_records(s.get());
  qv::CdbRecordPtr m(DBMEDIA_New(db, CDB_KEY_MEDIA_ID));
  media_ = count_records(m.get());
  if (sessions_) {
    qv::CdbRecordPtr x(DBSESSION_New(db, CDB_KEY_SESSION_2));
    session_count_ = count_records(x.get());
  }
  const int lines = DataLines();
  firstMedia_ = static_cast<int>(sets_ / lines) + 3;
  lastPage_ = firstMedia_ + static_cast<int>(media_ / lines);
  firstSessions_ = lastPage_ + 1;
  if (sessions_) lastPage_ = firstSessions_ + static_cast<int>(session_count_ / lines);
}

// Counting happens here, so this has to run before PrintBody, which picks the section from the
// page limits Count sets.
int ZQMediaSummaryReport::GetPageCount() {
  Count();
  return lastPage_;
}

ERRREC* ZQMediaSummaryReport::PrintBody() {
  const int page = GetCurrentPage();
  // The tests run in page order. Without sessions, every page from firstMedia_ on belongs to the
  // media.
  if (page == 1) {
    PrintLibraries(page);
  } else if (page < firstMedia_) {
    PrintSets(page);
  } else if (!sessions_ || page < firstSessions_) {
    PrintMedia(page);
  } else {
    PrintSessions(page);
  }
  return nullptr;
}

// Adds up the media whose label begins with the name. In label order such labels stand together,
// so the walk starts at the first label not below the name and stops at the first one without the
// prefix. It prints five cells, the number of media and four amounts, and without a database they
// are zeros, which keeps the caller's row aligned.
void ZQMediaSummaryReport::PrintUsage(const std::string& name) {
  namespace m = dbmedia;
  long count = 0;
  double total = 0, archive = 0, backup = 0, free_space = 0;
  if (DATABASE* db = Database()) {
    qv::CdbRecordPtr r(DBMEDIA_New(db, CDB_KEY_MEDIA_LABEL));
    // The name goes into the label field because that field is the search key.
    qv::put_record_text(r->current->data, m::kLabel, m::kLabelSize, name.c_str());
    // The first label at or after the name (a failed exact search would
    // leave no record to start from).
    ERRREC* e = DBREC_Search(r.get(), at_or_above, DBKEY_Next);
    const std::uint8_t* d = r->current->data;
    while (!e && text_at(d, m::kLabel, m::kLabelSize).rfind(name, 0) == 0) {
      ++count;
      total += qv::get_le_double(d + m::kTotalSpace);
      archive += qv::get_le_double(d + m::kSaveSpace);
      backup += qv::get_le_double(d + m::kCkptSpace);
      free_space += qv::get_le_double(d + m::kFreeSpace);
      e = DBREC_Search(r.get(), DBKEY_Next, nullptr);
      // The image pointer is taken again after each search, since it must refer to the record now
      // current.
      d = r->current->data;
    }
    // The walk usually ends either on a label without the prefix, with e null, or on the error
    // that marks the last record.
    EH_Delete(e);
  }
  PrintLong(count);
  for (double v : {total, archive, backup, free_space}) PrintAmount(v);
}

// Prints at most one page of libraries, because the sets always begin on page 2. The page number
// is therefore not needed.
void ZQMediaSummaryReport::PrintLibraries(int) {
  namespace l = dbmedia_lib;
  PrintLabelValue(14201, inst_.name);
  PrintLabel(14202);
  PrintColumnHeadings(14212, 14210, 2);
  DATABASE* db = Database();
  if (!db) return;
  qv::CdbRecordPtr r(DBMEDIA_LIB_New(db, CDB_KEY_LIBRARY));
  DBREC_ClearFilters(r.get());
  int printed = 0;
  const int lines = DataLines();
  walk(r.get(), 0, [&](const std::uint8_t* d) {
    // The usage walk moves another record object; this one keeps its place.
    const std::string name = text_at(d, l::kName, 17);
    const std::uint8_t type = d[l::kRotationType], active = d[l::kIsActive];
    const std::uint32_t deactivated = qv::get_le32(d + l::kDeactivated);
    PrintText(name);
    // Types 1 and 2 have their own words; any other type prints a dash.
    if (type == 1) {
      PrintString(14213);
    } else if (type == 2) {
      PrintString(14214);
    } else {
      PrintText("-");
    }
    PrintYesNo(active != 0);
    PrintUsage(name);
    PrintTime(deactivated, 0);
    NewLine(1);
    return ++printed < lines;
  });
}

// The sets begin on page 2, so page - 2 full pages are skipped: page 3 with 38 rows starts after
// 38 sets. The first page and the continuation pages have different labels.
void ZQMediaSummaryReport::PrintSets(int page) {
  namespace s = dbmedia_set;
  PrintLabel(page == 2 ? 14203 : 14204);
  PrintColumnHeadings(14222, 14220, 2);
  DATABASE* db = Database();
  if (!db) return;
  const int lines = DataLines();
  int printed = 0;
  qv::CdbRecordPtr r(DBMEDIA_SET_New(db, CDB_KEY_SET_ID));
  walk(r.get(), static_cast<long>(page - 2) * lines, [&](const std::uint8_t* d) {
    const std::string name = text_at(d, s::kLabel, s::kLabelSize);
    PrintText(name);
    PrintTime(qv::get_le32(d + s::kLastRotation), 0);
    PrintUsage(name);
    NewLine(1);
    return ++printed < lines;
  });
}

// Relies on firstMedia_ from Count, both to skip the rows of earlier media pages and to tell the
// first page from a continuation.
void ZQMediaSummaryReport::PrintMedia(int page) {
  namespace m = dbmedia;
  PrintLabel(page == firstMedia_ ? 14205 : 14206);
  PrintColumnHeadings(14232, 14230, 2);
  DATABASE* db = Database();
  if (!db) return;
  const int lines = DataLines();
  int printed = 0;
  qv::CdbRecordPtr r(DBMEDIA_New(db, CDB_KEY_MEDIA_ID));
  walk(r.get(), static_cast<long>(page - firstMedia_) * lines, [&](const std::uint8_t* d) {
    PrintText(text_at(d, m::kLabel, m::kLabelSize));
    // The column has the opposite sense of the stored byte: a medium that is not retired prints
    // Yes, a retired one an empty cell.
    PrintText(d[m::kRetired] == 0 ? "Yes" : "");
    // The catalog id is the media type added to a fixed base: type 3 looks up 0x140003.
    PrintCatalogText(0x140000u + qv::get_le16(d + m::kMediaType));
    PrintAmount(qv::get_le_double(d + m::kTotalSpace));
    PrintAmount(qv::get_le_double(d + m::kSaveSpace));
    PrintAmount(qv::get_le_double(d + m::kCkptSpace));
    PrintAmount(qv::get_le_double(d + m::kFreeSpace));
    PrintTime(qv::get_le32(d + m::kUpdateTime), 0);
    PrintText(text_at(d, m::kBarCode, 40));
    NewLine(1);
    return ++printed < lines;
  });
}

// Each row joins a session with its volume and its medium. The two lookups use record objects of
// their own, so their searches do not move the session walk from its place.
void ZQMediaSummaryReport::PrintSessions(int page) {
  namespace x = dbsession;
  PrintLabel(page == firstSessions_ ? 14207 : 14208);
  PrintColumnHeadings(14241, 14240, 1);
  DATABASE* db = Database();
  if (!db) return;
  const int lines = DataLines();
  int printed = 0;
  qv::CdbRecordPtr r(DBSESSION_New(db, CDB_KEY_SESSION_2));
  qv::CdbRecordPtr volume(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
  qv::CdbRecordPtr medium(DBMEDIA_New(db, CDB_KEY_MEDIA_ID));
  walk(r.get(), static_cast<long>(page - firstSessions_) * lines, [&](const std::uint8_t* d) {
    PrintText(text_at(d, x::kLabel, x::kLabelSize));
    std::string resource;
    // The id is written into the volume record's key field, and DBKEY_Find then looks for exactly
    // that id.
    qv::put_le16(volume->current->data + dbvolume::kId, qv::get_le16(d + x::kVolumeId));
    // A session may refer to a volume that cannot be found; the error is freed and the row prints
    // with an empty resource.
    if (ERRREC* e = DBREC_Search(volume.get(), DBKEY_Find, nullptr)) {
      EH_Delete(e);
    } else {
      RESNAME name{};
      char text[RESNAME_TEXT_SIZE] = {};
      if (DBVOLUME_GetResourceName(volume.get(), &name)) RESNAME_GetDisplayText(&name, text);
      resource = text;
    }
    PrintText(resource);
    PrintCatalogText(JOBOP_GetNameId(qv::get_le16(d + x::kOpCode)));
    PrintLong(static_cast<long>(qv::get_le32(d + x::kFiles)));
    PrintAmount(qv::get_le_double(d + x::kBytes));
    PrintTime(qv::get_le32(d + x::kStart), 'S');
    std::string label;
    qv::put_le16(medium->current->data + dbmedia::kId, qv::get_le16(d + x::kMediaId));
    // As with the volume, a medium that is not found leaves only its label cell empty.
    if (ERRREC* e = DBREC_Search(medium.get(), DBKEY_Find, nullptr)) {
      EH_Delete(e);
    } else {
      label = text_at(medium->current->data, dbmedia::kLabel, dbmedia::kLabelSize);
    }
    PrintText(label);
    NewLine(1);
    return ++printed < lines;
  });
}

// --- System Configuration ----------------------------------------------------

ZQSystemConfigReport::ZQSystemConfigReport(const std::string& font,
                                           const qv::console::ReportInstallation& inst)
    : ZQSummaryReport(14300, font, inst) {}

// Loads the images that the pages format, once for the whole print job. Without a database they
// keep their previous contents. The library lookups use the database's current media library, and
// the system record is simply the first one.
void ZQSystemConfigReport::BeginPrinting(ZQReportDevice* device, ZQPrintInfo* info) {
  ZQReport::BeginPrinting(device, info);
  auto* db = static_cast<CDB*>(Database());
  if (!db) return;
  const char* lib = db->currentMediaLibrary;
  {
    qv::CdbRecordPtr s(DBSYSTEM_New(db, CDB_KEY_TYPED));
    ERRREC* e = DBREC_Search(s.get(), DBKEY_First, nullptr);
    if (!e) system_.assign(reinterpret_cast<const char*>(s->current->data), s->current->length);
    if (e) {
      EH_Delete(e);
      return;  // the first failure skips the rest
    }
  }
  // The six record objects are all created while this array is filled, before the first is read.
  // Each must therefore be freed even when its turn to be read never comes.
  struct {
    std::string* image;
    DBREC* record;
  } reads[] = {{&library_, DBMEDIA_LIB_New(db, CDB_KEY_LIBRARY)},
               {&rotation_, DBROTATION_New(db, CDB_KEY_LIBRARY)},
               {&restore_, DBRESTORE_New(db, CDB_KEY_LIBRARY)},
               {&hsm_, DBHSM_New(db, CDB_KEY_LIBRARY)},
               {&backup_, DBBACKUP_New(db, CDB_KEY_LIBRARY)},
               {&archive_, DBARCHIVE_New(db, CDB_KEY_LIBRARY)}};
  bool failed = false;
  for (auto& r : reads) {
    // After a failure the remaining records are only freed. If the rotation cannot be read, the
    // restore, hsm, backup and archive images are left as they were.
    if (failed) {
      DBREC_Free(r.record);
      continue;
    }
    *r.image = library_image(r.record, lib);
    // An empty image is how library_image tells of a failed search.
    failed = r.image->empty();
  }
}

// Sets the normal font and the two-column layout again after the label, so that what follows
// starts from a known state.
void ZQSystemConfigReport::Section(int lines, std::uint32_t label) {
  NewLine(lines);
  PrintLabel(label);
  SelectFont(1, ZQ_FONT_NORMAL, false, false);
  SetColumns(14302);
}

// Starts a new line before the label, not after the value, so the position stays at the end of the
// item. Whoever prints something other than an item next must break the line first.
void ZQSystemConfigReport::Item(std::uint32_t label, const std::string& value) {
  NewLine(1);
  SelectFont(1, ZQ_FONT_BOLD, false, false);
  SetColumns(14302);
  PrintString(label);
  SelectFont(1, ZQ_FONT_NORMAL, false, false);
  PrintText(value);
}

void ZQSystemConfigReport::YesNo(std::uint32_t label, bool value) {
  Item(label, S(value ? kYes : kNo));
}

void ZQSystemConfigReport::Number(std::uint32_t label, long value) {
  Item(label, std::to_string(value));
}

// Any page other than 1 or 2 prints the third.
ERRREC* ZQSystemConfigReport::PrintBody() {
  switch (GetCurrentPage()) {
    case 1:
      Page1();
      break;
    case 2:
      Page2();
      break;
    default:
      Page3();
      break;
  }
  return nullptr;
}

// Prints the system path, the notification list in two tables and the system settings. The list is
// read from the database here; the rest comes from the loaded system image.
void ZQSystemConfigReport::Page1() {
  PrintLabelValue(14301, inst_.name);
  Section(2, 14341);
  // The text starts at byte 4 and is limited to 257 bytes or to what the image holds: an image of
  // 100 bytes allows 96, and one of 4 or fewer allows none.
  Item(14342,
       qv::record_text(reinterpret_cast<const std::uint8_t*>(system_.data()), 4,
                       system_.size() > 4 ? std::min<std::size_t>(257, system_.size() - 4) : 0));
  NewLine(2);
  PrintLabel(14344);
  PrintColumnHeadings(14345, 14346, 2);
  DATABASE* db = Database();
  std::vector<std::string> notify;
  if (db) {
    qv::CdbRecordPtr r(DBNOTIFY_New(db, CDB_KEY_TYPED));
    walk(r.get(), 0, [&](const std::uint8_t* d) {
      // Copies each whole image, because both tables below need the list and the walk's pointer
      // does not last beyond its step.
      notify.emplace_back(reinterpret_cast<const char*>(d), r->current->length);
      return true;
    });
  }
  for (const std::string& n : notify) {
    const auto* d = reinterpret_cast<const std::uint8_t*>(n.data());
    PrintText(text_at(d, dbnotify::kUser, dbnotify::kUserSize));
    PrintText(text_at(d, dbnotify::kServer, dbnotify::kServerSize));
    const std::uint8_t type = byte_of(n, 384);
    // Types 0 to 3 select strings 14348 to 14351; a higher type gets an empty cell so that the
    // flags after it keep their columns.
    if (type <= 3) {
      PrintString(14348 + type);
    } else {
      PrintText("");
    }
    // Two bytes with three flags each make six cells, lowest bit first: a byte of 5 prints Yes,
    // No, Yes.
    for (std::size_t at : {std::size_t{386}, std::size_t{388}})
      for (int bit = 0; bit < 3; ++bit) PrintYesNo((byte_of(n, at) >> bit) & 1);
    NewLine(1);
  }
  NewLine(1);
  PrintColumnHeadings(14345, 14422, 1);
  for (const std::string& n : notify) {
    const auto* d = reinterpret_cast<const std::uint8_t*>(n.data());
    PrintText(text_at(d, dbnotify::kUser, dbnotify::kUserSize));
    PrintText(text_at(d, dbnotify::kServer, dbnotify::kServerSize));
    PrintText(text_at(d, dbnotify::kEmail, dbnotify::kEmailSize));
    NewLine(1);
  }
  NewLine(1);
  Section(2, 14310);
  Number(14311, byte_of(system_, 390));
  Number(14312, byte_of(system_, 393));
  Section(2, 14313);
  Number(14314, u16_of(system_, 394));
  Number(14315, u16_of(system_, 396));
  // The stored byte has the opposite sense: 0 prints Yes, and so does an image too short to hold
  // it.
  YesNo(14316, byte_of(system_, 412) == 0);
}

// Draws on the backup, rotation, archive, hsm and restore images by byte offset. Edition 0 gets
// two more sections in the middle, and the sections around them are the same for both editions.
void ZQSystemConfigReport::Page2() {
  const bool first = inst_.edition == 0;
  Section(1, 14317);
  YesNo(14319, byte_of(backup_, 18));
  // Stored in seconds and printed in whole days: 604800 prints 7, and a remainder is dropped.
  Number(14324, static_cast<long>(u32_of(rotation_, 24) / 86400));
  if (first) {
    Section(3, 14333);
    Number(14334, byte_of(archive_, 21));
    YesNo(14335, byte_of(archive_, 20));
    YesNo(14336, byte_of(archive_, 19));
    YesNo(14337, byte_of(archive_, 17));
    Section(3, 14338);
    YesNo(14423, byte_of(hsm_, 34));
    YesNo(14424, byte_of(hsm_, 35));
    YesNo(14425, byte_of(hsm_, 36));
    Number(14426, byte_of(hsm_, 33));
    Number(14427, byte_of(hsm_, 32));
    YesNo(14340, byte_of(archive_, 23));
    const std::uint8_t order = byte_of(hsm_, 23);
    // The string ids are not in the order of the values, so each value is mapped by hand; anything
    // above 1 takes the last string.
    Item(14428, S(order == 0 ? 18413 : order == 1 ? 18411 : 18414));
  }
  Section(3, 14421);
  const std::uint8_t crc = byte_of(backup_, 19);
  // Values 0 to 2 select strings 14321 to 14323; any other prints an empty value.
  Item(14320, crc <= 2 ? S(14321 + crc) : "");
  YesNo(14332, byte_of(restore_, 17));
  YesNo(14325, byte_of(rotation_, 95));
  YesNo(14318, byte_of(backup_, 17));
}

// Prints the operation of each weekday, then the rotation options, then the schedule in the form
// its rotation type needs. The type comes from the library image and the details from the rotation
// image.
void ZQSystemConfigReport::Page3() {
  const bool first = inst_.edition == 0;
  namespace r = dbrotation;
  PrintLabel(14355);
  PrintLabel(14356);
  PrintCentered(S(14357));
  PrintColumnHeadings(14358, 14359, 1);
  // Each day has a block of kListSize bytes, one after another from kLists; the result is the
  // offset of the day's block.
  auto list_at = [this](int day) {
    return r::kLists + static_cast<std::size_t>(day) * r::kListSize;
  };
  for (int day = 0; day < 7; ++day) {
    // An operation other than these three prints an empty cell, so the row still has its seven
    // columns.
    const std::uint16_t op = u16_of(rotation_, list_at(day) + r::kOperation);
    if (op == 0x1106) {
      PrintString(14360);
    } else if (op == 0x1107) {
      PrintString(14361);
    } else if (op == 0x1108) {
      PrintString(14362);
    } else {
      PrintText("");
    }
  }
  NewLine(2);
  SelectFont(1, ZQ_FONT_NORMAL, false, false);
  SetColumns(14302);
  const std::uint8_t type = byte_of(library_, dbmedia_lib::kRotationType);
  // This option is read from the block of day 0 alone and printed once for the whole week.
  YesNo(14363, byte_of(rotation_, list_at(0) + r::kConfirm));
  if (type != 2) YesNo(14364, byte_of(rotation_, r::kChangeDaily));
  if (first) {
    YesNo(14383, byte_of(rotation_, list_at(0) + r::kFullyProtected));
    YesNo(14384, byte_of(rotation_, list_at(0) + r::kWhenArchived));
    Section(1, 14380);
    YesNo(14381, byte_of(rotation_, 90));
    YesNo(14383, byte_of(rotation_, 92));
    YesNo(14384, byte_of(rotation_, 93));
  }
  NewLine(2);
  SelectFont(0, ZQ_FONT_BOLD, false, false);
  PrintCentered(S(14365));
  SelectFont(1, ZQ_FONT_NORMAL, false, false);
  // Each part is a single byte, so even 255:255 fits the buffer.
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d", byte_of(rotation_, r::kHour),
                byte_of(rotation_, r::kMinute));
  // Day 0 is a special value with a string of its own; other days print as numbers.
  auto day_text = [](int day) { return day == 0 ? S(14419) : std::to_string(day); };
  // Type 1 shows the days and the planned count, type 2 the weekly, monthly, quarterly and yearly
  // levels; any other type prints neither.
  if (type == 1) {
    PrintCentered(S(14367));
    NewLine(1);
    SelectFont(0, ZQ_FONT_BOLD, false, false);
    PrintCentered(S(14368));
    PrintColumnHeadings(14358, 14359, 1);
    // Bit 0 is the first day's column, bit 6 the last.
    for (int day = 0; day < 7; ++day) PrintYesNo((byte_of(rotation_, r::kDays) >> day) & 1);
    NewLine(2);
    SelectFont(1, ZQ_FONT_NORMAL, false, false);
    SetColumns(14302);
    Item(14369, time);
    Number(14370, byte_of(rotation_, r::kPlanned));
  } else if (type == 2) {
    PrintCentered(S(14366));
    NewLine(1);
    const std::uint8_t weeks = byte_of(rotation_, r::kWeeks);
    Number(14404, weeks);
    // A level with a count of 0 prints just that count, since its day and retirement settings do
    // not apply.
    if (weeks) {
      // Finds the lowest day bit: 0x10 gives 4 and string 14389. With no bit set the search ends
      // at 7 and the value is empty.
      int lowest = 0;
      while (lowest < 7 && !((byte_of(rotation_, r::kDays) >> lowest) & 1)) ++lowest;
      Item(14405, lowest < 7 ? S(14385 + lowest) : "");
      YesNo(14406, byte_of(rotation_, r::kRetireWeekly));
    }
    NewLine(1);
    const std::uint8_t months = byte_of(rotation_, r::kMonths);
    Number(14407, months);
    if (months) {
      Item(14408, day_text(byte_of(rotation_, r::kMonthlyDay)));
      YesNo(14409, byte_of(rotation_, r::kRetireMonthly));
    }
    NewLine(1);
    const std::uint8_t quarters = byte_of(rotation_, r::kQuarters);
    Number(14410, quarters);
    if (quarters) {
      // Months count from 0, and the remainder keeps the id within the twelve month names from
      // 14392 to 14403.
      Item(14411, S(14392 + byte_of(rotation_, r::kQuarterMonth) % 12));
      Item(14412, day_text(byte_of(rotation_, r::kQuarterDay)));
      YesNo(14413, byte_of(rotation_, r::kRetireQuarterly));
    }
    NewLine(1);
    const std::uint8_t years = byte_of(rotation_, r::kYears);
    Number(14414, years);
    if (years) {
      // Turns a day of the year into month and day by taking off whole months. Day 60 loses 31 and
      // then 28, leaving day 1 of month index 2, string 14394. February has 28 days here, so day
      // 365 is the 31st of the last month; 366 and above select the last month with the special
      // string for day 0.
      const int yday = u16_of(rotation_, r::kYearlyDay);
      int month = 0, day = yday;
      if (yday >= 366) {
        month = 11;
      } else {
        static const int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        while (month < 11 && day > kLengths[month]) day -= kLengths[month++];
      }
      Item(14415, S(14392 + month));
      Item(14416, yday >= 366 ? S(14419) : std::to_string(day));
      YesNo(14417, byte_of(rotation_, r::kRetireYearly));
    }
    NewLine(1);
    Item(14418, time);
  }
  Section(3, 14371);
  // Type 1 gives the sets on site as a number, while type 2 names the levels that number covers.
  if (type == 1) Number(14372, byte_of(rotation_, r::kOnSite));
  if (type == 2) Item(14374, SetsOnSite(rotation_));
  // Kept in seconds; 172800 prints as 2 days.
  Number(14373, static_cast<long>(u32_of(rotation_, r::kVaultLead) / 86400));
}
