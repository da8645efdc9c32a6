// The lock that makes one process the base's writer. See engine/locks.h for
// where the base's locks lie.
#pragma once

#include <string>

namespace tov {

// The lock that makes one process the base's writer (or, shared, lets
// several check it while no writer runs): the file lock range of the main
// table, the lock a FoxPro program takes with FLOCK(). It is held on a
// descriptor of its own for the whole run as an open-file-description lock
// (F_OFD_SETLK), which, unlike a process lock, no other close of the table
// by this process gives up. While it is held, this process takes no record
// locks of its own: they lie inside that range and would conflict with it.
class BaseLock {
 public:
  enum class Result { kHeld, kBusy, kNoFile, kError };
  // Takes the lock on the table at `path`, retrying for up to wait_ms
  // milliseconds while another process holds it; kNoFile when there is no
  // such file (nothing is created). *message says why on kBusy and kError.
  static Result Acquire(const std::string& path, bool exclusive, long wait_ms,
                        std::string* message);
  // Gives the lock up; the end of the process does as well.
  static void Release();
  static bool HeldExclusive();
};

}  // namespace tov
