// Test support for Verify Installation Database: an installation's System
// Control Database that the verifier can repair, with the catalog texts of
// its phases, and what a repaired database must still hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The engine starts once for the test program.
#include "database/testing/db_testing.h"

struct RSC;

namespace qv::testing {

// Creates at dir a System Control Database that verifies: every record type
// the verifier requires, `media` media of one set, resources and sessions.
// With faults: the resources are numbered 1, 2, 4, 5, 8 (closed up to 1-5),
// a session names a medium that does not exist (deleted) and one medium's
// record is freed behind its keys (the keys are removed).
void make_verifiable_installation(const std::string& dir, bool faults, int media = 30);

// What a database at dir holds: the resources' sequence numbers in
// identifier order and the media ids in id order; false when it cannot be
// opened and read.
struct Contents {
  std::vector<int> sequences;
  std::vector<int> media;
  int sessions = 0;
};
bool read_contents(const std::string& dir, Contents* out);

// The message catalog texts of the verifier's phases (0x210070 + phase),
// as fallbacks of the current catalog.
void add_phase_texts();

// A current catalog in a directory of its own with the phases' texts, for
// the life of the object.
class PhaseCatalog {
 public:
  explicit PhaseCatalog(const std::string& dir);
  ~PhaseCatalog();
  PhaseCatalog(const PhaseCatalog&) = delete;
  PhaseCatalog& operator=(const PhaseCatalog&) = delete;

 private:
  ::RSC* catalog_ = nullptr;
};

}  // namespace qv::testing
