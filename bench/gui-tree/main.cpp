// bench-gui-tree: the resource manager's protected-resource tree of an
// installation with 10^3, 10^4 and 10^5 protected resources, built by the
// document (databases opened for reading, every DBVOLUME in sequence order
// with its DBTS, the tree grouped, inserted and expanded, the databases
// closed) and shown (the tree view drawn offscreen), beside a plain ISAM
// scan of the same records (the DBVOLUME records in sequence order, each
// with its DBTS looked up by identifier) in one run.
//
// Goal: the tree costs at most 3 times the scan and grows linearly. The
// columns: the scan, the tree built, the tree shown (one paint of the view,
// which measures the width of every line below its top), and the two ratios
// to the scan (tree/x: built; shown/x: built and shown).
//
// Sizes: 10^3, 3*10^3, 10^4 and 3*10^4 resources. 10^5 protected
// resources cannot be stored: a DBVOLUME's identifier and sequence are
// 16-bit numbers (at most 32,767 positive sequences), and the tree model
// holds at most 50,000 items.
//
// Usage: bench-gui-tree [--max N] [--rounds R]   (default 30000, 3 rounds;
// the best round counts)
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/gui_harness.h"
#include "database/isam/isam.h"
#include "database/system_control.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "jobnet/resource_login.h"
#include "platform/byte_codec.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"
#include "resmgr/res_doc.h"
#include "resmgr/res_tree_view.h"
#include "resmgr/testing/resource_installation.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Host : public ZQResDocHost {
 public:
  ZQDatabasePool* GetDatabasePool() override { return pool; }
  ZQInstallationManager* GetInstallationManager() override { return manager; }
  ZQProfileApp* GetProfileApp() override { return nullptr; }
  void SetStatusText(std::uint16_t, const std::string&) override {}
  void ReportAndFree(ERRREC* chain) override {
    if (chain) last_error = chain->code;
    EH_Delete(chain);
  }
  int AskUser(const std::string&, unsigned) override { return 7; }
  std::map<std::string, ZQResDoc*>& GetOpenInstallations() override { return open; }
  ZQDatabasePool* pool = nullptr;
  ZQInstallationManager* manager = nullptr;
  std::map<std::string, ZQResDoc*> open;
  std::uint32_t last_error = 0;
};

// The plain scan: every DBVOLUME in sequence order and its DBTS.
std::size_t scan(const std::string& dir) {
  PATH* path = PATH_New(1024);
  PATH_SetText(path, dir.c_str());
  CDB* db = CDB_New(path, "4.0a", -1, ".KVB");
  std::size_t count = 0;
  if (EH_Consume(CDB_Open(db)) == 0 && EH_Consume(DB_OpenTables(db)) == 0) {
    qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE));
    qv::RecordPtr<DBTS> ts(DBTS_New(db, CDB_KEY_TS_ID));
    ERRREC* chain = nullptr;
    for (chain = DBREC_Search(volume.get(), DBKEY_First, DBKEY_Next); !chain;
         chain = DBREC_Search(volume.get(), DBKEY_Next, DBKEY_Next)) {
      qv::put_le32(ts->current->data + dbts::kId,
                   qv::get_le32(volume->current->data + dbvolume::kTsId));
      EH_Delete(DBREC_Search(ts.get(), DBKEY_Find, DBKEY_Next));
      ++count;
    }
    EH_Delete(chain);
  }
  EH_Delete(DB_Close(db));
  DB_Free(db);
  return count;
}

struct Row {
  std::size_t resources;
  double scan_ms;
  double tree_ms;
  double show_ms;
  std::uint32_t lines;
  std::uint32_t error;
};

}  // namespace

int main(int argc, char** argv) {
  qv::bench::GuiBench bench(argc, argv, "bench-gui-tree", 30000);
  if (bench.status()) return bench.status();
  const std::size_t max = bench.max();
  const int rounds = bench.rounds();
  const std::string& home = bench.home();

  std::vector<Row> rows;
  const std::string program = home + "/program";
  fs::create_directories(program);
  std::uint32_t index = 0;
  for (std::size_t n : {1000, 3000, 10000, 30000}) {
    if (n > max) break;
    const std::string dir = home + "/inst" + std::to_string(n);
    qv::resmgr_testing::Contents contents;
    contents.agents = qv::resmgr_testing::agents_of_every_kind(std::max<std::size_t>(24, n / 100));
    contents.resources = qv::resmgr_testing::many_resources(n, contents.agents);
    if (qv::resmgr_testing::make_resource_installation(dir, QV_CATALOG_DIR, contents, "Bench") !=
            0 ||
        qv::resmgr_testing::register_installation(program, dir, "Bench", &index) != 0) {
      std::fprintf(stderr, "bench-gui-tree: the installation of %zu resources\n", n);
      return 1;
    }
    ZQConnectionTable table;
    ZQInstallationManager manager(&table);
    ZQPath idb;
    idb.SetText(program.c_str());
    EH_Delete(manager.OpenInstallationDatabase(idb));
    manager.SetCurrentInstallation(static_cast<int>(index));
    ZQDatabasePool pool(&table, &manager, nullptr);
    Host host;
    host.pool = &pool;
    host.manager = &manager;
    Row row{n, 1e300, 1e300, 1e300, 0, 0};
    {
      ZQResDoc doc(&host);
      // The first open also brings each workstation's restrict flag in line.
      doc.OnNewDocument();
      ZQResTreeView view;
      view.AttachDocument(&doc);
      view.resize(320, 600);
      view.OnInitialUpdate();
      for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        const std::size_t scanned = scan(dir);
        row.scan_ms = std::min(row.scan_ms, ms_since(start));
        if (scanned != n) std::fprintf(stderr, "scanned %zu of %zu\n", scanned, n);
        start = Clock::now();
        ERRREC* chain = doc.OpenDatabases(0);
        if (!chain) chain = doc.BuildTree();
        EH_Append(&chain, doc.CloseDatabases());
        row.tree_ms = std::min(row.tree_ms, ms_since(start));
        row.error = chain ? chain->code : 0;
        EH_Delete(chain);
        start = Clock::now();
        view.update();
        (void)view.grab();
        row.show_ms = std::min(row.show_ms, ms_since(start));
        row.lines = doc.GetTreeModel()->GetLineCount();
      }
      view.AttachDocument(nullptr);
    }
    rows.push_back(row);
  }
  std::printf("%10s %10s %10s %10s %8s %8s %8s  %s\n", "resources", "scan ms", "tree ms", "show ms",
              "tree/x", "shown/x", "lines", "result");
  for (const Row& r : rows) {
    char result[64] = "ok";
    if (r.error)
      std::snprintf(result, sizeof result, "refused %06X", static_cast<unsigned>(r.error));
    std::printf("%10zu %10.1f %10.1f %10.1f %8.2f %8.2f %8u  %s\n", r.resources, r.scan_ms,
                r.tree_ms, r.show_ms, r.tree_ms / r.scan_ms, (r.tree_ms + r.show_ms) / r.scan_ms,
                r.lines, result);
  }
  for (std::size_t i = 1; i < rows.size(); ++i)
    std::printf("growth %zu -> %zu: tree x%.1f, scan x%.1f\n", rows[i - 1].resources,
                rows[i].resources, rows[i].tree_ms / rows[i - 1].tree_ms,
                rows[i].scan_ms / rows[i - 1].scan_ms);
  return 0;
}
