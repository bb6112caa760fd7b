/*
 * Gives each test a catalog of its own and encodes entries byte by byte in their little-endian
 * layouts. Entries go into the catalog's built-in list and no catalog file is written. SetUp must
 * run before the add functions, which need catalog_, and TearDown puts the time zone back as it
 * was.
 */
#include "services/tests/catalog_support.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/byte_codec.h"

namespace qv::testing {

void CatalogFixture::SetUp() {
  if (const char* tz = std::getenv("TZ")) {
    had_tz_ = true;
    old_tz_ = tz;
  }
  // The old value was saved first, and had_tz_ tells an unset TZ from an empty one. tzset makes
  // the C library take up the change.
  setenv("TZ", "UTC", 1);
  tzset();
  catalog_ = RSC_New(dir_path(home_.sub("catalog")), "4.0a");
  RSC_SetCurrent(catalog_);
}

void CatalogFixture::TearDown() {
  RSC_Delete(catalog_);
  if (had_tz_) {
    setenv("TZ", old_tz_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

void CatalogFixture::add_text(std::uint16_t type, std::uint32_t id, const char* text) {
  // The + 1 counts the terminating zero, as text entries require: "May" is stored with length 4.
  RSC_AddFallback(catalog_, type, id, text, static_cast<std::uint16_t>(std::strlen(text) + 1));
}

void CatalogFixture::add_class(std::uint32_t id, std::uint16_t severity, std::uint32_t k0,
                               std::uint32_t k1, std::uint32_t k2) {
  // Starts zeroed because bytes 6 and 7, between the severity and k0, are not written below.
  std::uint8_t data[20] = {};
  put_le32(data, id);
  put_le16(data + 4, severity);
  put_le32(data + 8, k0);
  put_le32(data + 12, k1);
  put_le32(data + 16, k2);
  RSC_AddFallback(catalog_, RSC_TYPE_CLASS, id, data, sizeof data);
}

void CatalogFixture::add_error(std::uint32_t code, std::uint32_t class_id, std::uint32_t module_id,
                               const char* message, const char* recommendation) {
  std::uint8_t data[16];
  put_le32(data, class_id);
  put_le32(data + 4, module_id);
  put_le32(data + 8, code);
  put_le32(data + 12, code);
  // The error code doubles as the entry id, and the message and recommendation use the same id
  // under their own types.
  RSC_AddFallback(catalog_, RSC_TYPE_ERROR, code, data, sizeof data);
  add_text(RSC_TYPE_MESSAGE, code, message);
  if (recommendation) add_text(RSC_TYPE_RECOMMENDATION, code, recommendation);
}

void CatalogFixture::add_name_space(std::uint32_t entry, std::int32_t id, std::int32_t flag,
                                    std::uint32_t text_id, const char* text) {
  std::uint8_t record[12];
  put_le32(record, static_cast<std::uint32_t>(id));
  put_le32(record + 4, static_cast<std::uint32_t>(flag));
  put_le32(record + 8, text_id);
  RSC_AddFallback(catalog_, 11, entry, record, sizeof record);
  add_text(1, text_id, text);
}

}  // namespace qv::testing
