// The terminal session: the one owner of the terminal's modes.
//
// A Session records, once, what the terminal was like (its input settings)
// and every mode the program changes on it -- raw input, the alternate
// screen, a hidden cursor, a colour -- and puts each back once: when it is
// destroyed, at exit, and on the signals that end or stop the program.
//
//   event                  what the session does
//   exit(), return         Restore() (an atexit hook)
//   SIGINT SIGTERM SIGHUP  Restore(), then the signal ends the program as it
//                          would have without a handler
//   SIGTSTP (Ctrl+Z)       puts the terminal back as it was, then stops
//   SIGCONT                sets the session's modes again (and a full
//                          screen must be drawn again: TakeRepaint())
//
// The hooks act for the process's session: the one made over file
// descriptors, when one of them is a terminal. Restore() and the signal
// handlers are async-signal-safe; the other members block those signals
// while they change a mode, so a handler never sees half a change.
#pragma once

#include <termios.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tov::term {

// True when `fd` is a terminal.
bool IsTerminal(int fd);

// Writes all of `len` bytes to `fd`, retrying after interruptions.
// Async-signal-safe.
void WriteAll(int fd, const char* data, std::size_t len);

class Session {
 public:
  // Where the bytes of a session go instead of its output descriptor (tests).
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void Send(std::string_view bytes) = 0;
  };

  // A session over terminal input `in_fd` and output `out_fd` (either may be
  // a file or pipe). With a `sink` its bytes go there and it installs no
  // hooks; otherwise it becomes the process's session when one of the two is
  // a terminal (at most one at a time).
  Session(int in_fd, int out_fd, Sink* sink = nullptr);
  ~Session();  // Restore()
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool InputIsTerminal() const { return in_tty_; }
  bool OutputIsTerminal() const { return out_tty_; }

  // Raw keyboard input: no line editing, no echo, Ctrl+C and Ctrl+Z still
  // signal. Switching on records the settings first; false when the input
  // is not a terminal or cannot be changed. Switching off puts the recorded
  // settings back. Either does nothing when already so.
  bool SetRawInput(bool on);

  // The full screen: raw input, then the alternate screen, the cursor
  // hidden, the default colours and a cleared screen. Leaving it: default
  // colours, the normal screen, the cursor shown or hidden as told, then
  // the input settings as before. Each does nothing when already so.
  void EnterFullScreen();
  void LeaveFullScreen(bool show_cursor);
  bool FullScreen() const { return alt_screen_ != 0; }

  // Line output: the cursor shown or hidden, the colour of attribute byte
  // `attr` (0x07 is the terminal's default colours). Each sends its
  // sequence only when it changes what the terminal has.
  void SetCursorVisible(bool visible);
  void SetColor(std::uint8_t attr);

  // Puts back every mode the session changed: leaves the alternate screen,
  // default colours, cursor shown, input settings as recorded. Each only
  // when changed, so a second call sends nothing. Async-signal-safe.
  void Restore();

  // True once after the process was stopped and continued while a full
  // screen was shown: the terminal was used by others meanwhile.
  static bool TakeRepaint();

 private:
  friend struct SessionHooks;

  void Send(std::string_view bytes);  // to the sink, else to out_fd_
  // Ctrl+Z: the terminal as before, the session's record kept; and back.
  void Suspend();
  void Resume();

  int in_fd_;
  int out_fd_;
  Sink* sink_;
  bool in_tty_;
  bool out_tty_;
  termios saved_input_{};  // as recorded when raw input was first switched on
  termios raw_input_{};
  // Read by the signal handlers.
  volatile std::sig_atomic_t raw_ = 0;
  volatile std::sig_atomic_t alt_screen_ = 0;
  volatile std::sig_atomic_t cursor_hidden_ = 0;
  volatile std::sig_atomic_t color_;  // attribute byte the terminal has
  volatile std::sig_atomic_t suspended_ = 0;
};

}  // namespace tov::term
