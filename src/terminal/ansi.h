// ECMA-48 output for a colour terminal: the escape sequences the console
// sends, attribute bytes as colours, and a presenter that shows an 80x25
// cell screen, sending only the cells that changed.
//
// Every sequence the programs send to a terminal is one of these:
//
//   bytes                 effect
//   ESC [ 0 m             all attributes off: the terminal's default colours
//   ESC [ 0 ; f ; b m     foreground f (30-37, or 90-97 for the bright
//                         colours 8-15) on background b (40-47)
//   ESC [ ? 25 l          hide the cursor
//   ESC [ ? 25 h          show the cursor
//   ESC [ ? 1049 h        switch to the alternate screen, saving the cursor
//   ESC [ ? 1049 l        back to the normal screen, restoring the cursor
//   ESC [ 2 J             clear the screen
//   ESC [ r ; c H         cursor to row r, column c (1-based)
//   ESC [ c G             cursor to column c of the current line
//   ESC [ n A / ESC [ n B cursor n rows up / down
//   BEL (0x07)            the bell
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tov::term {

inline constexpr std::string_view kResetAttributes = "\x1b[0m";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kEnterAltScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAltScreen = "\x1b[?1049l";
inline constexpr std::string_view kClearScreen = "\x1b[2J";
inline constexpr std::string_view kBell = "\x07";

// The ANSI colour number (0-7) of a DOS colour number 0-7: the two orders
// differ in where blue/red and cyan/brown stand.
int AnsiColor(int dos_color);

// The sequence that selects attribute byte `attr` (background * 16 +
// foreground; the blink bit 0x80 is ignored). With `plain_default`, the
// attribute 0x07 (light grey on black) gives the terminal's own default
// colours (ESC [ 0 m), which is how ordinary output looks on the terminal.
std::string Sgr(std::uint8_t attr, bool plain_default);

std::string MoveTo(int row, int col);  // ESC [ r ; c H
std::string MoveToColumn(int col);     // ESC [ c G
std::string MoveRows(int delta);       // ESC [ n A or ESC [ n B; empty for 0

// Keeps what the terminal shows and renders a cell screen onto it.
class Presenter {
 public:
  Presenter(int cols, int rows);

  // Forgets what the terminal shows (after it was cleared or switched), so
  // that the next Render sends every cell.
  void Invalidate();

  // Appends to `out` what brings the terminal from the cells last rendered
  // to `cells` (cols * rows pairs of code page 866 character and attribute),
  // left as the attribute of the last cell sent. Cells outside a window of
  // win_cols x win_rows are not sent. Appends nothing when nothing changed.
  void Render(const std::uint8_t* cells, int win_cols, int win_rows, std::string& out);

 private:
  static constexpr std::uint16_t kUnknown = 0xFFFF;
  int cols_;
  int rows_;
  std::vector<std::uint16_t> shown_;  // character | attribute << 8, or kUnknown
};

}  // namespace tov::term
