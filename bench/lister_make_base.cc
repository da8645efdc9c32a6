// Writes a generated snippet site for the lister benchmark: a base of N
// snippets (texts of 1 to 20 KB, packed) spread over A areas, the INI file,
// the templates, the area list and the area directories.
//
// usage: lister_make_base <dir> <snippets> <areas>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/schema.h"
#include "config/settings.h"
#include "memo/memo.h"
#include "util/casemap.h"
#include "workarea/dbapi.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMinText = 1024;
constexpr std::size_t kMaxText = 20 * 1024;
// Word pool for the generated texts: code tokens, punctuation and a few byte strings outside
// ASCII, picked at random by Text.
const char* const kWords[] = {"int",
                              "return",
                              "while",
                              "for",
                              "if",
                              "else",
                              "buffer",
                              "count",
                              "index",
                              "node",
                              "begin",
                              "end",
                              "var",
                              "const",
                              "\xE1\xE2\xE0\xAE\xAA\xA0",
                              "\xE4\xA0\xA9\xAB",
                              "(",
                              ")",
                              "{",
                              "}",
                              ";",
                              "=",
                              "+",
                              "\xC4\xC4\xC4",
                              "0",
                              "42",
                              "ptr"};

// A 64-bit linear congruential generator seeded by the caller. Next returns bits 33 to 63 of the
// new state, so each value fits in 31 bits.
struct Rng {
  std::uint64_t s;
  std::uint32_t Next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(s >> 33);
  }
};

// The target length is uniform from 1,024 to 20,480 bytes. Words are added until that length is
// reached, so a text runs past it by at most one word and its line break or indent.
std::string Text(Rng& rng, int n) {
  const std::size_t want = kMinText + rng.Next() % (kMaxText - kMinText + 1);
  // The header records want / 1024, so a target of 5,000 bytes shows "{size=4k}".
  std::string t = "Header " + std::to_string(n) + "\r\n{>$ABOUT}\r\nSnippet " + std::to_string(n) +
                  " about text.<br>\r\nSecond line.\r\n{size=" + std::to_string(want / 1024) +
                  "k}\r\n{>$Description}\r\n";
  int column = 0;
  while (t.size() < want) {
    const char* w = kWords[rng.Next() % (sizeof kWords / sizeof kWords[0])];
    t += w;
    column += static_cast<int>(std::strlen(w)) + 1;
    // Each word adds its length plus one to column. Past 60 the line breaks and the next line is
    // indented by 0, 2, 4 or 6 spaces, which are not counted in column.
    if (column > 60) {
      t += "\r\n";
      t.append(rng.Next() % 4 * 2, ' ');
      column = 0;
    } else {
      t += ' ';
    }
  }
  return t;
}

// Creates the parent directory first, so the templates and the INI file can be written into
// directories that do not exist yet.
void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <dir> <snippets> <areas>\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  const int snippets = std::atoi(argv[2]);
  const int areas = std::atoi(argv[3]);
  // atoi gives 0 for text that is not a number, so bad arguments end here with exit code 2, the
  // same code as a wrong argument count.
  if (snippets < 1 || areas < 1) return 2;
  fs::create_directories(dir / "base");
  for (const char* d : {"imp", "ext"}) fs::create_directories(dir / d);
  tov::MemoStartup();
  Rng rng{12345};
  std::string list;
  const std::string main_table = (dir / "base" / "TOVEK").string();
  // The main table lists the areas and gets one record per area in the loop below. Table failures
  // exit with 1.
  if (!tov::CreateDBF(main_table, 'F', tov::MainFieldProc)) return 1;
  for (int a = 0; a < areas; ++a) {
    char name[16];
    std::snprintf(name, sizeof name, "AREA%02d", a + 1);
    // The remainder goes to the first areas: 10 snippets over 3 areas gives 4, 3 and 3.
    const int count = snippets / areas + (a < snippets % areas ? 1 : 0);
    const std::string work = (dir / "base" / name).string();
    if (!tov::CreateDBF(work, 'F', tov::WorkFieldProc) || !tov::Use(work, "W", true)) return 1;
    for (int i = 0; i < count; ++i) {
      tov::Append();
      tov::FieldPut("FROM", "Author " + std::to_string(i % 97));
      tov::FieldPut("ADDR", "2:5020/" + std::to_string(i));
      tov::FieldPut("SUBJ", "Snippet " + std::to_string(i) + " of " + name);
      tov::FieldPut("DATE", "19990101");
      tov::FieldPut("PROJECT", std::string("P").append(std::to_string(i)).append(".ZIP"));
      const std::string text = Text(rng, i);
      std::memcpy(tov::Memo, text.data(), text.size());
      // Memo_Size is 16 bits wide, and the longest text stays near 20 KB, so it fits.
      tov::Memo_Size = static_cast<std::uint16_t>(text.size());
      if (!tov::WriteMemo("TEXT")) return 1;
      tov::Replace();
    }
    tov::Use("", "", false);
    if (!tov::Use(main_table, "M", true)) return 1;
    tov::GoTop();
    while (!tov::dEOF()) tov::Skip(1);
    tov::Append();
    tov::FieldPut(tov::layout::kAreaIdField, name);
    tov::FieldPut(tov::layout::kAreaDescrField, std::string("Generated area ") + name);
    tov::FieldPut("MSGCOUNT", std::to_string(count));
    tov::Replace();
    tov::Use("", "", false);
    // A lowercase directory per area under www, e.g. "area01" for AREA01.
    const std::string lower = tov::AsciiLower(std::string(name));
    fs::create_directories(dir / "www" / lower);
    // Area names are collected CR LF separated and written to tpl/areas.lst after the loop.
    list += std::string(name) + "\r\n";
  }
  // Open every table once as the programs do, so that the base carries its
  // index files (as one written by the updater does) and the timed lister
  // run lists the snippets instead of building indexes first.
  tov::BaseDir = (dir / "base").string();
  tov::OpenMainBase("TOVEK", "M");
  tov::Use("", "", false);
  for (int a = 0; a < areas; ++a) {
    char name[16];
    std::snprintf(name, sizeof name, "AREA%02d", a + 1);
    if (!tov::OpenWorkBase(name, "W")) return 1;
    tov::Use("", "", false);
  }
  Put(dir / "tpl" / "areas.lst", list);
  Put(dir / "tpl" / "index.hdr", "<html><body><table>\r\n");
  Put(dir / "tpl" / "index.rec",
      "<tr><td><a href=\"$AREALOW$/index.htm\">$AREAID$</a></td><td>$AREADESCR$ "
      "($MSGCOUNTER$)</td></tr>\r\n");
  Put(dir / "tpl" / "index.ftr", "</table></body></html>\r\n");
  Put(dir / "tpl" / "area.hdr",
      "<html><head><title>$AREAID$</title></head><body><table>\r\n$Page$");
  Put(dir / "tpl" / "area.rec",
      "<tr><td>$MORE$$SUBJ$</A></td><td>$FROM$ "
      "$ADDR$</td><td>$DATE$</td><td>$DOWNLOAD$</td></tr>\r\n");
  Put(dir / "tpl" / "area.ftr", "</table>$Page$</body></html>\r\n");
  Put(dir / "tpl" / "msg.hdr",
      "<html><head><meta name=\"description\" "
      "content=\"$METADESCR$\"><title>$SUBJ$</title></head><body>\r\n<p>$ABOUT$</p><pre>$DESCR$</"
      "pre>$DOWNLOAD$</body></html>\r\n");
  // The INI paths are relative to dir and use backslashes, as the templates' keys name them.
  Put(dir / "TOV2HTM.INI",
      "BaseDir = base\r\nListDir = www\r\nImportDir = imp\r\nExtractDir = ext\r\nSnipets = 10\r\n"
      "IndexHeader = tpl\\index.hdr\r\nIndexRecord = tpl\\index.rec\r\nIndexFooter = "
      "tpl\\index.ftr\r\n"
      "AreaHeader = tpl\\area.hdr\r\nAreaRecord = tpl\\area.rec\r\nAreaFooter = tpl\\area.ftr\r\n"
      "MsgHeader = tpl\\msg.hdr\r\nAreaList = tpl\\areas.lst\r\n");
  return 0;
}
