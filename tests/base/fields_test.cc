/*
 * Checks how the current record of an open table becomes area and message globals:
 * GetAreaParameters on main-table records, and GetMsgParameters on work-table records whose
 * PROJECT names an archive under ListDir/RealAreaName. It also covers AreaFileHostPath's
 * case-folding lookup and CounterValue's parsing. Each fixture test creates a table in a scratch
 * directory, opens it under alias T, fills a record with Append/FieldPut/Replace and then calls
 * the function under test.
 */
#include "base/fields.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/schema.h"
#include "config/settings.h"
#include "testing/testing.h"
#include "workarea/dbapi.h"

namespace tov {
namespace {

namespace fs = std::filesystem;

// Field procedure for a work table holding only the first four work fields; the fifth entry, with
// an empty name, marks the end of the list.
bool NoProjectFields(int FldNo, std::string& AField, char& AType, int& ALen, int& ADec) {
  static const FieldDef defs[] = {
      WorkFields[0], WorkFields[1], WorkFields[2], WorkFields[3], {"", 'C', 0, 0}};
  const FieldDef& d = defs[FldNo - 1];
  AField = d.name;
  AType = d.type;
  ALen = d.len;
  ADec = d.dec;
  return true;
}

class FieldsTest : public ::testing::Test {
 protected:
  // Archives made by Zip land in ListDir/RealAreaName, the place where GetMsgParameters is
  // expected to look up their sizes.
  void SetUp() override {
    fs::create_directories(dir_ / "list" / "cpp");
    ListDir = (dir_ / "list").string();
    RealAreaName = "cpp";
  }
  void TearDown() override {
    while (Select("T")) Use("", "", false);
  }
  std::string Table(const char* name) { return (dir_ / name).string(); }
  void Zip(const std::string& name, std::size_t bytes) {
    ASSERT_TRUE(
        testing::WriteAll((dir_ / "list" / "cpp" / name).string(), std::string(bytes, 'z')));
  }
  // scratch_ is declared before dir_, so it is constructed first and dir_ can take its path.
  testing::ScratchDir scratch_;
  fs::path dir_ = scratch_.path();
};

TEST_F(FieldsTest, AreaParameters) {
  ASSERT_TRUE(CreateDBF(Table("TOVEK"), 'F', MainFieldProc));
  ASSERT_TRUE(Use(Table("TOVEK"), "T", true));
  // FILENAME and AREA are stored untrimmed. RealAreaName is expected trimmed and lowercased,
  // AreaID trimmed and uppercased, and AreaDescr trimmed. The counter text is kept as stored, and
  // MsgCounter is its number, or 0 when blank. The third case expects the case mapping to apply to
  // bytes above 0x7F as well.
  const struct {
    const char* filename;
    const char* area;
    const char* count;
    std::string real, id, descr, counter;
    std::int32_t value;
  } cases[] = {
      {"  CpP ", " C and C++ ", "25", "cpp", "CPP", "C and C++", "25", 25},
      {"SOUND", "Sound", "", "sound", "SOUND", "Sound", "", 0},
      {"\x80\x91\x8C", "\x80\xE1\xAC", "40000", "\xA0\xE1\xAC", "\x80\x91\x8C", "\x80\xE1\xAC",
       "40000", 40000},
  };
  for (const auto& c : cases) {
    Append();
    FieldPut("FILENAME", c.filename);
    FieldPut("AREA", c.area);
    FieldPut("MSGCOUNT", c.count);
    Replace();
    GetAreaParameters();
    EXPECT_EQ(RealAreaName, c.real);
    EXPECT_EQ(AreaID, c.id);
    EXPECT_EQ(AreaDescr, c.descr);
    EXPECT_EQ(AreaMsgCounter, c.counter);
    EXPECT_EQ(MsgCounter, c.value);
  }
}

TEST_F(FieldsTest, SnippetParametersAndArchiveSize) {
  ASSERT_TRUE(CreateDBF(Table("CPP"), 'F', WorkFieldProc));
  ASSERT_TRUE(Use(Table("CPP"), "T", true));
  Zip("one.zip", 1);
  // Sizes around the 1024-byte boundary: 1 and 2047 bytes both expect "1k" and 2048 expects "2k".
  // An empty file, like a missing one, expects no size.
  Zip("most.zip", 2047);
  Zip("two.zip", 2048);
  Zip("empty.zip", 0);
  // Project is PROJECT trimmed, lowercased and cut at its first dot. "two" without an extension
  // still finds two.zip, ".ZIP" leaves an empty name, and "  A.B.C " gives "a".
  const struct {
    const char* project;
    std::string name, size;
  } cases[] = {
      {"ONE.ZIP", "one", "1k"}, {"MOST.ZIP", "most", "1k"},
      {"two", "two", "2k"},     {"EMPTY.ZIP", "empty", ""},
      {"NONE.ZIP", "none", ""}, {".ZIP", "", ""},
      {"  A.B.C ", "a", ""},    {"", "", ""},
  };
  for (const auto& c : cases) {
    Append();
    FieldPut("FROM", "  Ivan  ");
    FieldPut("ADDR", "2:5020/1");
    FieldPut("SUBJ", " Sort ");
    FieldPut("PROJECT", c.project);
    Replace();
    SetCentury(true);
    GetMsgParameters();
    EXPECT_EQ(From, "Ivan");
    EXPECT_EQ(Addr, "2:5020/1");
    EXPECT_EQ(Subj, "Sort");
    EXPECT_EQ(Project, c.name) << c.project;
    EXPECT_EQ(Size, c.size) << c.project;
  }
}

TEST_F(FieldsTest, NamesDifferingOnlyInCaseGiveOneChoiceWhateverTheOrder) {
  const std::string area = (dir_ / "list" / "cpp").string() + "/";
  // In every creation order, an exact-case name maps to itself and a missing name is kept as
  // given. The lowercase query resolves to TOOL.ZIP, the byte-wise smallest of the three, so a
  // pick that followed directory order would fail in some round.
  for (const auto& made : {std::vector<std::string>{"tool.ZIP", "Tool.zip", "TOOL.ZIP"},
                           std::vector<std::string>{"TOOL.ZIP", "tool.ZIP", "Tool.zip"},
                           std::vector<std::string>{"Tool.zip", "TOOL.ZIP", "tool.ZIP"}}) {
    fs::remove_all(dir_ / "list" / "cpp");
    fs::create_directories(dir_ / "list" / "cpp");
    for (const std::string& name : made) Zip(name, 1);
    LoadAreaFiles();
    EXPECT_EQ(AreaFileHostPath("tool.zip"), area + "TOOL.ZIP") << made[0];
    EXPECT_EQ(AreaFileHostPath("Tool.zip"), area + "Tool.zip") << made[0];
    EXPECT_EQ(AreaFileHostPath("tool.ZIP"), area + "tool.ZIP") << made[0];
    EXPECT_EQ(AreaFileHostPath("other.zip"), area + "other.zip") << made[0];
  }
}

TEST_F(FieldsTest, TableWithoutProjectField) {
  ASSERT_TRUE(CreateDBF(Table("OLD"), 'F', NoProjectFields));
  ASSERT_TRUE(Use(Table("OLD"), "T", true));
  Append();
  FieldPut("FROM", "x");
  Replace();
  EXPECT_EQ(GetProject(), "");
  GetMsgParameters();
  EXPECT_EQ(Project, "");
}

TEST(CounterValueTest, Texts) {
  // Leading blanks and zeros are accepted, while a stray character or a bare sign gives 0.
  // 9999999999 clamps to 2147483647, the largest int32.
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {{"", 0},    {"25", 25},        {"  7", 7},       {"-3", -3},
               {"12x", 0}, {"abc", 0},        {"40000", 40000}, {"9999999999", 2147483647},
               {"-", 0},   {"0000000012", 12}};
  for (const auto& c : cases) EXPECT_EQ(CounterValue(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace tov
