// Job ids and operation ids; see job_id.h.
#include "foundation/job_id.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/time_record.h"
#include "platform/byte_codec.h"

// Converts job and operation ids between their structs, their texts and their stored bytes. The
// creation time is held only in FAT form, so formatting expands it into a time record and parsing
// packs one back. The operation id functions reuse the job id ones for the first part and add the
// step.
JOBID* JOBID_New() { return new JOBID{}; }

void JOBID_Delete(JOBID* id) {
  if (!id) return;
  JOBID_Clear(id);
  delete id;
}

void JOBID_Init(JOBID* id) { *id = JOBID{}; }
void JOBID_Clear(JOBID* id) { *id = JOBID{}; }

void JOBID_Set(JOBID* id, std::uint32_t number, const PTM* record) {
  id->number = number;
  id->created = PTM_ToDosDateTime(record);
}

PTM* JOBID_GetTime(const JOBID* id) {
  PTM* record = PTM_New();
  PTM_FromDosDateTime(record, id->created);
  return record;
}

char* JOBID_Format(const JOBID* id, char* buffer, std::size_t size) {
  if (size == 0) return buffer;
  PTM record;
  PTM_Init(&record);
  PTM_FromDosDateTime(&record, id->created);
  // The precision is a minimum: 42 prints as 000042, 1234567 keeps its seven digits. mon counts
  // from 0, hence the + 1.
  std::snprintf(buffer, size, "%6.6lu:%2.2d%2.2d%2.2d:%2.2d%2.2d%2.2d",
                static_cast<unsigned long>(id->number), record.mon + 1, record.mday,
                record.year % 100, record.hour, record.min, record.sec);
  return buffer;
}

ERRREC* JOBID_Parse(JOBID* id, const char* text) {
  const std::string given(text ? text : "");
  // Puts ZOR-2 with the given text behind the specific cause.
  const auto fail = [&](ERRREC* cause) {
    EH_Append(&cause, EH_New(ZOR_ERR_JOB_ID, nullptr, "%s", given.c_str()));
    return cause;
  };
  // A null text arrives here as an empty one and fails. The fixed positions used below rely on
  // this length.
  if (given.size() != JOBID_TEXT_LENGTH)
    return fail(EH_New(ZOR_ERR_JOB_ID_LENGTH, nullptr, nullptr));
  for (std::size_t i = 0; i < 6; ++i) {
    if (given[i] < '0' || given[i] > '9') {
      return fail(EH_New(ZOR_ERR_JOB_ID_CHARACTERS, nullptr, nullptr));
    }
  }
  if (given[6] != ':' || given[13] != ':') {
    return fail(EH_New(ZOR_ERR_JOB_ID_SEPARATORS, nullptr, nullptr));
  }
  PTM record;
  PTM_Init(&record);
  if (ERRREC* e = PTM_ParseCompact(&record, given.substr(7).c_str(), 0)) return fail(e);
  // Cannot throw or overflow, as six digits were checked above. The id is first touched here,
  // after the last possible failure.
  id->number = static_cast<std::uint32_t>(std::stoul(given.substr(0, 6)));
  id->created = PTM_ToDosDateTime(&record);
  return nullptr;
}

OPID* OPID_New() { return new OPID{}; }

void OPID_Delete(OPID* id) {
  if (!id) return;
  *id = OPID{};
  delete id;
}

char* OPID_Format(const OPID* id, char* buffer, std::size_t size) {
  if (size == 0) return buffer;
  // Sized for the longest job id, so the job part is not cut before the step is added.
  char job[JOBID_TEXT_MAX_SIZE];
  JOBID_Format(&id->job, job, sizeof job);
  std::snprintf(buffer, size, "%s:%3.3u", job, static_cast<unsigned>(id->step));
  return buffer;
}

namespace qv {

void JOBID_Encode(const JOBID& id, std::uint8_t* out) {
  put_le32(out, id.number);
  put_le32(out + 4, id.created);
}

JOBID JOBID_Decode(const std::uint8_t* in) { return JOBID{get_le32(in), get_le32(in + 4)}; }

void OPID_Encode(const OPID& id, std::uint8_t* out) {
  JOBID_Encode(id.job, out);
  out[8] = id.step;
  // Written as zeros whatever reserved holds, so equal ids give equal bytes.
  out[9] = out[10] = out[11] = 0;
}

OPID OPID_Decode(const std::uint8_t* in) {
  OPID id{};
  id.job = JOBID_Decode(in);
  id.step = in[8];
  return id;
}

}  // namespace qv
