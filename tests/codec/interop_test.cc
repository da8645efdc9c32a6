// Our streams against StormLib's implode/explode and libdynamite's explode,
// and the TEXT memos of a base written by other software.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "codec/codec_support.h"
#include "codec/implode.h"
#include "testing/testing.h"

namespace tov::codec::test {
namespace {

// Fixture root taken from the build's test-data directory; "texts" holds plain texts and "base"
// holds the foreign tables.
const std::string kForeign = std::string(TOV_TEST_DATA) + "/fixtures/foreign-base/";

// Sorted so the text order, and with it any failure message, does not depend on directory
// iteration order.
std::vector<Bytes> FixtureTexts() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(kForeign + "texts")) {
    if (e.path().extension() == ".txt") names.push_back(e.path().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<Bytes> texts;
  for (const auto& n : names) texts.push_back(ReadFileBytes(n));
  return texts;
}

// Edge sizes around the dictionary and the 65523-byte memo size, random and highly repetitive
// data, then every fixture text.
std::vector<Bytes> InteropTexts() {
  std::vector<Bytes> texts = {{},
                              ToBytes("x"),
                              ToBytes("xy"),
                              ToBytes("xyz"),
                              SourceLikeText(kMaxDictionarySize - 1, 21),
                              SourceLikeText(kMaxDictionarySize + 1, 22),
                              SourceLikeText(65523, 23),
                              RandomBytes(65523, 24),
                              Bytes(70000, 0),
                              Repeat("abc", 65523)};
  for (auto& t : FixtureTexts()) texts.push_back(std::move(t));
  return texts;
}

TEST(Interop, OurStreamsDecodeWithStormLibAndLibdynamite) {
  for (const auto& text : InteropTexts()) {
    SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes");
    const Outcome packed = Pack(text);
    ASSERT_EQ(packed.result, kOk);
    // StormLib refuses streams of 4 bytes or fewer (the empty text) outright;
    // what it gives back must still be the text.
    const Outcome storm = StormUnpack(packed.out);
    EXPECT_TRUE(storm.out == text) << "StormLib gave " << storm.out.size() << " bytes";
    // StormLib's result code is checked only for non-empty texts; for the empty text only its
    // output is compared.
    if (!text.empty()) {
      EXPECT_EQ(storm.result, 0);
    }
    const Outcome dyn = DynamiteUnpack(packed.out);
    EXPECT_TRUE(dyn.out == text) << "libdynamite gave " << dyn.out.size() << " bytes";
    // libdynamite, unlike StormLib, must also report success on the empty text.
    EXPECT_EQ(dyn.result, 0);
  }
}

TEST(Interop, StormLibStreamsDecodeWithOursInEveryMode) {
  for (const auto& text : InteropTexts()) {
    for (unsigned type : {0u, 1u}) {
      for (unsigned dict : {1024u, 2048u, 4096u}) {
        SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes, type " +
                     std::to_string(type) + ", dictionary " + std::to_string(dict));
        // Each text is packed by StormLib six times (types 0 and 1 times three dictionaries), and
        // ours must decode each stream to the text.
        const Bytes stream = StormPack(text, type, dict);
        // Only the 2-byte header is required here; anything shorter cannot be a stream at all.
        ASSERT_GE(stream.size(), 2u);
        const Outcome o = Unpack(stream);
        EXPECT_EQ(o.result, kOk) << ResultText(o.result);
        EXPECT_TRUE(o.out == text) << "ours gave " << o.out.size() << " bytes";
      }
    }
  }
}

TEST(Interop, OursIsSmallerThanStormLibOnTheFixtureTexts) {
  std::size_t ours = 0, storm = 0;
  for (const auto& text : FixtureTexts()) {
    const Outcome packed = Pack(text);
    ASSERT_EQ(packed.result, kOk);
    // Compared against StormLib's binary mode with the largest dictionary, the same settings Pack
    // uses by default.
    const std::size_t theirs = StormPack(text, 0, kMaxDictionarySize).size();
    EXPECT_LE(packed.out.size(), theirs) << "text of " << text.size() << " bytes";
    ours += packed.out.size();
    storm += theirs;
  }
  // Each text may tie, but the total must be strictly smaller.
  EXPECT_LT(ours, storm);
}

// ---- The foreign base: every TEXT memo in its .fpt files unpacks to one of
// the texts. The .dbf and .fpt are read directly (field list, 10-digit block
// numbers, big-endian memo block headers), independent of our table engine.

TEST(Interop, TextMemosOfAForeignBaseUnpackToTheirTexts) {
  const std::vector<Bytes> texts = FixtureTexts();
  ASSERT_FALSE(texts.empty());
  int memos = 0;
  for (const char* table : {"ASM", "CPP", "PASCAL"}) {
    const std::string dbf = testing::ReadAll(kForeign + "base/" + table + ".dbf");
    const std::string fpt = testing::ReadAll(kForeign + "base/" + table + ".fpt");
    ASSERT_GT(dbf.size(), 32u) << table;
    ASSERT_GT(fpt.size(), 512u) << table;
    // dBase file header: record count as a little-endian 32-bit value at offset 4, header length
    // at 8 and record length at 10, both 16-bit.
    const std::uint32_t records = testing::Le32(dbf, 4);
    const std::uint32_t header_len = testing::Le16(dbf, 8);
    const std::uint32_t record_len = testing::Le16(dbf, 10);
    // Masking keeps only bytes 6 and 7 of the memo file header, which hold the block size.
    const std::uint32_t block_size = testing::Be32(fpt, 4) & 0xFFFF;
    // Offset of TEXT in the record: 1 (deletion flag) + widths of the fields before it.
    std::size_t offset = 1, text_offset = 0;
    // Field descriptors are 32 bytes each from offset 32, ending at the 0x0D terminator or the
    // header length; the name starts the descriptor and the width is byte 16.
    for (std::size_t d = 32; d + 32 <= header_len && dbf[d] != 0x0D; d += 32) {
      const std::string name(dbf.c_str() + d);
      if (name == "TEXT") text_offset = offset;
      offset += static_cast<unsigned char>(dbf[d + 16]);
    }
    // Zero means no TEXT field was seen, because a real offset is at least 1 (after the deletion
    // flag).
    ASSERT_NE(text_offset, 0u) << table;
    for (std::uint32_t r = 0; r < records; ++r) {
      const std::size_t at = header_len + r * record_len + text_offset;
      ASSERT_LE(at + 10, dbf.size());
      const std::string digits = dbf.substr(at, 10);
      // An all-blank 10-byte block number means the record has no memo.
      if (digits.find_first_not_of(' ') == std::string::npos) continue;  // no text
      const std::size_t block = std::stoul(digits);
      // Block numbers count in blocks, e.g. block 3 with 64-byte blocks starts at byte 192.
      const std::size_t pos = block * block_size;
      ASSERT_LE(pos + 8, fpt.size()) << table << " record " << r;
      // Each memo block starts with 8 header bytes; its data length is big-endian at offset 4, and
      // the data follows the header.
      const std::uint32_t len = testing::Be32(fpt, pos + 4);
      ASSERT_LE(pos + 8 + len, fpt.size()) << table << " record " << r;
      const Bytes stream(fpt.begin() + pos + 8, fpt.begin() + pos + 8 + len);
      ASSERT_GE(stream.size(), 2u);
      EXPECT_EQ(stream[0], 0);
      // Each memo must use binary literals and a 4096-byte dictionary.
      EXPECT_EQ(stream[1], 6);
      const Outcome o = Unpack(stream);
      EXPECT_EQ(o.result, kOk) << table << " record " << r;
      EXPECT_NE(std::find(texts.begin(), texts.end(), o.out), texts.end())
          << table << " record " << r << ": unpacked text is none of texts/*.txt";
      ++memos;
    }
  }
  // Guards against a fixture with no memos at all, which would let every check above pass
  // vacuously.
  EXPECT_GT(memos, 0);
}

}  // namespace
}  // namespace tov::codec::test
