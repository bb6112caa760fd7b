// Test support: machine ALPHA's file agent in this process (agent
// "ALPHA.QVTSA", target service "ALPHA", resource HOME over a directory of
// the test's home) with one login, backup / right-secret; the process's
// agent provider while it lives.
#pragma once

#include <filesystem>
#include <string>

#include "platform/sms/file_tsa.h"
#include "platform/sms/target_global.h"
#include "platform/sms/tsa_config.h"

namespace qv::testing {

class AlphaAgent {
 public:
  explicit AlphaAgent(const std::string& root) {
    qv::sms::TsaConfig config;
    config.tsa_name = "ALPHA.QVTSA";
    config.target_service = "ALPHA";
    std::filesystem::create_directories(root);
    config.resources.push_back({"HOME", root});
    std::string hash;
    ready_ = qv::sms::hash_secret("right-secret", &hash, true) == 0;
    config.users.push_back({"backup", hash});
    provider_ = std::make_unique<qv::sms::FileTsaProvider>(std::move(config));
    old_ = qv::sms::set_tsa_provider(provider_.get());
  }
  ~AlphaAgent() { qv::sms::set_tsa_provider(old_); }
  AlphaAgent(const AlphaAgent&) = delete;
  AlphaAgent& operator=(const AlphaAgent&) = delete;
  // False when the login could not be set up.
  bool ready() const { return ready_; }

 private:
  bool ready_ = false;
  std::unique_ptr<qv::sms::FileTsaProvider> provider_;
  qv::sms::TsaProvider* old_ = nullptr;
};

}  // namespace qv::testing
