// What's new: the last snippets added, newest first, as a page and as an
// Atom feed. Each area's snippets count in the order they were added to it
// (record order); the areas are merged by the date each snippet was added,
// newest first, an area earlier in the run winning a tie.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lister/site.h"

namespace tov {

inline constexpr std::string_view kWhatsNewPageName = "whatsnew.htm";
inline constexpr std::string_view kWhatsNewFeedName = "whatsnew.xml";

// The numbers (into docs) of the last `count` snippets added, newest first.
std::vector<std::size_t> SelectWhatsNew(const std::vector<SiteDoc>& docs, std::size_t areas,
                                        int count);
// The link that $WHATSNEW$ becomes; prefix leads from the page to ListDir.
std::string WhatsNewLink(std::string_view prefix);
// The body of the what's new page.
std::string WhatsNewContent(const std::vector<SiteArea>& areas, const std::vector<SiteDoc>& docs,
                            const std::vector<std::size_t>& picked);
// The Atom feed (UTF-8). Links are site_url + path when site_url is set,
// else relative to the feed.
std::string WhatsNewFeed(const std::vector<SiteArea>& areas, const std::vector<SiteDoc>& docs,
                         const std::vector<std::size_t>& picked, std::string_view site_url);
// "YYYY-MM-DDT00:00:00Z" for a date YYYYMMDD, or empty when it is no date.
std::string Rfc3339Day(std::string_view yyyymmdd);

}  // namespace tov
