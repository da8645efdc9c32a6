#include "lister/run.h"

#include <cstdio>
#include <string_view>

#include "base/schema.h"
#include "config/lister_entry.h"
#include "config/settings.h"
#include "console/console.h"
#include "lister/arealist.h"
#include "lister/pages.h"
#include "lister/site.h"
#include "lister/templates.h"
#include "memo/memo.h"
#include "workarea/dbapi.h"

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

std::string MainTableName() { return BaseDir + "\\" + AreaBase + ".dbf"; }

void NotePerPage() {
  if (SnipetsPerPage > 0) return;
  WriteLn("Snipets = " + std::to_string(SnipetsPerPage) + " is not a page size; using " +
          std::to_string(PerPage()) + ".");
}

// Says so when the main table's order (AreaOrder) cannot be used: its
// index could not be built or opened.
void NoteAreaOrder() {
  if (AreaOrder < 1 || AreaOrder > 2 || IndexCurrentOrder() == AreaOrder) return;
  WriteLn("AreaOrder = " + std::to_string(AreaOrder) + " cannot be used for " + MainTableName() +
          " (" +
          (EngineError().empty() ? std::string("its index has no such tag") : EngineError()) +
          "); areas in record order.");
}

// Lists the base; returns the exit status. A main table that cannot be
// opened or read stops the run before any page is written (status 1); an
// area or page that could not be done is reported and the run goes on, but
// ends with status 2.
int ListBase() {
  ClearEngineError();
  if (!OpenMainBase(AreaBase, "AREAS")) {
    WriteLn("Error: cannot open the main table " + MainTableName() + ": " + EngineError());
    return 1;
  }
  NoteAreaOrder();
  DisposeAreaColl();
  AreaColl = new TStringCollection;
  ReadAreaList(AreaList);
  Select("AREAS");
  ClearEngineError();
  GetAreaCollection();
  int status = 0;
  if (!EngineError().empty()) {
    WriteLn("Error: cannot read the main table " + MainTableName() + ": " + EngineError());
    status = 1;
  } else {
    ListErrors = 0;
    BeginSite();
    if (NeedAreaList) MakeAreaList();
    MakeMsgList();
    FinishSite();
    if (ListErrors > 0) status = 2;
  }
  Select("AREAS");
  Use("", "", false);
  DisposeAreaColl();
  DisposeAreaArray();
  if (status != 1) WriteLn("All Done.");
  return status;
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
  // Without ListDir every page would be written from the file system's root.
  if (!ListOnly.empty() && ListDir.empty()) {
    WriteLn("Error: ListDir is not set in TOV2HTM.INI; no page is written.");
    CloseBuffers();
    return 1;
  }
  int status = 0;
  if (CheckWorkPath()) {
    if (ListOnly.empty()) {
      WriteLn("Nothing to do.");
    } else {
      NotePerPage();
      status = ListBase();
    }
  }
  CloseSite();
  CloseBuffers();
  return status;
}

}  // namespace tov
