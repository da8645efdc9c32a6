// The lister's command line, TOV2HTM [area] [/A] [/B] [/S], and the list
// directory check made before it is read.
#pragma once

#include <string>
#include <vector>

namespace tov {

inline constexpr std::size_t kListOnlyMax = 12;

extern std::string ListOnly;  // area argument in lower case; "*" = every area; "" = none
extern bool NeedAreaList;     // /A: write the index page
extern bool NeedBody;         // /B: write a page per snippet that has a description
extern bool NeedSort;         // /S: snippets in the configured work-table order

// The program's arguments (without the program name), kept for CheckParameters.
void SetProgramArgs(int argc, const char* const* argv);
void SetProgramArgs(std::vector<std::string> args);

// Fills the four values above from the program's arguments: an argument
// beginning with "/" is a switch whose second character alone counts (A, B,
// S in any case; anything else is ignored); any other argument becomes
// ListOnly (lower case, first 12 characters), a later one replacing an
// earlier one.
void CheckParameters();

// Creates ListDir with every missing parent when it is set and missing.
void CheckListDir();

}  // namespace tov
