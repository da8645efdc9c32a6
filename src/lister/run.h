// One run of the HTML lister, from its start to its exit status.
#pragma once

namespace tov {

inline constexpr const char* kListerVersion = "1.0.0";

// The whole program: start-up, configuration (TOV2HTM.INI in the current
// directory), command line, templates, banner, work directories, then with
// an area argument the index page (/A), the list pages and the snippet
// pages (/B). Returns the exit status (fatal stops end the process with 1).
int ListerMain(int argc, const char* const* argv);

}  // namespace tov
