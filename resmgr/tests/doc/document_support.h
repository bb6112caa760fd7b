// What the document tests share: the program around the document (Host),
// the installation's catalog made current, and a fixture with a real
// installation registered in an installation database.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "guifw/app_message.h"
#include "guifw/tests/core/profile_app_support.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "jobnet/job_queue.h"
#include "jobnet/resource_login.h"
#include "platform/testing/scoped_home.h"
#include "resmgr/res_doc.h"
#include "resmgr/testing/resource_installation.h"
#include "services/message_catalog.h"

namespace qv::resmgr_doc_testing {

using qv::resmgr_testing::Contents;
using qv::resmgr_testing::Resource;

// The program around the document, as the tests see it.
class Host : public ZQResDocHost {
 public:
  // The pointer is set by Install and is null before it, so a document should be opened after the
  // installation is in place.
  ZQDatabasePool* GetDatabasePool() override { return pool; }
  ZQInstallationManager* GetInstallationManager() override { return manager; }
  ZQProfileApp* GetProfileApp() override { return &profile; }
  void SetStatusText(std::uint16_t pane, const std::string& text) override {
    panes[pane].push_back(text);
  }
  // Takes over the chain: the code of each entry is copied out before the chain is freed, so a
  // chain of two errors adds two entries.
  void ReportAndFree(ERRREC* chain) override {
    for (ERRREC* e = chain; e; e = e->next) reported.push_back(e->code);
    EH_Delete(chain);
  }
  // Gives the same answer to every question, so a test that expects several questions tells them
  // apart by the texts kept in asked.
  int AskUser(const std::string& text, unsigned) override {
    asked.push_back(text);
    return answer;
  }
  std::map<std::string, ZQResDoc*>& GetOpenInstallations() override { return open; }
  ZQResListFiller* GetListFiller() override { return filler; }
  // The status windows opened, by job number.
  ERRREC* OpenJobStatus(QJOB* job, ZQInstallationSession*) override {
    // Keeps the number and not the job pointer, so the check does not depend on how long the job
    // lives.
    windows.push_back(job->jobId.number);
    return nullptr;
  }
  void PostCommand(ZQResDoc*, std::uint16_t command) override { posted.push_back(command); }
  int SendToProgram(std::uint16_t program, const ZQAppMessage& message) override {
    std::uint16_t length = 0;
    const std::uint8_t* data = message.GetData(&length);
    // The data is copied into a string because the message belongs to the caller; a message
    // without data is kept as empty text.
    sent.push_back({program, message.GetCode(),
                    data ? std::string(reinterpret_cast<const char*>(data), length) : ""});
    return send_result;
  }
  struct Sent {
    std::uint16_t program, code;
    std::string data;
  };
  std::vector<Sent> sent;
  int send_result = 0;

  // Plain pointers to objects the fixture owns; Install sets them again whenever it builds a new
  // pool and manager.
  ZQDatabasePool* pool = nullptr;
  ZQInstallationManager* manager = nullptr;
  qv::testing::FileApp profile;
  std::map<std::uint16_t, std::vector<std::string>> panes;
  std::vector<std::uint32_t> reported;
  std::vector<std::string> asked;
  int answer = 7;  // No
  std::map<std::string, ZQResDoc*> open;
  ZQResListFiller* filler = nullptr;  // none: the program has no scanner
  std::vector<std::uint16_t> posted;
  std::vector<std::uint32_t> windows;
};

// Consumes the chain, so the caller must not use or free it afterwards. A null chain gives an
// empty list, which is why success is written as a comparison with Codes{}.
inline std::vector<std::uint32_t> codes(ERRREC* chain) {
  std::vector<std::uint32_t> out;
  for (ERRREC* e = chain; e; e = e->next) out.push_back(e->code);
  EH_Delete(chain);
  return out;
}
using Codes = std::vector<std::uint32_t>;

class DocumentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = home_.sub("program");
    // Only the path is set here; the directory is left to the function that makes the
    // installation.
    dir_ = home_.sub("inst");
    std::filesystem::create_directories(program_);
  }
  // The order follows the pointers: the document works through the pool and the manager, and the
  // pool was built with a pointer to the manager.
  void TearDown() override {
    doc_.reset();
    pool_.reset();
    manager_.reset();
  }
  // The installation with the contents, registered and made current.
  void Install(const Contents& contents) {
    ASSERT_EQ(qv::resmgr_testing::make_resource_installation(dir_, QV_CATALOG_DIR, contents,
                                                             "Accounting"),
              0u);
    // Registration hands back the index under which the installation database knows this entry,
    // and the manager selects the current installation by that index.
    std::uint32_t index = 0;
    ASSERT_EQ(qv::resmgr_testing::register_installation(program_, dir_, "Accounting", &index), 0u);
    manager_ = std::make_unique<ZQInstallationManager>(&table_);
    ZQPath idb;
    idb.SetText(program_.c_str());
    ASSERT_EQ(codes(manager_->OpenInstallationDatabase(idb)), Codes{});
    manager_->SetCurrentInstallation(static_cast<int>(index));
    pool_ = std::make_unique<ZQDatabasePool>(&table_, manager_.get(), nullptr);
    // The host holds copies of the pointers, so they must be renewed here after the objects are
    // replaced.
    host_.pool = pool_.get();
    host_.manager = manager_.get();
  }
  bool Open() {
    // The new document is built before the assignment destroys the old one, but the old one is
    // gone before OnNewDocument runs.
    doc_ = std::make_unique<ZQResDoc>(&host_);
    return doc_->OnNewDocument();
  }
  static Contents Three() {
    Contents c;
    c.agents = {{1, "FS1.NetWare File System", "FS1"}, {2, "PC1.Workstation Agent", "PC1"}};
    // The gap between 2 and 5 lets tests tell the highest sequence from the number of resources.
    // The last value is the id of the agent above: SYS and DATA belong to FS1, C to PC1.
    c.resources = {{1, 10, "SYS", 1}, {2, 11, "DATA", 1}, {5, 12, "C", 2}};
    return c;
  }
  // Whether another user of the databases can lock them now.
  bool CanLockFromOutside() {
    CDB* other = CDB_New(qv::testing::dir_path(dir_), "4.0a", -1, ".KVB");
    ERRREC* err = CDB_Open(other);
    // The variant without waiting returns at once when the lock is taken; a waiting one would hang
    // the test while the document holds it. The lock is tried only if the open worked.
    if (!err) err = DB_LockNoWait(other);
    // Remembered before the error is freed. A failed open gives false as well, so false does not
    // by itself mean that somebody holds the lock.
    const bool locked = err == nullptr;
    if (locked) EH_Delete(DB_Unlock(other));
    EH_Delete(err);
    EH_Delete(DB_Close(other));
    DB_Free(other);
    return locked;
  }

  // Members are destroyed in reverse order, so the home directory declared first outlives the
  // connections, the pool and the document that use files in it.
  qv::testing::ScopedHome home_;
  std::string program_, dir_;
  ZQConnectionTable table_;
  std::unique_ptr<ZQInstallationManager> manager_;
  std::unique_ptr<ZQDatabasePool> pool_;
  Host host_;
  std::unique_ptr<ZQResDoc> doc_;
};

// The installation's catalog made current, as the programs have it
// (the job programs read their parameter files with it, the history
// database creation its classification patterns).
struct CurrentCatalog {
  explicit CurrentCatalog(const std::string& dir) {
    path = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetText(path, dir.c_str());
    catalog = RSC_New(path, "4.0a");
    // A failed open is recorded as a test failure, but construction goes on and the catalog still
    // becomes current.
    EXPECT_EQ(RSC_Open(catalog), nullptr);
    // Kept so that the destructor can put the earlier catalog back; objects of this type must
    // therefore end in the reverse order of their creation.
    previous = RSC_GetCurrent();
    RSC_SetCurrent(catalog);
  }
  ~CurrentCatalog() {
    // The earlier catalog is made current before this one is deleted; the other way round the
    // current pointer would refer to freed memory for a moment.
    RSC_SetCurrent(previous);
    RSC_Delete(catalog);
  }
  PATH* path = nullptr;  // the catalog owns it
  RSC* catalog = nullptr;
  RSC* previous = nullptr;
};

}  // namespace qv::resmgr_doc_testing
