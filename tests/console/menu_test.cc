#include "console/menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "fake_io.h"
#include "util/str.h"

namespace tov {
namespace {

using testing::AttrAt;
using testing::CharAt;
using testing::FakeIoScope;
using testing::TextAt;

// What a menu window shows while it waits for a key: the item texts of its
// rows and the row (0-based) of the item drawn in the highlight colour.
struct View {
  std::vector<std::string> rows;
  int selected = -1;
};

View ReadView(int x, int y_first, int count, int width, std::uint8_t high) {
  View v;
  for (int r = 0; r < count; ++r) {
    v.rows.push_back(AllTrim(TextAt(x, y_first + r, width)));
    if (AttrAt(x, y_first + r) == high) v.selected = r;
  }
  return v;
}

constexpr std::uint8_t kMain = 0x07, kHigh = 0x1F, kTitle = 0x0E, kBorder = 0x0C;

class TenItemMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    // Frame rows 5 and 9: three item rows (6-8), inner width 20.
    menu_.Init(10, 5, 31, 9, "Pick", kMain, kHigh, kTitle, kBorder, NotCentered);
    for (int i = 1; i <= 10; ++i) menu_.Add("Item " + std::to_string(i));
    scope_.io.on_read_key = [this] { views_.push_back(ReadView(11, 6, 3, 20, kHigh)); };
  }
  void TearDown() override { menu_.Done(); }

  // The view as expected: items top..top+2 shown, item `sel` highlighted.
  static View Expect(int top, int sel) {
    View v;
    for (int i = top; i < top + 3; ++i)
      v.rows.push_back(i <= 10 ? "Item " + std::to_string(i) : "");
    v.selected = sel - top;
    return v;
  }

  FakeIoScope scope_;
  MenuType menu_;
  std::vector<View> views_;
};

void ExpectViews(const std::vector<View>& got, const std::vector<View>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].rows, want[i].rows) << "at key read " << i;
    EXPECT_EQ(got[i].selected, want[i].selected) << "at key read " << i;
  }
}

TEST_F(TenItemMenu, ScrollsWithDownPgDnPgUpUp) {
  scope_.io.keys = {K_Down, K_Down, K_Down, K_Home, K_PgDn, K_PgDn, K_PgUp, K_Up, K_CR};
  EXPECT_EQ(menu_.ReadMenu(1), 3);
  ExpectViews(views_, {Expect(1, 1), Expect(1, 2), Expect(1, 3),
                       Expect(2, 4),    // Down from item 3 shows 2-4, item 4 selected
                       Expect(1, 1),    // Home
                       Expect(4, 4),    // PgDn: item 4 on the first row
                       Expect(7, 7),    // second PgDn: item 7 on the first row
                       Expect(4, 4),    // PgUp back by a window
                       Expect(3, 3)});  // Up from the first row scrolls; Enter gives 3
}

TEST_F(TenItemMenu, EndWrapsAndCodeBytes) {
  // 'v', 'G', 'Q', 'O' and 0x84 are the code bytes of Ctrl+PgDn, Home,
  // PgDn, End and Ctrl+PgUp.
  scope_.io.keys = {K_End, K_Down, K_Up, 'v', 'G', 'Q', 'x', K_Ctrl_PgUp, 'O', 0x84, K_Esc};
  EXPECT_EQ(menu_.ReadMenu(1), 0);
  ExpectViews(views_, {Expect(1, 1), Expect(8, 10),  // End: 8-10, item 10 on the last row
                       Expect(1, 1),                 // Down on the last item wraps
                       Expect(8, 10),                // Up on the first item wraps
                       Expect(8, 10), Expect(1, 1), Expect(4, 4), Expect(4, 4),  // 'x' is ignored
                       Expect(1, 1), Expect(8, 10), Expect(1, 1)});
}

TEST_F(TenItemMenu, FirstItemAndEndOfInput) {
  EXPECT_EQ(menu_.ReadMenu(5), 0);  // no keys at all: end of input answers Esc
  ExpectViews(views_, {Expect(4, 5)});
  views_.clear();
  scope_.io.keys = {K_CR};
  EXPECT_EQ(menu_.ReadMenu(11), 1);  // First above Count selects item 1
  ExpectViews(views_, {Expect(1, 1)});
  views_.clear();
  scope_.io.keys = {K_CR};
  EXPECT_EQ(menu_.ReadMenu(10), 10);
  ExpectViews(views_, {Expect(10, 10)});  // stepped one past the window: item 10 at the top
}

TEST(MenuModel, KeysToSelectedAndTop) {
  // Items and rows counted from 0; 'G', 'v' and 0x84 are the code bytes of
  // Home, Ctrl+PgDn and Ctrl+PgUp.
  const struct Case {
    int count, rows, first;
    std::vector<int> keys;
    int selected, top;
  } cases[] = {
      {10, 3, 1, {}, 0, 0},
      {10, 3, 5, {}, 4, 3},  // the page of rows that holds item 5
      {10, 3, 10, {}, 9, 9},
      {10, 3, 11, {}, 0, 0},  // out of range: the first
      {10, 3, 0, {}, 0, 0},
      {10, 3, 1, {K_Down, K_Down, K_Down}, 3, 1},
      {10, 3, 1, {K_Up}, 9, 7},  // wraps to a full window at the end
      {10, 3, 1, {K_End, K_Down}, 0, 0},
      {10, 3, 5, {K_Up, K_Up}, 2, 2},
      {10, 3, 1, {K_PgDn}, 3, 3},
      {10, 3, 1, {K_PgDn, K_PgDn, K_PgDn}, 9, 9},
      {10, 3, 1, {K_PgDn, K_PgDn, K_PgDn, K_Up}, 8, 8},
      {10, 3, 1, {K_End, K_PgDn}, 9, 7},  // nothing past the window: the last
      {10, 3, 1, {K_End, K_PgUp}, 4, 4},
      {10, 3, 5, {K_PgUp}, 0, 0},
      {10, 3, 1, {K_Ctrl_PgDn, K_Ctrl_PgUp}, 0, 0},
      {10, 3, 1, {'v', 'G', 'Q', 0x84, 'O'}, 9, 7},
      {10, 3, 1, {'x', K_CR, K_Esc}, 0, 0},  // keys without a move
      {2, 2, 1, {K_Down, K_Down}, 0, 0},
      {2, 2, 1, {K_PgDn}, 1, 0},
      {2, 2, 1, {K_Up}, 1, 0},
      {5, 0, 1, {K_Down}, 1, 1},  // no rows count as one
  };
  for (const Case& c : cases) {
    MenuModel m(c.count, c.rows);
    m.Start(c.first);
    for (int k : c.keys) m.Move(static_cast<std::uint8_t>(k));
    const std::string what = std::to_string(c.count) + " items, " + std::to_string(c.rows) +
                             " rows, first " + std::to_string(c.first) + ", keys " +
                             ::testing::PrintToString(c.keys);
    EXPECT_EQ(m.selected(), c.selected) << what;
    EXPECT_EQ(m.top(), c.top) << what;
    EXPECT_EQ(m.row(), c.selected - c.top) << what;
  }
  MenuModel m(3, 3);
  EXPECT_TRUE(m.Move(K_Down));
  EXPECT_FALSE(m.Move(K_CR));
  EXPECT_FALSE(m.Move('x'));
}

TEST(Menu, DoneRestoresScreenColourAndCursor) {
  FakeIoScope scope;
  WriteLn("line one");
  Write("abc");
  SetTextAttr(0x2A);
  const ScreenType before = Screen();
  MenuType menu;
  menu.Init(5, 3, 20, 6, "T", kMain, kHigh, kTitle, kBorder, Centered);
  menu.Add("one");
  menu.Add("a very long item that is cut to the width");
  EXPECT_EQ(menu.Count, 2);
  EXPECT_EQ(menu.CurEntry, menu.FirstEntry->Next);
  EXPECT_EQ(menu.FirstEntry->Prev, menu.CurEntry);
  EXPECT_EQ(menu.FirstEntry->Message, "     one      ");
  EXPECT_EQ(menu.FirstEntry->Next->Message, "tem that is cu");  // cut from both ends
  scope.io.keys = {K_Down, K_CR};
  EXPECT_EQ(menu.ReadMenu(1), 2);
  // Until Done the menu stays, the chosen item in the main colour.
  EXPECT_EQ(TextAt(6, 5, 14), "tem that is cu");
  EXPECT_EQ(AttrAt(6, 5), kMain);
  menu.Done();
  EXPECT_EQ(std::memcmp(Screen().cells, before.cells, kScreenBytes), 0);
  EXPECT_EQ(CurrentColor(), 0x2A);
  EXPECT_EQ(WhereX(), 4);
  EXPECT_EQ(WhereY(), 2);
}

TEST(AskYesNo, GeometryForThirtyCharacterQuestion) {
  FakeIoScope scope;
  const std::string question = "Create directory C:\\SNIPS\\NEW?";
  ASSERT_EQ(question.size(), 30u);
  const ScreenType before = Screen();
  bool checked = false;
  scope.io.on_read_key = [&] {
    checked = true;
    EXPECT_EQ(CharAt(24, 11), '\xDA');
    EXPECT_EQ(CharAt(56, 11), '\xB7');
    EXPECT_EQ(CharAt(24, 14), '\xD4');
    EXPECT_EQ(CharAt(56, 14), '\xBC');
    EXPECT_EQ(TextAt(25, 11, 30), question);
    EXPECT_EQ(AttrAt(25, 11), kTitle);
    EXPECT_EQ(AttrAt(24, 11), kBorder);
    EXPECT_EQ(AttrAt(55, 11), kBorder);
    EXPECT_EQ(TextAt(25, 12, 31), PadC("Yes Please.", 31));
    EXPECT_EQ(TextAt(25, 13, 31), PadC("No!", 31));
    EXPECT_EQ(AttrAt(25, 12), kHigh);
    EXPECT_EQ(AttrAt(25, 13), kMain);
    for (int y = 12; y <= 14; ++y) {
      EXPECT_EQ(AttrAt(57, y), 0x08);
      EXPECT_EQ(AttrAt(58, y), 0x08);
      EXPECT_EQ(AttrAt(59, y), 0x07);
    }
    EXPECT_EQ(AttrAt(24, 15), 0x07);
    for (int x = 25; x <= 58; ++x) EXPECT_EQ(AttrAt(x, 15), 0x08) << x;
  };
  scope.io.keys = {K_CR};
  EXPECT_TRUE(AskYesNo(0, 0, question));
  EXPECT_TRUE(checked);
  EXPECT_EQ(std::memcmp(Screen().cells, before.cells, kScreenBytes), 0);
}

TEST(AskYesNo, ShortQuestionGetsWidthTwelve) {
  FakeIoScope scope;
  scope.io.on_read_key = [] {
    // l = 11: x1 = (80 - 11) div 2 - 1 = 33, x2 = 46.
    EXPECT_EQ(CharAt(33, 11), '\xDA');
    EXPECT_EQ(CharAt(46, 11), '\xB7');
    EXPECT_EQ(TextAt(34, 12, 12), "Yes Please. ");
    EXPECT_EQ(TextAt(38, 11, 3), "Ok?");
  };
  scope.io.keys = {K_Esc};
  EXPECT_FALSE(AskYesNo(0, 0, "Ok?"));
}

TEST(AskYesNo, KeysToAnswers) {
  struct Case {
    std::vector<int> keys;
    bool yes;
  } cases[] = {
      {{}, false},  // end of input answers Esc
      {{K_CR}, true},
      {{K_Esc}, false},
      {{K_Down, K_CR}, false},
      {{K_Down, K_Down, K_CR}, true},  // Down on "No!" wraps
      {{K_Up, K_CR}, false},           // Up on "Yes Please." wraps
      {{K_End, K_CR}, false},
      {{K_PgDn, K_CR}, false},
      {{K_Down, K_Home, K_CR}, true},
      {{K_Down, K_PgUp, K_CR}, true},
      {{'P', K_CR}, false},  // the letter P is Down's code byte
      {{'H', 'H', K_CR}, true},
      {{'y', 'n', ' ', K_CR}, true},  // no hot keys
      {{K_Ctrl_PgDn, K_CR}, false},
      {{K_Down, K_Ctrl_PgUp, K_CR}, true},
  };
  for (const Case& c : cases) {
    FakeIoScope scope;
    scope.io.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(AskYesNo(0, 0, "Create?"), c.yes) << ::testing::PrintToString(c.keys);
  }
}

TEST(AskYesNo, LongQuestionStaysOnScreen) {
  FakeIoScope scope;
  const std::string question(120, 'q');
  scope.io.on_read_key = [] {
    EXPECT_EQ(CharAt(1, 11), '\xDA');
    EXPECT_EQ(CharAt(80, 11), '\xB7');
    EXPECT_EQ(CharAt(80, 14), '\xBC');
  };
  scope.io.keys = {K_CR};
  EXPECT_TRUE(AskYesNo(0, 0, question));
}

TEST(WaitforOk, AnyKeyThenEverythingAsBefore) {
  for (int key : {int{'x'}, int{K_CR}, -1}) {
    FakeIoScope scope;
    WriteLn("progress");
    SetTextAttr(0x13);
    const ScreenType before = Screen();
    bool shown = false;
    scope.io.on_read_key = [&] {
      shown = true;
      // "Sorry" (5 characters): x1 = 36, x2 = 43.
      EXPECT_EQ(CharAt(36, 12), '\xDA');
      EXPECT_EQ(CharAt(43, 15), '\xBC');
      EXPECT_EQ(TextAt(37, 13, 6), "Sorry ");
      EXPECT_EQ(AttrAt(37, 13), 0x4F);
      EXPECT_EQ(TextAt(39, 14, 2), "Ok");
      EXPECT_EQ(AttrAt(39, 14), 0x0F);
      EXPECT_EQ(AttrAt(44, 13), 0x08);
    };
    if (key >= 0) scope.io.keys = {key};
    WaitforOk("Sorry", "Ok", 0x4F, 0x0F);
    EXPECT_TRUE(shown);
    EXPECT_EQ(scope.io.reads, 1);
    EXPECT_EQ(std::memcmp(Screen().cells, before.cells, kScreenBytes), 0);
    EXPECT_EQ(CurrentColor(), 0x13);
  }
}

TEST(Prompts, OnAPipeTheQuestionIsALine) {
  FakeIoScope scope;
  Write("Checking: ");
  scope.io.keys = {K_CR};
  EXPECT_TRUE(AskYesNo(0, 0, "Create directory \x80\xA1?"));
  WaitforOk("Sorry, No work directories :-(", "Ok", 0x4F, 0x0F);
  WriteLn("done");
  EXPECT_EQ(scope.io.output,
            "Checking: \nCreate directory Аб?\nSorry, No work directories :-(\ndone\n");
  EXPECT_EQ(scope.io.raw_on, 0);
  EXPECT_EQ(scope.io.output.find('\x1b'), std::string::npos);
}

TEST(Prompts, KeyboardWithOutputToAFileAsksOnTheTerminal) {
  // Standard input a terminal, standard output redirected: the question is
  // shown on the terminal and answered there at once (raw input); the
  // output keeps it as a plain line.
  const struct {
    std::deque<int> keys;
    bool yes;
  } cases[] = {{{K_CR}, true}, {{K_Esc, K_CR}, false}, {{K_Down, K_CR}, false}, {{}, false}};
  for (const auto& c : cases) {
    FakeIoScope scope;
    scope.io.in_tty = true;
    scope.io.keys = c.keys;
    Write("Checking: ");
    EXPECT_EQ(AskYesNo(0, 0, "Create \x80\xA1?"), c.yes);
    EXPECT_EQ(scope.io.output, "Checking: \nCreate Аб?\n");
    EXPECT_EQ(scope.io.prompts.rfind("Create Аб?", 0), 0u) << scope.io.prompts;
    EXPECT_EQ(scope.io.raw_on, 1);
    EXPECT_EQ(scope.io.raw_off, 1);
    EXPECT_EQ(scope.io.output.find('\x1b'), std::string::npos);
  }
}

TEST(Prompts, OnATerminalTheScreenIsShownAndPutBack) {
  FakeIoScope scope;
  scope.io.in_tty = scope.io.out_tty = true;
  std::vector<std::size_t> marks;
  scope.io.on_read_key = [&] { marks.push_back(scope.io.output.size()); };
  scope.io.keys = {K_Down, K_CR};
  EXPECT_FALSE(AskYesNo(0, 0, "Go on?"));
  const std::string& out = scope.io.output;
  ASSERT_EQ(marks.size(), 2u);
  const std::string first = out.substr(0, marks[0]);
  const std::string second = out.substr(marks[0], marks[1] - marks[0]);
  const std::string after = out.substr(marks[1]);
  EXPECT_EQ(first.find("\x1b[?1049h"), 0u);
  EXPECT_NE(first.find("┌"), std::string::npos);
  EXPECT_NE(first.find("Yes Please."), std::string::npos);
  EXPECT_NE(first.find("\x1b[0;97;44m"), std::string::npos);  // white on blue
  // The second view sends only the two changed item rows.
  EXPECT_EQ(second.find("┌"), std::string::npos);
  EXPECT_NE(second.find("No!"), std::string::npos);
  EXPECT_NE(after.find("\x1b[?1049l"), std::string::npos);
  EXPECT_EQ(scope.io.raw_on, 1);
  EXPECT_EQ(scope.io.raw_off, 1);
}

TEST(Prompts, ARepaintSendsTheWholeScreenAgain) {
  // Stopped (Ctrl+Z) and continued during a question: the key reader asks
  // for a repaint, and the box is sent whole before the next key is read.
  FakeIoScope scope;
  scope.io.in_tty = scope.io.out_tty = true;
  std::vector<std::size_t> marks;
  scope.io.on_read_key = [&] { marks.push_back(scope.io.output.size()); };
  scope.io.keys = {term::kRepaint, K_CR};
  EXPECT_TRUE(AskYesNo(0, 0, "Go on?"));
  ASSERT_EQ(marks.size(), 2u);
  const std::string again = scope.io.output.substr(marks[0], marks[1] - marks[0]);
  EXPECT_NE(again.find("┌"), std::string::npos);
  EXPECT_NE(again.find("Yes Please."), std::string::npos);
  EXPECT_NE(again.find("No!"), std::string::npos);
}

TEST(Beep, BellOnlyOnATerminal) {
  FakeIoScope scope;
  Beep();
  EXPECT_EQ(scope.io.output, "");
  scope.io.out_tty = true;
  Beep();
  EXPECT_EQ(scope.io.output, "\a");
}

}  // namespace
}  // namespace tov
