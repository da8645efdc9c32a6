/*
 * Loads a string into the memo text buffer and reads it back, and counts memo-full refusals in one
 * file-scope counter that CountMemoFull zeroes and hooks up as the handler when built, then
 * unhooks when destroyed.
 */
#include "lister/lister_support.h"

#include <cstring>

#include "lister/textbuf.h"
#include "memo/memo.h"

namespace tov::testing {
namespace {
// One counter for every CountMemoFull, so two alive at once share and reset the same count.
int g_refusals = 0;
void CountRefusal() { ++g_refusals; }
}  // namespace

void SetMemoText(std::string_view text) {
  MemoStartup();
  std::memcpy(Memo, text.data(), text.size());
  Memo_Size = static_cast<std::uint16_t>(text.size());
}

std::string MemoText() { return std::string(reinterpret_cast<const char*>(Memo), Memo_Size); }

CountMemoFull::CountMemoFull() {
  g_refusals = 0;
  SetMemoFullHandler(CountRefusal);
}
CountMemoFull::~CountMemoFull() { SetMemoFullHandler(nullptr); }
int CountMemoFull::count() const { return g_refusals; }

std::string Visible(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

}  // namespace tov::testing
