// A scripted console connection for tests: keys from a list, output into a
// string, and a callback that sees the screen at every key read. The
// terminal's modes are kept by a terminal session whose bytes go into the
// same string, as the standard connection's go to standard output.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/io.h"
#include "terminal/session.h"

namespace tov::testing {

class FakeIo : public ConsoleIo, private term::Session::Sink {
 public:
  bool out_tty = false;
  bool in_tty = false;
  std::string output;
  std::string prompts;   // what WritePrompt showed on the terminal
  std::deque<int> keys;  // when empty: end of input
  std::function<void()> on_read_key;
  int raw_on = 0;
  int raw_off = 0;
  int reads = 0;

  bool OutputIsTerminal() override { return out_tty; }
  bool InputIsTerminal() override { return in_tty; }
  void WriteOutput(std::string_view bytes) override { output.append(bytes); }
  int ReadKey() override {
    ++reads;
    if (on_read_key) on_read_key();
    if (keys.empty()) return kEndOfInput;
    const int k = keys.front();
    keys.pop_front();
    return k;
  }
  void WritePrompt(std::string_view bytes) override { prompts.append(bytes); }
  void SetRawInput(bool on) override { ++(on ? raw_on : raw_off); }
  void EnterFullScreen() override {
    ++raw_on;
    session.EnterFullScreen();
  }
  void LeaveFullScreen(bool show_cursor) override {
    session.LeaveFullScreen(show_cursor);
    ++raw_off;
  }
  void SetCursorVisible(bool visible) override { session.SetCursorVisible(visible); }
  void SetColor(std::uint8_t attr) override { session.SetColor(attr); }
  void WindowSize(int& cols, int& rows) override {
    cols = kScreenCols;
    rows = kScreenRows;
  }

  // No descriptors: nothing is a terminal to it, and it installs no hooks.
  term::Session session{-1, -1, this};

 private:
  void Send(std::string_view bytes) override { output.append(bytes); }
};

// Installs a FakeIo and a cleared screen for one test.
class FakeIoScope {
 public:
  FakeIoScope() : old_(SetConsoleIo(&io)) { Dos_Mode(); }
  ~FakeIoScope() {
    RestoreConsole();
    SetConsoleIo(old_);
  }
  FakeIo io;

 private:
  ConsoleIo* old_;
};

// Cell helpers, 1-based column and row.
inline char CharAt(int x, int y) {
  return static_cast<char>(Screen().cells[((y - 1) * kScreenCols + (x - 1)) * 2]);
}
inline std::uint8_t AttrAt(int x, int y) {
  return Screen().cells[((y - 1) * kScreenCols + (x - 1)) * 2 + 1];
}
inline std::string TextAt(int x, int y, int len) {
  std::string s;
  for (int i = 0; i < len; ++i) s.push_back(CharAt(x + i, y));
  return s;
}

}  // namespace tov::testing
