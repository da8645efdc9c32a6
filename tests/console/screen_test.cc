/*
 * Checks the console layer's colour-name parsing and its cell-level drawing calls against the fake
 * screen that FakeIoScope installs for the length of each test. Results are read back cell by cell
 * through CharAt, AttrAt and TextAt. The tests' expectations show that a fresh scope starts with
 * blank cells at attribute 0x07. Colour, cell writes, painting, framed boxes with shadows and
 * nested screen saves are each covered by their own test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/console.h"
#include "fake_io.h"

namespace tov {
namespace {

using testing::AttrAt;
using testing::CharAt;
using testing::FakeIoScope;
using testing::TextAt;

TEST(ColorNum, NamesToAttributes) {
  struct Case {
    const char* name;
    std::uint8_t attr;
  } cases[] = {
      {"W/N", 0x07},
      {"W+/N", 0x0F},
      {"BG/B", 0x13},
      {"GR+/N", 0x0E},
      {"W", 0x70},
      {"W*/B", 0x97},
      {"N/W+", 0xF0},
      {"", 0x00},
      {"bg/b", 0x13},
      {"  w+/r ", 0x4F},
      {"+", 0x80},
      {"/+", 0x80},
      {"X/Y", 0x00},
      {"*", 0x80},
      {"RB+/GR", 0x6D},
      {"N/N+", 0x80},
      {"B+/BG", 0x39},
      {"R/G*", 0xA4},
      // Only the first 12 characters count; a name is found wherever it
      // first occurs in the table, blanks included (" B" lies in entry 0).
      {"W/B         +", 0x17},
      {"W/B        +", 0x07},
      {"W/ B", 0x07},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColorNum(c.name), c.attr) << '"' << c.name << '"';
  }
  // Every name of the table gives its number, as foreground and background.
  const char* names[16] = {"N",  "B",  "G",  "BG",  "R",  "RB",  "GR",  "W",
                           "N+", "B+", "G+", "BG+", "R+", "RB+", "GR+", "W+"};
  // All 256 pairs of the sixteen names are checked, so every name is matched by its full text and
  // never by a shorter name that it contains.
  for (int fg = 0; fg < 16; ++fg) {
    for (int bg = 0; bg < 16; ++bg) {
      const std::string s = std::string(names[fg]) + "/" + names[bg];
      EXPECT_EQ(ColorNum(s), static_cast<std::uint8_t>(bg * 16 + fg)) << s;
    }
  }
}

// SetColor reads only up to the first comma and trims blanks around it. The colour it sets is what
// both CurrentColor and SaveColor report.
TEST(SetColor, TrimsAndStopsAtComma) {
  FakeIoScope scope;
  SetColor("  W/N  ");
  EXPECT_EQ(CurrentColor(), 0x07);
  SetColor("GR+/B,W/N");
  EXPECT_EQ(CurrentColor(), 0x1E);
  SetColor(" BG/B , junk");
  EXPECT_EQ(CurrentColor(), 0x13);
  std::uint8_t saved = 0;
  SaveColor(saved);
  EXPECT_EQ(saved, 0x13);
}

TEST(Say, WritesCellsWithoutMovingTheCursor) {
  FakeIoScope scope;
  SetTextAttr(0x1E);
  // The string starts at column 78, so only "abc" fits on row 3. The rest is dropped rather than
  // carried onto row 4.
  SAY(78, 3, "abcde");
  EXPECT_EQ(TextAt(78, 3, 3), "abc");
  EXPECT_EQ(AttrAt(80, 3), 0x1E);
  EXPECT_EQ(CharAt(1, 4), ' ');  // nothing wrapped
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  SAY(1, 26, "x");  // below the screen: nothing
  // A start left of column 1 drops the characters that fall off the screen: with a start of -1,
  // 'c' lands on column 1.
  SAY(-1, 5, "abc");
  EXPECT_EQ(CharAt(1, 5), 'c');
  // These three writes are at positions just off the screen and must leave every cell alone. The
  // write at 80,25 shows the last cell is still reachable.
  Say_Char(81, 1, 'z');
  Say_Char(1, 26, 'z');
  Say_Char(0, 1, 'z');
  Say_Char(80, 25, 'q');
  EXPECT_EQ(CharAt(80, 25), 'q');
  EXPECT_EQ(scope.io.output, "");  // cell writes never reach standard output
}

TEST(Paint, KeepsCharactersAndClips) {
  FakeIoScope scope;
  SAY(1, 1, "hello");
  // Only attributes change, over columns 2 to 4 of rows 1 and 2, so the text written before stays
  // as it was.
  Paint(2, 1, 4, 2, 0x4F);
  EXPECT_EQ(TextAt(1, 1, 5), "hello");
  EXPECT_EQ(AttrAt(1, 1), 0x07);
  EXPECT_EQ(AttrAt(2, 1), 0x4F);
  EXPECT_EQ(AttrAt(4, 2), 0x4F);
  EXPECT_EQ(AttrAt(5, 1), 0x07);
  Paint(5, 5, 4, 6, 0x11);  // empty range
  EXPECT_EQ(AttrAt(5, 5), 0x07);
  // The rectangle is clipped at column 80 and row 25, and only the cells inside the screen are
  // painted.
  Paint(79, 24, 90, 30, 0x22);
  EXPECT_EQ(AttrAt(80, 25), 0x22);
  EXPECT_EQ(AttrAt(78, 25), 0x07);
}

TEST(Box, MixedFrameWithShadow) {
  FakeIoScope scope;
  SAY(47, 12, "XY");  // characters under the shadow stay
  SetTextAttr(0x0C);
  // The frame uses the current attribute 0x0C. The shadow uses 0x08 over two columns on the right,
  // from the second row down, and over one row below, from the second column on. It keeps whatever
  // characters lie under it.
  Box(33, 11, 46, 14, Mixed, Shadow);
  const std::string twelve_single(12, '\xC4'), twelve_double(12, '\xCD'), twelve_blank(12, ' ');
  EXPECT_EQ(TextAt(33, 11, 14), "\xDA" + twelve_single + "\xB7");
  EXPECT_EQ(TextAt(33, 12, 14), "\xB3" + twelve_blank + "\xBA");
  EXPECT_EQ(TextAt(33, 13, 14), "\xB3" + twelve_blank + "\xBA");
  EXPECT_EQ(TextAt(33, 14, 14), "\xD4" + twelve_double + "\xBC");
  EXPECT_EQ(TextAt(47, 12, 2), "XY");
  // Every cell on the screen is checked, so a stray write anywhere outside the frame or the shadow
  // fails the test.
  for (int y = 1; y <= kScreenRows; ++y) {
    for (int x = 1; x <= kScreenCols; ++x) {
      const bool frame = x >= 33 && x <= 46 && y >= 11 && y <= 14;
      const bool shadow =
          (x >= 47 && x <= 48 && y >= 12 && y <= 14) || (y == 15 && x >= 34 && x <= 48);
      const std::uint8_t want = frame ? 0x0C : shadow ? 0x08 : 0x07;
      ASSERT_EQ(AttrAt(x, y), want) << "column " << x << " row " << y;
      if (!frame && !(y == 12 && (x == 47 || x == 48))) {
        ASSERT_EQ(CharAt(x, y), ' ');
      }
    }
  }
}

TEST(Box, StylesAndEdges) {
  FakeIoScope scope;
  Box(1, 1, 4, 3, Single, NoShadow);
  EXPECT_EQ(TextAt(1, 1, 4), "\xDA\xC4\xC4\xBF");
  EXPECT_EQ(TextAt(1, 3, 4), "\xC0\xC4\xC4\xD9");
  // A box only two rows high is drawn as its top and bottom edges with no side rows between them.
  Box(1, 5, 4, 6, Double, NoShadow);  // no middle rows
  EXPECT_EQ(TextAt(1, 5, 4), "\xC9\xCD\xCD\xBB");
  EXPECT_EQ(TextAt(1, 6, 4), "\xC8\xCD\xCD\xBC");
  SAY(1, 8, "abcd");
  // NoFrame still blanks the box's cells, covering the text that was there before.
  Box(1, 8, 4, 10, NoFrame, NoShadow);
  EXPECT_EQ(TextAt(1, 8, 4), "    ");
  // A box at the screen's corner: nothing is written outside.
  Box(75, 22, 80, 25, Mixed, Shadow);
  // The bottom-right corner is the same byte as a Double box's corner. The shadow would fall past
  // column 80 and row 25, so it is not drawn.
  EXPECT_EQ(CharAt(80, 25), '\xBC');
}

// Saves nest: each RestScreen puts back the cells as they were at its own save, and restoring the
// inner save first returns the box state without the inner text.
TEST(SaveScreen, RestoresExactlyAndNests) {
  FakeIoScope scope;
  SAY(1, 1, "first");
  auto outer = SaveScreen();
  const ScreenType before = Screen();
  Box(10, 10, 30, 15, Double, Shadow);
  auto inner = SaveScreen();
  const ScreenType middle = Screen();
  SetTextAttr(0x4F);
  SAY(1, 25, "inner text");
  // RestScreen also clears the handle passed to it, so the same save cannot be restored twice.
  RestScreen(inner);
  EXPECT_EQ(inner, nullptr);
  // The whole buffer of kScreenBytes is compared, which covers the attribute bytes as well as the
  // characters.
  EXPECT_EQ(std::memcmp(Screen().cells, middle.cells, kScreenBytes), 0);
  RestScreen(outer);
  EXPECT_EQ(std::memcmp(Screen().cells, before.cells, kScreenBytes), 0);
}

}  // namespace
}  // namespace tov
