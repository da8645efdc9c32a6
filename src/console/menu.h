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

// Where the user is in a menu of `count` items shown in a window of `rows`
// rows: the selected item and the item on the window's top row, both
// counted from 0. One method per key; the menu object draws what it says.
class MenuModel {
 public:
  MenuModel(int count, int rows);  // rows below 1 count as 1

  // As a menu is read: item `first` (1-based; out of range: the first) is
  // selected, in the window of whole pages of rows that holds it.
  void Start(int first);
  void Up();        // the item before; from the first, End()
  void Down();      // the item after; from the last, Home()
  void PageUp();    // the window a page back (not before the first item), its top selected
  void PageDown();  // the window a page on, its top selected; when no item
                    // lies past the window, the last item selected instead
  void Home();      // the first item, at the top
  void End();       // the last item, at the bottom of a full window
  // The move of a key code (Up, Down, PgUp, PgDn, Home and Ctrl+PgUp, End
  // and Ctrl+PgDn); false for any other key, which moves nothing.
  bool Move(std::uint8_t key);

  int selected() const { return selected_; }
  int top() const { return top_; }
  int row() const { return selected_ - top_; }  // the selected item's row, from 0

 private:
  int count_;
  int rows_;
  int selected_ = 0;
  int top_ = 0;
};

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
  // item selected at the start; above Count it selects item 1. The keys
  // move as MenuModel says; TopEntry and CurEntry follow it.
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
  // The frame and the title, over the items.
  void DrawFrame();
  // TopEntry and CurEntry as the model has them; ReDraw when the window moved.
  void Follow(const MenuModel& model);

  std::vector<std::unique_ptr<MenuLine>> items_;
};

}  // namespace tov
