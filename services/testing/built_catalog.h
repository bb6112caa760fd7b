// Test support: the message catalog of this build, opened and made the
// current catalog for the length of a test (a fresh QUORVANDEL_HOME of its
// own too), and whether it holds a text. The test's target defines
// QV_CATALOG_DIR, the directory the build writes the catalog to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "platform/testing/scoped_home.h"
#include "services/message_catalog.h"

#ifndef QV_CATALOG_DIR
#error "the test's target defines QV_CATALOG_DIR"
#endif

namespace qv::testing {

class BuiltCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog_ = RSC_New(qv::testing::dir_path(QV_CATALOG_DIR), "4.0a");
    ASSERT_EQ(EH_Consume(RSC_OpenDatabase(catalog_)), 0u);
    RSC_SetCurrent(catalog_);
  }
  void TearDown() override {
    RSC_SetCurrent(nullptr);
    EH_Delete(RSC_Close(catalog_));
    RSC_Delete(catalog_);
  }
  bool has_text(std::uint16_t type, std::uint32_t id) {
    char* text = nullptr;
    ERRREC* err = RSC_GetText(catalog_, &text, type, id);
    MEM_Free(text);
    return EH_Consume(err) == 0;
  }
  qv::testing::ScopedHome home_;
  RSC* catalog_ = nullptr;
};

}  // namespace qv::testing
