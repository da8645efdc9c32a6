// The 80x25 screen model: colours, cell writes, boxes, saved screens.
#include <algorithm>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/internal.h"
#include "util/str.h"

namespace tov {

using console_internal::St;

namespace {

constexpr std::size_t kColorStrMax = 12;
constexpr std::size_t kColorNameMax = 4;
// Each name takes three characters in ColorName, so a position divided by 3 gives the colour
// number.
constexpr std::size_t kColorNameWidth = 3;
constexpr std::uint8_t kBlinkBit = 0x80;
constexpr std::uint8_t kShadowColor = 0x08;
constexpr char kBlank = ' ';

// Sixteen names of three characters, in colour-number order.
constexpr std::string_view ColorName = "N  B  G  BG R  RB GR W  N+ B+ G+ BG+R+ RB+GR+W+ ";

// Frame characters: top-left, top, top-right, right, bottom-right, bottom,
// bottom-left, left.
struct FrameChars {
  char tl, top, tr, right, br, bottom, bl, left;
};
constexpr FrameChars Frames[4] = {
    {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},                          // NoFrame
    {'\xDA', '\xC4', '\xBF', '\xB3', '\xD9', '\xC4', '\xC0', '\xB3'},  // Single
    {'\xC9', '\xCD', '\xBB', '\xBA', '\xBC', '\xCD', '\xC8', '\xBA'},  // Double
    {'\xDA', '\xC4', '\xB7', '\xBA', '\xBC', '\xCD', '\xD4', '\xB3'},  // Mixed
};

// An empty or unknown name counts as 0; the first match wins, so "G" is found at 6 and gives 2.
int NameNumber(std::string_view name) {
  if (name.empty()) return 0;
  const std::size_t p = ColorName.find(name);
  return p == std::string_view::npos ? 0 : static_cast<int>(p / kColorNameWidth);
}

// Each cell takes two bytes, character then attribute, row after row; there is no bounds check, so
// Say_Char checks first and Paint clamps.
std::uint8_t* Cell(int x, int y) {
  return &Screen().cells[static_cast<std::size_t>(((y - 1) * kScreenCols + (x - 1)) * 2)];
}

bool OnScreen(int x, int y) { return x >= 1 && x <= kScreenCols && y >= 1 && y <= kScreenRows; }

}  // namespace

ScreenType& Screen() { return St().screen; }
std::uint8_t CurrentColor() { return St().color; }
void SetTextAttr(std::uint8_t attr) { St().color = attr; }

std::uint8_t ColorNum(std::string_view cColor) {
  std::string s = Cut(cColor, kColorStrMax);
  std::uint8_t blink = 0;
  if (const std::size_t star = s.find('*'); star != std::string::npos) {
    s.erase(star, 1);
    blink = kBlinkBit;
  }
  s = Upper(AllTrim(s));
  std::string say, fon;
  if (const std::size_t slash = s.find('/'); slash == std::string::npos) {
    fon = s;
  } else {
    say = s.substr(0, slash);
    fon = s.substr(slash + 1);
  }
  const int number = NameNumber(Cut(fon, kColorNameMax)) * 16 + NameNumber(Cut(say, kColorNameMax));
  return static_cast<std::uint8_t>(number | blink);
}

void SetColor(std::string_view ColorStr) {
  const std::string s = AllTrim(ColorStr);
  // Only the part before the first comma is used.
  SetTextAttr(ColorNum(s.substr(0, s.find(','))));
}

void SaveColor(std::uint8_t& nColor) { nColor = St().color; }

std::unique_ptr<ScreenType> SaveScreen() { return std::make_unique<ScreenType>(Screen()); }

// The saved copy is used up; a null pointer leaves the screen as it is.
void RestScreen(std::unique_ptr<ScreenType>& Scr) {
  if (Scr) Screen() = *Scr;
  Scr.reset();
}

void Say_Char(int cx, int cy, char ch) {
  if (!OnScreen(cx, cy)) return;
  std::uint8_t* cell = Cell(cx, cy);
  cell[0] = static_cast<std::uint8_t>(ch);
  cell[1] = St().color;
}

// Rows outside the screen draw nothing; the text is cut at kMaxStr and at the right edge, and
// characters left of column 1 are dropped one by one.
void SAY(int cx, int cy, std::string_view S) {
  if (cy < 1 || cy > kScreenRows) return;
  S = S.substr(0, kMaxStr);
  for (std::size_t i = 0; i < S.size(); ++i) {
    const int x = cx + static_cast<int>(i);
    if (x > kScreenCols) break;
    Say_Char(x, cy, S[i]);
  }
}

// Only attributes change, within the screen; a start beyond the end paints nothing.
void Paint(int cx, int cy, int bx, int by, std::uint8_t color) {
  for (int y = std::max(cy, 1); y <= std::min(by, kScreenRows); ++y) {
    for (int x = std::max(cx, 1); x <= std::min(bx, kScreenCols); ++x) Cell(x, y)[1] = color;
  }
}

void Box(int x1, int y1, int x2, int y2, BoxType box, ShadowType shadow) {
  // The low two bits of box pick one of the four frame sets.
  const FrameChars& f = Frames[static_cast<int>(box) & 3];
  const int w = x2 - x1 - 1;
  // Built by appending: GCC 12 warns (-Wrestrict, falsely) on char + string + char.
  const auto row = [](char left, const std::string& middle, char right) {
    std::string line(1, left);
    line += middle;
    line += right;
    return line;
  };
  SAY(x1, y1, row(f.tl, Replicate(std::string(1, f.top), w), f.tr));
  for (int y = y1 + 1; y <= y2 - 1; ++y) SAY(x1, y, row(f.left, Spaces(w), f.right));
  SAY(x1, y2, row(f.bl, Replicate(std::string(1, f.bottom), w), f.br));
  if (shadow == Shadow) {
    // The shadow is two columns to the right, from y1 + 1 to y2, and one row below, from x1 + 1 to
    // x2 + 2; only attributes change, so the characters stay visible.
    Paint(x2 + 1, y1 + 1, x2 + 2, y2, kShadowColor);
    Paint(x1 + 1, y2 + 1, x2 + 2, y2 + 1, kShadowColor);
  }
}

// The model's cursor; on a terminal showing line output, the terminal's too
// (a full-screen prompt shows no cursor and puts this one back as it ends).
void SetCursorOff() {
  St().cursor_visible = false;
  // While a prompt is full screen, only the flag changes; EndPrompt passes it to LeaveFullScreen.
  if (console_internal::Io().OutputIsTerminal() && !St().full_screen) {
    console_internal::Io().SetCursorVisible(false);
  }
}

void SetCursorOn() {
  St().cursor_visible = true;
  if (console_internal::Io().OutputIsTerminal() && !St().full_screen) {
    console_internal::Io().SetCursorVisible(true);
  }
}

// Only the model and the pending piped line are reset; nothing is sent, and prompt state and
// cursor visibility stay as they are.
void Dos_Mode() {
  auto& st = St();
  for (int i = 0; i < kScreenCols * kScreenRows; ++i) {
    st.screen.cells[2 * i] = static_cast<std::uint8_t>(kBlank);
    st.screen.cells[2 * i + 1] = console_internal::kPlainColor;
  }
  st.color = console_internal::kPlainColor;
  st.x = 1;
  st.y = 1;
  st.line.clear();
  st.line_open = false;
  st.line_start = 1;
}

}  // namespace tov
