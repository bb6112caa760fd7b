// The "iscsi" back end: SCSI targets reached over iSCSI with libiscsi.
//
// Settings of the adapter (scsi_port.h): portal = host:port, initiator = the
// initiator name, initiator_id, and one line per SCSI target id:
//   target.T = IQN        SCSI LUN L of target T is iSCSI LUN L of IQN
//   target.T = IQN@N      target T has only LUN 0, which is iSCSI LUN N
// (the second form puts a tape or disk LUN of a target whose LUN 0 is a
// controller at LUN 0, where a scan looks first).
//
// One iSCSI session per configured target, logged in at first use, without
// libiscsi's automatic reconnection; a session that fails is dropped and the
// next command logs in again. Each command gets its timeout (seconds) as the
// PDU timeout. Data-in goes straight into the caller's buffer; the
// transferred length is the data length less the target's residual, and the
// rest of the buffer is zeroed.
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/byte_codec.h"
#include "platform/scsiport/backends.h"

namespace qv::scsiport {
namespace {

struct TargetMap {
  std::string iqn;
  int fixed_lun = -1;  // >= 0: only SCSI LUN 0, mapped to this iSCSI LUN
};

class IscsiAdapter : public ScsiAdapter {
 public:
  IscsiAdapter(int port_number, std::string portal, std::string initiator,
               std::uint8_t initiator_id, std::string driver, std::map<int, TargetMap> targets)
      : port_number_(port_number),
        portal_(std::move(portal)),
        initiator_(std::move(initiator)),
        initiator_id_(initiator_id),
        driver_(std::move(driver)),
        targets_(std::move(targets)) {}
  ~IscsiAdapter() override {
    for (auto& [t, ctx] : sessions_) drop(ctx);
  }

  Status describe(AdapterInfo& out) override {
    out.number = static_cast<std::uint8_t>(port_number_);
    out.driver = driver_.empty() ? "iscsi" : driver_;
    out.buses = {BusInfo{0, initiator_id_}};
    return {};
  }

  Status inquiry_data(std::vector<DeviceInquiry>& out) override {
    out.clear();
    for (const auto& [target, map] : targets_) {
      std::vector<int> luns;
      if (map.fixed_lun >= 0) {
        luns.push_back(0);
      } else {
        std::vector<std::uint8_t> list(8 + 8 * 64, 0);
        PassThrough r = command(target, 0, {0xA0, 0, 0, 0, 0, 0, 0, 0, 2, 8, 0, 0}, list);
        if (r.outcome != Outcome::kCompleted || r.scsi_status != 0 || r.transferred < 8) continue;
        std::uint32_t bytes = std::min<std::uint32_t>(qv::get_be32(list.data()), r.transferred - 8);
        for (std::uint32_t at = 8; at + 8 <= 8 + bytes; at += 8)
          if (list[at] == 0) luns.push_back(list[at + 1]);  // peripheral addressing, bus 0
      }
      for (int lun : luns) {
        std::vector<std::uint8_t> inq(96, 0);
        PassThrough r = command(target, lun, {0x12, 0, 0, 0, 96, 0}, inq);
        if (r.outcome != Outcome::kCompleted || r.scsi_status != 0 || r.transferred < 5) continue;
        if ((inq[0] >> 5) != 0) continue;  // no device connected at this LUN
        inq.resize(r.transferred);
        out.push_back(DeviceInquiry{0, static_cast<std::uint8_t>(target),
                                    static_cast<std::uint8_t>(lun), false, std::move(inq)});
      }
    }
    return {};
  }

  void pass_through(PassThrough& r) override {
    if (!check_request(r)) return;
    auto it = targets_.find(r.target);
    if (r.path != 0 || it == targets_.end() || (it->second.fixed_lun >= 0 && r.lun != 0))
      return finish_failed(r, Outcome::kNoDevice, "no iSCSI target at this address");
    const int lun = it->second.fixed_lun >= 0 ? it->second.fixed_lun : r.lun;
    std::lock_guard<std::mutex> lock(mutex_);
    std::string err;
    iscsi_context* ctx = session(r.target, it->second.iqn, &err);
    if (!ctx) return finish_failed(r, Outcome::kAdapterError, err);
    iscsi_set_timeout(
        ctx, static_cast<int>(r.timeout_seconds ? r.timeout_seconds : kDefaultTimeoutSeconds));
    const int dir = r.direction == Direction::kIn    ? SCSI_XFER_READ
                    : r.direction == Direction::kOut ? SCSI_XFER_WRITE
                                                     : SCSI_XFER_NONE;
    scsi_task* task = scsi_create_task(r.cdb_length, r.cdb, dir, static_cast<int>(r.data_length));
    if (!task) return finish_failed(r, Outcome::kAdapterError, "out of memory for a task");
    if (r.direction == Direction::kIn && r.data_length &&
        scsi_task_add_data_in_buffer(task, static_cast<int>(r.data_length), r.data) != 0) {
      scsi_free_scsi_task(task);
      return finish_failed(r, Outcome::kAdapterError, "cannot attach the data buffer");
    }
    iscsi_data out{r.direction == Direction::kOut ? r.data_length : 0u,
                   r.direction == Direction::kOut ? r.data : nullptr};
    scsi_task* done = iscsi_scsi_command_sync(ctx, lun, task, out.size ? &out : nullptr);
    if (!done) {
      std::string why = iscsi_get_error(ctx);
      scsi_free_scsi_task(task);
      drop_session(r.target);
      return finish_failed(r, Outcome::kAdapterError, "iSCSI: " + why);
    }
    const int status = done->status;
    if (status == SCSI_STATUS_TIMEOUT || status == SCSI_STATUS_ERROR ||
        status == SCSI_STATUS_CANCELLED) {
      std::string why = iscsi_get_error(ctx);
      scsi_free_scsi_task(done);
      drop_session(r.target);
      return finish_failed(
          r, status == SCSI_STATUS_TIMEOUT ? Outcome::kTimedOut : Outcome::kAdapterError,
          "iSCSI: " + why);
    }
    std::uint32_t moved = r.data_length;
    bool overrun = false;
    if (done->residual_status == SCSI_RESIDUAL_UNDERFLOW)
      moved = done->residual >= moved ? 0 : moved - static_cast<std::uint32_t>(done->residual);
    else if (done->residual_status == SCSI_RESIDUAL_OVERFLOW)
      overrun = true;
    r.sense_length = 0;
    if (status == SCSI_STATUS_CHECK_CONDITION && done->datain.size >= 2 && done->datain.data) {
      // The sense data segment: a 2-byte length, then the sense bytes.
      std::size_t n = qv::get_be16(done->datain.data);
      n = std::min({n, static_cast<std::size_t>(done->datain.size) - 2, kSenseBytes});
      std::memcpy(r.sense, done->datain.data + 2, n);
      r.sense_length = static_cast<std::uint8_t>(n);
    }
    scsi_free_scsi_task(done);
    finish_completed(r, static_cast<std::uint8_t>(status), moved);
    r.overrun = overrun;
  }

 private:
  PassThrough command(int target, int lun, std::initializer_list<std::uint8_t> cdb,
                      std::vector<std::uint8_t>& data) {
    PassThrough r;
    r.target = static_cast<std::uint8_t>(target);
    r.lun = static_cast<std::uint8_t>(lun);
    r.cdb_length = static_cast<std::uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), r.cdb);
    r.direction = Direction::kIn;
    r.data = data.data();
    r.data_length = static_cast<std::uint32_t>(data.size());
    r.timeout_seconds = 10;
    pass_through(r);
    return r;
  }

  static void drop(iscsi_context* ctx) {
    if (!ctx) return;
    if (iscsi_is_logged_in(ctx)) iscsi_logout_sync(ctx);
    iscsi_destroy_context(ctx);
  }

  void drop_session(int target) {
    auto it = sessions_.find(target);
    if (it == sessions_.end()) return;
    drop(it->second);
    sessions_.erase(it);
  }

  // Caller holds mutex_.
  iscsi_context* session(int target, const std::string& iqn, std::string* err) {
    auto it = sessions_.find(target);
    if (it != sessions_.end()) return it->second;
    iscsi_context* ctx = iscsi_create_context(initiator_.c_str());
    if (!ctx) {
      *err = "iSCSI: cannot create a context";
      return nullptr;
    }
    iscsi_set_noautoreconnect(ctx, 1);
    iscsi_set_timeout(ctx, 10);
    if (iscsi_set_targetname(ctx, iqn.c_str()) != 0 ||
        iscsi_set_session_type(ctx, ISCSI_SESSION_NORMAL) != 0 ||
        iscsi_set_header_digest(ctx, ISCSI_HEADER_DIGEST_NONE_CRC32C) != 0 ||
        iscsi_connect_sync(ctx, portal_.c_str()) != 0 || iscsi_login_sync(ctx) != 0) {
      *err = "iSCSI " + portal_ + " " + iqn + ": " + iscsi_get_error(ctx);
      iscsi_destroy_context(ctx);
      return nullptr;
    }
    sessions_[target] = ctx;
    return ctx;
  }

  const int port_number_;
  const std::string portal_, initiator_;
  const std::uint8_t initiator_id_;
  const std::string driver_;
  const std::map<int, TargetMap> targets_;
  std::mutex mutex_;
  std::map<int, iscsi_context*> sessions_;
};

}  // namespace

std::unique_ptr<ScsiAdapter> open_iscsi_adapter(const AdapterSettings& s, Status* status) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<ScsiAdapter> {
    *status =
        Status::failure(Outcome::kAdapterError, "adapter " + std::to_string(s.number) + ": " + why);
    return nullptr;
  };
  std::string portal = s.get("portal");
  if (portal.empty()) return fail("iscsi wants portal = host:port");
  auto id = s.get_int("initiator_id", 7, 0, 255);
  if (!id) return fail("bad initiator_id");
  std::map<int, TargetMap> targets;
  for (const auto& [key, value] : s.values) {
    if (key.rfind("target.", 0) != 0) continue;
    char* end = nullptr;
    long t = std::strtol(key.c_str() + 7, &end, 10);
    if (!end || *end || end == key.c_str() + 7 || t < 0 || t > 255 || value.empty())
      return fail("bad " + key);
    TargetMap m;
    std::size_t at = value.rfind('@');
    m.iqn = value.substr(0, at);
    if (at != std::string::npos) {
      char* e2 = nullptr;
      long l = std::strtol(value.c_str() + at + 1, &e2, 10);
      if (!e2 || *e2 || l < 0 || l > 255) return fail("bad LUN in " + key);
      m.fixed_lun = static_cast<int>(l);
    }
    targets[static_cast<int>(t)] = m;
  }
  *status = Status{};
  return std::make_unique<IscsiAdapter>(
      s.number, portal, s.get("initiator", "iqn.2026-12.org.quorvandel:initiator"),
      static_cast<std::uint8_t>(*id), s.get("driver"), std::move(targets));
}

}  // namespace qv::scsiport
