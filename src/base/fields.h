// The lister's current-area and current-snippet values and the readers that
// fill them from the current record: GetAreaParameters (main table),
// GetMsgParameters and GetProject (work table). Values are code page 866,
// trimmed and cut to the maxima below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tov {

inline constexpr std::size_t kAreaNameMax = 12;    // RealAreaName, AreaID, AreaMsgCounter
inline constexpr std::size_t kAreaDescrMax = 80;   // AreaDescr
inline constexpr std::size_t kMsgFieldMax = 80;    // From, Addr, Subj
inline constexpr std::size_t kShortValueMax = 12;  // Date, Project, Size

// ---- Current area
extern std::string RealAreaName;    // identifier in lower case: file and directory names
extern std::string AreaID;          // identifier in upper case, for display
extern std::string AreaDescr;       // description
extern std::string AreaMsgCounter;  // snippet count as text
// Snippet count, number of list pages and current list page. They hold the
// real values even beyond 32767 snippets, so page numbers never wrap.
extern std::int32_t MsgCounter;
extern std::int32_t MaxPageNum;
extern std::int32_t PageNum;

// ---- Current snippet
extern std::string From, Addr, Subj;
extern std::string Date;     // "dd.mm.yy" or "dd.mm.yyyy"
extern std::string Project;  // attachment base name, lower case, or empty
extern std::string Size;     // archive size on the site as "<n>k", or empty

// Reads FILENAME, AREA and MSGCOUNT of the current main-table record.
void GetAreaParameters();
// Base name of the attachment (PROJECT up to its first point, lower case,
// at most 12 characters); empty when the table has no PROJECT field.
std::string GetProject();
// Reads FROM, ADDR, SUBJ, DATE and PROJECT of the current work-table record
// and the size of ListDir\RealAreaName\Project.zip.
void GetMsgParameters();

// The files of the directory ListDir\RealAreaName, read once per area so
// that looking up a snippet's archive or page does not scan the directory
// for every snippet. LoadAreaFiles reads it; AreaFileHostPath gives the host
// path of name there: an existing file of exactly that name, else one of
// that name in another case (the first in byte order when several are),
// else the name as given.
void LoadAreaFiles();
std::string AreaFileHostPath(std::string_view name);
// Whether the last LoadAreaFiles read the whole directory (false when it
// could not be read, or not to its end).
bool AreaListingComplete();

// Decimal text (blanks before it skipped, optional sign) as a number; 0 when
// empty or not a number; clamped to the 32-bit range.
std::int32_t CounterValue(const std::string& text);

}  // namespace tov
