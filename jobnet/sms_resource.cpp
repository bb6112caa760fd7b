/*
 * Manages one resource of a target service agent: it opens the connection object, picks a name
 * space, converts paths to and from agent names, and walks the resource's data sets. A scan runs
 * Begin, then Next until it fails or the caller stops, then End; r->scanning and r->current hold
 * its state, and the caller must pass back the pointer that equals r->current. Names go out
 * through XJSM_PutOneName and come back through XJSM_NameToPath. The usable variants wrap the
 * plain scan calls and step over data sets that XJSM_CheckNameLength rejects. Functions that
 * return an ERRREC chain answer null for success, and the chain belongs to the caller.
 */
#include "jobnet/sms_resource.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"

namespace {

void drop(ERRREC** e) {
  if (*e) EH_Delete(*e);
  *e = nullptr;
}

// The block is zeroed first, then carries its own size in its first two bytes. The caller owns it
// and releases it with MEM_Free.
std::uint8_t* fresh_scan_control() {
  auto* c = static_cast<std::uint8_t*>(MEM_Alloc(XJSM_SCAN_CONTROL_SIZE));
  std::memset(c, 0, XJSM_SCAN_CONTROL_SIZE);
  qv::put_le16(c, XJSM_SCAN_CONTROL_SIZE);
  qv::put_le16(c + 2, 66);
  qv::put_le32(c + 52, 0xFFFFFFFFu);
  qv::put_le32(c + 56, 0xFFFFFFFFu);
  return c;
}

XJSM_NAME_SPACE default_name_space() {
  XJSM_NAME_SPACE ns{};
  ns.type = XJSM_NAME_SPACE_TSA;
  std::strcpy(ns.name, "TSA");
  std::strcpy(ns.first_separator, "\\");
  std::strcpy(ns.second_separator, "\\");
  return ns;
}

SMTSA* tsa_of(SMTSCONN* r) { return r->owner ? r->owner->tsa : nullptr; }

// NWSM_FreePointer takes a void**, so the list goes through a local copy and the caller's pointer
// is cleared separately.
void free_list(SMNAMELIST** list) {
  void* p = *list;
  NWSM_FreePointer(&p);
  *list = nullptr;
}

// Resets what narrows a scan: control block, selection and start names. The control block is
// replaced rather than left null, so the next XJSM_ScanDataSetBegin has one to pass to the agent.
void clear_scan_settings(SMTSCONN* r) {
  MEM_Free(r->scan_control);
  r->scan_control = fresh_scan_control();
  if (r->selection_handle) (void)XJSM_CloseNameHandle(&r->selection_handle);
  NWSM_FreePointer(&r->selection);
  free_list(&r->start_names);
  r->start_path_flag = 0;
}

// scan_info and names are freed only when owns_buffers is set. The scan functions instead hand
// those two pointers back to the agent when the scan ends.
void free_data_set(SMDATASET* d) {
  if (!d) return;
  if (d->name_handle) (void)XJSM_CloseNameHandle(&d->name_handle);
  MEM_Free(d->extra);
  if (d->owns_buffers) {
    free_list(&d->names);
    NWSM_FreePointer(reinterpret_cast<void**>(&d->scan_info));
  }
  delete d;
}

// Overwrites the whole structure, so a data set being reused must have its name_handle and extra
// released first, as XJSM_ScanNextDataSet does.
void fill_data_set(SMDATASET* d, SMTSCONN* r, std::uint32_t seq, std::uint8_t* info,
                   SMNAMELIST* names) {
  *d = SMDATASET{};
  d->sequence = seq;
  d->scan_info = info;
  d->names = names;
  d->resource = r;
  for (PTM& t : d->times) PTM_SetTime(&t, 0);
  // Without info_flag, a zero date-time at offset 40 is replaced by the current time. It is
  // written into the scan information itself as well as times[0], so both agree, and flag bit 1
  // records that the time was filled in here.
  if (!r->info_flag && info && qv::get_le32(info + 40) == 0) {
    PTM_SetTime(&d->times[0], qv::wall_seconds());
    qv::put_le32(info + 40, PTM_ToDosDateTime(&d->times[0]));
    d->flags |= 1;
  }
}

// XJSM-6 with a dump of the data set given.
ERRREC* not_current(SMTSCONN* r, SMDATASET* given) {
  EH_EXTRA_DATA* extra = EH_NewExtraData(given, sizeof(SMDATASET));
  return EH_New(XJSM_ERR_NOT_CURRENT, extra, "%s", r->resource_name);
}

// Byte 26 of the scan information marks a parent; a data set without scan information counts as
// not a parent.
bool is_parent(const SMDATASET* d) { return d->scan_info && d->scan_info[26] != 0; }

// Empty components are dropped: "\A\\B\" gives "A" and "B", and a path of separators alone gives
// an empty vector, which XJSM_SetStartPath treats like the root.
std::vector<std::string> path_components(PATH* path) {
  std::vector<std::string> out;
  const char* text = PATH_GetPathText(path);
  if (!text) return out;
  std::string t = text;
  char sep = path->separator ? path->separator : '\\';
  std::size_t start = 0;
  while (start <= t.size()) {
    std::size_t q = t.find(sep, start);
    std::string c = t.substr(start, q == std::string::npos ? std::string::npos : q - start);
    if (!c.empty()) out.push_back(c);
    if (q == std::string::npos) break;
    start = q + 1;
  }
  return out;
}

}  // namespace

bool XJSM_ChainHas(const ERRREC* chain, std::uint32_t code) {
  for (const ERRREC* e = chain; e; e = e->next)
    if (e->code == code) return true;
  return false;
}

namespace {

// The resource as a kind-6 name "[TSA]SERVICE/RESOURCE" (empty when a part
// is too long for that kind).
std::string resource_text(SMTSCONN* r) {
  RESNAME name;
  RESNAME_Init(&name);
  char text[RESNAME_TEXT_SIZE] = {};
  const char* tsa = r->owner && r->owner->tsa_name ? r->owner->tsa_name : "";
  const char* ts = r->owner && r->owner->target_service ? r->owner->target_service : "";
  if (RESNAME_Set(&name, tsa, ts, r->resource_name ? r->resource_name : "", 6) == 0)
    RESNAME_GetText(&name, text);
  return text;
}

}  // namespace

ERRREC* XJSM_NameError(SMTSCONN* r) {
  return EH_New(XJSM_ERR_RESOURCE, nullptr, "%s", resource_text(r).c_str());
}

ERRREC* XJSM_NoInfoError(SMTSCONN* r, std::uint32_t catalog_id) {
  std::string text = resource_text(r);
  std::string cat;
  (void)qv::xjsm_catalog_text(catalog_id, &cat);
  return EH_New(XJSM_ERR_NO_INFO, nullptr, "%s%s", text.c_str(), cat.c_str());
}

// Every return hands back a connection, even with *error set, so the caller must release it with
// XJSM_FreeResourceConnection in both cases.
SMTSCONN* XJSM_NewResourceConnection(const char* resource, SMTSACONN* owner, ERRREC** error) {
  *error = nullptr;
  auto* r = new SMTSCONN{};
  // Makes scan settings one-shot: XJSM_ScanDataSetBegin clears them after use.
  r->clear_after_begin = 1;
  r->scan_control = fresh_scan_control();
  r->owner = owner;
  // Stands as the name space if a step below returns early, before the agent's own list has been
  // read.
  r->name_space = default_name_space();
  std::int32_t rc =
      NWSMPutOneName(&r->resource_names, XJSM_NAME_SPACE_TSA, 0, 0, nullptr, nullptr, resource);
  r->resource_name = qv::mem_strdup(resource ? resource : "");
  if (rc) {
    *error = XJSM_MakeError(nullptr, rc, "NWSMPutOneName");
    return r;
  }
  std::uint16_t bs;
  std::uint32_t w[8];
  // A failure here is not reported; info_flag and the options simply keep their initial values.
  if (XJSM_TsaGetTargetResourceInfo(owner->tsa, resource, &bs, &w[0], &w[1], &w[2], &w[3], &w[4],
                                    &w[5], &w[6], &w[7]) == 0) {
    std::uint32_t backup = 0, restore = 0;
    if (XJSM_TsaGetUnsupportedOptions(owner->tsa, &backup, &restore) == 0) {
      // The agent reports unsupported options, so a set bit turns an option off: backup = 3 gives
      // option1 = 0, option2 = 1 and option3 = 0.
      r->option1 = (backup & 1) == 0;
      r->option2 = (backup & 8) == 0;
      r->option3 = (backup & 2) == 0;
    }
    r->info_flag = 1;
  }
  CL* list = nullptr;
  if ((*error = XJSM_ListNameSpaces(r, &list))) return r;
  // Index 0 exists because XJSM_ListNameSpaces never succeeds with an empty list. The agent's
  // first name space becomes the default.
  ERRREC* g = CL_Get(list, 0, &r->name_space);
  drop(&g);
  CL_Delete(list);
  // info_flag can be set here even when the resource query failed. It decides whether
  // XJSM_SetStartPath asks for the resource prefix and whether fill_data_set supplies missing
  // times.
  if (r->name_space.type <= 4) r->info_flag = 1;
  if (r->name_space.type == 0) {
    char type[64] = {}, version[64] = {};
    ERRREC* t = XJSM_GetTargetServiceType(owner, type, version);
    if (!t && strcasecmp(type, "OS2") == 0) r->option1 = r->option2 = 0;
    drop(&t);
  }
  return r;
}

// Releases what the connection holds but not the object itself. An open scan is ended first, while
// the control block, names and resource name still exist; its error is discarded.
void XJSM_DestroyResourceConnection(SMTSCONN* r) {
  if (r->scanning) {
    SMDATASET* d = r->current;
    ERRREC* e = XJSM_ScanDataSetEnd(r, &d);
    drop(&e);
  }
  clear_scan_settings(r);
  // clear_scan_settings has just allocated a new control block, so this one has to be freed as
  // well.
  MEM_Free(r->scan_control);
  r->scan_control = nullptr;
  MEM_Free(r->resource_name);
  r->resource_name = nullptr;
  free_list(&r->resource_names);
}

void XJSM_FreeResourceConnection(SMTSCONN* r) {
  if (!r) return;
  XJSM_DestroyResourceConnection(r);
  delete r;
}

// Asks the agent for one name space at a time, with seq carrying the position between calls. On
// success the caller owns a list with at least one entry; on failure *out is null.
ERRREC* XJSM_ListNameSpaces(SMTSCONN* r, CL** out) {
  *out = CL_New(XJSM_NAME_SPACE_LIMIT, 4, sizeof(XJSM_NAME_SPACE));
  ERRREC* e = nullptr;
  std::uint32_t seq = 0;
  while (!e) {
    XJSM_NAME_SPACE ns{};
    std::int32_t rc =
        XJSM_TsaScanSupportedNameSpaces(tsa_of(r), &seq, r->resource_name, &ns.type, ns.name);
    // This code is the normal end of the enumeration, not an error.
    if (rc == -0x20030) break;
    if (rc) {
      e = XJSM_MakeError(tsa_of(r), rc, "NWSMTSScanSupportedNameSpaces");
      EH_Append(&e, XJSM_NameError(r));
      break;
    }
    ns.name[sizeof ns.name - 1] = 0;
    SMSTRING *first = nullptr, *second = nullptr;
    rc = XJSM_TsaGetNameSpaceTypeInfo(tsa_of(r), ns.type, &ns.reversed, &first, &second);
    if (rc) {
      e = XJSM_MakeError(tsa_of(r), rc, "NWSMTSGetNameSpaceTypeInfo");
      break;
    }
    // At most 3 characters of a separator are kept. A null buffer leaves the field empty, since ns
    // starts zeroed.
    if (char* t = qv::sms::string_text(first)) std::strncpy(ns.first_separator, t, 3);
    if (char* t = qv::sms::string_text(second)) std::strncpy(ns.second_separator, t, 3);
    NWSM_FreePointer(reinterpret_cast<void**>(&first));
    NWSM_FreePointer(reinterpret_cast<void**>(&second));
    e = CL_Insert(*out, (*out)->count, &ns);
  }
  // An agent that lists nothing still gets one entry, so callers can rely on index 0.
  if (!e && (*out)->count == 0) {
    XJSM_NAME_SPACE ns = default_name_space();
    e = CL_Insert(*out, 0, &ns);
  }
  if (e) {
    CL_Delete(*out);
    *out = nullptr;
  }
  return e;
}

// Copies the first entry of the wanted type into the connection. When none matches, or the list
// cannot be read, the current name space stays as it was.
ERRREC* XJSM_SelectNameSpace(SMTSCONN* r, std::uint32_t type) {
  CL* list = nullptr;
  if (ERRREC* e = XJSM_ListNameSpaces(r, &list)) return e;
  bool found = false;
  for (std::uint32_t i = 0; i < list->count && !found; ++i) {
    XJSM_NAME_SPACE ns{};
    ERRREC* g = CL_Get(list, i, &ns);
    if (g) {
      EH_Delete(g);
      continue;
    }
    if (ns.type == type) {
      r->name_space = ns;
      found = true;
    }
  }
  CL_Delete(list);
  if (!found) return EH_New(XJSM_ERR_NO_NAME_SPACE, nullptr, "%lu%s", type, r->resource_name);
  return nullptr;
}

// Rewrites the path in the connection's name space and adds it to *out. With separators ":" and
// "\", type 0 and a prefix, resource "SYS:" and path "\dir\file" give "SYS:DIR\FILE". A reversed
// name space with second separator "/" turns "\A\B\C" into "/C/B/A" and ignores the prefix.
ERRREC* XJSM_PutOneName(SMTSCONN* r, PATH* path, std::int32_t prefix, SMNAMELIST** out) {
  const XJSM_NAME_SPACE& ns = r->name_space;
  if (ns.type == XJSM_NAME_SPACE_TSA) {
    const char* text = PATH_GetPathText(path);
    bool bindery =
        text && ((path->flags & PATH_CASE_SENSITIVE) ? std::strcmp(text, "\\BINDERY") == 0
                                                     : strcasecmp(text, "\\BINDERY") == 0);
    // In the TSA name space the resource prefix is forced on; only "\BINDERY" keeps the caller's
    // choice.
    if (!bindery) prefix = 1;
  }
  // The name is built from the path's text in place: this runs for every
  // item a restore writes.
  const char* text = PATH_GetPathText(path);
  const std::string_view t = text ? text : "";
  const char sep = path->separator ? path->separator : '\\';
  std::string name;
  name.reserve(t.size() + 64);
  if (ns.reversed) {
    // The components from the last to the first, each behind the separator.
    std::size_t end = t.size();
    // The loop condition keeps end - 1 from wrapping below zero. A separator right before end
    // yields an empty component, which is skipped.
    while (end > 0) {
      const std::size_t cut = t.rfind(sep, end - 1);
      const std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
      if (end > start) {
        name += ns.second_separator;
        name.append(t.substr(start, end - start));
      }
      if (cut == std::string_view::npos) break;
      end = cut;
    }
  } else {
    if (prefix) {
      const std::string_view res = r->resource_name ? r->resource_name : "";
      // The resource name is cut at its colon, because first_separator supplies the divider;
      // without a colon the whole name is used.
      name.append(res.substr(0, res.find(':')));
      name += ns.first_separator;
    }
    bool first = true;
    std::size_t start = 0;
    while (start <= t.size()) {
      const std::size_t cut = t.find(sep, start);
      const std::size_t end = cut == std::string_view::npos ? t.size() : cut;
      if (end > start) {
        if (!first) name += ns.second_separator;
        first = false;
        const std::size_t at = name.size();
        name.append(t.substr(start, end - start));
        // Only the component just added is upper-cased; the resource prefix and the separators
        // keep their case.
        if (ns.type == 0)
          for (std::size_t i = at; i < name.size(); ++i)
            name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
      }
      if (cut == std::string_view::npos) break;
      start = cut + 1;
    }
  }
  // Checked before the list is touched, so an over-long name leaves *out unchanged.
  if (name.size() >= XJSM_NAME_TEXT_SIZE)
    return EH_New(PATH_ERR_APPEND, nullptr, "%s%lu", name.substr(0, 255).c_str(), ns.type);
  // Must be noted before the call, which may set *out. A list the caller passed in, with its
  // earlier entries, is not freed on failure.
  bool made = *out == nullptr;
  std::int32_t rc = NWSMPutOneName(out, ns.type, 0, ns.reversed, ns.first_separator,
                                   ns.second_separator, name.c_str());
  // A name the list cannot describe (more than 255 components) is refused;
  // a list made for it here is not handed out.
  if (rc && made) free_list(out);
  return XJSM_MakeError(nullptr, rc, "NWSMPutOneName");
}

// A null, root or component-less path removes the start names, so the next scan begins from
// resource_names.
ERRREC* XJSM_SetStartPath(SMTSCONN* r, PATH* path, std::int32_t flag) {
  if (!path || PATH_IsRoot(path) || path_components(path).empty()) {
    r->start_path_flag = flag;
    free_list(&r->start_names);
    return nullptr;
  }
  SMNAMELIST* list = nullptr;
  if (ERRREC* e = XJSM_PutOneName(r, path, r->info_flag, &list)) {
    free_list(&list);
    return e;
  }
  // The old start names are dropped only once the new list is complete, so a failed conversion
  // keeps the previous start path and flag.
  free_list(&r->start_names);
  r->start_names = list;
  r->start_path_flag = flag;
  return nullptr;
}

// Opens the scan from start_names if set, otherwise from resource_names. The data set handed out
// is owned by the connection, which deletes it when the scan ends; callers must not free it.
ERRREC* XJSM_ScanDataSetBegin(SMTSCONN* r, SMDATASET** data_set) {
  *data_set = nullptr;
  if (r->scanning) return EH_New(XJSM_ERR_SCAN_ACTIVE, nullptr, "%s", r->resource_name);
  std::uint32_t seq = 0;
  std::uint8_t* info = nullptr;
  SMNAMELIST* names = nullptr;
  std::int32_t rc =
      XJSM_TsaScanDataSetBegin(tsa_of(r), r->start_names ? r->start_names : r->resource_names,
                               r->scan_control, r->selection, &seq, &info, &names);
  ERRREC* e = nullptr;
  // Read now because clear_scan_settings below resets start_path_flag to 0.
  bool start_flag = r->start_path_flag != 0;
  if (rc == 0) {
    auto* d = new SMDATASET;
    fill_data_set(d, r, seq, info, names);
    r->current = d;
    r->scanning = 1;
    *data_set = d;
  } else {
    e = XJSM_MakeError(tsa_of(r), rc, "NWSMTSScanDataSetBegin");
    // These codes are reported as "no data set", a record that callers can look for with
    // XJSM_ChainHas, instead of naming the resource.
    if (rc == -0x2000E || rc == -0x2001C || rc == -0x2002F) {
      EH_Append(&e, EH_New(XJSM_ERR_NO_DATA_SET, nullptr, ""));
    } else {
      EH_Append(&e, XJSM_NameError(r));
    }
  }
  // Runs after a failed begin too, so the selection and start path must be set again before
  // another attempt.
  if (r->clear_after_begin) clear_scan_settings(r);
  // With the start flag set, a first data set that is a parent is passed over and the scan moves
  // on to the next usable one.
  if (!e && start_flag && is_parent(r->current)) e = XJSM_ScanNextUsable(r, data_set);
  return e;
}

// Reuses the same SMDATASET, so the caller's pointer stays valid but its names and scan
// information are replaced. An agent failure, including the normal end of the data sets, closes
// the scan and nulls *data_set; a wrong pointer is refused with the scan still open.
ERRREC* XJSM_ScanNextDataSet(SMTSCONN* r, SMDATASET** data_set) {
  if (!r->scanning) return EH_New(XJSM_ERR_NO_SCAN, nullptr, "%s", r->resource_name);
  if (*data_set != r->current) return not_current(r, *data_set);
  SMDATASET* d = r->current;
  std::uint32_t seq = d->sequence;
  std::uint8_t* info = d->scan_info;
  SMNAMELIST* names = d->names;
  std::int32_t rc = XJSM_TsaScanNextDataSet(tsa_of(r), &seq, &info, &names);
  if (rc == 0) {
    if (d->name_handle) (void)XJSM_CloseNameHandle(&d->name_handle);
    MEM_Free(d->extra);
    fill_data_set(d, r, seq, info, names);
    *data_set = d;
    return nullptr;
  }
  ERRREC* e = XJSM_MakeError(tsa_of(r), rc, "NWSMTSScanNextDataSet");
  EH_Append(&e, rc == -0x2002F ? EH_New(XJSM_ERR_NO_DATA_SET, nullptr, "") : XJSM_NameError(r));
  // The agent keeps the scan until it is ended; a failed next ends it here.
  std::uint32_t s = d->sequence;
  (void)XJSM_TsaScanDataSetEnd(tsa_of(r), &s, &info, &names);
  free_data_set(d);
  r->current = nullptr;
  r->scanning = 0;
  *data_set = nullptr;
  return e;
}

// Without an open scan this succeeds and does nothing, so it may follow a failed
// XJSM_ScanNextDataSet.
ERRREC* XJSM_ScanDataSetEnd(SMTSCONN* r, SMDATASET** data_set) {
  if (!r->scanning) return nullptr;
  if (*data_set != r->current) return not_current(r, *data_set);
  SMDATASET* d = r->current;
  // Copied out first because the data set is deleted before the agent is called. The connection is
  // also marked idle before that call, so an agent error still leaves it ready for a new scan.
  std::uint32_t seq = d->sequence;
  std::uint8_t* info = d->scan_info;
  SMNAMELIST* names = d->names;
  free_data_set(d);
  r->current = nullptr;
  r->scanning = 0;
  *data_set = nullptr;
  std::int32_t rc = XJSM_TsaScanDataSetEnd(tsa_of(r), &seq, &info, &names);
  if (rc) {
    ERRREC* e = XJSM_MakeError(tsa_of(r), rc, "NWSMTSScanDataSetEnd");
    EH_Append(&e, XJSM_NameError(r));
    return e;
  }
  return nullptr;
}

// Measures the last component of the name in the connection's name space; 256 characters pass and
// 257 do not. A name that cannot be looked up also returns an error.
ERRREC* XJSM_CheckNameLength(SMTSCONN* r, SMDATASET* d) {
  SMNAME entry{};
  std::int32_t rc = NWSMGetDataSetName(d->names, r->name_space.type, &entry);
  if (rc) return XJSM_MakeError(tsa_of(r), rc, "NWSMGetDataSetName");
  std::uint32_t len;
  if (entry.count < 2) {
    len = entry.length;
  } else {
    std::size_t i = entry.count - 1u;
    std::uint16_t pos_i = qv::sms::position(entry.name_positions, i);
    std::uint16_t sep_i = qv::sms::position(entry.separator_positions, i);
    std::uint16_t pos_0 = qv::sms::position(entry.name_positions, 0);
    if (pos_0 > pos_i) {
      std::uint32_t start = pos_i;
      if (start == sep_i) ++start;
      len = static_cast<std::uint32_t>(sep_i) - 1u - start;
    } else {
      // Counts from the last position to the end of the text, less one for a trailing separator:
      // length 12, last position 8 and separator 0 give 4.
      len = static_cast<std::uint32_t>(entry.length) - pos_i - (sep_i != 0 ? 1u : 0u);
    }
  }
  if (static_cast<std::uint16_t>(len) <= 256) return nullptr;
  std::string full(entry.name, entry.length);
  std::string cat;
  ERRREC* e = nullptr;
  if (!qv::xjsm_catalog_text(XJSM_CAT_NAME_LONG, &cat)) cat.clear();
  EH_Append(&e, EH_New(is_parent(d) ? XJSM_ERR_PARENT_NAME_LONG : XJSM_ERR_NAME_LONG, nullptr,
                       "%s%s%s", full.c_str(), r->resource_name, cat.c_str()));
  return e;
}

// Consumes reason in every case, so the caller must not use it afterwards. For a data set that is
// not a parent the agent is not called.
ERRREC* XJSM_ReturnToParent(SMTSCONN* r, SMDATASET* d, ERRREC* reason) {
  if (reason) EH_Delete(reason);
  if (!is_parent(d)) return nullptr;
  std::uint32_t seq = d->sequence;
  std::int32_t rc = XJSM_TsaReturnToParent(tsa_of(r), &seq);
  if (rc) {
    ERRREC* e = XJSM_MakeError(tsa_of(r), rc, "NWSMTSReturnToParent");
    EH_Append(&e, XJSM_NameError(r));
    return e;
  }
  return nullptr;
}

// Steps over data sets until XJSM_CheckNameLength accepts one or the scan fails. A data set with
// no readable name in the selected name space is skipped like one with a long name.
ERRREC* XJSM_ScanNextUsable(SMTSCONN* r, SMDATASET** data_set) {
  ERRREC* e = XJSM_ScanNextDataSet(r, data_set);
  while (!e) {
    ERRREC* bad = XJSM_CheckNameLength(r, *data_set);
    if (!bad) break;
    // If returning to the parent fails, the scan stays open here, unlike in XJSM_ScanFirstUsable,
    // and the caller still has to end it.
    if ((e = XJSM_ReturnToParent(r, *data_set, bad))) break;
    e = XJSM_ScanNextDataSet(r, data_set);
  }
  return e;
}

ERRREC* XJSM_ScanFirstUsable(SMTSCONN* r, SMDATASET** data_set) {
  ERRREC* e = XJSM_ScanDataSetBegin(r, data_set);
  while (!e) {
    ERRREC* bad = XJSM_CheckNameLength(r, *data_set);
    if (!bad) break;
    if ((e = XJSM_ReturnToParent(r, *data_set, bad))) {
      // A copy is passed because XJSM_ScanDataSetEnd nulls its argument. Any error from ending is
      // added behind the first one.
      SMDATASET* d = r->current;
      EH_Append(&e, XJSM_ScanDataSetEnd(r, &d));
      *data_set = nullptr;
      break;
    }
    e = XJSM_ScanNextDataSet(r, data_set);
  }
  return e;
}

// Resets *path, or creates it when null, then fills it from the entry. On failure a path created
// here is deleted, while the caller's own path remains, reset and perhaps partly filled.
ERRREC* XJSM_NameToPath(const SMNAME* name, PATH** path) {
  bool made = false;
  if (!*path) {
    *path = PATH_New(PATH_DEFAULT_CAPACITY);
    made = true;
  }
  PATH_SetRoot(*path);
  PATH_SetNameSpace(*path, static_cast<std::int32_t>(name->name_space));
  std::string text(name->name, name->length);
  ERRREC* e = nullptr;
  const auto append = [&](const std::string& s) {
    if (PATH_Append(*path, s.c_str()) != 0)
      e = EH_New(PATH_ERR_APPEND, nullptr, "%s%lu", text.c_str(), name->name_space);
  };
  std::uint16_t pos0 = name->count ? qv::sms::position(name->name_positions, 0) : 0;
  std::uint16_t sep0 = name->count ? qv::sms::position(name->separator_positions, 0) : 0;
  if ((name->name_space == XJSM_NAME_SPACE_TSA && name->count == 1) || name->count == 0 ||
      pos0 >= sep0) {
    append(text);
  } else {
    // Starts at 1 to leave out the first component, the resource part. For "SYS:DIR\FILE" with
    // positions 0, 4, 8 and separators 3, 7, 0, it appends "DIR" (4 to 7) and "FILE" (8 to 12).
    for (std::size_t k = 1; k < name->count && !e; ++k) {
      std::size_t from = qv::sms::position(name->name_positions, k);
      std::size_t to = qv::sms::position(name->separator_positions, k);
      // A separator position of 0 means none follows, so the component runs to the end of the
      // text; positions past the end are clamped so that substr cannot throw.
      if (to == 0 || to > text.size()) to = text.size();
      if (from > to) from = to;
      std::string c = text.substr(from, to - from);
      if (!c.empty()) append(c);
    }
  }
  if (e && made) {
    PATH_Delete(*path);
    *path = nullptr;
  }
  return e;
}

ERRREC* XJSM_GetDataSetName(SMDATASET* d, std::uint32_t type, PATH** path) {
  SMNAME entry{};
  std::int32_t rc = NWSMGetDataSetName(d->names, type, &entry);
  if (rc) {
    ERRREC* e = XJSM_MakeError(nullptr, rc, "NWSMGetDataSetName");
    // The dump takes its length from the list's own buffer-size field, its first two bytes, or 0
    // for a null list.
    EH_EXTRA_DATA* extra = EH_NewExtraData(d->names, d->names ? qv::get_le16(d->names) : 0);
    EH_Append(&e, EH_New(PATH_ERR_NAME_LIST, extra, ""));
    return e;
  }
  return XJSM_NameToPath(&entry, path);
}
