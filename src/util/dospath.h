// DOS-form paths: the name rules HostPath() (fs/hostpath.h) applies, with
// no access to the file system.
//
// The programs build paths as DOS does: a directory, a backslash and a name
// ("C:\SNIPS\TOVEK.dbf", "base\cpp.cdx"). Bases and templates copied from
// DOS carry upper-case names (TOVEK.DBF, AREA.HDR) while the programs ask for
// TOVEK.dbf or area names in lower case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tov {

// The path with host separators: backslashes become '/' and a drive prefix
// "X:" is dropped; "X:" alone is the current directory "."; an empty path
// stays empty.
std::string HostSeparators(std::string_view dos_path);

// Of a directory's entry names, the one that is `name` without regard to
// case (ASCII and code page 866 letters; entries made on the host in UTF-8
// are compared as code page 866): the smallest such name when there are
// several, so the choice never depends on the order of the directory.
// Empty when there is none.
std::string CaseBlindMatch(const std::vector<std::string>& entries, std::string_view name);

}  // namespace tov
