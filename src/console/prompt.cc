// Prompts: how a question is put (full screen, or a line) and answered
// (keys), the yes/no question and the message box.
#include <algorithm>
#include <string>

#include "console/console.h"
#include "console/internal.h"
#include "console/io.h"
#include "console/menu.h"
#include "terminal/ansi.h"
#include "terminal/keys.h"
#include "util/codepage.h"
#include "util/str.h"

namespace tov {

using console_internal::Io;
using console_internal::St;

namespace {

constexpr int kYesNoRow = 11;
constexpr int kMinYesNoWidth = static_cast<int>(mnYesPlease.size());
constexpr std::uint8_t kYesNoMain = 0x07, kYesNoHigh = 0x1F, kYesNoTitle = 0x0E,
                       kYesNoBorder = 0x0C;
constexpr int kOkTop = 12, kOkBottom = 15, kOkTitleRow = 13, kOkAnswerRow = 14;

// Column where a box of inner width `len` + 2 is centred on the screen.
int CenteredLeft(int len) { return std::max((kScreenCols - len) / 2 - 1, 1); }

}  // namespace

namespace console_internal {

void BeginPrompt(std::string_view title) {
  auto& st = St();
  if (st.prompt_depth++ > 0) return;
  if (Io().InputIsTerminal() && Io().OutputIsTerminal()) {
    Io().EnterFullScreen();
    st.full_screen = true;
    st.presenter.Invalidate();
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
  if (Io().OutputIsTerminal()) {
    if (st.x > 1) Io().WriteOutput("\n");
    Io().SetColor(kPlainColor);
  } else {
    FlushLine();
  }
  Io().WriteOutput(Cp866ToUtf8(title) + "\n");
}

void EndPrompt() {
  auto& st = St();
  if (st.prompt_depth == 0 || --st.prompt_depth > 0) return;
  if (st.raw_prompt) {
    st.raw_prompt = false;
    Io().SetRawInput(false);
  }
  if (!st.full_screen) return;
  Io().LeaveFullScreen(st.cursor_visible);
  st.full_screen = false;
}

}  // namespace console_internal

std::uint8_t InKey(int /*n*/) {
  auto& st = St();
  for (;;) {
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
    if (key == term::kRepaint) {
      // The terminal was used by others meanwhile: send every cell again.
      st.presenter.Invalidate();
      continue;
    }
    return key == ConsoleIo::kEndOfInput ? K_Esc : static_cast<std::uint8_t>(key);
  }
}

void Beep() {
  if (Io().OutputIsTerminal()) Io().WriteOutput(term::kBell);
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
