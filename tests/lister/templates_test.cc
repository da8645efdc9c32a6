/*
 * Tests the template macro expansion that rewrites the shared memo buffer: page navigation, area
 * macros, snippet macros, and reading template files from disk. The Prepare functions read globals
 * such as the page counters, area names, snippet fields and the about and description buffers, so
 * the fixture sets all of them before any call. Each test writes a template with SetMemoText,
 * calls one Prepare function and compares the memo with the expected text. ReadBuffer is tested on
 * its own, against real files in a temporary folder.
 */
#include "lister/templates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/fields.h"
#include "lister/lister_support.h"
#include "lister/snippet.h"
#include "lister/textbuf.h"
#include "memo/memo.h"

namespace tov {
namespace {

using testing::MemoText;
using testing::SetMemoText;
using testing::Visible;

// Expected navigation texts are built from this value, so they hold whatever bytes the Dos2Win
// table produces. The fixture also stores it in PageHeader.
const std::string kNav = ConvertStr(
    "<TR><TD class=page colspan=3 "
    "align=right>\x91\xE2\xE0\xA0\xAD\xA8\xE6\xEB:&nbsp;&gt;&gt;&nbsp;<b>",
    &Dos2Win);
// Tail that follows the last page link in every expected navigation text below.
const std::string kEnd = "</b></TD></TR>\r\n";

class TemplatesTest : public ::testing::Test {
 protected:
  // Resets every global the Prepare functions read, so each test, and each case that calls it
  // again, starts from one known state. MemoStartup runs first so the memo is ready before a
  // template is written into it.
  void SetUp() override {
    MemoStartup();
    // Static, so AboutBuffer and DescrBuffer keep pointing at live storage after the fixture
    // object is gone.
    static std::uint8_t about[kAboutCapacity];
    static std::uint8_t descr[kDescrCapacity];
    AboutBuffer = about;
    DescrBuffer = descr;
    PageHeader = kNav;
    RealAreaName = "cpp";
    AreaID = "CPP";
    AreaDescr = "C\xAF\xAB\xEE\xE1";  // "Cплюс" in code page 866
    AreaMsgCounter = "25";
    MaxPageNum = 3;
    PageNum = 1;
    From = "\x88\xA2\xA0\xAD";  // Иван
    Addr = "2:5020/1";
    // The subject carries a $DATE$ so SnippetMacros can show that a macro brought in by $SUBJ$ is
    // still expanded.
    Subj = "Sort $DATE$";
    Date = "01.02.1999";
    Project = "qsort";
    Size = "";
    Download = More = MoreInfo = DescriptionURL = "";
    AboutSize = DescrSize = 0;
  }
  // Callers keep s within kAboutCapacity bytes. The length is stored in 16 bits.
  void SetAbout(std::string_view s) {
    std::memcpy(AboutBuffer, s.data(), s.size());
    AboutSize = static_cast<std::uint16_t>(s.size());
  }
  // Same as SetAbout, bounded by kDescrCapacity.
  void SetDescr(std::string_view s) {
    std::memcpy(DescrBuffer, s.data(), s.size());
    DescrSize = static_cast<std::uint16_t>(s.size());
  }
};

// The current page is written as plain text and every other page as a link: page 1 goes to
// index.htm and page N to indexN.htm, each followed by &nbsp;. The macro is matched in any case.
// With one page or none, the macro is removed and nothing is written. Only the first occurrence is
// expanded, so the second $Page$ in the two-macro case stays.
TEST_F(TemplatesTest, PageNavigationOnEachPage) {
  const struct {
    int max_page, page;
    std::string text, expected;
  } cases[] = {
      {3, 1, "[$Page$]",
       "[" + kNav + "1&nbsp;<A href=\"index2.htm\">2</A>&nbsp;<A href=\"index3.htm\">3</A>&nbsp;" +
           kEnd + "]"},
      {3, 2, "[$Page$]",
       "[" + kNav + "<A href=\"index.htm\">1</A>&nbsp;2&nbsp;<A href=\"index3.htm\">3</A>&nbsp;" +
           kEnd + "]"},
      {3, 3, "[$page$]",
       "[" + kNav + "<A href=\"index.htm\">1</A>&nbsp;<A href=\"index2.htm\">2</A>&nbsp;3&nbsp;" +
           kEnd + "]"},
      // A page beyond the counted ones marks no page as current.
      {2, 3, "$PAGE$",
       kNav + "<A href=\"index.htm\">1</A>&nbsp;<A href=\"index2.htm\">2</A>&nbsp;" + kEnd},
      {1, 1, "a$Page$b", "ab"},
      {0, 1, "a$Page$b", "ab"},
      {2, 1, "$Page$|$Page$",
       kNav + "1&nbsp;<A href=\"index2.htm\">2</A>&nbsp;" + kEnd + "|$Page$"},
      {3, 1, "no macro", "no macro"},
  };
  for (const auto& c : cases) {
    MaxPageNum = c.max_page;
    PageNum = c.page;
    SetMemoText(c.text);
    PreparePageNum();
    EXPECT_EQ(Visible(MemoText()), Visible(c.expected)) << c.text << " max " << c.max_page;
  }
}

// 40000 links cannot fit in kMaxMemoSize bytes, so PreparePageNum must stop once an insert is
// refused instead of looping. The memo must stay within the limit and still begin with the header.
TEST_F(TemplatesTest, NavigationStopsWhenTheBufferIsFull) {
  testing::CountMemoFull refusals;
  MaxPageNum = 40000;
  PageNum = 1;
  SetMemoText("$Page$");
  PreparePageNum();  // must end, with the pages that fit
  EXPECT_GE(refusals.count(), 1);
  EXPECT_LE(refusals.count(), 2);
  EXPECT_LE(Memo_Size, kMaxMemoSize);
  EXPECT_EQ(MemoText().rfind(kNav, 0), 0u);
}

// $AREALOW$ takes RealAreaName, $AREAID$ takes AreaID, $AREADESCR$ takes AreaDescr converted
// through Dos2Win, and $MSGCOUNTER$ takes AreaMsgCounter. These match in exact case only, so
// $areaid$ stays. The trailing $Page$ vanishes because MaxPageNum is 1, which shows that
// PrepareAreaBuffer also runs the page step.
TEST_F(TemplatesTest, AreaMacros) {
  MaxPageNum = 1;
  SetMemoText("$AREALOW$/$AREAID$/$areaid$/$AREADESCR$/$MSGCOUNTER$/$AREAID$$Page$");
  PrepareAreaBuffer();
  EXPECT_EQ(MemoText(), "cpp/CPP/$areaid$/C\xEF\xEB\xFE\xF1/25/CPP");
}

// An empty Size or description gives &nbsp; for their macros, and area macros are left for
// PrepareAreaBuffer. $ABOUT$ and $DESCR$ replace only their first exact-case occurrence, and
// inserted text is not scanned again. Order matters in the meta case: $METADESCR$ gets the about
// text with each <br> plus CRLF turned into &#10;, while $ABOUT$ is inserted afterwards and keeps
// its <br>. A <br> without a following CR stays.
TEST_F(TemplatesTest, SnippetMacros) {
  const struct {
    const char* name;
    std::string size, descr_url, descr, about, text, expected;
  } cases[] = {
      {"subject holds $DATE$", "", "", "", "", "$SUBJ$", "Sort 01.02.1999"},
      {"names converted", "", "", "", "", "$FROM$|$ADDR$", "\xC8\xE2\xE0\xED|2:5020/1"},
      {"no size", "", "", "", "", "$DOWNLOAD$|$SIZE$", "&nbsp;|&nbsp;"},
      {"no description", "", "", "", "", "$MORE$|$MOREINFO$", "&nbsp;|&nbsp;"},
      {"area macros stay", "", "", "", "", "$AREAID$ $Page$", "$AREAID$ $Page$"},
      {"only the description", "", "", "int main;\r\n", "", "$DESCR$", "int main;\r\n"},
      {"meta and body", "", "", "", "one<br>\r\ntwo", "<meta $METADESCR$>\r\n$ABOUT$",
       "<meta one&#10;two>\r\none<br>\r\ntwo"},
      {"template <br> lines change too", "", "", "", "", "a<br>\r\nb<br>", "a&#10;b<br>"},
      {"first only", "", "", "D", "A", "$ABOUT$$ABOUT$$descr$$DESCR$", "A$ABOUT$D$DESCR$"},
      {"inserted text keeps macros", "", "", "x$SUBJ$", "", "$DESCR$", "x$SUBJ$"},
  };
  for (const auto& c : cases) {
    // Restores the fixture globals, so no case sees the sizes or buffers of the one before.
    SetUp();
    Size = c.size;
    DescriptionURL = c.descr_url;
    SetDescr(c.descr);
    SetAbout(c.about);
    SetMemoText(c.text);
    PrepareMsgBuffer();
    EXPECT_EQ(Visible(MemoText()), Visible(c.expected)) << c.name;
  }
}

// With Size and a description set, the three fragments replace their macros, and the $SIZE$ and
// $PROJECT$ inside them are expanded too, unlike text brought in by $DESCR$.
TEST_F(TemplatesTest, DownloadAndMoreFragmentsExpandCompletely) {
  Size = "12k";
  Download = "$SIZE$&nbsp;<A HREF=\"$PROJECT$.zip\">x</A>";
  More = "<A href=\"$PROJECT$.htm\">";
  MoreInfo = "[$PROJECT$]";
  SetDescr("body");
  SetMemoText("$DOWNLOAD$|$MORE$|$MOREINFO$");
  PrepareMsgBuffer();
  EXPECT_EQ(MemoText(), "12k&nbsp;<A HREF=\"qsort.zip\">x</A>|<A href=\"qsort.htm\">|[qsort]");
}

// A description as long as its whole buffer is cut so that the memo ends exactly at kMaxMemoSize
// and the template's closing '>' survives. No insert is refused.
TEST_F(TemplatesTest, LongTextsAreCutAtTheLimit) {
  testing::CountMemoFull refusals;
  std::string big(kDescrCapacity, 'd');
  SetDescr(big);
  SetMemoText("<$DESCR$>");
  PrepareMsgBuffer();
  EXPECT_EQ(Memo_Size, kMaxMemoSize);
  EXPECT_EQ(MemoText().substr(0, 2), "<d");
  EXPECT_EQ(MemoText().back(), '>');
  EXPECT_EQ(refusals.count(), 0);
}

TEST(ReadBufferTest, FilesOfEveryKind) {
  namespace fs = std::filesystem;
  // The process id keeps the folders of concurrent runs apart.
  const fs::path dir = fs::temp_directory_path() / ("tov_tpl_" + std::to_string(::getpid()));
  fs::create_directories(dir / "ADIR");
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  };
  // The name on disk is upper case, while the lookup below uses lower case. The content is 19
  // bytes, including the CRLF.
  write("AREA.HDR", "<h1>$AREAID$</h1>\r\n");
  write("EMPTY.TPL", "");
  // Exactly kTemplateMax bytes is accepted, and one byte more is refused with kInvalidArgument.
  write("MAX.TPL", std::string(kTemplateMax, 'm'));
  write("BIG.TPL", std::string(kTemplateMax + 1, 'b'));
  const struct {
    std::string name;
    Status::Code result;
    std::size_t size;
  } cases[] = {
      {(dir / "area.hdr").string(), Status::Code::kOk, 19},  // found whatever the case
      {(dir / "EMPTY.TPL").string(), Status::Code::kOk, 0},
      {(dir / "MAX.TPL").string(), Status::Code::kOk, kTemplateMax},
      {(dir / "BIG.TPL").string(), Status::Code::kInvalidArgument, 0},
      {(dir / "NONE.TPL").string(), Status::Code::kNotFound, 0},
      {(dir / "ADIR").string(), Status::Code::kIOError, 0},
      {"", Status::Code::kNotFound, 0},
  };
  for (const auto& c : cases) {
    // Non-null and non-zero on entry, so the checks show that ReadBuffer resets both on failure
    // and on an empty file.
    std::uint8_t* buffer = reinterpret_cast<std::uint8_t*>(1);
    std::uint16_t size = 1;
    EXPECT_EQ(ReadBuffer(c.name, buffer, size).code(), c.result) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
    EXPECT_EQ(buffer == nullptr, c.size == 0) << c.name;
    // Frees the array ReadBuffer allocated; on the null left by failures, delete[] does nothing.
    delete[] buffer;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tov
