// Test support for the foundation services: the ISAM engine started once per
// program, and a fixture with its own QUORVANDEL_HOME, the UTC zone and a
// current catalog over an empty directory (built-in entries only) to which a
// test adds entries of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "database/testing/db_testing.h"
#include "foundation/path.h"
#include "platform/testing/scoped_home.h"
#include "services/message_catalog.h"

namespace qv::testing {

class CatalogFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void add_text(std::uint16_t type, std::uint32_t id, const char* text);
  void add_class(std::uint32_t id, std::uint16_t severity, std::uint32_t k0, std::uint32_t k1,
                 std::uint32_t k2);
  // An error entry {class, module-name id, code, code}, its message and, when
  // given, its recommendation.
  void add_error(std::uint32_t code, std::uint32_t class_id, std::uint32_t module_id,
                 const char* message, const char* recommendation = nullptr);
  // A name-space entry (type 11) and its name text.
  void add_name_space(std::uint32_t entry, std::int32_t id, std::int32_t flag,
                      std::uint32_t text_id, const char* text);

  ScopedHome home_;
  RSC* catalog_ = nullptr;
  std::string old_tz_;
  bool had_tz_ = false;
};

}  // namespace qv::testing
