// The Last Automatic Job window's data, without a window system: the last
// automatic job of the installation's current media library (number, kind,
// submit time), one line per active resource and automatic operation
// (maintenance, archive, backup) with its result, and the backup session
// that an operation wrote, found when its line is first selected.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DATABASE;
struct ERRREC;
class ZQSessionAccess;

struct ZQLastOperationLine {
  std::uint16_t job = 0;
  std::uint16_t volume = 0;
  std::uint16_t operation = 0;
  std::uint32_t result = 0;
  std::string text;  // "%s\t%s\t%s": resource, operation, result
  bool loaded = false;
  bool found = false;
  std::uint32_t files = 0;
  double size = 0;
  std::uint32_t start = 0, end = 0;
  std::string session, medium;
};

class ZQLastJob {
 public:
  // Reads the library's last automatic job and the resources' lines; the
  // session is activated for it. Errors of the library lookup leave the job
  // fields 0; errors of the scan are dropped (the lines read stay).
  void Load(ZQSessionAccess* session);
  std::uint16_t JobNumber() const { return job_; }
  bool AutoRotated() const { return rotated_; }
  std::uint32_t SubmitTime() const { return submit_; }  // seconds, 0 when none
  std::vector<ZQLastOperationLine>& Lines() { return lines_; }
  // The three top fields: "%d" job, "Automatic Rotation" or "Automatic
  // Backup", the submit time; all empty for job 0.
  std::string JobText() const;
  std::string OperationText() const;
  std::string SubmitText() const;
  // Finds the line's session (once).
  void LoadDetails(ZQSessionAccess* session, ZQLastOperationLine* line);
  // The six detail fields (media, session, start, end, size, items); all
  // empty when no session was found.
  static std::vector<std::string> DetailTexts(const ZQLastOperationLine& line);

 private:
  std::uint16_t job_ = 0;
  bool rotated_ = false;
  std::uint32_t submit_ = 0;
  std::vector<ZQLastOperationLine> lines_;
};
