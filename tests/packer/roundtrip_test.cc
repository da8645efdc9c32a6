// tovekpack as a program: sources packed, the packet applied by tovek00,
// the base listed by tov2htm, and the snippet texts found in the pages.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "packer/packer_test_util.h"

namespace tov::packer {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Folder holding the built tovekpack, tovek00 and tov2htm programs. Each is started by its full
// path, so the tests do not depend on PATH.
const std::string kBin = TOV_BIN_DIR;
// The INI files and page templates in this folder are copied into each work folder before the
// programs run there.
const std::string kExamples = std::string(TOV_SOURCE_DIR) + "/examples";

// status stays -1 when popen fails or the child does not exit normally. A test can therefore tell
// "could not run" apart from any real exit code.
struct RunResult {
  int status = -1;
  std::string output;  // standard output and error
};

// Runs the command through the shell with standard error joined to standard output. It reads the
// pipe until end of file, then lets pclose wait for the child, so the exit status is only known
// after all output is taken.
RunResult RunCommand(const std::string& command) {
  RunResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
  // pclose gives a wait status rather than the exit code. A child killed by a signal is turned
  // into -1 instead of a code.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Wraps the path in single quotes so the shell passes a folder with spaces as one argument.
std::string Quote(const fs::path& p) {
  return std::string(1, '\'').append(p.string()).append(1, '\'');
}

// The Windows-1251 form of UTF-8 text, as the pages hold it.
std::string ToCp1251(const std::string& utf8) {
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  std::string in = utf8;
  // CP1251 uses one byte per character, and each UTF-8 character takes at least one byte. An
  // output buffer the size of the input is therefore always large enough.
  std::string out(in.size(), '\0');
  char* pin = in.data();
  char* pout = out.data();
  std::size_t nin = in.size(), nout = out.size();
  const std::size_t r = iconv(cd, &pin, &nin, &pout, &nout);
  iconv_close(cd);
  // A failed conversion records a non-fatal failure naming the text, yet still returns whatever
  // part was converted.
  EXPECT_NE(r, static_cast<std::size_t>(-1)) << utf8;
  // nout is the space iconv left unused. Cutting it off leaves only the converted bytes.
  out.resize(out.size() - nout);
  return out;
}

// Names are lowercased before comparing, so a file matches whatever case the programs wrote it in.
// The error_code overload makes a missing folder yield no entries and false instead of throwing.
bool AnyFileNamed(const fs::path& dir, const std::string& lower_name) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == lower_name) return true;
  }
  return false;
}

// One code line holding Cyrillic letters, an ampersand and angle brackets. The round trip thus
// checks the code page conversion and the HTML escaping at once.
constexpr char kCode[] = "    std::vector<int> v;  // Ёжик & 42";

// Builds one area, rtrip, with two snippets. Its two snippets match the "Snipets added:2" and "2
// snippets in 1 area" texts expected later.
void WriteSources(const fs::path& src) {
  WriteFile(src / "rt" / "AREA.txt", "Id: rtrip\nDescription: Проверка туда и обратно\n");
  WriteFile(src / "rt" / "first.txt",
            "From: Пётр Иванов\n"
            "Addr: 2:5020/9.9\n"
            "Subj: Первый: шаблон vector\n"
            "Date: 2000-05-06\n"
            "\n"
            "{>$ABOUT}\n"
            "Короткое описание, строка первая.\n"
            "{>$Description}\n"
            "#include <vector>\n" +
                std::string(kCode) + "\n");
  // 1500 bytes of archive, which the attachment's page is expected to show as 1k.
  WriteFile(src / "rt" / "tool.zip", std::string(1500, 'z'));
  WriteFile(src / "rt" / "tool.txt",
            "From: Anna\nSubj: Second with archive\nDate: 2000-05-07\nAttachment: tool.zip\n\n"
            "{>$ABOUT}\nThe archive has it all.\n{>$Description}\nint main() { return 0; }\n");
}

// The steps must run in this order: tov2htm lists the base that tovek00 built from the packet that
// tovekpack wrote.
TEST(TovekpackProgram, RoundTripThroughUpdaterAndListerKeepsTheTexts) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  const fs::path work = dir.path() / "work";
  WriteSources(src);
  fs::create_directories(work);
  // Every later program runs after cd into work, so its INI files and templates must sit there.
  for (const char* f : {"TOV2HTM.INI", "READER.INI"}) fs::copy(kExamples + "/" + f, work / f);
  for (const auto& e : fs::directory_iterator(kExamples + "/templates")) {
    fs::copy(e.path(), work / e.path().filename());
  }
  // The area list uses a CR LF line end, like the other DOS-style inputs.
  WriteFile(work / "AREAS.LST", "RTRIP\r\n");

  RunResult r = RunCommand(kBin + "/tovekpack " + Quote(src) + " " + Quote(work));
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(fs::exists(work / "TOVEK00.dbf")) << r.output;

  // Eight carriage returns are piped in, so whatever tovek00 reads from standard input gets Enter
  // presses instead of waiting on a terminal.
  r = RunCommand("cd " + Quote(work) + " && printf '\\r\\r\\r\\r\\r\\r\\r\\r' | " + kBin +
                 "/tovek00");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Snipets added:2"), std::string::npos) << r.output;
  // After a successful update the packet is gone from the work folder and the area's table exists
  // under base.
  EXPECT_FALSE(AnyFileNamed(work, "tovek00.dbf")) << "the updater took the packet";
  EXPECT_TRUE(AnyFileNamed(work / "base", "rtrip.dbf")) << r.output;

  fs::create_directories(work / "site" / "rtrip");
  // The archive is placed in the area's page folder, beside the pages that link it.
  fs::copy(src / "rt" / "tool.zip", work / "site" / "rtrip" / "tool.zip");
  // Standard input from /dev/null keeps the lister from ever waiting for a key.
  r = RunCommand("cd " + Quote(work) + " && " + kBin + "/tov2htm rtrip /A /B < /dev/null");
  ASSERT_EQ(r.status, 0) << r.output;

  // The pages are in CP1251, so the expected texts are converted before searching.
  const std::string index = ReadFile(work / "site" / "sources.htm");
  EXPECT_NE(index.find(ToCp1251("Проверка туда и обратно")), std::string::npos) << index;
  EXPECT_NE(index.find("rtrip/index.htm"), std::string::npos) << index;

  const std::string list = ReadFile(work / "site" / "rtrip" / "index.htm");
  EXPECT_NE(list.find(ToCp1251("Первый: шаблон vector")), std::string::npos) << list;
  EXPECT_NE(list.find(ToCp1251("Пётр Иванов")), std::string::npos);
  EXPECT_NE(list.find(ToCp1251("Короткое описание, строка первая.")), std::string::npos);
  // A Date of 2000-05-06 is listed as day.month.year.
  EXPECT_NE(list.find("06.05.2000"), std::string::npos);

  // The code comes back line for line, escaped for HTML by tovekpack.
  const std::string page = ReadFile(work / "site" / "rtrip" / "first.htm");
  // The two code lines come back joined by CR LF. The & became &amp; and the angle brackets became
  // &lt; and &gt;.
  EXPECT_NE(page.find(ToCp1251("#include &lt;vector&gt;\r\n    std::vector&lt;int&gt; v;  // "
                               "Ёжик &amp; 42")),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(ToCp1251("Короткое описание")), std::string::npos);

  // The attachment's snippet links its archive, with the archive's size.
  const std::string tool = ReadFile(work / "site" / "rtrip" / "tool.htm");
  // The 1500-byte archive is listed as 1k, next to a link relative to the page.
  EXPECT_NE(tool.find("1k&nbsp;<A HREF=\"tool.zip\"><img border=0 align=middle "
                      "src=\"../img/dsk.gif\"></A>"),
            std::string::npos)
      << tool;
  EXPECT_NE(tool.find("int main() { return 0; }"), std::string::npos);
}

// The curly quote follows the 11 characters of "x = 1;  // ", so it is column 12. Its line is the
// 8th, after three headers, a blank line, the ABOUT marker, "ok" and the Description marker.
TEST(TovekpackProgram, UnmappableCharacterStopsWithFileLineAndColumn) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  WriteSources(src);
  WriteFile(src / "rt" / "bad.txt",
            "From: a\nSubj: s\nDate: 2000-01-01\n\n{>$ABOUT}\nok\n{>$Description}\n"
            "x = 1;  // \xE2\x80\x9Cquoted\xE2\x80\x9D\n");
  const fs::path out = dir.path() / "out";
  const RunResult r = RunCommand(kBin + "/tovekpack " + Quote(src) + " " + Quote(out));
  // The refusal gives exit status 1 and leaves neither packet file behind.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("rt/bad.txt:8: column 12: character U+201C '\xE2\x80\x9C' has no "
                          "code page 866 form"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(AnyFileNamed(out, "tovek00.dbf"));
  EXPECT_FALSE(AnyFileNamed(out, "tovek00.fpt"));
}

// Usage errors give 2, failures in the work give 1 and success gives 0. The cases share one folder
// and run in order. The first full pack writes a packet there, the next identical run is refused
// because it exists, and the --force run replaces it.
TEST(TovekpackProgram, CommandLine) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  WriteSources(src);
  struct Case {
    std::string args;
    int status;
    std::string output_part;
  };
  const std::vector<Case> cases = {
      {"", 2, "no source folder given"},
      {"--bogus " + Quote(src), 2, "unknown option --bogus"},
      {Quote(src) + " a b", 2, "too many arguments"},
      {"--help", 0, "Usage: tovekpack"},
      {"--version", 0, std::string("tovekpack ") + TOV_VERSION + "\n"},
      {"--check " + Quote(src), 0, "Sources are fine: 2 snippets in 1 area."},
      {Quote(dir.path() / "nowhere"), 1, "not a folder"},
      {Quote(src) + " " + Quote(dir.path()), 0, "TOVEK00.dbf and .fpt: 2 snippets in 1 area"},
      {Quote(src) + " " + Quote(dir.path()), 1, "a packet is already there (use --force"},
      {"--force " + Quote(src) + " " + Quote(dir.path()), 0, "2 snippets in 1 area"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunCommand(kBin + "/tovekpack " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.output_part), std::string::npos) << c.args << "\n" << r.output;
  }
  // The --check case packs nothing, so the source tree stays free of a packet.
  EXPECT_FALSE(AnyFileNamed(src, "tovek00.dbf")) << "--check writes nothing";
}

}  // namespace
}  // namespace tov::packer
