// The command-line tools started with arguments they cannot take: each says
// what is wrong on standard error and exits non-zero, and leaves nothing
// behind (no resource stored, no directory made, no job queued).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"

namespace {

// One table drives the test: each row names a tool, its arguments, its standard input, the exit
// status and a text expected in the error output. For each row the test makes a fresh home, puts
// the home's path in place of "@", and runs the tool there through run. It then checks status and
// message, and looks through the home for traces the refused arguments might have left.
struct Result {
  int status = -1;  // exit status; -1 when killed or not started
  std::string err;
};

// Runs a program in dir with the given standard input; waits at most 60
// seconds for it, and kills it when it takes longer.
Result run(const std::vector<std::string>& args, const std::string& dir,
           const std::string& input = "") {
  qv::testing::ChildProcess::Io io;
  io.dir = dir;
  const qv::testing::Captured c = qv::testing::run_captured(args, input, io);
  // -2 is the code for a program that overran its time. It is reported here by name, since the
  // status below no longer tells it from other failures.
  if (c.code == -2) ADD_FAILURE() << args[0] << " did not end";
  Result r;
  // Negative codes all become -1, which no row expects, so a tool that was killed or never started
  // also fails the status check.
  r.status = c.code >= 0 ? c.code : -1;
  r.err = c.err;
  return r;
}

// A missing file reads as an empty string, so the searches in TSA.INI also pass when the tool
// never wrote one.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Case {
  const char* what;
  std::vector<std::string> args;  // "@" stands for the case's home
  // The row with the empty user name passes a secret here, so that the name is what gets refused
  // and not a missing secret.
  const char* input;
  int status;
  const char* says;  // a text standard error holds
};

TEST(ToolArguments, EveryToolSaysWhatIsWrongAndExitsNonZero) {
  // The status belongs to the tool and the kind of error, so look it up before adding a row: an
  // empty operation id ends brastel with 2, while an empty user name ends qv-tsa with 1.
  const Case cases[] = {
      {"brastel alone", {QV_BRASTEL}, "", 2, "the job server starts it"},
      {"brastel --help", {QV_BRASTEL, "--help"}, "", 2, "usage: brastel ADDRESS-LIST"},
      {"brastel with too many", {QV_BRASTEL, "a", "b", "c", "d", "e"}, "", 2, "too many"},
      {"brastel with an empty id",
       {QV_BRASTEL, "127.0.0.1:1", "", "@"},
       "",
       2,
       "OPERATION-ID argument is empty"},
      {"gorlind alone", {QV_GORLIND}, "", 2, "the job server starts it"},
      {"gorlind --help", {QV_GORLIND, "--help"}, "", 2, "usage: gorlind ADDRESS-LIST"},
      {"qv-demo --help", {QV_DEMO, "--help"}, "", 2, "usage: qv-demo"},
      {"qv-demo with two", {QV_DEMO, "a", "b"}, "", 2, "too many"},
      {"qv-submit of an empty file",
       {QV_SUBMIT, "--installation", "@", "--kind", "restore", "@/empty.prm"},
       "",
       1,
       "holds no parameters"},
      {"qv-submit of blank lines",
       {QV_SUBMIT, "--installation", "@", "--kind", "backup", "@/blank.prm"},
       "",
       1,
       "holds no parameters"},
      {"qv-submit of a missing file",
       {QV_SUBMIT, "--installation", "@", "--kind", "backup", "@/missing.prm"},
       "",
       1,
       "cannot be read"},
      {"qv-submit of an unknown kind",
       {QV_SUBMIT, "--installation", "@", "--kind", "copy", "@/blank.prm"},
       "",
       2,
       "restore, backup or migration"},
      {"qv-tsa root missing",
       {QV_TSA_PROGRAM, "--add-resource", "HOME", "@/nowhere"},
       "",
       1,
       "No such file"},
      {"qv-tsa root a plain file",
       {QV_TSA_PROGRAM, "--add-resource", "HOME", "@/empty.prm"},
       "",
       1,
       "is not a directory"},
      {"qv-tsa root relative",
       {QV_TSA_PROGRAM, "--add-resource", "HOME", "relative"},
       "",
       1,
       "not an absolute path"},
      {"qv-tsa bad resource name",
       {QV_TSA_PROGRAM, "--add-resource", "A/B", "@"},
       "",
       1,
       "resource name \"A/B\" is refused"},
      {"qv-tsa resource without its root",
       {QV_TSA_PROGRAM, "--add-resource", "HOME"},
       "",
       2,
       "--add-resource takes 2 arguments"},
      {"qv-tsa user without a secret",
       {QV_TSA_PROGRAM, "--add-user", "backup"},
       "",
       1,
       "no secret for backup"},
      {"qv-tsa user with an empty name",
       {QV_TSA_PROGRAM, "--add-user", ""},
       "s\n",
       1,
       "1 to 255 characters"},
      {"qv-tsa names without a dot",
       {QV_TSA_PROGRAM, "--names", "HOST", "HOST"},
       "",
       1,
       "must hold a \".\""},
      {"qv-tsa names with an empty service",
       {QV_TSA_PROGRAM, "--names", "H.QVTSA", ""},
       "",
       1,
       "target service name is empty"},
      {"qv-tsa --help", {QV_TSA_PROGRAM, "--help"}, "", 2, "usage: qv-tsa"},
      {"qv-mkmedia --list of a missing file",
       {QV_MKMEDIA, "--list", "@/no-tape"},
       "",
       1,
       "No such file"},
      {"qv-mkmedia --list of a directory",
       {QV_MKMEDIA, "--list", "@"},
       "",
       1,
       "is not a medium file"},
#ifdef QV_TOLVANE
      {"tolvane with an unknown argument",
       {QV_TOLVANE, "--bogus"},
       "",
       2,
       "usage: tolvane [--program-dir DIR]"},
      {"quendar without its directory",
       {QV_QUENDAR, "--program-dir"},
       "",
       2,
       "usage: quendar [--program-dir DIR]"},
#endif
  };
  for (const Case& c : cases) {
    // A home for each row, so what one tool leaves behind cannot make a later row pass or fail.
    qv::testing::ScopedHome home;
    // The temporary stream creates the file and closes it at once, with nothing in it. It serves
    // as the empty parameter file and also as the plain file given where a directory is wanted.
    std::ofstream(home.sub("empty.prm"));
    // Holds blanks, a tab and line ends but no parameter, so a check of the file's size alone
    // would not catch it.
    std::ofstream(home.sub("blank.prm")) << "\n  \n\t\n";
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      // "@/empty.prm" becomes the home's path followed by "/empty.prm", and "@" alone the path
      // itself. The test for an empty argument comes first because a[0] would otherwise find no
      // character; such arguments are passed on as they are.
      args.push_back(a.empty() || a[0] != '@' ? a : home.path() + a.substr(1));
    }
    // The home is also the working directory, so a file made under a relative name lands where the
    // checks below look for it.
    Result r = run(args, home.path(), c.input);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    // Nothing was made of the refused arguments.
    EXPECT_FALSE(std::filesystem::exists(home.sub("--help"))) << c.what;
    // Listing a medium must not create the file it was asked to read.
    EXPECT_FALSE(std::filesystem::exists(home.sub("no-tape"))) << c.what;
    // "a" is the first of the surplus arguments given to brastel and qv-demo; neither may take it
    // for a directory to make.
    EXPECT_FALSE(std::filesystem::exists(home.sub("a"))) << c.what;
    // HOME is the resource name used by the rows with a bad or missing root, so finding it here
    // would mean that a refused resource was stored.
    EXPECT_EQ(slurp(home.sub("config/TSA.INI")).find("HOME"), std::string::npos) << c.what;
    EXPECT_EQ(slurp(home.sub("config/TSA.INI")).find("[users]\nbackup"), std::string::npos)
        << c.what;
  }
}

}  // namespace
