/*
 * Moves a position over an IndexedTable, either by record number (order 0) or along one tag of its
 * index, and skips records it must not show. Each positioning call resets status_ and found_, then
 * lands through SettleInTag or SettleInRecords. Those read records until one is shown; if none is,
 * they call Invalidate with the last status. The current record's tag entry is cached in entry_
 * when known. Assume, SeekToRecord and SetOrder drop that cache, and Step rebuilds the entry
 * through CurrentEntry before moving. A read error leaves the cursor invalid with that error,
 * while reaching an end leaves status OK.
 */
#include "engine/cursor.h"

#include <algorithm>
#include <utility>

namespace tov::engine {

namespace {

// Cuts the key to len bytes and pads it with blanks, so "AB" at length 5 becomes "AB   " and
// "ABCDEFG" becomes "ABCDE".
std::string PadKey(std::string_view key, std::size_t len) {
  std::string k(key.substr(0, std::min(key.size(), len)));
  k.resize(len, ' ');
  return k;
}

}  // namespace

Cursor::Cursor(IndexedTable* table, int order, bool hide_deleted)
    : table_(table), order_(order), hide_deleted_(hide_deleted) {}

// Only the cached tag entry is dropped; rec_ and image_ stay, so the next step works out where the
// current record sits in the new order.
void Cursor::SetOrder(int order) {
  order_ = order;
  entry_known_ = false;
}

const BoundTag* Cursor::Tag() const {
  const auto& tags = table_->tags();
  // Tag numbers are 1-based; 0 or a number past the last tag gives null, which the callers here
  // take as record order.
  if (order_ < 1 || static_cast<std::size_t>(order_) > tags.size()) return nullptr;
  return &tags[static_cast<std::size_t>(order_ - 1)];
}

bool Cursor::Shown(const std::string& image) const {
  // An empty image has no flag byte and counts as shown.
  return !hide_deleted_ || image.empty() || image[0] != kDeletedFlag;
}

void Cursor::Invalidate(Status s) {
  valid_ = false;
  entry_known_ = false;
  rec_ = 0;
  image_.clear();
  status_ = std::move(s);
}

bool Cursor::Read(std::uint32_t rec, std::string* image) {
  Status s = table_->table().ReadRecord(rec, image);
  if (s.ok()) return true;
  Invalidate(std::move(s));
  return false;
}

void Cursor::SeekToFirst() {
  status_ = Status::OK();
  found_ = false;
  if (const BoundTag* t = Tag()) {
    IndexEntry e;
    Status s;
    const bool have = t->tag->First(&e, &s);
    SettleInTag(&e, have, true, &s);
    return;
  }
  SettleInRecords(1, true);
}

void Cursor::SeekToLast() {
  status_ = Status::OK();
  found_ = false;
  if (const BoundTag* t = Tag()) {
    IndexEntry e;
    Status s;
    const bool have = t->tag->Last(&e, &s);
    SettleInTag(&e, have, false, &s);
    return;
  }
  SettleInRecords(table_->table().record_count(), false);
}

void Cursor::Seek(std::string_view key, bool partial) {
  status_ = Status::OK();
  found_ = false;
  const BoundTag* t = Tag();
  if (t == nullptr) {
    Invalidate(Status::InvalidArgument(table_->table().path() + ": a seek needs an index tag"));
    return;
  }
  const std::size_t key_len = t->tag->info().key_len;
  // With key length 6 and "AB", a partial seek looks for "AB" as a prefix, while an exact one
  // looks for "AB    " to match stored blank-padded keys.
  const std::string want =
      partial ? std::string(key.substr(0, std::min(key.size(), key_len))) : PadKey(key, key_len);
  IndexEntry e;
  Status s;
  const bool have = t->tag->Seek(want, partial, &e, &s);
  SettleInTag(&e, have, true, &s);
  // With no shown record at or after the key, found_ stays false.
  if (!valid_) return;
  found_ =
      partial ? entry_.key.compare(0, want.size(), want) == 0 : PadKey(entry_.key, key_len) == want;
}

void Cursor::SeekToRecord(std::uint32_t rec) {
  status_ = Status::OK();
  found_ = false;
  // Out of range ends with an OK status, so it reads as an end reached, not as a failure.
  if (rec < 1 || rec > table_->table().record_count()) {
    Invalidate(Status::OK());
    return;
  }
  std::string image;
  if (!Read(rec, &image)) return;
  rec_ = rec;
  image_ = std::move(image);
  valid_ = true;
  entry_known_ = false;
}

void Cursor::Assume(std::uint32_t rec, std::string image) {
  status_ = Status::OK();
  found_ = false;
  // The same record with the same image keeps entry_ cached, so the next step needs no key lookup.
  if (valid_ && rec == rec_ && image == image_) return;  // keeps the known tag position
  rec_ = rec;
  image_ = std::move(image);
  valid_ = true;
  entry_known_ = false;
}

void Cursor::Next() { Step(true); }

void Cursor::Prev() { Step(false); }

void Cursor::Step(bool forward) {
  // An invalid cursor stays put and keeps the status of the end or error that made it so.
  if (!valid_) return;
  status_ = Status::OK();
  found_ = false;
  if (const BoundTag* t = Tag()) {
    IndexEntry e;
    Status s;
    const bool have = CurrentEntry(&e) && (forward ? t->tag->Next(&e, &s) : t->tag->Prev(&e, &s));
    SettleInTag(&e, have, forward, &s);
    return;
  }
  // Stepping back from record 1 passes 0, which SettleInRecords treats as past the start.
  SettleInRecords(forward ? rec_ + 1 : rec_ - 1, forward);
}

bool Cursor::CurrentEntry(IndexEntry* e) {
  if (entry_known_) {
    *e = entry_;
    return true;
  }
  const BoundTag* t = Tag();
  e->rec = rec_;
  e->key.clear();
  // With a key expression, the entry is rebuilt from the image without touching the tag.
  if (t->key) {
    e->key = t->key->Evaluate(image_);
    return true;
  }
  // An index we only read: find the record's entry in the tag itself.
  Status s;
  IndexEntry probe;
  // Without one, the tag is scanned from its first entry until an entry for rec_ turns up.
  if (t->tag->First(&probe, &s)) {
    do {
      if (probe.rec == rec_) {
        *e = std::move(probe);
        return true;
      }
    } while (t->tag->Next(&probe, &s));
  }
  return true;
}

void Cursor::SettleInTag(IndexEntry* e, bool have, bool forward, Status* s) {
  CdxTag* tag = Tag()->tag;
  const std::uint32_t count = table_->table().record_count();
  std::string image;
  while (have) {
    // Keys of a record whose append was cut short before the header count
    // was written point past the table; they are not records.
    if (e->rec <= count) {
      if (!Read(e->rec, &image)) return;
      if (Shown(image)) {
        rec_ = e->rec;
        image_ = std::move(image);
        entry_ = *e;
        entry_known_ = true;
        valid_ = true;
        return;
      }
    }
    // A hidden or uncounted entry is passed in the same direction; a failed tag step stops the
    // loop with its error left in *s.
    have = forward ? tag->Next(e, s) : tag->Prev(e, s);
  }
  Invalidate(*s);
}

void Cursor::SettleInRecords(std::uint32_t rec, bool forward) {
  const std::uint32_t count = table_->table().record_count();
  std::string image;
  if (forward) {
    for (; rec >= 1 && rec <= count; ++rec) {
      if (!Read(rec, &image)) return;
      if (Shown(image)) break;
    }
  } else {
    // The backward start is clamped to the count, so record 10 of a 7-record table starts at 7,
    // and an empty table ends at 0.
    for (rec = std::min(rec, count); rec >= 1; --rec) {
      if (!Read(rec, &image)) return;
      if (Shown(image)) break;
    }
  }
  // When nothing is shown, the forward loop leaves rec at count+1 and the backward loop leaves it
  // at 0.
  if (rec < 1 || rec > count) {
    Invalidate(Status::OK());
    return;
  }
  rec_ = rec;
  image_ = std::move(image);
  valid_ = true;
  entry_known_ = false;
}

}  // namespace tov::engine
