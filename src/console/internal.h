// State shared by the console's source files. Not for use outside
// src/console.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "console/io.h"
#include "terminal/ansi.h"

namespace tov::console_internal {

inline constexpr std::uint8_t kPlainColor = 0x07;

struct State {
  ScreenType screen;
  std::uint8_t color = kPlainColor;
  int x = 1;  // cursor column, 1-based
  int y = 1;  // cursor row, 1-based
  bool cursor_visible = true;

  // Piped output: the current line, printed at its end. `line` holds the
  // characters from column `line_start` on.
  std::string line;
  int line_start = 1;
  bool line_open = false;

  int prompt_depth = 0;
  bool full_screen = false;  // a prompt presents the model on the terminal
  bool raw_prompt = false;   // a line prompt answered on the terminal (raw input)
  term::Presenter presenter{kScreenCols, kScreenRows};
};

State& St();
ConsoleIo& Io();

// Piped output: prints the open line as it stands and starts a new one at
// the cursor's column.
void FlushLine();
// Moves the model's cursor without any output.
void SetModelCursor(int x, int y);

// A prompt begins or ends (console/prompt.cc): on a terminal (input and
// output) the screen is shown full-screen in raw input mode; otherwise
// `title` is written as a line. Prompts may nest; only the outermost acts.
void BeginPrompt(std::string_view title);
void EndPrompt();

}  // namespace tov::console_internal
