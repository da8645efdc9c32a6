// Tables and memo files below the work areas: foreign files open, damaged
// ones give a clear error naming the file, and memo runs are reused or
// appended.
#include "engine/table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/dates.h"
#include "engine/keyexpr.h"
#include "engine/memofile.h"
#include "engine_support.h"

namespace tov::engine {
namespace {

using testing::ReadAll;
using testing::ScratchDir;
using testing::WriteAll;

// Fixture paths are built from this root as kData + "/fixtures/" + the name given in each case.
const std::string kData = TOV_TEST_DATA;

// Nine field specs given as name, type letter, length and a fourth value that is zero throughout.
// TEXT is the seventh, so later code reaches it as fields()[6]. Memo fields are 10 bytes wide,
// which is why a pointer is replaced as 10 bytes.
std::vector<FieldSpec> WorkSpecs() {
  return {{"FROM", 'C', 25, 0}, {"ADDR", 'C', 35, 0},     {"SUBJ", 'C', 52, 0},
          {"DATE", 'D', 8, 0},  {"APDATE", 'D', 8, 0},    {"PROJECT", 'C', 12, 0},
          {"TEXT", 'M', 10, 0}, {"ATTACHME", 'M', 10, 0}, {"NEW", 'L', 1, 0}};
}

// A valid work table with one record whose TEXT memo is "hello".
std::string MakeValid(const ScratchDir& dir) {
  // The memo is written first because its block number goes into the record. The record is then
  // appended and committed, so the table holds one record whose TEXT points at "hello".
  const std::string dbf = dir / "t.dbf";
  EXPECT_TRUE(Table::Create(dbf, dir / "t.fpt", WorkSpecs()).ok());
  std::unique_ptr<Table> t;
  EXPECT_TRUE(Table::Open(dbf, dir / "t.fpt", true, &t).ok());
  std::uint32_t block = 0;
  // Passing 0 as the first argument asks for a new run; passing an existing block instead rewrites
  // that memo (see the MemoFile test).
  EXPECT_TRUE(t->memo()->Write(0, "hello", &block).ok());
  std::string rec = t->BlankRecord();
  const Field& text = t->fields()[static_cast<std::size_t>(t->FieldIndex("TEXT"))];
  rec.replace(text.offset, text.len, t->MemoPointer(block, text));
  std::uint32_t n = 0;
  EXPECT_TRUE(t->AppendRecord(rec, &n).ok());
  EXPECT_TRUE(t->CommitAppend().ok());
  return dbf;
}

// Each case starts from a fresh valid table, damages one thing, and expects kCorruption. The
// message must contain both the full table path and the case's phrase.
TEST(TableTest, DamagedTablesGiveAnErrorNamingTheFile) {
  struct Case {
    const char* what;
    // SIZE_MAX cannot be a real offset, so it marks a truncation case. For example, {"short file",
    // SIZE_MAX, 20} cuts the image to 20 bytes.
    std::size_t offset;  // byte to change; SIZE_MAX: cut the file to `value` bytes
    int value;
    const char* message;
  };
  const Case kCases[] = {
      {"short file", SIZE_MAX, 20, "shorter than a table header"},
      {"truncated records", SIZE_MAX, 400, "truncated"},
      {"header length past the end", 9, 0x7F, "header length"},
      {"record length off by one", 10, 163, "does not match the fields"},
      {"count too large", 5, 1, "truncated"},
      {"no fields", 32, 0x0D, "no fields"},
  };
  for (const Case& c : kCases) {
    ScratchDir dir;
    const std::string dbf = MakeValid(dir);
    std::string image = ReadAll(dbf);
    if (c.offset == SIZE_MAX) {
      image.resize(static_cast<std::size_t>(c.value));
    } else {
      image[c.offset] = static_cast<char>(c.value);
    }
    WriteAll(dbf, image);
    std::unique_ptr<Table> t;
    const Status s = Table::Open(dbf, dir / "t.fpt", true, &t);
    EXPECT_EQ(s.code(), Status::Code::kCorruption) << c.what;
    EXPECT_NE(s.message().find(dbf), std::string::npos) << c.what << ": " << s.message();
    EXPECT_NE(s.message().find(c.message), std::string::npos) << c.what << ": " << s.message();
  }
}

// A case with nonzero `keep` cuts the memo file to that many bytes. A byte is overwritten only
// when `offset` is nonzero or nothing was cut, so "header cut" and "data cut" only truncate, while
// "block size 0" writes 0 at byte 7 of the whole file.
TEST(TableTest, DamagedMemoFilesGiveAnErrorNamingTheFile) {
  struct Case {
    const char* what;
    std::size_t keep;
    std::size_t offset;
    int value;
    const char* message;
  };
  const Case kCases[] = {
      {"header cut", 100, 0, 0, "shorter than its 512-byte header"},
      {"block size 0", 0, 7, 0, "block size is 0"},
      {"length past end", 0, 512 + 6, 0x7F, "runs past the end"},
      {"data cut", 512 + 10, 0, 0, "runs past the end"},
  };
  for (const Case& c : kCases) {
    ScratchDir dir;
    const std::string dbf = MakeValid(dir);
    std::string image = ReadAll(dir / "t.fpt");
    if (c.keep != 0) image.resize(c.keep);
    if (c.offset != 0 || c.keep == 0) image[c.offset] = static_cast<char>(c.value);
    WriteAll(dir / "t.fpt", image);
    std::unique_ptr<Table> t;
    Status s = Table::Open(dbf, dir / "t.fpt", true, &t);
    // Some damage passes Open and shows only when the memo is read. In that case record 1's TEXT
    // pointer is followed and up to 100 bytes are read, and that read's status is the one checked.
    if (s.ok()) {
      std::string rec;
      ASSERT_TRUE(t->ReadRecord(1, &rec).ok());
      std::uint32_t block = 0;
      ASSERT_TRUE(t->MemoBlock(rec, t->fields()[6], &block).ok());
      std::string data;
      s = t->memo()->Read(block, 100, &data);
    }
    EXPECT_EQ(s.code(), Status::Code::kCorruption) << c.what;
    // Only the file name is required in the message, not the full path.
    EXPECT_NE(s.message().find("t.fpt"), std::string::npos) << c.what << ": " << s.message();
    EXPECT_NE(s.message().find(c.message), std::string::npos) << c.what << ": " << s.message();
  }
  // A pointer into the header or one that is not a number.
  ScratchDir dir;
  const std::string dbf = MakeValid(dir);
  std::unique_ptr<Table> t;
  ASSERT_TRUE(Table::Open(dbf, dir / "t.fpt", true, &t).ok());
  std::uint32_t len = 0;
  // This checks Length on block 3 directly, without a record, and expects it to be refused.
  EXPECT_EQ(t->memo()->Length(3, &len).code(), Status::Code::kCorruption);
  std::string rec = t->BlankRecord();
  // Ten characters with a letter inside them; MemoBlock must reject them rather than parse the
  // leading digits.
  rec.replace(t->fields()[6].offset, 10, "   12x    ");
  std::uint32_t block = 0;
  EXPECT_EQ(t->MemoBlock(rec, t->fields()[6], &block).code(), Status::Code::kCorruption);
}

// Each fixture must open, have the expected record count and show the expected leading bytes in
// one field. A table is writable exactly when write_block() is empty; otherwise write_block()
// holds the reason, and WriteRecord and AppendRecord must fail.
TEST(TableTest, ForeignTablesOpenAndUnknownTypesAreReadOnly) {
  struct Case {
    const char* dbf;
    const char* fpt;
    std::uint32_t count;
    const char* field;
    std::uint32_t rec;
    std::string value;  // first bytes of the field
    bool writable;
  };
  const Case kCases[] = {
      // Header terminator damaged to 0x0A; records intact.
      {"foxpro/fox-rooms/rooms.dbf", "", 42, "ROOMNAME", 2, "Bay  1", true},
      {"foxpro/vfp-employees/employees.dbf", "foxpro/vfp-employees/employees.FPT", 3, "LASTNAME", 1,
       "Davolio", false},
      {"foxpro/vfp-calls/calls.dbf", "foxpro/vfp-calls/calls.FPT", 16, "SUBJECT", 1, "", false},
      // Header length 32 + 32n + 2, displacements 0, memo header with a name.
      {"foreign-base/base/ASM.dbf", "foreign-base/base/ASM.fpt", 60, "FROM", 1, "", true},
      {"foreign-base/base/TOVEK.dbf", "", 3, "FILENAME", 1, "", true},
  };
  for (const Case& c : kCases) {
    ScratchDir dir;
    std::filesystem::copy_file(kData + "/fixtures/" + c.dbf, dir / "x.dbf");
    // An empty `fpt` copies no memo file, yet Open is still given the x.fpt path and must succeed.
    if (*c.fpt) std::filesystem::copy_file(kData + "/fixtures/" + c.fpt, dir / "x.fpt");
    std::unique_ptr<Table> t;
    const Status s = Table::Open(dir / "x.dbf", dir / "x.fpt", true, &t);
    ASSERT_TRUE(s.ok()) << c.dbf << ": " << s.message();
    EXPECT_EQ(t->record_count(), c.count) << c.dbf;
    EXPECT_EQ(t->write_block().empty(), c.writable) << c.dbf << ": " << t->write_block();
    const int i = t->FieldIndex(c.field);
    ASSERT_GE(i, 0) << c.dbf;
    std::string rec;
    ASSERT_TRUE(t->ReadRecord(c.rec, &rec).ok());
    const Field& f = t->fields()[static_cast<std::size_t>(i)];
    // For the cases with an empty `value`, this compares empty strings, so it checks only that the
    // record was read.
    EXPECT_EQ(rec.substr(f.offset, c.value.size()), c.value) << c.dbf;
    if (!c.writable) {
      EXPECT_EQ(t->WriteRecord(1, rec).code(), Status::Code::kNotSupported) << c.dbf;
      std::uint32_t n = 0;
      EXPECT_FALSE(t->AppendRecord(rec, &n).ok());
    }
    // Every memo of every record reads or is reported, never crashes.
    for (std::uint32_t r = 1; r <= t->record_count(); ++r) {
      ASSERT_TRUE(t->ReadRecord(r, &rec).ok());
      for (const Field& m : t->fields()) {
        // Tables opened without a memo file have memo() null, and their memo fields are skipped
        // here.
        if (!m.IsMemo() || t->memo() == nullptr) continue;
        std::uint32_t block = 0;
        ASSERT_TRUE(t->MemoBlock(rec, m, &block).ok()) << c.dbf;
        std::string data;
        if (block != 0) {
          // Block 0 means the record has no memo. Any other block must read within a 1 MiB cap.
          EXPECT_TRUE(t->memo()->Read(block, 1 << 20, &data).ok()) << c.dbf;
        }
      }
    }
  }
}

TEST(TableTest, VisualFoxMemoPointersAreBinary) {
  ScratchDir dir;
  std::filesystem::copy_file(kData + "/fixtures/foxpro/vfp-employees/employees.dbf", dir / "e.dbf");
  std::filesystem::copy_file(kData + "/fixtures/foxpro/vfp-employees/employees.FPT", dir / "e.fpt");
  std::unique_ptr<Table> t;
  // This table is opened read-only. The memo for ADDRESS is reached through the pointer MemoBlock
  // extracts, and it must hold 18 bytes.
  ASSERT_TRUE(Table::Open(dir / "e.dbf", dir / "e.fpt", false, &t).ok());
  std::string rec;
  ASSERT_TRUE(t->ReadRecord(1, &rec).ok());
  const Field& f = t->fields()[static_cast<std::size_t>(t->FieldIndex("ADDRESS"))];
  std::uint32_t block = 0;
  ASSERT_TRUE(t->MemoBlock(rec, f, &block).ok());
  std::string data;
  ASSERT_TRUE(t->memo()->Read(block, 1000, &data).ok());
  EXPECT_EQ(data.size(), 18u);
}

TEST(MemoFileTest, AnyBlockSizeReadsAndRunsAreReusedOrAppended) {
  // Block sizes include 1 and 33, which are neither powers of two nor divisors of 512.
  for (std::uint32_t bs : {1u, 33u, 64u, 512u, 4096u}) {
    ScratchDir dir;
    ASSERT_TRUE(MemoFile::Create(dir / "m.fpt", bs).ok());
    std::unique_ptr<MemoFile> m;
    ASSERT_TRUE(MemoFile::Open(dir / "m.fpt", true, &m).ok());
    // The first free block begins at the 512-byte header rounded up to whole blocks. For bs=33,
    // (512+32)/33 = 16 and 16*33 = 528; for bs=4096 it is one block, 4096; for bs=1 it is 512.
    EXPECT_EQ(m->next_free() * bs, (512 + bs - 1) / bs * bs);
    std::uint32_t a = 0, b = 0, a2 = 0, a3 = 0;
    ASSERT_TRUE(m->Write(0, std::string(100, 'a'), &a).ok());
    ASSERT_TRUE(m->Write(0, std::string(10, 'b'), &b).ok());
    // A 90-byte rewrite of the 100-byte memo fits its old run, so the same block number comes
    // back.
    ASSERT_TRUE(m->Write(a, std::string(90, 'c'), &a2).ok());
    EXPECT_EQ(a2, a) << bs;
    // 9000 bytes do not fit in a's run, so the memo is appended after b and gets a higher block
    // number.
    ASSERT_TRUE(m->Write(a, std::string(9000, 'd'), &a3).ok());
    EXPECT_GT(a3, b) << bs;
    // Reopened, every memo reads back; the old blocks of `a` are abandoned.
    m.reset();
    ASSERT_TRUE(MemoFile::Open(dir / "m.fpt", false, &m).ok());
    std::string data;
    ASSERT_TRUE(m->Read(b, 1000, &data).ok());
    EXPECT_EQ(data, std::string(10, 'b'));
    ASSERT_TRUE(m->Read(a3, 10000, &data).ok());
    EXPECT_EQ(data, std::string(9000, 'd'));
    // The file was reopened read-only at 311, so any write must fail.
    EXPECT_FALSE(m->Write(0, "x", &a).ok()) << "read-only file";
  }
}

TEST(MemoFileTest, AppendNeverOverwritesDataPastAStaleNextFree) {
  ScratchDir dir;
  ASSERT_TRUE(MemoFile::Create(dir / "m.fpt").ok());
  std::unique_ptr<MemoFile> m;
  ASSERT_TRUE(MemoFile::Open(dir / "m.fpt", true, &m).ok());
  std::uint32_t a = 0, b = 0;
  ASSERT_TRUE(m->Write(0, std::string(200, 'a'), &a).ok());
  m.reset();
  // As after a crash between the memo data and the header update.
  std::string image = ReadAll(dir / "m.fpt");
  // This changes one header byte so that the recorded next free block no longer lies past a's
  // data. The following write must still land after a.
  image[3] = 8;
  WriteAll(dir / "m.fpt", image);
  ASSERT_TRUE(MemoFile::Open(dir / "m.fpt", true, &m).ok());
  ASSERT_TRUE(m->Write(0, "b", &b).ok());
  std::string data;
  ASSERT_TRUE(m->Read(a, 1000, &data).ok());
  EXPECT_EQ(data, std::string(200, 'a'));
}

// Expected mapping: 'a'..'z' and 0xA0..0xAF drop by 0x20, 0xE0..0xEF drop by 0x50, and 0xF1, 0xF3,
// 0xF5 and 0xF7 drop by one; every other byte maps to itself. For example, 0xE0 becomes 0x90 and
// 0xF7 becomes 0xF6.
TEST(KeyExprTest, UpperMapsEveryByteAsTheKeyOrderNeeds) {
  for (int c = 0; c < 256; ++c) {
    int want = c;
    if ((c >= 'a' && c <= 'z') || (c >= 0xA0 && c <= 0xAF)) want = c - 0x20;
    if (c >= 0xE0 && c <= 0xEF) want = c - 0x50;
    if (c == 0xF1 || c == 0xF3 || c == 0xF5 || c == 0xF7) want = c - 1;
    EXPECT_EQ(KeyUpper(static_cast<unsigned char>(c)), want) << c;
  }
}

// Only a bare field name or UPPER(field) is accepted, in any letter case and with surrounding
// spaces. The key length equals the field's length. UPPER on a date field, other functions,
// unknown fields, an unclosed parenthesis and an empty string are all rejected.
TEST(KeyExprTest, ParsesFieldAndUpperOnly) {
  ScratchDir dir;
  ASSERT_TRUE(Table::Create(dir / "t.dbf", dir / "t.fpt", WorkSpecs()).ok());
  std::unique_ptr<Table> t;
  ASSERT_TRUE(Table::Open(dir / "t.dbf", dir / "t.fpt", true, &t).ok());
  struct Case {
    const char* expr;
    bool ok;
    std::size_t len;
  };
  const Case kCases[] = {{"SUBJ", true, 52},
                         {"upper(subj)", true, 52},
                         {" Upper ( From ) ", true, 25},
                         {"UPPER(DATE)", false, 0},
                         {"LEFT(SUBJ,5)", false, 0},
                         {"UPPER(NOPE)", false, 0},
                         {"UPPER(SUBJ", false, 0},
                         {"", false, 0}};
  for (const Case& c : kCases) {
    KeyExpr k;
    const Status s = KeyExpr::Parse(c.expr, *t, &k);
    EXPECT_EQ(s.ok(), c.ok) << c.expr;
    if (c.ok) {
      EXPECT_EQ(k.key_len(), c.len) << c.expr;
    }
  }
  KeyExpr k;
  ASSERT_TRUE(KeyExpr::Parse("UPPER(FROM)", *t, &k).ok());
  std::string rec = t->BlankRecord();
  // FROM's bytes are taken to start at record offset 1. Six bytes are set and the rest stay blank,
  // so the key is six upper-cased bytes plus 19 spaces, filling FROM's 25 bytes.
  rec.replace(1, 6, "ab\xE0\xF7z1");
  EXPECT_EQ(k.Evaluate(rec), "AB\x90\xF6Z1" + std::string(19, ' '));
}

TEST(DatesTest, StylesCenturyAndBlanks) {
  struct Case {
    int style;
    bool century;
    const char* stored;
    const char* text;
  };
  // Stored dates are eight YYYYMMDD characters. Blank, short or non-digit values format as the
  // style's empty template, whose year part is four wide when century is on.
  const Case kCases[] = {
      {kDateGerman, false, "19991231", "31.12.99"}, {kDateGerman, true, "20240105", "05.01.2024"},
      {kDateGerman, false, "        ", "  .  .  "}, {kDateGerman, true, "        ", "  .  .    "},
      {kDateGerman, false, "1999", "  .  .  "},     {kDateGerman, false, "1999x231", "  .  .  "},
      {kDateAnsi, true, "20240105", "2024.01.05"},  {kDateAmerican, false, "20240105", "01/05/24"},
  };
  for (const Case& c : kCases) {
    DateSettings s;
    s.style = c.style;
    s.century = c.century;
    EXPECT_EQ(FormatDate(c.stored, s), c.text) << c.stored;
  }
}

}  // namespace
}  // namespace tov::engine
