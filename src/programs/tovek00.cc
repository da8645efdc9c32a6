// TOVEK00: merges the update packet in the current directory into the
// snippet base. "--dry-run" only tells what a run would do.
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "console/console.h"
#include "memo/memo.h"
#include "updater/update.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tovek00 %s\n", TOV_VERSION);
      return 0;
    }
  }
  bool dry_run = false;
  const int status = tov::ParseUpdaterArgs(argc, argv, &dry_run);
  if (status >= 0) return status;
  tov::ConfigStartup();
  tov::MemoStartup();
  tov::Dos_Mode();
  tov::Halt(tov::UpdateRun(dry_run));
}
