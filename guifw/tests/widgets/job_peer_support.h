// A scripted job for the job window tests: it listens on loopback (every
// provider of an endpoint), accepts the windows' connections, checks their
// answer to the status link's challenge as a job does, and then sends what
// the test tells it and reads what the windows send. The application of
// the tests has the five status templates and a plain MDI frame.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>

#include <QApplication>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/password.h"
#include "guifw/spinner_client_app.h"
#include "jobnet/channel_message.h"
#include "jobnet/job_queue.h"
#include "jobnet/monitor_check.h"
#include "jobnet/net_provider.h"
#include "jobnet/tli_endpoint.h"
#include "platform/byte_codec.h"
#include "platform/gui/frame_window.h"

namespace qv::testing {

class StatusApp : public ZQSpinnerClientApp {
 public:
  StatusApp() {
    profile_name_ = "ZOR.INI";
    profile_ = std::make_unique<ZQAppProfile>(this);
    registry_ = std::make_unique<ZQFrameRegistry>(profile_.get());
    AddStatusTemplates();
    frame_ = std::make_unique<qv::gui::MainFrame>();
    frame_->resize(900, 700);
    SetMainFrame(frame_.get());
    frame_->show();
  }
  ~StatusApp() override {
    SetMainFrame(nullptr);
    frame_.reset();
  }
  void SetNow(std::time_t (*now)()) { now_ = now; }
  // Idle passes until done() or the bound; events are run between them.
  template <class F>
  bool IdleUntil(F done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QApplication::processEvents();
      OnIdle(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QApplication::processEvents();
    return true;
  }

 private:
  std::unique_ptr<qv::gui::MainFrame> frame_;
};

// One accepted window connection.
class PeerLink {
 public:
  explicit PeerLink(qv::netipc::ProviderPtr p) : p_(std::move(p)) {}
  void Send(const std::vector<std::uint8_t>& m) {
    ASSERT_EQ(EH_Consume(p_->Send(m.data(), static_cast<std::uint16_t>(m.size()), 1)), 0u);
  }
  // The next message within ms (empty on time-out or a broken link).
  std::vector<std::uint8_t> Next(int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int pending = 0;
      if (ERRREC* e = p_->Poll(&pending)) {
        EH_Delete(e);
        return {};
      }
      if (pending) {
        std::vector<std::uint8_t> m(JCM_MAX_MESSAGE);
        std::size_t got = 0;
        if (ERRREC* e = p_->Receive(m.size(), m.data(), &got)) {
          EH_Delete(e);
          return {};
        }
        m.resize(got);
        return m;
      }
      QApplication::processEvents();
      if (ZQSpinnerClientApp* app = ZQSpinnerClientApp::Current()) app->OnIdle(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  }
  // The challenge and the window's proof, checked.
  void Check() {
    std::vector<std::uint8_t> c(JCM_MONITOR_CHECK_SIZE, 0);
    qv::jcm::build_header(c.data(), c.size(), nullptr, JCM_MONITOR_CHALLENGE);
    for (std::size_t i = 0; i < JCM_MONITOR_NONCE_SIZE; ++i)
      c[22 + i] = static_cast<std::uint8_t>(i * 7);
    Send(c);
    std::vector<std::uint8_t> proof = Next();
    ASSERT_EQ(proof.size(), JCM_MONITOR_CHECK_SIZE);
    JCM_HEADER h;
    ASSERT_TRUE(qv::jcm::decode_header(proof.data(), proof.size(), &h));
    ASSERT_EQ(h.type, JCM_MONITOR_PROOF);
    std::uint8_t want[JCM_MONITOR_NONCE_SIZE];
    ASSERT_EQ(EH_Consume(qv::jcm::monitor_proof(c.data() + 22, want)), 0u);
    ASSERT_TRUE(qv::pwd_digest_equal(want, proof.data() + 22)) << "the proof is the installation's";
  }
  NETPROV* provider() { return p_.get(); }

 private:
  qv::netipc::ProviderPtr p_;
};

class JobPeer {
 public:
  JobPeer() : endpoint_(NETIPC_Create()) {
    // The installation key the proofs rest on.
    std::uint8_t d[kPwdDigestSize];
    std::uint8_t any[1] = {0};
    EH_Delete(qv::pwd_installation_digest(kJslDigestContext, any, 1, d, true));
    std::uint32_t i = 0;
    while (i < qv::netipc::provider_count(endpoint_.get())) {
      NETPROV* p = qv::netipc::provider_at(endpoint_.get(), i);
      if (ERRREC* e = p->Listen()) {
        EH_Delete(e);
        void* removed = nullptr;
        EH_Delete(CL_Remove(endpoint_->providers, i, &removed));
        p->Destroy();
        continue;
      }
      ++i;
    }
    std::uint8_t* list = NETIPC_BuildAddressList(endpoint_.get());
    address_.assign(reinterpret_cast<char*>(list), NETIPC_AddressListLength(endpoint_.get()));
    MEM_Free(list);
  }
  const std::string& Address() const { return address_; }
  std::uint16_t Length() const { return static_cast<std::uint16_t>(address_.size()); }
  // Accepts the next connection on the first provider (TCP), within ms.
  std::unique_ptr<PeerLink> Accept(int ms = 5000) {
    NETPROV* l = qv::netipc::provider_at(endpoint_.get(), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int pending = 0;
      pollfd fd{l->socket, POLLIN, 0};
      pending = ::poll(&fd, 1, 5);
      if (pending > 0) {
        qv::netipc::ProviderPtr fresh(l->tag[0] == 'S' ? NETPROV_NewSpx() : NETPROV_NewTcp());
        if (ERRREC* e = l->Accept(fresh.get())) {
          EH_Delete(e);
          return nullptr;
        }
        return std::make_unique<PeerLink>(std::move(fresh));
      }
      QApplication::processEvents();
    }
    return nullptr;
  }

 private:
  qv::netipc::EndpointPtr endpoint_;
  std::string address_;
};

// A message of the job: the head with the job's operation id.
inline std::vector<std::uint8_t> JobMessage(std::uint32_t type, std::size_t size,
                                            std::uint32_t job = 0, std::uint8_t step = 0) {
  std::vector<std::uint8_t> m(size, 0);
  OPID id{};
  id.job.number = job;
  id.step = step;
  qv::jcm::build_header(m.data(), m.size(), job ? &id : nullptr, type);
  return m;
}
inline void PutText(std::vector<std::uint8_t>& m, std::size_t at, const std::string& t) {
  std::memcpy(m.data() + at, t.data(), t.size());
}

// A queue job of a service type and number.
struct ScopedJob {
  QJOB* job;
  ScopedJob(std::uint16_t service, std::uint32_t number, std::uint32_t created = 0x5A000000,
            std::uint16_t operation = 0)
      : job(JOBQ_NewJob(service)) {
    job->jobId.number = number;
    job->jobId.created = created;
    job->operation = operation;
  }
  ~ScopedJob() { JOBQ_FreeJob(job); }
};

}  // namespace qv::testing
