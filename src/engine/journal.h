// Intent journal of a table (<table>.tjn next to the .dbf): written before
// an update that touches both the table and its index, removed once every
// part of it is on disk. A process killed in between leaves the journal,
// and the next writable open of the table finishes the repair from it:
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
//      4      1   kind: 'R' rewrite of a counted record, 'A' append
//      5      3   zero
//      8      4   record number
//     12      4   records counted in the table header when it was written
//     16      4   length n of the record image
//     20      n   record image: the old one (R) or the one appended (A)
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
  enum class Kind : char { kRewrite = 'R', kAppend = 'A' };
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
