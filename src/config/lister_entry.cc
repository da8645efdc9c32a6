#include "config/lister_entry.h"

#include <utility>

#include "config/settings.h"
#include "engine/dbapi.h"
#include "util/str.h"

namespace tov {

std::string ListOnly;
bool NeedAreaList = false;
bool NeedBody = false;
bool NeedSort = false;

namespace {

std::vector<std::string>& ProgramArgs() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

void SetProgramArgs(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  SetProgramArgs(std::move(args));
}

void SetProgramArgs(std::vector<std::string> args) { ProgramArgs() = std::move(args); }

void CheckParameters() {
  ListOnly.clear();
  NeedBody = false;
  NeedSort = false;
  NeedAreaList = false;
  for (const std::string& arg : ProgramArgs()) {
    const std::string s = Upper(Cut(arg));
    if (!s.empty() && s[0] == '/') {
      if (s.size() < 2) continue;
      switch (s[1]) {
        case 'A': NeedAreaList = true; break;
        case 'B': NeedBody = true; break;
        case 'S': NeedSort = true; break;
        default: break;
      }
    } else {
      ListOnly = Cut(Lower(s), kListOnlyMax);
    }
  }
}

void CheckListDir() {
  if (!ListDir.empty() && !DirExists(ListDir)) {
    (void)MakeDir(ListDir);
  }
}

}  // namespace tov
