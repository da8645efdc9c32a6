// The site written with several threads (Jobs = 1, 3) against the one
// written by a single thread (Jobs = 0): the same console output and status
// and the same files, byte for byte, also for texts that cannot be unpacked
// and for snippet pages that do not fit the text buffer or cannot be created,
// with the search index and what's new made from the same snippets.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lister/site_support.h"
#include "memo/memo.h"
#include "workarea/dbapi.h"

namespace tov::testing {
namespace {

std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string Text(int i, std::size_t body_lines) {
  std::string t = "{>$ABOUT}\r\nAbout " + std::to_string(i) + ".<br>\r\n{>$Description}\r\n";
  for (std::size_t k = 0; k < body_lines; ++k)
    t += "int f" + std::to_string(k) + "() { return " + std::to_string(i * k) + "; }\r\n";
  return t;
}

// 23 snippets: list pages of 10, 10 and 3.
std::vector<Snip> GoodSnippets() {
  std::vector<Snip> v;
  for (int i = 0; i < 23; ++i) {
    Snip s{"Author " + Two(i),
           "2:5020/" + std::to_string(i),
           "Subject " + Two(i),
           "2001" + Two(1 + i % 12) + "15",
           "G" + Two(i),
           Text(i, 40 + 37 * i),
           false};
    if (i == 5 || i == 7) s.subj = "A subject long enough not to fit the page " + Two(i);
    if (i == 7) s.project = "BLOCKED";  // its page is a directory
    if (i == 8) s.project = "A/B";      // not a plain file name
    if (i == 19) s.project = "G12";     // one page name twice: the later page stays
    v.push_back(s);
  }
  return v;
}

// 14 snippets; the texts of some are replaced by streams that cannot be
// unpacked whole (below).
std::vector<Snip> MixedSnippets() {
  std::vector<Snip> v;
  for (int i = 0; i < 14; ++i) {
    Snip s{"Mixed " + Two(i),
           "",
           "Mixed subject, long enough not to fit " + Two(i),
           "19990101",
           "M" + Two(i),
           Text(100 + i, 20 + 11 * i),
           false};
    v.push_back(s);
  }
  return v;
}

// Record number -> stored TEXT bytes that replace the packed text.
std::map<std::uint32_t, std::string> BadTexts() {
  MemoStartup();
  const std::string text = Text(7, 400);
  std::memcpy(Memo, text.data(), text.size());
  Memo_Size = static_cast<std::uint16_t>(text.size());
  EXPECT_TRUE(PackMemo());
  const std::string packed(reinterpret_cast<const char*>(Memo_Pack),
                           static_cast<std::size_t>(Memo_PackSize));
  std::string flipped = packed;
  for (std::size_t k = 40; k < flipped.size(); k += 7) flipped[k] = static_cast<char>(~flipped[k]);
  return {
      {2, packed.substr(0, packed.size() / 2)},     // cut short
      {3, "\x07\x09not an implode stream at all"},  // bad header
      {5, std::string("\x00\x06", 2)},              // shorter than any stream
      {9, flipped},                                 // damaged inside
      {10, packed.substr(0, 6)},
      {13, packed.substr(0, packed.size() - 3)},  // end code missing
  };
}

void ReplaceTexts(const fs::path& table, const std::map<std::uint32_t, std::string>& texts) {
  ASSERT_TRUE(Use(table.string(), "MIXED", true)) << EngineError();
  for (const auto& [rec, bytes] : texts) {
    Go(rec);
    MemoSave("TEXT", bytes.data(), static_cast<std::int32_t>(bytes.size()));
    Replace();
  }
  Use("", "", false);
}

struct Written {
  RunResult run;
  std::map<std::string, std::string> files;
};

// big_page: a snippet page template that fills most of the text buffer, so
// that long subjects no longer fit it.
Written WriteSite(int jobs, bool big_page) {
  Workspace ws("jobs" + std::to_string(jobs) + (big_page ? "big" : ""));
  ws.CopyTemplates();
  if (big_page) {
    std::string tpl = ReadFile(ws.dir() / "tpl/MSG.HDR");
    tpl.insert(tpl.find("<pre>"), std::string(65400 - tpl.size(), ' '));
    WriteFile(ws.dir() / "tpl/MSG.HDR", tpl);
  }
  // Search and what's new keep every snippet listed: their files are
  // compared too.
  ws.WriteIni("Jobs = " + std::to_string(jobs) + "\r\nSearch = Yes\r\nWhatsNew = Yes\r\n");
  const fs::path base = ws.dir() / "base";
  WriteMainTable(base, {{"CPP", "Good texts", "23"}, {"ASM", "Some texts damaged", "14"}});
  WriteWorkTable(base, "CPP", GoodSnippets());
  WriteWorkTable(base, "ASM", MixedSnippets());
  ReplaceTexts(base / "ASM", BadTexts());
  for (const char* area : {"cpp", "asm"}) fs::create_directories(ws.dir() / "www" / area);
  fs::create_directories(ws.dir() / "www/cpp/blocked.htm");
  WriteFile(ws.dir() / "www/cpp/g04.zip", std::string(3000, 'z'));  // its size is shown
  fs::create_directories(ws.dir() / "imp");
  fs::create_directories(ws.dir() / "ext");
  Written site;
  site.run = ws.Run("'*' /A /B");
  for (const std::string& f : ws.Files("www")) site.files[f] = ReadFile(ws.dir() / "www" / f);
  return site;
}

TEST(JobsTest, SeveralThreadsWriteTheSiteOfOne) {
  for (bool big_page : {false, true}) {
    SCOPED_TRACE(big_page ? "snippet pages that do not fit" : "usual snippet pages");
    const Written one = WriteSite(0, big_page);
    // The snippet page blocked by a directory is reported: status 2.
    ASSERT_EQ(one.run.status, 2) << one.run.out;
    // The cases the comparison is about are there.
    EXPECT_NE(one.run.out.find("\nError. Cannot create www\\cpp\\blocked.htm\n"), std::string::npos)
        << one.run.out;
    EXPECT_NE(one.run.out.find("Listing of ASSEMBLER: "), std::string::npos) << one.run.out;
    EXPECT_NE(one.run.out.find("\"a/b\" skipped"), std::string::npos) << one.run.out;
    EXPECT_EQ(one.files.count("cpp/g03.htm"), 1U);
    EXPECT_NE(one.files.at("cpp/g12.htm").find("Subject 19"), std::string::npos);
    EXPECT_EQ(one.files.count("srchidx.js"), 1U);
    EXPECT_EQ(one.files.count("asm/m02.htm"), 0U);  // nothing unpacked: no page
    EXPECT_EQ(one.files.count("asm/m01.htm"), 1U);  // the part before the cut
    EXPECT_EQ(one.run.out.find("Memo too big") != std::string::npos, big_page) << one.run.out;
    for (int jobs : {1, 3}) {
      SCOPED_TRACE("Jobs = " + std::to_string(jobs));
      const Written many = WriteSite(jobs, big_page);
      EXPECT_EQ(many.run.status, one.run.status);
      EXPECT_EQ(many.run.out, one.run.out);
      ASSERT_EQ(many.files.size(), one.files.size());
      for (const auto& [name, bytes] : one.files) {
        const auto it = many.files.find(name);
        ASSERT_NE(it, many.files.end()) << name;
        EXPECT_TRUE(it->second == bytes) << name << " differs";
      }
    }
  }
}

}  // namespace
}  // namespace tov::testing
