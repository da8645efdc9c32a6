// Journal of a table (<table>.tjn next to the .dbf). Our writer keeps one
// kind of entry:
//   kDirty:   the dirty mark. Written once, before the first change a
//             process makes to the table after opening it, and removed when
//             it closes the table with every change written. Between the
//             two the process writes records and memos at once but keeps
//             the header's record count, the memo file's next free block
//             and the index pages in memory, writing them at commit points
//             (in that order: index pages, memo header, record count). A
//             process killed in between leaves the mark, and the next
//             writable open repairs the table: records past the count on
//             disk are cut off, the memo's next free block is raised to the
//             end of the file and the index is built again from the
//             records. `count` is the table's count when the mark was made.
// Tables written by earlier versions may carry an intent entry, written
// before one update that touched both the table and its index and removed
// after it; the next writable open finishes the repair from it:
//   kRewrite: a counted record was being rewritten and its keys changed.
//             The record on disk is kept; the keys of the old image (in the
//             journal) and of the disk image are taken out of every tag and
//             the disk image's keys put back.
//   kAppend:  a record was being appended after the `count` counted ones.
//             The append is rolled back: its keys (of the journal's image
//             and of whatever lies on disk at that place) are taken out and
//             the table is cut back to the counted records and the end
//             marker. An append whose header count was written (the table
//             now counts more than `count`) was complete; nothing to do.
// A journal that is cut short or does not match its checksum was being
// written when the process stopped, so nothing after it was changed yet: it
// is discarded.
//
// File layout (integers little-endian):
//   OFFSET  SIZE  DESCRIPTION
//      0      4   magic "TJN1"
//      4      1   kind: 'D' dirty mark, 'R' rewrite of a counted record,
//                 'A' append
//      5      3   zero
//      8      4   record number
//     12      4   records counted in the table header when it was written
//     16      4   length n of the record image
//     20      n   record image: the old one (R), the one appended (A),
//                 none (D)
//   20+n      4   FNV-1a hash of bytes 0 .. 20+n-1
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fs/env.h"
#include "util/status.h"

namespace tov::engine {

inline constexpr char kJournalExt[] = ".tjn";

struct JournalEntry {
  enum class Kind : char { kRewrite = 'R', kAppend = 'A', kDirty = 'D' };
  Kind kind = Kind::kRewrite;
  std::uint32_t rec = 0;
  std::uint32_t count = 0;
  std::string image;
};

// The journal next to a table: its host path with the extension replaced.
std::string JournalPath(std::string_view table_path);

// Writes (replacing) the journal at path.
// A null env is the POSIX one (for all three).
Status WriteJournal(const std::string& path, const JournalEntry& entry, vfs::Env* env = nullptr);

// Reads the journal at path. *exists tells whether there is a file;
// *complete whether it holds a whole entry (false for a write that was cut
// short, which is not an error). IOError only when it cannot be read.
Status ReadJournal(const std::string& path, JournalEntry* entry, bool* exists, bool* complete,
                   vfs::Env* env = nullptr);

// Removes the journal; a missing one is fine.
Status RemoveJournal(const std::string& path, vfs::Env* env = nullptr);

}  // namespace tov::engine
