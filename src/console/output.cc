// Line output into the screen model and onto standard output, and the
// standard connection to the terminal.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/internal.h"
#include "console/io.h"
#include "terminal/ansi.h"
#include "terminal/keys.h"
#include "terminal/session.h"
#include "util/codepage.h"

namespace tov {
namespace {

constexpr char kBlank = ' ';

// Standard input and output of the process, through the process's
// terminal session.
class StdConsoleIo final : public ConsoleIo {
 public:
  StdConsoleIo()
      : session_(STDIN_FILENO, STDOUT_FILENO), keys_(STDIN_FILENO, session_.InputIsTerminal()) {}

  bool OutputIsTerminal() override { return session_.OutputIsTerminal(); }
  bool InputIsTerminal() override { return session_.InputIsTerminal(); }
  void WriteOutput(std::string_view bytes) override {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
  }
  int ReadKey() override {
    std::fflush(stdout);
    return keys_.Next();
  }
  void WritePrompt(std::string_view bytes) override {
    if (tty_fd_ == kUnopened) {
      const char* name = ::ttyname(STDIN_FILENO);
      tty_fd_ = name != nullptr ? ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
    }
    const int fd = tty_fd_ >= 0 ? tty_fd_ : STDIN_FILENO;
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // no terminal to show it on: the output has the line
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The session writes to the descriptor itself: what stdio holds goes first.
  void SetRawInput(bool on) override { session_.SetRawInput(on); }
  void EnterFullScreen() override {
    std::fflush(stdout);
    session_.EnterFullScreen();
  }
  void LeaveFullScreen(bool show_cursor) override {
    std::fflush(stdout);
    session_.LeaveFullScreen(show_cursor);
  }
  void SetCursorVisible(bool visible) override {
    std::fflush(stdout);
    session_.SetCursorVisible(visible);
  }
  void SetColor(std::uint8_t attr) override {
    std::fflush(stdout);
    session_.SetColor(attr);
  }
  void WindowSize(int& cols, int& rows) override {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      cols = ws.ws_col;
      rows = ws.ws_row;
    } else {
      cols = kScreenCols;
      rows = kScreenRows;
    }
  }

 private:
  static constexpr int kUnopened = -2;
  term::Session session_;
  term::KeyReader keys_;
  int tty_fd_ = kUnopened;  // the terminal of standard input, for prompts
};

ConsoleIo* g_io = nullptr;

ConsoleIo& StdIo() {
  // Never destroyed: the exit hook uses it after static destructors ran,
  // and its session puts the terminal back from its own exit hook.
  static StdConsoleIo* io = new StdConsoleIo;
  return *io;
}

using console_internal::Io;
using console_internal::St;

void ScrollUp() {
  auto& cells = Screen().cells;
  constexpr std::size_t kRowBytes = kScreenCols * 2;
  std::memmove(cells, cells + kRowBytes, sizeof cells - kRowBytes);
  for (std::size_t i = sizeof cells - kRowBytes; i < sizeof cells; i += 2) {
    cells[i] = static_cast<std::uint8_t>(kBlank);
    cells[i + 1] = St().color;
  }
}

// Model: the cursor goes to column 1 of the next row, scrolling at the end.
void ModelNewLine() {
  auto& st = St();
  st.x = 1;
  if (st.y < kScreenRows) {
    ++st.y;
  } else {
    ScrollUp();
  }
}

void EndPipedLine() {
  auto& st = St();
  if (st.line_open) {
    std::string out = Cp866ToUtf8(st.line);
    out += '\n';
    Io().WriteOutput(out);
  }
  st.line.clear();
  st.line_open = false;
  st.line_start = 1;
}

void PutPiped(char ch) {
  auto& st = St();
  const int offset = st.x - st.line_start;
  if (offset < 0) return;  // before the part of the line already printed
  if (static_cast<std::size_t>(offset) >= st.line.size()) {
    st.line.resize(static_cast<std::size_t>(offset) + 1, kBlank);
  }
  st.line[static_cast<std::size_t>(offset)] = ch;
  st.line_open = true;
}

}  // namespace

namespace console_internal {

State& St() {
  // Lives to the very end of the process, also for the exit hook; starts
  // as a cleared screen in colour 7.
  static State* state = [] {
    auto* s = new State;
    for (int i = 0; i < kScreenCols * kScreenRows; ++i) {
      s->screen.cells[2 * i] = static_cast<std::uint8_t>(kBlank);
      s->screen.cells[2 * i + 1] = kPlainColor;
    }
    return s;
  }();
  return *state;
}

ConsoleIo& Io() { return g_io != nullptr ? *g_io : StdIo(); }

void FlushLine() {
  auto& st = St();
  if (!st.line_open) return;
  EndPipedLine();
  st.line_start = st.x;
}

void SetModelCursor(int x, int y) {
  St().x = x;
  St().y = y;
}

}  // namespace console_internal

ConsoleIo* SetConsoleIo(ConsoleIo* io) {
  ConsoleIo* old = g_io != nullptr ? g_io : &StdIo();
  g_io = io;
  return old;
}

void Write(std::string_view s) {
  auto& st = St();
  const bool tty = Io().OutputIsTerminal();
  std::string out;       // terminal bytes, sent at once
  bool colored = false;  // the terminal has the current colour
  for (char ch : s) {
    if (ch == '\n') {
      if (tty) {
        out += '\n';
      } else {
        EndPipedLine();
      }
      ModelNewLine();
      continue;
    }
    if (ch == '\r') {
      if (tty) out += '\r';
      st.x = 1;
      if (!tty) console_internal::FlushLine();
      continue;
    }
    if (tty) {
      if (!colored) {
        // The colour cannot change within one Write: it is selected (when
        // the terminal has another) before the first character.
        if (!out.empty()) Io().WriteOutput(out);
        out.clear();
        Io().SetColor(st.color);
        colored = true;
      }
      AppendUtf8(Cp866Glyph(static_cast<unsigned char>(ch)), out);
    } else {
      PutPiped(ch);
    }
    Say_Char(st.x, st.y, ch);
    if (++st.x > kScreenCols) {
      // The screen model wraps; a line sent to a pipe or file goes on (the
      // next column of the model continues it).
      if (!tty) st.line_start -= kScreenCols;
      ModelNewLine();
    }
  }
  if (!out.empty()) Io().WriteOutput(out);
}

void WriteLn(std::string_view s) {
  Write(s);
  if (Io().OutputIsTerminal()) {
    Io().WriteOutput("\n");
  } else {
    // An empty line is a line too.
    St().line_open = true;
    EndPipedLine();
  }
  ModelNewLine();
}

bool OutputIsTerminal() { return Io().OutputIsTerminal(); }
bool InputIsTerminal() { return Io().InputIsTerminal(); }

int WhereX() { return St().x; }
int WhereY() { return St().y; }

void GotoXY(int x, int y) {
  if (x < 1 || x > kScreenCols || y < 1 || y > kScreenRows) return;  // ignored, as on DOS
  auto& st = St();
  if (Io().OutputIsTerminal()) {
    Io().WriteOutput(term::MoveRows(y - st.y) + term::MoveToColumn(x));
  } else if (y != st.y) {
    EndPipedLine();
    st.line_start = x;
  }
  st.x = x;
  st.y = y;
}

void RestoreConsole() {
  auto& st = St();
  if (!Io().OutputIsTerminal()) console_internal::FlushLine();
  if (st.full_screen) {
    st.prompt_depth = 1;
    console_internal::EndPrompt();
  }
  if (Io().OutputIsTerminal()) {
    Io().SetColor(console_internal::kPlainColor);
    Io().SetCursorVisible(true);
  }
  Io().SetRawInput(false);
}

}  // namespace tov
