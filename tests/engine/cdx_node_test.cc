// The compact leaf codec: the documented example page byte for byte, keys of
// other writers (shared bytes reaching into the previous key's pad, narrow and
// wide entries), and the damage a decoder must refuse.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cdx_format.h"

namespace tov::engine::cdx {
namespace {

using Page = std::array<unsigned char, kPageSize>;

// A leaf of key length 12 holding BETA/3, BETA/5, BETA GAMMA/1, DELTA/2, as
// FoxPro lays it out (E = 3, RB 16, DB = TB = 4).
Page ExamplePage() {
  // The page starts all zero, and the encode test compares all kPageSize bytes, so EncodeNode must
  // also leave every byte between the last entry and the first key byte at zero.
  Page page{};
  const unsigned char head[] = {0x03, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xCD, 0x01, 0xFF, 0xFF, 0x00, 0x00,
                                0x0F, 0x0F, 0x10, 0x04, 0x04, 0x03, 0x03, 0x00, 0x80,
                                0x05, 0x00, 0x84, 0x01, 0x00, 0x24, 0x02, 0x00, 0x70};
  std::memcpy(page.data(), head, sizeof head);
  // Key bytes are stored backward from the page end in entry order. BETA's four bytes fill the
  // last four, BETA GAMMA adds its six new bytes " GAMMA" in front of them, and DELTA's five come
  // first. 0x1F1 plus 15 is exactly 0x200.
  const char tail[] = "DELTA GAMMABETA";
  // Fifteen bytes are copied, so the literal's terminating NUL stays out of the page.
  std::memcpy(page.data() + 0x1F1, tail, 15);
  return page;
}

// Keys are padded with blanks to the key length of 12 and ordered by key, then by record number,
// which is why BETA/3 comes before BETA/5.
std::vector<NodeEntry> ExampleEntries() {
  return {{"BETA        ", 3}, {"BETA        ", 5}, {"BETA GAMMA  ", 1}, {"DELTA       ", 2}};
}

TEST(CdxNodeTest, ExampleLeafEncodesByteForByte) {
  Node node;
  node.attr = kAttrRoot | kAttrLeaf;
  node.entries = ExampleEntries();
  Page page;
  // The key length is 12 and the pad is a blank. EncodeNode reports success as a bool, while
  // DecodeNode returns a Status.
  ASSERT_TRUE(EncodeNode(node, 12, ' ', page.data()));
  const Page expected = ExamplePage();
  for (std::size_t i = 0; i < kPageSize; ++i) {
    ASSERT_EQ(page[i], expected[i]) << "byte " << i;
  }
}

TEST(CdxNodeTest, ExampleLeafDecodes) {
  const Page page = ExamplePage();
  Node node;
  // The offset 0x400 and the name x.cdx are what the message of a refused page names, as
  // DamagedNodesAreRefused checks.
  ASSERT_TRUE(DecodeNode(page.data(), 0x400, 12, ' ', "x.cdx", &node).ok());
  EXPECT_TRUE(node.leaf());
  EXPECT_TRUE(node.root());
  // The example page and HandLeaf both fill bytes 4 to 11 with 0xFF, and those bytes decode as no
  // left and no right sibling.
  EXPECT_EQ(node.left, kNoPage);
  EXPECT_EQ(node.right, kNoPage);
  const auto expected = ExampleEntries();
  ASSERT_EQ(node.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(node.entries[i].key, expected[i].key) << i;
    EXPECT_EQ(node.entries[i].rec, expected[i].rec) << i;
  }
}

// Builds a leaf by hand from (rec, dup, trail, new bytes) with the given widths.
struct RawKey {
  std::uint32_t rec;
  // The number of leading bytes taken over from the previous key.
  unsigned dup;
  // The number of pad bytes that end the key. The decoder rebuilds them with the pad character, so
  // the key length is dup plus the fresh bytes plus trail in every case below.
  unsigned trail;
  // The new bytes between the shared bytes and the pad, stored backward from the page end.
  std::string fresh;
};
// Each entry is packed little-endian into entry_bytes bytes: the record number in the low
// rec_bits, dup above it and trail above that, both count_bits wide. For 16/4/3 and {2, 6, 0}, v =
// 2 | 6 << 16 = 0x060002, stored as 02 00 06.
Page HandLeaf(const std::vector<RawKey>& keys, unsigned rec_bits, unsigned count_bits,
              unsigned entry_bytes, std::uint16_t attr = kAttrRoot | kAttrLeaf) {
  Page page{};
  page[0] = static_cast<unsigned char>(attr);
  // Only the low byte of the key count is written, which is enough for the few keys built here.
  page[2] = static_cast<unsigned char>(keys.size());
  std::memset(page.data() + 4, 0xFF, 8);
  page[kLeafRecBits] = static_cast<unsigned char>(rec_bits);
  page[kLeafDupBits] = static_cast<unsigned char>(count_bits);
  page[kLeafTrailBits] = static_cast<unsigned char>(count_bits);
  page[kLeafEntryBytes] = static_cast<unsigned char>(entry_bytes);
  // pos walks down from the page end, so the first key's new bytes end the page, as in
  // ExamplePage.
  std::size_t pos = kPageSize;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint64_t v = keys[i].rec | (std::uint64_t{keys[i].dup} << rec_bits) |
                            (std::uint64_t{keys[i].trail} << (rec_bits + count_bits));
    for (unsigned b = 0; b < entry_bytes; ++b) {
      page[kLeafData + i * entry_bytes + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    pos -= keys[i].fresh.size();
    std::memcpy(page.data() + pos, keys[i].fresh.data(), keys[i].fresh.size());
  }
  return page;
}

// In the first case Devon stores only five bytes and five pad blanks, and Park shares six bytes
// with it. The sixth shared byte exists only as a rebuilt pad byte, so the decoder must supply the
// pad character for it.
TEST(CdxNodeTest, ReadsKeysOfOtherWriters) {
  struct Case {
    const char* what;
    std::size_t key_len;
    char pad;
    unsigned rec_bits, count_bits, entry_bytes;
    std::uint16_t attr;
    std::vector<RawKey> raw;
    std::vector<NodeEntry> expected;
  };
  // In the one-byte case, 2 + 3 + 3 bits fill a byte, and the second key takes three bytes from
  // the first. With a NUL pad, trail bytes come back as NULs. 24 + 8 + 8 bits make the five-byte
  // entry, and attr 7 differs from 3 only in bit 0x04.
  const Case cases[] = {
      // "Devon" + blanks, then "Devon Park" sharing 6 bytes: the shared blank
      // comes from the previous key's pad, rebuilt as a blank.
      {"shared bytes reach into the pad",
       10,
       ' ',
       16,
       4,
       3,
       3,
       {{1, 0, 5, "Devon"}, {2, 6, 0, "Park"}},
       {{"Devon     ", 1}, {"Devon Park", 2}}},
      {"first key's duplicate count is ignored",
       6,
       ' ',
       16,
       4,
       3,
       3,
       {{7, 5, 2, "ABCD"}},
       {{"ABCD  ", 7}}},
      {"one-byte entries",
       4,
       '\0',
       2,
       3,
       1,
       7,
       {{1, 0, 0, std::string("\x80\x00\x00\x01", 4)}, {3, 3, 0, "\x03"}},
       {{std::string("\x80\x00\x00\x01", 4), 1}, {std::string("\x80\x00\x00\x03", 4), 3}}},
      {"numeric pad is NUL",
       4,
       '\0',
       10,
       3,
       2,
       3,
       {{9, 0, 2, std::string("\x80\x01", 2)}, {4, 1, 1, std::string("\x02\x05", 2)}},
       {{std::string("\x80\x01\x00\x00", 4), 9}, {std::string("\x80\x02\x05\x00", 4), 4}}},
      {"five-byte entries, 24-bit record numbers",
       240,
       ' ',
       24,
       8,
       5,
       3,
       {{0xABCDEF, 0, 239, "Z"}},
       {{"Z" + std::string(239, ' '), 0xABCDEF}}},
      {"node attribute bit 0x04 is ignored", 3, ' ', 16, 4, 3, 7, {{5, 0, 1, "AB"}}, {{"AB ", 5}}},
      {"all-blank key has no new bytes",
       5,
       ' ',
       16,
       4,
       3,
       3,
       {{42, 0, 5, ""}, {1, 0, 0, " None"}},
       {{"     ", 42}, {" None", 1}}},
  };
  // Each page is decoded into a new node and into one node that held the
  // cases before (a writer decodes over its previous path): nothing of the
  // earlier contents may remain.
  Node reused;
  // reused starts with the example page's four entries, so any entry left over from an earlier
  // decode would show up as a size or key mismatch.
  ASSERT_TRUE(DecodeNode(ExamplePage().data(), 0x400, 12, ' ', "x.cdx", &reused).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Page page = HandLeaf(c.raw, c.rec_bits, c.count_bits, c.entry_bytes, c.attr);
    Node fresh;
    for (Node* node : {&fresh, &reused}) {
      ASSERT_TRUE(DecodeNode(page.data(), 0x600, c.key_len, c.pad, "x.cdx", node).ok());
      ASSERT_TRUE(node->leaf());
      ASSERT_EQ(node->entries.size(), c.expected.size());
      for (std::size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(node->entries[i].key, c.expected[i].key) << i;
        EXPECT_EQ(node->entries[i].rec, c.expected[i].rec) << i;
      }
    }
  }
}

TEST(CdxNodeTest, WriterNeverSharesPadBytes) {
  // A blank key followed by " None": FoxPro stores " None" whole.
  Node node;
  node.attr = kAttrLeaf;
  node.entries = {{"          ", 42}, {" None     ", 1}, {" None     ", 2}, {" NoneX    ", 3}};
  Page page;
  ASSERT_TRUE(EncodeNode(node, 10, ' ', page.data()));
  // Each key could share its leading blank with an all-blank key before it, but the writer stores
  // " None" whole. That gives dup 0 and trail 5 for it, dup 5 for the equal key after it, and dup
  // 5 and trail 4 for NoneX.
  const struct { unsigned dup, trail; } expected[] = {{0, 10}, {0, 5}, {5, 5}, {5, 4}};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t v = page[kLeafData + 3 * i] | (page[kLeafData + 3 * i + 1] << 8) |
                            (page[kLeafData + 3 * i + 2] << 16);
    // With 3-byte entries and 16 record bits at key length 10, dup sits in bits 16 to 19 and trail
    // in bits 20 to 23.
    EXPECT_EQ((v >> 16) & 0xF, expected[i].dup) << i;
    EXPECT_EQ((v >> 20) & 0xF, expected[i].trail) << i;
  }
  Node back;
  ASSERT_TRUE(DecodeNode(page.data(), 0x400, 10, ' ', "x.cdx", &back).ok());
  ASSERT_EQ(back.entries.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(back.entries[i].key, node.entries[i].key);
}

TEST(CdxNodeTest, LayoutFollowsKeyLengthAndGrowsForLargeRecords) {
  // In every row rec_bits = 8 × entry_bytes − 2 × count_bits, and count_bits is the fewest bits
  // that hold the key length (10 → 4, 240 → 8). The entry grows a byte at a time until max_rec
  // fits: 52/4096 needs 13 bits, so 3 bytes (12 bits) become 4 bytes (20 bits).
  const struct {
    std::size_t key_len;
    std::uint32_t max_rec;
    unsigned rec_bits, count_bits, entry_bytes;
  } cases[] = {
      {10, 1, 16, 4, 3},    {52, 4095, 12, 6, 3},      {52, 4096, 20, 6, 4}, {25, 16383, 14, 5, 3},
      {69, 1023, 10, 7, 3}, {69, 1024, 18, 7, 4},      {8, 65535, 16, 4, 3}, {8, 65536, 24, 4, 4},
      {240, 255, 8, 8, 3},  {240, 0xFFFFFF, 24, 8, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key_len) + "/" + std::to_string(c.max_rec));
    LeafLayout layout;
    ASSERT_TRUE(ChooseLeafLayout(c.key_len, c.max_rec, &layout));
    EXPECT_EQ(layout.rec_bits, c.rec_bits);
    EXPECT_EQ(layout.dup_bits, c.count_bits);
    EXPECT_EQ(layout.trail_bits, c.count_bits);
    EXPECT_EQ(layout.entry_bytes, c.entry_bytes);
  }
  LeafLayout layout;
  // A record number of 2^24 is refused at key length 240.
  EXPECT_FALSE(ChooseLeafLayout(240, 0x1000000, &layout));
}

TEST(CdxNodeTest, DamagedNodesAreRefused) {
  struct Case {
    const char* what;
    std::size_t at;
    std::vector<unsigned char> bytes;
    const char* message;
  };
  // Each case breaks one thing of the example page.
  const Case cases[] = {
      {"entry width 0", kLeafEntryBytes, {0}, "leaf entry width 0"},
      {"entry width 9", kLeafEntryBytes, {9}, "leaf entry width 9"},
      {"bit widths exceed the entry", kLeafRecBits, {20}, "bit widths do not fit"},
      {"no record bits", kLeafRecBits, {0}, "bit widths do not fit"},
      {"count beyond the node", kNodeCount, {0xA3, 0x00}, "leaf key count 163 too large"},
      {"trail beyond the key", kLeafData + 2, {0xD0}, "leaf key 0 has bad counts"},
      {"dup beyond the key", kLeafData + 5, {0x8D}, "leaf key 1 has bad counts"},
      {"interior count 0", kNodeAttr, {0x01, 0x00, 0x00}, "interior key count 0"},
      {"interior count too large", kNodeAttr, {0x00, 0x00, 0x40}, "interior key count 64"},
  };
  // Entry 0's third byte holds dup in its low nibble and trail in its high nibble. So 0xD0 gives
  // trail 13 against key length 12, and entry 1's 0x8D gives dup 13. Record bits of 20 plus two
  // 4-bit counts need 28 bits of a 24-bit entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page page = ExamplePage();
    std::memcpy(page.data() + c.at, c.bytes.data(), c.bytes.size());
    // Decoded over a node that held entries: a refused page leaves none.
    Node node;
    // The node first holds the four example entries, so the empty check below shows that a refused
    // decode clears them.
    ASSERT_TRUE(DecodeNode(ExamplePage().data(), 0x400, 12, ' ', "x.cdx", &node).ok());
    const Status s = DecodeNode(page.data(), 0x1200, 12, ' ', "broken.cdx", &node);
    ASSERT_EQ(s.code(), Status::Code::kCorruption);
    EXPECT_TRUE(node.entries.empty());
    // The message names the file and the page offset in hex, both taken from the arguments.
    EXPECT_NE(s.message().find("broken.cdx: index page at 0x1200"), std::string::npos)
        << s.message();
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
  }
}

TEST(CdxNodeTest, KeyBytesRunningIntoTheEntriesAreRefused) {
  // 160 three-byte entries end at 504: eight bytes remain for key bytes, and
  // the first key claims twelve.
  Page page{};
  page[0] = kAttrRoot | kAttrLeaf;
  page[2] = 160;
  page[kLeafRecBits] = 16;
  page[kLeafDupBits] = 4;
  page[kLeafTrailBits] = 4;
  page[kLeafEntryBytes] = 3;
  Node node;
  // On a zero page every entry decodes as record 0, dup 0 and trail 0, so key 0 needs all twelve
  // of its bytes as new bytes.
  const Status s = DecodeNode(page.data(), 0x400, 12, ' ', "broken.cdx", &node);
  ASSERT_EQ(s.code(), Status::Code::kCorruption);
  EXPECT_NE(s.message().find("leaf key 0 runs into the entries"), std::string::npos) << s.message();
}

}  // namespace
}  // namespace tov::engine::cdx
