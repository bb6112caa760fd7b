// qv-demo: runs, on the embedded defaults, what the system can do so far, and
// says what each step shows.
//
//   1. An installation directory with the message catalog built from
//      catalog/*.cat, opened and checked for its version.
//   2. The error manager with the installation's shared error log ZOR_LOG.
//   3. A database of the installation created, locked, written through the
//      ISAM engine, and read back by a second reader.
//   4. An error chain from a database that does not exist, reported with its
//      catalog texts to standard output and to the error log.
//   5. A tape drive of the SCSI device emulator found by kestrin's scan,
//      identified by its INQUIRY, written, rewound and read back.
//   6. The main job: a directory tree written onto an emulated tape with
//      qv-mkmedia, a restore job queued, the job server emulator running
//      brastel, which restores the tree through the file agent qv-tsa while
//      qv-monitor follows it; the restored tree compared with the original.
//   7. That installation made ready for the resource manager tolvane
//      (registered, the user its administrator, the user's current
//      installation in a home of its own); the command that starts tolvane
//      on it is printed at the end.
//
// Usage: qv-demo [DIRECTORY]   (default: $QUORVANDEL_HOME/demo)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/isam/isam.h"
#include "emulators/scsi/clock.h"
#include "emulators/scsi/emulator.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "platform/os/home.h"
#include "platform/scsiport/scsi_port.h"
#include "scsi/scsi_device.h"
#include "scsi/tape_drive.h"
#include "scsi/tape_pool.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"
#include "tools/demo/resmgr_demo.h"
#include "tools/demo/restore_demo.h"

namespace {

namespace fs = std::filesystem;

int g_failures = 0;

void step(const char* title) { std::printf("\n== %s\n", title); }

void check(bool ok, const std::string& what) {
  std::printf("   %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++g_failures;
}

PATH* path_of(const std::string& text) {
  PATH* p = PATH_New(1024);
  PATH_SetText(p, text.c_str());
  return p;
}

// Reports a chain through the error manager; true when there was none.
bool ok_or_report(ERRREC* chain) {
  if (!chain) return true;
  EHMGR_ReportAndFree(EHMGR_Get(), chain);
  return false;
}

void demo_catalog(const std::string& inst) {
  step("Message catalog");
  for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"}) {
    std::error_code ec;
    fs::copy_file(std::string(QV_CATALOG_DIR) + "/" + name, inst + "/" + name,
                  fs::copy_options::overwrite_existing, ec);
    check(!ec, std::string("installed ") + name + " into the installation");
  }
  RSC* catalog = RSC_New(path_of(inst), "4.0a");
  RSC_SetCurrent(catalog);
  check(ok_or_report(RSC_Open(catalog)), "the catalog opens and has the expected version 4.0a");
  char* text = nullptr;
  if (ERRREC* err = RSC_GetText(catalog, &text, RSC_TYPE_MESSAGE, EH_Code(8, 25))) {
    EH_Delete(err);
  }
  check(text != nullptr, std::string("message DB-25 reads: ") + (text ? text : "(none)"));
  MEM_Free(text);
}

void demo_error_manager(const std::string& inst, LOGFILE* log) {
  step("Error manager and the shared error log");
  log->path = path_of(inst + "/ZOR_LOG");
  EHMGR* manager = EHMGR_New(path_of(inst), log, nullptr);
  EHMGR_SetApplicationName(manager, "QV-DEMO");
  EHMGR_Set(manager);
  check(true, "reports go to standard output and to " + inst + "/ZOR_LOG");
}

void demo_database(const std::string& inst) {
  step("A database of the installation through the ISAM engine");
  const std::string dir = inst + "/eligible";
  fs::remove_all(dir);
  qv::DbPtr writer(EFDB_New(path_of(dir), "4.0a", -1, ".KVB"));
  bool ok = ok_or_report(DB_Create(writer.get()));
  check(ok, "Eligible File Database created in " + dir + " (locked by its creator)");
  if (ok) {
    const int index = writer->baseFileNumber + 53;
    const int data = writer->baseFileNumber + 52;
    ok = ok_or_report(writer->OpenTables());
    int written = 0;
    for (int i = 0; ok && i < 100; ++i) {
      char record[64] = {};
      std::snprintf(record, sizeof record, "file %03d of the demo resource", i);
      std::uint32_t pos = CT_NewVarRecord(data, sizeof record);
      if (pos == 0 || CT_WriteVarRecord(data, pos, record, sizeof record) != 0) break;
      std::uint8_t key[8] = {};
      qv::put_be32(key, static_cast<std::uint32_t>(i * 37 % 100));
      if (CT_AddKey(index, key, pos, 0) != 0) break;
      ++written;
    }
    check(written == 100, std::to_string(written) + " records and keys written under the lock");
    ok_or_report(DB_Unlock(writer.get()));
    ok_or_report(writer->Close());
  }

  qv::DbPtr reader(EFDB_New(path_of(dir), "4.0a", -1, ".KVB"));
  bool verified = ok_or_report(reader->Verify()) && ok_or_report(reader->OpenTables());
  check(verified, "a second reader verifies and opens it without a lock");
  if (verified) {
    const int index = reader->baseFileNumber + 53;
    const int data = reader->baseFileNumber + 52;
    std::uint8_t key[8];
    int count = 0;
    std::uint32_t last = 0;
    bool ordered = true;
    for (std::uint32_t pos = CT_FirstKey(index, key); pos != 0; pos = CT_NextKey(index, key)) {
      std::uint32_t k = qv::get_be32(key);
      if (count > 0 && k < last) ordered = false;
      last = k;
      ++count;
    }
    check(count == 100 && ordered,
          "an ordered scan of the index meets " + std::to_string(count) + " keys in key order");
    std::uint8_t probe[8] = {};
    qv::put_be32(probe, 42);
    std::uint8_t found[8];
    std::uint32_t pos = CT_FindKeyGE(index, probe, found);
    char record[64] = {};
    bool read = pos != 0 && CT_ReadVarRecord(data, pos, record, sizeof record) == 0;
    record[sizeof record - 1] = '\0';
    check(read, std::string("key 42 leads to the record \"") + record + "\"");
    ok_or_report(reader->Close());
  }
}

void demo_error_report(const std::string& inst) {
  step("An error chain reported with its catalog texts");
  qv::DbPtr missing(EFDB_New(path_of(inst + "/no-such-database"), "4.0a", -1, ".KVB"));
  ERRREC* chain = missing->Verify();
  check(chain && EH_Contains(chain, EH_Code(8, 24)),
        "verifying a database that is not there gives DB-24; its report follows");
  EHMGR_ReportAndFree(EHMGR_Get(), chain);
  std::printf("\n");
  std::ifstream log(inst + "/ZOR_LOG");
  std::stringstream text;
  text << log.rdbuf();
  // Only texts the report never wraps: the description's line breaks move
  // with the length of the installation's path.
  const std::string logged = text.str();
  bool whole = true;
  for (const char* part : {"TIME:", "APPLICATION:    QV-DEMO", "OPERATION ID:", ")   DB-24 ",
                           ")   DB-21 ", ")   CT-12 ", ")   NT-2 "}) {
    whole = whole && logged.find(part) != std::string::npos;
  }
  check(whole, "the error log holds the same report, with TIME, APPLICATION and OPERATION ID");
}

void demo_tape(const std::string& inst) {
  step("A tape drive of the SCSI device emulator driven by kestrin");
  qv::emul::SystemClock clock;
  qv::emul::Emulator emulator(clock);
  emulator.add_adapter("qvemul", 7);
  qv::emul::TapeDriveConfig cfg;
  cfg.model = *qv::emul::find_tape_model("exabyte-exb-8200");
  emulator.add_tape(0, 2, 0, cfg);
  std::string err;
  fs::remove(inst + "/tape.qvtape");
  check(emulator.insert_tape(0, 2, 0, inst + "/tape.qvtape", &err),
        "a blank cartridge in the emulated drive at adapter 0, target 2");
  qv::scsiport::install_port(emulator.port());

  std::uint32_t code = 1;
  SHA* sha = SHA_New(&code, 0);
  TDP* pool = TDP_New();
  if (code == 0) code = TDP_AddAll(pool, TDRV_c_SupportedDrives(), sha);
  TDRV* drive = nullptr;
  if (code == 0 && pool->count == 1) {
    if (ERRREC* e = CL_Get(pool, 0, &drive)) {
      EH_Delete(e);
      drive = nullptr;
    }
  }
  check(drive != nullptr, "the scan of the adapter found one supported tape drive");
  if (drive) {
    char vendor[9] = {}, product[17] = {};
    const bool named = SDEV_VendorName(drive, vendor) == 0 && SDEV_ProductName(drive, product) == 0;
    check(named, std::string("INQUIRY: vendor \"") + vendor + "\", product \"" + product + "\"");
    (void)SDEV_IsReady(drive);  // meets the unit attention of the cartridge just loaded
    bool ok = SDEV_IsReady(drive) == 0 && drive->PrepareMedia() == 0 && drive->SetBlockSize(0) == 0;
    std::vector<std::vector<std::uint8_t>> blocks;
    for (int i = 0; ok && i < 3; ++i) {
      blocks.emplace_back(1024 * (i + 1), static_cast<std::uint8_t>(0x41 + i));
      ok =
          drive->Write(blocks.back().data(), static_cast<std::uint32_t>(blocks.back().size())) == 0;
    }
    ok = ok && TDRV_WriteFileMark(drive, 1) == 0 && drive->Rewind(0) == 0;
    check(ok, "three variable blocks and a file mark written, tape rewound");
    int same = 0;
    for (auto& b : blocks) {
      std::vector<std::uint8_t> back(b.size(), 0);
      if (drive->Read(back.data(), static_cast<std::uint32_t>(back.size())) == 0 && back == b) {
        ++same;
      }
    }
    std::vector<std::uint8_t> more(1024);
    const bool mark = drive->Read(more.data(), 1024) == TD_ERR_FILEMARK;
    check(same == 3 && mark,
          std::to_string(same) + " blocks read back unchanged, then the file mark");
  }
  TDP_Delete(pool);
  SHA_Delete(sha);
  qv::scsiport::install_port(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (argv[1][0] == '-' || argv[1][0] == '\0'))) {
    if (argc > 2) std::fprintf(stderr, "qv-demo: too many arguments\n");
    std::fprintf(stderr, "usage: qv-demo [DIRECTORY]   (default: $QUORVANDEL_HOME/demo)\n");
    return 2;
  }
  const std::string inst = argc > 1 ? argv[1] : qv::os::home_dir() + "/demo";
  fs::create_directories(inst);
  std::printf("Quorvandel demo: installation directory %s\n", inst.c_str());
  if (CT_Init(3, 132, 4) != 0) {
    std::printf("the database engine does not start\n");
    return 1;
  }
  LOGFILE log{nullptr, nullptr, 0};
  demo_catalog(inst);
  demo_error_manager(inst, &log);
  demo_database(inst);
  demo_error_report(inst);
  demo_tape(inst);
  step("The restore job end to end");
  qv::demo::restore_job(inst,
                        {QV_BRASTEL, QV_TSA_PROGRAM, QV_SCSI_EMULATOR, QV_MKMEDIA, QV_MONITOR,
                         QV_CATALOG_DIR, QV_GORLIND},
                        check);
  step("The demo installation in the resource manager");
  std::string tolvane_home;
  const std::string tolvane = qv::demo::resource_manager(
      inst + "/restore-job/installation", inst, QV_CATALOG_DIR, QV_TOLVANE, check, &tolvane_home);

  EHMGR_Delete(EHMGR_Get());
  PATH_Delete(log.path);
  RSC_Delete(RSC_GetCurrent());
  CT_Free();
  std::printf("\n%s: %d step%s failed\n", g_failures ? "FAILED" : "Done", g_failures,
              g_failures == 1 ? "" : "s");
  if (!tolvane.empty())
    std::printf(
        "\nThe resource manager on the demo installation, on a display:\n"
        "  QUORVANDEL_HOME=%s %s\n"
        "or on a virtual one (xvfb-run, package xvfb):\n"
        "  QUORVANDEL_HOME=%s xvfb-run -a %s\n",
        tolvane_home.c_str(), tolvane.c_str(), tolvane_home.c_str(), tolvane.c_str());
  if (!tolvane.empty())
    std::printf(
        "The console on the same installation (its Control Panel opens; with the demo's\n"
        "servers ended, \"Job Server is Inactive\" lights):\n"
        "  QUORVANDEL_HOME=%s %s --program-dir %s\n",
        tolvane_home.c_str(), QV_QUENDAR, (inst + "/resource-manager").c_str());
  return g_failures ? 1 : 0;
}
