/*
 * Builds the what's new page and its Atom feed from the site's snippet list. SelectWhatsNew turns
 * docs into a list of indices: each area's newest snippets by record number, at most count each,
 * merged by the date each was added. WhatsNewContent and WhatsNewFeed both render that same list,
 * and the feed takes its own updated time from the first entry. Each entry's date comes from
 * Rfc3339Day on the added date. It falls back to the display date and then to kNoDate.
 */
#include "lister/whatsnew.h"

#include <algorithm>
#include <cstdio>

#include "lister/sitetext.h"

namespace tov {
namespace {

// Timestamp for an entry with no usable date, and the updated time of an empty feed.
constexpr std::string_view kNoDate = "1970-01-01T00:00:00Z";

// A date made only of spaces and dots, or an empty one, counts as no date on the page.
bool AllBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '.'; });
}

bool Digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string EntryDate(const SiteDoc& d) {
  // added is tried as YYYYMMDD first. A 10-character display date is then read with the year at
  // characters 7 to 10, the month at 4 to 5 and the day at 1 to 2, rejoined as YYYYMMDD.
  std::string t = Rfc3339Day(d.added);
  if (t.empty())
    t = Rfc3339Day(d.date.size() == 10
                       ? d.date.substr(6, 4) + d.date.substr(3, 2) + d.date.substr(0, 2)
                       : std::string());
  return t.empty() ? std::string(kNoDate) : t;
}

// A stable urn:uuid (a name-based form, version 8 bits set) for a name.
std::string UuidOf(std::string_view name) {
  // Two fingerprints with different prefixes give 128 bits from the same name.
  const std::uint64_t a = Fingerprint().Add("uuid-a").Add(name).Value();
  const std::uint64_t b = Fingerprint().Add("uuid-b").Add(name).Value();
  // In hi, bits 12 to 15 are cleared and set to 8, which becomes the first digit of the third
  // group. In lo, the top two bits are forced to binary 10, the variant bits.
  const std::uint64_t hi = (a & ~0xF000ULL) | 0x8000ULL;
  const std::uint64_t lo = (b & ~(3ULL << 62)) | (2ULL << 62);
  char buf[64];
  // Printed as 8-4-4-4-12 hex digits: hi split into 32, 16 and 16 bits, lo into 16 and 48.
  std::snprintf(buf, sizeof buf, "urn:uuid:%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(hi >> 32),
                static_cast<unsigned long long>((hi >> 16) & 0xFFFF),
                static_cast<unsigned long long>(hi & 0xFFFF),
                static_cast<unsigned long long>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return buf;
}

// A path below ListDir as a URL path: bytes other than the unreserved ones
// and '/' percent-encoded.
std::string UrlPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    const auto b = static_cast<unsigned char>(c);
    // Letters, digits and "-._~/" stay; each other byte, each byte of a multibyte character
    // included, becomes %XX in upper case, so a space becomes %20.
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

}  // namespace

std::string Rfc3339Day(std::string_view d) {
  // Exactly eight digits are required, so the stoi calls below always get digit strings.
  if (d.size() != 8 || !Digits(d)) return {};
  const int y = std::stoi(std::string(d.substr(0, 4)));
  const int m = std::stoi(std::string(d.substr(4, 2)));
  const int day = std::stoi(std::string(d.substr(6, 2)));
  // February allows 29 here; the leap test below rejects it in years such as 1900 and allows it in
  // 2000.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || day < 1 || day > kDays[m - 1]) return {};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && day == 29 && !leap) return {};
  return std::string(d.substr(0, 4)) + "-" + std::string(d.substr(4, 2)) + "-" +
         std::string(d.substr(6, 2)) + "T00:00:00Z";
}

std::vector<std::size_t> SelectWhatsNew(const std::vector<SiteDoc>& docs, std::size_t areas,
                                        int count) {
  // A zero or negative count gives want 0, and the result is empty.
  const std::size_t want = count > 0 ? static_cast<std::size_t>(count) : 0;
  // Each area's snippets, newest (highest record number) first.
  std::vector<std::vector<std::size_t>> per(areas);
  for (std::size_t i = 0; i < docs.size(); ++i)
    if (docs[i].area < areas) per[docs[i].area].push_back(i);
  for (auto& list : per) {
    // stable_sort keeps docs order among snippets with the same record number.
    std::stable_sort(list.begin(), list.end(),
                     [&](std::size_t a, std::size_t b) { return docs[a].recno > docs[b].recno; });
    // No area can contribute more than want entries, so longer lists are cut here.
    if (list.size() > want) list.resize(want);
  }
  std::vector<std::size_t> head(areas, 0), out;
  // The key is recomputed at each comparison; fixed-width RFC 3339 strings compare as text in time
  // order.
  const auto key = [&](std::size_t i) { return EntryDate(docs[i]); };
  while (out.size() < want) {
    std::size_t best = areas;
    std::string best_key;
    for (std::size_t a = 0; a < areas; ++a) {
      // Only each area's head is compared, so within an area the record-number order always wins
      // over the dates.
      if (head[a] >= per[a].size()) continue;
      const std::string k = key(per[a][head[a]]);
      if (best == areas || k > best_key) {
        best = a;
        best_key = k;
      }
    }
    // Every area is used up before want entries are found.
    if (best == areas) break;
    out.push_back(per[best][head[best]++]);
  }
  return out;
}

std::string WhatsNewLink(std::string_view prefix) {
  std::string out = "<a class=\"tov-new\" href=\"";
  out += prefix;
  out += "whatsnew.htm\">What's new</a>";
  return out;
}

std::string WhatsNewContent(const std::vector<SiteArea>& areas, const std::vector<SiteDoc>& docs,
                            const std::vector<std::size_t>& picked) {
  std::string out =
      "<h1>What's new</h1>\r\n"
      "<p class=\"tov-feed\">The last snippets added, newest first. "
      "<a href=\"whatsnew.xml\" type=\"application/atom+xml\">Atom feed</a></p>\r\n";
  // With nothing picked, the page is the heading and feed link plus one line.
  if (picked.empty()) return out + "<p>No snippets yet.</p>\r\n";
  out += "<ol class=\"tov-new-list\">\r\n";
  for (std::size_t i : picked) {
    const SiteDoc& d = docs[i];
    const SiteArea& a = areas[d.area];
    // All text from the snippet and area is HTML-escaped; an empty subject is shown as "(no
    // subject)".
    out += "<li><a href=\"" + HtmlEscape(d.Page(areas)) + "\">" +
           HtmlEscape(d.subj.empty() ? std::string("(no subject)") : d.subj) +
           "</a> <span class=\"tov-meta\">" + HtmlEscape(a.id);
    if (!d.from.empty()) out += " &middot; " + HtmlEscape(d.from);
    if (!AllBlank(d.date)) out += " &middot; " + HtmlEscape(d.date);
    out += "</span></li>\r\n";
  }
  return out + "</ol>\r\n";
}

std::string WhatsNewFeed(const std::vector<SiteArea>& areas, const std::vector<SiteDoc>& docs,
                         const std::vector<std::size_t>& picked, std::string_view site_url) {
  std::string base(site_url);
  // A trailing slash lets base and path be joined directly; an empty site_url leaves links
  // relative to the feed.
  if (!base.empty() && base.back() != '/') base.push_back('/');
  const auto link = [&](std::string_view rel) { return XmlEscapeUtf8(base + UrlPath(rel)); };
  // The feed's updated time is the date of the first picked entry.
  const std::string updated = picked.empty() ? std::string(kNoDate) : EntryDate(docs[picked[0]]);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
      "<title>What's new</title>\n"
      "<id>" +
      UuidOf(std::string("feed:") + base) +
      "</id>\n"
      "<updated>" +
      updated +
      "</updated>\n"
      "<link rel=\"self\" type=\"application/atom+xml\" href=\"" +
      link("whatsnew.xml") +
      "\"/>\n"
      "<link rel=\"alternate\" type=\"text/html\" href=\"" +
      link("whatsnew.htm") +
      "\"/>\n"
      "<generator>tov2htm</generator>\n";
  // A feed must name an author unless every entry does; every entry does.
  if (picked.empty()) out += "<author><name>tov2htm</name></author>\n";
  for (std::size_t i : picked) {
    const SiteDoc& d = docs[i];
    const SiteArea& a = areas[d.area];
    const std::string title = d.subj.empty() ? std::string("(no subject)") : d.subj;
    const std::string author = d.from.empty() ? std::string("(unknown)") : d.from;
    // The entry id is made from the area folder, record number and added date, so a snippet keeps
    // the same id while those three stay unchanged.
    out += "<entry>\n<id>" + UuidOf(a.dir + "/" + std::to_string(d.recno) + "/" + d.added) +
           "</id>\n<title>" + XmlEscapeUtf8(title) + "</title>\n<updated>" + EntryDate(d) +
           "</updated>\n<author><name>" + XmlEscapeUtf8(author) +
           "</name></author>\n<link rel=\"alternate\" type=\"text/html\" href=\"" +
           link(d.Page(areas)) + "\"/>\n<category term=\"" + XmlEscapeUtf8(a.id) + "\" label=\"" +
           XmlEscapeUtf8(a.descr) + "\"/>\n";
    // The summary is present only for a snippet with About text, escaped so that it travels as
    // HTML content.
    if (!d.about.empty())
      out += "<summary type=\"html\">" + XmlEscapeUtf8(d.about) + "</summary>\n";
    out += "</entry>\n";
  }
  return out + "</feed>\n";
}

}  // namespace tov
