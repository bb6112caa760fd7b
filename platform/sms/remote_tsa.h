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
// Threads: a RemoteTsa belongs to one thread; the provider may be called
// from several.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sms/target_global.h"
#include "platform/sms/tsa.h"
#include "platform/sms/tsa_config.h"
#include "platform/sms/tsa_link.h"

namespace qv::sms {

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

 private:
  class Call;
  std::int32_t scan_reply(const std::vector<std::uint8_t>& reply, std::uint32_t* sequence,
                          std::uint8_t** scan_info, SMNAMELIST** names);
  int fd_ = -1;
  std::unique_ptr<TsaLink> link_;  // over fd_, clear or encrypted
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
