/*
 * Tests line output through FakeIo: the same writes give plain text on a pipe and colour and
 * cursor escapes on a terminal, while the 80 by 25 screen model keeps characters and attributes.
 * RunningCount rewrites a counter in place, as the lister does, so the tests can check that a pipe
 * gets only the final form of the line. Other tests cover scrolling, wrapping at column 80,
 * positions off the screen being ignored, and RestoreConsole ending an open line.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "fake_io.h"
#include "util/str.h"

namespace tov {
namespace {

using testing::AttrAt;
using testing::FakeIoScope;
using testing::TextAt;

// The lister's running count: the title, then a count rewritten in place.
void RunningCount() {
  Write("Listing of cpp: ");
  // The position after the title is kept; each pass returns there and overwrites a count
  // right-aligned in five places. For n = 7 that is four spaces and "7", and for n = 12 "   12",
  // which is the one left at the end.
  const int x = WhereX(), y = WhereY();
  for (int n = 1; n <= 12; ++n) {
    GotoXY(x, y);
    Write(PadR(std::string(5 - std::to_string(n).size(), ' ') + std::to_string(n), 5));
  }
  WriteLn(" ok.");
}

TEST(LineOutput, PipeGetsTheFinalFormOfARewrittenLine) {
  FakeIoScope scope;
  SetColor("GR+/B");
  WriteLn("Banner");
  RunningCount();
  WriteLn();
  Write("\x8F\xE0\xA8\xA2\xA5\xE2");
  WriteLn();
  // The twelve rewrites collapse into one line on the pipe, and the raw bytes written earlier
  // leave as UTF-8 text.
  EXPECT_EQ(scope.io.output, "Banner\nListing of cpp:    12 ok.\n\nПривет\n");
  // The model holds the same lines, in the colour they were written in.
  EXPECT_EQ(TextAt(1, 1, 6), "Banner");
  EXPECT_EQ(TextAt(1, 2, 25), "Listing of cpp:    12 ok.");
  // 0x1E is the attribute that SetColor("GR+/B") set, kept on the cells written after it.
  EXPECT_EQ(AttrAt(1, 2), 0x1E);
  EXPECT_EQ(TextAt(1, 4, 6), "\x8F\xE0\xA8\xA2\xA5\xE2");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 5);
}

TEST(LineOutput, TerminalGetsColoursAndCursorMoves) {
  FakeIoScope scope;
  scope.io.out_tty = true;
  SetColor("GR+/B");
  RunningCount();
  SetTextAttr(0x07);
  WriteLn("plain");
  const std::string& out = scope.io.output;
  EXPECT_EQ(out.find("\x1b[0;93;44mListing of cpp: "), 0u);
  // "\x1b[17G" moves to column 17, just after the 16-character title, before each count is
  // rewritten.
  EXPECT_NE(out.find("\x1b[17G   12"), std::string::npos);
  EXPECT_NE(out.find(" ok.\n\x1b[0mplain\n"), std::string::npos);
  EXPECT_EQ(TextAt(1, 1, 25), "Listing of cpp:    12 ok.");
}

TEST(LineOutput, PipeNeverGetsEscapes) {
  FakeIoScope scope;
  SetCursorOff();
  SetColor("W+/R");
  RunningCount();
  GotoXY(1, 20);
  Write("x");
  SetCursorOn();
  Beep();
  RestoreConsole();
  EXPECT_EQ(scope.io.output, "Listing of cpp:    12 ok.\nx\n");
}

TEST(LineOutput, ScrollsAtTheBottomAndWrapsTheScreenModelAtColumn80) {
  FakeIoScope scope;
  for (int i = 1; i <= 30; ++i) WriteLn("line " + std::to_string(i));
  // Thirty lines on 25 rows scroll the first six off; row 25 stays blank because the cursor waits
  // there after the last line break.
  EXPECT_EQ(TextAt(1, 1, 6), "line 7");
  EXPECT_EQ(TextAt(1, 24, 7), "line 30");
  EXPECT_EQ(TextAt(1, 25, 7), "       ");
  EXPECT_EQ(WhereY(), 25);
  // 85 characters from column 1 fill row 25, scroll once, and put five more on the new bottom row,
  // leaving the cursor at column 6.
  Write(std::string(85, 'w'));
  EXPECT_EQ(WhereX(), 6);
  EXPECT_EQ(TextAt(1, 24, 80), std::string(80, 'w'));
  EXPECT_EQ(TextAt(1, 25, 6), "wwwww ");
  WriteLn();
  // A pipe or file gets the line whole, not cut at the screen's width.
  EXPECT_EQ(scope.io.output.substr(scope.io.output.size() - 87),
            "\n" + std::string(85, 'w') + "\n");
  // On the pipe the carriage return ends the 170-character line, and "B" follows on its own line.
  Write(std::string(170, 'a') + "\rB");
  WriteLn();
  EXPECT_EQ(scope.io.output.substr(scope.io.output.size() - 174),
            "\n" + std::string(170, 'a') + "\nB\n");
}

TEST(LineOutput, GotoXYIgnoresPositionsOffTheScreen) {
  FakeIoScope scope;
  GotoXY(10, 5);
  EXPECT_EQ(WhereX(), 10);
  EXPECT_EQ(WhereY(), 5);
  // Column 0, column 81 and row 26 are all off the 80 by 25 screen, so the cursor stays at 10, 5.
  GotoXY(0, 3);
  GotoXY(81, 3);
  GotoXY(3, 26);
  EXPECT_EQ(WhereX(), 10);
  EXPECT_EQ(WhereY(), 5);
}

TEST(LineOutput, RestoreConsoleEndsAnOpenLineAndResetsTheTerminal) {
  {
    FakeIoScope scope;
    Write("half a line");
    RestoreConsole();
    EXPECT_EQ(scope.io.output, "half a line\n");
  }
  {
    FakeIoScope scope;
    scope.io.out_tty = true;
    SetCursorOff();
    SetColor("BG/B");
    Write("x");
    RestoreConsole();
    // The terminal gets the hidden cursor, the colour, the text, then a colour reset and the
    // cursor shown again, with no line break added.
    EXPECT_EQ(scope.io.output, "\x1b[?25l\x1b[0;36;44mx\x1b[0m\x1b[?25h");
  }
}

}  // namespace
}  // namespace tov
