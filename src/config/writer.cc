// The updater's configuration writer: the whole file rewritten from a fixed
// template, after a backup of the old one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "config/settings.h"
#include "console/console.h"
#include "fs/env.h"
#include "fs/hostpath.h"
#include "util/str.h"
#include "workarea/dbapi.h"

namespace tov {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBackupExt = "BAK";
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kWriteBits = 0222;

// The backup name: the configuration file's name up to and including the
// first '.' of its name, then "BAK"; "BAK" follows a new '.' when the name
// has no extension. Dots in directory names do not count, so the backup
// always lies beside the file.
std::string BackupName(const std::string& config) {
  const std::size_t name_start = config.find_last_of("\\/:") + 1;  // npos + 1 == 0
  const std::size_t dot = config.find('.', name_start);
  std::string bak = dot == std::string::npos ? config + '.' : config.substr(0, dot + 1);
  return Cut(bak + std::string(kBackupExt));
}

std::string ConfigText() {
  const std::string lines[] = {
      ";------- TOVEK Reader Configure Parameters --------------------------",
      "",
      "[ Work Pathes ]",
      "BaseDir    = " + BaseDir + "  // Path to DataBases",
      "ExtractDir = " + ExtractDir + "  // Extract Project Directory",
      "ImportDir  = " + ImportDir + "  // Import File Directory",
      "DocDir     =              // Document Directory",
      "ListDir    = " + ListDir + "  // Path to HTML Lists",
      "",
      "[ Area & Msg Parameters ]",
      ";AreaOrder  = 0          // Not Ordered Area List (default)",
      ";AreaOrder  = 1          // Order Area List by DESCRIPTION",
      ";AreaOrder  = 2          // Order Area List by AREAID",
      "AreaOrder  = " + std::to_string(AreaOrder) + "          // Order Area List by",
      ";MsgOrder   = 0          // Not Ordered Msg List (default)",
      ";MsgOrder   = 1          // Order Msg List by FROM",
      ";MsgOrder   = 2          // Order Msg List by SUBJECT",
      "MsgOrder  = " + std::to_string(MsgOrder) + "          // Order Msg List by",
      "",
      ";------- TOVEK to HTML Converter Configure Parameters -----------------",
      "AreaList     = AREAS.LST",
      "AreaHeader   = AREA.HDR",
      "AreaFooter   = AREA.FTR",
      "AreaRecord   = AREA.REC",
      "IndexHeader  = INDEX.HDR",
      "IndexFooter  = INDEX.FTR",
      "IndexRecord  = INDEX.REC",
      "MsgHeader    = BODY.HDR",
      "MsgFooter    = BODY.FTR",
      "Snipets      = 25         // Snipets Per Page",
      "",
      "LastUpdate = " + Lastupdate + "    // Last updated by putch \"PATCHNAME\" (w/o .ext)",
  };
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += kLineEnd;
  }
  return text;
}

// Writes the whole text over the file in place (no new directory entry is
// needed): for a file that can be written in a folder that cannot.
bool RewriteInPlace(const std::string& host) {
  std::unique_ptr<vfs::File> f;
  if (!vfs::Env::Default()->Open(host, vfs::OpenMode::kReadWrite, &f).ok()) return false;
  const std::string text = ConfigText();
  return f->WriteAt(0, text.data(), text.size()).ok() && f->Truncate(text.size()).ok() &&
         f->Sync().ok();
}

// The rewrite without the stop: empty on success, else "Open error" or
// "Write error".
std::string Rewrite() {
  (void)FileCopy(ConfigFile, BackupName(ConfigFile));  // a failed backup does not stop the rewrite

  std::string host = HostPath(ConfigFile);
  struct stat st {};
  const bool exists = !host.empty() && ::lstat(host.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // Replace the file the link points at, not the link.
    char resolved[PATH_MAX];
    if (::realpath(host.c_str(), resolved) == nullptr || ::stat(resolved, &st) != 0) {
      return "Open error";
    }
    host = resolved;
  }
  // A file without write permission (the read-only attribute) is refused
  // even when our privileges would let us replace it.
  if (host.empty() || (exists && (S_ISDIR(st.st_mode) || (st.st_mode & kWriteBits) == 0 ||
                                  ::access(host.c_str(), W_OK) != 0))) {
    return "Open error";
  }

  // The new text goes to a temporary file beside the old one and replaces it
  // by rename only when it is complete on disk (the file seam's atomic
  // write): a crash or a full disk never leaves a half-written
  // configuration. When no file can be made beside it (a folder we may not
  // write) an existing file is rewritten in place.
  const std::size_t slash = host.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : host.substr(0, slash + 1);
  if (::access(dir.c_str(), W_OK) != 0) {
    if (!exists) return "Open error";
    return RewriteInPlace(host) ? std::string() : "Write error";
  }
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = kNewFileMode & ~mask;
  }
  const Status s =
      vfs::WriteFileAtomically(vfs::Env::Default(), host, ConfigText(), static_cast<int>(mode));
  if (!s.ok()) return "Write error";
  return {};
}

}  // namespace

bool RewriteConfig() {
  WriteLn("Updating Config file ...");
  const std::string error = Rewrite();
  if (!error.empty()) {
    WriteLn("*** " + error + " of \"" + ConfigFile + "\"");
    return false;
  }
  WriteLn(" Ok.");
  return true;
}

void WriteCONFIG() {
  if (!RewriteConfig()) Halt(1);
}

}  // namespace tov
