/*
 * Turns DOS attribute bytes and cursor positions into ECMA-48 sequences, and keeps a Presenter
 * that compares a cell buffer with what it last sent. Render walks the visible window row by row
 * and skips cells equal to their entry in shown_. It sends a cursor move only when a cell does not
 * directly follow the last one written, and an attribute sequence only when the attribute changes.
 * Invalidate marks every cell unknown so that the next Render resends all of them.
 */
#include "terminal/ansi.h"

#include "util/codepage.h"

namespace tov::term {
namespace {

constexpr int kPlainAttr = 0x07;
constexpr int kColorMask = 0x07;
constexpr int kBrightBit = 0x08;
constexpr int kForegroundBase = 30;
constexpr int kBrightForegroundBase = 90;
constexpr int kBackgroundBase = 40;

}  // namespace

int AnsiColor(int dos_color) {
  // DOS puts blue in bit 0 and red in bit 2, while ANSI does the reverse: DOS 1 (blue) maps to 4,
  // and DOS 6 maps to 3.
  static constexpr int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kMap[dos_color & kColorMask];
}

std::string Sgr(std::uint8_t attr, bool plain_default) {
  if (plain_default && attr == kPlainAttr) return std::string(kResetAttributes);
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & kColorMask;
  // Example: attr 0x1E gives fg 14, which is bright, and kMap[6] = 3, so code 93; bg 1 gives 44.
  const int fg_code = ((fg & kBrightBit) ? kBrightForegroundBase : kForegroundBase) + AnsiColor(fg);
  return "\x1b[0;" + std::to_string(fg_code) + ";" +
         std::to_string(kBackgroundBase + AnsiColor(bg)) + "m";
}

std::string MoveTo(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

std::string MoveToColumn(int col) { return "\x1b[" + std::to_string(col) + "G"; }

std::string MoveRows(int delta) {
  if (delta == 0) return {};
  return "\x1b[" + std::to_string(delta < 0 ? -delta : delta) + (delta < 0 ? "A" : "B");
}

Presenter::Presenter(int cols, int rows)
    : cols_(cols), rows_(rows), shown_(static_cast<std::size_t>(cols * rows), kUnknown) {}

void Presenter::Invalidate() { shown_.assign(shown_.size(), kUnknown); }

void Presenter::Render(const std::uint8_t* cells, int win_cols, int win_rows, std::string& out) {
  const int rows = win_rows < rows_ ? win_rows : rows_;
  const int cols = win_cols < cols_ ? win_cols : cols_;
  // -1 matches no byte, so the first cell sent always gets an Sgr.
  int attr = -1;      // attribute selected on the terminal during this render
  int next_row = -1;  // where the terminal's cursor stands after the last cell
  int next_col = -1;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // The stride is cols_, not the clipped cols, so `cells` always holds full cols_-wide rows.
      const std::size_t i = static_cast<std::size_t>(r * cols_ + c);
      const std::uint8_t ch = cells[2 * i];
      const std::uint8_t at = cells[2 * i + 1];
      const auto cell = static_cast<std::uint16_t>(ch | (at << 8));
      if (shown_[i] == cell) continue;
      shown_[i] = cell;
      // Writing a glyph moves the terminal's cursor one column right, so the next adjacent cell
      // needs no move.
      if (r != next_row || c != next_col) out += MoveTo(r + 1, c + 1);
      if (at != attr) {
        out += Sgr(at, false);
        attr = at;
      }
      AppendUtf8(Cp866Glyph(ch), out);
      next_row = r;
      next_col = c + 1;
    }
  }
}

}  // namespace tov::term
