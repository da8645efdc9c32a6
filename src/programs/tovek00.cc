// TOVEK00: merges the update packet in the current directory into the
// snippet base. Takes no arguments; --help and --version answer without
// touching anything, other arguments are ignored.
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "console/console.h"
#include "memo/memo.h"
#include "updater/update.h"

namespace {

constexpr char kUsage[] =
    "Usage: tovek00\n"
    "Merges the update packet TOVEK00.dbf/.fpt in the current folder into the\n"
    "snippet base named by READER.INI (also in the current folder) and records\n"
    "the packet as applied. Questions are answered from standard input when it\n"
    "is not a terminal: carriage return is yes, end of input is no.\n"
    "\n"
    "Exit status: 0 at the end of the run (also when there is no packet or it was\n"
    "applied already), 1 when READER.INI is missing, the main table was refused,\n"
    "the packet cannot be moved or lacks its fields, or READER.INI cannot be\n"
    "rewritten.\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tovek00 %s\n", TOV_VERSION);
      return 0;
    }
  }
  tov::ConfigStartup();
  tov::MemoStartup();
  tov::Dos_Mode();
  tov::Halt(tov::UpdateRun());
}
