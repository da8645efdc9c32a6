#include "lister/progress.h"

#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"

namespace tov {
namespace {

struct ProgressState {
  bool open = false;
  std::string prefix;
  int x = 1;
  int y = 1;
  long last_count = 0;
  bool has_count = false;
  std::vector<std::string> held;  // notices kept until the line ends (pipe or file)
};

ProgressState& State() {
  static ProgressState state;
  return state;
}

void WriteCount(long count) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%*ld", kCountColumns, count);
  Write(digits);
}

}  // namespace

void BeginProgress(std::string_view prefix) {
  ProgressState& st = State();
  st.prefix.assign(prefix);
  Write(prefix);
  st.x = WhereX();
  st.y = WhereY();
  st.open = true;
  st.has_count = false;
}

void ShowProgressCount(long count) {
  ProgressState& st = State();
  GotoXY(st.x, st.y);
  WriteCount(count);
  st.last_count = count;
  st.has_count = true;
}

void EndProgress(std::string_view tail) {
  ProgressState& st = State();
  WriteLn(tail);
  st.open = false;
  for (const std::string& text : st.held) WriteLn(text);
  st.held.clear();
}

void Notice(std::string_view text) {
  ProgressState& st = State();
  if (!st.open) {
    if (WhereX() > 1) WriteLn();
    WriteLn(text);
    return;
  }
  // A pipe or file gets the progress line once, in its final form: the
  // notice follows it.
  if (!OutputIsTerminal()) {
    st.held.emplace_back(text);
    return;
  }
  WriteLn();
  WriteLn(text);
  Write(st.prefix);
  st.x = WhereX();
  st.y = WhereY();
  if (st.has_count) WriteCount(st.last_count);
}

}  // namespace tov
