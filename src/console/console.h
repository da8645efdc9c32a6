// The text console: an 80x25 screen of cells, colour names, boxes, line
// output, keys, menus and prompts.
//
// The screen is an in-memory model of cells (code page 866 character and
// attribute byte). The terminal back end (src/terminal) presents it only
// when a prompt needs the full screen and the input is a terminal. Line
// output (Write/WriteLn) goes to standard output converted to UTF-8 and is
// also written into the model; escape sequences are sent only when standard
// output is a terminal. When standard input is not a terminal, prompts are
// written as plain lines and keys are read as bytes ('\r' Enter, ESC Esc,
// end of input answers Esc).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "terminal/keys.h"

namespace tov {

inline constexpr int kScreenCols = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenBytes = kScreenCols * kScreenRows * 2;

struct ScreenType {
  std::uint8_t cells[kScreenBytes];  // row by row: character, attribute
};

enum BoxType { NoFrame = 0, Single = 1, Double = 2, Mixed = 3 };
enum ShadowType { NoShadow = 0, Shadow = 1 };
enum CenterType { NotCentered = 0, Centered = 1 };

// Key codes (character code, or scan code of a key without a character),
// as the terminal's key enum has them.
inline constexpr std::uint8_t K_CR = term::kEnter, K_Esc = term::kEsc, K_Up = term::kUp,
                              K_Down = term::kDown, K_PgUp = term::kPgUp, K_PgDn = term::kPgDn,
                              K_Home = term::kHome, K_End = term::kEnd,
                              K_Ctrl_PgUp = term::kCtrlPgUp, K_Ctrl_PgDn = term::kCtrlPgDn;

// ---- Screen model and colours
ScreenType& Screen();                 // the live screen model
std::uint8_t CurrentColor();          // the current colour attribute
void SetTextAttr(std::uint8_t attr);  // sets the current colour directly
void SetColor(std::string_view ColorStr);
std::uint8_t ColorNum(std::string_view cColor);
void SaveColor(std::uint8_t& nColor);
std::unique_ptr<ScreenType> SaveScreen();
void RestScreen(std::unique_ptr<ScreenType>& Scr);  // Scr is empty afterwards
void Say_Char(int cx, int cy, char ch);
void SAY(int cx, int cy, std::string_view S);
void Paint(int cx, int cy, int bx, int by, std::uint8_t color);
void Box(int x1, int y1, int x2, int y2, BoxType box, ShadowType shadow);
void SetCursorOff();
void SetCursorOn();
void Dos_Mode();  // module start-up: clears the model, colour 7

// ---- Line output (code page 866 text)
void Write(std::string_view s);         // no line end; flushed on a terminal
void WriteLn(std::string_view s = {});  // ends the line
int WhereX();                           // 1-based cursor column in the model
int WhereY();                           // 1-based cursor row in the model
// Moves the output position within the current line (the running count of
// the lister rewrites its digits this way). On a pipe only the final form of
// the line is printed, at WriteLn.
void GotoXY(int x, int y);
// True when line output goes to a terminal (else to a pipe or file).
bool OutputIsTerminal();
// True when keys come from a terminal, so that a prompt can wait for one
// (else from a pipe or file, or nothing).
bool InputIsTerminal();

// ---- Keyboard and prompts
std::uint8_t InKey(int n = 0);
void Beep();
bool AskYesNo(int x1, int y1, std::string_view Title);
void WaitforOk(std::string_view cTitle, std::string_view cAnswer, std::uint8_t SayColor,
               std::uint8_t GetColor);

}  // namespace tov
