// DOS-form paths on the host.
//
// The programs build paths as DOS does: a directory, a backslash and a name
// ("C:\SNIPS\TOVEK.dbf", "base\cpp.cdx"). Bases and templates copied from
// DOS carry upper-case names (TOVEK.DBF, AREA.HDR) while the programs ask for
// TOVEK.dbf or area names in lower case. HostPath() is the one place that
// turns such a path into a host path.
#pragma once

#include <string>
#include <string_view>

namespace tov {

// Maps a DOS-form path to a host path: backslashes become '/', and each
// component that does not exist with the exact name is matched against the
// directory's entries without regard to case (ASCII and code page 866
// letters). Components that exist under no spelling keep the name as
// given, so a new file is created with exactly that name. A drive prefix
// "X:" is dropped. An empty path stays empty.
std::string HostPath(std::string_view dos_path);

}  // namespace tov
