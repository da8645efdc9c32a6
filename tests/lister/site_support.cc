/*
 * Helpers for end-to-end tests of tov2htm. They convert text between code pages with iconv and
 * write the main and work tables through the database engine, with texts packed by the memo code.
 * They then mark deleted records by patching the DBF bytes directly, after the table is closed.
 * Workspace owns a per-process temporary directory: it writes the INI and templates there, runs
 * the binary through the shell with input and output sent through files, and lists what was
 * written. ExpectSameTree compares such a tree with the stored expected files or, when asked,
 * replaces them.
 */
#include "lister/site_support.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "base/schema.h"
#include "memo/memo.h"
#include "workarea/dbapi.h"

namespace tov::testing {
namespace {

std::string Iconv(const std::string& in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  // A converter that cannot be opened leaves the text as it was instead of failing.
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  std::string out(in.size() * 4 + 16, '\0');
  char* pin = const_cast<char*>(in.data());
  char* pout = out.data();
  std::size_t nin = in.size(), nout = out.size();
  while (nin > 0) {
    // On each failure one '?' is written and one input byte is skipped, then conversion goes on
    // from the next byte; every failure consumes input, so the loop ends.
    if (iconv(cd, &pin, &nin, &pout, &nout) == static_cast<std::size_t>(-1)) {
      *pout++ = '?';  // a byte without a character: show it as '?'
      --nout;
      ++pin;
      --nin;
    }
  }
  iconv_close(cd);
  // nout holds the unused tail of the buffer, so this keeps only the converted bytes.
  out.resize(out.size() - nout);
  return out;
}

// Record numbers are zero-based, as WriteWorkTable passes its loop index.
void MarkDeleted(const fs::path& dbf, const std::vector<std::size_t>& records) {
  std::string bytes = ReadFile(dbf);
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  // Header length sits at offset 8 and record length at offset 10, both little-endian 16-bit. A
  // record's first byte is its deletion flag: with header 200 and record 50, record 2's flag is
  // byte 300.
  const std::size_t header = u16(8), record = u16(10);
  for (std::size_t r : records) bytes[header + r * record] = '*';
  WriteFile(dbf, bytes);
}

}  // namespace

std::string ToCp866(const std::string& utf8) { return Iconv(utf8, "CP866", "UTF-8"); }
std::string FromCp1251(const std::string& bytes) { return Iconv(bytes, "UTF-8", "CP1251"); }

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

void WriteMainTable(const fs::path& base, const std::vector<AreaRec>& areas) {
  fs::create_directories(base);
  const std::string path = (base / "TOVEK").string();
  // Each table is closed with Use("", "", false) at the end, so the next Use or a byte patch sees
  // the finished file.
  ASSERT_TRUE(CreateDBF(path, 'F', MainFieldProc)) << EngineError();
  ASSERT_TRUE(Use(path, "BUILD", true)) << EngineError();
  for (const AreaRec& a : areas) {
    Append();
    FieldPut("FILENAME", ToCp866(a.filename));
    FieldPut("AREA", ToCp866(a.descr));
    FieldPut("MSGCOUNT", a.msgcount);
    Replace();
  }
  Use("", "", false);
}

void WriteWorkTable(const fs::path& base, const std::string& name, const std::vector<Snip>& snips) {
  fs::create_directories(base);
  // The memo buffer is filled anew for each record. An empty text writes no memo, so that record's
  // TEXT stays unset.
  MemoStartup();
  const std::string path = (base / name).string();
  ASSERT_TRUE(CreateDBF(path, 'F', WorkFieldProc)) << EngineError();
  ASSERT_TRUE(Use(path, "BUILD", true)) << EngineError();
  std::vector<std::size_t> deleted;
  for (std::size_t i = 0; i < snips.size(); ++i) {
    const Snip& s = snips[i];
    Append();
    FieldPut("FROM", ToCp866(s.from));
    FieldPut("ADDR", ToCp866(s.addr));
    FieldPut("SUBJ", ToCp866(s.subj));
    if (!s.date.empty()) FieldPut("DATE", s.date);
    FieldPut("PROJECT", s.project);
    const std::string text = ToCp866(s.text);
    std::memcpy(Memo, text.data(), text.size());
    Memo_Size = static_cast<std::uint16_t>(text.size());
    if (!text.empty()) {
      ASSERT_TRUE(WriteMemo("TEXT"));
    }
    Replace();
    if (s.deleted) deleted.push_back(i);
  }
  Use("", "", false);
  // Runs after the table is closed, so the '*' flags are not overwritten by the engine; an empty
  // list rewrites the file unchanged.
  MarkDeleted(path + ".dbf", deleted);
}

Workspace::Workspace(const std::string& name) {
  // The process id keeps parallel test processes apart; remove_all clears what an earlier run
  // under the same name left.
  dir_ = fs::temp_directory_path() / ("tov_site_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir_);
  fs::create_directories(dir_);
}

Workspace::~Workspace() {
  // After a failure the directory is kept for inspection.
  if (!::testing::Test::HasFailure()) fs::remove_all(dir_);
}

void Workspace::CopyTemplates() const {
  fs::create_directories(dir_ / "tpl");
  for (const auto& e :
       fs::directory_iterator(fs::path(TOV_SOURCE_DIR) / "tests/data/lister/templates"))
    fs::copy_file(e.path(), dir_ / "tpl" / e.path().filename(),
                  fs::copy_options::overwrite_existing);
}

void Workspace::WriteIni(const std::string& extra) const {
  // Lower-case names: the files on disk are upper case.
  std::string ini =
      "[ Work Pathes ]\r\n"
      "BaseDir = base\\   // the snippet base\r\n"
      "ListDir = www\r\n"
      "ImportDir = imp\r\n"
      "ExtractDir = ext\r\n"
      "[ Lister ]\r\n"
      "Snipets = 10\r\n"
      "MsgOrder = 2\r\n"
      "IndexHeader = tpl\\index.hdr\r\n"
      "IndexRecord = tpl\\index.rec\r\n"
      "IndexFooter = tpl\\index.ftr\r\n"
      "AreaHeader = tpl\\area.hdr\r\n"
      "AreaRecord = tpl\\area.rec\r\n"
      "AreaFooter = tpl\\area.ftr\r\n"
      "MsgHeader = tpl\\msg.hdr\r\n"
      "AreaList = tpl\\areas.lst\r\n";
  WriteFile(dir_ / "TOV2HTM.INI", ini + extra);
}

RunResult Workspace::Run(const std::string& args, const std::string& stdin_bytes) const {
  WriteFile(dir_ / ".stdin", stdin_bytes);
  // Paths are single-quoted but args go in as written, so the shell splits them; callers quote '*'
  // themselves to stop globbing. Both stdout and stderr go to .stdout in the order printed.
  const std::string cmd = "cd '" + dir_.string() + "' && '" + std::string(TOV_BIN_DIR) +
                          "/tov2htm' " + args + " < .stdin > .stdout 2>&1";
  const int rc = std::system(cmd.c_str());
  RunResult r;
  // Exit code when the program exited, otherwise 128 plus the signal number, as shells report it.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
  r.out = ReadFile(dir_ / ".stdout");
  fs::remove(dir_ / ".stdin");
  fs::remove(dir_ / ".stdout");
  return r;
}

std::vector<std::string> Workspace::Files(const std::string& sub) const {
  std::vector<std::string> out;
  // A missing directory gives an empty list; the list is sorted so that comparisons do not depend
  // on directory order.
  if (!fs::exists(dir_ / sub)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / sub))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir_ / sub).string());
  std::sort(out.begin(), out.end());
  return out;
}

void ExpectSameTree(const fs::path& actual, const std::string& expected, const std::string& ext) {
  const fs::path want = fs::path(TOV_SOURCE_DIR) / "tests/data/lister" / expected;
  auto list = [&](const fs::path& root) {
    std::set<std::string> names;
    if (!fs::exists(root)) return names;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && (ext.empty() || e.path().string().ends_with(ext)))
        names.insert(fs::relative(e.path(), root).string());
    return names;
  };
  const std::set<std::string> got = list(actual);
  const char* update = std::getenv("TOV_UPDATE_EXPECTED");
  // Only the value 1 rewrites the expected tree from the actual files, and then nothing is
  // compared.
  if (update != nullptr && std::string(update) == "1") {
    fs::remove_all(want);
    for (const auto& name : got) WriteFile(want / name, ReadFile(actual / name));
    return;
  }
  const std::set<std::string> have = list(want);
  EXPECT_EQ(got, have) << "files written differ from " << want;
  for (const auto& name : got) {
    // A name present on one side only is already reported by the set comparison above.
    if (have.count(name) == 0) continue;
    const std::string a = ReadFile(actual / name), b = ReadFile(want / name);
    if (a == b) continue;
    // Both versions are decoded from Windows-1251 and written beside the actual file so that diff
    // shows readable text; its output is cut to 60 lines.
    WriteFile(actual / (name + ".utf8"), FromCp1251(a));
    WriteFile(actual / (name + ".expected.utf8"), FromCp1251(b));
    const std::string diff_cmd = "diff -u '" + (actual / (name + ".expected.utf8")).string() +
                                 "' '" + (actual / (name + ".utf8")).string() + "' | head -60";
    std::string diff;
    if (FILE* p = ::popen(diff_cmd.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) diff.append(buf, n);
      ::pclose(p);
    }
    ADD_FAILURE() << name << " differs from " << (want / name) << " (decoded from Windows-1251):\n"
                  << diff;
  }
}

}  // namespace tov::testing
