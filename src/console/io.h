// The console's connection to the outside: standard output, the keyboard
// and the terminal's input mode. The console decides what to send (text,
// escape sequences); a ConsoleIo only carries it. Tests install a fake with
// SetConsoleIo() to script keys and capture output.
#pragma once

#include <string_view>

namespace tov {

class ConsoleIo {
 public:
  static constexpr int kEndOfInput = -1;

  virtual ~ConsoleIo() = default;

  // Whether standard output / standard input is a terminal. Escape
  // sequences are sent only to a terminal; a prompt is shown full-screen
  // only when both are terminals.
  virtual bool OutputIsTerminal() = 0;
  virtual bool InputIsTerminal() = 0;

  // Sends bytes (UTF-8 text and escape sequences) to standard output.
  virtual void WriteOutput(std::string_view bytes) = 0;

  // Waits for one key: its code byte (decoded from escape sequences on a
  // terminal, one byte as it comes otherwise), or kEndOfInput.
  virtual int ReadKey() = 0;

  // Shows a prompt's question on the terminal that answers it, when standard
  // input is a terminal and standard output is not (it goes to a file or
  // pipe). The standard connection writes to the terminal of standard input.
  virtual void WritePrompt(std::string_view bytes) { WriteOutput(bytes); }

  // Switches terminal input into raw mode for a prompt and back.
  virtual void SetRawInput(bool on) = 0;

  // Size of the terminal window in columns and rows.
  virtual void WindowSize(int& cols, int& rows) = 0;

  // What the console has changed on the terminal, so that the exit hook and
  // the signal handlers can undo it even when the console cannot.
  virtual void NoteTerminalState(bool alt_screen, bool cursor_hidden, bool colored) = 0;
};

// Installs `io` for all console operations and returns the one it replaces;
// nullptr installs the standard one (standard input and output).
ConsoleIo* SetConsoleIo(ConsoleIo* io);

// Puts the terminal back as the program found it: ends a pending output
// line, default colours, cursor shown, normal screen, normal input mode.
// Used by the exit hook.
void RestoreConsole();

}  // namespace tov
