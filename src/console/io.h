// The console's connection to the outside: standard output, the keyboard
// and the terminal's modes. The console decides what to show and when; a
// ConsoleIo carries text and asks the terminal session (src/terminal) for
// each change of mode, so that the session can put every one back. Tests
// install a fake with SetConsoleIo() to script keys and capture output.
#pragma once

#include <cstdint>
#include <string_view>

#include "terminal/keys.h"

namespace tov {

class ConsoleIo {
 public:
  static constexpr int kEndOfInput = term::kEndOfInput;

  virtual ~ConsoleIo() = default;

  // Whether standard output / standard input is a terminal. Escape
  // sequences are sent only to a terminal; a prompt is shown full-screen
  // only when both are terminals.
  virtual bool OutputIsTerminal() = 0;
  virtual bool InputIsTerminal() = 0;

  // Sends bytes (UTF-8 text and escape sequences) to standard output.
  virtual void WriteOutput(std::string_view bytes) = 0;

  // Waits for one key: its code byte (decoded from escape sequences on a
  // terminal, one byte as it comes otherwise), kEndOfInput, or on a
  // terminal term::kRepaint (the full screen must be drawn again).
  virtual int ReadKey() = 0;

  // Shows a prompt's question on the terminal that answers it, when standard
  // input is a terminal and standard output is not (it goes to a file or
  // pipe). The standard connection writes to the terminal of standard input.
  virtual void WritePrompt(std::string_view bytes) { WriteOutput(bytes); }

  // Switches terminal input into raw mode for a prompt and back.
  virtual void SetRawInput(bool on) = 0;

  // The full screen of a prompt: raw input, the alternate screen, cursor
  // hidden, default colours, cleared; and back to the normal screen with
  // the cursor as `show_cursor` says and the input as before.
  virtual void EnterFullScreen() = 0;
  virtual void LeaveFullScreen(bool show_cursor) = 0;

  // Line output on a terminal: the cursor shown or hidden, and the colour
  // of attribute byte `attr` (0x07: the terminal's default colours). Only a
  // change is sent.
  virtual void SetCursorVisible(bool visible) = 0;
  virtual void SetColor(std::uint8_t attr) = 0;

  // Size of the terminal window in columns and rows.
  virtual void WindowSize(int& cols, int& rows) = 0;
};

// Installs `io` for all console operations and returns the one it replaces;
// nullptr installs the standard one (standard input and output).
ConsoleIo* SetConsoleIo(ConsoleIo* io);

// Ends a pending output line and puts the terminal back as the program
// found it: default colours, cursor shown, normal screen, normal input
// mode. Used by the exit hook.
void RestoreConsole();

}  // namespace tov
