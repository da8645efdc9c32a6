#include "lister/run.h"

#include <cstdio>
#include <string_view>

#include "base/schema.h"
#include "config/lister_entry.h"
#include "config/settings.h"
#include "console/console.h"
#include "engine/dbapi.h"
#include "lister/arealist.h"
#include "lister/pages.h"
#include "lister/site.h"
#include "lister/templates.h"
#include "memo/memo.h"

namespace tov {
namespace {

constexpr std::uint8_t kBannerColor = 7;
constexpr std::string_view kRule = "-----------------------------------------";

constexpr std::string_view kUsage =
    "Usage: tov2htm [area] [/A] [/B] [/S]\n"
    "Writes the snippet base as HTML pages below ListDir (settings in TOV2HTM.INI\n"
    "in the current directory).\n"
    "  area  file name of one area (any case), or * for every area\n"
    "  /A    write the index page sources.htm\n"
    "  /B    write a page for every snippet that has a description\n"
    "  /S    list snippets in the order set by MsgOrder\n";

// --help and --version answer at once; nothing else is read or written.
bool AnswerInfoRequest(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "--help") {
      std::fputs(kUsage.data(), stdout);
      return true;
    }
    if (arg == "--version") {
      std::printf("tov2htm %s\n", kListerVersion);
      return true;
    }
  }
  return false;
}

void Banner() {
  SetTextAttr(kBannerColor);
  WriteLn(kRule);
  WriteLn("      TOVEK HTML Lister");
  WriteLn("      Snippet base to static HTML pages");
  WriteLn(std::string("      Version ") + kListerVersion);
  WriteLn(kRule);
}

void NotePerPage() {
  if (SnipetsPerPage > 0) return;
  WriteLn("Snipets = " + std::to_string(SnipetsPerPage) + " is not a page size; using " +
          std::to_string(PerPage()) + ".");
}

}  // namespace

int ListerMain(int argc, const char* const* argv) {
  if (AnswerInfoRequest(argc, argv)) return 0;
  ConfigStartup();
  MemoStartup();
  Dos_Mode();
  RegisterSiteSettings();
  SetPublicVar("TOV2HTM.INI");
  CheckListDir();
  SetProgramArgs(argc, argv);
  CheckParameters();
  PrepareBuffers();
  PrepareSiteTemplates();
  Banner();
  if (CheckWorkPath()) {
    if (ListOnly.empty()) {
      WriteLn("Nothing to do.");
    } else {
      NotePerPage();
      OpenMainBase(AreaBase, "AREAS");
      DisposeAreaColl();
      AreaColl = new TStringCollection;
      ReadAreaList(AreaList);
      GetAreaCollection();
      BeginSite();
      if (NeedAreaList) MakeAreaList();
      MakeMsgList();
      FinishSite();
      Select("AREAS");
      Use("", "", false);
      DisposeAreaColl();
      DisposeAreaArray();
      WriteLn("All Done.");
    }
  }
  CloseSite();
  CloseBuffers();
  return 0;
}

}  // namespace tov
