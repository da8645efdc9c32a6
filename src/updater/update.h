// The base updater: one run of TOVEK00 from start to end.
//
// The packet TOVEK00.dbf/.fpt in the current directory is checked against
// Lastupdate, moved into the base directory and merged record by record
// into the work tables of its areas (new areas are added to the main table
// and every area's MSGCOUNT is raised); then the packet is removed and
// READER.INI is rewritten with Lastupdate set to the packet's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/layout.h"
#include "util/status.h"

namespace tov {

inline constexpr std::string_view UpdateName = "TOVEK00";  // packet name, no extension
inline constexpr std::string_view UpdatePeriod = "2000";   // shown in the banner
inline constexpr std::string_view kUpdaterIni = "READER.INI";
// Area identifier taken from FILENAME, area description taken from AREA.
inline constexpr std::size_t kAreaIdLen = layout::kAreaIdWidth;
inline constexpr std::size_t kAreaDescrLen = layout::kPacketAreaDescrWidth;

// Runs the update and returns the exit status:
//   0  every packet record was stored whole and READER.INI rewritten, or
//      there was nothing to do (no work directories, no packet, packet
//      already applied);
//   1  it stopped before merging anything: the packet is where it was and
//      the base unchanged (a folder, READER.INI or the main table cannot be
//      written, the main table cannot be opened, the packet cannot be read
//      or lacks FILENAME/AREA, the main table's creation was refused);
//   2  it merged partly: the records not stored whole are left in a packet
//      of the same name in the current directory, LastUpdate is not set
//      (also when every record was stored but READER.INI could not be
//      rewritten, or a count could not be raised).
// With dry_run the checks are made and the outcome told, with the status a
// real run would end with, but nothing on disk is created or changed.
// Needs ConfigStartup, MemoStartup and Dos_Mode to have run.
int UpdateRun(bool dry_run = false);

// The command line of tovek00: nothing, "--dry-run", "--help" or
// "--version". Returns -1 to run (with *dry_run set), else the exit status
// after printing usage, help or version to `out`/`err`.
int ParseUpdaterArgs(int argc, const char* const* argv, bool* dry_run);

// Takes the base for this run's writing (the main table's file lock,
// waiting at most TOVEK_LOCK_WAIT seconds, default 30); an IOError naming
// the holder when another process holds it. Called before the packet is
// moved, and again once the main table is open (a new one is locked then).
Status HoldBaseForUpdate();

// Deletes BaseDir\fName with ".dbf", ".cdx" and ".fpt" when the ".dbf" exists.
void EraseFiles(std::string_view fName);

// Writes "Error: " in W+/N, then `text` in W/N, and ends the line.
void ErrorLine(std::string_view text);

}  // namespace tov
