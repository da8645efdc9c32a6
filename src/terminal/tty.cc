/*
 * Keeps process-wide flags recording what this program changed on the terminal (raw input,
 * alternate screen, hidden cursor, colour) and undoes each of them. EnableRawInput saves the input
 * settings, and the Note* calls only set flags. RestoreTerminal writes a reset sequence to
 * standard output for each set flag and clears it, then restores input, so a second call writes
 * nothing.
 */
#include "terminal/tty.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "terminal/ansi.h"

namespace tov::term {
namespace {

// Plain flags so that signal handlers may read them.
volatile std::sig_atomic_t g_alt_screen = 0;
volatile std::sig_atomic_t g_cursor_hidden = 0;
volatile std::sig_atomic_t g_colored = 0;
volatile std::sig_atomic_t g_raw = 0;
int g_raw_fd = -1;
// Filled only by the first successful EnableRawInput; RestoreInput puts it back on g_raw_fd.
termios g_saved_input;

void WriteSeq(std::string_view s) { WriteAll(STDOUT_FILENO, s.data(), s.size()); }

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool EnableRawInput(int fd) {
  // Returning early keeps the settings from before raw mode; recording again would save the raw
  // ones.
  if (g_raw) return true;
  if (!IsTerminal(fd) || ::tcgetattr(fd, &g_saved_input) != 0) return false;
  termios raw = g_saved_input;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSAFLUSH, &raw) != 0) return false;
  g_raw_fd = fd;
  g_raw = 1;
  return true;
}

void RestoreInput() {
  if (!g_raw) return;
  // Cleared before tcsetattr, so any later call returns at once.
  g_raw = 0;
  ::tcsetattr(g_raw_fd, TCSAFLUSH, &g_saved_input);
}

void NoteAlternateScreen(bool on) { g_alt_screen = on; }
void NoteCursorHidden(bool on) { g_cursor_hidden = on; }
void NoteColored(bool on) { g_colored = on; }

void WriteAll(int fd, const char* data, unsigned long len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write, or any error other than EINTR, abandons the remaining bytes.
    if (n <= 0) return;
    data += n;
    len -= static_cast<unsigned long>(n);
  }
}

void RestoreTerminal() {
  if (g_alt_screen) {
    WriteSeq(kResetAttributes);
    WriteSeq(kLeaveAltScreen);
    g_alt_screen = 0;
  }
  if (g_colored) {
    WriteSeq(kResetAttributes);
    g_colored = 0;
  }
  if (g_cursor_hidden) {
    WriteSeq(kShowCursor);
    g_cursor_hidden = 0;
  }
  RestoreInput();
}

}  // namespace tov::term
