// Reading snippet sources: the strict UTF-8 to code page 866 conversion, the
// header grammar, the text rules and the checks across files of an area.
#include "packer/source.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "packer/cp866.h"
#include "packer/packer_test_util.h"

namespace tov::packer {
namespace {

using testing::TempDir;
using testing::WriteFile;

// glibc's converter is the reference for what each code page 866 byte means.
std::string IconvCp866ToUtf8(unsigned char byte) {
  // Opens a fresh converter for each byte; the conversion state is never carried from one call to
  // the next.
  iconv_t cd = iconv_open("UTF-8", "CP866");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* pin = in;
  char* pout = out;
  std::size_t nin = 1, nout = sizeof out;
  const std::size_t r = iconv(cd, &pin, &nin, &pout, &nout);
  iconv_close(cd);
  EXPECT_NE(r, static_cast<std::size_t>(-1)) << "byte " << int{byte};
  // Returns exactly the bytes iconv wrote, from the start of out up to where pout stopped.
  return std::string(out, pout);
}

// Control bytes are skipped, except the tab, because the strict converter refuses them. Every
// other byte must survive CP866 to UTF-8 via iconv and back through Utf8ToCp866Strict unchanged.
TEST(Utf8ToCp866Strict, EveryPrintableByteOfTheCodePageComesBackFromItsUtf8Form) {
  for (int b = 0; b < 256; ++b) {
    if ((b < 0x20 && b != '\t') || b == 0x7F) continue;
    const std::string utf8 = IconvCp866ToUtf8(static_cast<unsigned char>(b));
    const Cp866Result r = Utf8ToCp866Strict(utf8);
    ASSERT_TRUE(r.ok) << "byte " << b << ": " << r.error;
    EXPECT_EQ(r.text, std::string(1, static_cast<char>(b))) << "byte " << b;
  }
}

// column counts characters from 1, not bytes. In "Ж€" the euro sign is column 2 although two bytes
// come before it. A cut sequence names its lone byte. Overlong forms and surrogates are refused as
// malformed instead of being decoded. U+0085 is refused as a control character, just like U+0001
// and U+007F.
TEST(Utf8ToCp866Strict, RefusesWhatTheCodePageCannotHoldAndNamesTheColumn) {
  struct Case {
    std::string input;
    std::size_t column;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"ab\xE2\x80\x94"
       "c",
       3, "U+2014 '\xE2\x80\x94' has no code page 866 form"},  // em dash
      {"\xD0\x96\xE2\x82\xAC", 2, "U+20AC"},                   // Ж€
      {"x\x01", 2, "control character U+0001"},
      {"x\x7F", 2, "control character U+007F"},
      {"\xC2\x85", 1, "control character U+0085"},
      {"ok\xC3", 3, "malformed UTF-8 (byte 0xC3)"},  // cut sequence
      {"\xC0\xAF", 1, "malformed UTF-8"},            // overlong "/"
      {"\xED\xA0\x80", 1, "malformed UTF-8"},        // surrogate
      {"\xF0\x9F\x98\x80", 1, "U+1F600"},            // emoji
  };
  for (const Case& c : cases) {
    const Cp866Result r = Utf8ToCp866Strict(c.input);
    EXPECT_FALSE(r.ok) << c.input;
    EXPECT_EQ(r.column, c.column) << c.input;
    EXPECT_NE(r.error.find(c.message_part), std::string::npos) << r.error;
  }
}

// The tab passes through unchanged beside the converted Cyrillic text.
TEST(Utf8ToCp866Strict, KeepsTabsAndConvertsCyrillic) {
  const Cp866Result r = Utf8ToCp866Strict("\tЁлка ё №");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.text, "\t\xF0\xAB\xAA\xA0 \xF1 \xFC");
}

constexpr char kHeader[] =
    "From: Иван Петров\n"
    "Addr: 2:5020/1.2\n"
    "Subj: Пример\n"
    "Date: 1999-12-31\n";

// The path is always area/<name>, so messages start with "area/snip.txt:". Warnings go to a local
// vector when the caller does not ask for them.
Status Parse(const std::string& content, SnippetSource* s, const std::string& name = "snip.txt",
             std::vector<std::string>* warnings = nullptr) {
  std::vector<std::string> local;
  return ParseSnippet(std::filesystem::path("area") / name, content, s,
                      warnings ? warnings : &local);
}

// The date 1999-12-31 is stored as 19991231. Added takes the same value when absent. The project
// comes from the file name uppercased, so Qsort.txt gives QSORT.
TEST(ParseSnippet, FillsTheFieldsAndStoresTheTextWithCrLf) {
  SnippetSource s;
  const Status st = Parse(std::string(kHeader) +
                              "\n{>$ABOUT}\nОписание <b>x</b> & y\n{>$Description}\n"
                              "if (a < b && c > d) {}\n\n\n",
                          &s, "Qsort.txt");
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(s.from, "\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2");
  EXPECT_EQ(s.addr, "2:5020/1.2");
  EXPECT_EQ(s.date, "19991231");
  EXPECT_EQ(s.added, "19991231");  // Added: defaults to Date:
  EXPECT_EQ(s.project, "QSORT");   // from the file name
  EXPECT_TRUE(s.attachment.empty());
  // Before the description line the text is HTML as written; after it, code
  // whose & < > become entities. Trailing empty lines go, one CR LF stays.
  EXPECT_EQ(s.text,
            "{>$ABOUT}\r\n\x8E\xAF\xA8\xE1\xA0\xAD\xA8\xA5 <b>x</b> & y\r\n{>$Description}\r\n"
            "if (a &lt; b &amp;&amp; c &gt; d) {}\r\n");
}

// Without the description marker nothing is escaped, and CR LF line ends in the input are kept as
// they are.
TEST(ParseSnippet, TextWithoutDescriptionMarkerIsTakenAsWritten) {
  SnippetSource s;
  ASSERT_TRUE(Parse(std::string(kHeader) + "\r\n{>$ABOUT}\r\nline <br>\r\n", &s).ok());
  EXPECT_EQ(s.text, "{>$ABOUT}\r\nline <br>\r\n");
}

// Project names are uppercased, and an Attachment name becomes the project. A Project line is
// accepted only when it matches the attachment's name with or without its extension. The
// attachment must be a readable file named without a path, and an extension may have only 1 to 3
// characters.
TEST(ParseSnippet, ProjectAndAttachmentNames) {
  TempDir dir;
  WriteFile(dir.path() / "tool.zip", "PK\x03\x04 archive bytes");
  struct Case {
    std::string extra_headers;
    std::string file_name;
    std::string project;  // empty: an error is expected
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"Project: hexview\n", "snip.txt", "HEXVIEW", ""},
      {"Project: hex.doc\n", "snip.txt", "HEX.DOC", ""},
      {"Attachment: tool.zip\n", "snip.txt", "TOOL.ZIP", ""},
      {"Project: tool\nAttachment: tool.zip\n", "snip.txt", "TOOL.ZIP", ""},
      {"Project: other\nAttachment: tool.zip\n", "snip.txt", "", "differs from the attachment"},
      {"Attachment: missing.zip\n", "snip.txt", "", "is not a readable file"},
      {"Attachment: ../tool.zip\n", "snip.txt", "", "without a path"},
      {"", "toolongname.txt", "", "rename the file or add a Project: line"},
      {"Project: a/b\n", "snip.txt", "", "may hold only"},
      {"Project: name.html\n", "snip.txt", "", "1 to 3 characters after its point"},
  };
  for (const Case& c : cases) {
    SnippetSource s;
    std::vector<std::string> warnings;
    // ParseSnippet is called with the temporary folder's path so that Attachment: tool.zip
    // resolves to the file written there.
    const Status st =
        ParseSnippet(dir.path() / c.file_name, std::string(kHeader) + c.extra_headers + "\ntext\n",
                     &s, &warnings);
    if (c.project.empty()) {
      EXPECT_FALSE(st.ok()) << c.extra_headers;
      EXPECT_NE(st.message().find(c.error_part), std::string::npos) << st.message();
    } else {
      ASSERT_TRUE(st.ok()) << c.extra_headers << st.message();
      EXPECT_EQ(s.project, c.project);
    }
  }
}

TEST(ParseSnippet, FaultsNameFileAndLine) {
  const std::string body = "\ntext\n";
  const std::string subj52(52, 'x');
  const std::string cyr52 = [] {
    std::string s;
    for (int i = 0; i < 52; ++i) s += "Ж";
    return s;
  }();
  struct Case {
    std::string content;
    std::string expected;  // start of the message after "area/snip.txt:"
  };
  const std::vector<Case> cases = {
      {"Subj: s\nDate: 1999-01-01\n" + body, "3: the header FROM is missing"},
      {"From: a\nDate: 1999-01-01\n" + body, "3: the header SUBJ is missing"},
      {"From: a\nSubj: s\n" + body, "3: the header DATE is missing"},
      {"From: a\nSubj: s\nDate: 1999-02-29\n" + body,
       "3: DATE \"1999-02-29\" is not a date written YYYY-MM-DD"},
      {"From: a\nSubj: s\nDate: 31.12.1999\n" + body, "3: DATE \"31.12.1999\" is not a date"},
      {"From: a\nSubj: s\nDate: 2000-02-29\nAdded: 2000-13-01\n" + body,
       "4: ADDED \"2000-13-01\" is not a date"},
      {"From: a\nSubj: " + subj52 + "y\nDate: 1999-01-01\n" + body,
       "2: SUBJ has 53 characters; its field holds 52"},
      {"From: a\nSubj: " + cyr52 + "Ж\nDate: 1999-01-01\n" + body,
       "2: SUBJ has 53 characters; its field holds 52"},
      {"From: a\nFrom: b\n" + body, "2: header FROM given twice (first on line 1)"},
      {"From: a\nAuthor: b\n" + body, "2: unknown header \"Author\""},
      {"From: a\nno colon here\n" + body, "2: expected a header line"},
      {std::string(kHeader) + "\n", "5: no snippet text after the header"},
      {std::string(kHeader) + "\n{>$ABOUT}\n{archive = x.zip\n{>$Description}\n",
       "7: the marker {archive has no closing \"}\" on its line"},
      {std::string(kHeader) + "\n{>$description = docs/a.htm\n",
       "6: the marker {>$description has no closing"},
      {std::string(kHeader) + "\nline one\nbad \xE2\x80\x94 dash\n",
       "7: column 5: character U+2014 '\xE2\x80\x94' has no code page 866 form"},
      {"From: Jos\xC3\xA9\nSubj: s\nDate: 1999-01-01\n" + body,
       "1: column 10: character U+00E9 '\xC3\xA9' has no code page 866 form"},
  };
  for (const Case& c : cases) {
    SnippetSource s;
    const Status st = Parse(c.content, &s);
    ASSERT_FALSE(st.ok()) << c.content;
    // rfind with position 0 is a starts-with test: only a message beginning with the expected text
    // returns 0.
    EXPECT_EQ(st.message().rfind("area/snip.txt:" + c.expected, 0), 0u)
        << "got: " << st.message() << "\nwanted: area/snip.txt:" << c.expected;
  }
}

// 52 letters fill the field exactly, and each one becomes a single code page 866 byte.
TEST(ParseSnippet, SubjectOf52CyrillicLettersFits) {
  std::string subj;
  for (int i = 0; i < 52; ++i) subj += "ж";
  SnippetSource s;
  const Status st = Parse("From: a\nSubj: " + subj + "\nDate: 1999-01-01\n\ntext\n", &s);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(s.subj, std::string(52, '\xA6'));
}

TEST(ParseSnippet, WarnsAboutMarkerLikeTextInTheCode) {
  SnippetSource s;
  std::vector<std::string> warnings;
  const Status st = Parse(std::string(kHeader) +
                              "\n{>$ABOUT}\nabout\n{>$Description}\n"
                              "{ size of the buffer }\n{Size in bytes}\n",
                          &s, "snip.txt", &warnings);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("area/snip.txt:10: the code holds \"{SIZE\"", 0), 0u) << warnings[0];

  // With its own size marker first, the snippet's code is not mistaken for one.
  warnings.clear();
  // Here a {size = 3k} marker stands before the description, so the later "{Size" code line is not
  // taken for one and no warning is given.
  ASSERT_TRUE(Parse(std::string(kHeader) +
                        "\n{>$ABOUT}\n{size = 3k}\nabout\n{>$Description}\n{Size in bytes}\n",
                    &s, "snip.txt", &warnings)
                  .ok());
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST(ParseSnippet, RefusesATextLargerThanAMemo) {
  const std::string line(99, 'x');
  std::string text;
  while (text.size() <= 65520) text += line + "\n";
  SnippetSource s;
  const Status st = Parse(std::string(kHeader) + "\n" + text, &s);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("a snippet holds at most 65520"), std::string::npos) << st.message();
}

// Writes an area folder whose AREA.txt gives the identifier and a description. Each snippet file
// gets the shared header and its own text.
void WriteArea(const std::filesystem::path& dir, const std::string& folder, const std::string& id,
               const std::vector<std::string>& snippets) {
  WriteFile(dir / folder / "AREA.txt", "Id: " + id + "\nDescription: Area " + id + "\n");
  for (const std::string& name : snippets) {
    WriteFile(dir / folder / name, std::string(kHeader) + "\ntext of " + name + "\n");
  }
}

// The area in folder alpha comes before the one in zeta, and identifiers are uppercased. The
// snippets come out a before b although b was written first. The loose README.md and the .doc file
// inside an area are skipped.
TEST(ReadSourceTree, ReadsAreasAndSnippetsInNameOrder) {
  TempDir dir;
  WriteArea(dir.path(), "zeta", "z1", {"b.txt", "a.txt"});
  WriteArea(dir.path(), "alpha", "Al_2", {"one.txt"});
  WriteFile(dir.path() / "README.md", "not an area");
  WriteFile(dir.path() / "alpha" / "notes.doc", "not a snippet");
  SourceTree tree;
  const Status st = ReadSourceTree(dir.path(), &tree);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(tree.areas.size(), 2u);
  EXPECT_EQ(tree.areas[0].id, "AL_2");
  EXPECT_EQ(tree.areas[1].id, "Z1");
  ASSERT_EQ(tree.areas[1].snippets.size(), 2u);
  EXPECT_EQ(tree.areas[1].snippets[0].project, "A");
  EXPECT_EQ(tree.areas[1].snippets[1].project, "B");
}

// Each case builds its own tree in a fresh temporary folder. Identifiers clash regardless of case.
// Project X.ZIP gives the page x.htm, the same page as the file x.txt, and this is refused.
TEST(ReadSourceTree, FaultsAcrossFiles) {
  struct Case {
    std::string name;
    void (*make)(const std::filesystem::path&);
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"same identifier twice",
       [](const std::filesystem::path& d) {
         WriteArea(d, "a", "CPP", {"x.txt"});
         WriteArea(d, "b", "cpp", {"y.txt"});
       },
       "the area identifier CPP is already used by"},
      {"two snippets with one page name",
       [](const std::filesystem::path& d) {
         WriteArea(d, "a", "CPP", {"x.txt"});
         WriteFile(d / "a" / "y.txt", std::string(kHeader) + "Project: X.ZIP\n\ntext\n");
       },
       "gives the page x.htm, which"},
      {"folder without AREA.txt",
       [](const std::filesystem::path& d) { WriteFile(d / "a" / "x.txt", "text"); }, "no AREA.txt"},
      {"area without snippets",
       [](const std::filesystem::path& d) { WriteArea(d, "a", "CPP", {}); },
       "the area has no snippet files"},
      {"identifier too long",
       [](const std::filesystem::path& d) { WriteArea(d, "a", "NINECHARS", {"x.txt"}); },
       "AREA.txt:1: the area identifier \"NINECHARS\" needs 1 to 8"},
      {"identifier with a path",
       [](const std::filesystem::path& d) { WriteArea(d, "a", "..", {"x.txt"}); },
       "the area identifier \"..\""},
      {"description too long",
       [](const std::filesystem::path& d) {
         WriteFile(d / "a" / "AREA.txt", "Id: A\nDescription: " + std::string(53, 'd') + "\n");
         WriteFile(d / "a" / "x.txt", std::string(kHeader) + "\ntext\n");
       },
       "AREA.txt:2: DESCRIPTION has 53 characters; its field holds 52"},
      {"no area folders", [](const std::filesystem::path&) {}, "no area folders"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.make(dir.path());
    SourceTree tree;
    const Status st = ReadSourceTree(dir.path(), &tree);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_NE(st.message().find(c.error_part), std::string::npos) << c.name << ": " << st.message();
  }
}

// The example snippets must read without a single warning, and together they must hold at least
// one attachment and one Cyrillic text. The Cyrillic check is a byte search in the converted text.
TEST(ReadSourceTree, TheShippedExamplesAreCleanSources) {
  SourceTree tree;
  const Status st =
      ReadSourceTree(std::filesystem::path(TOV_SOURCE_DIR) / "examples/snippets", &tree);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_TRUE(tree.warnings.empty()) << tree.warnings.front();
  bool attachment = false, cyrillic = false;
  for (const AreaSource& a : tree.areas) {
    for (const SnippetSource& s : a.snippets) {
      attachment |= !s.attachment.empty();
      cyrillic |= s.text.find('\xAE') != std::string::npos;  // о
    }
  }
  EXPECT_TRUE(attachment);
  EXPECT_TRUE(cyrillic);
}

}  // namespace
}  // namespace tov::packer
