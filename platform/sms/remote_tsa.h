// Agents reached over TCP: a Tsa whose calls travel to an agent daemon
// (tsa_daemon.h, tsa_wire.h) and the provider that connects them.
//
// RemoteTsaProvider knows agents by full name: those given to it (name,
// host, port), then those of the agents' settings (AGENTS.INI,
// tsa_config.h), and any other name is looked up in this machine's port
// registry under tsa_channel(name). Listing TSAs lists the given and the
// configured agents and this machine's own agent (its settings' name) when
// its daemon is published. A lost connection answers kTsaErrUnreachable
// from then on.
//
// The link to an agent is encrypted where this installation's link is
// configured (tsa_link.h), whatever the address; otherwise it is clear and
// allowed to loopback addresses only (kTsaErrLinkRefused elsewhere).
//
// Round trips. An open for restore (with or without a parent) waits in the
// client for the data set's bytes: the open, the data and the close of a file of
// at most kHeldWithOpen bytes travel as one request (kOpenWriteClose), and
// a larger file or a directory (a field of its bytes marks it so) opens
// with its first bytes (kOpenWrite). What the agent answers to such an
// open therefore comes back from the set's first write that goes to the
// agent, or from its close (a refused name, an item that exists in
// create-only mode...); a failure of a write held in the client comes back
// from the close. Any other call sends a waiting open first, so the agent
// sees every request in the order the caller made them. Handles are the
// client's own. An agent that does not know the batched requests is
// spoken to call by call from then on.
//
// Closes answered later (CloseDataSetLater) of such a waiting set, and of
// a set the agent has opened (a directory whose contents are written, a
// larger file), go to the agent without waiting for its answer, and so do
// the writes to a set the agent has opened, up to kClosesInFlight
// requests at a time: the
// caller goes on with its next bytes or data set while the agent writes
// these. A write's failure comes back from the set's next write or its
// close. The answers come back in order; any other call reads those
// before its own, and TakeClosed hands them on. A lost connection answers
// every close still out with kTsaErrUnreachable. Only once the agent has
// answered a batched request is a close sent this way.
//
// An agent that takes closes later (kLinkClosesLater) is sent these closes
// as kOpenWriteCloseLater and kCloseDataSetLater: it finishes the sets on
// its own threads while it serves the next requests, and their answers
// come with a kTakeClosed sent after every kClosesPerTake of them (its
// answer read in its turn, as a write's), or when the caller waits for
// them (TakeClosed with wait, or more than kClosesUnanswered unanswered).
// Whatever way a close goes, TakeClosed hands the answers on in the order
// of the closes.
//
// Threads: a RemoteTsa belongs to one thread; the provider may be called
// from several.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sms/target_global.h"
#include "platform/sms/tsa.h"
#include "platform/sms/tsa_config.h"
#include "platform/sms/tsa_errors.h"
#include "platform/sms/tsa_link.h"
#include "platform/sms/tsa_wire.h"

namespace qv::sms {

// The most bytes of a data set that wait in the client with its open.
inline constexpr std::size_t kHeldWithOpen = 64 * 1024;
// The most closes whose answers are still to come.
inline constexpr std::size_t kClosesInFlight = 64;
// Closes sent later between two kTakeClosed requests, and the most left
// unanswered before the client waits for them.
inline constexpr std::size_t kClosesPerTake = 32;
inline constexpr std::size_t kClosesUnanswered = 512;

class RemoteTsa : public Tsa {
 public:
  // Connects and greets the agent; *code gets 0 or the failure.
  RemoteTsa(const RemoteAgent& agent, std::int32_t* code);
  ~RemoteTsa() override;
  RemoteTsa(const RemoteTsa&) = delete;
  RemoteTsa& operator=(const RemoteTsa&) = delete;

  std::int32_t BuildResourceList() override;
  std::int32_t CloseDataSet(std::uint32_t* handle) override;
  std::int32_t ConnectToTargetService(const char* target_service, const char* user,
                                      const std::uint8_t* password) override;
  std::int32_t GetErrorText(std::int32_t code, char* buffer) override;
  std::int32_t DeleteDataSet(std::uint32_t sequence) override;
  std::int32_t ListTSResources(SMNAMENODE** out) override;
  std::int32_t ListTargetServices(const char* pattern, SMNAMENODE** out) override;
  std::int32_t GetNameSpaceTypeInfo(std::uint32_t name_space, std::uint16_t* reversed,
                                    SMSTRING** first_separator,
                                    SMSTRING** second_separator) override;
  std::int32_t OpenDataSetForRestore(std::uint32_t parent, const SMNAMELIST* names,
                                     std::uint32_t mode, std::uint32_t* handle) override;
  std::int32_t ReleaseTargetService() override;
  std::int32_t ReturnToParent(std::uint32_t* sequence) override;
  std::int32_t ScanDataSetBegin(const SMNAMELIST* start, const void* scan_control,
                                const void* selection, std::uint32_t* sequence,
                                std::uint8_t** scan_info, SMNAMELIST** names) override;
  std::int32_t ScanDataSetEnd(std::uint32_t* sequence, std::uint8_t** scan_info,
                              SMNAMELIST** names) override;
  std::int32_t ScanSupportedNameSpaces(std::uint32_t* sequence, const char* resource,
                                       std::uint32_t* name_space, char* name) override;
  std::int32_t ScanNextDataSet(std::uint32_t* sequence, std::uint8_t** scan_info,
                               SMNAMELIST** names) override;
  std::int32_t PrepareRestore(std::uint32_t a, std::uint32_t b, std::uint32_t c) override;
  std::int32_t GetTargetResourceInfo(const char* resource, std::uint16_t* block_size,
                                     std::uint32_t* total_blocks, std::uint32_t* free_blocks,
                                     std::uint32_t* fourth, std::uint32_t* reclaimable_blocks,
                                     std::uint32_t* sixth, std::uint32_t* seventh,
                                     std::uint32_t* eighth, std::uint32_t* ninth) override;
  std::int32_t GetTargetServiceType(const char* target_service, char* type, char* version) override;
  std::int32_t GetUnsupportedOptions(std::uint32_t* backup_options,
                                     std::uint32_t* restore_options) override;
  std::int32_t WriteDataSet(std::uint32_t handle, std::uint32_t count,
                            const std::uint8_t* data) override;
  void CloseDataSetLater(std::uint32_t* handle, std::uint64_t ticket) override;
  void TakeClosed(bool wait, std::vector<ClosedSet>* out) override;

  // Requests sent to the agent so far (the greeting included).
  std::uint64_t requests() const { return requests_; }

 private:
  // A data set as the client knows it.
  struct Set {
    std::uint32_t agent = 0;   // the agent's handle; 0 while the open waits
    std::uint32_t parent = 0;  // the agent's handle of the parent
    std::vector<std::uint8_t> names;
    std::uint32_t mode = 0;
    std::vector<std::uint8_t> held;  // bytes waiting with the open
    // The agent's answer to an open sent on behalf of another call, given
    // to the set's next write or close.
    std::int32_t failed = 0;
    bool failure_told = false;
    // Its open went without waiting for its answer: until that comes, the
    // set is the agent's last opened (agent is kLastOpenedHandle).
    bool open_in_flight = false;
  };
  std::int32_t exchange(const WireWriter& request, std::vector<std::uint8_t>* results);
  // Sends the request and takes its reply, after the answers of the closes
  // in flight.
  std::int32_t round_trip(const WireWriter& request, std::vector<std::uint8_t>* results);
  // Takes the answer of the oldest request in flight.
  void take_close_answer();
  // Takes the answers of every request in flight.
  void take_answers_in_flight();
  // A request sent without waiting for its answer: a close answered in its
  // turn (the oldest such close of later_), a write (the client's handle of
  // its set), an open, or a kTakeClosed.
  struct InFlight {
    bool close = false;
    bool plain_close = false;  // kCloseDataSet, else kOpenWriteClose
    std::uint32_t write_of = 0;
    // An open with its first bytes (kOpenWrite) of a set (the client's
    // handle), whose answer gives the agent's handle.
    std::uint32_t open_of = 0;
    bool take = false;
  };
  // A close answered later, in the order of the closes.
  struct Later {
    enum class State { kDone, kInTurn, kTaken };
    State state = State::kDone;  // kTaken: answered through kTakeClosed
    // Its code is still to come with a kTakeClosed (it may be known
    // before: a failure of the set's writes is its answer).
    bool awaits_take = false;
    std::uint64_t ticket = 0;
    std::int32_t code = 0;
    // A plain close of a set the agent has opened (the client's handle),
    // and the failure of its open or writes that is its answer.
    std::uint32_t close_of = 0;
    std::int32_t failed = 0;
    void answer(std::int32_t c) {
      code = c != kTsaErrUnreachable && failed ? failed : c;
      state = State::kDone;
    }
  };
  // A failure of a set's open or write whose close has gone: its answer.
  void fail_close_of(std::uint32_t set, std::int32_t code);
  // Sends a kTakeClosed; with wait, takes every answer in flight and so
  // every close sent later.
  void take_closed(bool wait);
  // The answer of a kTakeClosed.
  void take_closed_answer(std::int32_t code, const std::vector<std::uint8_t>& results);
  // The connection is gone: every close it was to answer is unreachable.
  void lost();
  // Whether the waiting open of set may go without waiting for its answer:
  // a file (never a directory: what the agent answers to a directory's
  // open decides on its contents), to an agent that names sets by
  // kLastOpenedHandle. first: bytes of the set not yet held.
  bool open_can_go_later(const Set& set, const std::uint8_t* first, std::size_t n) const;
  // Sends the waiting open with the bytes held, its answer taken later.
  std::int32_t send_waiting_later();
  // Takes answers until no set is named by kLastOpenedHandle: before an
  // open is sent (the agent's last opened changes with it).
  void resolve_last_opened();
  // The answer to an open sent without waiting.
  void take_open_answer(const InFlight& sent, std::int32_t code,
                        const std::vector<std::uint8_t>& results);
  // Sends the waiting open (with the bytes held, when with_held) and
  // returns the agent's code for it (open or write).
  std::int32_t send_waiting(bool with_held);
  std::int32_t write_chunks(std::uint32_t agent, std::uint32_t count, const std::uint8_t* data);
  std::int32_t scan_reply(const std::vector<std::uint8_t>& reply, std::uint32_t* sequence,
                          std::uint8_t** scan_info, SMNAMELIST** names);
  int fd_ = -1;
  std::unique_ptr<TsaLink> link_;  // over fd_, clear or encrypted
  std::uint64_t requests_ = 0;
  std::unordered_map<std::uint32_t, Set> sets_;
  std::uint32_t next_handle_ = 1;
  std::uint32_t waiting_ = 0;  // the handle whose open waits, or 0
  bool batching_ = true;
  bool batched_known_ = false;       // the agent has answered a batched request
  std::uint32_t link_features_ = 0;  // what the agent's hello told (kLinkLastOpened)
  std::uint32_t last_opened_ = 0;    // the set named by kLastOpenedHandle, or 0
  std::deque<InFlight> in_flight_;   // oldest first
  std::deque<Later> later_;          // oldest first
  // Closes whose codes are still to come with a kTakeClosed: those of
  // later_ that await them, and dropped_ answered early and handed on.
  std::size_t taken_ = 0;
  std::size_t dropped_ = 0;
  std::size_t since_take_ = 0;  // closes sent later since the last kTakeClosed
  // What the last scan call handed out (ours until the next call or end).
  std::uint8_t* info_ = nullptr;
  SMNAMELIST* names_ = nullptr;
};

// The client side's TLS context of this installation (tsa_link.h), loaded
// once per credentials directory. 0, or kTsaErrConfig when the link is
// configured but its files are missing or unusable.
std::int32_t client_link_context(std::shared_ptr<const LinkContext>* out);

class RemoteTsaProvider : public TsaProvider {
 public:
  explicit RemoteTsaProvider(std::vector<RemoteAgent> agents = {}) : agents_(std::move(agents)) {}
  std::int32_t Connect(const char* tsa_name, Tsa** out) override;
  std::int32_t ListTsas(const char* pattern, SMNAMENODE** out) override;
  std::int32_t ListSmdrs(const char* pattern, SMNAMENODE** out) override;

 private:
  std::int32_t locate(const std::string& name, RemoteAgent* agent);
  std::vector<RemoteAgent> known_agents();
  std::mutex mutex_;
  std::vector<RemoteAgent> agents_;
};

}  // namespace qv::sms
