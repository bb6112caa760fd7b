// The media data stream's side that reaches out of the stream: the copy of
// a data set's body into a target service and the report of read-ahead
// queue failures through the error manager.
#include <algorithm>

#include "jobnet/sms_session.h"
#include "jobproc/media_data_stream.h"
#include "services/error_manager.h"

namespace qv {

void fdm_report_worker_error(ERRREC* chain) {
  if (!chain) return;
  if (EHMGR* manager = EHMGR_Get()) {
    EHMGR_ReportAndFree(manager, chain);
  } else {
    EH_Delete(chain);
  }
}

}  // namespace qv

namespace {

bool is_plain_end(const ERRREC* chain) {
  return chain && chain->code == FDM_MEDIA_END_OF_DATA && chain->next == nullptr;
}

}  // namespace

ERRREC* FDM_WriteDataSetData(FDM* s, SMTSA* tsa, std::uint32_t handle, std::uint64_t* written) {
  std::uint64_t total = 0;
  ERRREC* kept = nullptr;
  ERRREC* error = nullptr;
  // A plain end of data is kept aside; the end of the data set's data ends
  // the copy; anything else fails it.
  auto settle = [&](ERRREC* result) -> bool {
    if (!result) return true;
    if (is_plain_end(result)) {
      EH_Delete(kept);
      kept = result;
      return true;
    }
    if (EH_Contains(result, FDM_ERR_END)) {
      EH_Delete(result);
      return false;
    }
    error = result;
    return false;
  };
  for (;;) {
    const std::uint8_t* data = nullptr;
    std::uint64_t n = 0;
    if (!settle(qv::fdm_section_piece(s, &data, &n)) || n == 0) break;
    if (handle != 0) {
      std::uint64_t left = n;
      while (left > 0) {
        auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 0x40000000));
        std::int32_t rc = XJSM_TsaWriteDataSet(tsa, handle, piece, data);
        if (rc != 0) {
          error = XJSM_MakeError(tsa, rc, "NWSMTSWriteDataSet");
          break;
        }
        data += piece;
        left -= piece;
      }
      if (error) break;
    }
    std::uint64_t moved = 0;
    bool go_on = settle(FDM_Read(s, n, nullptr, &moved));
    total += moved;
    if (!go_on || moved < n) break;
  }
  ++s->dataSetsWritten;
  if (written) *written = total;
  if (kept) {
    if (error && EH_Contains(error, FDM_MEDIA_END_OF_DATA)) {
      EH_Delete(kept);
    } else {
      EH_Append(&error, kept);
    }
  }
  return error;
}
