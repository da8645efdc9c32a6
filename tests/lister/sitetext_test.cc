// The text rules of search, what's new and the INI keys that switch them on:
// word splitting and case folding, escaping for HTML, JavaScript and XML,
// feed dates, the choice of the newest snippets, the site address key.
#include "lister/sitetext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "lister/site.h"
#include "lister/site_support.h"
#include "lister/textbuf.h"
#include "lister/whatsnew.h"

namespace tov {
namespace {

std::string Win(const std::string& utf8) {
  // UTF-8 Cyrillic test text to Windows-1251, through code page 866 and the
  // page conversion table, the way base texts reach the pages.
  std::string out;
  for (char c : testing::ToCp866(utf8))
    out.push_back(static_cast<char>(Dos2Win[static_cast<unsigned char>(c)]));
  return out;
}

std::vector<std::string> WordsOf(const std::string& win1251) {
  std::vector<std::string> out;
  ForEachWord(win1251, [&](std::string_view w) { out.emplace_back(w); });
  return out;
}

TEST(SiteTextTest, WordsAreFoldedBy866CaseRules) {
  struct Case {
    std::string text;
    std::vector<std::string> words;  // UTF-8
  };
  const Case cases[] = {
      {"int main(void)", {"INT", "MAIN", "VOID"}},
      {"Двоичный поиск", {"ДВОИЧНЫЙ", "ПОИСК"}},
      {"Жёлтый ёж Ёлка", {"ЖЁЛТЫЙ", "ЁЖ", "ЁЛКА"}},
      {"lower_bound x 42 a7", {"LOWER_BOUND", "42", "A7"}},  // one letter is no word
      {"a-b c.d e,f", {}},
      {"CRC-32 table", {"CRC", "32", "TABLE"}},
      {"╔══╗ рамка", {"РАМКА"}},          // box drawings split
      {"їжак Євген", {"їЖАК", "ЄВГЕН"}},  // Ukrainian letters are letters, not folded
      {std::string(30, 'q') + " end", {std::string(24, 'Q'), "END"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want;
    for (const std::string& w : c.words) want.push_back(Win(w));
    EXPECT_EQ(WordsOf(Win(c.text)), want) << c.text;
  }
}

TEST(SiteTextTest, WordOrderIsThatOfCodePoints) {
  // Ё (U+0401) sorts before А (U+0410) although its Windows-1251 byte (0xA8)
  // is below А's (0xC0) too; Ў (0xA1, U+040E) sorts after Ё (0xA8) by code point.
  EXPECT_TRUE(WordLess(Win("ЁЖ"), Win("АБ")));
  EXPECT_TRUE(WordLess(Win("ЁЖ"), Win("ЎЖ")));
  EXPECT_TRUE(WordLess("ZZ", Win("АА")));
  EXPECT_TRUE(WordLess("AB", "ABC"));
  EXPECT_FALSE(WordLess("ABC", "AB"));
}

TEST(SiteTextTest, EscapingKeepsEveryTextInsideItsPlace) {
  const std::string hostile = "a\"b'c<d>e&f\\g\x01h\x1Bi\x7Fj\r\nk\tl";
  EXPECT_EQ(HtmlEscape(hostile), "a&quot;b&#39;c&lt;d&gt;e&amp;f\\ghij\r\nk\tl");
  std::string js;
  AppendJsString(js, hostile + "</script>");
  EXPECT_EQ(js, "a\\\"b'c\\x3Cd\\x3Ee&f\\\\g\\x01h\\x1Bi\\x7Fj\\x0D\\x0Ak\\x09l\\x3C/script\\x3E");
  EXPECT_EQ(XmlEscapeUtf8(hostile), "a&quot;b'c&lt;d&gt;e&amp;f\\ghij\r\nk\tl");
  EXPECT_EQ(XmlEscapeUtf8(Win("Ёж №1") + "\x98"), "Ёж №1");
  EXPECT_EQ(Win1251ToUtf8(Win("Привет")), "Привет");
}

TEST(SiteTextTest, FeedDatesAreRfc3339Days) {
  const std::pair<std::string, std::string> cases[] = {
      {"19970707", "1997-07-07T00:00:00Z"},
      {"20000229", "2000-02-29T00:00:00Z"},
      {"19000229", ""},
      {"20011301", ""},
      {"20010132", ""},
      {"        ", ""},
      {"2001", ""},
      {"2001O101", ""},
      {"00000101", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Rfc3339Day(in), out) << in;
}

TEST(SiteTextTest, NewestSnippetsPerAreaMergedByDateAdded) {
  auto doc = [](std::uint32_t area, std::uint32_t rec, const char* added) {
    SiteDoc d;
    d.area = area;
    d.recno = rec;
    d.added = added;
    return d;
  };
  // Area 0 in record order 1..4; its record 4 was added with an older date
  // than record 3 and still counts as its newest, so record 3 waits for it.
  const std::vector<SiteDoc> docs = {doc(0, 1, "20010101"), doc(0, 2, "20010102"),
                                     doc(0, 3, "20010301"), doc(0, 4, "20010201"),
                                     doc(1, 7, "20010301"), doc(1, 2, "20010105")};
  EXPECT_EQ(SelectWhatsNew(docs, 2, 50), (std::vector<std::size_t>{4, 3, 2, 5, 1, 0}));
  EXPECT_EQ(SelectWhatsNew(docs, 2, 3), (std::vector<std::size_t>{4, 3, 2}));
  // At most N from each area, N in all.
  EXPECT_EQ(SelectWhatsNew(docs, 2, 1), (std::vector<std::size_t>{4}));
  // A tie goes to the area listed first; a snippet without a date counts as
  // the oldest.
  EXPECT_EQ(SelectWhatsNew({doc(0, 1, "20010301"), doc(1, 1, "20010301")}, 2, 5),
            (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(SelectWhatsNew({doc(0, 1, "garbage"), doc(1, 1, "19800101")}, 2, 5),
            (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(SelectWhatsNew({}, 0, 5), std::vector<std::size_t>{});
}

TEST(SiteTextTest, KeysOfTheSiteParts) {
  const testing::fs::path dir = testing::fs::temp_directory_path() / "tov_site_keys";
  testing::fs::create_directories(dir);
  const std::string ini = (dir / "T.INI").string();
  struct Case {
    std::string lines;
    SiteOptions want;
  };
  SiteOptions url;
  url.site_url = "http://host:8080/x/";
  SiteOptions off;
  const Case cases[] = {
      {"Search = Yes\r\nwhatsnew=on\r\nWhatsNewCount = 7\r\nChangedOnly = 1\r\nDeleteGone = "
       "TRUE\r\n"
       "SiteURL = https://example.org/a;b\r\nSiteFrame = tpl\\frame.htm\r\n",
       [] {
         SiteOptions o;
         o.search = o.whats_new = o.changed_only = o.delete_gone = true;
         o.whats_new_count = 7;
         o.site_url = "https://example.org/a";  // ";" starts a comment
         o.frame = "tpl\\frame.htm";
         return o;
       }()},
      {"SiteURL = http://host:8080/x/   // the address\r\nWhatsNewCount = 0\r\n", url},
      {"Search = No\r\nWhatsNew = maybe\r\n; Search = Yes\r\nSearchX = Yes\r\n", off},
  };
  for (const Case& c : cases) {
    testing::WriteFile(ini, c.lines);
    RegisterSiteSettings();
    CONFIG(ini);
    EXPECT_EQ(Site.search, c.want.search) << c.lines;
    EXPECT_EQ(Site.whats_new, c.want.whats_new) << c.lines;
    EXPECT_EQ(Site.whats_new_count, c.want.whats_new_count) << c.lines;
    EXPECT_EQ(Site.changed_only, c.want.changed_only) << c.lines;
    EXPECT_EQ(Site.delete_gone, c.want.delete_gone) << c.lines;
    EXPECT_EQ(Site.site_url, c.want.site_url) << c.lines;
    EXPECT_EQ(Site.frame, c.want.frame) << c.lines;
  }
  SetExtraSettingHandler(nullptr);
  ResetSiteOptions();
  testing::fs::remove_all(dir);
}

}  // namespace
}  // namespace tov
