/*
 * Works on data sets of a target service through the XJSM_Tsa calls: it scans for one, reads its
 * size and time, deletes it, and creates or stamps directories by writing headers built here field
 * by field. A target holds at most one open scan, kept in target->scan from RTSA_ScanDataSetBegin
 * to RTSA_ScanDataSetEnd. The header builders feed the two directory writers, which turn a path
 * into a name list, build the header, open the data set for restore, write and close. Failures
 * come back as ERRREC chains with a more specific record appended.
 */
#include "restore/restore_tsa.h"

#include <cstring>
#include <vector>

#include "foundation/clock.h"
#include "foundation/memory.h"
#include "jobnet/sms_interface.h"
#include "jobnet/sms_name_list.h"
#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"

namespace {

// The three codes are treated alike: a scan that returns one of them gets RTSA_ERR_NO_DATA_SET
// appended.
constexpr std::int32_t kNoSuchDataSet = -0x2000E;
constexpr std::int32_t kNoSuchDataSet2 = -0x2001C;
constexpr std::int32_t kNoSuchDataSet3 = -0x20024;
constexpr std::int32_t kDirectoryPresent = -0x20008;
constexpr std::uint32_t kModeReplace = 1;
constexpr std::uint32_t kModeCreate = 2;

void free_list(SMNAMELIST** list) {
  void* p = *list;
  NWSM_FreePointer(&p);
  *list = nullptr;
}

// Reads the list's own 16-bit little-endian used size, so it is at most 65535; a null list counts
// as 0.
std::size_t list_length(const SMNAMELIST* names) {
  return names ? qv::get_le16(reinterpret_cast<const std::uint8_t*>(names) +
                              SMNAMELIST_USED_SIZE_OFFSET)
               : 0;
}

// Fields 17, 39, 40 and 18 for every name of the list.
std::size_t put_names(std::uint8_t** cursor, std::size_t* remaining, const SMNAMELIST* names) {
  // The header builders take 0 as failure, so a null list, or one that yields no names, makes the
  // whole header fail.
  if (!names) return 0;
  std::size_t total = 0;
  SMNAME entry{};
  SMNAMEHANDLE* handle = nullptr;
  std::int32_t rc = NWSMGetFirstName(const_cast<SMNAMELIST*>(names), &entry, &handle);
  while (rc == 0) {
    std::size_t n = SMDF_PutUInt32Field(cursor, remaining, 17, entry.name_space);
    // Positions take two bytes apiece, so an entry with a count of 3 writes 6 bytes in field 39
    // and 6 more in field 40.
    std::size_t pos_size = 2u * entry.count;
    std::size_t m = SMDF_PutField(cursor, remaining, 39, pos_size, entry.name_positions);
    std::size_t s = SMDF_PutField(cursor, remaining, 40, pos_size, entry.separator_positions);
    std::size_t t = SMDF_PutField(cursor, remaining, 18, entry.length, entry.name);
    // A put returns the bytes it wrote, and 0 means it failed. The name handle is closed on this
    // way out as well as after the loop.
    if (!n || !m || !s || !t) {
      XJSM_CloseNameHandle(&handle);
      return 0;
    }
    total += n + m + s + t;
    rc = NWSMGetNextName(&handle, &entry);
  }
  XJSM_CloseNameHandle(&handle);
  return total;
}

void ecma16(const PTM* time, std::uint8_t out[16]) {
  // Bytes the timestamp might not cover stay zero, so no stack contents reach the header.
  std::memset(out, 0, 16);
  qv::EcmaTimestamp ts{};
  PTM_ToEcmaTimestamp(time, &ts);
  std::memcpy(out, ts.bytes, qv::EcmaTimestamp::kSize);
}

// SMDF_EncodeField gets the cursor by value, so the cursor and the room left are moved here, and
// only after a complete encoding.
std::size_t put_flag(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                     std::uint8_t form) {
  SMDF_FIELD f{};
  f.id = id;
  std::size_t written = 0;
  if (SMDF_EncodeField(*cursor, *remaining, &f, form, 0, &written) != 0 || f.missing) return 0;
  *cursor += written;
  *remaining -= written;
  return written;
}

// Writes the header into a data set opened for restore and closes it.
ERRREC* write_and_close(const RTSA_TARGET* target, std::uint32_t handle, const std::uint8_t* data,
                        std::size_t length, bool directory_present_ok) {
  SMTSA* tsa = RTSA_Tsa(target);
  std::int32_t rc = XJSM_TsaWriteDataSet(tsa, handle, static_cast<std::uint32_t>(length), data);
  // With directory_present_ok, the service saying that the directory exists counts as success, for
  // the write as well as the close.
  if (directory_present_ok && rc == kDirectoryPresent) rc = 0;
  ERRREC* e = RTSA_Error(target, rc, "NWSMTSWriteDataSet");
  // The data set is closed even when the write failed, since the handle would otherwise stay open.
  // The write's error wins; a close error is returned only if the write went well.
  std::int32_t close_rc = XJSM_TsaCloseDataSet(tsa, &handle);
  if (directory_present_ok && close_rc == kDirectoryPresent) close_rc = 0;
  if (!e) e = RTSA_Error(target, close_rc, "NWSMTSCloseDataSet");
  return e;
}

}  // namespace

// Gives null when any link from the target to its service is absent, which lets RTSA_Error be
// called for a target that is not connected.
SMTSA* RTSA_Tsa(const RTSA_TARGET* target) {
  return target && target->resource && target->resource->owner ? target->resource->owner->tsa
                                                               : nullptr;
}

ERRREC* RTSA_Error(const RTSA_TARGET* target, std::int32_t code, const char* operation) {
  return XJSM_MakeError(RTSA_Tsa(target), code, operation);
}

ERRREC* RTSA_ScanDataSetBegin(RTSA_TARGET* target, PATH* path, RTSA_SCANNED** scanned) {
  // An open scan is handed back whatever path is passed. To look at another path, the caller must
  // first call RTSA_ScanDataSetEnd.
  if (target->scan) {
    *scanned = target->scan;
    return nullptr;
  }
  *scanned = nullptr;
  SMNAMELIST* list = nullptr;
  // With a null path, a root or a path of depth 0, the scan starts from the resource's own names.
  const SMNAMELIST* start = target->resource->resource_names;
  if (path && !PATH_IsRoot(path) && PATH_Depth(path) > 0) {
    if (ERRREC* e = XJSM_PutOneName(target->resource, path, 1, &list)) {
      free_list(&list);
      return e;
    }
    start = list;
  }
  auto* s = new RTSA_SCANNED;
  s->target = target;
  std::int32_t rc =
      XJSM_TsaScanDataSetBegin(RTSA_Tsa(target), start, target->resource->scan_control, nullptr,
                               &s->sequence, &s->scanInfo, &s->names);
  // The list is needed just for the begin call, so it is freed before the result is looked at,
  // which covers both outcomes.
  free_list(&list);
  if (rc) {
    delete s;
    ERRREC* e = RTSA_Error(target, rc, "NWSMTSScanDataSetBegin");
    // The appended record lets a caller tell "not there" from a real failure by searching the
    // chain. Other codes get the resource's name error instead.
    if (rc == kNoSuchDataSet || rc == kNoSuchDataSet2 || rc == kNoSuchDataSet3)
      EH_Append(&e, EH_New(RTSA_ERR_NO_DATA_SET, nullptr, nullptr));
    else
      EH_Append(&e, XJSM_NameError(target->resource));
    return e;
  }
  // The target takes the scan over only on success; RTSA_ScanDataSetEnd deletes it, and pointers
  // handed out by the begin call are invalid from then on.
  target->scan = s;
  *scanned = s;
  return nullptr;
}

ERRREC* RTSA_ScanDataSetEnd(RTSA_TARGET* target) {
  RTSA_SCANNED* s = target->scan;
  if (!s) return nullptr;
  // Detached before the service is called, so a failing end still leaves the target ready for a
  // new scan. Ending with no scan open is a successful no-op.
  target->scan = nullptr;
  std::int32_t rc = XJSM_TsaScanDataSetEnd(RTSA_Tsa(target), &s->sequence, &s->scanInfo, &s->names);
  delete s;
  return RTSA_Error(target, rc, "NWSMTSScanDataSetEnd");
}

// Reads 64 bits at offset 6 of the scan information. A result of 0 can mean an empty data set or
// no information at all.
std::uint64_t RTSA_DataSetSize(const RTSA_SCANNED* scanned) {
  return scanned && scanned->scanInfo ? qv::get_le64(scanned->scanInfo + 6) : 0;
}

// Returns 1 with the time, or 0 when there is no scan information or its DOS time is 0. The
// converted time is cached in the scan; time may be null when the caller just wants to know
// whether one exists.
int RTSA_DataSetTime(RTSA_SCANNED* scanned, PTM* time) {
  if (!scanned->timeCached) {
    std::uint32_t dos = scanned->scanInfo ? qv::get_le32(scanned->scanInfo + 40) : 0;
    if (!dos) return 0;
    PTM_FromDosDateTime(&scanned->time, dos);
    scanned->timeCached = 1;
  }
  if (time) *time = scanned->time;
  return 1;
}

// Recognizes the mark RTSA_WriteDirectoryStamp leaves: the time of day 1:23:44. DOS times count
// seconds in steps of two, so the even 44 survives as 22. The low five bits hold that count, and
// 31 would be 62 seconds, which no real time has. Size and modeFlag are tested first, so a data
// set with contents is not taken for a placeholder.
bool RTSA_IsPlaceholder(RTSA_SCANNED* scanned) {
  if (RTSA_DataSetSize(scanned) != 0) return false;
  if (scanned->target->modeFlag != 1) return false;
  PTM t{};
  if (!RTSA_DataSetTime(scanned, &t)) return false;
  std::uint32_t dos = qv::get_le32(scanned->scanInfo + 40);
  return (t.hour == 1 && t.min == 23 && t.sec == 44) || (dos & 0x1F) == 31;
}

ERRREC* RTSA_DeleteDataSet(RTSA_SCANNED* scanned) {
  RTSA_TARGET* target = scanned->target;
  const char* service = target->resource->owner && target->resource->owner->target_service
                            ? target->resource->owner->target_service
                            : "";
  std::string name;
  SMNAME entry{};
  // The name is wanted for the error texts alone; if it can't be read, it stays empty and the
  // delete goes on. The length is passed explicitly instead of relying on a terminator.
  if (scanned->names && NWSM_GetFirstNameChecked(scanned->names, &entry) == 0)
    name.assign(entry.name, entry.length);
  // Either guard refuses the delete before the service is called, each with its own error code.
  if (scanned->guard1)
    return EH_New(RTSA_ERR_DELETE_GUARD1, nullptr, "%s%s", service, name.c_str());
  if (scanned->guard2)
    return EH_New(RTSA_ERR_DELETE_GUARD2, nullptr, "%s%s", service, name.c_str());
  // Deletes by the scan's sequence, so the scan must still be open. It stays open afterwards, and
  // the caller still has to end it.
  std::int32_t rc = XJSM_TsaDeleteDataSet(RTSA_Tsa(target), scanned->sequence);
  if (!rc) return nullptr;
  ERRREC* e = RTSA_Error(target, rc, "NWSMTSDeleteDataSet");
  EH_Append(&e, EH_New(RTSA_ERR_DELETE, nullptr, "%s%s", service, name.c_str()));
  return e;
}

namespace {

// The name a walk step read (rc 0), or the step's failure; a failure ends the walk.
ERRREC* take_name(RTSA_NAMES* holder, std::int32_t rc, const char* operation, const SMNAME& entry,
                  std::uint32_t* name_space, PATH** path) {
  ERRREC* e = nullptr;
  if (rc) {
    e = XJSM_MakeError(nullptr, rc, operation);
    EH_Append(&e, EH_New(RTSA_ERR_NAME, nullptr, nullptr));
  } else {
    *name_space = entry.name_space;
    e = XJSM_NameToPath(&entry, path);
  }
  // Whatever failed, the handle is closed and the path freed and nulled, so a caller that gets an
  // error has nothing left to release.
  if (e) RTSA_EndNames(holder, path);
  return e;
}

}  // namespace

ERRREC* RTSA_GetFirstName(RTSA_NAMES* holder, std::uint32_t* name_space, PATH** path) {
  SMNAME entry{};
  std::int32_t rc = NWSMGetFirstName(holder->list, &entry, &holder->handle);
  return take_name(holder, rc, "NWSMGetFirstName", entry, name_space, path);
}

ERRREC* RTSA_GetNextName(RTSA_NAMES* holder, std::uint32_t* name_space, PATH** path) {
  SMNAME entry{};
  std::int32_t rc = NWSMGetNextName(&holder->handle, &entry);
  // Running out of names is reported as an RTSA_END_OF_NAMES record, not as null. Callers must
  // test for it to tell the normal end from a failure, and they own the record.
  if (rc == NWSM_ERR_NO_MORE) {
    RTSA_EndNames(holder, path);
    return EH_New(RTSA_END_OF_NAMES, nullptr, nullptr);
  }
  return take_name(holder, rc, "NWSMGetNextName", entry, name_space, path);
}

// Tolerates a null path pointer, a null path and a handle already closed. A caller leaving the
// walk early must call it, while a walk that ended by itself has already done so.
void RTSA_EndNames(RTSA_NAMES* holder, PATH** path) {
  if (path && *path) {
    PATH_Delete(*path);
    *path = nullptr;
  }
  if (holder->handle) XJSM_CloseNameHandle(&holder->handle);
  holder->handle = nullptr;
}

std::size_t RTSA_PutRootHeader(std::uint8_t** cursor, std::size_t* remaining,
                               const SMNAMELIST* names) {
  std::uint8_t* start = *cursor;
  std::size_t left = *remaining;
  // Writing goes through copies of the cursor and room. On failure the function returns 0 and the
  // caller's values are unchanged, though bytes in the buffer may have been overwritten.
  std::uint8_t* c = start;
  std::uint32_t length = static_cast<std::uint32_t>(list_length(names));
  // The chained tests fix the order of the fields and stop at the first that fails. Field 1 gets
  // the list length less 4, so 40 gives 36; a length below 4 gives 0 instead of wrapping around.
  bool ok = SMDF_PutSyncField(&c, &left, 0x81EFFC) &&
            SMDF_PutField(&c, &left, 0x81EFFC, 0, nullptr) && SMDF_PutSyncField(&c, &left, 0x10) &&
            SMDF_PutUInt32Field(&c, &left, 1, length >= 4 ? length - 4 : 0) &&
            put_names(&c, &left, names) && SMDF_PutField(&c, &left, 0x10, 0, nullptr) &&
            SMDF_PutSyncField(&c, &left, 0x81EFFB) &&
            SMDF_PutField(&c, &left, 0x81EFFB, 0, nullptr);
  if (!ok) return 0;
  *cursor = c;
  *remaining = left;
  return static_cast<std::size_t>(c - start);
}

std::size_t RTSA_PutDirectoryHeader(std::uint8_t** cursor, std::size_t* remaining,
                                    const SMNAMELIST* names) {
  std::uint8_t* start = *cursor;
  std::size_t left = *remaining;
  std::uint8_t* c = start;
  std::uint32_t length = static_cast<std::uint32_t>(list_length(names));
  PTM now{};
  // The directory is dated with the present time, written both as a DOS time (0x62) and as a
  // 16-byte ECMA time (0x64).
  PTM_SetTime(&now, qv::wall_seconds());
  std::uint8_t e[16];
  ecma16(&now, e);
  std::uint8_t one = 1;
  // Here field 1 of the name section is the list length less 2, unlike the 4 taken off in the root
  // header. The cursor moves only if every field fits.
  bool ok = SMDF_PutSyncField(&c, &left, 0x0C) && SMDF_PutField(&c, &left, 0x0C, 0, nullptr) &&
            SMDF_PutSyncField(&c, &left, 0x10) &&
            SMDF_PutUInt32Field(&c, &left, 1, length >= 2 ? length - 2 : 0) &&
            SMDF_PutField(&c, &left, 0x50, 1, &one) && put_names(&c, &left, names) &&
            SMDF_PutField(&c, &left, 0x10, 0, nullptr) && SMDF_PutSyncField(&c, &left, 0x13) &&
            SMDF_PutUInt32Field(&c, &left, 1, 24) &&
            SMDF_PutUInt32Field(&c, &left, 0x62, PTM_ToDosDateTime(&now)) &&
            SMDF_PutField(&c, &left, 0x64, 16, e) && put_flag(&c, &left, 0x14, 0xC1) &&
            SMDF_PutField(&c, &left, 0x13, 0, nullptr) && SMDF_PutSyncField(&c, &left, 0x0D) &&
            SMDF_PutField(&c, &left, 0x0D, 0, nullptr);
  if (!ok) return 0;
  *cursor = c;
  *remaining = left;
  return static_cast<std::size_t>(c - start);
}

std::size_t RTSA_PutStampHeader(std::uint8_t** cursor, std::size_t* remaining,
                                const SMNAMELIST* names, const PTM* time) {
  std::uint8_t* start = *cursor;
  std::size_t left = *remaining;
  std::uint8_t* c = start;
  std::uint8_t e[16];
  ecma16(time, e);
  std::uint8_t one = 1;
  if (!SMDF_PutSyncField(&c, &left, 0x0E) || !SMDF_PutField(&c, &left, 0x0E, 0, nullptr) ||
      !SMDF_PutSyncField(&c, &left, 0x10))
    return 0;
  // Field 1 holds the bytes of the section that follows it; written with a
  // placeholder and patched once the section is written.
  std::uint8_t* length_field = c;
  if (!SMDF_PutUInt32Field(&c, &left, 1, 0)) return 0;
  // Marks the first byte after the length field; the distance from here to c after the closing
  // 0x10 field is the value patched in.
  std::uint8_t* section = c;
  if (!SMDF_PutField(&c, &left, 0x50, 1, &one) || !put_names(&c, &left, names) ||
      !SMDF_PutField(&c, &left, 0x10, 0, nullptr))
    return 0;
  std::uint8_t* patch = length_field;
  // The room is exactly the size of the placeholder field, so a longer encoding fails instead of
  // running into the section behind it.
  std::size_t patch_room = static_cast<std::size_t>(section - length_field);
  if (!SMDF_PutUInt32Field(&patch, &patch_room, 1, static_cast<std::uint32_t>(c - section)))
    return 0;
  if (!SMDF_PutSyncField(&c, &left, 0x13) || !SMDF_PutUInt32Field(&c, &left, 1, 5) ||
      !SMDF_PutField(&c, &left, 0x74, 16, e) || !SMDF_PutField(&c, &left, 0x13, 0, nullptr) ||
      !SMDF_PutSyncField(&c, &left, 0x0F) || !SMDF_PutField(&c, &left, 0x0F, 0, nullptr))
    return 0;
  *cursor = c;
  *remaining = left;
  return static_cast<std::size_t>(c - start);
}

ERRREC* RTSA_CreateDirectory(RTSA_TARGET* target, PATH* path) {
  SMNAMELIST* list = nullptr;
  if (ERRREC* e = XJSM_PutOneName(target->resource, path, 1, &list)) {
    free_list(&list);
    return e;
  }
  // Sized from the name list, because names are written with their position fields and field
  // headers: a 100-byte list gets 400 + 192 = 592 bytes.
  std::vector<std::uint8_t> buffer(list_length(list) * 4 + 64 + 128);
  std::uint8_t* c = buffer.data();
  std::size_t left = buffer.size();
  std::size_t n = RTSA_PutDirectoryHeader(&c, &left, list);
  std::uint32_t handle = 0;
  // The list must outlive both the header building and this call, and is freed right after it.
  std::int32_t rc = XJSM_TsaOpenDataSetForRestore(RTSA_Tsa(target), 0, list, kModeCreate, &handle);
  free_list(&list);
  ERRREC* e = nullptr;
  // An existing directory is the wanted result, so it returns success with nothing written or
  // closed. RTSA_CreatePath depends on this for parents that are already there.
  if (rc == kDirectoryPresent) return nullptr;
  if (rc) {
    e = RTSA_Error(target, rc, "NWSMTSOpenDataSetForRestore");
  } else {
    e = write_and_close(target, handle, buffer.data(), n, true);
  }
  if (e) EH_Append(&e, XJSM_NameError(target->resource));
  return e;
}

ERRREC* RTSA_CreatePath(RTSA_TARGET* target, PATH* path) {
  int depth = PATH_Depth(path);
  // The path is cut back to nothing and then lengthened by one name per round, so for a/b/c the
  // directories a, a/b and a/b/c are created in that order, parents first. The first error stops
  // the loop.
  PATH_CutAll(path);
  ERRREC* e = nullptr;
  for (int i = 0; i < depth && !e; ++i) {
    PATH_RestoreNext(path);
    e = RTSA_CreateDirectory(target, path);
  }
  // Runs after an error too, so the caller gets its path back at full length.
  PATH_RestoreAll(path);
  return e;
}

ERRREC* RTSA_WriteDirectoryStamp(RTSA_TARGET* target, PATH* path, const PTM* time) {
  SMNAMELIST* list = nullptr;
  if (ERRREC* e = XJSM_PutOneName(target->resource, path, 1, &list)) {
    free_list(&list);
    return e;
  }
  // Works on a copy: the date stays the caller's, and the time of day is replaced by the 1:23:44
  // that RTSA_IsPlaceholder looks for.
  PTM stamp = *time;
  stamp.hour = 1;
  stamp.min = 23;
  stamp.sec = 44;
  std::tm tm = PTM_ToTm(&stamp);
  // Set again on the tm, so the mark holds even if the conversion shifted the clock fields. A
  // tm_isdst of -1 leaves daylight saving to be worked out for that date instead of keeping a flag
  // that belonged to another hour.
  tm.tm_hour = 1;
  tm.tm_min = 23;
  tm.tm_sec = 44;
  tm.tm_isdst = -1;
  PTM_SetTm(&stamp, &tm);
  std::vector<std::uint8_t> buffer(512 + list_length(list) * 2);
  std::uint8_t* c = buffer.data();
  std::size_t left = buffer.size();
  std::size_t n = RTSA_PutStampHeader(&c, &left, list, &stamp);
  std::uint32_t handle = 0;
  std::int32_t rc = XJSM_TsaOpenDataSetForRestore(RTSA_Tsa(target), 0, list, kModeReplace, &handle);
  free_list(&list);
  // Unlike in RTSA_CreateDirectory, a directory-present code from the open is an error here; it is
  // accepted only from the write and the close.
  if (rc) {
    ERRREC* e = RTSA_Error(target, rc, "NWSMTSOpenDataSetForRestore");
    EH_Append(&e, XJSM_NameError(target->resource));
    return e;
  }
  return write_and_close(target, handle, buffer.data(), n, true);
}
