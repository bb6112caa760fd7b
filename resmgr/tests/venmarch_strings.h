// Test support: the built resource module as the current resources of the
// test program, for the string table the tree and the document read.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/gui/resource_module.h"

namespace qv::resmgr_testing {

class VenmarchStrings : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    module_ = qv::gui::ResourceModule::Open(QV_VENMARCH_PATH, &error);
    ASSERT_TRUE(module_) << error;
    qv::gui::SetCurrentResources(module_.get());
  }
  void TearDown() override {
    qv::gui::SetCurrentResources(nullptr);
    module_.reset();
  }

 private:
  std::unique_ptr<qv::gui::ResourceModule> module_;
};

inline const ::testing::Environment* const kVenmarchStrings =
    ::testing::AddGlobalTestEnvironment(new VenmarchStrings);

}  // namespace qv::resmgr_testing
