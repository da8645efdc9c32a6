// Date settings and the text form of a stored date.
#pragma once

#include <string>
#include <string_view>

namespace tov::engine {

// Date styles: the order of day, month and year and the separator.
enum DateStyle {
  kDateAmerican = 0,  // mm/dd/yy
  kDateAnsi = 1,      // yy.mm.dd
  kDateBritish = 2,   // dd/mm/yy
  kDateFrench = 3,    // dd/mm/yy
  kDateGerman = 4,    // dd.mm.yy
  kDateItalian = 5,   // dd-mm-yy
  kDateJapan = 6,     // yy/mm/dd
  kDateUsa = 7,       // mm-dd-yy
};

inline constexpr int kStoredDateLen = 8;  // YYYYMMDD

struct DateSettings {
  bool century = false;
  int century_wrap = 0;  // two-digit years below this are 20yy, else 19yy
  int style = kDateGerman;
};

// The text form of a stored date (8 bytes YYYYMMDD) under the settings:
// day, month and year in the style's order and separator, the year with two
// or four digits. A blank or malformed date gives blanks where the digits go.
std::string FormatDate(std::string_view stored, const DateSettings& settings);

}  // namespace tov::engine
