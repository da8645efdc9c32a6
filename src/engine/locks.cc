/*
 * Takes and drops the base lock, a shared or exclusive fcntl byte-range lock over the file-lock
 * range of a lock file. A single static Held record keeps the descriptor, so a process holds at
 * most one base lock, and Acquire first releases any earlier one. F_SETLK does not wait, so
 * Acquire polls every 50 ms until the wait limit, then reports who holds the range. POSIX record
 * locks vanish when the descriptor is closed, which is how Release drops the lock.
 */
#include "engine/locks.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tov::engine {

namespace {

constexpr int kLockFileMode = 0644;
constexpr long kRetryMs = 50;

struct Held {
  int fd = -1;
  bool exclusive = false;
};

Held& Current() {
  static Held held;
  return held;
}

void SleepMs(long ms) {
  struct timespec ts {};
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (ms % 1000) * 1000000L;
  // nanosleep writes the time still left into ts, so an interrupted sleep resumes only for the
  // rest.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

BaseLock::Result BaseLock::Acquire(const std::string& path, bool exclusive, bool create,
                                   long wait_ms, std::string* message) {
  Release();
  int flags = O_RDWR | O_CLOEXEC;
  if (create) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, kLockFileMode);
  // kNoFile only when the caller did not ask for the file to be created.
  if (fd < 0 && errno == ENOENT && !create) return Result::kNoFile;
  // A read lock needs only read access, so a shared lock can still be taken on a file this process
  // may not write.
  if (fd < 0 && !exclusive && (errno == EACCES || errno == EROFS)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // a shared lock needs reading only
  }
  if (fd < 0) {
    *message = path + ": cannot open the lock file: " + std::strerror(errno);
    return Result::kError;
  }
  struct flock fl {};
  fl.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kFileLockOffset);
  fl.l_len = static_cast<off_t>(kFileLockLength);
  // waited counts the sleeps: with wait_ms 120 the lock is tried at 0, 50 and 100, then given up
  // at 150; with wait_ms 0 the first refusal gives up.
  for (long waited = 0;; waited += kRetryMs) {
    if (::fcntl(fd, F_SETLK, &fl) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EACCES && errno != EAGAIN) {
      *message = path + ": cannot lock: " + std::strerror(errno);
      ::close(fd);
      return Result::kError;
    }
    if (waited >= wait_ms) {
      struct flock probe = fl;
      std::string who;
      // F_GETLK reports one conflicting holder's pid; the message leaves it out when the holder
      // went away meanwhile.
      if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        who = " by process " + std::to_string(probe.l_pid);
      }
      *message = "the base is in use" + who + " (lock file " + path + "); gave up after " +
                 std::to_string((wait_ms + 999) / 1000) + " s";
      ::close(fd);
      return Result::kBusy;
    }
    SleepMs(kRetryMs);
  }
  // Stored only on success; every failure path closes its own descriptor.
  Current().fd = fd;
  Current().exclusive = exclusive;
  return Result::kHeld;
}

void BaseLock::Release() {
  if (Current().fd >= 0) ::close(Current().fd);
  Current() = Held{};
}

bool BaseLock::HeldExclusive() { return Current().fd >= 0 && Current().exclusive; }

}  // namespace tov::engine
