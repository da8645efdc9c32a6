/*
 * Tests how snippet memo text is prepared: `{marker value}` tags are removed from the memo, the
 * rest is split into an about part and a description part, the description URL, archive URL and
 * sizes are taken from markers, and the download and link fragments are built. Each case loads
 * memo text with SetMemoText, runs StripFromMemo or PrepareSnippetText, then reads the shared
 * globals: the two buffers with their sizes, DescriptionURL, ArchiveURL, Size, ArchiveSize,
 * Download, More and MoreInfo. These globals keep their values between calls, so each case must
 * start from a reset state.
 */
#include "lister/snippet.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fields.h"
#include "lister/lister_support.h"
#include "lister/templates.h"
#include "memo/memo.h"

namespace tov {
namespace {

using testing::MemoText;
using testing::SetMemoText;
using testing::Visible;

class SnippetTest : public ::testing::Test {
 protected:
  // Starts the memo, points the two buffers at fixed-capacity arrays, and clears Size.
  // DescriptionURL is seeded with text, so a case expecting an empty URL proves that
  // PrepareSnippetText clears it.
  void SetUp() override {
    MemoStartup();
    // The arrays are static, so the global pointers stay valid after SetUp returns and across
    // every test in the fixture.
    static std::uint8_t about[kAboutCapacity];
    static std::uint8_t descr[kDescrCapacity];
    AboutBuffer = about;
    DescrBuffer = descr;
    Size.clear();
    DescriptionURL = "left over from the snippet before";
  }
  // Reads exactly AboutSize bytes, because the buffer is not terminated.
  static std::string About() {
    return std::string(reinterpret_cast<char*>(AboutBuffer), AboutSize);
  }
  static std::string Descr() {
    return std::string(reinterpret_cast<char*>(DescrBuffer), DescrSize);
  }
};

// Marker names match case-insensitively. The value follows either "=" or a blank, with surrounding
// blanks dropped. Only the first marker is removed, and a missing closing brace takes the rest of
// the memo.
TEST_F(SnippetTest, StripFromMemoMarkers) {
  const struct {
    std::string text, marker, value, rest;
  } cases[] = {
      {"a{archive = files/x.zip}\r\nb", "{archive", "files/x.zip", "ab"},
      {"a{Archive=files/x.zip}\r\nb", "{archive", "files/x.zip", "ab"},
      {"a{size 12k} }\r\n\r\nb", "{size", "12k", "ab"},  // both line breaks go
      {"a{size=1}\nb", "{size", "1", "a\nb"},            // a lone LF stays
      {"a{size=1}\rb", "{size", "1", "a\rb"},            // a lone CR stays
      {"a{size=1}\r\r\nb", "{size", "1", "a\r\nb"},      // one pair: one character
      {"no marker", "{size", "", "no marker"},
      {"x{size=12", "{size", "12", "x"},  // no closing brace
      {"x{size", "{size", "", "x"},
      {"{size=a\r\nb}c", "{size", "a\r\nb", "c"},      // a value over a line break
      {"{size=1}{size=2}", "{size", "1", "{size=2}"},  // the first one only
  };
  for (const auto& c : cases) {
    SetMemoText(c.text);
    // The value starts as "old", so the cases without a value show that it is overwritten with an
    // empty string.
    std::string value = "old";
    StripFromMemo(c.marker, value);
    // Visible is applied before comparing, so CR and LF differences show up readably in a failure
    // message.
    EXPECT_EQ(Visible(value), Visible(c.value)) << Visible(c.text);
    EXPECT_EQ(Visible(MemoText()), Visible(c.rest)) << Visible(c.text);
  }
}

// A 300-character value keeps its first 255 characters, but the whole marker and its CRLF are
// still removed from the memo.
TEST_F(SnippetTest, LongValueKeepsItsFirst255Characters) {
  SetMemoText("{archive " + std::string(300, 'u') + "}\r\nrest");
  std::string value;
  StripFromMemo("{archive", value);
  EXPECT_EQ(value, std::string(255, 'u'));
  EXPECT_EQ(MemoText(), "rest");
}

struct TextCase {
  const char* name;
  std::string text;
  std::string about, descr, descr_url, archive_url, size;
};

TEST_F(SnippetTest, SplitsAboutAndDescription) {
  const TextCase cases[] = {
      {"typical",
       "junk\r\nmore junk\r\n{>$ABOUT}\r\nAbout it.\r\n{>$Description = "
       "docs/d.htm}\r\ncode\r\n\r\n",
       "About it.", "code", "docs/d.htm", "", ""},
      {"no about marker", "line 1\r\n{size=3k}\r\nline 2 \t\r\n", "", "line 1\r\nline 2", "", "",
       "3k"},
      {"about without description", "x\r\n{>$ABOUT}\r\nonly about\r\n", "only about", "", "", "",
       ""},
      {"about ending in three line breaks", "{>$ABOUT}\r\nab\r\n\r\n\r\n{>$Description}\r\ncd",
       "ab", "cd", "", "", ""},
      {"lower-case description marker", "{>$about}\r\nA\r\n{>$description=docs/page.htm}\r\nD", "A",
       "D", "docs/page.htm", "", ""},
      {"archive marker anywhere", "{>$ABOUT}\r\nA\r\n{Archive=files/x.zip}\r\n{>$Description}\r\nD",
       "A", "D", "", "files/x.zip", ""},
      {"empty text", "", "", "", "", "", ""},
      {"the marker takes every line break after it",
       "{>$ABOUT}\r\nA\r\n{>$Description}\r\n\r\nD\r\n", "A", "D", "", "", ""},
      {"leading blanks of the description stay", "{>$ABOUT}\r\nA\r\n{>$Description}\r\n  \r\nD\r\n",
       "A", "  \r\nD", "", "", ""},
      {"size cut to 12", "{size=1234567890123456}x", "", "x", "", "", "123456789012"},
      {"marker before the about marker goes with the junk", "{>$Description=u}\r\n{>$ABOUT}\r\nA",
       "A", "", "", "", ""},
      {"size marker before the archive marker", "{Size=5k}{archive=a.zip}\r\nx", "", "x", "",
       "a.zip", "5k"},
      {"size marker that only the archive marker's removal forms", "{siz{archive=u}e=9k}\r\nD", "",
       "D", "", "u", "9k"},
      {"braces of code before a marker", "int f() { return 0; }\r\n{size=2k}", "",
       "int f() { return 0; }", "", "", "2k"},
      {"cyrillic and box drawing converted", "{>$ABOUT}\r\n\x80\xF1\r\n{>$Description}\r\n\xC4\xB3",
       "\xC0\xB8", "-|", "", "", ""},
  };
  for (const auto& c : cases) {
    // The cases share one test body, so SetUp is called again to reset the globals the previous
    // case left behind.
    SetUp();
    SetMemoText(c.text);
    PrepareSnippetText();
    EXPECT_EQ(Visible(About()), Visible(c.about)) << c.name;
    EXPECT_EQ(Visible(Descr()), Visible(c.descr)) << c.name;
    EXPECT_EQ(DescriptionURL, c.descr_url) << c.name;
    EXPECT_EQ(ArchiveURL, c.archive_url) << c.name;
    EXPECT_EQ(Size, c.size) << c.name;
  }
}

// A Size that is already set is kept. The marker's "3k" goes to ArchiveSize instead.
TEST_F(SnippetTest, SizeOfTheArchiveFileWinsOverTheMarker) {
  Size = "7k";
  SetMemoText("{size=3k}x");
  PrepareSnippetText();
  EXPECT_EQ(Size, "7k");
  EXPECT_EQ(ArchiveSize, "3k");
}

// Without markers, the links use the $PROJECT$ placeholder. With archive and description markers,
// they use the given URLs. Without a description part, More and MoreInfo stay empty.
TEST_F(SnippetTest, Fragments) {
  SetMemoText("{>$ABOUT}\r\nA\r\n{>$Description}\r\nD");
  PrepareSnippetText();
  EXPECT_EQ(Download,
            "$SIZE$&nbsp;<A HREF=\"$PROJECT$.zip\"><img border=0 align=middle "
            "src=\"../img/dsk.gif\"></A>");
  EXPECT_EQ(More, "<A class=subheader href=\"$PROJECT$.htm\" target=_top>");
  EXPECT_EQ(
      MoreInfo,
      "<br><div align=\"right\"><A href=\"$PROJECT$.htm\" target=_top>...more info</A></div>");

  SetMemoText("{archive=f/x.zip}{>$ABOUT}\r\nA\r\n{>$Description=d/p.htm}\r\n");
  PrepareSnippetText();
  EXPECT_EQ(
      Download,
      "$SIZE$&nbsp;<A HREF=\"f/x.zip\"><img border=0 align=middle src=\"../img/dsk.gif\"></A>");
  EXPECT_EQ(More, "<A class=subheader href=\"d/p.htm\" target=_top>");
  EXPECT_EQ(MoreInfo,
            "<br><div align=\"right\"><A href=\"d/p.htm\" target=_top>...more info</A></div>");

  SetMemoText("{>$ABOUT}\r\nA");
  PrepareSnippetText();
  EXPECT_EQ(More, "");
  EXPECT_EQ(MoreInfo, "");
}

TEST_F(SnippetTest, NoLinkToAPageThatIsNotWritten) {
  // A project that is not a plain file name gets no page of its own.
  for (const char* project : {"../evil", "a\\b", "x/y", "C:cpp"}) {
    // Project is a global; it is cleared at the end so later tests do not see these values.
    Project = project;
    SetMemoText("{>$ABOUT}\r\nA\r\n{>$Description}\r\nD");
    PrepareSnippetText();
    EXPECT_EQ(More, "") << project;
    EXPECT_EQ(MoreInfo, "") << project;
    // A description URL is a link of its own and stays.
    SetMemoText("{>$ABOUT}\r\nA\r\n{>$Description=d/p.htm}\r\n");
    PrepareSnippetText();
    EXPECT_EQ(More, "<A class=subheader href=\"d/p.htm\" target=_top>") << project;
  }
  Project = "QSORT";
  SetMemoText("{>$ABOUT}\r\nA\r\n{>$Description}\r\nD");
  PrepareSnippetText();
  EXPECT_EQ(More, "<A class=subheader href=\"$PROJECT$.htm\" target=_top>");
  Project.clear();
}

TEST_F(SnippetTest, AboutLongerThanItsBufferIsCut) {
  // 40000 characters exceed kAboutCapacity, so AboutSize stops at the capacity. The description
  // after it is still found and parsed.
  SetMemoText("{>$ABOUT}\r\n" + std::string(40000, 'a') + "\r\n{>$Description}\r\nD");
  PrepareSnippetText();
  EXPECT_EQ(AboutSize, kAboutCapacity);
  EXPECT_EQ(Descr(), "D");
}

}  // namespace
}  // namespace tov
