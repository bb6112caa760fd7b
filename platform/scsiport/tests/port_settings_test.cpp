/*
 * Checks the settings parser, the choice of port and back end, and the helpers that validate and
 * finish requests. Parser tests feed INI text directly, while the port tests go through
 * system_port with a scoped home, so the settings path resolves there. The finishing tests fill
 * buffers with marker bytes, which makes it visible exactly which bytes were cleared.
 */
#include "platform/scsiport/port_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/os/home.h"
#include "platform/scsiport/scsi_port.h"
#include "platform/testing/scoped_home.h"

namespace qv::scsiport {
namespace {

TEST(PortSettings, ConsecutiveAdaptersOnlyAndCaseInsensitiveKeys) {
  // Mixed case, blanks around keys and values, and a foreign section are all in this one text; the
  // backend under [other] must not leak into adapter 0.
  PortSettings s = parse_port_settings(
      "; device map\n[Adapter 0]\nBackend = emulator\n driver=qvemul \n"
      "[other]\nbackend = sg\n[adapter 1]\nbackend=sg\nhost=3\n[adapter 3]\nbackend=sg\n");
  ASSERT_TRUE(s.error.empty()) << s.error;
  ASSERT_EQ(s.adapters.size(), 2u);  // adapter 3 lies beyond the gap at 2
  EXPECT_EQ(s.adapters[0].get("backend"), "emulator");
  EXPECT_EQ(s.adapters[0].get("DRIVER"), "qvemul");
  EXPECT_EQ(s.adapters[1].get_int("host", -1, 0, 255), 3);
  EXPECT_EQ(s.adapters[1].get_int("missing", 7, 0, 255), 7);
}

TEST(PortSettings, MalformedLinesAndNumbersAreRejected) {
  EXPECT_FALSE(parse_port_settings("[adapter 0\n").error.empty());
  EXPECT_FALSE(parse_port_settings("[adapter 0]\nbackend\n").error.empty());
  // A bad number does not reject the file. It is stored as text and fails only when get_int reads
  // it.
  PortSettings s = parse_port_settings("[adapter 0]\nhost = 3x\n");
  ASSERT_EQ(s.adapters.size(), 1u);
  EXPECT_FALSE(s.adapters[0].get_int("host", 0, 0, 255).has_value());
}

TEST(SystemPort, NoSettingsFileMeansNoAdapters) {
  qv::testing::ScopedHome home;
  auto port = system_port();
  EXPECT_EQ(port->adapter_count(), 0);
  Status st;
  EXPECT_EQ(port->open_adapter(0, &st), nullptr);
  EXPECT_EQ(st.outcome, Outcome::kNoDevice);
}

TEST(SystemPort, UnknownBackendIsAClearError) {
  qv::testing::ScopedHome home;
  ASSERT_TRUE(qv::os::make_dirs(home.sub("config")));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before system_port reads it.
  std::ofstream(settings_path()) << "[adapter 0]\nbackend = aspi\n";
  auto port = system_port();
  EXPECT_EQ(port->adapter_count(), 1);
  Status st;
  EXPECT_EQ(port->open_adapter(0, &st), nullptr);
  EXPECT_EQ(st.outcome, Outcome::kAdapterError);
  EXPECT_NE(st.detail.find("aspi"), std::string::npos);
}

struct FinishCase {
  Direction dir;
  std::uint32_t moved;
  std::uint32_t expect_transferred;
  bool expect_overrun;
};

class FinishCompleted : public ::testing::TestWithParam<FinishCase> {};

TEST_P(FinishCompleted, ShortDataInNeverLeavesStaleBytes) {
  const FinishCase& c = GetParam();
  std::uint8_t buf[8];
  std::memset(buf, 0xAA, sizeof buf);
  PassThrough r;
  r.cdb_length = 6;
  r.direction = c.dir;
  r.data = buf;
  r.data_length = sizeof buf;
  r.sense_length = 2;
  std::memset(r.sense, 0x55, sizeof r.sense);
  ASSERT_TRUE(check_request(r));
  finish_completed(r, 0x02, c.moved);
  EXPECT_EQ(r.outcome, Outcome::kCompleted);
  EXPECT_EQ(r.transferred, c.expect_transferred);
  EXPECT_EQ(r.overrun, c.expect_overrun);
  for (std::uint32_t i = 0; i < sizeof buf; ++i) {
    // Bytes that count as transferred keep the 0xAA marker, as does the whole buffer for data-out.
    // For data-in with 3 moved, bytes 0 to 2 keep it and 3 to 7 must be zero.
    bool stale_allowed = c.dir != Direction::kIn || i < c.expect_transferred;
    EXPECT_EQ(buf[i], stale_allowed ? 0xAA : 0x00) << i;
  }
  EXPECT_EQ(r.sense[1], 0x55);
  // sense_length is 2, so index 1 is the last valid sense byte and index 2 the first one cleared.
  EXPECT_EQ(r.sense[2], 0x00);
}

INSTANTIATE_TEST_SUITE_P(Cases, FinishCompleted,
                         ::testing::Values(FinishCase{Direction::kIn, 3, 3, false},
                                           FinishCase{Direction::kIn, 0, 0, false},
                                           FinishCase{Direction::kIn, 20, 8, true},
                                           FinishCase{Direction::kOut, 3, 3, false}));

TEST(CheckRequest, RejectsMalformedRequests) {
  std::uint8_t b[4];
  PassThrough r;
  // One past kMaxCdbBytes; the other fields keep their defaults, so the length alone causes the
  // rejection.
  r.cdb_length = 17;
  EXPECT_FALSE(check_request(r));
  EXPECT_EQ(r.outcome, Outcome::kInvalidRequest);
  PassThrough n;
  n.cdb_length = 6;
  n.data = b;
  n.data_length = 4;  // direction none with data
  EXPECT_FALSE(check_request(n));
  PassThrough m;
  m.cdb_length = 6;
  m.direction = Direction::kIn;
  m.data_length = 4;  // no buffer
  EXPECT_FALSE(check_request(m));
}

}  // namespace
}  // namespace qv::scsiport
