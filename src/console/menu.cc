// The menu object and the model of moving through it.
#include "console/menu.h"

#include <algorithm>
#include <string>

#include "console/console.h"
#include "console/internal.h"
#include "util/str.h"

namespace tov {

namespace {

// The keys that move through a menu, each to its one move.
struct KeyMove {
  std::uint8_t key;
  void (MenuModel::*move)();
};
// Ctrl+PgUp and Ctrl+PgDn share the moves of Home and End; Move takes the first entry whose key
// matches.
constexpr KeyMove kMoves[] = {
    {K_Up, &MenuModel::Up},         {K_Down, &MenuModel::Down},     {K_PgUp, &MenuModel::PageUp},
    {K_PgDn, &MenuModel::PageDown}, {K_Home, &MenuModel::Home},     {K_Ctrl_PgUp, &MenuModel::Home},
    {K_End, &MenuModel::End},       {K_Ctrl_PgDn, &MenuModel::End},
};

}  // namespace

// A negative count becomes 0 and rows below 1 become 1, so Start never divides by zero.
MenuModel::MenuModel(int count, int rows) : count_(std::max(count, 0)), rows_(std::max(rows, 1)) {}

void MenuModel::Start(int first) {
  selected_ = first >= 1 && first <= count_ ? first - 1 : 0;
  // The window starts at the page that holds the selection: with 5 rows and first 12, selected_ is
  // 11 and top_ is 11 / 5 * 5 = 10.
  top_ = selected_ / rows_ * rows_;
}

void MenuModel::Up() {
  if (selected_ == 0) {
    End();
    return;
  }
  --selected_;
  // The window scrolls only when the selection moves above its top row.
  top_ = std::min(top_, selected_);
}

void MenuModel::Down() {
  // With no items, count_ - 1 is -1, so Down always goes Home and stays on 0.
  if (selected_ >= count_ - 1) {
    Home();
    return;
  }
  ++selected_;
  // The window scrolls one row when the selection passes its bottom: with 5 rows, top 0 and
  // selected 5, top becomes 1.
  top_ = std::max(top_, selected_ - rows_ + 1);
}

void MenuModel::PageUp() {
  top_ = std::max(top_ - rows_, 0);
  selected_ = top_;
}

void MenuModel::PageDown() {
  // With 12 items and 5 rows, top 5 moves to 10 with item 10 selected; from top 10, 15 is not
  // below 12, so item 11 is selected and the window stays.
  if (top_ + rows_ < count_) {
    top_ += rows_;
    selected_ = top_;
  } else {
    selected_ = std::max(count_ - 1, 0);
  }
}

void MenuModel::Home() { selected_ = top_ = 0; }

void MenuModel::End() {
  selected_ = std::max(count_ - 1, 0);
  // The last item sits on the bottom row: 12 items in 5 rows give top 7, selected 11, row 4; fewer
  // items than rows keep top at 0.
  top_ = std::max(count_ - rows_, 0);
}

bool MenuModel::Move(std::uint8_t key) {
  for (const KeyMove& m : kMoves) {
    if (m.key == key) {
      (this->*m.move)();
      return true;
    }
  }
  return false;
}

void MenuLine::Draw(int x, int y, std::uint8_t color) const {
  SetTextAttr(color);
  SAY(x, y, Message);
}

MenuType::~MenuType() = default;

void MenuType::Init(int x1, int y1, int x2, int y2, std::string_view sTitle, std::uint8_t MainAttr,
                    std::uint8_t HiAttr, std::uint8_t TtlAttr, std::uint8_t BrdAttr,
                    CenterType CenterIt) {
  xLeft = x1;
  yTop = y1;
  xRight = x2;
  yBttm = y2;
  // width and high are the inner size, without the frame: x1 10 and x2 25 give width 14.
  Title = Cut(sTitle, MaxMenuWidth);
  MainColor = MainAttr;
  HighColor = HiAttr;
  TitleColor = TtlAttr;
  BorderColor = BrdAttr;
  CenterMode = CenterIt;
  width = xRight - xLeft - 1;
  high = yBttm - yTop - 1;
  items_.clear();
  FirstEntry = TopEntry = CurEntry = nullptr;
  Count = 0;
  ReDraw = true;
  // Colour, cursor and screen are taken before anything is drawn, so that Done can put them back.
  OldColor = CurrentColor();
  OldX = WhereX();
  OldY = WhereY();
  OldMenuScreen = SaveScreen();
}

void MenuType::Add(std::string_view S) {
  const std::string text = Cut(S, MaxMenuWidth);
  auto line = std::make_unique<MenuLine>();
  // width must already be set by Init, because every item is aligned to it.
  line->Message = CenterMode == Centered ? PadC(text, width) : PadR(text, width);
  MenuLine* item = line.get();
  items_.push_back(std::move(line));
  // The items form a circular doubly linked list: a new item goes in before FirstEntry, which
  // makes it the last, and a lone item links to itself.
  if (FirstEntry == nullptr) {
    FirstEntry = TopEntry = item;
    item->Prev = item->Next = item;
  } else {
    MenuLine* last = FirstEntry->Prev;
    item->Prev = last;
    item->Next = FirstEntry;
    last->Next = item;
    FirstEntry->Prev = item;
  }
  CurEntry = item;
  ++Count;
}

void MenuType::Draw() {
  MenuLine* entry = TopEntry;
  int row = yTop + 1;
  if (entry != nullptr) {
    do {
      entry->Draw(xLeft + 1, row, MainColor);
      entry = entry->Next;
      ++row;
    } while (entry != FirstEntry && row < yBttm);
  }
  SetTextAttr(MainColor);
  for (; row < yBttm; ++row) SAY(xLeft + 1, row, Spaces(width));
  ReDraw = false;
}

void MenuType::DrawFrame() {
  SetTextAttr(BorderColor);
  Box(xLeft, yTop, xRight, yBttm, Mixed, Shadow);
  SetTextAttr(TitleColor);
  // The title is centred over the whole frame: with width 14 and a five-character title, it starts
  // at xLeft + 5.
  SAY(xLeft + (width + 2 - static_cast<int>(Title.size())) / 2, yTop, Title);
}

void MenuType::Follow(const MenuModel& model) {
  // Only a moved window forces a full redraw; otherwise just the old and new highlighted rows
  // change.
  if (TopEntry != items_[static_cast<std::size_t>(model.top())].get()) ReDraw = true;
  TopEntry = items_[static_cast<std::size_t>(model.top())].get();
  CurEntry = items_[static_cast<std::size_t>(model.selected())].get();
}

int MenuType::ReadMenu(int First) {
  // An empty menu returns 0 at once, without drawing or beginning a prompt.
  if (FirstEntry == nullptr) return 0;
  DrawFrame();
  console_internal::BeginPrompt(Title);
  // The frame was just drawn over the items, so they are drawn again even
  // when the menu is read a second time.
  ReDraw = true;
  MenuModel model(Count, high);
  model.Start(First);
  for (;;) {
    Follow(model);
    if (ReDraw) Draw();
    const int row = yTop + 1 + model.row();
    // The highlight is drawn only while a key is awaited and is restored to MainColor afterwards,
    // so at most one row is ever highlighted.
    CurEntry->Draw(xLeft + 1, row, HighColor);
    const std::uint8_t key = InKey();
    CurEntry->Draw(xLeft + 1, row, MainColor);
    if (key == K_CR || key == K_Esc) {
      console_internal::EndPrompt();
      // InKey turns the end of input into Esc, so the result is then 0.
      return key == K_CR ? model.selected() + 1 : 0;
    }
    model.Move(key);  // other keys do nothing
  }
}

// Done must follow Init: the screen saved there is restored and released, and the cursor moves in
// the model only, with no output.
void MenuType::Done() {
  items_.clear();
  FirstEntry = TopEntry = CurEntry = nullptr;
  Count = 0;
  RestScreen(OldMenuScreen);
  SetTextAttr(OldColor);
  console_internal::SetModelCursor(OldX, OldY);
}

}  // namespace tov
