// Verify Installation Database, apart from its window: the database
// verifier (consoledata/database_verifier.h) run in mode 0 over the
// installation's System Control Database, with its three callbacks handed
// to a progress window: each first lets one pending window message run
// (while the window is open), then the phase callback shows the phase and
// waits a second, the progress callback shows the count, the poll callback
// (every 20th record) stops the run with the cancel code 0x17000F once the
// operator has closed the window. The verifier repairs record by record,
// each repair under the database's lock, so a run stopped between two
// records leaves the database as consistent as it found it.
//
// The outcome (the verifier's result with its log attached) is reported by
// the caller; RecordVerification also writes it into the installation's own
// records: its ZOR_LOG error log and its status database, under the
// application name "VERIFY".
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>

struct ERRREC;

namespace qv::console {

inline constexpr std::uint32_t kVerifyCancelled = 0x17000F;
inline constexpr std::uint32_t kPhasePauseMs = 1000;

// What the verification needs of its window.
class VerifyProgress {
 public:
  virtual ~VerifyProgress() = default;
  // Runs at most one pending window message.
  virtual void PumpOne() {}
  // The operator has closed the window.
  virtual bool IsDone() const = 0;
  virtual void SetPhase(int phase) = 0;
  virtual void SetItem(std::uint32_t count) = 0;
};

// Verifies the System Control Database at an installation's location. The
// result is the verifier's outcome; a run the operator stopped gives null
// (nothing to report).
[[nodiscard]] ERRREC* VerifyInstallation(const std::string& location, VerifyProgress* progress);

// Writes a chain into the installation's error log (ZOR_LOG below the
// location) and status database, as the application "VERIFY".
void RecordVerification(const std::string& location, ERRREC* chain);

}  // namespace qv::console
