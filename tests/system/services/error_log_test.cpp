// The shared error log across processes: two processes append reports many
// times PIPE_BUF long at once, and every report stands whole.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/testing/child_process.h"
#include "services/error_manager.h"
#include "services/error_report.h"
#include "services/tests/error_log_support.h"

namespace {

constexpr std::uint32_t UI(std::uint32_t n) { return EH_Code(64, n); }

class ErrorLog : public qv::testing::ErrorLogFixture {};

TEST_F(ErrorLog, TwoProcessesAppendWholeReports) {
  constexpr int kReports = 150;
  add_class(23, 4, 0, EH_SEC_CODE | EH_SEC_DESCRIPTION | EH_SEC_EXTRA_DATA, 0);
  add_text(RSC_TYPE_NAME, 23, "ERROR");
  add_error(UI(6), 23, 0,
            "%s report number %d of a long description that wraps over more "
            "than one line of the log, so that interleaving would show");
  // Each report carries a text many times PIPE_BUF long, so that no single
  // write of the system keeps it whole by itself: only the log's lock does.
  const auto extra_text = [](const std::string& token) {
    std::string text;
    while (text.size() < 4 * PIPE_BUF) text += token;
    return text;
  };
  qv::testing::ChildProcess children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = qv::testing::ChildProcess::fork([&, c] {
      const char* who = c == 0 ? "first" : "second";
      for (int i = 0; i < kReports; ++i) {
        const std::string text = extra_text(std::string(who) + "-" + std::to_string(i) + " ");
        EH_EXTRA_DATA* extra = EH_NewExtraData(text.c_str(), text.size() + 1);
        extra->dumpKind = EH_DUMP_TEXT;
        ERRREC* r = EH_New(UI(6), extra, "%s%d", who, i);
        EH_WriteToLog(r, &log_);
        EH_Delete(r);
      }
      return 0;
    });
  }
  for (qv::testing::ChildProcess& child : children) ASSERT_EQ(child.exit_code(), 0);
  // Every report stands whole: its code line, its description line and the
  // description's continuation lines, its extra text, then an empty line.
  const std::string log = log_text();
  EXPECT_GT(log.size(), 2u * kReports * 4 * PIPE_BUF);
  std::istringstream in(log);
  std::string line;
  std::map<std::string, int> next{{"first", 0}, {"second", 0}};
  std::string current;
  int reports = 0;
  enum { kBetween, kCode, kText, kExtra } state = kBetween;
  while (std::getline(in, line)) {
    if (line.empty()) {
      ASSERT_NE(state, kCode);
      state = kBetween;
    } else if (state == kBetween) {
      ASSERT_EQ(line.rfind("ERROR:", 0), 0u) << line;
      state = kCode;
    } else if (state == kCode) {
      ASSERT_EQ(line.rfind("DESCRIPTION:    ", 0), 0u) << line;
      std::string who = line.substr(16, line.find(' ', 16) - 16);
      std::string number = std::to_string(next[who]++);
      ASSERT_EQ(line.substr(16, who.size() + 15 + number.size()), who + " report number " + number);
      current = who + "-" + number + " ";
      ++reports;
      state = kText;
    } else if (state == kText && line.rfind("EXTRA DATA:", 0) == 0) {
      state = kExtra;
    } else if (state == kExtra) {
      ASSERT_EQ(line, "    " + extra_text(current)) << line.substr(0, 80);
    } else {
      ASSERT_EQ(line.rfind("                ", 0), 0u) << line;
    }
  }
  EXPECT_EQ(reports, 2 * kReports);
  EXPECT_EQ(next["first"], kReports);
  EXPECT_EQ(next["second"], kReports);
}

}  // namespace
