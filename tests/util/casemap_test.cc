#include "util/casemap.h"

#include <gtest/gtest.h>

#include <string>

namespace tov {
namespace {

// Index keys fold the programs' letters and є ї ў besides; nothing else
// differs between the two tables.
TEST(CaseTables, IndexKeyTableIsTheProgramsTablePlusThreeLetters) {
  for (int c = 0; c < 256; ++c) {
    const bool extra = c == 0xF3 || c == 0xF5 || c == 0xF7;
    EXPECT_EQ(kIndexKeyUpper866[c], extra ? c - 1 : kUpper866[c]) << "byte " << c;
  }
}

TEST(CaseTables, AsciiFoldingTouchesOnlyLatinLetters) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    EXPECT_EQ(AsciiUpper(ch), lower ? static_cast<char>(c - 0x20) : ch) << "byte " << c;
    EXPECT_EQ(AsciiLower(ch), upper ? static_cast<char>(c + 0x20) : ch) << "byte " << c;
  }
  EXPECT_EQ(AsciiLower(std::string("TOVEK00.DBF\x80\xF0")), "tovek00.dbf\x80\xF0");
  EXPECT_EQ(AsciiUpper(std::string("cpp.zip\xa0")), "CPP.ZIP\xa0");
  // Unlike Upper(), the string forms keep every byte of a long name.
  EXPECT_EQ(MapCase(std::string(300, 'a'), kUpper866), std::string(300, 'A'));
}

}  // namespace
}  // namespace tov
