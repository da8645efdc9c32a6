#include "terminal/session.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "terminal/ansi.h"

namespace tov::term {
namespace {

constexpr int kDefaultColor = 0x07;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kAllSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};

// The process's session, for the exit hook and the signal handlers.
std::atomic<Session*> g_process{nullptr};
volatile std::sig_atomic_t g_repaint = 0;

// Blocks the signals the hooks handle for as long as it lives.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kAllSignals) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

void Install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

// The hooks, friends of Session so that they reach its private steps.
struct SessionHooks {
  static void AtExit() {
    if (Session* s = g_process.load()) s->Restore();
  }

  // A signal that ends the program: the terminal back, then end as the
  // signal would have (it is blocked until this handler returns).
  static void OnEnd(int sig) {
    if (Session* s = g_process.load()) s->Restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }

  // Ctrl+Z: the terminal as the user had it, stop as the signal would
  // have, and on continuing the session's modes again. (When the stop is
  // not possible -- a process group without a shell to continue it -- the
  // signal is discarded and the modes come back at once.)
  static void OnStop(int) {
    const int saved_errno = errno;
    Session* s = g_process.load();
    if (s != nullptr) s->Suspend();
    std::signal(SIGTSTP, SIG_DFL);
    std::raise(SIGTSTP);
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &set, &old);  // stops here until SIGCONT
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    Install(SIGTSTP, OnStop, SA_RESTART);
    if (s != nullptr) s->Resume();
    errno = saved_errno;
  }

  static void OnContinue(int) {
    const int saved_errno = errno;
    if (Session* s = g_process.load()) {
      if (s->suspended_) {
        s->Resume();
      } else if (s->alt_screen_) {
        g_repaint = 1;  // stopped by SIGSTOP: the screen may have been used
      }
    }
    errno = saved_errno;
  }

  static void InstallAll() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(AtExit);
    // The ending handlers do not return. The others restart interrupted
    // calls, so that no other part of the program sees EINTR; the key
    // reader waits in poll(), which a signal always interrupts, and learns
    // of a repaint there.
    for (int sig : kEndingSignals) Install(sig, OnEnd, 0);
    Install(SIGTSTP, OnStop, SA_RESTART);
    Install(SIGCONT, OnContinue, SA_RESTART);
  }
};

bool IsTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

void WriteAll(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

Session::Session(int in_fd, int out_fd, Sink* sink)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      sink_(sink),
      in_tty_(IsTerminal(in_fd)),
      out_tty_(IsTerminal(out_fd)),
      color_(kDefaultColor) {
  if (sink_ != nullptr || !(in_tty_ || out_tty_)) return;
  Session* none = nullptr;
  if (g_process.compare_exchange_strong(none, this)) SessionHooks::InstallAll();
}

Session::~Session() {
  Restore();
  Session* self = this;
  g_process.compare_exchange_strong(self, nullptr);
}

void Session::Send(std::string_view bytes) {
  if (sink_ != nullptr) {
    sink_->Send(bytes);
  } else if (out_fd_ >= 0) {
    WriteAll(out_fd_, bytes.data(), bytes.size());
  }
}

bool Session::SetRawInput(bool on) {
  SignalBlock block;
  if (on) {
    if (raw_) return true;
    if (!in_tty_ || ::tcgetattr(in_fd_, &saved_input_) != 0) return false;
    raw_input_ = saved_input_;
    raw_input_.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    raw_input_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw_input_.c_cc[VMIN] = 1;
    raw_input_.c_cc[VTIME] = 0;
    if (::tcsetattr(in_fd_, TCSAFLUSH, &raw_input_) != 0) return false;
    raw_ = 1;
    return true;
  }
  if (raw_) {
    raw_ = 0;
    ::tcsetattr(in_fd_, TCSAFLUSH, &saved_input_);
  }
  return true;
}

void Session::EnterFullScreen() {
  SignalBlock block;
  if (alt_screen_) return;
  SetRawInput(true);
  std::string out(kEnterAltScreen);
  out += kHideCursor;
  out += kResetAttributes;
  out += kClearScreen;
  Send(out);
  alt_screen_ = 1;
  cursor_hidden_ = 1;
  color_ = kDefaultColor;
}

void Session::LeaveFullScreen(bool show_cursor) {
  SignalBlock block;
  if (!alt_screen_) return;
  std::string out(kResetAttributes);
  out += kLeaveAltScreen;
  out += show_cursor ? kShowCursor : kHideCursor;
  Send(out);
  alt_screen_ = 0;
  cursor_hidden_ = show_cursor ? 0 : 1;
  color_ = kDefaultColor;
  SetRawInput(false);
}

void Session::SetCursorVisible(bool visible) {
  SignalBlock block;
  if ((cursor_hidden_ == 0) == visible) return;
  Send(visible ? kShowCursor : kHideCursor);
  cursor_hidden_ = visible ? 0 : 1;
}

void Session::SetColor(std::uint8_t attr) {
  SignalBlock block;
  if (color_ == attr) return;
  Send(Sgr(attr, true));
  color_ = attr;
}

void Session::Restore() {
  SignalBlock block;
  if (alt_screen_) {
    Send(kResetAttributes);
    Send(kLeaveAltScreen);
    alt_screen_ = 0;
    color_ = kDefaultColor;
  }
  if (color_ != kDefaultColor) {
    Send(kResetAttributes);
    color_ = kDefaultColor;
  }
  if (cursor_hidden_) {
    Send(kShowCursor);
    cursor_hidden_ = 0;
  }
  if (raw_) {
    raw_ = 0;
    ::tcsetattr(in_fd_, TCSAFLUSH, &saved_input_);
  }
}

void Session::Suspend() {
  if (suspended_) return;
  if (alt_screen_) {
    Send(kResetAttributes);
    Send(kLeaveAltScreen);
  } else if (color_ != kDefaultColor) {
    Send(kResetAttributes);
  }
  if (cursor_hidden_) Send(kShowCursor);
  if (raw_) ::tcsetattr(in_fd_, TCSAFLUSH, &saved_input_);
  suspended_ = 1;
}

void Session::Resume() {
  if (!suspended_) return;
  suspended_ = 0;
  if (raw_) ::tcsetattr(in_fd_, TCSAFLUSH, &raw_input_);
  if (alt_screen_) {
    Send(kEnterAltScreen);
    Send(kHideCursor);
    Send(kResetAttributes);
    Send(kClearScreen);
    g_repaint = 1;
  } else if (cursor_hidden_) {
    Send(kHideCursor);
  }
  // The colours were reset; the next coloured output selects its colour.
  color_ = kDefaultColor;
}

bool Session::TakeRepaint() {
  if (!g_repaint) return false;
  g_repaint = 0;
  return true;
}

}  // namespace tov::term
