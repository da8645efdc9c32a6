/*
 * Tests for the area list kept in the global AreaColl: AddAreaListLine strips comments and keeps
 * unique lines sorted by bytes, ReadAreaList feeds lines from a file, and AreaListed looks an area
 * up and sets AreaID. ExtractAreaParameters copies one AreaArray entry into globals such as
 * AreaID, RealAreaName, AreaDescr, MaxPageNum and PageNum. Because all of this is global state,
 * each case resets the collection before it runs. The collection classes underneath are tested at
 * the end.
 */
#include "lister/arealist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/fields.h"
#include "config/settings.h"

namespace tov {
namespace {

std::vector<std::string> Lines() {
  std::vector<std::string> out;
  // Copies the collection's lines in index order, which is their sorted order.
  for (int i = 0; i < AreaColl->Count; ++i) out.emplace_back(AreaColl->Line(i));
  return out;
}

class AreaListTest : public ::testing::Test {
 protected:
  // The collection is disposed and rebuilt so that each test, and each case that calls SetUp
  // again, starts from an empty list.
  void SetUp() override {
    DisposeAreaColl();
    AreaColl = new TStringCollection;
  }
  void TearDown() override {
    // AreaArray is disposed here too, because InsertAreaAndPageCount creates it.
    DisposeAreaColl();
    DisposeAreaArray();
  }
};

TEST_F(AreaListTest, LinesSortedByBytesWithoutRepeats) {
  for (const char* line : {"Graphics", "GRAPHICS", "graphics", "GRAPHICS", "GRAPHICS = GFX",
                           "GRAPH", "\x80\xE0\xE5", "ZED", "1ST", "\xF0LKA"})
    AddAreaListLine(line);
  // Order is by raw bytes, so capitals precede lowercase and bytes above 0x7F come last. Of the
  // two identical "GRAPHICS" lines only one is kept.
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"1ST", "GRAPH", "GRAPHICS", "GRAPHICS = GFX", "Graphics",
                                      "ZED", "graphics", "\x80\xE0\xE5", "\xF0LKA"}));
}

TEST_F(AreaListTest, CommentsAndBlanks) {
  const struct {
    std::string line;
    std::vector<std::string> kept;
  } cases[] = {
      {"GRAPHICS", {"GRAPHICS"}},
      {"GRAPHICS   ", {"GRAPHICS   "}},  // no marker: kept as read
      {"GRAPHICS   // the pictures", {"GRAPHICS"}},
      {"  graphics=gfx  ; comment", {"  graphics=gfx"}},
      {"a && b // c", {"a"}},
      {"// all comment", {}},
      {"   ;", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SetUp();
    AddAreaListLine(c.line);
    EXPECT_EQ(Lines(), c.kept) << c.line;
  }
}

TEST_F(AreaListTest, FileEndsAtCtrlZ) {
  const std::string path = ::testing::TempDir() + "areas_ctrlz.lst";
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"CPP\r\nASM\r\n\x1A\r\nJUNK\r\n", {"ASM", "CPP"}},
      {"CPP\r\nASM\x1AJUNK", {"ASM", "CPP"}},
      {"\x1A"
       "CPP\r\n",
       {}},
      {"CPP\r\nASM", {"ASM", "CPP"}},
  };
  for (const auto& c : cases) {
    SetUp();
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(c.text.data(), 1, c.text.size(), f);
      std::fclose(f);
    }
    ReadAreaList(path);
    EXPECT_EQ(Lines(), c.lines) << ::testing::PrintToString(c.text);
  }
  std::remove(path.c_str());
}

TEST_F(AreaListTest, AreaListedAndIdentifiers) {
  const struct {
    std::vector<std::string> lines;
    std::string area;
    bool listed;
    std::string id;
  } cases[] = {
      {{"graphics", "GRAPHICS"}, "graphics", true, "GRAPHICS"},
      {{"graphics"}, "graphics", false, ""},
      {{"GRAPHICS   "}, "graphics", false, ""},
      {{"GRAPHICS   // pictures"}, "graphics", true, "GRAPHICS"},
      {{"  graphics=gfx  ; comment"}, "graphics", true, "GFX"},
      {{"GRAPHICS = GFX", "GRAPHICS=VIDEO"}, "graphics", true, "GFX"},
      {{"GRAPHICS=VIDEO", "GRAPHICS"}, "graphics", true, "GRAPHICS"},
      {{"graphics ="}, "graphics", true, ""},
      {{"sound = averyveryverylongid"}, "sound", true, "AVERYVERYVER"},
      {{"=NONAME"}, "", true, "NONAME"},
      {{"\xAC\xE3\xA7\xEB\xAA\xA0 = \xAC\xE3\xA7"},
       "\xAC\xE3\xA7\xEB\xAA\xA0",
       true,
       "\x8C\x93\x87"},
      {{}, "graphics", false, ""},
  };
  for (const auto& c : cases) {
    SetUp();
    for (const auto& line : c.lines) AddAreaListLine(line);
    AreaID = "";
    EXPECT_EQ(AreaListed(c.area), c.listed) << c.area;
    if (c.listed) {
      EXPECT_EQ(AreaID, c.id) << c.area;
    }
  }
}

TEST_F(AreaListTest, InsertAreaAndPageCount) {
  AreaArray = new tAreaList;
  ASSERT_TRUE(AreaArray->InsertArea("cpp", "CPP", "C and C++", 25, 0));
  // This call returns true but stores nothing, so Count is 2 and index 1 is the long entry. Both
  // of that entry's names are cut to 12 bytes.
  ASSERT_TRUE(AreaArray->InsertArea("", "gone", "no identifier", 3, 0));
  ASSERT_TRUE(AreaArray->InsertArea("averyverylongid", "AVERYVERYLONGNAME", "x", 0, 0));
  ASSERT_EQ(AreaArray->Count, 2);
  const struct {
    int per_page;
    std::int32_t counter, pages;
  } cases[] = {{10, 25, 3},       {10, 10, 1}, {10, 11, 2}, {10, 0, 1}, {10, -5, 1},
               {10, 40000, 4000}, {0, 25, 3},  {-3, 11, 2}, {1, 3, 3}};
  for (const auto& c : cases) {
    SnipetsPerPage = static_cast<std::int16_t>(c.per_page);
    AreaArray->Area(0)->MsgCounter = c.counter;
    PageNum = 7;
    ExtractAreaParameters(0);
    EXPECT_EQ(MaxPageNum, c.pages) << c.counter << " per " << c.per_page;
    EXPECT_EQ(AreaMsgCounter, std::to_string(c.counter));
    EXPECT_EQ(PageNum, 1);
  }
  SnipetsPerPage = 10;
  EXPECT_EQ(AreaID, "CPP");
  EXPECT_EQ(RealAreaName, "cpp");
  EXPECT_EQ(AreaDescr, "C and C++");
  ExtractAreaParameters(1);
  EXPECT_EQ(AreaID, "AVERYVERYLON");
  EXPECT_EQ(RealAreaName, "averyverylon");
}

TEST(CollectionTest, GrowsByDeltaUpToTheLimit) {
  TCollection c(2, 3);
  int items[MaxCollectionSize + 1];
  EXPECT_EQ(c.Limit, 2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.Insert(&items[i]));
  // The collection starts with room for 2, and the third insert grows it by the delta of 3, giving
  // 5.
  EXPECT_EQ(c.Limit, 5);
  ASSERT_TRUE(c.AtInsert(0, &items[3]));
  EXPECT_EQ(c.At(0), &items[3]);
  EXPECT_EQ(c.At(1), &items[0]);
  EXPECT_EQ(c.IndexOf(&items[2]), 3);
  EXPECT_EQ(c.IndexOf(&items[9]), -1);
  c.SetLimit(1);  // never below Count
  // Count is 4 after the AtInsert, so SetLimit(1) is raised to 4.
  EXPECT_EQ(c.Limit, 4);
  c.FreeAll();
  TCollection big(MaxCollectionSize - 20, 16);
  for (int i = 0; i < MaxCollectionSize; ++i) ASSERT_TRUE(big.Insert(&items[i]));
  // Once Count reaches MaxCollectionSize the insert fails, and Limit is capped there despite the
  // delta of 16.
  EXPECT_FALSE(big.Insert(&items[MaxCollectionSize]));
  EXPECT_EQ(big.Count, MaxCollectionSize);
  EXPECT_EQ(big.Limit, MaxCollectionSize);
  big.FreeAll();
}

TEST(CollectionTest, SortedSearchGivesThePlace) {
  TStringCollection s;
  for (const char* line : {"b", "d", "f"}) s.InsertCopy(line);
  const struct {
    const char* key;
    bool found;
    int index;
  } cases[] = {{"a", false, 0}, {"b", true, 0}, {"c", false, 1}, {"f", true, 2}, {"g", false, 3}};
  for (const auto& c : cases) {
    int index = -1;
    EXPECT_EQ(s.Search(c.key, index), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
  EXPECT_EQ(s.IndexOf(s.At(1)), 1);
}

}  // namespace
}  // namespace tov
