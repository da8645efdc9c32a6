// Whether a name taken from a table, a list or a packet may become one file
// or directory name inside a folder the program writes.
#pragma once

#include <string_view>

namespace tov {

// True when `name` names one entry of the folder it is put in and nothing
// else: not empty, not ".", no "..", no path separator
// ('/', '\\'), no drive colon, no control byte (below 0x20) and no 0x7F.
// Every other byte (letters of any code page, blanks, dots between
// characters) is allowed.
bool IsPlainFileName(std::string_view name);

}  // namespace tov
