// The menu object: a framed list of items that the user moves through with
// the cursor keys; AskYesNo is built on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace tov {

inline constexpr int MaxMenuWidth = 78;
inline constexpr std::string_view mnYesPlease = "Yes Please.";
inline constexpr std::string_view mnNo = "No!";

struct MenuLine {
  MenuLine* Prev = nullptr;  // the first item's Prev is the last item
  MenuLine* Next = nullptr;  // the last item's Next is the first item
  std::string Message;       // at most MaxMenuWidth, aligned to the inner width

  // Makes `color` current and writes the item at column x, row y.
  void Draw(int x, int y, std::uint8_t color) const;
};

class MenuType {
 public:
  virtual ~MenuType();

  // Records frame, title (cut to MaxMenuWidth), colours and alignment,
  // empties the list, remembers colour and cursor, saves the screen. Draws
  // nothing.
  void Init(int x1, int y1, int x2, int y2, std::string_view sTitle, std::uint8_t MainAttr,
            std::uint8_t HiAttr, std::uint8_t TtlAttr, std::uint8_t BrdAttr, CenterType CenterIt);
  // Appends an item aligned to the inner width (PadC or PadR); it becomes
  // the selected item.
  void Add(std::string_view S);
  // Draws the menu and lets the user choose: the 1-based number of the item
  // chosen with Enter, or 0 for Esc (and at the end of input). First is the
  // item selected at the start; above Count it selects item 1.
  int ReadMenu(int First);
  // Releases the items and restores screen, colour and cursor position.
  void Done();
  // Writes the visible items in MainColor from TopEntry, blanks below.
  virtual void Draw();

  MenuLine* FirstEntry = nullptr;
  MenuLine* TopEntry = nullptr;
  MenuLine* CurEntry = nullptr;
  std::int16_t Count = 0;
  std::string Title;
  int xLeft = 0, xRight = 0, yTop = 0, yBttm = 0;
  int width = 0, high = 0;
  std::uint8_t TitleColor = 0, MainColor = 0, HighColor = 0, BorderColor = 0;
  int OldX = 0, OldY = 0;
  std::uint8_t OldColor = 0;
  bool ReDraw = false;
  CenterType CenterMode = NotCentered;
  std::unique_ptr<ScreenType> OldMenuScreen;

 private:
  MenuLine* Last() const { return FirstEntry->Prev; }
  // Puts TopEntry so that the window ends with the last item; returns the
  // row of the last item.
  int PlaceWindowAtEnd();

  std::vector<std::unique_ptr<MenuLine>> items_;
};

}  // namespace tov
