// TOVEK00: merges the update packet in the current directory into the
// snippet base. Takes no arguments.
#include "config/settings.h"
#include "console/console.h"
#include "memo/memo.h"
#include "updater/update.h"

int main() {
  tov::ConfigStartup();
  tov::MemoStartup();
  tov::Dos_Mode();
  tov::Halt(tov::UpdateRun());
}
