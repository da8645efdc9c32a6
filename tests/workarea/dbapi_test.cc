// The procedural layer over real files: table bytes, index maintenance,
// navigation, Find, deleted records, memos and refusals.
#include "workarea/dbapi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "engine/cdx.h"
#include "workarea/workarea_support.h"

namespace tov {
namespace {

using testing::Be32;
using testing::Le16;
using testing::Le32;
using testing::MarkDeleted;
using testing::ReadAll;
using testing::ScratchDir;
using testing::WorkProc;

// Each test runs against engine state that ResetEngine clears on both sides, so areas, aliases and
// settings left by one test cannot reach the next. dir_ is a fresh scratch directory per test.
class DbApiTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetEngine(); }
  void TearDown() override { testing::ResetEngine(); }

  // A work table with both tags, opened in a new area as WORK.
  void MakeWork() {
    // base_ carries no extension: CreateDBF and Use take it bare, and the tests add ".dbf", ".cdx"
    // and ".fpt" themselves.
    base_ = dir_ / "work";
    ASSERT_TRUE(CreateDBF(base_, 'F', WorkProc)) << EngineError();
    ASSERT_TRUE(Use(base_, "work", true)) << EngineError();
    // Both tags go into the same .cdx. Orders are numbered by tag name, not by creation order, so
    // FROM becomes order 1 and SUBJ order 2. The lower-case, spaced expression below is checked by
    // the random model test, which expects order 1 to walk as upper-cased FROM.
    ASSERT_TRUE(IndexOn(base_ + ".cdx", "Subj", "UPPER(SUBJ)", "", true, true)) << EngineError();
    ASSERT_TRUE(IndexOn(base_ + ".cdx", "From", "upper( from )", "", true, true)) << EngineError();
  }
  // ClearRecord and Append start a new record. Replace writes the buffered FROM and SUBJ, and the
  // Walk checks rely on it keeping both tags current.
  void Add(const std::string& from, const std::string& subj) {
    ClearRecord();
    Append();
    FieldPut("FROM", from);
    FieldPut("SUBJ", subj);
    Replace();
  }
  // Visits the records of the current order from GoTop until dEOF. With SetDeleted(true) it skips
  // the hidden records, as DeletedRecordsHiddenAndShown checks.
  std::vector<std::uint32_t> Walk() {
    std::vector<std::uint32_t> recs;
    for (GoTop(); !dEOF(); Skip()) recs.push_back(RecNo());
    return recs;
  }

  ScratchDir dir_;
  std::string base_;
};

TEST_F(DbApiTest, CreatedWorkTableHasTheFoxProLayout) {
  ASSERT_TRUE(CreateDBF(dir_ / "w", 'F', WorkProc));
  const std::string dbf = ReadAll(dir_ / "w.dbf");
  // The expected size is 32 header bytes, plus 9 descriptors × 32 = 320, plus the 0x0D terminator
  // and the 0x1A end mark, giving 322. The header length of 321 at offset 8 counts the terminator
  // but not the end mark.
  ASSERT_EQ(dbf.size(), 322u);
  EXPECT_EQ(static_cast<unsigned char>(dbf[0]), 0xF5);
  EXPECT_EQ(Le32(dbf, 4), 0u);
  EXPECT_EQ(Le16(dbf, 8), 321);
  // The record length of 162 is 1 delete-flag byte plus the field widths. NEW starts at 161, so it
  // is the last byte.
  EXPECT_EQ(Le16(dbf, 10), 162);
  EXPECT_EQ(dbf[28], 0);
  EXPECT_EQ(static_cast<unsigned char>(dbf[29]), 0x65);
  EXPECT_EQ(dbf[320], 0x0D);
  EXPECT_EQ(dbf[321], 0x1A);
  // Each descriptor holds its field's offset within the record at byte 12. Widths follow from
  // neighbouring offsets: FROM is 26−1=25 wide and SUBJ is 113−61=52.
  const std::pair<const char*, std::uint32_t> kDisp[] = {
      {"FROM", 1},      {"ADDR", 26},  {"SUBJ", 61},      {"DATE", 113}, {"APDATE", 121},
      {"PROJECT", 129}, {"TEXT", 141}, {"ATTACHME", 151}, {"NEW", 161}};
  for (std::size_t i = 0; i < std::size(kDisp); ++i) {
    EXPECT_EQ(std::string(dbf.c_str() + 32 + 32 * i), kDisp[i].first);
    EXPECT_EQ(Le32(dbf, 32 + 32 * i + 12), kDisp[i].second) << kDisp[i].first;
  }
  const std::string fpt = ReadAll(dir_ / "w.fpt");
  ASSERT_EQ(fpt.size(), 512u);
  // The .fpt is only its 512-byte header. The block size of 64 sits in the low byte at offset 7,
  // and 512/64 gives 8 as the first free block.
  EXPECT_EQ(Be32(fpt, 0), 8u);
  EXPECT_EQ(static_cast<unsigned char>(fpt[7]), 64);

  // Field procedures are called with n counting from 1 and end the list by returning false. This
  // one describes a single character field, so the table gets version byte 0x03 and no .fpt.
  auto main_proc = [](int n, std::string& name, char& type, int& len, int& dec) {
    if (n > 1) return false;
    name = "AREA", type = 'C', len = 69, dec = 0;
    return true;
  };
  ASSERT_TRUE(CreateDBF(dir_ / "m", 'F', main_proc));
  EXPECT_EQ(static_cast<unsigned char>(ReadAll(dir_ / "m.dbf")[0]), 0x03);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "m.fpt"));
}

TEST_F(DbApiTest, AppendReplaceKeepsRecordsHeaderAndFlag) {
  MakeWork();
  Add("Ivanov", "Beta");
  Add("ivanov", "alpha");
  FieldPut("DATE", "19991231");
  FieldPut("NEW", "T");
  Replace();
  ASSERT_TRUE(Flush()) << EngineError();
  const std::string dbf = ReadAll(base_ + ".dbf");
  EXPECT_EQ(Le32(dbf, 4), 2u);
  EXPECT_EQ(dbf[28], 1) << "the table flag tells that a .cdx exists";
  // The file holds the 321-byte header, 2 records × 162 bytes, and the 0x1A end mark.
  EXPECT_EQ(dbf.size(), 321u + 2 * 162 + 1);
  EXPECT_EQ(dbf.back(), 0x1A);
  Go(2);
  // FROM is read back padded to its width of 25: 6 letters and 19 spaces.
  EXPECT_EQ(FieldGet("FROM"), "ivanov" + std::string(19, ' '));
  EXPECT_EQ(DateGet("DATE"), "31.12.99");
  SetCentury(true);
  EXPECT_EQ(DateGet("DATE"), "31.12.1999");
  // An empty date still yields the blank template, and its width follows the century setting: 10
  // characters with century on, 8 with it off.
  EXPECT_EQ(DateGet("APDATE"), "  .  .    ");
  SetCentury(false);
  EXPECT_EQ(DateGet("APDATE"), "  .  .  ");
  FieldPut("SUBJ", std::string(60, 'x'));
  // SUBJ is 52 wide, so 60 characters are cut to 52.
  EXPECT_EQ(FieldGet("SUBJ"), std::string(52, 'x'));
}

TEST_F(DbApiTest, TagNumbersFollowTagNamesAndOrderWalks) {
  MakeWork();
  Add("Carl", "zeta");
  Add("anna", "Alpha");
  Add("Boris", "\xE1\xAF\xA8\xE1\xAE\xAA");  // Cyrillic after every Latin text
  Add("\xF1ra", "beta");                     // ё sorts as Ё (0xF0), after Я
  struct Case {
    int order;
    int current;
    std::vector<std::uint32_t> recs;
  };
  // The SUBJ keys sort as ALPHA(2), BETA(4), ZETA(1), then the record-3 key. Order 3 does not
  // exist and −1 clears the order; both fall back to record order with current order 0.
  const Case kCases[] = {
      {0, 0, {1, 2, 3, 4}}, {1, 1, {2, 3, 1, 4}},  {2, 2, {2, 4, 1, 3}},
      {3, 0, {1, 2, 3, 4}}, {-1, 0, {1, 2, 3, 4}},
  };
  for (const Case& c : kCases) {
    SetOrderTo(c.order);
    EXPECT_EQ(IndexCurrentOrder(), c.current) << c.order;
    EXPECT_EQ(Walk(), c.recs) << c.order;
  }
  // Tag names match without regard to case: "subj" finds the tag created as "Subj".
  ASSERT_TRUE(SetTagTo("subj"));
  EXPECT_EQ(IndexCurrentOrder(), 2);
  EXPECT_FALSE(SetTagTo("NOSUCH"));
  ASSERT_TRUE(Index(base_ + ".cdx", "FROM"));
  EXPECT_EQ(IndexCurrentOrder(), 1);
  // Skip backwards from the end and past the start.
  SetOrderTo(2);
  // In order 2 the walk is 2,4,1,3. Skip(3) from the top lands on the fourth entry (3). Skip(−2)
  // lands on the second (4). Skip(−5) stops at the top (2) without EOF. Skip(10) passes the end,
  // leaving RecNo at RecCount+1 = 5.
  GoTop();
  Skip(3);
  EXPECT_EQ(RecNo(), 3u);
  Skip(-2);
  EXPECT_EQ(RecNo(), 4u);
  Skip(-5);
  EXPECT_EQ(RecNo(), 2u);
  EXPECT_FALSE(dEOF());
  Skip(10);
  EXPECT_TRUE(dEOF());
  EXPECT_EQ(RecNo(), 5u);
}

TEST_F(DbApiTest, FindWithAndWithoutExactMatching) {
  MakeWork();
  Add("a", "ABCD");
  Add("b", "ABC");
  Add("c", "ABD");
  Add("d", "ABC");
  ASSERT_TRUE(SetTagTo("SUBJ"));
  struct Case {
    bool exact;
    const char* key;
    bool found;
    std::uint32_t rec;
  };
  // The SUBJ order is ABC(2), ABC(4), ABCD(1), ABD(3). Non-exact Find matches a key prefix, so
  // "AB" and "" both stop at 2. Exact Find needs the whole padded key, so trailing blanks still
  // match but "AB" does not. "abd" fails because the tag holds UPPER values and the key is not
  // upper-cased.
  const Case kCases[] = {
      {false, "AB", true, 2},    {false, "ABC", true, 2}, {false, "ABCD", true, 1},
      {false, "ABE", false, 0},  {false, "", true, 2},    {true, "ABC", true, 2},
      {true, "AB", false, 0},    {true, "ABD", true, 3},  {true, "abd", false, 0},
      {true, "ABC   ", true, 2},
  };
  for (const Case& c : kCases) {
    SetExact(c.exact);
    Find(c.key);
    EXPECT_EQ(Found(), c.found) << c.exact << " " << c.key;
    if (c.found) {
      EXPECT_EQ(RecNo(), c.rec) << c.key;
    } else {
      EXPECT_TRUE(dEOF()) << c.key;
    }
  }
  SetExact(true);
  Find("ABC");
  Skip();
  EXPECT_EQ(RecNo(), 4u) << "duplicates follow in record order";
}

TEST_F(DbApiTest, DeletedRecordsHiddenAndShown) {
  MakeWork();
  for (const char* s : {"K1", "K2", "K2", "K3", "K4"}) Add("x", s);
  // Closing the area lets MarkDeleted set delete flags straight in the file. Reopening then sees
  // records 1, 2 and 5 as deleted.
  Use("", "", false);
  MarkDeleted(base_ + ".dbf", 1);
  MarkDeleted(base_ + ".dbf", 2);
  MarkDeleted(base_ + ".dbf", 5);
  ASSERT_TRUE(Use(base_, "WORK", true));
  ASSERT_TRUE(Index(base_ + ".cdx", "SUBJ"));
  struct Case {
    bool hide;
    int order;
    std::vector<std::uint32_t> recs;
  };
  // The keys K1,K2,K2,K3,K4 ascend in record order, so SUBJ order and record order agree. Hiding
  // deleted records leaves 3 and 4 in both.
  const Case kCases[] = {{false, 0, {1, 2, 3, 4, 5}},
                         {true, 0, {3, 4}},
                         {false, 2, {1, 2, 3, 4, 5}},
                         {true, 2, {3, 4}}};
  for (const Case& c : kCases) {
    SetDeleted(c.hide);
    SetOrderTo(c.order);
    EXPECT_EQ(Walk(), c.recs) << c.hide << c.order;
  }
  SetOrderTo(2);
  SetExact(true);
  SetDeleted(true);
  // Record 2 holds K2 but is deleted, so the first visible match is 3. K1 exists only in deleted
  // record 1, so it is found only once deleted records are shown.
  Find("K2");
  EXPECT_TRUE(Found());
  EXPECT_EQ(RecNo(), 3u);
  Find("K1");
  EXPECT_FALSE(Found());
  SetDeleted(false);
  Find("K1");
  EXPECT_TRUE(Found());
  EXPECT_TRUE(Deleted());
  Recall();
  EXPECT_FALSE(Deleted());
  Use("", "", false);
  // Byte 321 is the first record's delete flag, right after the 321-byte header. A blank there
  // shows that Recall reached the file.
  EXPECT_EQ(ReadAll(base_ + ".dbf")[321], ' ');
}

// The same random appends and key changes go to the table and to a model;
// every tag must walk exactly as the model sorts.
TEST_F(DbApiTest, IndexFollowsRandomAppendsAndReplacesAgainstModel) {
  MakeWork();
  // The fixed seed makes the 3000 steps repeatable. About three steps in four append a record. The
  // rest change the SUBJ of a random existing record, so only the SUBJ tag sees key changes.
  std::mt19937 rng(7);
  const std::vector<std::string> words = {"",      "a",     "A",        "b",
                                          "abc",   "abc d", "\xA0\xA1", "\xE0\xF1",
                                          "\xF3x", "\xF2x", "zz",       std::string(52, 'q')};
  std::vector<std::pair<std::string, std::string>> model;  // (FROM, SUBJ) per record
  auto pick = [&] {
    // One pick in three gets a numeric suffix from 0 to 49. The 52-character word plus a suffix
    // overflows SUBJ and must be cut.
    return words[rng() % words.size()] + (rng() % 3 ? "" : std::to_string(rng() % 50));
  };
  for (int step = 0; step < 3000; ++step) {
    if (model.empty() || rng() % 4 != 0) {
      model.emplace_back(pick(), pick());
      Add(model.back().first, model.back().second);
    } else {
      const std::uint32_t rec = 1 + rng() % model.size();
      Go(rec);
      model[rec - 1].second = pick();
      FieldPut("SUBJ", model[rec - 1].second);
      Replace();
    }
    ASSERT_TRUE(EngineError().empty()) << EngineError();
  }
  // Builds the key the tags are expected to hold: the value padded or cut to the field width (25
  // for FROM, 52 for SUBJ), then upper-cased byte by byte.
  auto upper_key = [](std::string s, std::size_t len) {
    s.resize(len, ' ');
    s = s.substr(0, len);
    for (char& c : s) {
      auto u = static_cast<unsigned char>(c);
      // Worked examples of the byte mapping: 'a' (0x61) becomes 0x41, 0xA1 becomes 0x81, and 0xE0
      // becomes 0x90. The four odd bytes F1, F3, F5 and F7 each drop to the even byte below.
      if ((u >= 'a' && u <= 'z') || (u >= 0xA0 && u <= 0xAF))
        u -= 0x20;
      else if (u >= 0xE0 && u <= 0xEF)
        u -= 0x50;
      else if (u == 0xF1 || u == 0xF3 || u == 0xF5 || u == 0xF7)
        u -= 1;
      c = static_cast<char>(u);
    }
    return s;
  };
  for (int order : {1, 2}) {
    std::vector<std::pair<std::string, std::uint32_t>> want;
    for (std::uint32_t r = 1; r <= model.size(); ++r) {
      want.emplace_back(
          order == 1 ? upper_key(model[r - 1].first, 25) : upper_key(model[r - 1].second, 52), r);
    }
    // Pairs sort by key and then by record number, so equal keys are expected in record order, as
    // with duplicates after Find.
    std::sort(want.begin(), want.end());
    std::vector<std::uint32_t> want_recs;
    for (auto& w : want) want_recs.push_back(w.second);
    SetOrderTo(order);
    EXPECT_EQ(Walk(), want_recs) << "order " << order;
  }
}

TEST_F(DbApiTest, MemosLoadSaveReuseAndStream) {
  MakeWork();
  Add("a", "memo");
  EXPECT_EQ(MemoSize("TEXT"), 0u);
  const std::string text(1000, 'x');
  MemoSave("TEXT", text.data(), static_cast<std::int32_t>(text.size()));
  Replace();
  EXPECT_EQ(MemoSize("TEXT"), 1000u);
  char buf[2000];
  struct Case {
    std::int32_t cap;
    std::int32_t got;
  };
  // MemoLoad takes the buffer capacity in cb and returns the count copied. With 1000 bytes stored,
  // a capacity of 2000 gives 1000, 10 gives 10, and 0 gives 0.
  for (const Case& c : {Case{2000, 1000}, Case{10, 10}, Case{0, 0}}) {
    std::int32_t cb = c.cap;
    MemoLoad("TEXT", buf, cb);
    EXPECT_EQ(cb, c.got);
  }
  const auto fpt_size = [&] { return std::filesystem::file_size(base_ + ".fpt"); };
  const auto size_after_first = fpt_size();
  const std::string shorter(500, 'y');
  MemoSave("TEXT", shorter.data(), 500);
  // The 500 bytes fit in the blocks already used by the first 1000, so the file does not grow. The
  // later 5000 bytes do not fit and are placed at the end.
  EXPECT_EQ(fpt_size(), size_after_first) << "a shorter memo reuses its blocks";
  EXPECT_EQ(MemoSize("TEXT"), 500u);
  const std::string longer(5000, 'z');
  MemoSave("TEXT", longer.data(), 5000);
  EXPECT_GT(fpt_size(), size_after_first) << "a longer memo is appended";
  // The pointer reaches the record on disk even without a Replace.
  Go(1);
  EXPECT_EQ(MemoSize("TEXT"), 5000u);

  // A multi-megabyte attachment streams both ways, byte for byte.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(1);
  for (char& c : big) c = static_cast<char>(rng());
  testing::WriteAll(dir_ / "in.bin", big);
  File2Memo("ATTACHME", dir_ / "in.bin");
  EXPECT_EQ(MemoSize("ATTACHME"), big.size());
  Memo2File("ATTACHME", dir_ / "out.bin");
  EXPECT_TRUE(ReadAll(dir_ / "out.bin") == big);
  File2Memo("ATTACHME", dir_ / "missing.bin");
  EXPECT_EQ(MemoSize("ATTACHME"), big.size()) << "a missing file changes nothing";
  // The new record has no ATTACHME memo, so Memo2File creates no file and sets no engine error.
  Add("b", "no memo");
  Memo2File("ATTACHME", dir_ / "none.bin");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.bin"));
  EXPECT_TRUE(EngineError().empty()) << EngineError();
}

TEST_F(DbApiTest, MemoPointerPastEndIsReportedNotRead) {
  MakeWork();
  Add("a", "x");
  MemoSave("TEXT", "hello", 5);
  Use("", "", false);
  // Cutting the file to 512 + 6 bytes ends it inside the memo's block at 512. MemoSize then yields
  // 0 and an error naming the file, and MemoLoad copies nothing.
  std::filesystem::resize_file(base_ + ".fpt", 512 + 6);
  ASSERT_TRUE(Use(base_, "W", true));
  EXPECT_EQ(MemoSize("TEXT"), 0u);
  EXPECT_NE(EngineError().find("work.fpt"), std::string::npos) << EngineError();
  char buf[16];
  std::int32_t cb = sizeof buf;
  MemoLoad("TEXT", buf, cb);
  EXPECT_EQ(cb, 0);
}

TEST_F(DbApiTest, IndexWeCannotEvaluateRefusesEveryWrite) {
  MakeWork();
  Add("a", "x");
  Use("", "", false);
  {
    // Adds a tag whose LEFT expression the work area cannot evaluate. The snapshots below show
    // that reads still work, while Append, Replace and MemoSave leave both files byte for byte
    // unchanged.
    std::unique_ptr<engine::CdxFile> cdx;
    ASSERT_TRUE(engine::CdxFile::Open(base_ + ".cdx", true, &cdx).ok());
    engine::TagInfo info;
    info.name = "ODD";
    info.expression = "LEFT(SUBJ,5)";
    info.key_len = 5;
    ASSERT_TRUE(cdx->AddTag(info).ok());
    ASSERT_TRUE(cdx->Flush().ok());
  }
  const std::string before = ReadAll(base_ + ".dbf");
  const std::string memo_before = ReadAll(base_ + ".fpt");
  ASSERT_TRUE(Use(base_, "W", true));
  ASSERT_TRUE(Index(base_ + ".cdx", "SUBJ"));
  GoTop();
  EXPECT_EQ(RecNo(), 1u) << "the index still reads";
  // The error is cleared first, so the check below can only see an error raised by Append.
  ClearEngineError();
  Append();
  EXPECT_NE(EngineError().find("LEFT(SUBJ,5)"), std::string::npos) << EngineError();
  FieldPut("SUBJ", "changed");
  Replace();
  MemoSave("TEXT", "abc", 3);
  Use("", "", false);
  EXPECT_EQ(ReadAll(base_ + ".dbf"), before);
  EXPECT_EQ(ReadAll(base_ + ".fpt"), memo_before);
}

TEST_F(DbApiTest, WorkAreasAliasesAndLimits) {
  ASSERT_TRUE(CreateDBF(dir_ / "t", 'F', WorkProc));
  // With no alias given, the alias comes from the file name ("T"), and the area is the first free
  // one. The ".dbf" extension is also accepted.
  ASSERT_TRUE(Use(dir_ / "t", "", true));
  EXPECT_EQ(CurrentArea(), 1);
  ASSERT_TRUE(Use(dir_ / "t.dbf", "second", true));
  EXPECT_EQ(CurrentArea(), 2);
  EXPECT_TRUE(Select("T"));
  EXPECT_EQ(CurrentArea(), 1);
  EXPECT_TRUE(Select("SECOND"));
  EXPECT_FALSE(Select("second")) << "aliases are stored upper-cased and compared exactly";
  EXPECT_FALSE(Use(dir_ / "missing", "X", true));
  EXPECT_EQ(CurrentArea(), 2) << "a failed open leaves the current area";
  // Filling areas 3 to kWorkAreas leaves none free, so the next Use fails.
  for (int i = 3; i <= kWorkAreas; ++i) ASSERT_TRUE(Use(dir_ / "t", "A" + std::to_string(i), true));
  EXPECT_FALSE(Use(dir_ / "t", "X", true));
  // Closing area 7 frees its alias, and an empty area reports EOF.
  SelectArea(7);
  EXPECT_TRUE(Use("", "", false));
  EXPECT_FALSE(Select("A7"));
  EXPECT_TRUE(dEOF());
}

TEST_F(DbApiTest, NumbersAndEmptyTable) {
  auto proc = [](int n, std::string& name, char& type, int& len, int& dec) {
    if (n > 1) return false;
    name = "MSGCOUNT", type = 'N', len = 10, dec = 0;
    return true;
  };
  ASSERT_TRUE(CreateDBF(dir_ / "n", 'F', proc));
  ASSERT_TRUE(Use(dir_ / "n", "", true));
  // On an empty table GoTop gives EOF with RecNo at RecCount+1 = 1.
  GoTop();
  EXPECT_TRUE(dEOF());
  EXPECT_EQ(RecNo(), 1u);
  Append();
  EXPECT_EQ(IntegerGet("MSGCOUNT"), 0);
  // The values include the largest int32, which still fits the 10-digit field.
  for (std::int32_t v : {0, 7, -42, 2147483647}) {
    IntegerPut("MSGCOUNT", v);
    Replace();
    Go(1);
    EXPECT_EQ(IntegerGet("MSGCOUNT"), v);
  }
  IntegerPut("MSGCOUNT", 12);
  // FieldGet returns the stored text, right-aligned to width 10.
  EXPECT_EQ(FieldGet("MSGCOUNT"), "        12");
  EXPECT_FALSE(FieldExists("NOPE"));
  // An unknown field reads as empty and sets the engine error.
  EXPECT_EQ(FieldGet("NOPE"), "");
  EXPECT_FALSE(EngineError().empty());
}

TEST_F(DbApiTest, ResetClosesEveryAreaWritesPendingAppendsAndRestoresSettings) {
  MakeWork();
  SetDeleted(true);
  SetExact(true);
  // Date style 0 with century on formats as mm/dd/yyyy, as the next check shows.
  SetDateStyle(0);
  SetCentury(true);
  Add("amy", "one");
  FieldPut("DATE", "20240315");
  Replace();
  EXPECT_EQ(DateGet("DATE"), "03/15/2024");
  ClearRecord();
  Append();
  FieldPut("FROM", "bob");  // pending when the areas are reset
  SelectArea(5);
  // The reset writes the pending "bob" record, so RecCount is 2. It closes every area, returns to
  // area 1, and restores the defaults checked below: partial Find and dd.mm.yy dates.
  ResetWorkAreas();
  EXPECT_EQ(CurrentArea(), 1);
  EXPECT_TRUE(dEOF());
  EXPECT_TRUE(EngineError().empty());
  EXPECT_FALSE(Select("WORK"));
  ASSERT_TRUE(Use(base_, "", true));
  EXPECT_EQ(RecCount(), 2u);
  Go(2);
  EXPECT_EQ(FieldGet("FROM").substr(0, 3), "bob");
  ASSERT_TRUE(SetTagTo("FROM")) << EngineError();
  Find("AM");  // partial again: exact matching was turned off
  EXPECT_TRUE(Found());
  EXPECT_EQ(DateGet("DATE"), "15.03.24");
}

TEST_F(DbApiTest, SkipByExtremeCountsStopsAtEitherEnd) {
  MakeWork();
  for (const char* from : {"a", "b", "c"}) Add(from, "s");
  for (int order : {0, 2}) {
    SCOPED_TRACE("order " + std::to_string(order));
    SetOrderTo(order);
    Go(2);
    // INT_MIN and INT_MAX stop at the first record and at EOF without wrapping. From EOF, Skip(−1)
    // lands on the last record, 3. In order 2 all keys are "s", so ties fall in record order.
    Skip(INT_MIN);
    EXPECT_EQ(RecNo(), 1u);
    EXPECT_FALSE(dEOF());
    Skip(INT_MAX);
    EXPECT_TRUE(dEOF());
    Skip(-1);
    EXPECT_EQ(RecNo(), 3u);
  }
}

}  // namespace
}  // namespace tov
