#include "workarea/baselock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/locks.h"

namespace tov {

using engine::kFileLockLength;
using engine::kFileLockOffset;

namespace {

constexpr long kRetryMs = 50;

struct Held {
  int fd = -1;
  bool exclusive = false;

  void Drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~Held() { Drop(); }
};

Held& Current() {
  static Held held;
  return held;
}

void SleepMs(long ms) {
  struct timespec ts {};
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (ms % 1000) * 1000000L;
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

BaseLock::Result BaseLock::Acquire(const std::string& path, bool exclusive, long wait_ms,
                                   std::string* message) {
  Release();
  int fd = ::open(path.c_str(), (exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return Result::kNoFile;
  if (fd < 0) {
    *message = path + ": cannot open: " + std::strerror(errno);
    return Result::kError;
  }
  // An open-file-description lock: it belongs to this descriptor alone, so
  // the engine's own opens and closes of the same table leave it in place.
  struct flock fl {};
  fl.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kFileLockOffset);
  fl.l_len = static_cast<off_t>(kFileLockLength);
  for (long waited = 0;; waited += kRetryMs) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EACCES && errno != EAGAIN) {
      *message = path + ": cannot lock: " + std::strerror(errno);
      ::close(fd);
      return Result::kError;
    }
    if (waited >= wait_ms) {
      // A holder with a process lock is named; one with a descriptor lock
      // (another of our programs) has no process to name.
      struct flock probe = fl;
      std::string who;
      if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0) {
        who = " by process " + std::to_string(probe.l_pid);
      }
      *message = "the base is in use" + who + " (" + path + " is locked); gave up after " +
                 std::to_string((wait_ms + 999) / 1000) + " s";
      ::close(fd);
      return Result::kBusy;
    }
    SleepMs(kRetryMs);
  }
  Current().fd = fd;
  Current().exclusive = exclusive;
  return Result::kHeld;
}

void BaseLock::Release() { Current().Drop(); }

bool BaseLock::HeldExclusive() { return Current().fd >= 0 && Current().exclusive; }

}  // namespace tov
