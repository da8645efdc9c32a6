#include "engine/indexed_table.h"

#include <utility>

namespace tov::engine {

namespace {

// An index built again is written under its name plus this, then renamed.
constexpr char kStagedIndexSuffix[] = ".new";

}  // namespace

// Holds the exclusive locks of one change: the table's header lock, the
// record lock of a rewritten record (rec > 0) and the index lock.
class IndexedTable::WriteLock {
 public:
  WriteLock(IndexedTable& t, std::uint32_t rec) : owner_(t) {
    if (!t.table_->LockHeader(true).ok()) return;
    table_ = t.table_.get();
    if (rec > 0 && t.record_locks_ && table_->LockRecord(rec).ok()) rec_ = rec;
    if (t.cdx_ && t.cdx_->Lock(true).ok()) cdx_ = t.cdx_.get();
  }
  // An index built again during the change (a repair) was closed, and its
  // lock went with it; only the index still open is unlocked.
  ~WriteLock() {
    if (cdx_ != nullptr && owner_.cdx_.get() == cdx_) cdx_->Unlock();
    if (rec_ > 0) table_->UnlockRecord(rec_);
    if (table_ != nullptr) table_->UnlockHeader();
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  IndexedTable& owner_;
  const Table* table_ = nullptr;
  CdxFile* cdx_ = nullptr;
  std::uint32_t rec_ = 0;
};

IndexedTable::ReadLock::ReadLock(IndexedTable& t, bool index) {
  if (t.sole_writer_) return;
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
  Status s = Table::Open(options.dbf, options.memo, true, &table, env);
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
    WriteLock lock(*t, 0);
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
  Status s = CloseIndex();
  (void)s;  // the pages of every finished update are already written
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
  Status s;
  if (cdx_) s = cdx_->Flush();
  cdx_.reset();
  tags_.clear();
  index_block_.clear();
  return s;
}

Status IndexedTable::AttachIndex(const std::string& host_path) {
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
  WriteLock lock(*this, 0);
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
    if (!s.ok()) return s;
  }
  s = cdx_->Flush();
  if (!s.ok()) return s;
  BindTags();
  *number = TagNumber(name);
  if (structural) s = table_->SetFlag(kFlagHasCdx, true);
  return s;
}

Status IndexedTable::RebuildIndex() {
  if (!cdx_) return Status::OK();
  const std::string host = cdx_->path();
  const std::string staged = host + kStagedIndexSuffix;
  const std::vector<TagInfo> infos = cdx_->Tags();
  for (const BoundTag& b : tags_) {
    if (!b.key) return Status::NotSupported(index_block_);
  }
  std::unique_ptr<CdxFile> fresh;
  Status s = CdxFile::Create(staged, &fresh, env_);
  for (std::size_t i = 0; s.ok() && i < infos.size(); ++i) s = fresh->AddTag(infos[i]);
  std::vector<CdxTag*> tags;
  for (std::size_t i = 0; s.ok() && i < infos.size(); ++i)
    tags.push_back(fresh->Tag(infos[i].name));
  std::string image;
  for (std::uint32_t rec = 1; s.ok() && rec <= table_->record_count(); ++rec) {
    s = table_->ReadRecord(rec, &image);
    for (std::size_t i = 0; s.ok() && i < tags.size(); ++i) {
      s = tags[i]->Insert(tags_[i].key->Evaluate(image), rec);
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
  const bool fits = complete && e.image.size() == t.record_length();
  const bool index = cdx_ != nullptr;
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

// ---- Writes

// Writes the journal before an update of the table and its index.
Status IndexedTable::BeginUpdate(JournalEntry::Kind kind, std::uint32_t rec,
                                 const std::string& image) {
  JournalEntry e;
  e.kind = kind;
  e.rec = rec;
  e.count = table_->record_count();
  e.image = image;
  return WriteJournal(journal_, e, env_);
}

// Ends an update: removes the journal when every part was written;
// otherwise repairs the table and index from it at once, and when even
// that fails, refuses further writes until the table is opened again.
// Returns the update's own failure.
Status IndexedTable::EndUpdate(const Status& result) {
  if (result.ok()) return RemoveJournal(journal_, env_);
  Status s = Repair();
  if (!s.ok()) {
    cut_short_ = table_->path() + ": an update was cut short (" + result.message() +
                 "); the table is repaired when it is next opened";
  }
  return result;
}

Status IndexedTable::Append(const std::string& image, std::uint32_t* rec) {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  WriteLock lock(*this, 0);
  s = BeginUpdate(JournalEntry::Kind::kAppend, table_->record_count() + 1, image);
  if (!s.ok()) return s;
  // A cut-short earlier append was rolled back by the repair on open, so
  // nothing past the counted records needs undoing here.
  s = table_->AppendRecord(image, rec);
  if (s.ok() && cdx_) {
    for (std::size_t i = 0; i < tags_.size() && s.ok(); ++i) {
      s = tags_[i].tag->Insert(tags_[i].key->Evaluate(image), *rec);
    }
    Status f = cdx_->Flush();
    if (s.ok()) s = f;
  }
  if (s.ok()) s = table_->CommitAppend();
  return EndUpdate(s);
}

bool IndexedTable::KeysDiffer(const std::string& a, const std::string& b) const {
  for (const BoundTag& t : tags_) {
    if (t.key && t.key->Evaluate(a) != t.key->Evaluate(b)) return true;
  }
  return false;
}

Status IndexedTable::Rewrite(std::uint32_t rec, const std::string& old_image,
                             const std::string& new_image) {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  WriteLock lock(*this, rec);
  // A rewrite that changes no key is one write of the record; one that
  // changes keys is journalled, so that the tags follow the record even
  // when the process stops in between.
  if (!KeysDiffer(old_image, new_image)) return table_->WriteRecord(rec, new_image);
  s = BeginUpdate(JournalEntry::Kind::kRewrite, rec, old_image);
  if (!s.ok()) return s;
  s = table_->WriteRecord(rec, new_image);
  if (s.ok()) {
    for (std::size_t i = 0; i < tags_.size() && s.ok(); ++i) {
      const std::string old_key = tags_[i].key->Evaluate(old_image);
      const std::string new_key = tags_[i].key->Evaluate(new_image);
      if (old_key == new_key) continue;
      // A key missing from the tag is put back by the insert below.
      s = RemoveKey(i, old_key, rec);
      if (s.ok()) s = tags_[i].tag->Insert(new_key, rec);
    }
    Status f = cdx_->Flush();
    if (s.ok()) s = f;
  }
  return EndUpdate(s);
}

Status IndexedTable::WritePart(std::uint32_t rec, std::size_t offset, std::string_view bytes) {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  WriteLock lock(*this, rec);
  return table_->WritePart(rec, offset, bytes);
}

Status IndexedTable::StorePointer(std::uint32_t rec, const Field& f, std::uint32_t block) {
  if (rec == 0) return Status::OK();
  return table_->WritePart(rec, f.offset, table_->MemoPointer(block, f));
}

Status IndexedTable::StoreMemo(std::uint32_t rec, const Field& f, std::uint32_t old_block,
                               std::string_view data, std::uint32_t* block) {
  *block = 0;
  Status s = CheckWritable();
  if (!s.ok()) return s;
  if (memo() == nullptr)
    return Status::NotSupported(table_->path() + ": the table has no memo file");
  WriteLock lock(*this, rec);
  std::uint32_t stored = 0;
  if (!data.empty()) s = memo()->Write(old_block, data, &stored);
  if (s.ok()) s = StorePointer(rec, f, stored);
  if (s.ok()) *block = stored;
  return s;
}

Status IndexedTable::StoreMemoFrom(std::uint32_t rec, const Field& f, std::uint32_t old_block,
                                   std::FILE* in, std::uint64_t length, std::uint32_t* block) {
  *block = 0;
  Status s = CheckWritable();
  if (!s.ok()) return s;
  if (memo() == nullptr)
    return Status::NotSupported(table_->path() + ": the table has no memo file");
  WriteLock lock(*this, rec);
  std::uint32_t stored = 0;
  if (length > 0) s = memo()->WriteFrom(old_block, in, length, &stored);
  if (s.ok()) s = StorePointer(rec, f, stored);
  if (s.ok()) *block = stored;
  return s;
}

}  // namespace tov::engine
