// The snippet base: field tables of the main and work tables, the work
// directories, and opening (creating when missing) the tables with their
// two index tags each.
#include "base/schema.h"

#include <initializer_list>

#include "config/settings.h"
#include "console/console.h"
#include "util/filename.h"
#include "util/str.h"
#include "workarea/dbapi.h"

namespace tov {

namespace {

constexpr std::uint8_t kMessageColor = 79;
constexpr std::uint8_t kAnswerColor = 15;
constexpr std::size_t kFieldNameMax = 11;
constexpr const char* kStaleIndexExts[] = {".id1", ".id2", ".cdx"};

template <std::size_t N>
bool GiveField(const FieldDef (&table)[N], int FldNo, std::string& AField, char& AType, int& ALen,
               int& ADec) {
  // Entries past the end answer like the closing one: an empty name.
  const FieldDef& f =
      (FldNo >= 1 && static_cast<std::size_t>(FldNo) <= N) ? table[FldNo - 1] : table[N - 1];
  AField = Cut(f.name, kFieldNameMax);
  AType = f.type;
  ALen = f.len;
  ADec = f.dec;
  return true;
}

void DeleteStaleIndexes(std::string_view Name) {
  for (const char* ext : kStaleIndexExts) GSFileDelete(std::string(Name) + ext);
}

std::string InBaseDir(std::string_view file) { return BaseDir + "\\" + std::string(file); }

}  // namespace

bool MainFieldProc(int FldNo, std::string& AField, char& AType, int& ALen, int& ADec) {
  return GiveField(MainStruct, FldNo, AField, AType, ALen, ADec);
}

bool WorkFieldProc(int FldNo, std::string& AField, char& AType, int& ALen, int& ADec) {
  return GiveField(WorkFields, FldNo, AField, AType, ALen, ADec);
}

bool CheckWorkPath() {
  bool ok = true;
  for (const std::string* dir : {&BaseDir, &ImportDir, &ExtractDir}) {
    if (!ok) break;
    if (GSFileExists(*dir)) continue;
    if (AskYesNo(0, 0, " Directory \"" + *dir + "\" not exists. Create it? ")) {
      ok = MakeDir(*dir) == 0;
    } else {
      ok = false;
    }
  }
  if (!ok) {
    Beep();
    Beep();
    WaitforOk("Sorry, No work directories :-(", "Ok", kMessageColor, kAnswerColor);
  }
  return ok;
}

void CreateMainBase(std::string_view Name) {
  if (!AskYesNo(0, 0, " Create " + std::string(Name) + "? ")) {
    Beep();
    Beep();
    WaitforOk("Sorry, can't work without \"" + std::string(Name) + "\"...", "Ok", kMessageColor,
              kAnswerColor);
    Halt(1);
  }
  CreateDBF(Name, 'F', MainFieldProc);
  DeleteStaleIndexes(Name);
}

void CreateWorkBase(std::string_view Name) {
  CreateDBF(Name, 'F', WorkFieldProc);
  DeleteStaleIndexes(Name);
}

namespace {

// Makes the two tags of a table's index. An index file that exists but lacks
// one of them (its making was cut short by a killed process, after the file
// and the first tag were written) gets the missing tag, so the table does not
// stay without its order for good.
void MakeTags(const std::string& p, const TagDef& first, const TagDef& second) {
  const bool had_index = GSFileExists(p + ".cdx");
  for (const TagDef* t : {&first, &second}) {
    if (!had_index || !SetTagTo(t->name))
      IndexOn(p + ".cdx", t->name, t->expression, "", true, true);
  }
}

}  // namespace

bool OpenMainBase(std::string_view dbFile, std::string_view dbAlias) {
  const std::string p = InBaseDir(dbFile);
  if (!GSFileExists(p + ".dbf")) CreateMainBase(p);
  if (!Use(p, dbAlias, true)) return false;
  MakeTags(p, kMainTags[1], kMainTags[0]);  // AREAID first, as the base was always made
  Index(p + ".cdx", "AREAID");
  SetOrderTo(AreaOrder);
  SetDeleted(true);
  SetExact(true);
  return true;
}

bool OpenWorkBase(std::string_view dbFile, std::string_view cAlias) {
  if (!IsPlainFileName(dbFile)) {
    WriteLn("Error: area identifier \"" + std::string(dbFile) +
            "\" cannot be used as a file name in the base directory.");
    return false;
  }
  const std::string p = InBaseDir(dbFile);
  if (!GSFileExists(p + ".dbf")) CreateWorkBase(p);
  if (!GSFileExists(p + ".dbf")) return false;
  SetCentury(false);
  if (!Use(p, cAlias, true)) return false;
  MakeTags(p, kWorkTags[1], kWorkTags[0]);  // SUBJ first, as the base was always made
  Index(p + ".cdx", "SUBJ");
  SetOrderTo(MsgOrder);
  SetDeleted(true);
  return true;
}

}  // namespace tov
