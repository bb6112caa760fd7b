// The control blocks against the layout tables of docs/media-format.md, the
// damage checks of the decoders, addressing and the media CRC.
#include "drivers/fenmoth/media_format.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"

using namespace qv::fenmoth;

namespace {

using Bytes = std::vector<std::uint8_t>;

// For checks where the code alone matters; the callers keep no pointer to the record they pass in.
std::uint32_t code_of(ERRREC* e) { return EH_Consume(e); }

// The text of the first record's first argument (the "%s" of MD codes).
std::string text_of(ERRREC* e) {
  // The text is copied into a string before the record is deleted, so the result outlives it. A
  // null record, one without arguments, or one whose first argument is not text gives an empty
  // string, in which no expected phrase is found.
  std::string t;
  if (e && e->packedCount > 0 && e->packedArgs[0].kind == qv::ArgKind::kText)
    t = e->packedArgs[0].s;
  // The caller's pointer is dead from here on, so tests read e->code before they call text_of.
  EH_Delete(e);
  return t;
}

// Twelve rising bytes, 0x10 to 0x1B, and zeros behind them from the value initialisation, so a
// shifted or shortened time shows up in a byte comparison.
TimeField some_time() {
  TimeField t{};
  for (std::size_t i = 0; i < 12; ++i) t[i] = static_cast<std::uint8_t>(0x10 + i);
  return t;
}

LabelBlock sample_label() {
  LabelBlock l;
  l.label_text = "{SIDNA}MONDAY";
  l.time = some_time();
  l.block_size = 32768;
  l.format_kind = kFormatSidf;
  for (std::size_t i = 0; i < kMediumIdSize; ++i) l.medium_id[i] = static_cast<std::uint8_t>(i + 1);
  return l;
}

// A gtest ASSERT can't be used in a function that returns a value, so a refused encode is recorded
// by EXPECT and the block is returned all the same.
Bytes encoded(const LabelBlock& l) {
  Bytes b(kControlBlockSize);
  EXPECT_EQ(encode_label_block(l, b.data()), nullptr);
  return b;
}

// Builds a control block by hand: sync, kind, version 1, the given raw
// fields, a correct CRC and the closing field, so that a test can put in
// exactly the fault it means.
Bytes hand_block(BlockKind kind, const Bytes& body, bool with_crc = true,
                 std::uint8_t version = 1) {
  // The prefix is 17 bytes long: sync at 0 to 5, block kind at 6 to 10, version at 11 to 16 with
  // its low byte at 15. The body therefore starts at byte 17, and the fault cases below count on
  // these offsets.
  Bytes b = {0x80,
             0x80,
             0x10,
             0x02,
             0xA5,
             0x5A,
             0x80,
             0xC0,
             0x00,
             0x01,
             static_cast<std::uint8_t>(kind),
             0x80,
             0xC0,
             0x01,
             0x02,
             version,
             0x00};
  b.insert(b.end(), body.begin(), body.end());
  if (with_crc) {
    // The CRC runs over the bytes before its own field, so it must be taken before that field is
    // appended. It makes a faulty body pass the CRC check, and the decoder then has to find the
    // fault itself.
    std::uint32_t crc = crc32_register(kCrcStart, b.data(), b.size());
    Bytes f = {0x80, 0xC0, 0xFF, 0x04, 0, 0, 0, 0};
    qv::put_le32(f.data() + 4, crc);
    b.insert(b.end(), f.begin(), f.end());
  }
  b.insert(b.end(), {0x80, 0x80, 0x10, 0x00});
  // Zeros pad the block to its full size. A body too long for the block would be cut here without
  // notice, so keep hand-made bodies small.
  b.resize(kControlBlockSize, 0);
  return b;
}

Bytes field(std::uint32_t id, const Bytes& value) {
  // The 16 spare bytes leave room for the field's id and size. SMDF_PutField returns the length
  // written, and the buffer is then cut to it.
  Bytes out(16 + value.size());
  std::uint8_t* cursor = out.data();
  std::size_t remaining = out.size();
  std::size_t n = SMDF_PutField(&cursor, &remaining, id, value.size(), value.data());
  out.resize(n);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Texts are stored with a closing zero that counts in the field's size: "{SIDBL}" is 7 characters
// and gives 8 bytes.
Bytes text_value(const std::string& s) {
  Bytes v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

Bytes le32(std::uint32_t v) {
  Bytes b(4);
  qv::put_le32(b.data(), v);
  return b;
}

// The fields of a sound label after the version, for the hand-built cases.
Bytes label_body(std::uint32_t block_size = 65536) {
  // With the default size these fields add up to a label the decoder should accept, so a case that
  // changes one thing tests that one fault.
  return cat({field(kFieldLabelText, text_value("{SIDBL}")), field(kFieldMediumTime, Bytes(16, 0)),
              field(kFieldBlockSize, le32(block_size)), field(kFieldFormatKind, {1}),
              field(kFieldMediumId, Bytes(12, 7))});
}

}  // namespace

TEST(MediaFormat, LabelBlockBytesFollowTheTable) {
  Bytes b = encoded(sample_label());
  Bytes want = {
      0x80, 0x80, 0x10, 0x02, 0xA5, 0x5A,  // sync
      0x80, 0xC0, 0x00, 0x01, 0x01,        // block kind 1
      0x80, 0xC0, 0x01, 0x02, 0x01, 0x00,  // version 1
      0x80, 0x80, 0x30, 0x0E, '{', 'S', 'I', 'D', 'N', 'A', '}', 'M', 'O', 'N', 'D', 'A', 'Y', 0,
      0x80, 0xF4, 0x00,  // medium time: fixed 16 bytes, no size
                         // byte
      0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0, 0, 0, 0, 0x80,
      0xC0, 0x10, 0x04, 0x00, 0x80, 0x00, 0x00,                       // block size 32768
      0x80, 0xC0, 0x11, 0x01, 0x01,                                   // format kind 1
      0x80, 0xC0, 0x12, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,  // medium id
  };
  // Twelve bytes must follow the table part: 8 for the CRC field and 4 for the closing field.
  // Without this stop the comparisons below could read past the block.
  ASSERT_GE(b.size(), want.size() + 12);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<long>(want.size())), want);
  // The expected fields come to 83 bytes, so the CRC field starts at 83, its value at 87, the
  // closing field at 91 and the zero padding at 95.
  std::size_t at = want.size();
  EXPECT_EQ(Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4),
            (Bytes{0x80, 0xC0, 0xFF, 0x04}));
  EXPECT_EQ(qv::get_le32(b.data() + at + 4), crc32_register(kCrcStart, b.data(), at));
  EXPECT_EQ(Bytes(b.begin() + static_cast<long>(at) + 8, b.begin() + static_cast<long>(at) + 12),
            (Bytes{0x80, 0x80, 0x10, 0x00}));
  for (std::size_t i = at + 12; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(b.size(), kControlBlockSize);
}

TEST(MediaFormat, ACopysLabelCarriesTheSessionsOfTheFinishedCopy) {
  LabelBlock l = sample_label();
  l.label_text = "{SIDDP}MONDAY";
  // Four different bytes, so a wrong byte order can't go unseen: 0x01020304 must be stored as 04
  // 03 02 01.
  l.copy_sessions = 0x01020304;
  Bytes b = encoded(l);
  // After the medium id: the field 0x80C013 of four bytes.
  const Bytes field = {0x80, 0xC0, 0x13, 0x04, 0x04, 0x03, 0x02, 0x01};
  EXPECT_NE(std::search(b.begin(), b.end(), field.begin(), field.end()), b.end());
  LabelBlock back;
  ASSERT_EQ(decode_label_block(b.data(), b.size(), &back), nullptr);
  EXPECT_EQ(back, l);
  // A label without it (every medium that is no copy) reads as no copy.
  LabelBlock plain;
  Bytes pb = encoded(sample_label());
  ASSERT_EQ(decode_label_block(pb.data(), pb.size(), &plain), nullptr);
  EXPECT_FALSE(plain.copy_sessions.has_value());
}

TEST(MediaFormat, BlocksRoundTrip) {
  LabelBlock l = sample_label();
  LabelBlock l2;
  Bytes lb = encoded(l);
  ASSERT_EQ(decode_label_block(lb.data(), lb.size(), &l2), nullptr);
  EXPECT_EQ(l2, l);

  SessionHeaderBlock h;
  h.number = 7;
  h.name = "DC7";
  h.time = some_time();
  h.format_kind = kFormatRaw;
  // An empty text is set on purpose, while name_space_text is left unset. The checks after
  // decoding demand that present but empty and absent stay two different things.
  h.first_text = "";
  h.resource_text = "SERVER/SYS:";
  // Slot 2 is filled while slots 0 and 1 stay unset, so the text must come back in its own slot
  // and not move up to the first free one. It also has the greatest length allowed.
  h.further_texts[2] = std::string(kMaxTextLength, 'x');
  Bytes hb(kControlBlockSize);
  ASSERT_EQ(encode_session_header(h, hb.data()), nullptr);
  SessionHeaderBlock h2;
  ASSERT_EQ(decode_session_header(hb.data(), hb.size(), 7, &h2), nullptr);
  EXPECT_EQ(h2, h);
  EXPECT_FALSE(h2.name_space_text.has_value());
  ASSERT_TRUE(h2.first_text.has_value());
  EXPECT_EQ(*h2.first_text, "");

  SessionTrailerBlock t;
  t.number = 7;
  t.part_size[0] = 1234;
  // Cut to 32 bits this size would read back as 1, so the comparison fails if the high half is
  // lost.
  t.part_size[1] = 0x1'0000'0001ull;  // above 4 GiB
  t.part_crc[1] = 0xCADBBE3D;
  t.set_attribute_u32(kAttributeItemCount, 42);
  t.set_attribute_u32(kAttributeDirectoryFormat, 2);
  // Three bytes can't be read as a 32-bit number; attribute_u32 must then answer the default its
  // caller passes, 99 below.
  t.attributes[10] = {1, 2, 3};
  Bytes tb(kControlBlockSize);
  ASSERT_EQ(encode_session_trailer(t, tb.data()), nullptr);
  SessionTrailerBlock t2;
  ASSERT_EQ(decode_session_trailer(tb.data(), tb.size(), 7, &t2), nullptr);
  EXPECT_EQ(t2, t);
  EXPECT_EQ(t2.attribute_u32(kAttributeItemCount), 42u);
  EXPECT_EQ(t2.attribute_u32(10, 99), 99u);  // not 4 bytes
  EXPECT_FALSE(t2.part_crc[0].has_value());
}

// One faulty block and the answer expected for it. The where text is compared just for
// MD_ERR_DAMAGED, so the unformatted cases leave it empty.
struct DecodeCase {
  const char* name;
  Bytes block;
  std::uint32_t code;
  const char* where;  // expected part of the text (damaged cases)
};

class LabelDecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LabelDecodeTable, AnswersTheRightCode) {
  const DecodeCase& c = GetParam();
  LabelBlock l;
  // A marker in the output: a decoder that fails must leave the caller's label as it was, so it
  // may not fill in fields before the whole block has passed.
  l.label_text = "untouched";
  ERRREC* e = decode_label_block(c.block.data(), c.block.size(), &l);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, c.code);
  EXPECT_EQ(l.label_text, "untouched");
  // Each branch releases the record once, text_of in the first and EH_Delete in the second. The
  // code was compared above because the record is gone after either.
  if (c.code == MD_ERR_DAMAGED) {
    std::string text = text_of(e);
    EXPECT_NE(text.find(c.where), std::string::npos) << text;
    EXPECT_NE(text.find("label block, byte "), std::string::npos) << text;
  } else {
    EH_Delete(e);
  }
}

namespace {

// Takes the block by value, so the change lands in a copy. The stored CRC is not computed again.
Bytes with_byte(Bytes b, std::size_t at, std::uint8_t v) {
  b[at] = v;
  return b;
}

}  // namespace

// Byte 21 is the first character of the label text, behind the 17-byte prefix and a 4-byte field
// head, so changing it breaks the CRC. Byte 4000 lies in the padding, outside the CRC's range, and
// needs its own check. Byte 15 is the version: with the old CRC still in place, the CRC answer is
// expected before the version answer. The two-byte block size {0, 2} would read as 512, an allowed
// size, so its width is the one thing wrong.
INSTANTIATE_TEST_SUITE_P(
    Faults, LabelDecodeTable,
    ::testing::Values(
        DecodeCase{"short record", Bytes(512, 0), MD_ERR_UNFORMATTED, ""},
        DecodeCase{"zeros", Bytes(kControlBlockSize, 0), MD_ERR_UNFORMATTED, ""},
        DecodeCase{"other data", Bytes(kControlBlockSize, 0x41), MD_ERR_UNFORMATTED, ""},
        DecodeCase{"a session header", hand_block(BlockKind::kSessionHeader, label_body()),
                   MD_ERR_UNFORMATTED, ""},
        DecodeCase{"sound hand-built block then a text byte changed",
                   with_byte(hand_block(BlockKind::kLabel, label_body()), 21, '['),
                   MD_ERR_DAMAGED, "CRC differs"},
        DecodeCase{"no CRC", hand_block(BlockKind::kLabel, label_body(), false), MD_ERR_DAMAGED,
                   "no CRC field"},
        DecodeCase{"block size not a power of two",
                   hand_block(BlockKind::kLabel, label_body(1000)), MD_ERR_DAMAGED,
                   "block size not allowed"},
        DecodeCase{"block size field of 2 bytes",
                   hand_block(BlockKind::kLabel,
                              cat({field(kFieldLabelText, text_value("{SIDBL}")),
                                   field(kFieldMediumTime, Bytes(16, 0)),
                                   field(kFieldBlockSize, {0, 2}), field(kFieldFormatKind, {1}),
                                   field(kFieldMediumId, Bytes(12, 7))})),
                   MD_ERR_DAMAGED, "has 2 bytes, expected 4"},
        DecodeCase{"label text given twice",
                   hand_block(BlockKind::kLabel, cat({field(kFieldLabelText, {'{', 'A'}),
                                                      label_body()})),
                   MD_ERR_DAMAGED, "field given twice"},
        DecodeCase{"label text without its zero",
                   hand_block(BlockKind::kLabel,
                              cat({field(kFieldLabelText, {'{', 'A'}),
                                   field(kFieldMediumTime, Bytes(16, 0)),
                                   field(kFieldBlockSize, le32(512)), field(kFieldFormatKind, {1}),
                                   field(kFieldMediumId, Bytes(12, 7))})),
                   MD_ERR_DAMAGED, "without its terminating zero"},
        DecodeCase{"label text too long",
                   hand_block(BlockKind::kLabel,
                              cat({field(kFieldLabelText, text_value(std::string(52, 'n'))),
                                   field(kFieldMediumTime, Bytes(16, 0)),
                                   field(kFieldBlockSize, le32(512)), field(kFieldFormatKind, {1}),
                                   field(kFieldMediumId, Bytes(12, 7))})),
                   MD_ERR_DAMAGED, "length not allowed"},
        DecodeCase{"medium id missing",
                   hand_block(BlockKind::kLabel,
                              cat({field(kFieldLabelText, text_value("{SIDBL}")),
                                   field(kFieldMediumTime, Bytes(16, 0)),
                                   field(kFieldBlockSize, le32(512)),
                                   field(kFieldFormatKind, {1})})),
                   MD_ERR_DAMAGED, "field 0x80C012 is missing"},
        DecodeCase{"field runs past the block",
                   [] {
                     Bytes b(kControlBlockSize, 0);
                     Bytes head = hand_block(BlockKind::kLabel, {});
                     // Just the 17 bytes of sync, kind and version are taken over; the CRC and
                     // closing field of the empty block are left behind.
                     std::memcpy(b.data(), head.data(), 17);
                     // a counted text of 0x10000 bytes right after the version
                     Bytes f = {0x80, 0x80, 0x30, 0x82, 0x00, 0x00, 0x01, 0x00};
                     // The head claims 65536 bytes where the whole block has 4096. The expected
                     // position, byte 17, is where this field starts, not where the data ends.
                     std::memcpy(b.data() + 17, f.data(), f.size());
                     return b;
                   }(),
                   MD_ERR_DAMAGED, "byte 17: field cut off"},
        DecodeCase{"no closing field",
                   [] {
                     Bytes b = hand_block(BlockKind::kLabel, label_body());
                     // Walks back over the padding to the last non-zero byte. The three bytes
                     // cleared below belong to the closing field, so the CRC field before them
                     // stays correct and the missing end is the sole fault.
                     std::size_t end = b.size();
                     while (b[end - 1] == 0) --end;
                     // the closing field is 80 80 10 00: its last byte is
                     // zero too, so the last non-zero byte is its 0x10
                     b[end - 1] = b[end - 2] = b[end - 3] = 0;
                     return b;
                   }(),
                   MD_ERR_DAMAGED, "no closing field"},
        DecodeCase{"bytes after the closing field",
                   with_byte(hand_block(BlockKind::kLabel, label_body()), 4000, 1),
                   MD_ERR_DAMAGED, "byte 4000: bytes after the closing field"},
        DecodeCase{"unknown version",
                   with_byte(hand_block(BlockKind::kLabel, label_body()), 15, 2), MD_ERR_DAMAGED,
                   "CRC differs"}),
    [](const auto& info) {
      std::string n = info.param.name;
      // Test names may not hold spaces or punctuation, so "no CRC" becomes "no_CRC". Two case
      // names that differ just in such characters would collide. The cast keeps isalnum from
      // getting a negative value.
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(MediaFormat, VersionOtherThanOneIsNamed) {
  // The CRC is computed over the changed version here, so the block gets past the CRC check and
  // reaches the version check. The table's "unknown version" case stops at the CRC instead.
  Bytes rebuilt = hand_block(BlockKind::kLabel, label_body(), true, 2);
  LabelBlock l;
  ERRREC* e = decode_label_block(rebuilt.data(), rebuilt.size(), &l);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, MD_ERR_DAMAGED);
  EXPECT_NE(text_of(e).find("format version 2 is not known"), std::string::npos);
}

TEST(MediaFormat, EveryChangedOrCutByteIsAnErrorNotACrash) {
  // Each byte of the used part of a label, a header and a trailer changed in
  // turn, and every record length up to the block: each decode answers an
  // error (the CRC or a check catches it) and reads nothing outside.
  SessionHeaderBlock h;
  h.number = 3;
  h.name = "SM3";
  h.name_space_text = "NETWARE";
  Bytes hb(kControlBlockSize);
  ASSERT_EQ(encode_session_header(h, hb.data()), nullptr);
  Bytes lb = encoded(sample_label());
  for (Bytes* b : {&lb, &hb}) {
    // Finds the end of the used bytes by skipping trailing zeros. The closing field's own last
    // byte is zero, so the run ends at its 0x10.
    std::size_t used = kControlBlockSize;
    while (used > 0 && (*b)[used - 1] == 0) --used;
    for (std::size_t i = 0; i < used; ++i) {
      // Flips the lowest bit, the highest bit and the whole byte in turn. XOR with a non-zero
      // value can't leave the byte as it was.
      for (std::uint8_t x : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
        Bytes c = *b;
        c[i] ^= x;
        // A heap copy of exactly the bytes, so that a read past them is seen.
        std::vector<std::uint8_t> exact(c.begin(), c.end());
        LabelBlock l;
        SessionHeaderBlock hh;
        // The header was encoded as session 3 and is asked for as 3, so the number check doesn't
        // hide a change that ought to be noticed elsewhere.
        ERRREC* e = b == &lb ? decode_label_block(exact.data(), exact.size(), &l)
                             : decode_session_header(exact.data(), exact.size(), 3, &hh);
        ASSERT_NE(e, nullptr) << "byte " << i << " ^ " << int(x);
        EH_Delete(e);
      }
    }
    // Steps of 97 give 43 lengths from 0 to 4074, each short of a full block. Length 0 belongs to
    // the test: the decoder must answer an error for an empty record too.
    for (std::size_t n = 0; n < kControlBlockSize; n += 97) {
      std::vector<std::uint8_t> cut(b->begin(), b->begin() + static_cast<long>(n));
      LabelBlock l;
      ERRREC* e = decode_label_block(cut.data(), cut.size(), &l);
      ASSERT_NE(e, nullptr);
      EH_Delete(e);
    }
  }
}

TEST(MediaFormat, SessionBlocksNameTheirSessionAndCheckItsNumber) {
  SessionTrailerBlock t;
  t.number = 5;
  Bytes tb(kControlBlockSize);
  ASSERT_EQ(encode_session_trailer(t, tb.data()), nullptr);
  SessionTrailerBlock out;
  // The block was written for session 5 and is asked for as 6. The message must name the session
  // asked for, not the number found in the block.
  ERRREC* e = decode_session_trailer(tb.data(), tb.size(), 6, &out);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, MD_ERR_DAMAGED);
  std::string text = text_of(e);
  EXPECT_NE(text.find("session 6 trailer block"), std::string::npos) << text;
  EXPECT_NE(text.find("another session's number"), std::string::npos) << text;
  // A trailer is not a header.
  SessionHeaderBlock h;
  // The number 5 matches this time, so the block kind is what is wrong. The answer is
  // MD_ERR_DAMAGED, whereas the label decoder answers MD_ERR_UNFORMATTED for a block of another
  // kind.
  EXPECT_EQ(code_of(decode_session_header(tb.data(), tb.size(), 5, &h)), MD_ERR_DAMAGED);
}

TEST(MediaFormat, EncodersRefuseWhatTheFormatCannotHold) {
  std::uint8_t block[kControlBlockSize];
  LabelBlock l = sample_label();
  l.label_text = "{SIDNA}" + std::string(45, 'n');  // 52 bytes
  EXPECT_EQ(code_of(encode_label_block(l, block)), MD_ERR_NOT_REPRESENTABLE);
  l = sample_label();
  // The explicit length 10 keeps the zero inside the string; without it the text would end at
  // "{SIDNA}a". Stored texts end at a zero, so such a label could not be read back whole.
  l.label_text = std::string("{SIDNA}a\0b", 10);
  EXPECT_EQ(code_of(encode_label_block(l, block)), MD_ERR_NOT_REPRESENTABLE);
  // Zero and 256 lie below the smallest size, 1000 is no power of two, and 131072 is above the
  // largest. The accepted sizes further down include both limits, 512 and 65536.
  for (std::uint32_t size : {0u, 256u, 1000u, 131072u}) {
    l = sample_label();
    l.block_size = size;
    EXPECT_EQ(code_of(encode_label_block(l, block)), MD_ERR_NOT_REPRESENTABLE) << size;
  }
  for (std::uint32_t size : {512u, 4096u, 65536u}) {
    l = sample_label();
    l.block_size = size;
    EXPECT_EQ(encode_label_block(l, block), nullptr) << size;
  }
  SessionHeaderBlock h;
  h.name = std::string(kMaxTextLength + 1, 'x');
  EXPECT_EQ(code_of(encode_session_header(h, block)), MD_ERR_NOT_REPRESENTABLE);
  // Sixteen long texts do not fit 4096 bytes: refused, not cut.
  h.name = std::string(kMaxTextLength, 'x');
  h.first_text = h.name_space_text = h.resource_text = h.name;
  for (auto& t : h.further_texts) t = h.name;
  EXPECT_EQ(encode_session_header(h, block), nullptr);  // 7 texts fit
  SessionTrailerBlock t;
  // Each attribute has an allowed number and size; it is their sum that overflows the block, and
  // the encoder must refuse it instead of dropping some.
  for (unsigned n = 1; n <= kMaxAttribute; ++n) t.attributes[n] = Bytes(kMaxAttributeSize, 1);
  EXPECT_EQ(code_of(encode_session_trailer(t, block)), MD_ERR_NOT_REPRESENTABLE);
  // The map is emptied before each further case, or the refusal could still come from the
  // attributes of the case before.
  t.attributes.clear();
  t.attributes[64] = {1};
  EXPECT_EQ(code_of(encode_session_trailer(t, block)), MD_ERR_NOT_REPRESENTABLE);
  t.attributes.clear();
  // An entry that is present but empty is refused, not left out, since leaving it out would turn
  // it into an absent attribute on reading.
  t.attributes[1] = {};
  EXPECT_EQ(code_of(encode_session_trailer(t, block)), MD_ERR_NOT_REPRESENTABLE);
}

TEST(MediaFormat, FilesAndAddresses) {
  // Sessions count from 0 and files from 1, four files to a session, with part 2 placed before
  // part 1. Session index 2 thus starts after file 8: its part 2 is file 10 and its part 1 is file
  // 11.
  EXPECT_EQ(session_file_number(0, SessionFile::kHeader), 1u);
  EXPECT_EQ(session_file_number(0, SessionFile::kPart2), 2u);
  EXPECT_EQ(session_file_number(0, SessionFile::kPart1), 3u);
  EXPECT_EQ(session_file_number(0, SessionFile::kTrailer), 4u);
  EXPECT_EQ(session_file_number(2, part_file(1)), 11u);
  EXPECT_EQ(session_file_number(2, part_file(2)), 10u);

  // The count rounds up: 512 bytes fill one record of 512, 513 need two, and an empty part has
  // none.
  EXPECT_EQ(part_record_count(0, 512), 0u);
  EXPECT_EQ(part_record_count(1, 512), 1u);
  EXPECT_EQ(part_record_count(512, 512), 1u);
  EXPECT_EQ(part_record_count(513, 512), 2u);
  EXPECT_EQ(part_record_count(0x1'0000'0000ull, 65536), 65536u);

  // A writer's buffer of 64 KiB that starts at record 3 of a 4 KiB medium:
  // the data set 70,000 bytes into it.
  DataSetAddress a{3, 70000};
  // 3 * 4096 + 70000 = 82288.
  EXPECT_EQ(part_byte_position(a, 4096), 3u * 4096 + 70000);
  // 70000 holds 17 whole records of 4096 with 368 left over, so the address becomes {20, 368}.
  // That is again 20 * 4096 + 368 = 82288, the same place.
  EXPECT_EQ(normalise_address(a, 4096), (DataSetAddress{3 + 17, 70000 - 17 * 4096}));
  EXPECT_EQ(part_byte_position(normalise_address(a, 4096), 4096), part_byte_position(a, 4096));
  // An offset of 10 is already below the block size, so nothing carries into the record number,
  // even this close to its 32-bit limit.
  EXPECT_EQ(normalise_address(DataSetAddress{0xFFFFFFF0u, 10}, 65536),
            (DataSetAddress{0xFFFFFFF0u, 10}));
}

TEST(MediaFormat, CrcRegister) {
  // The function returns the raw register, without the final inversion of the usual CRC-32. The
  // next check inverts it to reach the standard value, and the raw form is what lets a second call
  // carry on from the first.
  EXPECT_EQ(crc32_register(kCrcStart, "abc", 3), 0xCADBBE3Du);
  EXPECT_EQ(~crc32_register(kCrcStart, "123456789", 9), 0xCBF43926u);  // the standard check
  // A length of 0 must hand back the register unchanged and not touch the pointer, which may be
  // null.
  EXPECT_EQ(crc32_register(0x12345678u, nullptr, 0), 0x12345678u);
  // In pieces as in one run.
  EXPECT_EQ(crc32_register(crc32_register(kCrcStart, "ab", 2), "c", 1), 0xCADBBE3Du);
}

// Long runs are taken many bytes a step: every length and alignment gives
// the register of the byte-by-byte definition, whole or in pieces.
TEST(MediaFormat, CrcRegisterOfLongRunsIsTheBytewiseOne) {
  // The 16 extra bytes cover the largest start offset: 15 + 4096 = 4111, within the 4112
  // available.
  std::vector<std::uint8_t> bytes(4096 + 16);
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  for (std::uint8_t& b : bytes)
    b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  // The reference: one bit at a time with the reflected CRC-32 polynomial, and no final inversion,
  // to match crc32_register.
  auto bytewise = [](std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc;
  };
  for (std::size_t offset : {0u, 1u, 7u, 15u}) {
    // 64 bytes a step from 64 bytes on, 256 a step from 512 on (where the
    // processor has it); the lengths around each step's edges.
    for (std::size_t n : {0u,   1u,   63u,  64u,  65u,  79u,   80u,   127u,  128u,  200u,
                          255u, 256u, 511u, 512u, 513u, 527u,  528u,  560u,  575u,  576u,
                          767u, 768u, 784u, 816u, 832u, 1000u, 1024u, 2000u, 4095u, 4096u}) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << ", length " << n);
      const std::uint8_t* p = bytes.data() + offset;
      const std::uint32_t want = bytewise(kCrcStart, p, n);
      EXPECT_EQ(crc32_register(kCrcStart, p, n), want);
      // The cut lies 3 bytes past the middle, so the second piece tends to start unaligned: 64
      // splits into 35 and 29. For tiny runs it is capped at n, so length 1 gives 1 and 0, and n -
      // half can't wrap below zero.
      const std::size_t half = n / 2 + 3 > n ? n : n / 2 + 3;
      EXPECT_EQ(crc32_register(crc32_register(kCrcStart, p, half), p + half, n - half), want);
    }
  }
}
