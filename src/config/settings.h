// Settings of both programs, the INI reader, the exit hook and the INI writer.
//
// Process-wide values filled by SetPublicVar() from the program's INI file;
// read-only afterwards except Lastupdate (the updater sets it before
// WriteCONFIG()). Strings are code page 866 and hold at most the maxima
// noted beside them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tov {

extern std::string ConfigFile;  // 255
extern std::string BaseDir;     // 255, no trailing backslash
extern std::string ListDir;     // 255, no trailing backslash
extern std::string ExtractDir;  // 255, no trailing backslash
extern std::string ImportDir;   // 255, no trailing backslash
extern std::string MirtuDir;    // 255, ends in a backslash unless empty
extern std::int16_t AreaOrder;
extern std::int16_t MsgOrder;
extern std::int16_t SnipetsPerPage;
extern std::string Lastupdate;   // 12
extern std::string IndexHeader;  // template file names, 255 each
extern std::string IndexFooter;
extern std::string IndexRecord;
extern std::string AreaHeader;
extern std::string AreaFooter;
extern std::string AreaRecord;
extern std::string MsgHeader;
extern std::string AreaList;  // 255
extern std::string AreaBase;  // 12, "TOVEK"

// Module start-up: registers ExitReader to run at exit and sets the
// initial values. Idempotent; called by both programs' main() before
// anything else. (The terminal session of the console puts the terminal
// back at exit and on the signals that end or stop the program.)
void ConfigStartup();

// Reads IniFile (or, when empty, the INI file beside the program) into the
// settings, normalises the directories and sets the engine's date style.
// On a missing or unreadable file prints the fatal message and Halt(1).
void SetPublicVar(std::string_view IniFile);

// Reads the file ConfName into the settings (no normalisation).
void CONFIG(std::string_view ConfName);

// The exit hook: ends a pending output line, restores the console colour
// and cursor (RestoreConsole). Runs once.
void ExitReader();

// Rewrites ConfigFile as the 32-line updater configuration, after copying
// the old file to its ".BAK" backup. Safe against crashes: the new text is
// written to a temporary file, flushed and renamed over the old one. On
// failure prints the open-error line and Halt(1). When no new file can be
// made beside it (a folder that cannot be written) an existing, writable
// file is rewritten in place instead.
void WriteCONFIG();
// The same rewrite; on failure prints the error line and returns false.
bool RewriteConfig();

// A handler for keys the reader does not know itself: it gets the key
// (upper case), the value (comment cut, trimmed, not empty) and the whole
// line as read. Keys that no handler takes are ignored, as before.
using ExtraSettingHandler = void (*)(const std::string& key, const std::string& value,
                                     const std::string& line);
void SetExtraSettingHandler(ExtraSettingHandler handler);

// Ends the program with `status`, running the exit hook first.
[[noreturn]] void Halt(int status);

}  // namespace tov
