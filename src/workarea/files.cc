// File helpers of the procedural layer: existence, directories, copy, delete,
// size and text files. Every path is DOS-form and goes through HostPath().
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "fs/env.h"
#include "fs/hostpath.h"
#include "util/str.h"
#include "workarea/dbapi.h"

namespace tov {

namespace fs = std::filesystem;

namespace {

// Error code MakeDir gives when the failure carries no system error number.
constexpr int kMakeDirFailed = -1;

}  // namespace

bool GSFileExists(std::string_view path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::exists(HostPath(path), ec);
}

bool DirExists(std::string_view path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_directory(HostPath(path), ec);
}

int MakeDir(std::string_view path) {
  if (path.empty()) return ENOENT;
  std::string host = HostPath(path);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  std::error_code ec;
  if (fs::is_directory(host, ec)) return 0;
  fs::create_directories(host, ec);
  if (ec) return ec.value() != 0 ? ec.value() : kMakeDirFailed;
  return fs::is_directory(host, ec) ? 0 : kMakeDirFailed;
}

void GSFileDelete(std::string_view path) {
  if (path.empty()) return;
  std::error_code ec;
  std::string host = HostPath(path);
  if (!fs::is_directory(host, ec)) fs::remove(host, ec);
}

bool FileCopy(std::string_view from, std::string_view to) {
  if (from.empty() || to.empty()) return false;
  if (Upper(from) == Upper(to)) return false;
  const std::string src = HostPath(from);
  const std::string dst = HostPath(to);
  std::error_code ec;
  if (!fs::is_regular_file(src, ec)) return false;
  // Two spellings of one file (a link, or names that map to the same entry)
  // would truncate the source before it is read.
  if (fs::exists(dst, ec) && fs::equivalent(src, dst, ec)) return false;
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) return false;
  // The copy is synced and compared before it takes the target's name, so
  // the target is the old file or a whole copy, never a part.
  if (!tov::vfs::CopyVerified(tov::vfs::Env::Default(), src, dst,
                              static_cast<int>(st.st_mode & 07777))
           .ok()) {
    return false;
  }
  fs::last_write_time(dst, fs::last_write_time(src, ec), ec);
  return !ec;
}

std::int64_t GsFileSize(std::string_view path) {
  if (path.empty()) return -1;
  std::error_code ec;
  const std::string host = HostPath(path);
  if (!fs::is_regular_file(host, ec)) return -1;
  const auto size = fs::file_size(host, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

bool FileOpen(TextFile& f, std::string_view path, int mode) {
  FileClose(f);
  const char* how = nullptr;
  switch (mode) {
    case 0:
      how = "rb";
      break;
    case 1:
      how = "wb";
      break;
    case 2:
      how = "ab";
      break;
    default:
      return false;
  }
  if (path.empty()) return false;
  f.path = HostPath(path);
  std::FILE* fp = std::fopen(f.path.c_str(), how);
  if (fp == nullptr) return false;
  f.handle = fp;
  return true;
}

void FileClose(TextFile& f) {
  if (f.handle != nullptr) {
    std::fclose(static_cast<std::FILE*>(f.handle));
    f.handle = nullptr;
  }
}

}  // namespace tov
