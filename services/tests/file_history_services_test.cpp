// File history creation in a real installation: the catalog's name spaces
// and pattern texts and the process's current System Control Database, as
// a program has them once its catalog is current and its installation open.
#include "services/file_history_services.h"

#include <gtest/gtest.h>

#include <cstring>

#include "database/file_history.h"
#include "database/path_table.h"
#include "database/system_control.h"
#include "database/tests/history_support.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"
#include "services/message_catalog.h"
#include "services/name_space_catalog.h"
#include "services/tests/catalog_support.h"

namespace {

unsigned consume(ERRREC* err) { return EH_Consume(err); }

class FileHistoryServices : public qv::testing::CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    add_text(1, HDB_PATTERN_OS2, "*OS?2*");
    add_text(1, HDB_PATTERN_DOS, "*DOS*");
    add_text(1, HDB_PATTERN_NETWARE, "*NetWare*");
    add_text(1, HDB_PATTERN_SERVER, "*Windows NT*");
    add_text(1, HDB_PATTERN_REGISTRY, "*Registry*");
    add_name_space(82, 0, 0, 500, "DOS Name Space");
    add_name_space(83, 2, 1, 501, "NFS");

    cdb_ = CDB_New(qv::testing::dir_path(home_.sub("inst")), "4.0a", -1, ".KVB");
    ASSERT_NE(cdb_, nullptr);
    ASSERT_EQ(consume(CDB_Create(cdb_)), 0u);
    ASSERT_EQ(consume(DB_OpenTables(cdb_)), 0u);
    add_volume(4, "NetWare File System", "SRV1", 1, "SYS:", 1);
    add_volume(5, "Registry Agent", "WS2", 2, "Registry", 0);
    ASSERT_EQ(consume(DB_Unlock(cdb_)), 0u);
  }
  void TearDown() override {
    CDB_SetCurrent(nullptr);
    EXPECT_EQ(consume(DB_Close(cdb_)), 0u);
    DB_Free(cdb_);
    CatalogFixture::TearDown();
  }
  // A target service and one resource of it.
  void add_volume(std::uint32_t ts_id, const char* tsa, const char* ts, std::int16_t id,
                  const char* resource, std::uint8_t is_volume) {
    qv::CdbRecordPtr t(DBTS_New(cdb_, CDB_KEY_TS_ID));
    std::memset(t->current->data, 0, dbts::kSize);
    qv::put_le32(t->current->data + dbts::kId, ts_id);
    std::strcpy(reinterpret_cast<char*>(t->current->data + dbts::kTsaName), tsa);
    std::strcpy(reinterpret_cast<char*>(t->current->data + dbts::kTsName), ts);
    ASSERT_EQ(consume(DBREC_Write(t.get())), 0u);
    qv::CdbRecordPtr v(DBVOLUME_New(cdb_, CDB_KEY_VOLUME_ID));
    std::uint8_t* d = v->current->data;
    std::memset(d, 0, dbvolume::kSize);
    qv::put_le16(d, static_cast<std::uint16_t>(id));
    qv::put_le16(d + 2, static_cast<std::uint16_t>(id));
    std::strcpy(reinterpret_cast<char*>(d + dbvolume::kResourceName), resource);
    d[dbvolume::kIsVolume] = is_volume;
    qv::put_le32(d + dbvolume::kTsId, ts_id);
    ASSERT_EQ(consume(DBREC_Write(v.get())), 0u);
  }
  // Classification reads the stored resource name, which creation copies
  // from the resource name first; so do these.
  HDB* make(const char* resource, const char* dir = "hdb") {
    HDB* db = HDB_New(qv::testing::dir_path(home_.sub(dir)), resource, "4.0a", -1, ".KVB");
    std::strcpy(db->storedResourceName, db->resourceName);
    return db;
  }

  CDB* cdb_ = nullptr;
};

TEST_F(FileHistoryServices, ResourcesAreClassifiedByTheCurrentInstallation) {
  HDB* none = make("[NetWare File System]SRV1/SYS:");
  // No installation open yet: a clear error, no files left behind.
  EXPECT_EQ(consume(HDB_Create(none)), DB_ERR_NO_INSTALLATION);
  EXPECT_FALSE(none->verified);
  DB_Free(none);

  CDB_SetCurrent(cdb_);
  HDB* db = make("[NetWare File System]SRV1/SYS:");
  std::uint32_t mask = 0;
  ASSERT_EQ(consume(HDB_ClassifyResource(db, &mask)), 0u);
  EXPECT_EQ(mask & ~HDB_KIND_INSTALL_VOLUME,
            HDB_KIND_VOLUME | HDB_KIND_DATABASES | HDB_KIND_NETWARE_SPECIAL | HDB_KIND_SYS_VOLUME);
  ASSERT_EQ(consume(HDB_Create(db)), 0u);
  ASSERT_EQ(consume(DB_OpenTables(db)), 0u);
  // The volume's rules are stored: the root's "*" among them.
  EXPECT_GT(qv::testing::count_keys(db, HDB_KEY_RULE, 8), 15);
  EXPECT_EQ(consume(DB_Close(db)), 0u);
  EXPECT_EQ(consume(DB_Unlock(db)), 0u);
  DB_Free(db);

  // A registry resource of a workstation: not a volume, the registry rules.
  HDB* reg = make("[Registry Agent]WS2/Registry", "hdb2");
  ASSERT_EQ(consume(HDB_ClassifyResource(reg, &mask)), 0u);
  EXPECT_EQ(mask, HDB_KIND_NOT_VOLUME | HDB_KIND_WIN95_REGISTRY);
  // A resource the installation does not know: no kinds, no error.
  HDB* other = make("[NetWare File System]SRV9/VOL:");
  ASSERT_EQ(consume(HDB_ClassifyResource(other, &mask)), 0u);
  EXPECT_EQ(mask, 0u);
  DB_Free(reg);
  DB_Free(other);
}

TEST_F(FileHistoryServices, TheNameSpaceEntryGivesTheCaseFlag) {
  HDB* db = make("[T]S/V:");
  HDB_SetNameSpace(db, nullptr, 2);
  EXPECT_EQ(db->nameSpace, 2);
  EXPECT_NE(db->nameCase, 0);
  HDB_SetNameSpace(db, catalog_, 0);
  EXPECT_EQ(db->nameCase, 0);
  db->nameCase = 1;
  HDB_SetNameSpace(db, catalog_, 77);  // not in the catalog: reported, flag 0
  EXPECT_EQ(db->nameSpace, 77);
  EXPECT_EQ(db->nameCase, 0);
  std::int32_t flag = 0;
  EXPECT_NE(consume(qv::hdb_catalog_name_space(catalog_, 77, &flag)), 0u);
  DB_Free(db);
}

}  // namespace
