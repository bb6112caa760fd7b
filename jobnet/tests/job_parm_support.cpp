/*
 * Fills the test catalog with the texts and name spaces that parameter sets look up, and gives the
 * cases helpers for files, paths, error chains and option lists. The base fixture is set up first,
 * since the entries go into its catalog, and torn down last. A case can write a parameter file
 * into its home, pass it on as a path object and turn the resulting errors into plain numbers to
 * compare.
 */
#include "jobnet/tests/job_parm_support.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "foundation/path.h"
#include "jobnet/operation_names.h"
#include "platform/byte_codec.h"

namespace qv::testing {

void JobParmFixture::SetUp() {
  CatalogFixture::SetUp();
  for (std::uint32_t code = 0x1101; code <= 0x110E; ++code)
    add_text(1, JOBOP_GetNameId(code), "Backup operation");
  const struct {
    std::uint32_t id;
    const char* text;
  } labels[] = {{0x2D002B, "SIDF"},      {0x2D002C, "SIDF Blank"}, {0x2D002D, "Cleaning"},
                {0x2D002E, "Dup"},       {0x2D002F, "Xp"},         {0x2D0030, "Unformatted"},
                {0x2D0031, "Unknown"},   {0x2D0033, "Foreign"},    {0x2D0034, "Blank"},
                {0x2D0035, "Duplicate"}, {0x2D0036, ""},           {0x2D0037, "SIDF Media"},
                {0x2D0038, "BL2"},       {0x2D0039, "Native"},     {0x2D003A, "DP2"},
                {0x2D003B, "XP2"}};
  for (const auto& l : labels) add_text(1, l.id, l.text);
  add_name_space(82, 0, 0, "DOS");
  add_name_space(83, 1, 0, "MACINTOSH");
  add_name_space(84, 2, 1, "NFS");
  add_name_space(85, 4, 0, "OS/2");
  add_name_space(86, -4, 0, "NDS");
}

void JobParmFixture::TearDown() {
  // Drops a volume lookup that a case may have installed, so that it does not carry over into the
  // next one.
  CMD_SetVolumeLookup(nullptr);
  CatalogFixture::TearDown();
}

void JobParmFixture::add_name_space(std::uint32_t entry, std::int32_t id, std::int32_t flag,
                                    const char* name) {
  // Three little-endian words: the id, the flag and the id of the display text. Entry 82 points to
  // text 0x7F0052, which is added below as "DOS Name Space".
  std::uint8_t record[12];
  put_le32(record, static_cast<std::uint32_t>(id));
  put_le32(record + 4, static_cast<std::uint32_t>(flag));
  put_le32(record + 8, 0x7F0000 + entry);
  RSC_AddFallback(catalog_, 11, entry, record, sizeof record);
  add_text(1, 0x7F0000 + entry, (std::string(name) + " Name Space").c_str());
}

std::string JobParmFixture::write_file(const std::string& name, const std::string& contents,
                                       int mode) {
  const std::string path = home_.sub(name);
  {
    // The block closes the stream, so the contents are in the file before the mode changes; a mode
    // without write permission cannot stop the writing.
    std::ofstream out(path, std::ios::binary);
    out << contents;
  }
  chmod(path.c_str(), static_cast<mode_t>(mode));
  return path;
}

std::string JobParmFixture::read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

PATH* JobParmFixture::path_of(const std::string& path) {
  PATH* p = PATH_New(1024);
  PATH_SetText(p, path.c_str());
  return p;
}

std::vector<std::uint32_t> codes(const ERRREC* chain) {
  std::vector<std::uint32_t> out;
  for (; chain; chain = chain->next) out.push_back(chain->code);
  return out;
}

int parse_all(JOBPARM* set, const std::vector<std::string>& texts) {
  // An empty list counts as accepted.
  int result = 1;
  for (const std::string& t : texts) {
    result = set->ParseArgument(t.c_str());
    if (!result) break;
  }
  return result;
}

}  // namespace qv::testing
