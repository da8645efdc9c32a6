// A position in an indexed table, in record order or in the order of one
// tag, that steps over records it must not show: deleted ones when asked
// to hide them, and keys left past the counted records by an append that
// was cut short (they are not records).
//
//   Cursor c(&table, table.TagNumber("SUBJ"), /*hide_deleted=*/true);
//   for (c.SeekToFirst(); c.Valid(); c.Next()) Show(c.rec(), c.record());
//   if (!c.status().ok()) ...
//
// A cursor that runs off either end is no longer Valid(); status() tells a
// read that failed from an end that was reached.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/cdx.h"
#include "engine/indexed_table.h"
#include "util/status.h"

namespace tov::engine {

class Cursor {
 public:
  // order 0 walks the records by number; n walks tag n of the table's index.
  explicit Cursor(IndexedTable* table, int order = 0, bool hide_deleted = false);

  // Another order (0 or a tag number) or hiding of deleted records; the
  // position stays on the same record.
  void SetOrder(int order);
  int order() const { return order_; }
  void SetHideDeleted(bool hide) { hide_deleted_ = hide; }

  void SeekToFirst();
  void SeekToLast();
  // In tag order: the first shown record whose key is at or after `key`.
  // Exact: `key` is blank-padded (or cut) to the key length and found() is
  // true when the record's key equals it. Partial: found() is true when the
  // record's key begins with `key` (cut to the key length).
  void Seek(std::string_view key, bool partial);
  bool found() const { return found_; }
  // Record rec whether shown or not (a GOTO); not Valid() out of range.
  void SeekToRecord(std::uint32_t rec);
  // Positions on record rec whose image on disk is `image`, without reading
  // it: for a record the caller has just written or already holds.
  void Assume(std::uint32_t rec, std::string image);

  // The next / previous shown record; not Valid() past either end. Only on a
  // Valid() cursor.
  void Next();
  void Prev();

  bool Valid() const { return valid_; }
  const Status& status() const { return status_; }
  std::uint32_t rec() const { return rec_; }
  // The record's image as read from the file (deletion flag at byte 0).
  const std::string& record() const { return image_; }

 private:
  const BoundTag* Tag() const;
  bool Shown(const std::string& image) const;
  void Invalidate(Status s);
  // Reads record rec; false on a read error (the cursor is then invalid).
  bool Read(std::uint32_t rec, std::string* image);
  // The position in the tag of the current record.
  bool CurrentEntry(IndexEntry* e);
  // Walks the tag from *e (already positioned when `have`) to the first
  // shown record, forward or backward.
  // One step of Next (forward) or Prev.
  void Step(bool forward);
  void SettleInTag(IndexEntry* e, bool have, bool forward, Status* s);
  // Walks the records from rec, forward or backward, to the first shown one.
  void SettleInRecords(std::uint32_t rec, bool forward);

  IndexedTable* table_;
  int order_ = 0;
  bool hide_deleted_ = false;
  bool valid_ = false;
  bool found_ = false;
  std::uint32_t rec_ = 0;
  std::string image_;
  IndexEntry entry_;          // the position in the tag, when entry_known_
  bool entry_known_ = false;  // false after Assume or SeekToRecord, until needed
  Status status_;
};

}  // namespace tov::engine
