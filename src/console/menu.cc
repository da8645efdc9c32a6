// Keyboard, the menu object and the two prompts.
#include "console/menu.h"

#include <algorithm>
#include <string>

#include "console/console.h"
#include "console/internal.h"
#include "console/io.h"
#include "terminal/ansi.h"
#include "util/codepage.h"
#include "util/str.h"

namespace tov {

using console_internal::Io;
using console_internal::St;

namespace {

constexpr int kYesNoRow = 11;
constexpr int kMinYesNoWidth = static_cast<int>(mnYesPlease.size());
constexpr std::uint8_t kYesNoMain = 0x07, kYesNoHigh = 0x1F, kYesNoTitle = 0x0E, kYesNoBorder = 0x0C;
constexpr int kOkTop = 12, kOkBottom = 15, kOkTitleRow = 13, kOkAnswerRow = 14;

// Column where a box of inner width `len` + 2 is centred on the screen.
int CenteredLeft(int len) { return std::max((kScreenCols - len) / 2 - 1, 1); }

}  // namespace

namespace console_internal {

void BeginPrompt(std::string_view title) {
  auto& st = St();
  if (st.prompt_depth++ > 0) return;
  if (Io().InputIsTerminal() && Io().OutputIsTerminal()) {
    Io().SetRawInput(true);
    std::string out(term::kEnterAltScreen);
    out += term::kHideCursor;
    out += term::kResetAttributes;
    out += term::kClearScreen;
    Io().WriteOutput(out);
    st.full_screen = true;
    st.presenter.Invalidate();
    NoteTerminal();
    return;
  }
  // No screen to draw on: the question is a line of its own.
  if (Io().InputIsTerminal()) {
    // The output goes to a file or pipe but the answer comes from the
    // terminal: the question is shown there too, and keys are read at once
    // as in the full-screen box.
    FlushLine();
    Io().WriteOutput(Cp866ToUtf8(title) + "\n");
    Io().WritePrompt(Cp866ToUtf8(title) + " [Enter: yes/ok, Esc: no]\r\n");
    Io().SetRawInput(true);
    st.raw_prompt = true;
    return;
  }
  std::string line;
  if (Io().OutputIsTerminal()) {
    if (st.x > 1) line += '\n';
    if (st.term_color != kPlainColor) {
      line += term::kResetAttributes;
      st.term_color = kPlainColor;
    }
  } else {
    FlushLine();
  }
  line += Cp866ToUtf8(title);
  line += '\n';
  Io().WriteOutput(line);
}

void EndPrompt() {
  auto& st = St();
  if (st.prompt_depth == 0 || --st.prompt_depth > 0) return;
  if (st.raw_prompt) {
    st.raw_prompt = false;
    Io().SetRawInput(false);
  }
  if (!st.full_screen) return;
  std::string out(term::kResetAttributes);
  out += term::kLeaveAltScreen;
  out += st.cursor_visible ? term::kShowCursor : term::kHideCursor;
  Io().WriteOutput(out);
  st.full_screen = false;
  st.term_color = kPlainColor;
  st.term_cursor_hidden = !st.cursor_visible;
  Io().SetRawInput(false);
  NoteTerminal();
}

}  // namespace console_internal

std::uint8_t InKey(int /*n*/) {
  auto& st = St();
  if (st.full_screen) {
    int cols = kScreenCols, rows = kScreenRows;
    Io().WindowSize(cols, rows);
    std::string out;
    st.presenter.Render(Screen().cells, cols, rows, out);
    if (!out.empty()) {
      out += term::kResetAttributes;
      Io().WriteOutput(out);
    }
  }
  const int key = Io().ReadKey();
  return key == ConsoleIo::kEndOfInput ? K_Esc : static_cast<std::uint8_t>(key);
}

void Beep() {
  if (Io().OutputIsTerminal()) Io().WriteOutput(term::kBell);
}

void MenuLine::Draw(int x, int y, std::uint8_t color) const {
  SetTextAttr(color);
  SAY(x, y, Message);
}

MenuType::~MenuType() = default;

void MenuType::Init(int x1, int y1, int x2, int y2, std::string_view sTitle, std::uint8_t MainAttr,
                    std::uint8_t HiAttr, std::uint8_t TtlAttr, std::uint8_t BrdAttr,
                    CenterType CenterIt) {
  xLeft = x1;
  yTop = y1;
  xRight = x2;
  yBttm = y2;
  Title = Cut(sTitle, MaxMenuWidth);
  MainColor = MainAttr;
  HighColor = HiAttr;
  TitleColor = TtlAttr;
  BorderColor = BrdAttr;
  CenterMode = CenterIt;
  width = xRight - xLeft - 1;
  high = yBttm - yTop - 1;
  items_.clear();
  FirstEntry = TopEntry = CurEntry = nullptr;
  Count = 0;
  ReDraw = true;
  OldColor = CurrentColor();
  OldX = WhereX();
  OldY = WhereY();
  OldMenuScreen = SaveScreen();
}

void MenuType::Add(std::string_view S) {
  const std::string text = Cut(S, MaxMenuWidth);
  auto line = std::make_unique<MenuLine>();
  line->Message = CenterMode == Centered ? PadC(text, width) : PadR(text, width);
  MenuLine* item = line.get();
  items_.push_back(std::move(line));
  if (FirstEntry == nullptr) {
    FirstEntry = TopEntry = item;
    item->Prev = item->Next = item;
  } else {
    MenuLine* last = FirstEntry->Prev;
    item->Prev = last;
    item->Next = FirstEntry;
    last->Next = item;
    FirstEntry->Prev = item;
  }
  CurEntry = item;
  ++Count;
}

void MenuType::Draw() {
  MenuLine* entry = TopEntry;
  int row = yTop + 1;
  if (entry != nullptr) {
    do {
      entry->Draw(xLeft + 1, row, MainColor);
      entry = entry->Next;
      ++row;
    } while (entry != FirstEntry && row < yBttm);
  }
  SetTextAttr(MainColor);
  for (; row < yBttm; ++row) SAY(xLeft + 1, row, Spaces(width));
  ReDraw = false;
}

int MenuType::PlaceWindowAtEnd() {
  TopEntry = Last();
  int shown = 1;
  while (shown < high && TopEntry != FirstEntry) {
    TopEntry = TopEntry->Prev;
    ++shown;
  }
  ReDraw = true;
  return yTop + shown;
}

int MenuType::ReadMenu(int First) {
  if (FirstEntry == nullptr) return 0;
  SetTextAttr(BorderColor);
  Box(xLeft, yTop, xRight, yBttm, Mixed, Shadow);
  SetTextAttr(TitleColor);
  SAY(xLeft + (width + 2 - static_cast<int>(Title.size())) / 2, yTop, Title);

  console_internal::BeginPrompt(Title);
  // The frame was just drawn over the items, so they are drawn again even
  // when the menu is read a second time.
  ReDraw = true;
  CurEntry = TopEntry = FirstEntry;
  int row = yTop + 1;
  int number = 1;
  if (First <= Count) {
    for (int i = 1; i < First; ++i) {
      CurEntry = CurEntry->Next;
      ++number;
      if (++row == yBttm) {
        TopEntry = CurEntry;
        row = yTop + 1;
        ReDraw = true;
      }
    }
  }

  const int first_row = yTop + 1;
  for (;;) {
    if (ReDraw) Draw();
    CurEntry->Draw(xLeft + 1, row, HighColor);
    const std::uint8_t key = InKey();
    CurEntry->Draw(xLeft + 1, row, MainColor);
    switch (key) {
      case K_Up:
        if (CurEntry == FirstEntry) {
          CurEntry = Last();
          number = Count;
          row = PlaceWindowAtEnd();
        } else {
          CurEntry = CurEntry->Prev;
          --number;
          if (row == first_row) {
            TopEntry = TopEntry->Prev;
            ReDraw = true;
          } else {
            --row;
          }
        }
        break;
      case K_Down:
        if (CurEntry == Last()) {
          CurEntry = TopEntry = FirstEntry;
          number = 1;
          row = first_row;
          ReDraw = true;
        } else {
          CurEntry = CurEntry->Next;
          ++number;
          if (++row == yBttm) {
            TopEntry = TopEntry->Next;
            row = yBttm - 1;
            ReDraw = true;
          }
        }
        break;
      case K_PgUp:
        while (CurEntry != TopEntry) {
          CurEntry = CurEntry->Prev;
          --number;
        }
        for (int i = 0; i < high && TopEntry != FirstEntry; ++i) {
          TopEntry = TopEntry->Prev;
          --number;
        }
        CurEntry = TopEntry;
        row = first_row;
        ReDraw = true;
        break;
      case K_PgDn:
        while (row < yBttm - 1 && CurEntry != Last()) {
          CurEntry = CurEntry->Next;
          ++number;
          ++row;
        }
        if (CurEntry != Last()) {
          CurEntry = TopEntry = CurEntry->Next;
          ++number;
          row = first_row;
          ReDraw = true;
        }
        break;
      case K_Home:
      case K_Ctrl_PgUp:
        CurEntry = TopEntry = FirstEntry;
        number = 1;
        row = first_row;
        ReDraw = true;
        break;
      case K_End:
      case K_Ctrl_PgDn:
        CurEntry = Last();
        number = Count;
        row = PlaceWindowAtEnd();
        break;
      case K_CR:
        console_internal::EndPrompt();
        return number;
      case K_Esc:
        console_internal::EndPrompt();
        return 0;
      default:
        break;
    }
  }
}

void MenuType::Done() {
  items_.clear();
  FirstEntry = TopEntry = CurEntry = nullptr;
  Count = 0;
  RestScreen(OldMenuScreen);
  SetTextAttr(OldColor);
  console_internal::SetModelCursor(OldX, OldY);
}

bool AskYesNo(int x1, int y1, std::string_view Title) {
  static MenuType menu;  // one menu serves every question; they never nest
  const int len = std::max(static_cast<int>(Title.size()), kMinYesNoWidth);
  if (y1 == 0) y1 = kYesNoRow;
  if (x1 == 0) x1 = CenteredLeft(len);
  const int x2 = std::min(x1 + len + 2, kScreenCols);
  const int y2 = y1 + 3;
  menu.Init(x1, y1, x2, y2, Title, kYesNoMain, kYesNoHigh, kYesNoTitle, kYesNoBorder, Centered);
  menu.Add(mnYesPlease);
  menu.Add(mnNo);
  const int choice = menu.ReadMenu(1);
  menu.Done();
  return choice == 1;
}

void WaitforOk(std::string_view cTitle, std::string_view cAnswer, std::uint8_t SayColor,
               std::uint8_t GetColor) {
  std::uint8_t old_color;
  SaveColor(old_color);
  std::unique_ptr<ScreenType> saved = SaveScreen();
  cTitle = cTitle.substr(0, kMaxStr);
  cAnswer = cAnswer.substr(0, kMaxStr);
  const int len = static_cast<int>(cTitle.size());
  const int x1 = CenteredLeft(len);
  const int x2 = std::min(x1 + len + 2, kScreenCols);
  SetTextAttr(SayColor);
  Box(x1, kOkTop, x2, kOkBottom, Mixed, Shadow);
  SAY(x1 + 1, kOkTitleRow, PadC(cTitle, x2 - x1 - 1));
  SetTextAttr(GetColor);
  SAY((kScreenCols - static_cast<int>(cAnswer.size())) / 2, kOkAnswerRow, cAnswer);
  console_internal::BeginPrompt(cTitle);
  InKey();
  console_internal::EndPrompt();
  RestScreen(saved);
  SetTextAttr(old_color);
}

}  // namespace tov
