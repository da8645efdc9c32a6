// The lister's console lines: a progress line that rewrites its running
// count in place ("Listing of CPP:    12 ok."), and notices (problems met on
// the way) that must appear as lines of their own even while a progress
// line is open.
#pragma once

#include <string_view>

namespace tov {

// Writes prefix without ending the line and remembers where the count goes.
void BeginProgress(std::string_view prefix);
// Writes count right-aligned in kCountColumns columns at the remembered place.
void ShowProgressCount(long count);
// Writes tail at the current place and ends the line.
void EndProgress(std::string_view tail);
// Prints text as a line of its own. On a terminal an open progress line is
// ended first and written again (with its last count) after the notice; on
// a pipe or file the notice follows the progress line when it ends, so that
// line is printed once.
void Notice(std::string_view text);

inline constexpr int kCountColumns = 5;

}  // namespace tov
