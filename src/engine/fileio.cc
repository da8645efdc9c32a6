#include "engine/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tov::engine {

namespace {

constexpr int kNewFileMode = 0644;

std::string SysError(const std::string& path, const char* what) {
  return path + ": " + what + ": " + std::strerror(errno);
}

}  // namespace

RawFile::~RawFile() { Close(); }

Status RawFile::Open(const std::string& path, bool writable, bool create) {
  Close();
  int flags = writable ? O_RDWR : O_RDONLY;
  if (create) flags = O_RDWR | O_CREAT | O_TRUNC;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    if (errno == ENOENT) return Status::NotFound(SysError(path, "cannot open"));
    return Status::IOError(SysError(path, "cannot open"));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::IOError(path + ": not a regular file");
  }
  fd_ = fd;
  writable_ = writable || create;
  path_ = path;
  return Status::OK();
}

void RawFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status RawFile::Size(std::uint64_t* size) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Status::IOError(SysError(path_, "cannot stat"));
  *size = static_cast<std::uint64_t>(st.st_size);
  return Status::OK();
}

Status RawFile::ReadAt(std::uint64_t offset, void* buf, std::size_t n) const {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Status::IOError(SysError(path_, "read error"));
    }
    if (got == 0) {
      return Status::Corruption(path_ + ": file ends at offset " + std::to_string(offset) +
                                " before the data it announces");
    }
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return Status::OK();
}

Status RawFile::WriteAt(std::uint64_t offset, const void* buf, std::size_t n) {
  if (!writable_) return Status::IOError(path_ + ": opened read-only");
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t put = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return Status::IOError(SysError(path_, "write error"));
    }
    p += put;
    n -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return Status::OK();
}

Status RawFile::Truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    return Status::IOError(SysError(path_, "cannot set size"));
  }
  return Status::OK();
}

Status RawFile::Lock(std::uint64_t offset, std::uint64_t len, bool exclusive) const {
  struct flock fl {};
  fl.l_type = static_cast<short>(exclusive && writable_ ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(len);
  while (::fcntl(fd_, F_SETLKW, &fl) != 0) {
    if (errno == EINTR) continue;
    return Status::IOError(SysError(path_, "cannot lock"));
  }
  return Status::OK();
}

void RawFile::Unlock(std::uint64_t offset, std::uint64_t len) const {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(len);
  ::fcntl(fd_, F_SETLK, &fl);
}

Status RawFile::Sync() {
  if (::fsync(fd_) != 0) return Status::IOError(SysError(path_, "cannot sync"));
  return Status::OK();
}

}  // namespace tov::engine
