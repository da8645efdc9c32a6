// InsertRecord, Copy1Record and UpdateMsgCounter on real tables in a
// temporary directory (which is also the current directory, so that files
// left behind would show).
#include "base/records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/schema.h"
#include "config/settings.h"
#include "memo/memo.h"
#include "testing/testing.h"
#include "util/str.h"
#include "workarea/dbapi.h"

namespace tov {
namespace {

namespace fs = std::filesystem;

// The packet layout: a work table with FILENAME and AREA.
bool PacketFieldProc(int FldNo, std::string& AField, char& AType, int& ALen, int& ADec) {
  return testing::PacketLayoutProc(FldNo, AField, AType, ALen, ADec);
}

// A work table without PROJECT and ATTACHME.
bool BareFieldProc(int FldNo, std::string& AField, char& AType, int& ALen, int& ADec) {
  // Keeps the work fields in order but skips indexes 5 and 7. Numbers past the array return false,
  // and the empty-named last entry ends the list.
  static const FieldDef kBare[] = {WorkFields[0], WorkFields[1], WorkFields[2], WorkFields[3],
                                   WorkFields[4], WorkFields[6], WorkFields[8], {"", 'C', 0, 0}};
  if (FldNo < 1 || FldNo > static_cast<int>(std::size(kBare))) return false;
  const FieldDef& f = kBare[FldNo - 1];
  AField = f.name, AType = f.type, ALen = f.len, ADec = f.dec;
  return true;
}

std::string Text(int n, std::size_t size) {
  // Repeats one numbered CRLF line, which holds non-ASCII bytes and a brace sequence, until size
  // is reached, then cuts it. The text may therefore end mid-line, and n keeps the texts of
  // different records apart.
  std::string line = "Snippet " + std::to_string(n) + ": \x8f\xe0\xa8\xa2\xa5\xe2 {>$ABOUT}\r\n";
  std::string out;
  while (out.size() < size) out += line;
  out.resize(size);
  return out;
}

std::string Bytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  // A repeatable byte pattern. With seed 1, byte 0 is 7>>3 = 0 and byte 1 is 138>>3 = 17; the cast
  // keeps the low 8 bits.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7) >> 3);
  return out;
}

void SetText(const std::string& text) {
  // Texts pass through the shared Memo buffer, and WriteMemo stores it into the current record's
  // TEXT field. The size is cast to 16 bits, so texts fed here stay below 65536 bytes; the largest
  // is 65000.
  std::memcpy(Memo, text.data(), text.size());
  Memo_Size = static_cast<std::uint16_t>(text.size());
  ASSERT_TRUE(WriteMemo("TEXT"));
}

std::string ReadText() {
  ReadMemo("TEXT");
  // ReadMemo fills Memo and Memo_Size. This gives the text as read back, while StoredMemo gives
  // the bytes kept in the memo file.
  return std::string(reinterpret_cast<const char*>(Memo), Memo_Size);
}

std::string StoredMemo(std::string_view field) {
  // Raw bytes of a memo field of the current record, sized by MemoSize. The string is resized to
  // cb afterwards, so a zero or negative count yields an empty string.
  std::string out(MemoSize(field), '\0');
  std::int32_t cb = static_cast<std::int32_t>(out.size());
  if (cb > 0) MemoLoad(field, out.data(), cb);
  out.resize(cb > 0 ? static_cast<std::size_t>(cb) : 0);
  return out;
}

// The files of a directory, without the dirty marks (.tjn) that tables
// being written carry until they are closed.
std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".tjn") out.insert(e.path().filename().string());
  }
  return out;
}

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Configuration and memo support are started before any table is used. The current directory
    // becomes the scratch directory, so files written by relative name show up in Entries(dir_).
    ConfigStartup();
    MemoStartup();
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    BaseDir = dir_.string();
  }
  void TearDown() override {
    // Every work area is closed before the directory is left, so what the tables hold reaches the
    // scratch files.
    for (int area = 1; area <= kWorkAreas; ++area) {
      SelectArea(area);
      Use("", "", false);
    }
    fs::current_path(old_cwd_);
  }

  // Paths use a backslash separator, yet the tables still land in dir_ as NAME.dbf; MarkDeleted
  // relies on this when it edits the file directly.
  std::string Path(const std::string& name) const { return BaseDir + "\\" + name; }

  // Creates and opens a table with the given fields; returns its area.
  int OpenNew(const std::string& name, FieldProc proc) {
    EXPECT_TRUE(CreateDBF(Path(name), 'F', proc)) << EngineError();
    EXPECT_TRUE(Use(Path(name), name, true)) << EngineError();
    return CurrentArea();
  }

  // A main table with both tags, as the updater opens it.
  int OpenMain() {
    const int area = OpenNew("TOVEK", MainFieldProc);
    // Both tags are built in this order, and AREAID is then made active. SetDeleted(true) hides
    // deleted records from navigation.
    EXPECT_TRUE(IndexOn(Path("TOVEK.cdx"), "AreaID", "UPPER(FILENAME)", "", true, true));
    EXPECT_TRUE(IndexOn(Path("TOVEK.cdx"), "AreaDescr", "UPPER(AREA)", "", true, true));
    EXPECT_TRUE(Index(Path("TOVEK.cdx"), "AREAID"));
    SetDeleted(true);
    return area;
  }

  // Marks records deleted in the file itself (the programs never delete).
  void MarkDeleted(const std::string& name, std::initializer_list<std::uint32_t> recs) {
    Select(name);
    // The table is closed first, so the engine has nothing left to write over the edited image.
    // The caller must reopen it.
    Use("", "", false);
    const std::string path = (dir_ / (name + ".dbf")).string();
    std::string image = testing::ReadAll(path);
    const std::size_t header_len = testing::Le16(image, 8);
    const std::size_t record_len = testing::Le16(image, 10);
    // Header and record lengths are the little-endian words at offsets 8 and 10, and each record's
    // first byte is its deletion mark. With a 300-byte header and 100-byte records, record 3's
    // mark sits at 300 + 2*100 = 500.
    for (std::uint32_t rec : recs) image.at(header_len + (rec - 1) * record_len) = '*';
    ASSERT_TRUE(testing::WriteAll(path, image)) << path;
  }

  std::uint32_t CountAll() {
    // Counts every physical record, deleted ones included, by dropping the order and the deleted
    // filter. The order is restored afterwards, but the filter is always set back on.
    SetDeleted(false);
    const int order = IndexCurrentOrder();
    SetOrderTo(0);
    std::uint32_t n = 0;
    for (GoTop(); !dEOF(); Skip(1)) ++n;
    SetOrderTo(order);
    SetDeleted(true);
    return n;
  }

  testing::ScratchDir scratch_;
  fs::path dir_ = scratch_.path();
  fs::path old_cwd_;
};

TEST_F(RecordsTest, InsertRecordOnAnEmptyTableAppendsTheFirstRecord) {
  OpenMain();
  SetOrderTo(2);
  InsertRecord();
  EXPECT_EQ(RecNo(), 1u);
  EXPECT_FALSE(Deleted());
  EXPECT_EQ(AllTrim(FieldGet("AREA")), "");
  EXPECT_EQ(IndexCurrentOrder(), 2);
  EXPECT_EQ(CountAll(), 1u);
}

TEST_F(RecordsTest, InsertRecordReusesOnlyADeletedFirstRecordByDescription) {
  struct Case {
    const char* name;
    std::uint32_t deleted;   // record marked deleted
    std::uint32_t expected;  // record InsertRecord gives
    std::uint32_t count;     // records afterwards
  };
  // Record 1 "Beta", record 2 "alpha": by description record 2 comes first.
  const Case cases[] = {{"first by description deleted", 2, 2, 2},
                        {"a later one deleted", 1, 3, 3}};
  // Deleting record 2, which is first by description, lets InsertRecord reuse it, and the count
  // stays 2. Deleting record 1 leaves the first record live, so record 3 is appended.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenMain();
    for (const char* descr : {"Beta", "alpha"}) {
      InsertRecord();
      FieldPut("AREA", descr);
      FieldPut("FILENAME", descr);
      FieldPut("MSGCOUNT", "5");
      Replace();
    }
    MarkDeleted("TOVEK", {c.deleted});
    // MarkDeleted closed the table, so it is reopened here with its index and the description
    // order before inserting.
    ASSERT_TRUE(Use(Path("TOVEK"), "TOVEK", true));
    ASSERT_TRUE(Index(Path("TOVEK.cdx"), "AREAID"));
    SetOrderTo(2);
    SetDeleted(true);

    InsertRecord();
    EXPECT_EQ(RecNo(), c.expected);
    EXPECT_FALSE(Deleted());
    EXPECT_EQ(AllTrim(FieldGet("AREA")), "");
    EXPECT_EQ(AllTrim(FieldGet("MSGCOUNT")), "");
    EXPECT_EQ(IndexCurrentOrder(), 2);
    EXPECT_EQ(CountAll(), c.count);
    // Deleted records are hidden again: only live records are walked.
    std::set<std::uint32_t> live;
    for (GoTop(); !dEOF(); Skip(1)) live.insert(RecNo());
    EXPECT_EQ(live.count(c.expected), 1u);
    if (c.deleted != c.expected) {
      EXPECT_EQ(live.count(c.deleted), 0u);
    }
    Use("", "", false);
    fs::remove(dir_ / "TOVEK.dbf");
    fs::remove(dir_ / "TOVEK.cdx");
  }
}

TEST_F(RecordsTest, UpdateMsgCounterAddsAndClamps) {
  struct Case {
    const char* stored;
    std::int16_t add;
    std::int32_t expected;
  };
  // A blank counter counts as 0, and a result below 0 clamps to 0 (3 - 5 gives 0). 2147483647 + 1
  // stays at 2147483647. Both the numeric and the text form of the field are checked.
  const Case cases[] = {
      {"", 1, 1}, {"3", -5, 0}, {"7", 2, 9}, {"0", -1, 0}, {"2147483647", 1, 2147483647}};
  OpenMain();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("stored '") + c.stored + "' + " + std::to_string(c.add));
    InsertRecord();
    FieldPut("FILENAME", "CPP");
    FieldPut("MSGCOUNT", c.stored);
    Replace();
    const std::uint32_t rec = RecNo();
    UpdateMsgCounter(c.add);
    Go(rec);  // read back from the file
    EXPECT_EQ(IntegerGet("MSGCOUNT"), c.expected);
    EXPECT_EQ(AllTrim(FieldGet("MSGCOUNT")), std::to_string(c.expected));
  }
}

struct SourceRecord {
  const char* from;
  const char* date;
  const char* project;
  std::string text;
  std::string attachment;
};

TEST_F(RecordsTest, Copy1RecordCopiesFieldsTextAndAttachment) {
  // A file of the user's that bears an attachment's name stays untouched.
  ASSERT_TRUE(testing::WriteAll((dir_ / "tool.zip").string(), "user's file"));
  const SourceRecord recs[] = {
      {"Ivan", "19991231", "tool.zip", Text(1, 3000), Bytes(70000, 1)},  // above the buffers
      {"\x88\xa2\xa0\xad", "        ", "", Text(2, 200), ""},            // nothing attached
      {"Petr", "20000101", "", "", "PK\x03\x04 nameless"},  // attachment without a name
      {"Anna", "20000229", "dir\\Src.Arj", Text(4, 65000), Bytes(10, 2)},
  };
  const int src = OpenNew("TOVEK00", PacketFieldProc);
  for (const SourceRecord& r : recs) {
    ClearRecord();
    Append();
    FieldPut("FROM", r.from);
    FieldPut("ADDR", "2:5020/1");
    FieldPut("SUBJ", std::string("Subject of ") + r.from);
    FieldPut("DATE", r.date);
    FieldPut("APDATE", "20000102");
    FieldPut("PROJECT", r.project);
    FieldPut("NEW", "F");
    FieldPut("FILENAME", "CPP");
    FieldPut("AREA", "C++");
    if (!r.text.empty()) SetText(r.text);
    if (!r.attachment.empty())
      MemoSave("ATTACHME", r.attachment.data(), static_cast<std::int32_t>(r.attachment.size()));
    Replace();
  }
  const int target = OpenNew("CPP", WorkFieldProc);
  // Taken after both tables exist, so any file that Copy1Record leaves in the directory shows up
  // as a difference at the end.
  const std::set<std::string> files_before = Entries(dir_);

  SelectArea(src);
  GoTop();
  for (std::uint32_t i = 0; i < std::size(recs); ++i) {
    const SourceRecord& r = recs[i];
    SCOPED_TRACE(r.from);
    std::string problem;
    // Copy1Record leaves the source area selected on the same record and appends to the target.
    // Source record i+1 therefore becomes target record i+1.
    EXPECT_TRUE(Copy1Record(target, &problem)) << problem;
    EXPECT_EQ(CurrentArea(), src);
    EXPECT_EQ(RecNo(), i + 1);

    SelectArea(target);
    EXPECT_EQ(RecNo(), i + 1);
    for (const char* field : {"FROM", "ADDR", "SUBJ", "DATE", "APDATE", "NEW"}) {
      SelectArea(src);
      const std::string want = FieldGet(field);
      SelectArea(target);
      EXPECT_EQ(FieldGet(field), want) << field;
    }
    EXPECT_EQ(ReadText(), r.text);
    const std::string stored = StoredMemo("TEXT");
    if (r.text.empty()) {
      EXPECT_EQ(stored, "");
    } else {
      ASSERT_GE(stored.size(), 2u);
      // A non-empty text is not stored as given: its stored form starts with these two bytes,
      // while ReadText gives the original back.
      EXPECT_EQ(stored.substr(0, 2), std::string("\x00\x06", 2));
    }
    EXPECT_EQ(StoredMemo("ATTACHME"), r.attachment);
    // With an attachment, the expected PROJECT is the name after the last backslash, uppercased
    // ("dir\\Src.Arj" gives "SRC.ARJ"). For an empty name, rfind gives npos, npos + 1 wraps to 0
    // and the result is empty. Without an attachment the name is expected unchanged.
    const std::string project =
        r.attachment.empty()
            ? r.project
            : Upper(std::string(r.project).substr(std::string(r.project).rfind('\\') + 1));
    EXPECT_EQ(AllTrim(FieldGet("PROJECT")), project);

    SelectArea(src);
    Skip(1);
    // The copy does not move the source; only Skip does, and end of file comes after the fourth
    // record.
    EXPECT_EQ(dEOF(), i + 1 == std::size(recs));
    if (!dEOF()) {
      EXPECT_EQ(RecNo(), i + 2);
    }
  }
  EXPECT_EQ(Entries(dir_), files_before);
  EXPECT_EQ(testing::ReadAll((dir_ / "tool.zip").string()), "user's file");
}

// A record is written whole or not at all: when its text cannot be taken
// whole or the target refuses writes, no record is added and no memo
// pointer is left behind.
TEST_F(RecordsTest, Copy1RecordAddsNothingUnlessItStoresEverything) {
  const int src = OpenNew("TOVEK00", PacketFieldProc);
  ClearRecord();
  Append();
  FieldPut("FROM", "good");
  SetText(Text(1, 500));
  Replace();
  ClearRecord();
  Append();
  FieldPut("FROM", "cut stream");
  // Opens with the same two bytes as a stored text but stops three bytes later, so it cannot be
  // unpacked whole.
  const std::string cut = std::string("\x00\x06", 2) + "\x8f\x33\x21";  // ends inside
  MemoSave("TEXT", cut.data(), static_cast<std::int32_t>(cut.size()));
  Replace();

  const int target = OpenNew("CPP", WorkFieldProc);
  ASSERT_TRUE(IndexOn(Path("CPP.cdx"), "Subj", "UPPER(SUBJ)", "", true, true));
  SelectArea(src);
  GoTop();
  Skip(1);
  std::string problem;
  EXPECT_FALSE(Copy1Record(target, &problem, "T"));
  EXPECT_EQ(problem, "its text cannot be unpacked whole");
  SelectArea(target);
  EXPECT_EQ(RecCount(), 0u);

  // The same target once its index has a tag this engine cannot keep.
  Use("", "", false);
  {
    const std::string cdx = (dir_ / "CPP.cdx").string();
    std::string bytes = testing::ReadAll(cdx);
    const std::size_t at = bytes.find("UPPER(SUBJ)");
    ASSERT_NE(at, std::string::npos);
    // Replacing five characters with five keeps every offset in the index file; only the tag
    // expression differs.
    bytes.replace(at, 5, "LOWER");
    ASSERT_TRUE(testing::WriteAll(cdx, bytes));
  }
  // Measured before the refused copy; an unchanged size afterwards shows that no memo block was
  // written.
  const std::uintmax_t memo_size = fs::file_size(dir_ / "CPP.fpt");
  ASSERT_TRUE(Use(Path("CPP"), "CPP", true));
  const int refusing = CurrentArea();
  EXPECT_NE(WriteRefusal(), "");
  SelectArea(src);
  GoTop();
  problem.clear();
  EXPECT_FALSE(Copy1Record(refusing, &problem, "T"));
  // rfind from position 0 checks only that the message starts with this prefix; the reason after
  // it may vary.
  EXPECT_EQ(problem.rfind("its area's table cannot be changed (", 0), 0u) << problem;
  EXPECT_EQ(CurrentArea(), src);
  EXPECT_EQ(RecNo(), 1u);
  SelectArea(refusing);
  EXPECT_EQ(RecCount(), 0u);
  EXPECT_EQ(fs::file_size(dir_ / "CPP.fpt"), memo_size);
}

TEST_F(RecordsTest, Copy1RecordFromATableWithoutProjectLeavesItBlank) {
  const int src = OpenNew("BARE", BareFieldProc);
  ClearRecord();
  Append();
  FieldPut("FROM", "Ivan");
  FieldPut("SUBJ", "bare");
  Replace();
  const int target = OpenNew("CPP", WorkFieldProc);
  // Set in the target's buffer before the copy. Since the source has no PROJECT, the new record
  // must not keep this value.
  FieldPut("PROJECT", "STALE.ZIP");  // the buffer of the area before the append

  SelectArea(src);
  GoTop();
  EXPECT_TRUE(Copy1Record(target));
  SelectArea(target);
  // Rereading the record from the file checks what was stored, not what the buffer holds.
  Go(RecNo());
  EXPECT_EQ(AllTrim(FieldGet("FROM")), "Ivan");
  EXPECT_EQ(AllTrim(FieldGet("PROJECT")), "");
  EXPECT_EQ(MemoSize("TEXT"), 0u);
  EXPECT_EQ(MemoSize("ATTACHME"), 0u);
}

}  // namespace
}  // namespace tov
