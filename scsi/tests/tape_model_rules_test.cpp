// The tape models' own rules, each against a scripted drive: what the
// model computes from the pages, logs and sense data its drive answers.
// Capacities, positions and ratios are checked where the rules would fall
// to 0 or divide by 0 if taken in 32-bit KB steps.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/byte_codec.h"
#include "scsi/tape_drive.h"
#include "scsi/tests/fake_port_support.h"

namespace {

using kestrin_test::FakePortScope;
using kestrin_test::Reply;
using Bytes = std::vector<std::uint8_t>;
namespace port = qv::scsiport;

// A tape drive of one model that answers from its pages: MODE SENSE by
// page (page 0 with the block descriptor, the others as they stand after
// the 4-byte header), LOG SENSE by page, REQUEST SENSE and READ POSITION
// from fixed bytes; everything else is Good.
struct Scripted {
  // Sent back as byte 1 of the MODE SENSE header. A MODE SELECT leaves it as it is, unlike the
  // density and block length.
  std::uint8_t medium_type = 0;
  std::uint8_t density = 0;
  std::uint32_t block_length = 0;
  std::map<int, Bytes> mode_pages;                   // page -> bytes of the page
  std::map<int, std::map<int, std::uint32_t>> logs;  // page -> parameter -> value
  // 29 bytes, so that the four-byte value one test stores at offset 25 just fits.
  Bytes request_sense = Bytes(29, 0);
  std::uint32_t position = 0;
};

// The handler reads t at the moment a command arrives, so a test can change a page, log or density
// while the drive object lives and see whether the model asks again. What the constructor should
// see has to be in t before make() is called.
class ModelRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts at 1, so a SHA_New that never writes its error fails the assertion below.
    std::uint32_t error = 1;
    sha_ = SHA_New(&error, 0);
    ASSERT_EQ(error, 0u);
    scope_.adapter().device(2, 0).handler = [this](const port::PassThrough& r) {
      return answer(r);
    };
  }
  void TearDown() override {
    // The drive was built on sha_, so it goes first.
    TDRV_Delete(drive_);
    SHA_Delete(sha_);
  }

  // The drive the device table builds for vendor and product.
  TDRV* make(const std::string& vendor, const std::string& product) {
    // Set before the constructor runs, because answer() serves INQUIRY from this same buffer.
    inquiry_ = kestrin_test::inquiry_data(1, vendor, product, "0001", true);
    inquiry_.resize(66, 0);
    const SUPPORTED_DEVICE* row = SHA_c_MatchDevice(TDRV_c_SupportedDrives(), inquiry_.data());
    if (!row) return nullptr;
    // drive_ is overwritten without a delete, so a test that builds a second drive must delete the
    // first one itself. A row that builds some other device type gives null here, which the
    // callers' ASSERT_NE catches.
    drive_ = dynamic_cast<TDRV*>(row->constructor(2, 0, sha_));
    // Forgets the commands sent during construction, so sent() shows what the calls after make()
    // caused.
    scope_.adapter().sent.clear();
    return drive_;
  }
  std::vector<kestrin_test::Sent> sent(std::uint8_t opcode) {
    return scope_.adapter().sent_with(opcode);
  }

  Reply answer(const port::PassThrough& r) {
    Reply reply;
    const std::uint8_t op = r.cdb[0];
    if (op == 0x12) {
      reply.data = inquiry_;
    } else if (op == 0x1A) {
      // The low six bits are the page code. The page control bits above them are dropped, so
      // current, default and saved values all read the same.
      const int page = r.cdb[2] & 0x3F;
      // With DBD set the descriptor is left out and a page starts at buffer byte 4; otherwise it
      // starts at byte 12.
      const bool dbd = r.cdb[1] & 0x08;
      Bytes d = {0, t.medium_type, 0, static_cast<std::uint8_t>(dbd ? 0 : 8)};
      if (!dbd) {
        Bytes bd(8, 0);
        bd[0] = t.density;
        qv::put_be24(&bd[5], t.block_length);
        d.insert(d.end(), bd.begin(), bd.end());
      }
      if (page != 0) {
        // Sense key 5 with code 0x24 is an illegal request, invalid field in CDB: what a drive
        // answers for a page it does not have.
        if (!t.mode_pages.count(page)) return kestrin_test::check(kestrin_test::sense(5, 0x24));
        d.insert(d.end(), t.mode_pages[page].begin(), t.mode_pages[page].end());
      }
      reply.data = d;
    } else if (op == 0x15) {
      // 12 bytes are the 4-byte header and one 8-byte descriptor. A shorter list, or one
      // announcing no descriptor, changes nothing. Otherwise the selected density and block length
      // are kept, and the next MODE SENSE reports them.
      if (r.data_length >= 12 && r.data[3] == 8) {
        t.block_length = qv::get_be24(r.data + 9);
        t.density = r.data[4];
      }
    } else if (op == 0x4D) {
      const int page = r.cdb[2] & 0x3F;
      if (!t.logs.count(page)) return kestrin_test::check(kestrin_test::sense(5, 0x24));
      Bytes d = {static_cast<std::uint8_t>(page), 0, 0, 0};
      for (const auto& [code, value] : t.logs[page]) {
        // Each parameter takes 8 bytes: a two-byte code, a control byte, the length 4 and a
        // four-byte value. The map hands them over in ascending code order.
        Bytes p = {0, 0, 0, 4, 0, 0, 0, 0};
        qv::put_be16(&p[0], static_cast<std::uint16_t>(code));
        qv::put_be32(&p[4], value);
        d.insert(d.end(), p.begin(), p.end());
      }
      // The page length leaves out the 4-byte header, so two parameters give 16.
      qv::put_be16(&d[2], static_cast<std::uint16_t>(d.size() - 4));
      reply.data = d;
    } else if (op == 0x03) {
      reply.data = t.request_sense;
    } else if (op == 0x34) {
      // The position goes in bytes 4-7, the first block location of the short READ POSITION
      // format.
      reply.data = Bytes(20, 0);
      qv::put_be32(&reply.data[4], t.position);
    }
    return reply;
  }

  Scripted t;
  FakePortScope scope_;
  SHA* sha_ = nullptr;
  TDRV* drive_ = nullptr;
  Bytes inquiry_;
};

// Byte 2 carries two flags: 0x40 says the drive can compress, 0x80 that compression is on. The
// capability is reported either way, so the enable bit alone tells the two pages apart.
Bytes compression_page(bool on) {
  Bytes p(16, 0);
  p[0] = 0x0F;
  p[1] = 0x0E;
  p[2] = on ? 0xC0 : 0x40;
  return p;
}

// Remaining capacity by position: capacity less the KB the blocks before
// the position hold, computed in bytes.
TEST_F(ModelRules, RemainingByPositionAtEveryBlockLength) {
  // 1000 blocks of 512 bytes are 512000 bytes, or 500 KB; taking 512 / 1024 first would make every
  // block 0 KB. 4001 such blocks are 2000.5 KB and count as 2000. 20000 blocks of 65536 bytes are
  // 1280000 KB, more than the tape holds, and leave 0 instead of wrapping. Block length 0 means
  // variable blocks, whose number says nothing about KB.
  struct Case {
    const char* vendor;
    const char* product;
    std::uint32_t capacity;  // what the model's table gives for the tape
    std::uint32_t block;
    std::uint32_t position;
    std::uint32_t result;
    std::uint32_t remaining;
  } cases[] = {
      // Quarter-inch: kind 21 by density, capacity 1048576 KB.
      {"TANDBERG", " TDC 4100", 1048576, 512, 1000, 0, 1048576 - 500},
      {"TANDBERG", " TDC 4100", 1048576, 1024, 1000, 0, 1048576 - 1000},
      {"TANDBERG", " TDC 4100", 1048576, 65536, 1000, 0, 1048576 - 64000},
      {"TANDBERG", " TDC 4100", 1048576, 300, 1024, 0, 1048576 - 300},
      {"TANDBERG", " TDC 4100", 1048576, 65536, 20000, 0, 0},  // past the capacity
      {"TANDBERG", " TDC 4100", 1048576, 0, 1000, TD_ERR_NOT_SUPPORTED, 0xFFFFFFFFu},
      // Half-inch: kind 23, capacity 2726297 KB.
      {"CIPHER", "L860s", 2726297, 512, 4001, 0, 2726297 - 2000},
      {"CIPHER", "L860s", 2726297, 1024, 4001, 0, 2726297 - 4001},
      {"CIPHER", "L860s", 2726297, 65536, 4001, 0, 2726297 - 256064},
      {"CIPHER", "L860s", 2726297, 0, 4001, TD_ERR_NOT_SUPPORTED, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product) + " " + std::to_string(c.block));
    // Starts each case from a fresh script, since a MODE SELECT in the case before may have
    // changed the block length or density.
    t = Scripted{};
    t.density = c.vendor[0] == 'T' ? 21 : 23;
    t.block_length = c.block;
    t.position = c.position;
    TDRV_Delete(drive_);
    TDRV* d = make(c.vendor, c.product);
    ASSERT_NE(d, nullptr);
    // remaining starts at 0, so the 0xFFFFFFFF of the refused cases shows that the method writes
    // its result on failure too.
    std::uint32_t capacity = 0, remaining = 0;
    ASSERT_EQ(d->GetCapacity(0, &capacity), 0u);
    EXPECT_EQ(capacity, c.capacity);
    EXPECT_EQ(d->GetRemainingCapacity(0, &remaining), c.result);
    EXPECT_EQ(remaining, c.remaining);
  }
}

// The quarter-inch statistics count KB from the blocks and their length.
TEST_F(ModelRules, AmountsInKbFromBlocksOfAnyLength) {
  // Three blocks of 512 bytes are 1536 bytes and count as 1 KB. With block length 0 the count is
  // in bytes, so 32768 gives 32 KB.
  struct Case {
    std::uint32_t block;
    std::uint32_t count;
    std::uint32_t kb;
  } cases[] = {{512, 3, 1}, {512, 300, 150}, {1024, 5, 5}, {65536, 5, 320}, {0, 32768, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    t = Scripted{};
    t.density = 21;
    t.block_length = c.block;
    // Parameter 2 of log page 0x02 is the source of the 7 write errors expected below.
    t.logs[0x02] = {{2, 7}};
    t.logs[0x03] = {{1, 0}};
    TDRV_Delete(drive_);
    TDRV* d = make("TANDBERG", " TDC 4200");
    ASSERT_NE(d, nullptr);
    std::uint32_t size = 0;
    ASSERT_EQ(TDRV_BlockSize(d, &size), 0u);
    std::vector<std::uint8_t> data(c.block ? std::size_t{c.block} * c.count : c.count);
    ASSERT_EQ(d->Write(data.data(), c.count), 0u);
    TDRV_STATISTICS s{};
    ASSERT_EQ(d->GetStatistics(&s), 0u);
    EXPECT_EQ(s.write_amount(), c.kb);
    EXPECT_EQ(s.write_errors(), 7u);
  }
}

// The 8 mm ratio of the vendor counters: a second counter below 1024 bytes
// is no division by zero.
TEST_F(ModelRules, VendorCompressionRatioNeverDividesByZero) {
  // 1000 and 500 are both under 1024, so dividing each to KB first would lose the ratio; taken in
  // bytes it is 200 percent. A second counter of 0 gives 100, and a ratio under 100, such as 300
  // to 1000, is reported as it is.
  struct Case {
    std::uint32_t first, second, percent;
  } cases[] = {{2048, 1024, 200}, {1000, 500, 200}, {5000, 0, 100}, {300, 1000, 30}};
  for (const Case& c : cases) {
    // Two bytes of page header and the 11 bytes that page[1] announces. The counters are not
    // adjacent: page[8] lies between them.
    Bytes page(13, 0);
    page[0] = 0x22;
    page[1] = 11;
    qv::put_be32(&page[4], c.first);   // buffer bytes 8-11
    qv::put_be32(&page[9], c.second);  // buffer bytes 13-16
    t.mode_pages[0x22] = page;
    for (const char* product : {"EXB-8205", "EXB-8505"}) {
      TDRV_Delete(drive_);
      TDRV* d = make("EXABYTE", product);
      ASSERT_NE(d, nullptr);
      std::uint32_t percent = 0;
      EXPECT_EQ(d->GetCompressionRatio(&percent), 0u);
      EXPECT_EQ(percent, c.percent) << product << " " << c.second;
    }
  }
}

TEST_F(ModelRules, LogCompressionRatioWithoutCompressedBytesIs100) {
  t.logs[0x39] = {{5, 1000}, {7, 0}};
  TDRV* d = make("HP", "HP35480");
  ASSERT_NE(d, nullptr);
  std::uint32_t percent = 0;
  EXPECT_EQ(d->GetCompressionRatio(&percent), 0u);
  EXPECT_EQ(percent, 100u);
  // The same drive object must read the log page again: 300 against 100 is 300 percent.
  t.logs[0x39] = {{5, 300}, {7, 100}};
  EXPECT_EQ(d->GetCompressionRatio(&percent), 0u);
  EXPECT_EQ(percent, 300u);
}

TEST_F(ModelRules, Dds35480CapacityIsScaledMultiplicationFirst) {
  // Parameter 1 is what remains and parameter 3 the whole tape. 500 * 27 / 22 is 613.6 and gives
  // 613. Dividing first would turn 1000 into 45 * 27 = 1215 instead of 1227.
  t.logs[0x31] = {{1, 500}, {3, 1000}};
  t.mode_pages[0x0F] = compression_page(false);
  TDRV* d = make("HP", "HP35480");
  ASSERT_NE(d, nullptr);
  std::uint32_t value = 0;
  ASSERT_EQ(d->GetCapacity(0, &value), 0u);
  EXPECT_EQ(value, 1227u);  // 1000 * 27 / 22
  ASSERT_EQ(d->GetRemainingCapacity(0, &value), 0u);
  EXPECT_EQ(value, 613u);
  // Compression triples the figure: 1000 * 27 * 3 / 22 is 3681.8, cut to 3681.
  t.mode_pages[0x0F] = compression_page(true);
  ASSERT_EQ(d->GetCapacity(0, &value), 0u);
  EXPECT_EQ(value, 3681u);
  // No 32-bit overflow on the way: a value too large is held at the top.
  t.logs[0x31] = {{3, 0xF0000000u}};
  ASSERT_EQ(d->GetCapacity(0, &value), 0u);
  EXPECT_EQ(value, 0xFFFFFFFFu);
}

TEST_F(ModelRules, DatDensity13IsMediaKind19) {
  t.density = 0x13;
  TDRV* d = make("SONY", "SDT-4000");
  ASSERT_NE(d, nullptr);
  std::uint32_t kind = 0;
  EXPECT_EQ(d->GetMediaKind(&kind), 0u);
  EXPECT_EQ(kind, 19u);
}

TEST_F(ModelRules, Tdc4100KeepsKind16TapesAt512ByteBlocks) {
  t.density = 16;
  TDRV* d = make("TANDBERG", " TDC 4100");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->SetBlockSize(1024), TD_ERR_ILLEGAL_LENGTH);
  // The script starts with block length 0, so 512 can have come only from a MODE SELECT. The
  // refused 1024 reached neither the drive nor the object's own field.
  EXPECT_EQ(t.block_length, 512u);
  EXPECT_EQ(d->block_length, 512u);
  EXPECT_EQ(d->SetBlockSize(512), 0u);
}

TEST_F(ModelRules, Ibm4100TakesItsKindFromTheMediumTypeAndSetsIt) {
  t.density = 0;
  t.medium_type = 2;
  TDRV* d = make("TANDBERG", " IBM 4100");
  ASSERT_NE(d, nullptr);
  std::uint32_t kind = 0;
  EXPECT_EQ(d->GetMediaKind(&kind), 0u);
  EXPECT_EQ(kind, 16u);
  ASSERT_FALSE(sent(0x15).empty());
  // Byte 4 is the density in the block descriptor. Commands from construction were cleared, so
  // this MODE SELECT came from GetMediaKind.
  EXPECT_EQ(sent(0x15).back().data_out[4], 16);
  EXPECT_EQ(sent(0x15).back().cdb[1] & 0x10, 0x10);  // PF
}

TEST_F(ModelRules, FormatModeIsSelectedOnlyWhenItDiffers) {
  t.logs[0x32] = {{1, 0x00}};  // mode 2
  TDRV* d = make("WANGTEK ", "9500");
  ASSERT_NE(d, nullptr);
  // Counts the LOG SELECT commands that carry the format list, known by its 14 bytes and last byte
  // 0x75. The length is tested first, which keeps data_out[13] within the list.
  auto lists = [&] {
    std::size_t n = 0;
    for (const auto& s : sent(0x4C))
      if (s.data_length == 14 && s.data_out[13] == 0x75) ++n;
    return n;
  };
  EXPECT_EQ(d->PrepareMedia(), 0u);
  EXPECT_EQ(lists(), 0u);
  const std::size_t resets = sent(0x4C).size();  // the counters' reset alone
  TDRV_Delete(drive_);
  t.logs[0x32] = {{1, 0x08}};  // mode 1: two selections of the list for mode 2
  d = make("WANGTEK ", "9500");
  EXPECT_EQ(d->PrepareMedia(), 0u);
  EXPECT_EQ(lists(), 2u);
  // make() cleared the record, so this count covers the second drive alone: the same resets as
  // before plus the two format selections.
  EXPECT_EQ(sent(0x4C).size(), resets + 2);
}

TEST_F(ModelRules, Tz87MediumType132IsKind257) {
  t.medium_type = 132;
  t.mode_pages[0x0F] = compression_page(false);
  TDRV* d = make("DEC", "TZ87");
  ASSERT_NE(d, nullptr);
  std::uint32_t kind = 0, capacity = 0;
  EXPECT_EQ(d->GetMediaKind(&kind), 0u);
  EXPECT_EQ(kind, 257u);
  EXPECT_EQ(d->GetCapacity(0, &capacity), 0u);
  EXPECT_EQ(capacity, 15728640u);
  t.mode_pages[0x0F] = compression_page(true);
  // The page changed under a live drive, so the doubled capacity shows that compression is looked
  // up on each call.
  EXPECT_EQ(d->GetCapacity(0, &capacity), 0u);
  EXPECT_EQ(capacity, 31457280u);
}

TEST_F(ModelRules, Tz87RemainingFromSenseIn4KbUnits) {
  t.mode_pages[0x0F] = compression_page(false);
  // The additional sense length: 8 + 21 covers all 29 bytes, including the value at 25-28.
  t.request_sense[7] = 21;
  qv::put_be32(&t.request_sense[25], 1000);
  TDRV* d = make("DEC", "TZ87");
  ASSERT_NE(d, nullptr);
  std::uint32_t remaining = 0;
  EXPECT_EQ(d->GetRemainingCapacity(0, &remaining), 0u);
  EXPECT_EQ(remaining, 4000u);
  // Sets the top bit of the four-byte value, which makes it negative as a signed number. That must
  // count as nothing left, not as a huge remainder.
  t.request_sense[25] |= 0x80;
  EXPECT_EQ(d->GetRemainingCapacity(0, &remaining), 0u);
  EXPECT_EQ(remaining, 0u);
}

TEST_F(ModelRules, Exb8500By8200FormatTape) {
  t.density = 20;
  TDRV* d = make("EXABYTE", "EXB-8500");
  ASSERT_NE(d, nullptr);
  std::uint32_t count = 0;
  TAD here{};
  EXPECT_EQ(d->GetPartitionCount(&count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(d->ReadPosition(&here), TD_ERR_NOT_SUPPORTED);
  EXPECT_EQ(d->TransferRate(), 251904u);
  // The tape changes while the drive object stays, so partition count and rate must follow the
  // density now reported.
  t.density = 0;  // kind 133
  EXPECT_EQ(d->GetPartitionCount(&count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(d->TransferRate(), 512000u);
}

TEST_F(ModelRules, Exb8200sxRefusesTheAllZeroAddressWithoutSending) {
  TDRV* d = make("EXABYTE", "8200SX");
  ASSERT_NE(d, nullptr);
  TAD zero{};
  const std::uint8_t bytes[10] = {};
  TAD_Load(&zero, 0, 10, bytes);
  // The refusal has to come from the model itself: the scripted drive would have answered Good to
  // the command.
  EXPECT_EQ(d->Locate(&zero), TD_ERR_HARDWARE_POSITIONING);
  EXPECT_TRUE(sent(0x07).empty());
}

TEST_F(ModelRules, Exb2501CapacityFollowsCompressionOnly) {
  Bytes config(16, 0);
  config[0] = 0x10;
  config[1] = 0x0E;
  t.mode_pages[0x10] = config;
  t.density = 0x90;
  TDRV* d = make("EXABYTE", "EXB-2501");
  ASSERT_NE(d, nullptr);
  std::uint32_t value = 0;
  EXPECT_EQ(d->GetCapacity(0, &value), 0u);
  EXPECT_EQ(value, 768000u);
  // Byte 14 of the page is byte 18 of the reply, after the 4-byte header. The density stays at
  // 0x90, so the doubling comes from this byte alone.
  t.mode_pages[0x10][14] = 0x80;  // buffer byte 18
  EXPECT_EQ(d->GetCapacity(0, &value), 0u);
  EXPECT_EQ(value, 1536000u);
}

}  // namespace
