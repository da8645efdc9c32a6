// Compound index files (.cdx): a tag directory and one B+-tree per tag, in
// FoxPro's compact format (512-byte pages, compressed leaf nodes). This layer
// knows keys only as byte strings of the tag's key length; evaluating a key
// expression over a record is the table layer's business.
//
// File format: see the OFFSET/SIZE tables in cdx_format.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fs/env.h"
#include "util/status.h"

namespace tov::engine {

struct TagInfo {
  std::string name;        // upper case, as stored in the directory
  std::string expression;  // key expression as written, e.g. "UPPER(SUBJ)"
  std::string filter;      // FOR expression, empty when none
  std::uint16_t key_len = 0;
  bool descending = false;
  bool unique = false;
  bool character = true;  // pad byte blank (character) or 0x00 (other keys)
};

class CdxTag;

class CdxFile {
 public:
  // Opens an existing index. With writable false no byte of the file is ever
  // written. Every page read is checked; a damaged file gives Corruption with
  // the file name and the page offset.
  // A null env is the POSIX one.
  static Status Open(const std::string& host_path, bool writable, std::unique_ptr<CdxFile>* out,
                     vfs::Env* env = nullptr);
  // Creates (or replaces) a file holding an empty tag directory.
  static Status Create(const std::string& host_path, std::unique_ptr<CdxFile>* out,
                       vfs::Env* env = nullptr);

  // Writes the pages still in the cache (Flush), unless Discard was called.
  virtual ~CdxFile() = default;

  // Tags in ascending order of their names (the order that gives tag numbers
  // 1, 2, ...).
  virtual const std::vector<TagInfo>& Tags() const = 0;
  // The tag of that name (compared without regard to case), or null.
  virtual CdxTag* Tag(std::string_view name) = 0;
  // Adds an empty tag; Status InvalidArgument when the name exists.
  virtual Status AddTag(const TagInfo& info) = 0;
  // Writes buffered pages to the file.
  virtual Status Flush() = 0;
  // Forgets the pages not yet written (after an update that failed
  // half-way: its pages are not to reach the file).
  virtual void Discard() = 0;
  // Makes the written pages durable (fsync).
  virtual Status Sync() = 0;
  // Forgets every page read so far and reads the tags' roots again, for a
  // reader whose file another process may have changed since.
  virtual Status Refresh() = 0;
  // The index lock (see engine/locks.h), shared or exclusive, waiting.
  virtual Status Lock(bool exclusive) = 0;
  virtual void Unlock() = 0;
  virtual const std::string& path() const = 0;
  // Pages read from the disk since the file was opened (the page cache
  // serves the rest); shows that a seek reads a few pages, not the file.
  virtual std::uint64_t page_reads() const = 0;
};

// A position in a tag: a key and its record number.
struct IndexEntry {
  std::string key;
  std::uint32_t rec = 0;
};

class CdxTag {
 public:
  virtual ~CdxTag() = default;
  virtual const TagInfo& info() const = 0;
  // The file does not record a key's type. Tags opened from a file are taken
  // as character keys (pad blank), which is what the table layer's key
  // expressions build, so it never calls this. A reader that knows a tag's
  // key is numeric or a date calls it with false (pad 0x00) before using the
  // tag; the fixture tests do so for the integer tags of their sample files.
  virtual void SetCharacter(bool character) = 0;

  // Inserts (key, rec); key is padded or cut to the key length. Duplicates
  // are kept, ordered by record number. O(log n) page writes.
  virtual Status Insert(std::string_view key, std::uint32_t rec) = 0;
  // Removes the entry (key, rec); NotFound when it is not there.
  virtual Status Remove(std::string_view key, std::uint32_t rec) = 0;

  // Cursor operations. Each fills *entry and returns true, or returns false
  // at either end (with *status set when the tree is damaged).
  virtual bool First(IndexEntry* entry, Status* status) = 0;
  virtual bool Last(IndexEntry* entry, Status* status) = 0;
  // The first entry whose key is >= `key` (compared over key.size() bytes
  // when partial is true, else over the padded full key).
  virtual bool Seek(std::string_view key, bool partial, IndexEntry* entry, Status* status) = 0;
  // The entry after / before (entry->key, entry->rec).
  virtual bool Next(IndexEntry* entry, Status* status) = 0;
  virtual bool Prev(IndexEntry* entry, Status* status) = 0;
};

}  // namespace tov::engine
