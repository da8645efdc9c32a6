/*
 * Turns the lister's command line into the four values ListOnly, NeedAreaList, NeedBody and
 * NeedSort, and creates the list directory when it is missing. SetProgramArgs stores the arguments
 * in a function-local vector, and CheckParameters reads them later, so it must run after
 * SetProgramArgs. Each call of CheckParameters resets all four values before it reads the
 * arguments again.
 */
#include "config/lister_entry.h"

#include <utility>

#include "config/settings.h"
#include "util/codepage.h"
#include "util/str.h"
#include "workarea/dbapi.h"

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

// An area argument typed on a UTF-8 system holds UTF-8 Russian letters;
// area names are code page 866. Bytes that are not UTF-8 are taken as code
// page 866 already.
std::string AreaArgument(const std::string& arg) {
  bool ascii = true;
  for (const char ch : arg) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) return arg;
  std::vector<char32_t> unmapped;
  std::string cp866 = Utf8ToCp866Lossy(arg, &unmapped);
  // When any character has no code page 866 form, the argument is kept exactly as typed rather
  // than half converted.
  return unmapped.empty() ? cp866 : arg;
}

}  // namespace

void SetProgramArgs(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // A null argv entry becomes an empty argument, which CheckParameters takes as an area argument:
  // it sets ListOnly to "".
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
    const std::string s = Upper(Cut(AreaArgument(arg)));
    if (!s.empty() && s[0] == '/') {
      // A lone "/" sets nothing.
      if (s.size() < 2) continue;
      switch (s[1]) {
        case 'A':
          NeedAreaList = true;
          break;
        case 'B':
          NeedBody = true;
          break;
        case 'S':
          NeedSort = true;
          break;
        default:
          break;
      }
    } else {
      // s was upper-cased for the switch test, so it is lowered again here and cut to 12
      // characters: "/a progs" typed as "Progs.Area.X" gives "progs.area.x" cut to "progs.area.x"
      // (12 characters).
      ListOnly = Cut(Lower(s), kListOnlyMax);
    }
  }
}

void CheckListDir() {
  // A MakeDir failure is ignored here.
  if (!ListDir.empty() && !DirExists(ListDir)) {
    (void)MakeDir(ListDir);
  }
}

}  // namespace tov
