/*
 * Runs Session against a real pseudo-terminal. Session writes to the terminal side and sets its
 * modes, while the test reads what arrived from the master side and reads the modes back with
 * tcgetattr. Each change must be sent once, with repeats sending nothing. LeaveFullScreen, Restore
 * and the destructor must put back the saved modes, colour, cursor and screen, and send nothing
 * when there is nothing left to undo. Pipe ends and -1 descriptors are reported as no terminal,
 * and raw input is refused on them.
 */
#include "terminal/session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace tov::term {
namespace {

// A pseudo-terminal: the session works on its terminal side, the test reads
// what reached the screen from the other.
class Pty {
 public:
  Pty() {
    // If openpty fails, both descriptors are set to -1, so ok() is false and the destructor closes
    // nothing.
    if (::openpty(&master_, &terminal_, nullptr, nullptr, nullptr) != 0) master_ = terminal_ = -1;
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
    if (terminal_ >= 0) ::close(terminal_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0; }
  int terminal() const { return terminal_; }

  // Everything the terminal side has written so far.
  std::string Screen() {
    std::string out;
    // Reading stops once 100 ms pass with nothing new. Each call consumes what it read, so the
    // next call sees only later output.
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, 100) > 0) {
      char buf[256];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  termios Modes() const {
    termios t{};
    ::tcgetattr(terminal_, &t);
    return t;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

// Compares the flag words and the control characters, leaving the line speeds out.
bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Raw means canonical mode and echo are off and a read returns after a single byte.
bool Raw(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == 0 && t.c_cc[VMIN] == 1; }

constexpr char kFullScreenOn[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";

// LeaveFullScreen(false) leaves the cursor hidden. Only the first Restore then sends the
// show-cursor sequence, and the destructor has nothing left to send.
TEST(Session, FullScreenAndBackEachOnce) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const termios before = pty.Modes();
  {
    Session s(pty.terminal(), pty.terminal());
    EXPECT_TRUE(s.InputIsTerminal());
    EXPECT_TRUE(s.OutputIsTerminal());
    s.EnterFullScreen();
    EXPECT_EQ(pty.Screen(), kFullScreenOn);
    EXPECT_TRUE(s.FullScreen());
    EXPECT_TRUE(Raw(pty.Modes()));
    s.EnterFullScreen();  // already so: nothing
    EXPECT_EQ(pty.Screen(), "");
    s.LeaveFullScreen(false);
    EXPECT_EQ(pty.Screen(), "\x1b[0m\x1b[?1049l\x1b[?25l");
    EXPECT_TRUE(SameModes(pty.Modes(), before));
    s.LeaveFullScreen(true);  // already left: nothing
    EXPECT_EQ(pty.Screen(), "");
    s.Restore();  // the cursor was left hidden
    EXPECT_EQ(pty.Screen(), "\x1b[?25h");
    s.Restore();
    EXPECT_EQ(pty.Screen(), "");
  }
  EXPECT_EQ(pty.Screen(), "");  // nothing left to put back
  EXPECT_TRUE(SameModes(pty.Modes(), before));
}

// Repeated SetCursorVisible and SetColor calls send once. Colour 0x07 is sent as a plain reset,
// after which the destructor sends nothing. Raw input alone writes nothing, yet its modes are
// still put back.
TEST(Session, DestroyedPutsBackWhatWasChanged) {
  const struct Case {
    const char* name;
    std::function<void(Session&)> change;
    std::string sent;      // by the changes
    std::string restored;  // by the destructor
  } cases[] = {
      {"nothing", [](Session&) {}, "", ""},
      {"colour and cursor",
       [](Session& s) {
         s.SetCursorVisible(false);
         s.SetCursorVisible(false);
         s.SetColor(0x1E);
         s.SetColor(0x1E);
       },
       "\x1b[?25l\x1b[0;93;44m", "\x1b[0m\x1b[?25h"},
      {"default colour sent as a reset",
       [](Session& s) {
         s.SetColor(0x4F);
         s.SetColor(0x07);
       },
       "\x1b[0;97;41m\x1b[0m", ""},
      {"raw input only", [](Session& s) { EXPECT_TRUE(s.SetRawInput(true)); }, "", ""},
      {"full screen",
       [](Session& s) {
         s.SetColor(0x13);
         s.EnterFullScreen();
       },
       std::string("\x1b[0;36;44m") + kFullScreenOn, "\x1b[0m\x1b[?1049l\x1b[?25h"},
  };
  for (const Case& c : cases) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const termios before = pty.Modes();
    {
      Session s(pty.terminal(), pty.terminal());
      c.change(s);
      EXPECT_EQ(pty.Screen(), c.sent) << c.name;
    }
    EXPECT_EQ(pty.Screen(), c.restored) << c.name;
    EXPECT_TRUE(SameModes(pty.Modes(), before)) << c.name;
  }
}

// A pipe's ends are no terminal, so raw input is refused. A session on -1 descriptors behaves the
// same way.
TEST(Session, FilesAndPipesAreNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Session s(fds[0], fds[1]);
    EXPECT_FALSE(s.InputIsTerminal());
    EXPECT_FALSE(s.OutputIsTerminal());
    EXPECT_FALSE(s.SetRawInput(true));
  }
  ::close(fds[0]);
  ::close(fds[1]);
  Session none(-1, -1);
  EXPECT_FALSE(none.InputIsTerminal());
  EXPECT_FALSE(none.SetRawInput(true));
}

}  // namespace
}  // namespace tov::term
