// tovekcheck: checks a snippet base and, with --repair, mends it.
//   tovekcheck [--repair] [BASEDIR]
// Without BASEDIR the base is the BaseDir of READER.INI, or else of
// TOV2HTM.INI, in the current directory. Exit status 0 when the base is
// sound (after the repair), 1 when problems were found (remain), 2 for a
// bad command line or when the base cannot be checked at all.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "checker/check.h"
#include "config/settings.h"
#include "fs/hostpath.h"

namespace {

constexpr char kUsage[] =
    "Usage: tovekcheck [--repair] [BASEDIR]\n"
    "\n"
    "Checks every table of the snippet base: headers, records, memos, texts,\n"
    "index tags and the areas' counts. One line per problem, then a summary.\n"
    "Without BASEDIR the base is the BaseDir of READER.INI, or of TOV2HTM.INI,\n"
    "in the current folder.\n"
    "\n"
    "  --repair   rebuild damaged or missing indexes, correct counts, finish or\n"
    "             roll back an interrupted append; every changed file is copied\n"
    "             first to BASEDIR/tovekcheck-backup-<date>-<time>/\n"
    "  -h, --help show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 the base is sound (after the repair), 1 problems found\n"
    "(remain), 2 wrong command line or the base cannot be checked.\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "tovekcheck: %s\n\n%s", why.c_str(), kUsage);
  return tov::checker::kExitCannotRun;
}

// The base folder named by the INI file of the updater or of the lister.
std::string BaseFromIni() {
  for (const char* ini : {"READER.INI", "TOV2HTM.INI"}) {
    const std::string host = tov::HostPath(ini);
    if (host.empty() || ::access(host.c_str(), R_OK) != 0) continue;
    tov::BaseDir.clear();
    tov::CONFIG(ini);
    std::string dir = tov::BaseDir;
    while (dir.size() > 1 && dir.back() == '\\') dir.pop_back();
    if (!dir.empty()) return tov::HostPath(dir);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  tov::checker::Options options;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return tov::checker::kExitClean;
    } else if (arg == "--version") {
      std::printf("tovekcheck %s\n", TOV_VERSION);
      return tov::checker::kExitClean;
    } else if (arg == "--repair") {
      options.repair = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + std::string(arg));
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.size() > 1) return Usage("more than one base folder given");
  options.base_dir = paths.empty() ? BaseFromIni() : paths[0];
  if (options.base_dir.empty()) {
    return Usage("no BASEDIR given and no BaseDir in READER.INI or TOV2HTM.INI here");
  }
  while (options.base_dir.size() > 1 && options.base_dir.back() == '/') options.base_dir.pop_back();
  options.progress = ::isatty(STDERR_FILENO) != 0;
  const char* wait = std::getenv("TOVEK_LOCK_WAIT");
  if (wait != nullptr && *wait != '\0') options.lock_wait_ms = std::atol(wait) * 1000;
  const int status = tov::checker::CheckBase(options, stdout);
  std::fflush(stdout);
  return status;
}
