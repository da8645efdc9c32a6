/*
 * Turns a stored YYYYMMDD date into display text under DateSettings. The century flag sets the
 * year's width, and the style sets the field order and separator.
 */
#include "engine/dates.h"

namespace tov::engine {

namespace {

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string FormatDate(std::string_view stored, const DateSettings& settings) {
  // Only exactly 8 digits count; anything else, a blank date included, keeps blank placeholders of
  // the same widths.
  const bool valid = stored.size() == kStoredDateLen && AllDigits(stored);
  std::string year(settings.century ? 4 : 2, ' ');
  // For stored digits 12345678, the year is "1234" with century and "34" without.
  if (valid) year = std::string(settings.century ? stored.substr(0, 4) : stored.substr(2, 2));
  std::string month = valid ? std::string(stored.substr(4, 2)) : std::string("  ");
  std::string day = valid ? std::string(stored.substr(6, 2)) : std::string("  ");
  // For 12345678 without century, German gives 78.56.34 and American 56/78/34; an unknown style
  // falls to German.
  switch (settings.style) {
    case kDateAmerican:
      return month + "/" + day + "/" + year;
    case kDateAnsi:
      return year + "." + month + "." + day;
    case kDateBritish:
    case kDateFrench:
      return day + "/" + month + "/" + year;
    case kDateItalian:
      return day + "-" + month + "-" + year;
    case kDateJapan:
      return year + "/" + month + "/" + day;
    case kDateUsa:
      return month + "-" + day + "-" + year;
    case kDateGerman:
    default:
      return day + "." + month + "." + year;
  }
}

}  // namespace tov::engine
