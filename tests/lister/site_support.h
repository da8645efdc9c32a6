// End-to-end helpers: a temporary working directory with an INI file and
// the templates, snippet bases written with our engine and codec, runs of
// the built tov2htm, and comparison of the written site with expected files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tov::testing {

namespace fs = std::filesystem;

struct Snip {
  std::string from, addr, subj;  // UTF-8, stored as code page 866
  std::string date;              // YYYYMMDD or empty
  std::string project;
  std::string text;  // UTF-8 with CR LF, stored packed as code page 866
  bool deleted = false;
};

struct AreaRec {
  std::string filename, descr;  // UTF-8
  std::string msgcount;         // as stored
};

std::string ToCp866(const std::string& utf8);
std::string FromCp1251(const std::string& bytes);

// Writes the main table (no index file: the lister builds it).
void WriteMainTable(const fs::path& base, const std::vector<AreaRec>& areas);
// Writes a work table with packed texts; deleted records are marked so.
void WriteWorkTable(const fs::path& base, const std::string& name, const std::vector<Snip>& snips);

struct RunResult {
  int status = -1;
  std::string out;  // standard output and error, as printed
};

class Workspace {
 public:
  explicit Workspace(const std::string& name);
  ~Workspace();
  const fs::path& dir() const { return dir_; }
  // TOV2HTM.INI with the usual directories and templates plus extra lines.
  void WriteIni(const std::string& extra = "") const;
  void CopyTemplates() const;
  // Runs tov2htm in dir() with args, feeding stdin_bytes as its input.
  RunResult Run(const std::string& args, const std::string& stdin_bytes = "") const;
  // Relative paths of the files below sub.
  std::vector<std::string> Files(const std::string& sub) const;

 private:
  fs::path dir_;
};

// Compares every file below actual (with the given extension, or all when
// empty) with tests/data/lister/<expected>, both ways, byte for byte; the
// failure shows the difference decoded from Windows-1251. With
// TOV_UPDATE_EXPECTED=1 in the environment the expected files are written.
void ExpectSameTree(const fs::path& actual, const std::string& expected, const std::string& ext);

std::string ReadFile(const fs::path& p);
void WriteFile(const fs::path& p, const std::string& bytes);

}  // namespace tov::testing
