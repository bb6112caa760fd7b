// catalog-build OUTDIR SOURCE...: builds the message catalog database
// (WELKNDX.RSF and WELKDAT.RSF) in OUTDIR from catalog source files. The
// version entry (0xFFFF 1) of the sources is the catalog's version; an
// existing catalog in OUTDIR is replaced.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/isam/isam.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "services/error_report.h"
#include "services/message_catalog.h"
#include "tools/catalog-build/catalog_source.h"

namespace {

// Takes over the error chain: it is written to stderr first and then deleted, so a caller must not
// touch it afterwards. The constant 1 lets callers assign the result straight to the exit status.
int fail(ERRREC* chain, const char* what) {
  std::fprintf(stderr, "catalog-build: %s\n", what);
  EH_WriteChainReport(chain, stderr, 1);
  std::fputc('\n', stderr);
  EH_Delete(chain);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: catalog-build OUTDIR SOURCE...\n");
    return 2;
  }
  std::vector<qv::catalog::Entry> entries;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "catalog-build: cannot read %s\n", argv[i]);
      return 1;
    }
    std::stringstream text;
    // An empty file puts no characters into text, so it parses as a source with no entries, not as
    // an error.
    text << in.rdbuf();
    std::string error;
    if (!qv::catalog::parse_source(text.str(), argv[i], &entries, &error)) {
      std::fprintf(stderr, "catalog-build: %s\n", error.c_str());
      return 1;
    }
  }
  std::size_t first = 0;
  // All sources share one vector, so a type and id repeated in two different files is caught too.
  // This runs before the database is touched, so a rejected source leaves the old catalog in
  // place.
  if (int dup = qv::catalog::find_duplicate(entries, &first); dup >= 0) {
    std::fprintf(stderr, "catalog-build: %s: entry stands already at %s\n",
                 entries[static_cast<std::size_t>(dup)].where.c_str(),
                 entries[first].where.c_str());
    return 1;
  }
  // catalog_version compares with the literal 0xFFFF while the write loop below uses
  // RSC_TYPE_VERSION; both must mean the same entry.
  static_assert(RSC_TYPE_VERSION == 0xFFFF);
  const std::string version = qv::catalog::catalog_version(entries, "4.0a");
  if (version.size() > 6) {
    std::fprintf(stderr, "catalog-build: version text longer than 6 characters\n");
    return 1;
  }

  if (CT_Init(3, 132, 4) != 0) {
    std::fprintf(stderr, "catalog-build: the database engine does not start\n");
    return 1;
  }
  PATH* dir = PATH_New(1024);
  PATH_SetText(dir, argv[1]);
  RSC* catalog = RSC_New(dir, version.c_str());
  RSC_SetCurrent(catalog);
  int rc = 0;
  ERRREC* err = DB_Remove(catalog->database);
  if (err) {
    rc = fail(err, "cannot remove the old catalog");
  } else if ((err = DB_Create(catalog->database)) != nullptr) {
    rc = fail(err, "cannot create the catalog");
  } else {
    for (const auto& e : entries) {
      if (e.type == RSC_TYPE_VERSION && e.id == 1) continue;  // written by the creation
      RSC_NODE node{};
      node.type = e.type;
      node.id = e.id;
      // The cast loses nothing: parse_source limits a text to 65535 bytes with its zero byte, and
      // the other kinds have small fixed sizes.
      node.length = static_cast<std::uint16_t>(e.data.size());
      node.record = qv::rsc_make_record(e.type, e.id, e.data.data(), node.length);
      err = RSC_WriteEntry(catalog, &node);
      // Freed before err is looked at, so the failing path releases the record as well.
      MEM_Free(node.record);
      if (err) {
        rc = fail(err, e.where.c_str());
        break;
      }
    }
    // Reached after a failed write too, since the break only leaves the loop.
    if (ERRREC* unlock = DB_Unlock(catalog->database)) rc = fail(unlock, "cannot unlock");
  }
  RSC_Delete(catalog);
  CT_Free();
  if (rc == 0)
    std::printf("catalog-build: %zu entries, version %s\n", entries.size(), version.c_str());
  return rc;
}
