// The memo buffers, Zip/UnZip at the buffer limits, and ReadMemo, WriteMemo,
// AttExtract and AttImport on real tables in a temporary directory (also the
// current directory, as the updater uses it for attachments).
#include "memo/memo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/layout.h"
#include "codec/implode.h"
#include "engine/dbapi.h"
#include "testing/testing.h"

namespace tov {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kGuard = 64;  // bytes after a buffer that must stay untouched
// Any byte a function writes past kMemoCapacity shows up, unless it happens to equal this value.
constexpr std::uint8_t kGuardByte = 0xA5;

// Builds exactly n bytes of code-like, repetitive text from a fixed word list, including a word
// with high bytes. The seeded generator makes each test get the same text on every run, and the
// last word is cut to fit n.
Bytes SourceText(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {"int ", "return ", "if (", ") ",  "{\r\n", "}\r\n",
                                       "; ",   "buffer",  "size", " = ", "0",     "\xAF\xE0\xA8"};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = kWords[rng() % std::size(kWords)];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

// Only the low 8 bits of each generator output are kept. Such bytes barely compress, which lets
// tests make packed forms longer than their input.
Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// A stream made by the codec directly (no buffer limit).
Bytes PackUnlimited(const Bytes& text) {
  // Context handed to both callbacks as void*: the source text, the read position and the growing
  // output.
  struct Io {
    const Bytes* in;
    std::size_t pos;
    Bytes out;
  } io{&text, 0, {}};
  // Static, so the codec's work area is allocated once and reused by every call.
  static auto* work = new codec::ImplodeWork;
  const int r = codec::Implode(
      [](std::uint8_t* buf, std::size_t size, void* ctx) -> std::size_t {
        auto* p = static_cast<Io*>(ctx);
        const std::size_t n = std::min(size, p->in->size() - p->pos);
        std::copy_n(p->in->data() + p->pos, n, buf);
        p->pos += n;
        return n;
      },
      [](const std::uint8_t* buf, std::size_t size, void* ctx) -> std::size_t {
        static_cast<Io*>(ctx)->out.insert(static_cast<Io*>(ctx)->out.end(), buf, buf + size);
        return size;
      },
      &io, *work, codec::LiteralMode::kBinary, codec::kMaxDictionarySize);
  EXPECT_EQ(r, codec::kOk);
  return io.out;
}

// A buffer of kMemoCapacity bytes followed by guard bytes.
struct Guarded {
  // The whole buffer starts filled with the guard byte, including the part that a function may
  // write.
  Bytes bytes = Bytes(kMemoCapacity + kGuard, kGuardByte);
  std::uint8_t* data() { return bytes.data(); }
  bool GuardIntact() const {
    return std::all_of(bytes.begin() + kMemoCapacity, bytes.end(),
                       [](std::uint8_t b) { return b == kGuardByte; });
  }
};

// Lengths cover the smallest texts, both sides of 4096, and the full capacity. Each packed form
// must start with bytes 0 and 6, be at least five bytes long, since UnZip gives nothing for less,
// and unpack to the same text without touching either guard.
TEST(Zip, PackedTextsBeginWithTheHeaderAndComeBack) {
  MemoStartup();
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4095},
                        std::size_t{4096}, std::size_t{4097}, std::size_t{kMemoCapacity}}) {
    const Bytes text = SourceText(n, static_cast<unsigned>(n));
    Guarded packed, unpacked;
    const std::uint16_t packed_len = Zip(text.data(), packed.data(), static_cast<std::uint16_t>(n));
    EXPECT_EQ(ZResult, codec::kOk) << n;
    ASSERT_GE(packed_len, 5) << n;
    EXPECT_EQ(packed.bytes[0], 0) << n;
    EXPECT_EQ(packed.bytes[1], 6) << n;
    const std::uint16_t len = UnZip(packed.data(), unpacked.data(), packed_len);
    EXPECT_EQ(ZResult, codec::kOk) << n;
    ASSERT_EQ(len, n);
    EXPECT_TRUE(std::equal(text.begin(), text.end(), unpacked.bytes.begin())) << n;
    EXPECT_TRUE(packed.GuardIntact() && unpacked.GuardIntact()) << n;
  }
}

// Inputs under five bytes give 0 and leave the whole target untouched. This holds even for a
// complete packed empty text, which is four bytes, and for one that holds a literal.
TEST(UnZip, FewerThanFiveBytesGiveNothing) {
  MemoStartup();
  const Bytes empty_text_stream = PackUnlimited({});
  ASSERT_EQ(empty_text_stream.size(), 4u);
  // Four bytes that do hold one literal ('A') before the input ends.
  const Bytes one_literal = {0x00, 0x06, 0x82, 0x00};
  for (const Bytes& in : {Bytes{}, Bytes{0x00, 0x06}, empty_text_stream, one_literal}) {
    Guarded target;
    EXPECT_EQ(UnZip(in.data(), target.data(), static_cast<std::uint16_t>(in.size())), 0);
    EXPECT_TRUE(std::all_of(target.bytes.begin(), target.bytes.end(), [](std::uint8_t b) {
      return b == kGuardByte;
    })) << "the target must be left as it was";
  }
}

// The packed form is longer than kMemoCapacity. Zip writes exactly kMemoCapacity bytes, which are
// the same as the start of the unlimited stream, returns that length and sets ZResult to
// kOutputFull.
TEST(Zip, APackedFormLongerThanTheBufferStopsAtItsEnd) {
  MemoStartup();
  const Bytes text = RandomBytes(kMemoCapacity, 1);  // packs to about 9/8 of its size
  const Bytes whole = PackUnlimited(text);
  ASSERT_GT(whole.size(), kMemoCapacity);
  Guarded packed;
  EXPECT_EQ(Zip(text.data(), packed.data(), static_cast<std::uint16_t>(text.size())),
            kMemoCapacity);
  EXPECT_EQ(ZResult, codec::kOutputFull);
  EXPECT_TRUE(packed.GuardIntact());
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + kMemoCapacity, packed.bytes.begin()));
}

// The stream itself is within limits, but its text is not: UnZip stops after kMemoCapacity bytes
// of correct text with kOutputFull.
TEST(UnZip, AStreamOfALongerTextStopsAtTheBufferEnd) {
  MemoStartup();
  const Bytes text = SourceText(200000, 2);
  const Bytes stream = PackUnlimited(text);
  ASSERT_LT(stream.size(), kMaxMemoSize);
  Guarded target;
  EXPECT_EQ(UnZip(stream.data(), target.data(), static_cast<std::uint16_t>(stream.size())),
            kMemoCapacity);
  EXPECT_EQ(ZResult, codec::kOutputFull);
  EXPECT_TRUE(target.GuardIntact());
  EXPECT_TRUE(std::equal(text.begin(), text.begin() + kMemoCapacity, target.bytes.begin()));
}

// Text stored without packing and a changed dictionary byte both give 0. A stream cut in half
// gives a non-empty correct prefix shorter than the text. ZResult reports an error in every case.
TEST(UnZip, DamagedStreamsGiveWhatCouldBeUnpacked) {
  MemoStartup();
  const Bytes text = SourceText(5000, 3);
  const Bytes stream = PackUnlimited(text);
  struct Case {
    const char* name;
    Bytes in;
    bool prefix_expected;  // else nothing at all
  };
  Bytes unpacked_stored = text;  // a memo stored without packing
  Bytes bad_dict = stream;
  // Every stream the tests make has 6 here; UnZip rejects 9 and unpacks nothing.
  bad_dict[1] = 9;
  const Case cases[] = {
      {"stored unpacked", unpacked_stored, false},
      {"bad dictionary byte", bad_dict, false},
      {"cut in half", Bytes(stream.begin(), stream.begin() + stream.size() / 2), true},
  };
  for (const auto& c : cases) {
    Guarded target;
    const std::uint16_t len =
        UnZip(c.in.data(), target.data(), static_cast<std::uint16_t>(c.in.size()));
    EXPECT_NE(ZResult, codec::kOk) << c.name;
    if (c.prefix_expected) {
      EXPECT_GT(len, 0) << c.name;
      EXPECT_LT(len, text.size()) << c.name;
      EXPECT_TRUE(std::equal(target.bytes.begin(), target.bytes.begin() + len, text.begin()))
          << c.name;
    } else {
      EXPECT_EQ(len, 0) << c.name;
    }
    EXPECT_TRUE(target.GuardIntact()) << c.name;
  }
}

// ---- Memo fields of a real table

bool SnippetFields(int FldNo, std::string& AField, char& AType, int& ALen, int& ADec) {
  // Callback for CreateDBF: gives the name, type and length of field FldNo (one-based) from four
  // WorkFields entries, always with 0 decimals. The PROJECT, TEXT and ATTACHME fields the tests
  // use are among them.
  static const FieldDef kDefs[] = {WorkFields[2], WorkFields[5], WorkFields[6], WorkFields[7]};
  // Any FldNo outside 1..4 returns false and fills nothing.
  if (FldNo < 1 || FldNo > static_cast<int>(std::size(kDefs))) return false;
  AField = kDefs[FldNo - 1].name;
  AType = kDefs[FldNo - 1].type;
  ALen = kDefs[FldNo - 1].len;
  ADec = 0;
  return true;
}

class MemoFieldTest : public ::testing::Test {
 protected:
  // The scratch folder becomes the current directory, because AttImport and AttExtract take
  // relative file names. The SNIP table is created there and opened as WORK, and a failing ASSERT
  // stops the test before it runs.
  void SetUp() override {
    MemoStartup();
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    ClearEngineError();
    ASSERT_TRUE(CreateDBF("SNIP", 'F', SnippetFields)) << EngineError();
    ASSERT_TRUE(Use("SNIP", "WORK", true)) << EngineError();
  }
  // Closes every work area, including the foreign tables, then restores the old directory before
  // scratch_ is destroyed and removes the folder.
  void TearDown() override {
    for (int area = 1; area <= kWorkAreas; ++area) {
      SelectArea(area);
      Use("", "", false);
    }
    fs::current_path(old_cwd_);
  }

  // Starts from a cleared record, appends it and writes it with Replace, so the memo calls act on
  // a fresh current record.
  void AddRecord() {
    ClearRecord();
    Append();
    Replace();
  }
  void SetMemo(const Bytes& text) {
    std::copy(text.begin(), text.end(), Memo);
    Memo_Size = static_cast<std::uint16_t>(text.size());
  }
  Bytes MemoBytes() const { return Bytes(Memo, Memo + Memo_Size); }
  // Returns the stored bytes of TEXT without unpacking. cb holds the capacity on entry and the
  // byte count on return.
  Bytes StoredText() {
    Bytes raw(kMemoCapacity);
    std::int32_t cb = static_cast<std::int32_t>(raw.size());
    MemoLoad("TEXT", raw.data(), cb);
    raw.resize(static_cast<std::size_t>(cb));
    return raw;
  }
  static Bytes FileBytes(const fs::path& p) {
    const std::string s = testing::ReadAll(p.string());
    return Bytes(s.begin(), s.end());
  }
  static void WriteFile(const fs::path& p, const Bytes& b) {
    ASSERT_TRUE(testing::WriteAll(p.string(), std::string(b.begin(), b.end()))) << p;
  }

  // Declared before dir_, so it is constructed first and dir_ can take its path.
  testing::ScratchDir scratch_;
  fs::path dir_ = scratch_.path();
  fs::path old_cwd_;
};

// Bytes left in the buffer must not survive reading an empty memo.
TEST_F(MemoFieldTest, AnEmptyTextReadsAsNothing) {
  AddRecord();
  SetMemo(SourceText(100, 4));  // old bytes in the buffer
  ReadMemo("TEXT");
  EXPECT_EQ(Memo_Size, 0);
}

// Each write is stored with Replace, then read back raw and through ReadMemo. The raw form starts
// with the 0 and 6 header, and ReadMemo returns the same bytes.
TEST_F(MemoFieldTest, WrittenTextsReadBackAndAreStoredPacked) {
  for (std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{4097}, std::size_t{30000},
                        std::size_t{kMemoCapacity}}) {
    AddRecord();
    const Bytes text = SourceText(n, static_cast<unsigned>(n));
    SetMemo(text);
    ASSERT_TRUE(WriteMemo("TEXT")) << n;
    Replace();
    const Bytes stored = StoredText();
    ASSERT_GE(stored.size(), 2u) << n;
    EXPECT_EQ(stored[0], 0) << n;
    EXPECT_EQ(stored[1], 6) << n;
    EXPECT_LT(stored.size(), text.size() + 8) << n;
    SetMemo({});
    ReadMemo("TEXT");
    EXPECT_EQ(Memo_Size, n);
    EXPECT_TRUE(MemoBytes() == text) << n;
  }
  EXPECT_EQ(EngineError(), "");
}

// A packed form that does not fit kMemoCapacity, or that ReadMemo could not
// read back whole (more than kMaxMemoSize bytes), is refused and nothing is
// stored; one that fits is stored and reads back.
TEST_F(MemoFieldTest, WriteMemoRefusesPackedFormsThatCannotBeReadBack) {
  AddRecord();
  // A first text is stored so that each refused write can be shown to leave it unchanged, both in
  // storage and when read back.
  const Bytes previous = SourceText(2000, 5);
  SetMemo(previous);
  ASSERT_TRUE(WriteMemo("TEXT"));
  Replace();
  const Bytes stored_before = StoredText();

  // Random bytes pack to about 9/8 of their size: find lengths whose packed
  // form is just at, just above and far above the read limit.
  // The packed size grows with the length, with small steps back where a
  // short copy happens to occur: bisect, then look around the spot.
  std::size_t at_limit = 0, above_limit = 0;
  const Bytes noise = RandomBytes(kMemoCapacity, 6);
  auto packed_size = [&noise](std::size_t n) {
    return PackUnlimited(Bytes(noise.begin(), noise.begin() + n)).size();
  };
  // The bisection keeps packed_size(lo) below kMaxMemoSize and packed_size(hi) at or above it
  // until they are within 32 bytes. Because the size is not strictly increasing, the scan then
  // covers 64 bytes on each side to find one length whose packed form is exactly kMaxMemoSize and
  // one that lies between kMaxMemoSize and kMemoCapacity.
  std::size_t lo = kMaxMemoSize / 2, hi = kMemoCapacity;
  while (hi - lo > 32) {
    const std::size_t mid = (lo + hi) / 2;
    (packed_size(mid) < kMaxMemoSize ? lo : hi) = mid;
  }
  // The cap keeps the prefix within noise.
  const std::size_t top = std::min<std::size_t>(hi + 64, kMemoCapacity);
  for (std::size_t n = lo - 64; n < top && (at_limit == 0 || above_limit == 0); ++n) {
    const std::size_t packed = packed_size(n);
    if (packed == kMaxMemoSize) at_limit = n;
    if (packed > kMaxMemoSize && packed <= kMemoCapacity) above_limit = n;
  }
  ASSERT_NE(at_limit, 0u);
  ASSERT_NE(above_limit, 0u);

  // The first length packs past kMaxMemoSize but within kMemoCapacity, and the full capacity packs
  // past kMemoCapacity. WriteMemo refuses both.
  for (std::size_t n : {above_limit, std::size_t{kMemoCapacity}}) {
    SetMemo(Bytes(noise.begin(), noise.begin() + n));
    EXPECT_FALSE(WriteMemo("TEXT")) << n;
    Replace();
    EXPECT_EQ(StoredText(), stored_before) << n;
    ReadMemo("TEXT");
    EXPECT_TRUE(MemoBytes() == previous) << n;
  }

  // A packed form of exactly kMaxMemoSize bytes is stored whole and reads back.
  const Bytes fits(noise.begin(), noise.begin() + at_limit);
  SetMemo(fits);
  EXPECT_TRUE(WriteMemo("TEXT"));
  Replace();
  EXPECT_EQ(StoredText().size(), kMaxMemoSize);
  ReadMemo("TEXT");
  EXPECT_TRUE(MemoBytes() == fits);
}

// PROJECT gets the name after the last backslash in upper case. The attachment is filled only when
// the file is found under the given name.
TEST_F(MemoFieldTest, AttImportTakesTheNameAfterTheLastBackslash) {
  const Bytes content = RandomBytes(3000, 7);
  WriteFile(dir_ / "tool.zip", content);
  struct Case {
    const char* filename;
    const char* project;
    bool file_found;
  };
  const Case cases[] = {
      {"C:\\IN\\tool.zip", "TOOL.ZIP", false},  // a directory that does not exist here
      {"tool.zip", "TOOL.ZIP", true},
      {"C:tool.zip", "C:TOOL.ZIP", true},  // the drive prefix stays in the name
  };
  for (const auto& c : cases) {
    AddRecord();
    AttImport(c.filename);
    Replace();
    // PROJECT reads back padded with spaces to its 12 characters.
    EXPECT_EQ(FieldGet("PROJECT"),
              std::string(c.project) + std::string(12 - std::strlen(c.project), ' '))
        << c.filename;
    EXPECT_EQ(MemoSize("ATTACHME"), c.file_found ? content.size() : 0u) << c.filename;
  }
}

// The failed import still renames PROJECT but keeps the earlier attachment, which extracts
// unchanged.
TEST_F(MemoFieldTest, AttImportOfAMissingFileKeepsTheAttachmentButSetsTheName) {
  AddRecord();
  const Bytes content = RandomBytes(500, 8);
  WriteFile(dir_ / "old.arj", content);
  AttImport("old.arj");
  Replace();
  AttImport("missing.zip");
  Replace();
  EXPECT_EQ(FieldGet("PROJECT"), "MISSING.ZIP ");
  AttExtract("back.bin");
  EXPECT_EQ(FileBytes(dir_ / "back.bin"), content);
}

// The attachment is more than three times kMemoCapacity. It is extracted from record 1, imported
// into record 2 and extracted again, and both copies must match the source.
TEST_F(MemoFieldTest, LargeAttachmentsMoveWholeBetweenRecords) {
  const Bytes content = RandomBytes(3 * kMemoCapacity + 17, 9);
  WriteFile(dir_ / "big.zip", content);
  AddRecord();
  AttImport("big.zip");
  Replace();
  AddRecord();  // the record the updater copies into
  Go(1);
  // Removed first, so that the file compared afterwards is the one AttExtract wrote.
  fs::remove(dir_ / "big.zip");
  AttExtract("big.zip");
  EXPECT_EQ(FileBytes(dir_ / "big.zip"), content);
  Go(2);
  AttImport("big.zip");
  Replace();
  fs::remove(dir_ / "big.zip");
  Go(2);
  EXPECT_EQ(FieldGet("PROJECT"), "BIG.ZIP     ");
  AttExtract("copy.zip");
  EXPECT_EQ(FileBytes(dir_ / "copy.zip"), content);
  EXPECT_EQ(EngineError(), "");
}

TEST_F(MemoFieldTest, AttExtractOfAnEmptyAttachmentWritesNoFile) {
  AddRecord();
  AttExtract("none.zip");
  EXPECT_FALSE(fs::exists(dir_ / "none.zip"));
}

// Every TEXT memo of a base written by other software reads as one of the
// texts it was made from.
TEST_F(MemoFieldTest, ReadsTheTextsOfAForeignBase) {
  // Every non-empty TEXT memo must unpack with kOk and equal one of the fixture texts. The read
  // count guards against a pass with no memos at all.
  const fs::path fixture = fs::path(TOV_TEST_DATA) / "fixtures" / "foreign-base";
  std::vector<Bytes> texts;
  for (const auto& e : fs::directory_iterator(fixture / "texts"))
    texts.push_back(FileBytes(e.path()));
  ASSERT_FALSE(texts.empty());
  int read = 0;
  for (const char* table : {"ASM", "CPP", "PASCAL"}) {
    // The table, memo and index files are copied, so the fixture itself is never opened or
    // changed.
    for (const char* ext : {".dbf", ".fpt", ".cdx"}) {
      fs::copy_file(fixture / "base" / (std::string(table) + ext),
                    dir_ / (std::string(table) + ext));
    }
    ASSERT_TRUE(Use(table, table, true)) << EngineError();
    for (GoTop(); !dEOF(); Skip()) {
      if (MemoSize("TEXT") == 0) continue;
      ReadMemo("TEXT");
      EXPECT_EQ(ZResult, codec::kOk) << table << " record " << RecNo();
      EXPECT_NE(std::find(texts.begin(), texts.end(), MemoBytes()), texts.end())
          << table << " record " << RecNo();
      ++read;
    }
    // Closes the table before the next one is opened.
    Use("", "", false);
  }
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace tov
