// Runs of the built tov2htm on bases written in the test, on a base written
// by python3-dbf with StormLib-packed texts, and on a base written by
// another xBase engine; the pages are compared with tests/data/lister.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lister/site_support.h"
#include "lister/textbuf.h"

namespace tov::testing {
namespace {

std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// 27 records, two of them deleted: 25 snippets, pages of 10, 10 and 5.
std::vector<Snip> CppSnippets() {
  std::vector<Snip> v;
  for (int i = 0; i < 27; ++i) {
    Snip s;
    s.from = std::string("Author ") + static_cast<char>('A' + i % 5);
    s.addr = "2:5020/" + std::to_string(i);
    s.subj = "Subject " + Two((i * 7) % 27);
    s.date = "1999" + Two(1 + i % 12) + Two(1 + i);
    s.project = "CPP" + Two(i) + (i % 2 ? ".ZIP" : "");
    s.text = "junk line\r\n{>$ABOUT}\r\nAbout snippet " + std::to_string(i) +
             ".<br>\r\nSecond line.\r\n{>$Description}\r\nint f" + std::to_string(i) +
             "() { return " + std::to_string(i) + "; }\r\n\r\n";
    if (i % 5 == 0) s.text = "{>$ABOUT}\r\nAbout " + std::to_string(i) + " only.\r\n";
    if (i % 7 == 1) s.text += "{>$Description = docs/cpp" + Two(i) + ".htm}\r\nlinked\r\n";
    if (i == 3) s.project = "QSORT.ZIP";  // qsort.zip lies beside the pages
    if (i == 6) s.project = "";           // its page is named ".htm"
    if (i == 9) s.text = "{archive = files/x.zip}\r\n{Size=12k}\r\n" + s.text;
    if (i == 12) s.text = "";
    s.deleted = i == 4 || i == 15;
    v.push_back(s);
  }
  return v;
}

std::vector<Snip> AsmSnippets() {
  return {
      {"Иван Петров", "2:5030/7", "Сортировка №1", "19980315", "SORT1.ZIP",
       "Заголовок\r\n{>$ABOUT}\r\nБыстрая сортировка: Ёж, ёлка.\r\n{>$Description}\r\n"
       "┌───┐\r\n│ x │  mov ax, bx\r\n└───┘\r\n",
       false},
      {"Пётр", "", "Рамка ╔═╗", "", "FRAME",
       "{>$ABOUT}\r\nРамки: ╔═╗║╚╝ и ░▒▓█\r\n{>$Description}\r\n╔═╗\r\n╚═╝ ¤°√№\r\n", false},
      {"Anna", "", "Без описания", "20000229", "NODESC", "{>$ABOUT}\r\nТолько about.\r\n", false},
  };
}

// 21 snippets while the main table counts 15: three pages written, two in
// the navigation.
std::vector<Snip> PascalSnippets() {
  std::vector<Snip> v;
  for (int i = 0; i < 21; ++i)
    v.push_back({"Wirth", "", "Unit " + Two(i), "19870101", "PAS" + Two(i),
                 "{>$ABOUT}\r\nPascal unit " + std::to_string(i) + ".\r\n", false});
  return v;
}

void WriteSiteBase(const Workspace& ws) {
  const fs::path base = ws.dir() / "base";
  WriteMainTable(base, {{"CPP", "C and C++", "25"},
                        {"PASCAL", "Pascal", "15"},
                        {"ASM", "Ассемблер", "3"},
                        {"BASIC", "Basic", "2"},
                        {"SOUND", "Sound", ""},
                        {"../EVIL", "Outside", "1"}});
  WriteWorkTable(base, "CPP", CppSnippets());
  WriteWorkTable(base, "ASM", AsmSnippets());
  WriteWorkTable(base, "PASCAL", PascalSnippets());
  WriteWorkTable(base, "BASIC", {{"x", "", "y", "", "B1", "{>$ABOUT}\r\nb\r\n", false}});
  for (const char* area : {"cpp", "asm", "pascal", "sound"})
    fs::create_directories(ws.dir() / "www" / area);
  fs::create_directories(ws.dir() / "imp");
  fs::create_directories(ws.dir() / "ext");
  WriteFile(ws.dir() / "www/cpp/qsort.zip", std::string(3000, 'z'));
}

bool Has(const std::string& out, const std::string& text) {
  return out.find(text) != std::string::npos;
}

TEST(SiteTest, EveryAreaWithIndexAndSnippetPages) {
  Workspace ws("all");
  ws.CopyTemplates();
  ws.WriteIni();
  WriteSiteBase(ws);
  const RunResult r = ws.Run("'*' /a /Bogus");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "      TOVEK HTML Lister")) << r.out;
  EXPECT_TRUE(Has(r.out, "Making Area List ...ok.")) << r.out;
  EXPECT_TRUE(Has(r.out, "Listing of CPP:    25 ok.")) << r.out;
  EXPECT_TRUE(Has(r.out, "Listing of PASCAL:    21 ok.")) << r.out;
  EXPECT_TRUE(Has(r.out, "Listing of ASSEMBLER:     3 ok.")) << r.out;
  EXPECT_TRUE(Has(r.out, "Listing of SOUND:  ok.")) << r.out;
  EXPECT_FALSE(Has(r.out, "Listing of BASIC")) << r.out;  // no directory for it
  EXPECT_TRUE(Has(r.out, "\"../evil\" skipped")) << r.out;
  EXPECT_TRUE(Has(r.out, "All Done.")) << r.out;
  EXPECT_FALSE(fs::exists(ws.dir() / "evil")) << "wrote outside the list directory";
  ExpectSameTree(ws.dir() / "www", "site", ".htm");
}

TEST(SiteTest, OneAreaInAnotherCaseSortedBySubject) {
  Workspace ws("sorted");
  ws.CopyTemplates();
  ws.WriteIni();
  WriteSiteBase(ws);
  const RunResult r = ws.Run("Cpp /S");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Listing of CPP:    25 ok.")) << r.out;
  EXPECT_FALSE(Has(r.out, "Listing of ASSEMBLER")) << r.out;
  EXPECT_FALSE(fs::exists(ws.dir() / "www/sources.htm"));
  ExpectSameTree(ws.dir() / "www", "sorted", ".htm");
}

// A snippet page that cannot be created (a directory stands in its place)
// or written (its name leads to a device that takes no bytes) is reported
// as the list pages report theirs, the listing goes on and the run ends
// with status 2: on one thread, with the writer's thread and with
// change-only writes.
TEST(SiteTest, SnippetPagesThatCannotBeWrittenAreReported) {
  const struct {
    const char* name;
    const char* ini;
  } cases[] = {
      {"one thread", "Jobs = 0\r\n"},
      {"writer thread", "Jobs = 1\r\n"},
      {"change-only writes", "Jobs = 1\r\nChangedOnly = Yes\r\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws("pagefail" + std::to_string(++n));
    ws.CopyTemplates();
    ws.WriteIni(c.ini);
    WriteSiteBase(ws);
    fs::create_directories(ws.dir() / "www/cpp/cpp07.htm");
    fs::create_symlink("/dev/full", ws.dir() / "www/cpp/cpp08.htm");
    const RunResult r = ws.Run("cpp /B");
    EXPECT_EQ(r.status, 2) << r.out;
    const std::size_t create = r.out.find("\nError. Cannot create www\\cpp\\cpp07.htm\n");
    const std::size_t write = r.out.find("\nError. Cannot write www\\cpp\\cpp08.htm\n");
    ASSERT_NE(create, std::string::npos) << r.out;
    ASSERT_NE(write, std::string::npos) << r.out;
    EXPECT_LT(create, write) << r.out;  // in the order of the pages
    EXPECT_TRUE(Has(r.out, "Listing of CPP:    25 ok.")) << r.out;
    EXPECT_TRUE(Has(r.out, "All Done.")) << r.out;
    // The pages before and after them and the list pages are written.
    for (const char* page : {"cpp/cpp02.htm", "cpp/cpp09.htm", "cpp/cpp26.htm", "cpp/index3.htm"})
      EXPECT_EQ(ReadFile(ws.dir() / "www" / page),
                ReadFile(fs::path(TOV_SOURCE_DIR) / "tests/data/lister/site" / page))
          << page;
  }
}

TEST(SiteTest, UnknownAreaStillWritesTheIndexPage) {
  Workspace ws("unknown");
  ws.CopyTemplates();
  ws.WriteIni("Snipets = 0\r\n");
  WriteSiteBase(ws);
  const RunResult r = ws.Run("nosuch /A");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "All Done.")) << r.out;
  EXPECT_EQ(ws.Files("www"), (std::vector<std::string>{"cpp/qsort.zip", "sources.htm"}));
  // The same index page as the full run (an unusable page size gives 10).
  EXPECT_EQ(ReadFile(ws.dir() / "www/sources.htm"),
            ReadFile(fs::path(TOV_SOURCE_DIR) / "tests/data/lister/site/sources.htm"));
}

// Start-up: configuration, work directories, templates, "Nothing to do.".
TEST(StartUpTest, EarlyEndsAndQuestions) {
  enum Setup {
    kNoIni,
    kIniIsDirectory,
    kNoWorkDirs,
    kReady,
    kNoTemplate,
    kBigTemplate,
    kNoAreaList,
    kNoListDir
  };
  const struct {
    const char* name;
    Setup setup;
    std::string args, input;
    int status;
    std::string says;
    std::vector<std::string> created, absent;
  } cases[] = {
      {"no INI", kNoIni, "'*' /A", "", 1, "*** File TOV2HTM.INI not found!", {}, {"www"}},
      {"INI is a directory",
       kIniIsDirectory,
       "'*'",
       "",
       1,
       "*** Open error of \"TOV2HTM.INI\"",
       {},
       {"www"}},
      {"work directories created",
       kNoWorkDirs,
       "",
       "\r\r\r",
       0,
       "Nothing to do.",
       {"base", "imp", "ext", "www"},
       {}},
      {"work directories refused with Esc",
       kNoWorkDirs,
       "cpp /A",
       "\x1b",
       0,
       "Sorry, No work directories :-(",
       {"www"},
       {"base", "imp", "ext", "www/sources.htm"}},
      {"work directories refused by end of input",
       kNoWorkDirs,
       "cpp",
       "",
       0,
       "Sorry, No work directories :-(",
       {},
       {"base", "imp", "ext"}},
      {"/A alone", kReady, "/A", "", 0, "Nothing to do.", {"www"}, {"www/sources.htm"}},
      {"template missing",
       kNoTemplate,
       "'*' /A",
       "",
       1,
       "*** File tpl\\msg.hdr not found!",
       {},
       {"www/sources.htm"}},
      {"template too large",
       kBigTemplate,
       "'*' /A",
       "",
       1,
       "tpl\\msg.hdr is larger than 65520",
       {},
       {"www/sources.htm"}},
      {"area list missing",
       kNoAreaList,
       "'*' /A",
       "",
       1,
       "*** File tpl\\areas.lst not found!",
       {},
       {"www/sources.htm"}},
      {"ListDir not set",
       kNoListDir,
       "'*' /A /B",
       "",
       1,
       "Error: ListDir is not set in TOV2HTM.INI; no page is written.",
       {},
       {"www"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws("startup");
    ws.CopyTemplates();
    switch (c.setup) {
      case kNoIni:
        break;
      case kIniIsDirectory:
        fs::create_directories(ws.dir() / "TOV2HTM.INI");
        break;
      case kNoWorkDirs:
        ws.WriteIni();
        break;
      case kReady:
      case kNoTemplate:
      case kBigTemplate:
      case kNoAreaList:
      case kNoListDir:
        ws.WriteIni();
        WriteSiteBase(ws);
        break;
    }
    if (c.setup == kNoListDir) {
      fs::remove_all(ws.dir() / "www");
      std::string ini = ReadFile(ws.dir() / "TOV2HTM.INI");
      ini.erase(ini.find("ListDir = www\r\n"), std::string("ListDir = www\r\n").size());
      WriteFile(ws.dir() / "TOV2HTM.INI", ini);
    }
    if (c.setup == kNoTemplate) fs::remove(ws.dir() / "tpl/MSG.HDR");
    if (c.setup == kBigTemplate) WriteFile(ws.dir() / "tpl/MSG.HDR", std::string(65521, 'x'));
    if (c.setup == kNoAreaList) fs::remove(ws.dir() / "tpl/AREAS.LST");
    const RunResult r = ws.Run(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(Has(r.out, c.says)) << r.out;
    for (const auto& p : c.created) EXPECT_TRUE(fs::exists(ws.dir() / p)) << p;
    for (const auto& p : c.absent) EXPECT_FALSE(fs::exists(ws.dir() / p)) << p;
    EXPECT_FALSE(Has(r.out, "All Done.")) << r.out;
  }
}

TEST(StartUpTest, HelpAndVersion) {
  Workspace ws("help");
  RunResult r = ws.Run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r.out, "tov2htm [area] [/A] [/B] [/S]")) << r.out;
  r = ws.Run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r.out, "tov2htm 1.")) << r.out;
  EXPECT_TRUE(ws.Files("").empty());
}

// Damaged files of one area: the area is reported or listed as far as it
// can be read, the other areas are listed, and the run ends; with status 2
// when the area's table could not be opened.
TEST(BadBaseTest, DamagedAreaIsReportedAndTheRunGoesOn) {
  const struct {
    const char* name;
    const char* file;
    std::size_t offset;  // where the damage starts
    std::string bytes;   // what is written there; empty: cut the file there
    int status;
  } cases[] = {
      {"table header", "ASM.dbf", 0, std::string(64, '\xff'), 2},
      {"table cut short", "ASM.dbf", 40, "", 2},
      {"memo blocks overwritten", "ASM.fpt", 512, std::string(1024, '\x5a'), 0},
      {"memo file cut short", "ASM.fpt", 520, "", 0},
      {"memo header", "ASM.fpt", 0, std::string(8, '\xff'), 0},
      {"index garbage", "asm.cdx", 0, std::string(2048, '\x13'), 0},  // built by the first run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws("bad");
    ws.CopyTemplates();
    ws.WriteIni();
    WriteSiteBase(ws);
    if (std::string(c.file) == "asm.cdx") {
      const RunResult first = ws.Run("asm /S");  // builds the index
      ASSERT_EQ(first.status, 0) << first.out;
    }
    const fs::path f = ws.dir() / "base" / c.file;
    std::string bytes = ReadFile(f);
    ASSERT_GT(bytes.size(), c.offset);
    if (c.bytes.empty()) {
      bytes.resize(c.offset);
    } else {
      bytes.replace(c.offset, std::min(c.bytes.size(), bytes.size() - c.offset), c.bytes);
    }
    WriteFile(f, bytes);
    const RunResult r = ws.Run("'*' /B /S");
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(Has(r.out, "Listing of ASSEMBLER: Error. Cannot open"), c.status == 2) << r.out;
    if (std::string(c.file) == "asm.cdx") {
      // The order cannot be used: said after the area's line, which a pipe
      // gets once.
      EXPECT_TRUE(Has(r.out,
                      "Listing of ASSEMBLER:     3 ok.\nMsgOrder = 2 cannot be used for "
                      "base\\asm.dbf (base/asm.cdx: "))
          << r.out;
    }
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = r.out.find("Listing of ASSEMBLER", at)) != std::string::npos;
         ++at) {
      ++lines;
    }
    EXPECT_EQ(lines, 1u) << r.out;
    EXPECT_TRUE(Has(r.out, "Listing of CPP:    25 ok.")) << r.out;
    EXPECT_TRUE(Has(r.out, "All Done.")) << r.out;
    EXPECT_EQ(ReadFile(ws.dir() / "www/cpp/index3.htm"),
              ReadFile(fs::path(TOV_SOURCE_DIR) / "tests/data/lister/sorted/cpp/index3.htm"));
  }
}

// A main table that cannot be opened or read stops the run with status 1
// before any page is written: the site of the last run stays as it was.
TEST(BadBaseTest, DamagedMainTableStopsBeforeAnyPage) {
  const struct {
    const char* name;
    std::size_t offset;
    std::string bytes;  // empty: cut the file there
    const char* says;
  } cases[] = {
      {"header longer than the file", 8, std::string(2, '\xff'), "cannot open the main table"},
      {"cut inside the header", 40, "", "cannot open the main table"},
      // 193 header bytes and 95 per record: the third of six records is cut.
      {"cut inside the records", 193 + 95 * 2 + 10, "", "cannot open the main table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws("badmain");
    ws.CopyTemplates();
    ws.WriteIni();
    WriteSiteBase(ws);
    const RunResult first = ws.Run("'*' /A /B");
    ASSERT_EQ(first.status, 0) << first.out;
    std::map<std::string, std::string> site;
    for (const std::string& f : ws.Files("www")) site[f] = ReadFile(ws.dir() / "www" / f);
    ASSERT_FALSE(site["sources.htm"].empty());

    const fs::path main = ws.dir() / "base" / "TOVEK.dbf";
    std::string bytes = ReadFile(main);
    if (c.bytes.empty()) {
      bytes.resize(c.offset);
    } else {
      bytes.replace(c.offset, c.bytes.size(), c.bytes);
    }
    WriteFile(main, bytes);
    const RunResult r = ws.Run("'*' /A /B");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, std::string("Error: ") + c.says + " base\\TOVEK.dbf: ")) << r.out;
    EXPECT_FALSE(Has(r.out, "Making Area List")) << r.out;
    std::map<std::string, std::string> after;
    for (const std::string& f : ws.Files("www")) after[f] = ReadFile(ws.dir() / "www" / f);
    EXPECT_EQ(after, site);
  }
}

// An area order whose index cannot be opened is said, and the areas are
// listed in record order.
TEST(BadBaseTest, UnusableAreaOrderIsSaid) {
  Workspace ws("areaorder");
  ws.CopyTemplates();
  ws.WriteIni("AreaOrder = 2\r\n");
  WriteSiteBase(ws);
  ASSERT_EQ(ws.Run("'*'").status, 0);  // builds the main table's index
  ASSERT_TRUE(fs::exists(ws.dir() / "base" / "TOVEK.cdx"));
  WriteFile(ws.dir() / "base" / "TOVEK.cdx", std::string(1024, '\x13'));
  const RunResult r = ws.Run("'*' /A");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "AreaOrder = 2 cannot be used for base\\TOVEK.dbf (")) << r.out;
  EXPECT_TRUE(Has(r.out, "areas in record order.")) << r.out;
  EXPECT_TRUE(Has(r.out, "Listing of CPP:    25 ok.")) << r.out;
}

// A base written by python3-dbf, texts packed by StormLib's implode.
TEST(ForeignWriterTest, PythonDbfBaseWithStormLibTexts) {
  Workspace ws("pydbf");
  ws.CopyTemplates();
  ws.WriteIni();
  const std::string script = std::string(TOV_SOURCE_DIR) + "/tests/lister/make_pydbf_base.py";
  ASSERT_EQ(
      std::system(
          ("/usr/bin/python3 '" + script + "' '" + (ws.dir() / "base").string() + "'").c_str()),
      0)
      << "python3-dbf and libstorm-dev are needed";
  for (const char* d : {"www/pyarea", "imp", "ext"}) fs::create_directories(ws.dir() / d);
  WriteFile(ws.dir() / "www/pyarea/pyone.zip", std::string(5000, 'p'));
  const RunResult r = ws.Run("PYAREA /A /B");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Listing of PYAREA:     3 ok.")) << r.out;
  ExpectSameTree(ws.dir() / "www", "pydbf", ".htm");
}

// The base of another xBase engine: every snippet page shows the description
// part of the text it was packed from, converted for the page.
TEST(ForeignWriterTest, EngineBaseShowsThePackedTexts) {
  const fs::path fixture = fs::path(TOV_TEST_DATA) / "fixtures/foreign-base";
  Workspace ws("foreign");
  ws.CopyTemplates();
  WriteFile(ws.dir() / "tpl/MSG.HDR", "$DESCR$");
  ws.WriteIni();
  fs::copy(fixture / "base", ws.dir() / "base");
  for (const auto& e : fs::directory_iterator(ws.dir() / "base"))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  for (const char* d : {"www/asm", "www/cpp", "www/pascal", "imp", "ext"})
    fs::create_directories(ws.dir() / d);

  // Which text each record holds, read by python3-dbf and StormLib's explode.
  const std::string oracle = std::string(TOV_SOURCE_DIR) + "/tests/lister/foreign_oracle.py";
  const std::string map_file = (ws.dir() / "oracle.txt").string();
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + oracle + "' '" + fixture.string() + "' > '" +
                         map_file + "'")
                            .c_str()),
            0);
  std::map<std::string, std::string> expected;  // page -> text file
  std::istringstream lines(ReadFile(map_file));
  std::string area, project, text;
  while (lines >> area >> project >> text) {
    if (project == "-") project.clear();
    std::string raw = ReadFile(fixture / "texts" / text);
    // The description part: what follows the description marker's line,
    // without trailing blanks and line breaks.
    const std::size_t marker = raw.find("{>$Description");
    if (marker == std::string::npos) continue;  // no page from this record
    if (raw.find("{>$ABOUT}") == std::string::npos) {
      // Without an about part the description starts at the top of the text;
      // these fixture texts hold only marker lines there.
      std::istringstream head(raw.substr(0, marker));
      for (std::string line; std::getline(head, line);)
        ASSERT_TRUE(line.rfind("{archive", 0) == 0 || line.rfind("{size", 0) == 0)
            << text << ": " << line;
    }
    std::size_t start = raw.find('}', marker) + 1;
    while (start < raw.size() && (raw[start] == '\r' || raw[start] == '\n')) ++start;
    std::string part = raw.substr(start);
    while (!part.empty() && std::string(" \t\r\n").find(part.back()) != std::string::npos)
      part.pop_back();
    if (part.empty()) continue;
    expected[area + "/" + project + ".htm"] = ConvertStr(part, &Dos2Win);
  }
  ASSERT_FALSE(expected.empty());

  const RunResult r = ws.Run("'*' /B");
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> pages;
  for (const auto& name : ws.Files("www"))
    if (name.find("index") == std::string::npos) pages.push_back(name);
  std::vector<std::string> want;
  for (const auto& [name, body] : expected) want.push_back(name);
  EXPECT_EQ(pages, want);
  for (const auto& [name, body] : expected)
    EXPECT_EQ(FromCp1251(ReadFile(ws.dir() / "www" / name)), FromCp1251(body)) << name;
}

// ---- The keys beyond the list pages: change-only writes, search, what's new

// Writes a work table anew (table, memo and index file replaced). The new
// table is written under a name of its own and then renamed into place:
// written again under the same name in this process, it loses its first
// record.
void RewriteWorkTable(const Workspace& ws, const std::string& name,
                      const std::vector<Snip>& snips) {
  static int round = 0;
  const std::string fresh = "NEW" + std::to_string(++round);
  WriteWorkTable(ws.dir() / "base", fresh, snips);
  fs::remove(ws.dir() / "base" / (name + ".cdx"));
  for (const char* ext : {".dbf", ".fpt"})
    fs::rename(ws.dir() / "base" / (fresh + ext), ws.dir() / "base" / (name + ext));
}

// Modification time (ns) of every file below dir.
std::map<std::string, long long> Times(const fs::path& dir) {
  std::map<std::string, long long> t;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      t[fs::relative(e.path(), dir).string()] = e.last_write_time().time_since_epoch().count();
  return t;
}

std::vector<std::string> ChangedBetween(const std::map<std::string, long long>& a,
                                        const std::map<std::string, long long>& b) {
  std::vector<std::string> out;
  for (const auto& [name, t] : b) {
    const auto it = a.find(name);
    if (it == a.end() || it->second != t) out.push_back(name);
  }
  for (const auto& [name, t] : a)
    if (b.count(name) == 0) out.push_back(name + " (removed)");
  return out;
}

TEST(ChangedOnlyTest, SameSiteThenNothingWrittenThenOnlyTheChangedPages) {
  Workspace ws("changed");
  ws.CopyTemplates();
  ws.WriteIni("ChangedOnly = Yes\r\n");
  WriteSiteBase(ws);
  RunResult r = ws.Run("'*' /a /B");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Listing of CPP:    25 ok.")) << r.out;
  EXPECT_TRUE(Has(r.out, "Listing of PASCAL:    21 ok.")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"../evil\" skipped")) << r.out;
  // The pages are those of a run without the key, byte for byte.
  ExpectSameTree(ws.dir() / "www", "site", ".htm");
  const auto first = Times(ws.dir() / "www");

  r = ws.Run("'*' /a /B");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Pages written: 0,")) << r.out;
  EXPECT_TRUE(Has(r.out, "Listing of CPP:    25 ok.")) << r.out;
  EXPECT_EQ(ChangedBetween(first, Times(ws.dir() / "www")), std::vector<std::string>{});

  // One snippet's subject changes: its page and the list page that shows it.
  std::vector<Snip> cpp = CppSnippets();
  cpp[11].subj = "Changed subject";
  RewriteWorkTable(ws, "CPP", cpp);
  r = ws.Run("'*' /a /B");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Pages written: 2,")) << r.out;
  EXPECT_EQ(ChangedBetween(first, Times(ws.dir() / "www")),
            (std::vector<std::string>{"cpp/cpp11.htm", "cpp/index2.htm", "tov2htm.lst"}));
  EXPECT_TRUE(Has(FromCp1251(ReadFile(ws.dir() / "www/cpp/cpp11.htm")), "Changed subject"));

  // The same run over the same pages under /S: the pages are those of the
  // sorted fixture.
  Workspace sorted("changed_sorted");
  sorted.CopyTemplates();
  sorted.WriteIni("ChangedOnly = Yes\r\n");
  WriteSiteBase(sorted);
  r = sorted.Run("Cpp /S");
  EXPECT_EQ(r.status, 0) << r.out;
  ExpectSameTree(sorted.dir() / "www", "sorted", ".htm");
}

TEST(ChangedOnlyTest, PagesOfGoneSnippetsAndAreasAreReportedAndDeletedOnRequest) {
  Workspace ws("gone");
  ws.CopyTemplates();
  ws.WriteIni("ChangedOnly = Yes\r\n");
  WriteSiteBase(ws);
  fs::create_directories(ws.dir() / "www/basic");
  RunResult r = ws.Run("'*' /a /B");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(fs::exists(ws.dir() / "www/cpp/cpp11.htm"));
  ASSERT_TRUE(fs::exists(ws.dir() / "www/basic/index.htm"));
  WriteFile(ws.dir() / "www/cpp/mine.htm", "a page the lister did not write");

  // Snippet 11 is deleted and the area BASIC leaves the main table.
  std::vector<Snip> cpp = CppSnippets();
  cpp[11].deleted = true;
  RewriteWorkTable(ws, "CPP", cpp);
  WriteMainTable(ws.dir() / "base2", {{"CPP", "C and C++", "24"},
                                      {"PASCAL", "Pascal", "15"},
                                      {"ASM", "Ассемблер", "3"},
                                      {"SOUND", "Sound", ""}});
  fs::remove(ws.dir() / "base/TOVEK.cdx");
  fs::rename(ws.dir() / "base2/TOVEK.dbf", ws.dir() / "base/TOVEK.dbf");
  r = ws.Run("'*' /a /B");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Gone: www\\cpp\\cpp11.htm")) << r.out;
  EXPECT_TRUE(Has(r.out, "Gone: www\\basic\\index.htm")) << r.out;
  EXPECT_FALSE(Has(r.out, "mine.htm")) << r.out;
  EXPECT_FALSE(Has(r.out, "Gone: www\\pascal")) << r.out;
  EXPECT_TRUE(fs::exists(ws.dir() / "www/cpp/cpp11.htm"));
  EXPECT_TRUE(fs::exists(ws.dir() / "www/basic/index.htm"));

  // A run over one area says nothing of the others.
  r = ws.Run("asm /B");
  EXPECT_FALSE(Has(r.out, "Gone: www\\cpp")) << r.out;

  // A page list edited by hand cannot lead the deletion out of ListDir.
  WriteFile(ws.dir() / "victim.htm", "keep");
  WriteFile(ws.dir() / "www/tov2htm.lst",
            ReadFile(ws.dir() / "www/tov2htm.lst") +
                "../victim.htm\t0\t4\t0\ncpp/../../victim.htm\t0\t4\t0\n/victim.htm\t0\t4\t0\n");
  ws.WriteIni("ChangedOnly = Yes\r\nDeleteGone = Yes\r\n");
  r = ws.Run("'*' /a /B");
  EXPECT_TRUE(fs::exists(ws.dir() / "victim.htm"));
  EXPECT_FALSE(Has(r.out, "victim")) << r.out;
  EXPECT_TRUE(Has(r.out, "Deleted (gone): www\\cpp\\cpp11.htm")) << r.out;
  EXPECT_TRUE(Has(r.out, "Deleted (gone): www\\basic\\index.htm")) << r.out;
  EXPECT_FALSE(fs::exists(ws.dir() / "www/cpp/cpp11.htm"));
  EXPECT_FALSE(fs::exists(ws.dir() / "www/basic/index.htm"));
  EXPECT_TRUE(fs::exists(ws.dir() / "www/cpp/mine.htm"));
  EXPECT_TRUE(fs::exists(ws.dir() / "www/cpp/cpp13.htm"));
  r = ws.Run("'*' /a /B");
  EXPECT_FALSE(Has(r.out, "Gone")) << r.out;
  EXPECT_TRUE(Has(r.out, "Pages written: 0,")) << r.out;
}

// The JavaScript string literals of text, decoded ("\x3C", "\"", "\\").
std::vector<std::string> JsStrings(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    std::string s;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') {
        ++i;
        if (text[i] == 'x') {
          s.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          s.push_back(text[i]);
        }
      } else {
        EXPECT_GE(static_cast<unsigned char>(text[i]), 0x20) << "raw control byte in a string";
        s.push_back(text[i]);
      }
    }
    out.push_back(s);
  }
  return out;
}

TEST(SearchAndNewsTest, HostileTextsStayInsideTheirPagesIndexAndFeed) {
  Workspace ws("hostile");
  ws.CopyTemplates();
  ws.WriteIni(
      "Search = Yes\r\nWhatsNew = Yes\r\nWhatsNewCount = 3\r\n"
      "SiteURL = https://example.org/snips   // the site's address\r\n");
  const std::string subj = "A \"quoted\" <script>alert(1)</script> & \x01\x1B end";
  const std::string word(300, 'w');
  std::vector<Snip> snips = {
      {"O'Brien <x>", "", subj, "20010203", "HOSTILE",
       "{>$ABOUT}\r\nAbout <b>bold</b> & \"q\" \x02 ]]> </summary>\r\n{>$Description}\r\n" + word +
           " ЖЁЛТЫЙ\r\n",
       false},
      {"Иван", "", "Второй", "20020304", "SECOND",
       "{>$ABOUT}\r\nВторой.\r\n{>$Description}\r\nint main() {}\r\n", false},
  };
  fs::create_directories(ws.dir() / "www/cpp");
  fs::create_directories(ws.dir() / "imp");
  fs::create_directories(ws.dir() / "ext");
  WriteMainTable(ws.dir() / "base", {{"CPP", "C & <C++>", "2"}});
  WriteWorkTable(ws.dir() / "base", "CPP", snips);
  RunResult r = ws.Run("'*' /a /b");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Making search ... 2 snippets ok.")) << r.out;
  EXPECT_TRUE(Has(r.out, "Making what's new ... 2 snippets ok.")) << r.out;

  // The index: every string decodes back to its text; the subject is there
  // whole and the long word is cut to the word limit.
  const std::string index = ReadFile(ws.dir() / "www/srchidx.js");
  EXPECT_EQ(index.find("</script"), std::string::npos);
  const std::vector<std::string> strings = JsStrings(index);
  EXPECT_NE(std::find(strings.begin(), strings.end(), subj), strings.end());
  EXPECT_NE(std::find(strings.begin(), strings.end(), "O'Brien <x>"), strings.end());
  ASSERT_FALSE(strings.empty());
  ASSERT_GE(strings.size(), 4u);
  const std::string words = " " + strings[strings.size() - 3] + " ";
  EXPECT_TRUE(Has(words, " " + std::string(24, 'W') + " ")) << words;
  EXPECT_FALSE(Has(words, std::string(25, 'W'))) << words;
  EXPECT_TRUE(Has(FromCp1251(words), "ЖЁЛТЫЙ")) << FromCp1251(words);

  // The pages: the subject only as escaped text.
  for (const char* page : {"www/whatsnew.htm"}) {
    const std::string html = ReadFile(ws.dir() / page);
    EXPECT_FALSE(Has(html, "<script>alert")) << page;
    EXPECT_TRUE(Has(html, "A &quot;quoted&quot; &lt;script&gt;alert(1)&lt;/script&gt; &amp;  end"))
        << html;
  }
  // Search box and link where the templates have no place for them: after <body>.
  EXPECT_TRUE(Has(ReadFile(ws.dir() / "www/sources.htm"), "action=\"search.htm\""));
  EXPECT_TRUE(Has(ReadFile(ws.dir() / "www/sources.htm"), "href=\"whatsnew.htm\""));
  EXPECT_TRUE(Has(ReadFile(ws.dir() / "www/cpp/index.htm"), "action=\"../search.htm\""));

  // The feed: well-formed, the rules of the format, newest first, absolute links.
  const std::string feed = ReadFile(ws.dir() / "www/whatsnew.xml");
  EXPECT_LT(feed.find("<title>Второй</title>"), feed.find("<title>A &quot;quoted"));
  EXPECT_TRUE(Has(feed, "href=\"https://example.org/snips/cpp/second.htm\"")) << feed;
  EXPECT_TRUE(Has(feed, "<updated>2002-03-04T00:00:00Z</updated>")) << feed;
  const std::string check = "/usr/bin/python3 '" + std::string(TOV_SOURCE_DIR) +
                            "/tests/lister/check_feed.py' '" +
                            (ws.dir() / "www/whatsnew.xml").string() + "' 2 > '" +
                            (ws.dir() / "feed.log").string() + "' 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << ReadFile(ws.dir() / "feed.log");

  // Without a site address the links are relative to the feed.
  ws.WriteIni("Search = Yes\r\nWhatsNew = Yes\r\n");
  r = ws.Run("'*' /a /b");
  EXPECT_TRUE(Has(ReadFile(ws.dir() / "www/whatsnew.xml"), "href=\"cpp/second.htm\""));
  EXPECT_EQ(std::system(check.c_str()), 0) << ReadFile(ws.dir() / "feed.log");

  // A run over one area leaves search and what's new as they are.
  const auto before = Times(ws.dir() / "www");
  r = ws.Run("cpp /b");
  EXPECT_TRUE(Has(r.out, "not written")) << r.out;
  EXPECT_EQ(ReadFile(ws.dir() / "www/srchidx.js").empty(), false);
  for (const std::string& f : ChangedBetween(before, Times(ws.dir() / "www")))
    EXPECT_TRUE(f.rfind("cpp/", 0) == 0) << f;
}

TEST(SearchAndNewsTest, MacrosVanishWhenTheirPartIsOff) {
  Workspace ws("macros");
  ws.CopyTemplates();
  ws.WriteIni("ChangedOnly = Yes\r\n");
  WriteFile(ws.dir() / "tpl/INDEX.HDR",
            ReadFile(ws.dir() / "tpl/INDEX.HDR") + "[$SEARCH$|$WHATSNEW$]");
  WriteSiteBase(ws);
  RunResult r = ws.Run("'*' /a");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string index = ReadFile(ws.dir() / "www/sources.htm");
  EXPECT_TRUE(Has(index, "[|]")) << index;
  EXPECT_FALSE(fs::exists(ws.dir() / "www/search.htm"));
  EXPECT_FALSE(fs::exists(ws.dir() / "www/whatsnew.htm"));

  ws.WriteIni("Search = Yes\r\nWhatsNew = Yes\r\nSiteFrame = tpl\\frame.htm\r\n");
  WriteFile(ws.dir() / "tpl/FRAME.HTM", "<title>$TITLE$</title>$WHATSNEW$\r\n$CONTENT$");
  r = ws.Run("'*' /a");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(ReadFile(ws.dir() / "www/sources.htm"),
                  "[<form class=\"tov-search\" action=\"search.htm\""));
  const std::string search = ReadFile(ws.dir() / "www/search.htm");
  EXPECT_EQ(search.rfind("<title>Search</title><a class=\"tov-new\" href=\"whatsnew.htm\">", 0), 0u)
      << search;
  // The index page got the macros' box once, not a second one after <body>.
  EXPECT_EQ(ReadFile(ws.dir() / "www/sources.htm").find("tov-site-tools"), std::string::npos);

  WriteFile(ws.dir() / "tpl/FRAME.HTM", "");
  fs::remove(ws.dir() / "tpl/FRAME.HTM");
  r = ws.Run("'*' /a");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "*** File tpl\\frame.htm not found!")) << r.out;
}

}  // namespace
}  // namespace tov::testing
