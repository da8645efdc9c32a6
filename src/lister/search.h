// The search part of the site: the search page's content, its script, the
// box that other pages carry, and the index file that the script loads
// when a search is made.
//
// Index file (srchidx.js, Windows-1251), one call of tovSearchData with:
//   areas  [[identifier, directory], ...]
//   docs   [[subject, author, date, area, project, list page or 0], ...];
//          0 means the snippet's own page <project>.htm
//   words  the folded words, sorted by code point, joined by blanks
//   post   for each word the numbers of its snippets, ascending, joined by
//          blanks; each number is the gap to the one before less one (the
//          first is the number itself), written in base 32 with the last
//          digit from "0-9a-v" and the others from "A-Z@#$%&="; or, when
//          shorter, "~" and a bitmap of six snippets per character from
//          "0-9A-Za-z-_", the lowest bit first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lister/site.h"

namespace tov {

inline constexpr std::string_view kSearchPageName = "search.htm";
inline constexpr std::string_view kSearchScriptName = "search.js";
inline constexpr std::string_view kSearchIndexName = "srchidx.js";

// The search script (ASCII).
std::string_view SearchScript();
// The box that $SEARCH$ becomes; prefix leads from the page to ListDir
// ("" or "../").
std::string SearchBox(std::string_view prefix);
// The body of the search page (form, status line, result list, script).
std::string SearchPageContent();
// The index file for the given snippets; words[i] is the text of word id i.
std::string SearchIndexScript(const std::vector<SiteArea>& areas, const std::vector<SiteDoc>& docs,
                              const std::vector<std::string>& words);

}  // namespace tov
