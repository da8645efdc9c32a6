// Byte-range locks of shared use. The offsets are those FoxPro-family
// programs use for a table that has a structural compound index: every lock
// lies far past the end of the data, at or below 0x7FFFFFFE, so that it
// never hides bytes anyone reads.
//
//   FILE          OFFSET                      LENGTH      MEANING
//   table .dbf    0x7FFFFFFE                  1           header lock: held while a record is
//                                                         appended (record, memo, keys, count)
//                                                         and while a record is rewritten
//   table .dbf    0x7FFFFFFE - record number  1           record lock: held while that record
//                                                         is rewritten
//   table .dbf    0x7FFFFFFE - 0x07FFFFFF     0x07FFFFFF  file lock (the whole table); on the
//                                                         main table: the base lock below
//   index .cdx    0x7FFFFFFE                  1           index lock: held while keys change
//
// Writers take these locks exclusive. Our readers take the header lock and
// the index lock shared around each read, so they never see a record, a
// memo or a tree in the middle of a change. The base as a whole is held by
// one writer at a time through the file lock of its main table (BaseLock).
#pragma once

#include <cstdint>
#include <string>

#include "util/status.h"

namespace tov::engine {

inline constexpr std::uint64_t kLockBase = 0x7FFFFFFE;
inline constexpr std::uint64_t kLockLength = 1;
inline constexpr std::uint64_t kHeaderLockOffset = kLockBase;
inline constexpr std::uint64_t kIndexLockOffset = kLockBase;
inline constexpr std::uint64_t kFileLockLength = 0x07FFFFFF;
inline constexpr std::uint64_t kFileLockOffset = kLockBase - kFileLockLength;
inline std::uint64_t RecordLockOffset(std::uint32_t rec) { return kLockBase - rec; }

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

}  // namespace tov::engine
