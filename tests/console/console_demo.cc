// A small program for trying the console by hand (or in tmux): progress
// lines, a running count, two yes/no questions and a message box.
#include <string>

#include "config/settings.h"
#include "console/console.h"
#include "util/str.h"

int main() {
  using namespace tov;
  ConfigStartup();
  SetCursorOff();
  SetColor("BG/B");
  WriteLn("Console demo \x8F\xE0\xA8\xA2\xA5\xE2");
  SetTextAttr(0x07);
  Write("Counting: ");
  const int x = WhereX(), y = WhereY();
  for (int n = 1; n <= 20; ++n) {
    GotoXY(x, y);
    Write(PadR(std::string(5 - std::to_string(n).size(), ' ') + std::to_string(n), 5));
  }
  WriteLn(" ok.");
  const bool first = AskYesNo(0, 0, "First question: create directory C:\\SNIPS?");
  WriteLn(std::string("First answer: ") + (first ? "yes" : "no"));
  const bool second = AskYesNo(0, 0, "Second?");
  WriteLn(std::string("Second answer: ") + (second ? "yes" : "no"));
  Beep();
  WaitforOk("Sorry, No work directories :-(", "Ok", 0x4F, 0x0F);
  WriteLn("Done.");
  return 0;
}
