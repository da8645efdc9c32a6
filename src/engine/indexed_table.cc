#include "engine/indexed_table.h"

#include <utility>

namespace tov::engine {

// Holds the exclusive locks of a repair at open: the table's header lock
// and the index lock.
class IndexedTable::RepairLock {
 public:
  explicit RepairLock(IndexedTable& t) : owner_(t) {
    if (!t.table_->LockHeader(true).ok()) return;
    table_ = t.table_.get();
    if (t.cdx_ && t.cdx_->Lock(true).ok()) cdx_ = t.cdx_.get();
  }
  // An index built again during the repair was closed, and its lock went
  // with it; only the index still open is unlocked.
  ~RepairLock() {
    if (cdx_ != nullptr && owner_.cdx_.get() == cdx_) cdx_->Unlock();
    if (table_ != nullptr) table_->UnlockHeader();
  }
  RepairLock(const RepairLock&) = delete;
  RepairLock& operator=(const RepairLock&) = delete;

 private:
  IndexedTable& owner_;
  const Table* table_ = nullptr;
  CdxFile* cdx_ = nullptr;
};

// The record lock of a changed record (rec > 0), when record locks are on.
class IndexedTable::RecordLock {
 public:
  RecordLock(const IndexedTable& t, std::uint32_t rec) {
    if (rec > 0 && t.record_locks_ && t.table_->LockRecord(rec).ok()) {
      table_ = t.table_.get();
      rec_ = rec;
    }
  }
  ~RecordLock() {
    if (table_ != nullptr) table_->UnlockRecord(rec_);
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  const Table* table_ = nullptr;
  std::uint32_t rec_ = 0;
};

IndexedTable::ReadLock::ReadLock(IndexedTable& t, bool index) {
  // A write session holds the locks exclusive already.
  if (t.sole_writer_ || t.session_) return;
  if (!t.table_->LockHeader(false).ok()) return;
  table_ = t.table_.get();
  if (index && t.cdx_ && t.cdx_->Lock(false).ok()) {
    cdx_ = t.cdx_.get();
    Status s = cdx_->Refresh();
    (void)s;  // a damaged page is reported by the read that needs it
  }
}

IndexedTable::ReadLock::~ReadLock() {
  if (cdx_ != nullptr) cdx_->Unlock();
  if (table_ != nullptr) table_->UnlockHeader();
}

Result<std::unique_ptr<IndexedTable>> IndexedTable::Open(const OpenOptions& options) {
  vfs::Env* env = options.env != nullptr ? options.env : vfs::Env::Default();
  std::unique_ptr<Table> table;
  Status s = Status::IOError(options.dbf + ": opened read-only");
  if (!options.read_only) s = Table::Open(options.dbf, options.memo, true, &table, env);
  if (!s.ok() && s.code() == Status::Code::kIOError) {
    s = Table::Open(options.dbf, options.memo, false, &table, env);
  }
  if (!s.ok()) return s;
  std::unique_ptr<IndexedTable> t(new IndexedTable());
  t->table_ = std::move(table);
  t->env_ = env;
  t->sole_writer_ = options.sole_writer;
  t->journal_ = JournalPath(options.dbf);
  // The structural index opens with the table, so no write can leave it
  // behind the records.
  if (!options.index.empty() && env->Exists(options.index)) {
    s = t->OpenIndexFile(options.index);
    if (!s.ok()) {
      t->index_block_ = s.message() + "; the table cannot be changed";
      t->open_warning_ = s;
    }
  }
  // An update cut short by a stopped process is finished before anything
  // else is done with the table; a table we may not write is only read
  // (entries past the counted records are skipped).
  if (options.repair && t->table_->write_block().empty() && t->index_block_.empty()) {
    RepairLock lock(*t);
    s = t->Repair();
    if (!s.ok()) {
      t->cut_short_ = t->table_->path() + ": an update was cut short and cannot be finished (" +
                      s.message() + "); the table cannot be changed";
      t->open_warning_ = Status::IOError(t->cut_short_);
    }
  } else if (!options.repair && env->Exists(t->journal_)) {
    // Another process is in the middle of an update, or one was cut short:
    // only the base's writer may finish it. Until then this process reads
    // what is committed and writes nothing.
    t->cut_short_ = t->table_->path() + ": an update of the table is unfinished (" + t->journal_ +
                    "); the updater or tovekcheck --repair finishes it";
  }
  return t;
}

IndexedTable::~IndexedTable() {
  Status s = Close();
  (void)s;  // a table left unrepaired keeps its dirty mark for the repair
}

int IndexedTable::TagNumber(std::string_view name) const {
  if (!cdx_) return 0;
  const CdxTag* wanted = cdx_->Tag(name);
  for (std::size_t i = 0; wanted != nullptr && i < tags_.size(); ++i) {
    if (tags_[i].tag == wanted) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string IndexedTable::WriteRefusal() const {
  if (!table_->write_block().empty()) return table_->write_block();
  if (!index_block_.empty()) return index_block_;
  return cut_short_;
}

Status IndexedTable::CheckWritable() const {
  const std::string why = WriteRefusal();
  return why.empty() ? Status::OK() : Status::NotSupported(why);
}

// ---- Index files

// Works out, for every tag of the open index, how its key is made; an index
// we cannot keep correct is still read, but writes to the table are refused.
void IndexedTable::BindTags() {
  tags_.clear();
  index_block_.clear();
  std::string why;
  for (const TagInfo& info : cdx_->Tags()) {
    BoundTag bound;
    bound.tag = cdx_->Tag(info.name);
    KeyExpr k;
    Status s = KeyExpr::Parse(info.expression, *table_, &k);
    if (!why.empty()) {
      // an earlier tag already forbids writes: the rest are only read
    } else if (!s.ok()) {
      why = s.message();
    } else if (!info.filter.empty()) {
      why = "tag " + info.name + " has a FOR condition";
    } else if (info.unique || info.descending) {
      why = "tag " + info.name + " is unique or descending";
    } else if (k.key_len() != info.key_len) {
      why = "tag " + info.name + " has key length " + std::to_string(info.key_len) +
            ", its expression gives " + std::to_string(k.key_len());
    } else {
      bound.key = k;
    }
    tags_.push_back(std::move(bound));
  }
  if (!why.empty()) {
    index_block_ = cdx_->path() + ": " + why + "; the table cannot be changed";
    for (BoundTag& b : tags_) b.key.reset();
  }
}

Status IndexedTable::OpenIndexFile(const std::string& host_path) {
  std::unique_ptr<CdxFile> cdx;
  bool writable = true;
  Status s = CdxFile::Open(host_path, true, &cdx, env_);
  if (!s.ok() && s.code() == Status::Code::kIOError) {
    s = CdxFile::Open(host_path, false, &cdx, env_);
    writable = false;
  }
  if (!s.ok()) return s;
  cdx_ = std::move(cdx);
  BindTags();
  if (!writable && index_block_.empty()) {
    index_block_ = host_path + ": index opened read-only; the table cannot be changed";
    for (BoundTag& b : tags_) b.key.reset();
  }
  return Status::OK();
}

Status IndexedTable::CloseIndex() {
  Status s = Commit();
  // Pages of an update that failed half-way are not written; the next
  // writer's open builds the index again.
  if (cdx_ && cut_short_.empty()) {
    Status f = cdx_->Flush();
    if (s.ok()) s = f;
  } else if (cdx_) {
    cdx_->Discard();
  }
  if (locked_cdx_ != nullptr && locked_cdx_ == cdx_.get()) cdx_->Unlock();
  locked_cdx_ = nullptr;
  cdx_.reset();
  tags_.clear();
  index_block_.clear();
  return s;
}

Status IndexedTable::AttachIndex(const std::string& host_path) {
  // The index already open (the structural one, opened with the table) is
  // kept: reading its directory again would tell nothing new, since every
  // read under a lock checks the file for changes first.
  if (cdx_ && cdx_->path() == host_path) return Status::OK();
  Status s = CloseIndex();
  Status opened = OpenIndexFile(host_path);
  if (!opened.ok()) {
    Status ignored = CloseIndex();
    (void)ignored;
    return opened;
  }
  return s;
}

Status IndexedTable::AddTag(const std::string& host_path, const std::string& name,
                            std::string_view expression, bool structural, int* number) {
  *number = 0;
  if (!table_->write_block().empty()) return Status::NotSupported(table_->write_block());
  KeyExpr key;
  Status s = KeyExpr::Parse(expression, *table_, &key);
  if (!s.ok()) return s;
  if (!cdx_ || cdx_->path() != host_path) {
    s = CloseIndex();
    if (!s.ok()) return s;
    if (env_->Exists(host_path)) {
      s = OpenIndexFile(host_path);
    } else {
      std::unique_ptr<CdxFile> cdx;
      s = CdxFile::Create(host_path, &cdx, env_);
      if (s.ok()) {
        cdx_ = std::move(cdx);
        BindTags();
      }
    }
    if (!s.ok()) return s;
  }
  if (!index_block_.empty()) return Status::NotSupported(index_block_);
  if (!cut_short_.empty()) return Status::NotSupported(cut_short_);
  s = BeginSession();
  if (!s.ok()) return s;
  TagInfo info;
  info.name = name;
  info.expression = std::string(expression);
  info.key_len = static_cast<std::uint16_t>(key.key_len());
  info.character = true;
  s = cdx_->AddTag(info);
  if (!s.ok()) return s;
  CdxTag* t = cdx_->Tag(name);
  if (t == nullptr)
    return Status::Corruption(host_path + ": tag " + name + " missing after it was added");
  std::string image;
  for (std::uint32_t rec = 1; rec <= table_->record_count(); ++rec) {
    s = table_->ReadRecord(rec, &image);
    if (s.ok()) s = t->Insert(key.Evaluate(image), rec);
    if (!s.ok()) return Broken(s);
  }
  s = Commit();
  if (!s.ok()) return s;
  BindTags();
  *number = TagNumber(name);
  if (structural) s = table_->SetFlag(kFlagHasCdx, true);
  return s;
}

Status IndexedTable::RebuildIndex() { return RebuildIndex(RebuildOptions{}); }

Status IndexedTable::RebuildIndex(const RebuildOptions& options) {
  if (options.host_path.empty() && !cdx_) return Status::OK();
  const std::string host = options.host_path.empty() ? cdx_->path() : options.host_path;
  const std::string staged = host + options.staged_suffix;
  std::vector<TagInfo> infos;
  std::vector<KeyExpr> keys;
  if (options.tags.empty()) {
    if (!cdx_) return Status::InvalidArgument(host + ": no tags to build the index with");
    infos = cdx_->Tags();
    for (const BoundTag& b : tags_) {
      if (!b.key) return Status::NotSupported(index_block_);
      keys.push_back(*b.key);
    }
  } else {
    for (const TagDefinition& tag : options.tags) {
      KeyExpr key;
      Status s = KeyExpr::Parse(tag.expression, *table_, &key);
      if (!s.ok()) return s;
      TagInfo info;
      info.name = tag.name;
      info.expression = tag.expression;
      info.key_len = static_cast<std::uint16_t>(key.key_len());
      infos.push_back(std::move(info));
      keys.push_back(std::move(key));
    }
  }
  std::unique_ptr<CdxFile> fresh;
  Status s = CdxFile::Create(staged, &fresh, env_);
  for (std::size_t i = 0; s.ok() && i < infos.size(); ++i) s = fresh->AddTag(infos[i]);
  std::vector<CdxTag*> tags;
  for (std::size_t i = 0; s.ok() && i < infos.size(); ++i)
    tags.push_back(fresh->Tag(infos[i].name));
  std::string image;
  const std::uint32_t count = table_->record_count();
  for (std::uint32_t rec = 1; s.ok() && rec <= count; ++rec) {
    if (options.progress) options.progress(rec, count);
    s = table_->ReadRecord(rec, &image);
    for (std::size_t i = 0; s.ok() && i < tags.size(); ++i) {
      s = tags[i]->Insert(keys[i].Evaluate(image), rec);
    }
  }
  if (s.ok()) s = fresh->Flush();
  if (s.ok()) s = fresh->Sync();
  fresh.reset();
  if (s.ok()) s = env_->Rename(staged, host);
  if (s.ok()) s = env_->SyncDir(vfs::DirOf(host));
  if (!s.ok()) {
    (void)env_->Remove(staged);
    return s;
  }
  Status closed = CloseIndex();
  (void)closed;  // the old index is replaced; its pages no longer matter
  return OpenIndexFile(host);
}

// Takes the entry (key, rec) out of tag i; one that is not there is fine.
Status IndexedTable::RemoveKey(std::size_t i, const std::string& key, std::uint32_t rec) {
  Status s = tags_[i].tag->Remove(key, rec);
  return s.code() == Status::Code::kNotFound ? Status::OK() : s;
}

// See engine/journal.h for what each kind of entry means. The tags are
// corrected entry by entry and then, as a tree may have stopped in the
// middle of a page split, built again from the table.
Status IndexedTable::Repair() {
  JournalEntry e;
  bool exists = false;
  bool complete = false;
  Status s = ReadJournal(journal_, &e, &exists, &complete, env_);
  if (!s.ok() || !exists) return s;
  Table& t = *table_;
  const bool index = cdx_ != nullptr;
  if (complete && e.kind == JournalEntry::Kind::kDirty) {
    // A writer stopped before its clean close: back to the counted records,
    // the memo's next free block after everything stored, the index built
    // again from the records.
    s = t.DropUncounted();
    if (s.ok() && t.memo() != nullptr) s = t.memo()->Repair();
    if (s.ok() && index) s = RebuildIndex();
    if (s.ok()) s = RemoveJournal(journal_, env_);
    return s;
  }
  const bool fits = complete && e.image.size() == t.record_length();
  if (fits && e.kind == JournalEntry::Kind::kRewrite && e.rec >= 1 && e.rec <= t.record_count() &&
      index) {
    std::string disk;
    s = t.ReadRecord(e.rec, &disk);
    for (std::size_t i = 0; s.ok() && i < tags_.size(); ++i) {
      const std::string old_key = tags_[i].key->Evaluate(e.image);
      const std::string new_key = tags_[i].key->Evaluate(disk);
      s = RemoveKey(i, old_key, e.rec);
      if (s.ok() && new_key != old_key) s = RemoveKey(i, new_key, e.rec);
      if (s.ok()) s = tags_[i].tag->Insert(new_key, e.rec);
    }
  } else if (fits && e.kind == JournalEntry::Kind::kAppend && e.count == t.record_count() &&
             e.rec == e.count + 1) {
    std::string disk;
    bool on_disk = false;
    s = t.ReadLeftover(&disk, &on_disk);
    for (std::size_t i = 0; s.ok() && index && i < tags_.size(); ++i) {
      const std::string key = tags_[i].key->Evaluate(e.image);
      s = RemoveKey(i, key, e.rec);
      if (s.ok() && on_disk && tags_[i].key->Evaluate(disk) != key) {
        s = RemoveKey(i, tags_[i].key->Evaluate(disk), e.rec);
      }
    }
    if (s.ok() && index) s = cdx_->Flush();
    if (s.ok()) s = t.DropUncounted();
  }
  // Any other journal is cut short, stale (the append was counted) or of
  // another table: nothing to undo.
  if (s.ok() && index) s = cdx_->Flush();
  const bool interrupted =
      fits && (e.kind == JournalEntry::Kind::kRewrite || e.count == t.record_count());
  if (s.ok() && index && interrupted) s = RebuildIndex();
  if (s.ok()) s = RemoveJournal(journal_, env_);
  return s;
}

// ---- Sessions

Status IndexedTable::BeginSession() {
  if (session_) return Status::OK();
  const bool header = table_->LockHeader(true).ok();
  CdxFile* cdx = cdx_ && cdx_->Lock(true).ok() ? cdx_.get() : nullptr;
  if (!marked_) {
    JournalEntry e;
    e.kind = JournalEntry::Kind::kDirty;
    e.count = table_->committed_count();
    Status s = WriteJournal(journal_, e, env_);
    if (!s.ok()) {
      if (cdx != nullptr) cdx->Unlock();
      if (header) table_->UnlockHeader();
      return s;
    }
    marked_ = true;
  }
  session_ = true;
  locked_cdx_ = cdx;
  return Status::OK();
}

void IndexedTable::Unlock() {
  if (locked_cdx_ != nullptr && locked_cdx_ == cdx_.get()) cdx_->Unlock();
  locked_cdx_ = nullptr;
  table_->UnlockHeader();
  session_ = false;
}

Status IndexedTable::Broken(const Status& why) {
  cut_short_ = table_->path() + ": an update was cut short (" + why.message() +
               "); the table is repaired when it is next opened";
  if (session_) Unlock();
  return why;
}

Status IndexedTable::Commit() {
  if (!session_) return Status::OK();
  if (!cut_short_.empty()) {
    Unlock();
    return Status::NotSupported(cut_short_);
  }
  Status s = cdx_ ? cdx_->Flush() : Status::OK();
  if (s.ok() && memo() != nullptr) s = memo()->Flush();
  if (s.ok()) s = table_->Flush();
  if (!s.ok()) return Broken(s);
  Unlock();
  return Status::OK();
}

Status IndexedTable::Close() {
  Status s = Commit();
  if (marked_ && cut_short_.empty()) {
    // Every change of this object is on disk: the table needs no repair.
    Status r = RemoveJournal(journal_, env_);
    if (s.ok()) s = r;
  }
  marked_ = false;
  Status c = CloseIndex();
  return s.ok() ? c : s;
}

// ---- Writes

Status IndexedTable::Append(const std::string& image, std::uint32_t* rec) {
  Status s = CheckWritable();
  if (s.ok()) s = BeginSession();
  if (!s.ok()) return s;
  s = table_->AppendRecord(image, rec);
  // Part of the record may have reached the file over the end marker: the
  // repair at the next open cuts the table back to its count.
  if (!s.ok()) return Broken(s);
  for (std::size_t i = 0; cdx_ && i < tags_.size() && s.ok(); ++i) {
    s = tags_[i].tag->Insert(tags_[i].key->Evaluate(image), *rec);
  }
  return s.ok() ? s : Broken(s);
}

bool IndexedTable::KeysDiffer(const std::string& a, const std::string& b) const {
  for (const BoundTag& t : tags_) {
    if (t.key && t.key->Evaluate(a) != t.key->Evaluate(b)) return true;
  }
  return false;
}

Status IndexedTable::BeginRecordChange(std::uint32_t rec, bool* alone) {
  Status s = CheckWritable();
  *alone = Counted(rec);
  if (s.ok() && *alone) s = Commit();
  if (s.ok()) s = BeginSession();
  return s;
}

Status IndexedTable::EndRecordChange(Status s, bool alone) {
  if (!s.ok()) return Broken(s);
  return alone ? Commit() : s;
}

Status IndexedTable::Rewrite(std::uint32_t rec, const std::string& old_image,
                             const std::string& new_image) {
  bool alone = false;
  Status s = BeginRecordChange(rec, &alone);
  if (!s.ok()) return s;
  {
    RecordLock lock(*this, rec);
    // The keys of a rewrite that changes them follow in the index's cache,
    // under the dirty mark.
    s = table_->WriteRecord(rec, new_image);
    if (!s.ok()) {
      // A write cut short may have left part of the new record: the old
      // one is put back (the keys were not touched yet).
      Status undo = table_->WriteRecord(rec, old_image);
      (void)undo;  // when even that fails, the record is as the disk left it
    }
    for (std::size_t i = 0; s.ok() && cdx_ && i < tags_.size(); ++i) {
      const std::string old_key = tags_[i].key->Evaluate(old_image);
      const std::string new_key = tags_[i].key->Evaluate(new_image);
      if (old_key == new_key) continue;
      // A key missing from the tag is put back by the insert below.
      s = RemoveKey(i, old_key, rec);
      if (s.ok()) s = tags_[i].tag->Insert(new_key, rec);
    }
  }
  return EndRecordChange(s, alone);
}

Status IndexedTable::WritePart(std::uint32_t rec, std::size_t offset, std::string_view bytes) {
  bool alone = false;
  Status s = BeginRecordChange(rec, &alone);
  if (!s.ok()) return s;
  {
    RecordLock lock(*this, rec);
    s = table_->WritePart(rec, offset, bytes);
  }
  return EndRecordChange(s, alone);
}

Status IndexedTable::StorePointer(std::uint32_t rec, const Field& f, std::uint32_t block) {
  if (rec == 0) return Status::OK();
  return table_->WritePart(rec, f.offset, table_->MemoPointer(block, f));
}

Status IndexedTable::StoreMemo(std::uint32_t rec, const Field& f, std::uint32_t old_block,
                               std::string_view data, std::uint32_t* block) {
  return StoreMemoWith(rec, f, block, [&](std::uint32_t* stored) {
    return data.empty() ? Status::OK() : memo()->Write(old_block, data, stored);
  });
}

Status IndexedTable::StoreMemoFrom(std::uint32_t rec, const Field& f, std::uint32_t old_block,
                                   std::FILE* in, std::uint64_t length, std::uint32_t* block) {
  return StoreMemoWith(rec, f, block, [&](std::uint32_t* stored) {
    return length == 0 ? Status::OK() : memo()->WriteFrom(old_block, in, length, stored);
  });
}

// Memos are written at once (the memo header's next free block waits for
// the commit); a memo write or pointer write that fails leaves the memo
// unreferenced, which harms nothing.
Status IndexedTable::StoreMemoWith(std::uint32_t rec, const Field& f, std::uint32_t* block,
                                   const std::function<Status(std::uint32_t*)>& write) {
  *block = 0;
  Status s = CheckWritable();
  if (s.ok() && memo() == nullptr) {
    s = Status::NotSupported(table_->path() + ": the table has no memo file");
  }
  const bool alone = Counted(rec);
  if (s.ok() && alone) s = Commit();
  if (s.ok()) s = BeginSession();
  if (!s.ok()) return s;
  std::uint32_t stored = 0;
  {
    RecordLock lock(*this, rec);
    s = write(&stored);
    if (s.ok()) s = StorePointer(rec, f, stored);
  }
  const Status c = alone ? Commit() : Status::OK();
  if (s.ok()) s = c;
  if (s.ok()) *block = stored;
  return s;
}

}  // namespace tov::engine
