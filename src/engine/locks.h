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
// one writer at a time through the file lock of its main table.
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

}  // namespace tov::engine
