// DOS-form paths on the host: HostPath() is the one place that turns a path
// the programs build as DOS does ("C:\SNIPS\TOVEK.dbf", "base\cpp.cdx") into
// a host path, finding names copied from DOS (TOVEK.DBF, AREA.HDR) whatever
// the case the programs ask for. The name rules are in util/dospath.h; the
// directories are read through the file seam.
#pragma once

#include <string>
#include <string_view>

#include "fs/env.h"

namespace tov::vfs {

// Maps a DOS-form path to a host path: backslashes become '/', and each
// component that does not exist with the exact name is matched against the
// directory's entries (read through `env`; null is the POSIX Env) without
// regard to case (ASCII and code page 866 letters). Components that exist
// under no spelling keep the name as given, so a new file is created with
// exactly that name. A drive prefix "X:" is dropped. An empty path stays
// empty.
std::string HostPath(std::string_view dos_path, Env* env = nullptr);

}  // namespace tov::vfs

namespace tov {
// The programs call it as tov::HostPath.
using vfs::HostPath;
}  // namespace tov
