// Test support: the file-system agent in process behind a provider that
// records the logins it is offered and can answer given space figures,
// name spaces and extra resource names.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_codec.h"
#include "platform/sms/file_tsa.h"
#include "platform/sms/tsa_errors.h"

namespace qv::sms::testing {

constexpr const char* kTsaName = "TESTHOST.QVTSA";
constexpr const char* kSecret = "right-secret";

// One login as it was offered, kept whether or not the agent accepts it.
struct Attempt {
  std::string user;
  std::string secret;
};

struct Figures {
  std::uint16_t block_size;
  std::uint32_t total, free_blocks, reclaimable;
};

// The agent, recording the logins it is offered and optionally answering
// given space figures.
class ObservedTsa : public FileTsa {
 public:
  ObservedTsa(TsaConfig c, std::vector<Attempt>* log, std::optional<Figures> figures,
              std::optional<std::uint32_t> name_space, int extra_resources)
      : FileTsa(std::move(c)),
        log_(log),
        figures_(figures),
        name_space_(name_space),
        extra_resources_(extra_resources) {}
  std::int32_t ScanSupportedNameSpaces(std::uint32_t* seq, const char* res, std::uint32_t* type,
                                       char* name) override {
    // Three cases: unset leaves the scan to the base class, 0xFFFFFFFF reports none, and another
    // value is reported once. With 7, the first call gives type 7 and sets *seq to 1, and the
    // second returns -0x20030.
    if (!name_space_) return FileTsa::ScanSupportedNameSpaces(seq, res, type, name);
    if (*name_space_ == 0xFFFFFFFFu || *seq) return -0x20030;  // none, or no more
    *type = *name_space_;
    std::strcpy(name, "DOS");
    *seq = 1;
    return 0;
  }
  std::int32_t GetNameSpaceTypeInfo(std::uint32_t ns, std::uint16_t* rev, SMSTRING** a,
                                    SMSTRING** b) override {
    // An injected type number is swapped for kFsNameSpace, so the base class is asked about that
    // name space whatever number the scan reported.
    return FileTsa::GetNameSpaceTypeInfo(name_space_ ? kFsNameSpace : ns, rev, a, b);
  }
  std::int32_t ListTSResources(SMNAMENODE** out) override {
    std::int32_t c = FileTsa::ListTSResources(out);
    // Each extra name goes to the front, so two extras give R1, R0 and then the agent's own
    // resources.
    for (int i = 0; c == 0 && i < extra_resources_; ++i)
      *out = new_name_node(("R" + std::to_string(i)).c_str(), *out);
    return c;
  }
  std::int32_t ConnectToTargetService(const char* ts, const char* user,
                                      const std::uint8_t* pw) override {
    // The password starts with a two-byte little-endian length, so its text begins at pw + 2.
    // Logging comes before the base call so that refused logins are recorded too.
    log_->push_back({user, std::string(reinterpret_cast<const char*>(pw + 2), qv::get_le16(pw))});
    return FileTsa::ConnectToTargetService(ts, user, pw);
  }
  std::int32_t GetTargetResourceInfo(const char* r, std::uint16_t* bs, std::uint32_t* t,
                                     std::uint32_t* f, std::uint32_t* w4, std::uint32_t* rec,
                                     std::uint32_t* w6, std::uint32_t* w7, std::uint32_t* w8,
                                     std::uint32_t* w9) override {
    std::int32_t c = FileTsa::GetTargetResourceInfo(r, bs, t, f, w4, rec, w6, w7, w8, w9);
    // Figures are replaced after a successful base call, so its errors and the remaining outputs
    // pass through unchanged.
    if (c == 0 && figures_) {
      *bs = figures_->block_size;
      *t = figures_->total;
      *f = figures_->free_blocks;
      *rec = figures_->reclaimable;
    }
    return c;
  }

 private:
  // Not owned: it points to the Provider's attempts, so the Provider must outlive its agents.
  std::vector<Attempt>* log_;
  std::optional<Figures> figures_;
  std::optional<std::uint32_t> name_space_;
  int extra_resources_;
};

class Provider : public TsaProvider {
 public:
  // Set these before Connect: the agent gets copies of the settings and misses later changes,
  // while attempts is shared and collects the logins of all agents.
  TsaConfig config;
  std::vector<Attempt> attempts;
  std::optional<Figures> figures;
  std::optional<std::uint32_t> name_space;  // 0xFFFFFFFF: the agent reports none
  int extra_resources = 0;
  std::int32_t Connect(const char* name, Tsa** out) override {
    if (config.tsa_name != name) return kTsaErrUnreachable;
    *out = new ObservedTsa(config, &attempts, figures, name_space, extra_resources);
    return 0;
  }
  std::int32_t ListTsas(const char* pattern, SMNAMENODE** out) override {
    *out = nullptr;
    // Names are added at the front, so kTsaName comes out ahead of BAD:NAME.QVTSA when the pattern
    // fits both.
    for (const char* n : {"BAD:NAME.QVTSA", kTsaName})
      if (wildcard_match(pattern, n)) *out = new_name_node(n, *out);
    return 0;
  }
  std::int32_t ListSmdrs(const char*, SMNAMENODE** out) override {
    *out = new_name_node("TESTHOST", nullptr);
    return 0;
  }
};

}  // namespace qv::sms::testing
