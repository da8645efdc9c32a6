// A table with its memo file and its compound index, kept in step: every
// append, rewrite and memo write goes through here, so that a process
// stopped at any moment leaves a table the next writer's open repairs.
//
// Writes happen in write sessions. A session holds the table's header lock
// and the index lock exclusive; before the first change this object makes
// to the table it sets the dirty mark (the journal, engine/journal.h).
// Records and memos are written at once; the index pages, the memo file's
// next free block and the header's record count wait in memory until
// Commit(), which writes them in that order and gives the locks back.
// Close() commits and, when every change reached the disk, removes the
// mark. A process killed in between leaves the mark, and the repair at the
// next writable open cuts the records past the count, raises the memo's
// next free block and builds the index again from the records. A change of
// a record the disk already counts is committed at once, in a session of
// its own. Journals of the per-update kind older versions wrote are
// repaired as before.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cdx.h"
#include "engine/journal.h"
#include "engine/keyexpr.h"
#include "engine/table.h"
#include "fs/env.h"
#include "util/status.h"

namespace tov::engine {

// One tag of the open index and how the table makes its keys. The key is
// absent when this process may only read the index (a key expression,
// condition or order it cannot keep correct): the tag is then walked but
// never written.
struct BoundTag {
  CdxTag* tag = nullptr;
  std::optional<KeyExpr> key;
};

struct OpenOptions {
  std::string dbf;    // host path of the table
  std::string memo;   // host path of its memo file (used when it has memo fields)
  std::string index;  // host path of its structural index, opened when the file exists
  // This process is the only writer of the base: reads take no locks.
  bool sole_writer = false;
  // Finish an update a stopped process cut short (only the sole writer may).
  // Without it a table with an unfinished update is read as committed and
  // refuses writes.
  bool repair = false;
  // The file seam every file of the table goes through; null is the POSIX one.
  vfs::Env* env = nullptr;
  // Open the table read-only even when it could be written (every write is
  // then refused); for tools that only build an index from it.
  bool read_only = false;
};

// An index built again is written under its name plus this, then renamed.
inline constexpr char kStagedIndexSuffix[] = ".new";

// A tag to build: its name (upper case, as stored) and key expression.
struct TagDefinition {
  std::string name;
  std::string expression;
};

// How IndexedTable::RebuildIndex builds an index.
struct RebuildOptions {
  // The index file to build; empty: the open index's.
  std::string host_path;
  // The tags to build, in this order; empty: those of the open index.
  std::vector<TagDefinition> tags;
  // Called with each record number before the record is read, and the
  // record count.
  std::function<void(std::uint32_t rec, std::uint32_t count)> progress;
  // The index is built under host_path plus this, then renamed into place.
  std::string staged_suffix = kStagedIndexSuffix;
};

class IndexedTable {
 public:
  // Opens the table (read-write, or read-only when the file cannot be
  // written), its structural index when there is one, and repairs when the
  // options allow. Fails only when the table or its memo cannot be opened;
  // a damaged index or a repair that fails leaves the table open for reading
  // with writes refused, and says why in open_warning().
  static Result<std::unique_ptr<IndexedTable>> Open(const OpenOptions& options);
  ~IndexedTable();
  IndexedTable(const IndexedTable&) = delete;
  IndexedTable& operator=(const IndexedTable&) = delete;

  const Status& open_warning() const { return open_warning_; }
  Table& table() { return *table_; }
  const Table& table() const { return *table_; }
  MemoFile* memo() { return table_->memo(); }
  CdxFile* index() { return cdx_.get(); }
  // The tags of the open index in the order of their numbers (1, 2, ...).
  const std::vector<BoundTag>& tags() const { return tags_; }
  // Number (from 1) of the tag of that name, 0 when there is none.
  int TagNumber(std::string_view name) const;

  // Why a write would be refused (read-only file or version, an index tag
  // that cannot be kept, an update cut short), or empty.
  std::string WriteRefusal() const;

  // ---- Sessions
  // Starts a write session when none is open (see above); the writes below
  // start one themselves.
  Status BeginSession();
  bool in_session() const { return session_; }
  // Ends the session: index pages, then the memo header, then the record
  // count; then the locks go. A failure leaves the table refusing writes
  // until the next writable open repairs it.
  Status Commit();
  // Commits, removes the dirty mark when every change is on disk, and
  // closes the index. The destructor does the same, ignoring failures.
  Status Close();

  // ---- Index files
  // Opens another compound index in place of the current one (which is
  // flushed and closed); the index already open at host_path stays open.
  Status AttachIndex(const std::string& host_path);
  Status CloseIndex();
  // Adds tag `name` on `expression` to the index file at host_path (created
  // when missing, attached when another one is open) and fills it from the
  // records. A structural index (the table's own) also sets the table's
  // index flag. *number gets the tag's number once it is filled, else 0.
  Status AddTag(const std::string& host_path, const std::string& name, std::string_view expression,
                bool structural, int* number);
  // Builds the open index again from the table into a staged file that then
  // replaces it, so the index is whole at every moment.
  Status RebuildIndex();
  // The same with the file and the tags given (RebuildOptions), so that an
  // index that is missing or too damaged to open can be made again; the
  // index built is then the open one.
  Status RebuildIndex(const RebuildOptions& options);
  // Finishes an update the journal shows was cut short and removes the
  // journal; may run again any number of times.
  Status Repair();

  // ---- Writes (each checks WriteRefusal() first and runs in a session)
  // Appends a record and its keys; *rec gets its number. The record count
  // on disk follows at the next Commit().
  Status Append(const std::string& image, std::uint32_t* rec);
  // Whether some tag's key differs between two images of a record.
  bool KeysDiffer(const std::string& a, const std::string& b) const;
  // Rewrites record rec from `old_image` (as it is on disk) to `new_image`,
  // moving the keys that change. A failed write puts the old image back.
  Status Rewrite(std::uint32_t rec, const std::string& old_image, const std::string& new_image);
  // Writes bytes at offset inside record rec (no key may change).
  Status WritePart(std::uint32_t rec, std::size_t offset, std::string_view bytes);
  // Stores a memo for field f (in place of old_block when it fits there) and,
  // when rec is not 0, its pointer in record rec; *block gets the memo's
  // block. Empty data stores no memo and block 0.
  Status StoreMemo(std::uint32_t rec, const Field& f, std::uint32_t old_block,
                   std::string_view data, std::uint32_t* block);
  // The same with `length` bytes read from a stdio stream.
  Status StoreMemoFrom(std::uint32_t rec, const Field& f, std::uint32_t old_block, std::FILE* in,
                       std::uint64_t length, std::uint32_t* block);

  // Whether a rewrite takes the record's lock. A process that holds the
  // table's whole file lock range (engine/locks.h) turns it off: that range
  // holds the record locks and its own would conflict with it. On by
  // default.
  void SetRecordLocks(bool on) { record_locks_ = on; }

  // Holds the locks of one read for a process that is not the base's sole
  // writer: the table's header lock and, for a walk of a tag, the index
  // lock, both shared; the index then forgets pages another process may
  // have changed since the last read.
  class ReadLock {
   public:
    ReadLock(IndexedTable& t, bool index);
    ~ReadLock();
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

   private:
    const Table* table_ = nullptr;
    CdxFile* cdx_ = nullptr;
  };

 private:
  class RepairLock;
  class RecordLock;
  IndexedTable() = default;
  Status OpenIndexFile(const std::string& host_path);
  void BindTags();
  Status RemoveKey(std::size_t i, const std::string& key, std::uint32_t rec);
  // An update failed half-way: what it wrote stays (the dirty mark with it)
  // and writes are refused until the next writable open repairs the table.
  Status Broken(const Status& why);
  void Unlock();
  // Whether a change of record rec runs in a session of its own.
  bool Counted(std::uint32_t rec) const { return rec >= 1 && rec <= table_->committed_count(); }
  Status CheckWritable() const;
  // The start and end of a change to record rec: a counted record is
  // changed in a session of its own (*alone), committed at the end; a
  // failure s marks the table broken.
  Status BeginRecordChange(std::uint32_t rec, bool* alone);
  Status EndRecordChange(Status s, bool alone);
  Status StorePointer(std::uint32_t rec, const Field& f, std::uint32_t block);
  Status StoreMemoWith(std::uint32_t rec, const Field& f, std::uint32_t* block,
                       const std::function<Status(std::uint32_t*)>& write);

  std::unique_ptr<Table> table_;
  std::unique_ptr<CdxFile> cdx_;
  std::vector<BoundTag> tags_;
  vfs::Env* env_ = nullptr;
  bool sole_writer_ = false;
  bool record_locks_ = true;
  bool marked_ = false;            // this object set the dirty mark
  bool session_ = false;           // a write session is open
  CdxFile* locked_cdx_ = nullptr;  // the index whose lock the session holds
  std::string journal_;
  std::string index_block_;  // why the open index forbids writes, or empty
  // Why writes are refused after an update that could not be finished; the
  // next open by the sole writer repairs it. Empty otherwise.
  std::string cut_short_;
  Status open_warning_;
};

}  // namespace tov::engine
