// The snippet base: work directories, the main table and the work tables,
// their field tables and index tags, opening and creating them.
#pragma once

#include <string>
#include <string_view>

#include "base/layout.h"

namespace tov {

bool MainFieldProc(int FldNo, std::string& AField, char& AType, int& ALen, int& ADec);
bool WorkFieldProc(int FldNo, std::string& AField, char& AType, int& ALen, int& ADec);

// True when BaseDir, ImportDir and ExtractDir exist or were created after
// asking; otherwise shows "Sorry, No work directories :-(" and returns false.
bool CheckWorkPath();
void CreateMainBase(std::string_view Name);  // asks; refusal ends with status 1
void CreateWorkBase(std::string_view Name);
// Opens (creating when missing, after asking) the main table with its two
// tags. False, with EngineError() naming the file, when it cannot be opened.
bool OpenMainBase(std::string_view dbFile, std::string_view dbAlias);
// False when the area identifier is unsafe as a file name (separators, "..",
// drive colon, control characters) or the table cannot be opened or created.
bool OpenWorkBase(std::string_view dbFile, std::string_view cAlias);

}  // namespace tov
