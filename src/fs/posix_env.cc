// The POSIX Env: pread/pwrite at offsets with one EINTR-safe loop each,
// fcntl byte-range locks, rename and directory fsync.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "fs/env.h"

namespace tov::vfs {

namespace {

// This is the mode passed to open() for a file it creates, to which the umask then applies. Open
// sets exact bits afterwards with fchmod only when perms is not negative.
constexpr int kNewFileMode = 0644;

// Builds "path: what: reason" from errno, so it must run before anything else can change errno;
// Open and SyncDir build their message before calling close() for that reason.
std::string SysError(const std::string& path, const char* what) {
  return path + ": " + what + ": " + std::strerror(errno);
}

class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path, bool writable)
      : fd_(fd), path_(std::move(path)), writable_(writable) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  // Loops because pread may return fewer bytes than asked, and EINTR retries the same call. A
  // return of 0 means the file ended first; it is reported as Corruption at the offset reached so
  // far, not the offset first asked for.
  Status ReadAt(std::uint64_t offset, void* buf, std::size_t n) const override {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
      const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        return Status::IOError(SysError(path_, "read error"));
      }
      if (got == 0) {
        return Status::Corruption(path_, offset, "file ends before the data it announces");
      }
      p += got;
      n -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return Status::OK();
  }

  // The same loop for pwrite. A file opened with kRead refuses before the descriptor is touched.
  Status WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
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

  Status Size(std::uint64_t* size) const override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Status::IOError(SysError(path_, "cannot stat"));
    *size = static_cast<std::uint64_t>(st.st_size);
    return Status::OK();
  }

  Status Truncate(std::uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      return Status::IOError(SysError(path_, "cannot set size"));
    }
    return Status::OK();
  }

  Status Sync() override {
    if (::fsync(fd_) != 0) return Status::IOError(SysError(path_, "cannot sync"));
    return Status::OK();
  }

  // An exclusive lock on a file opened read-only is taken as shared: such a
  // file is never written.
  Status Lock(std::uint64_t offset, std::uint64_t len, bool exclusive) const override {
    struct flock fl {};
    fl.l_type = static_cast<short>(exclusive && writable_ ? F_WRLCK : F_RDLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(len);
    // F_SETLKW blocks until the range is granted; a signal that interrupts the wait restarts it
    // instead of failing the lock.
    while (::fcntl(fd_, F_SETLKW, &fl) != 0) {
      if (errno == EINTR) continue;
      return Status::IOError(SysError(path_, "cannot lock"));
    }
    return Status::OK();
  }

  // F_SETLK with F_UNLCK does not wait. Its result is not checked, so Unlock has no failure to
  // report.
  void Unlock(std::uint64_t offset, std::uint64_t len) const override {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(len);
    ::fcntl(fd_, F_SETLK, &fl);
  }

  const std::string& path() const override { return path_; }
  bool writable() const override { return writable_; }

 private:
  int fd_;
  std::string path_;
  bool writable_;
};

class PosixEnv : public Env {
 public:
  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out,
              int perms) override {
    int flags = O_RDONLY;
    if (mode == OpenMode::kReadWrite) flags = O_RDWR;
    if (mode == OpenMode::kCreate) flags = O_RDWR | O_CREAT | O_TRUNC;
    // O_CLOEXEC keeps the descriptor from passing to programs this process starts.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
      if (errno == ENOENT) return Status::NotFound(SysError(path, "cannot open"));
      return Status::IOError(SysError(path, "cannot open"));
    }
    struct stat st {};
    // open() also succeeds on directories and devices, so the descriptor is closed and refused
    // unless fstat shows a regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Status::IOError(path + ": not a regular file");
    }
    if (mode == OpenMode::kCreate && perms >= 0 && ::fchmod(fd, static_cast<mode_t>(perms)) != 0) {
      const std::string why = SysError(path, "cannot set permissions");
      ::close(fd);
      return Status::IOError(why);
    }
    *out = std::make_unique<PosixFile>(fd, path, mode != OpenMode::kRead);
    return Status::OK();
  }

  bool Exists(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return Status::IOError(SysError(to, ("cannot rename " + from + " to it").c_str()));
    }
    return Status::OK();
  }

  Status Remove(const std::string& path) override {
    // A file that is already missing counts as removed, as the Env contract requires.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Status::OK();
    return Status::IOError(SysError(path, "cannot remove"));
  }

  Status SyncDir(const std::string& dir) override {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::IOError(SysError(dir, "cannot open the directory"));
    // EINVAL from fsync on a directory is taken as success, for file systems that refuse to sync
    // directories.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems refuse
    const std::string why = synced ? std::string() : SysError(dir, "cannot sync the directory");
    ::close(fd);
    return synced ? Status::OK() : Status::IOError(why);
  }

  // readdir also returns "." and "..", which are skipped. Every other entry, of any type, is
  // returned in the order readdir gives.
  Status GetChildren(const std::string& dir, std::vector<std::string>* names) override {
    names->clear();
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return Status::IOError(SysError(dir, "cannot read the directory"));
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names->emplace_back(name);
    }
    ::closedir(d);
    return Status::OK();
  }
};

}  // namespace

// A function-local static, built on the first call and returned as the same object to every
// caller.
Env* Env::Default() {
  static PosixEnv env;
  return &env;
}

}  // namespace tov::vfs
