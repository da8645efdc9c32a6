// The procedural table layer: work areas over the engine's Table, MemoFile
// and CdxFile. Every engine failure is turned into the procedure's documented
// result plus a message kept for EngineError().
#include "engine/dbapi.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/cdx.h"
#include "engine/dates.h"
#include "engine/journal.h"
#include "engine/keyexpr.h"
#include "engine/locks.h"
#include "engine/table.h"
#include "util/dospath.h"
#include "util/str.h"

namespace tov {

namespace {

using engine::CdxFile;
using engine::CdxTag;
using engine::IndexEntry;
using engine::JournalEntry;
using engine::KeyExpr;
using engine::Status;
using engine::Table;
using engine::TagInfo;

constexpr int kMaxFields = 255;
constexpr std::size_t kMaxTagName = 10;
// An index built again is written under its name plus this, then renamed.
constexpr char kStagedIndexSuffix[] = ".new";

struct Area {
  std::unique_ptr<Table> table;
  std::string alias;
  std::string dos_base;  // DOS-form path without the ".dbf"
  std::unique_ptr<CdxFile> cdx;
  std::vector<KeyExpr> keys;  // one per cdx->Tags() entry, when index_block is empty
  std::string index_block;    // why the open index forbids writes, empty when it does not
  CdxTag* tag = nullptr;
  std::string record;  // the record buffer
  std::string stored;  // the current record as it is on disk
  std::uint32_t recno = 0;
  bool eof = true;
  bool found = false;
  // Append() makes a new record current without writing it; Replace() (or
  // leaving the record) writes it: the record, its keys, then the header
  // count, so a process killed on the way never leaves a counted record
  // whose keys are blank or missing.
  bool appending = false;
  // The table's intent journal (see engine/journal.h): written before an
  // update that changes the table and its index together, removed after.
  std::string journal;
  // Why writes are refused after an update that failed half-way and could
  // not be repaired at once; the next open repairs it. Empty otherwise.
  std::string cut_short;
};

struct EngineState {
  Area areas[kWorkAreas];
  int current = 0;  // 0-based
  bool hide_deleted = false;
  bool exact = false;
  bool recovery = false;  // this process is the base's writer
  bool look_only = false;
  std::string error;
};

EngineState& State() {
  static EngineState state;
  return state;
}

Area& Cur() { return State().areas[State().current]; }

// Holds the locks of one read for a process that is not the base's writer:
// the table's header lock and, for a walk of a tag, the index lock, both
// shared; the index then forgets pages that another process may have
// changed since the last read. The writer is alone with the base and reads
// without them.
class ReadGuard {
 public:
  ReadGuard(Area& a, bool index) {
    if (State().recovery || !a.table) return;
    if (!a.table->LockHeader(false).ok()) return;
    table_ = a.table.get();
    if (index && a.cdx && a.cdx->Lock(false).ok()) {
      cdx_ = a.cdx.get();
      Status s = cdx_->Refresh();
      (void)s;  // a damaged page is reported by the read that needs it
    }
  }
  ~ReadGuard() {
    if (cdx_ != nullptr) cdx_->Unlock();
    if (table_ != nullptr) table_->UnlockHeader();
  }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

 private:
  const Table* table_ = nullptr;
  CdxFile* cdx_ = nullptr;
};

// Holds the exclusive locks of one change: the table's header lock, the
// record lock of a rewritten record (rec > 0) and the index lock.
class WriteGuard {
 public:
  WriteGuard(Area& a, std::uint32_t rec) : area_(a) {
    if (!a.table || !a.table->LockHeader(true).ok()) return;
    table_ = a.table.get();
    // The base's writer holds the main table's file lock range, which
    // holds the record locks; it is alone with the base.
    if (rec > 0 && !engine::BaseLock::HeldExclusive() && table_->LockRecord(rec).ok()) rec_ = rec;
    if (a.cdx && a.cdx->Lock(true).ok()) cdx_ = a.cdx.get();
  }
  // An index built again during the change (a repair) was closed, and its
  // lock went with it; only the index still open is unlocked.
  ~WriteGuard() {
    if (cdx_ != nullptr && area_.cdx.get() == cdx_) cdx_->Unlock();
    if (rec_ > 0) table_->UnlockRecord(rec_);
    if (table_ != nullptr) table_->UnlockHeader();
  }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  Area& area_;
  const Table* table_ = nullptr;
  CdxFile* cdx_ = nullptr;
  std::uint32_t rec_ = 0;
};

bool Fail(const Status& s) {
  State().error = s.ToString();
  return false;
}
bool Fail(std::string msg) {
  State().error = std::move(msg);
  return false;
}

bool EndsWithNoCase(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && Upper(s.substr(s.size() - tail.size())) == Upper(tail);
}

std::string DosBase(std::string_view file) {
  if (EndsWithNoCase(file, ".dbf")) file.remove_suffix(4);
  return std::string(file);
}

std::string BaseName(std::string_view dos_base) {
  const std::size_t cut = dos_base.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? dos_base : dos_base.substr(cut + 1));
}

bool HasTable(const char* op) {
  if (Cur().table) return true;
  return Fail(std::string(op) + ": no table is open in work area " +
              std::to_string(State().current + 1));
}

void CloseIndex(Area& a) {
  if (a.cdx) {
    Status s = a.cdx->Flush();
    if (!s.ok()) Fail(s);
  }
  a.cdx.reset();
  a.keys.clear();
  a.index_block.clear();
  a.tag = nullptr;
}

bool CommitPending(Area& a);

void CloseArea(Area& a) {
  if (a.table) CommitPending(a);
  CloseIndex(a);
  a.table.reset();
  a.alias.clear();
  a.dos_base.clear();
  a.record.clear();
  a.stored.clear();
  a.recno = 0;
  a.eof = true;
  a.found = false;
  a.appending = false;
  a.journal.clear();
  a.cut_short.clear();
}

// Works out, for every tag of the open index, how its key is made; an index
// we cannot keep correct is still read, but writes to the table are refused.
void PrepareKeys(Area& a) {
  a.keys.clear();
  a.index_block.clear();
  for (const TagInfo& info : a.cdx->Tags()) {
    KeyExpr k;
    Status s = KeyExpr::Parse(info.expression, *a.table, &k);
    std::string why;
    if (!s.ok()) {
      why = s.message();
    } else if (!info.filter.empty()) {
      why = "tag " + info.name + " has a FOR condition";
    } else if (info.unique || info.descending) {
      why = "tag " + info.name + " is unique or descending";
    } else if (k.key_len() != info.key_len) {
      why = "tag " + info.name + " has key length " + std::to_string(info.key_len) +
            ", its expression gives " + std::to_string(k.key_len());
    }
    if (!why.empty()) {
      a.index_block = a.cdx->path() + ": " + why + "; the table cannot be changed";
      a.keys.clear();
      return;
    }
    a.keys.push_back(k);
  }
}

Status OpenIndexFile(Area& a, const std::string& host) {
  std::unique_ptr<CdxFile> cdx;
  bool writable = true;
  Status s = CdxFile::Open(host, true, &cdx);
  if (!s.ok() && s.code() == Status::Code::kIOError) {
    s = CdxFile::Open(host, false, &cdx);
    writable = false;
  }
  if (!s.ok()) return s;
  a.cdx = std::move(cdx);
  PrepareKeys(a);
  if (!writable && a.index_block.empty()) {
    a.index_block = host + ": index opened read-only; the table cannot be changed";
  }
  return Status::OK();
}

bool CanWrite(const Area& a) {
  if (!a.table->write_block().empty()) return Fail(a.table->write_block());
  if (!a.index_block.empty()) return Fail(a.index_block);
  if (!a.cut_short.empty()) return Fail(a.cut_short);
  return true;
}

// Takes the entry (key, rec) out of tag i of the open index; one that is
// not there is fine.
Status RemoveKey(Area& a, std::size_t i, const std::string& key, std::uint32_t rec) {
  Status s = a.cdx->Tag(a.cdx->Tags()[i].name)->Remove(key, rec);
  return s.code() == Status::Code::kNotFound ? Status::OK() : s;
}

// Builds the open index again from the table: the same tags, every counted
// record's keys, written to a staged file that then replaces the index, so
// the index is whole at every moment. Used after an update was cut short,
// when a tree may hold a page split that was only partly written.
Status RebuildIndex(Area& a) {
  const std::string host = a.cdx->path();
  const std::string staged = host + kStagedIndexSuffix;
  const std::vector<TagInfo> infos = a.cdx->Tags();
  const std::string selected = a.tag != nullptr ? a.tag->info().name : std::string();
  std::unique_ptr<CdxFile> fresh;
  Status s = CdxFile::Create(staged, &fresh);
  for (std::size_t i = 0; s.ok() && i < infos.size(); ++i) s = fresh->AddTag(infos[i]);
  std::vector<CdxTag*> tags;
  for (std::size_t i = 0; s.ok() && i < infos.size(); ++i) tags.push_back(fresh->Tag(infos[i].name));
  std::string image;
  for (std::uint32_t rec = 1; s.ok() && rec <= a.table->record_count(); ++rec) {
    s = a.table->ReadRecord(rec, &image);
    for (std::size_t i = 0; s.ok() && i < tags.size(); ++i) {
      s = tags[i]->Insert(a.keys[i].Evaluate(image), rec);
    }
  }
  if (s.ok()) s = fresh->Flush();
  fresh.reset();
  if (s.ok() && std::rename(staged.c_str(), host.c_str()) != 0) {
    s = Status::IOError(host + ": cannot replace the index with the one built again");
  }
  if (!s.ok()) {
    std::remove(staged.c_str());
    return s;
  }
  CloseIndex(a);
  s = OpenIndexFile(a, host);
  if (s.ok() && !selected.empty()) a.tag = a.cdx->Tag(selected);
  return s;
}

// Finishes an update that the journal shows was cut short (see
// engine/journal.h for what each kind means) and removes the journal. The
// steps may run again any number of times: a repair that is itself cut
// short is finished at the next open. The tags are corrected entry by entry
// and then, as a tree may have stopped in the middle of a page split, built
// again from the table.
Status Repair(Area& a) {
  JournalEntry e;
  bool exists = false;
  bool complete = false;
  Status s = engine::ReadJournal(a.journal, &e, &exists, &complete);
  if (!s.ok() || !exists) return s;
  Table& t = *a.table;
  const bool fits = complete && e.image.size() == t.record_length();
  const bool index = a.cdx != nullptr;
  if (fits && e.kind == JournalEntry::Kind::kRewrite && e.rec >= 1 && e.rec <= t.record_count() &&
      index) {
    std::string disk;
    s = t.ReadRecord(e.rec, &disk);
    for (std::size_t i = 0; s.ok() && i < a.keys.size(); ++i) {
      const std::string old_key = a.keys[i].Evaluate(e.image);
      const std::string new_key = a.keys[i].Evaluate(disk);
      s = RemoveKey(a, i, old_key, e.rec);
      if (s.ok() && new_key != old_key) s = RemoveKey(a, i, new_key, e.rec);
      if (s.ok()) s = a.cdx->Tag(a.cdx->Tags()[i].name)->Insert(new_key, e.rec);
    }
  } else if (fits && e.kind == JournalEntry::Kind::kAppend && e.count == t.record_count() &&
             e.rec == e.count + 1) {
    std::string disk;
    bool on_disk = false;
    s = t.ReadLeftover(&disk, &on_disk);
    for (std::size_t i = 0; s.ok() && index && i < a.keys.size(); ++i) {
      const std::string key = a.keys[i].Evaluate(e.image);
      s = RemoveKey(a, i, key, e.rec);
      if (s.ok() && on_disk && a.keys[i].Evaluate(disk) != key) {
        s = RemoveKey(a, i, a.keys[i].Evaluate(disk), e.rec);
      }
    }
    if (s.ok() && index) s = a.cdx->Flush();
    if (s.ok()) s = t.DropUncounted();
  }
  // Any other journal is cut short, stale (the append was counted) or of
  // another table: nothing to undo.
  if (s.ok() && index) s = a.cdx->Flush();
  const bool interrupted = fits && (e.kind == JournalEntry::Kind::kRewrite ||
                                    e.count == t.record_count());
  if (s.ok() && index && interrupted) s = RebuildIndex(a);
  if (s.ok()) s = engine::RemoveJournal(a.journal);
  return s;
}

// Writes the journal before an update of the table and its index.
bool BeginUpdate(Area& a, JournalEntry::Kind kind, std::uint32_t rec, const std::string& image) {
  JournalEntry e;
  e.kind = kind;
  e.rec = rec;
  e.count = a.table->record_count();
  e.image = image;
  Status s = engine::WriteJournal(a.journal, e);
  return s.ok() ? true : Fail(s);
}

// Ends an update: removes the journal when every part was written;
// otherwise repairs the table and index from it at once, and when even
// that fails, refuses further writes until the table is opened again.
bool EndUpdate(Area& a, const Status& result) {
  if (result.ok()) {
    Status s = engine::RemoveJournal(a.journal);
    return s.ok() ? true : Fail(s);
  }
  Fail(result);
  Status s = Repair(a);
  if (!s.ok()) {
    a.cut_short = a.table->path() + ": an update was cut short (" + result.message() +
                  "); the table is repaired when it is next opened";
  }
  return false;
}

bool Visible(const std::string& record) {
  return !State().hide_deleted || record.empty() || record[0] != engine::kDeletedFlag;
}

void SetEof(Area& a) {
  a.appending = false;
  a.eof = true;
  a.recno = a.table ? a.table->record_count() + 1 : 0;
  a.record = a.table ? a.table->BlankRecord() : std::string();
  a.stored = a.record;
}

bool Load(Area& a, std::uint32_t rec) {
  std::string image;
  Status s = a.table->ReadRecord(rec, &image);
  if (!s.ok()) {
    SetEof(a);
    return Fail(s);
  }
  a.record = image;
  a.stored = std::move(image);
  a.recno = rec;
  a.eof = false;
  return true;
}

// The record rec when it is visible; false (record not loaded) otherwise.
bool LoadVisible(Area& a, std::uint32_t rec, bool* error) {
  std::string image;
  Status s = a.table->ReadRecord(rec, &image);
  if (!s.ok()) {
    *error = true;
    SetEof(a);
    return Fail(s);
  }
  if (!Visible(image)) return false;
  a.record = image;
  a.stored = std::move(image);
  a.recno = rec;
  a.eof = false;
  return true;
}

std::size_t TagPosition(const Area& a) {
  const auto& tags = a.cdx->Tags();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (a.cdx->Tag(tags[i].name) == a.tag) return i;
  }
  return 0;
}

// The current position in the selected tag: the key of the current record.
IndexEntry CurrentEntry(const Area& a) {
  IndexEntry e;
  e.rec = a.recno;
  const std::size_t pos = TagPosition(a);
  if (pos < a.keys.size()) {
    e.key = a.keys[pos].Evaluate(a.stored);
  } else {
    // An index we only read: take the key from the tag itself.
    Status s;
    IndexEntry probe;
    if (a.tag->First(&probe, &s)) {
      do {
        if (probe.rec == a.recno) return probe;
      } while (a.tag->Next(&probe, &s));
    }
  }
  return e;
}

// Moves along the tag from *e (already positioned) to the first visible
// record; forward or backward.
bool SettleInTag(Area& a, IndexEntry* e, bool have, bool forward, Status* s) {
  bool error = false;
  while (have) {
    // Keys of a record whose append was cut short before the header count
    // was written point past the table; they are not records.
    if (e->rec > a.table->record_count()) {
      have = forward ? a.tag->Next(e, s) : a.tag->Prev(e, s);
      continue;
    }
    if (LoadVisible(a, e->rec, &error)) return true;
    if (error) return false;
    have = forward ? a.tag->Next(e, s) : a.tag->Prev(e, s);
  }
  if (!s->ok()) Fail(*s);
  return false;
}

std::string PadKey(std::string_view key, std::size_t len) {
  std::string k(key.substr(0, std::min(key.size(), len)));
  k.resize(len, ' ');
  return k;
}

int FieldOf(const Area& a, std::string_view name, const char* op) {
  if (!a.table) {
    Fail(std::string(op) + ": no table is open in work area " + std::to_string(State().current + 1));
    return -1;
  }
  const int i = a.table->FieldIndex(name);
  if (i < 0) Fail(a.table->path() + ": no field " + std::string(name));
  return i;
}

int MemoFieldOf(const Area& a, std::string_view name, const char* op) {
  const int i = FieldOf(a, name, op);
  if (i < 0) return -1;
  if (!a.table->fields()[static_cast<std::size_t>(i)].IsMemo()) {
    Fail(a.table->path() + ": field " + std::string(name) + " is not a memo field");
    return -1;
  }
  if (a.table->memo() == nullptr) {
    Fail(a.table->path() + ": the table has no memo file this program can read");
    return -1;
  }
  return i;
}

// Stores a new memo block in the buffer and, for a record on disk, in the
// record itself, so the memo is never left unreferenced.
bool SetMemoPointer(Area& a, const engine::Field& f, std::uint32_t block) {
  const std::string ptr = a.table->MemoPointer(block, f);
  a.record.replace(f.offset, f.len, ptr);
  if (a.eof || a.appending) return true;
  Status s = a.table->WritePart(a.recno, f.offset, ptr);
  if (!s.ok()) return Fail(s);
  a.stored.replace(f.offset, f.len, ptr);
  return true;
}

// Writes a pending appended record: first the record, then its keys, then
// the header count, all under the journal.
bool CommitPending(Area& a) {
  if (!a.appending) return true;
  a.appending = false;
  if (!CanWrite(a)) {
    SetEof(a);
    return false;
  }
  WriteGuard guard(a, 0);
  if (!BeginUpdate(a, JournalEntry::Kind::kAppend, a.table->record_count() + 1, a.record)) {
    SetEof(a);
    return false;
  }
  // A cut-short earlier append was rolled back by the repair on open, so
  // nothing past the counted records needs undoing here.
  std::uint32_t rec = 0;
  Status s = a.table->AppendRecord(a.record, &rec);
  if (s.ok() && a.cdx) {
    for (std::size_t i = 0; i < a.keys.size() && s.ok(); ++i) {
      s = a.cdx->Tag(a.cdx->Tags()[i].name)->Insert(a.keys[i].Evaluate(a.record), rec);
    }
    Status f = a.cdx->Flush();
    if (s.ok()) s = f;
  }
  if (s.ok()) s = a.table->CommitAppend();
  if (!EndUpdate(a, s)) {
    SetEof(a);
    return false;
  }
  a.recno = rec;
  a.stored = a.record;
  return true;
}

}  // namespace

const std::string& EngineError() { return State().error; }
void SetRecoveryOnOpen(bool on) { State().recovery = on; }
bool RecoveryOnOpen() { return State().recovery; }
void ClearEngineError() { State().error.clear(); }

// ---- Work areas

bool Use(std::string_view file, std::string_view alias, bool new_area) {
  EngineState& st = State();
  int target = st.current;
  if (new_area && !file.empty()) {
    target = -1;
    for (int i = 0; i < kWorkAreas; ++i) {
      if (!st.areas[i].table) {
        target = i;
        break;
      }
    }
    if (target < 0) return Fail("Use: all " + std::to_string(kWorkAreas) + " work areas are in use");
  }
  Area& a = st.areas[target];
  CloseArea(a);
  if (file.empty()) return true;
  const std::string dos_base = DosBase(file);
  const std::string host = HostPath(dos_base + ".dbf");
  const std::string memo = HostPath(dos_base + ".fpt");
  std::unique_ptr<Table> table;
  Status s = Table::Open(host, memo, true, &table);
  if (!s.ok() && s.code() == Status::Code::kIOError) s = Table::Open(host, memo, false, &table);
  if (!s.ok()) return Fail(s);
  // The area becomes current only once its table is open.
  st.current = target;
  a.table = std::move(table);
  a.dos_base = dos_base;
  a.alias = Upper(alias.empty() ? BaseName(dos_base) : std::string(alias));
  // The structural index (same name, ".cdx") opens with the table, so no
  // write can leave it behind the records.
  const std::string cdx = HostPath(dos_base + ".cdx");
  struct stat sb {};
  if (::stat(cdx.c_str(), &sb) == 0) {
    s = OpenIndexFile(a, cdx);
    if (!s.ok()) {
      a.index_block = s.message() + "; the table cannot be changed";
      Fail(s);
    }
  }
  // An update cut short by a stopped process is finished before anything
  // else is done with the table; a table we may not write is only read
  // (entries past the counted records are skipped).
  a.journal = engine::JournalPath(host);
  const bool recover = st.recovery && !st.look_only;
  if (recover && a.table->write_block().empty() && a.index_block.empty()) {
    WriteGuard guard(a, 0);
    s = Repair(a);
    if (!s.ok()) {
      a.cut_short = a.table->path() + ": an update was cut short and cannot be finished (" +
                    s.message() + "); the table cannot be changed";
      Fail(a.cut_short);
    }
  } else if (!recover && ::stat(a.journal.c_str(), &sb) == 0) {
    // Another process is in the middle of an update, or one was cut short:
    // only the base's writer may finish it. Until then this process reads
    // what is committed and writes nothing.
    a.cut_short = a.table->path() + ": an update of the table is unfinished (" + a.journal +
                  "); the updater or tovekcheck --repair finishes it";
  }
  ReadGuard guard(a, false);
  if (a.table->record_count() == 0) {
    SetEof(a);
  } else {
    Load(a, 1);
  }
  return true;
}

bool Select(std::string_view alias) {
  EngineState& st = State();
  for (int i = 0; i < kWorkAreas; ++i) {
    if (st.areas[i].table && st.areas[i].alias == alias) {
      st.current = i;
      return true;
    }
  }
  return Fail("Select: no work area has the alias " + std::string(alias));
}

void SelectArea(int n) {
  if (n < 1 || n > kWorkAreas) {
    Fail("SelectArea: no work area " + std::to_string(n));
    return;
  }
  State().current = n - 1;
}

int CurrentArea() { return State().current + 1; }

bool CreateDBF(std::string_view file, char type, FieldProc proc) {
  if (type != 'F' && type != 'f') {
    return Fail("CreateDBF: table type '" + std::string(1, type) + "' is not supported");
  }
  if (proc == nullptr || file.empty()) return Fail("CreateDBF: no file or field procedure");
  std::vector<engine::FieldSpec> specs;
  for (int n = 1; n <= kMaxFields + 1; ++n) {
    std::string name;
    char t = 'C';
    int len = 0;
    int dec = 0;
    if (!proc(n, name, t, len, dec) || name.empty()) break;
    if (n > kMaxFields) return Fail("CreateDBF: more than 255 fields");
    specs.push_back({name, t, len, dec});
  }
  const std::string dos_base = DosBase(file);
  Status s = Table::Create(HostPath(dos_base + ".dbf"), HostPath(dos_base + ".fpt"), specs);
  return s.ok() ? true : Fail(s);
}

// ---- Indexes

bool IndexOn(std::string_view index_file, std::string_view tag, std::string_view key_expr,
             std::string_view condition, bool duplicates, bool ascending) {
  if (!HasTable("IndexOn")) return false;
  Area& a = Cur();
  CommitPending(a);
  if (!AllTrim(condition).empty() || !duplicates || !ascending) {
    return Fail("IndexOn: only ascending tags with duplicates and no condition are supported");
  }
  const std::string name = Upper(AllTrim(tag));
  if (name.empty() || name.size() > kMaxTagName) {
    return Fail("IndexOn: tag name must have 1 to 10 characters");
  }
  if (!a.table->write_block().empty()) return Fail(a.table->write_block());
  KeyExpr key;
  Status s = KeyExpr::Parse(key_expr, *a.table, &key);
  if (!s.ok()) return Fail(s);
  const std::string host = HostPath(index_file);
  const bool structural = host == HostPath(a.dos_base + ".cdx");
  if (!a.cdx || a.cdx->path() != host) {
    CloseIndex(a);
    struct stat sb {};
    if (::stat(host.c_str(), &sb) == 0) {
      s = OpenIndexFile(a, host);
    } else {
      std::unique_ptr<CdxFile> cdx;
      s = CdxFile::Create(host, &cdx);
      if (s.ok()) {
        a.cdx = std::move(cdx);
        a.keys.clear();
        a.index_block.clear();
      }
    }
    if (!s.ok()) return Fail(s);
  }
  if (!a.index_block.empty()) return Fail(a.index_block);
  if (!a.cut_short.empty()) return Fail(a.cut_short);
  WriteGuard guard(a, 0);
  TagInfo info;
  info.name = name;
  info.expression = std::string(AllTrim(key_expr));
  info.key_len = static_cast<std::uint16_t>(key.key_len());
  info.character = true;
  s = a.cdx->AddTag(info);
  if (!s.ok()) return Fail(s);
  CdxTag* t = a.cdx->Tag(name);
  if (t == nullptr) return Fail(host + ": tag " + name + " missing after it was added");
  std::string image;
  for (std::uint32_t rec = 1; rec <= a.table->record_count(); ++rec) {
    s = a.table->ReadRecord(rec, &image);
    if (s.ok()) s = t->Insert(key.Evaluate(image), rec);
    if (!s.ok()) return Fail(s);
  }
  s = a.cdx->Flush();
  if (!s.ok()) return Fail(s);
  PrepareKeys(a);
  a.tag = t;
  if (structural) {
    s = a.table->SetFlag(engine::kFlagHasCdx, true);
    if (!s.ok()) return Fail(s);
  }
  return true;
}

bool Index(std::string_view index_file, std::string_view tag) {
  if (!HasTable("Index")) return false;
  Area& a = Cur();
  CommitPending(a);
  CloseIndex(a);
  const std::string host = HostPath(index_file);
  Status s = OpenIndexFile(a, host);
  if (!s.ok()) {
    CloseIndex(a);
    return Fail(s);
  }
  if (AllTrim(tag).empty()) return true;
  a.tag = a.cdx->Tag(AllTrim(tag));
  if (a.tag == nullptr) return Fail(host + ": no tag " + std::string(tag));
  return true;
}

bool SetTagTo(std::string_view tag) {
  if (!HasTable("SetTagTo")) return false;
  Area& a = Cur();
  if (AllTrim(tag).empty()) {
    a.tag = nullptr;
    return true;
  }
  CdxTag* t = a.cdx ? a.cdx->Tag(AllTrim(tag)) : nullptr;
  if (t == nullptr) return Fail("SetTagTo: no tag " + std::string(tag));
  a.tag = t;
  return true;
}

void SetOrderTo(int n) {
  if (!HasTable("SetOrderTo")) return;
  Area& a = Cur();
  a.tag = nullptr;
  if (!a.cdx || n < 1 || static_cast<std::size_t>(n) > a.cdx->Tags().size()) return;
  a.tag = a.cdx->Tag(a.cdx->Tags()[static_cast<std::size_t>(n - 1)].name);
}

int IndexCurrentOrder() {
  const Area& a = Cur();
  if (!a.table || !a.cdx || a.tag == nullptr) return 0;
  return static_cast<int>(TagPosition(a)) + 1;
}

// ---- Navigation

void GoTop() {
  if (!HasTable("GoTop")) return;
  Area& a = Cur();
  CommitPending(a);
  ReadGuard guard(a, a.tag != nullptr);
  a.found = false;
  if (a.tag != nullptr) {
    IndexEntry e;
    Status s;
    const bool have = a.tag->First(&e, &s);
    if (!SettleInTag(a, &e, have, true, &s)) SetEof(a);
    return;
  }
  bool error = false;
  for (std::uint32_t rec = 1; rec <= a.table->record_count(); ++rec) {
    if (LoadVisible(a, rec, &error)) return;
    if (error) return;
  }
  SetEof(a);
}

void Skip(int n) {
  if (!HasTable("Skip")) return;
  Area& a = Cur();
  CommitPending(a);
  ReadGuard guard(a, a.tag != nullptr);
  if (n == 0) {
    if (!a.eof) Load(a, a.recno);
    return;
  }
  const bool forward = n > 0;
  int steps = forward ? n : -n;
  while (steps-- > 0) {
    if (forward && a.eof) return;
    if (a.tag != nullptr) {
      IndexEntry e;
      Status s;
      bool have = false;
      if (a.eof) {
        have = a.tag->Last(&e, &s);
      } else {
        e = CurrentEntry(a);
        have = forward ? a.tag->Next(&e, &s) : a.tag->Prev(&e, &s);
      }
      const std::uint32_t was = a.recno;
      const bool was_eof = a.eof;
      if (!SettleInTag(a, &e, have, forward, &s)) {
        if (forward) {
          SetEof(a);
        } else if (!was_eof) {
          Load(a, was);  // at the first record: stay there
          return;
        }
        return;
      }
      continue;
    }
    bool error = false;
    bool moved = false;
    if (forward) {
      for (std::uint32_t rec = a.recno + 1; rec <= a.table->record_count(); ++rec) {
        if (LoadVisible(a, rec, &error)) {
          moved = true;
          break;
        }
        if (error) return;
      }
      if (!moved) {
        SetEof(a);
        return;
      }
    } else {
      std::uint32_t rec = a.eof ? a.table->record_count() : a.recno - 1;
      for (; rec >= 1; --rec) {
        if (LoadVisible(a, rec, &error)) {
          moved = true;
          break;
        }
        if (error) return;
      }
      if (!moved) return;
    }
  }
}

bool dEOF() {
  const Area& a = Cur();
  return !a.table || a.eof;
}

void Go(std::uint32_t rec) {
  if (!HasTable("Go")) return;
  Area& a = Cur();
  CommitPending(a);
  ReadGuard guard(a, a.tag != nullptr);
  a.found = false;
  if (rec < 1 || rec > a.table->record_count()) {
    SetEof(a);
    return;
  }
  Load(a, rec);
}

std::uint32_t RecNo() {
  const Area& a = Cur();
  if (!a.table) return 0;
  return a.eof ? a.table->record_count() + 1 : a.recno;
}

void Find(std::string_view key) {
  if (!HasTable("Find")) return;
  Area& a = Cur();
  CommitPending(a);
  ReadGuard guard(a, a.tag != nullptr);
  a.found = false;
  if (a.tag == nullptr) {
    Fail(a.table->path() + ": Find needs a selected index tag");
    SetEof(a);
    return;
  }
  const std::size_t key_len = a.tag->info().key_len;
  const bool exact = State().exact;
  const std::string want = exact ? PadKey(key, key_len) : std::string(key.substr(0, std::min(key.size(), key_len)));
  IndexEntry e;
  Status s;
  const bool have = a.tag->Seek(want, !exact, &e, &s);
  if (!SettleInTag(a, &e, have, true, &s)) {
    SetEof(a);
    return;
  }
  const bool match = exact ? PadKey(e.key, key_len) == want : e.key.compare(0, want.size(), want) == 0;
  if (!match) {
    SetEof(a);
    return;
  }
  a.found = true;
}

bool Found() { return Cur().found; }
void SetDeleted(bool on) { State().hide_deleted = on; }
void SetExact(bool on) { State().exact = on; }

// ---- Records

void ClearRecord() {
  if (!HasTable("ClearRecord")) return;
  Cur().record = Cur().table->BlankRecord();
}

void Append() {
  if (!HasTable("Append")) return;
  Area& a = Cur();
  if (!CommitPending(a)) return;
  if (!CanWrite(a)) return;
  a.record = a.table->BlankRecord();
  a.stored = a.record;
  a.recno = a.table->record_count() + 1;
  a.eof = false;
  a.found = false;
  a.appending = true;
}

void Replace() {
  if (!HasTable("Replace")) return;
  Area& a = Cur();
  if (a.appending) {
    CommitPending(a);
    return;
  }
  if (a.eof) {
    Fail(a.table->path() + ": Replace without a current record");
    return;
  }
  if (!CanWrite(a)) return;
  WriteGuard guard(a, a.recno);
  // A rewrite that changes no key is one write of the record; one that
  // changes keys is journalled, so that the tags follow the record even
  // when the process stops in between.
  bool keys_change = false;
  for (std::size_t i = 0; a.cdx && i < a.keys.size() && !keys_change; ++i) {
    keys_change = a.keys[i].Evaluate(a.stored) != a.keys[i].Evaluate(a.record);
  }
  if (keys_change && !BeginUpdate(a, JournalEntry::Kind::kRewrite, a.recno, a.stored)) return;
  Status s = a.table->WriteRecord(a.recno, a.record);
  if (s.ok() && keys_change) {
    for (std::size_t i = 0; i < a.keys.size() && s.ok(); ++i) {
      const std::string old_key = a.keys[i].Evaluate(a.stored);
      const std::string new_key = a.keys[i].Evaluate(a.record);
      if (old_key == new_key) continue;
      // A key missing from the tag is put back by the insert below.
      s = RemoveKey(a, i, old_key, a.recno);
      if (s.ok()) s = a.cdx->Tag(a.cdx->Tags()[i].name)->Insert(new_key, a.recno);
    }
    Status f = a.cdx->Flush();
    if (s.ok()) s = f;
  }
  if (keys_change) {
    if (!EndUpdate(a, s)) {
      Load(a, a.recno);
      return;
    }
  } else if (!s.ok()) {
    Fail(s);
    return;
  }
  a.stored = a.record;
}

bool Deleted() {
  const Area& a = Cur();
  return a.table && !a.eof && !a.record.empty() && a.record[0] == engine::kDeletedFlag;
}

void Recall() {
  if (!HasTable("Recall")) return;
  Area& a = Cur();
  if (a.eof) return;
  if (!CanWrite(a)) return;
  WriteGuard guard(a, a.recno);
  Status s = a.table->WritePart(a.recno, 0, std::string(1, engine::kLiveFlag));
  if (!s.ok()) {
    Fail(s);
    return;
  }
  a.record[0] = engine::kLiveFlag;
  a.stored[0] = engine::kLiveFlag;
}

// ---- Fields

bool FieldExists(std::string_view name) {
  const Area& a = Cur();
  return a.table && a.table->FieldIndex(name) >= 0;
}

std::string FieldGet(std::string_view name) {
  const Area& a = Cur();
  const int i = FieldOf(a, name, "FieldGet");
  if (i < 0) return {};
  const engine::Field& f = a.table->fields()[static_cast<std::size_t>(i)];
  return Cut(std::string_view(a.record).substr(f.offset, f.len));
}

void FieldPut(std::string_view name, std::string_view value) {
  Area& a = Cur();
  const int i = FieldOf(a, name, "FieldPut");
  if (i < 0) return;
  const engine::Field& f = a.table->fields()[static_cast<std::size_t>(i)];
  if (f.IsMemo()) {
    // A copied pointer would let two records share one memo.
    Fail(a.table->path() + ": field " + f.name + " is a memo; store it with MemoSave");
    return;
  }
  std::string v(value.substr(0, std::min<std::size_t>(value.size(), f.len)));
  v.resize(f.len, ' ');
  a.record.replace(f.offset, f.len, v);
}

std::string DateGet(std::string_view name) {
  const Area& a = Cur();
  const int i = FieldOf(a, name, "DateGet");
  if (i < 0) return {};
  const engine::Field& f = a.table->fields()[static_cast<std::size_t>(i)];
  return engine::FormatDate(std::string_view(a.record).substr(f.offset, f.len),
                            engine::CurrentDateSettings());
}

std::int32_t IntegerGet(std::string_view name) {
  return ParseInt32(FieldGet(name), IntPolicy::kClamp);
}

void IntegerPut(std::string_view name, std::int32_t value) {
  Area& a = Cur();
  const int i = FieldOf(a, name, "IntegerPut");
  if (i < 0) return;
  const engine::Field& f = a.table->fields()[static_cast<std::size_t>(i)];
  std::string digits = std::to_string(value);
  if (digits.size() > f.len) {
    Fail(a.table->path() + ": " + digits + " does not fit field " + f.name);
    digits = std::string(f.len, '*');
  }
  a.record.replace(f.offset, f.len, std::string(f.len - digits.size(), ' ') + digits);
}

// ---- Memos

std::uint32_t MemoSize(std::string_view field) {
  Area& a = Cur();
  const int i = MemoFieldOf(a, field, "MemoSize");
  ReadGuard guard(a, false);
  if (i < 0) return 0;
  std::uint32_t block = 0;
  Status s = a.table->MemoBlock(a.record, a.table->fields()[static_cast<std::size_t>(i)], &block);
  if (!s.ok()) return Fail(s), 0;
  if (block == 0) return 0;
  std::uint32_t len = 0;
  s = a.table->memo()->Length(block, &len);
  if (!s.ok()) return Fail(s), 0;
  return len;
}

void MemoLoad(std::string_view field, void* buf, std::int32_t& cb) {
  const std::int32_t capacity = cb;
  cb = 0;
  Area& a = Cur();
  const int i = MemoFieldOf(a, field, "MemoLoad");
  ReadGuard guard(a, false);
  if (i < 0 || capacity <= 0 || buf == nullptr) return;
  std::uint32_t block = 0;
  Status s = a.table->MemoBlock(a.record, a.table->fields()[static_cast<std::size_t>(i)], &block);
  if (!s.ok()) {
    Fail(s);
    return;
  }
  if (block == 0) return;
  std::string data;
  s = a.table->memo()->Read(block, static_cast<std::uint32_t>(capacity), &data);
  if (!s.ok()) {
    Fail(s);
    return;
  }
  std::copy(data.begin(), data.end(), static_cast<char*>(buf));
  cb = static_cast<std::int32_t>(data.size());
}

void MemoSave(std::string_view field, const void* buf, std::int32_t cb) {
  Area& a = Cur();
  const int i = MemoFieldOf(a, field, "MemoSave");
  if (i < 0 || !CanWrite(a)) return;
  WriteGuard guard(a, a.eof || a.appending ? 0 : a.recno);
  const engine::Field& f = a.table->fields()[static_cast<std::size_t>(i)];
  if (cb <= 0 || buf == nullptr) {
    SetMemoPointer(a, f, 0);
    return;
  }
  std::uint32_t old_block = 0;
  // Only this record's memo may be rewritten in place: the stored pointer,
  // not one put into the buffer by hand.
  if (!a.eof && !a.table->MemoBlock(a.stored, f, &old_block).ok()) old_block = 0;
  std::uint32_t block = 0;
  Status s = a.table->memo()->Write(old_block,
                                    std::string_view(static_cast<const char*>(buf),
                                                     static_cast<std::size_t>(cb)),
                                    &block);
  if (!s.ok()) {
    Fail(s);
    return;
  }
  SetMemoPointer(a, f, block);
}

void Memo2File(std::string_view field, std::string_view file) {
  Area& a = Cur();
  const int i = MemoFieldOf(a, field, "Memo2File");
  ReadGuard guard(a, false);
  if (i < 0) return;
  std::uint32_t block = 0;
  Status s = a.table->MemoBlock(a.record, a.table->fields()[static_cast<std::size_t>(i)], &block);
  if (!s.ok()) {
    Fail(s);
    return;
  }
  if (block == 0) return;
  std::uint32_t len = 0;
  s = a.table->memo()->Length(block, &len);
  if (!s.ok()) {
    Fail(s);
    return;
  }
  const std::string host = HostPath(file);
  std::FILE* out = std::fopen(host.c_str(), "wb");
  if (out == nullptr) {
    Fail(host + ": cannot create the file");
    return;
  }
  s = a.table->memo()->CopyTo(block, out);
  if (std::fclose(out) != 0 && s.ok()) s = Status::IOError(host + ": write error");
  if (!s.ok()) Fail(s);
}

void File2Memo(std::string_view field, std::string_view file) {
  Area& a = Cur();
  const int i = MemoFieldOf(a, field, "File2Memo");
  if (i < 0) return;
  const std::string host = HostPath(file);
  std::FILE* in = std::fopen(host.c_str(), "rb");
  if (in == nullptr) return;
  struct stat sb {};
  if (::fstat(fileno(in), &sb) != 0 || !S_ISREG(sb.st_mode)) {
    std::fclose(in);
    Fail(host + ": not a readable file");
    return;
  }
  if (!CanWrite(a)) {
    std::fclose(in);
    return;
  }
  WriteGuard guard(a, a.eof || a.appending ? 0 : a.recno);
  const engine::Field& f = a.table->fields()[static_cast<std::size_t>(i)];
  if (sb.st_size == 0) {
    std::fclose(in);
    SetMemoPointer(a, f, 0);
    return;
  }
  std::uint32_t old_block = 0;
  if (!a.eof && !a.table->MemoBlock(a.stored, f, &old_block).ok()) old_block = 0;
  std::uint32_t block = 0;
  Status s = a.table->memo()->WriteFrom(old_block, in, static_cast<std::uint64_t>(sb.st_size), &block);
  std::fclose(in);
  if (!s.ok()) {
    Fail(s);
    return;
  }
  SetMemoPointer(a, f, block);
}

// ---- Checks before and after writes

std::string WriteRefusal() {
  const Area& a = Cur();
  if (!a.table) return "no table is open in work area " + std::to_string(State().current + 1);
  if (!a.table->write_block().empty()) return a.table->write_block();
  if (!a.index_block.empty()) return a.index_block;
  return a.cut_short;
}

std::uint32_t RecCount() {
  const Area& a = Cur();
  return a.table ? a.table->record_count() : 0;
}

void CancelAppend() {
  Area& a = Cur();
  if (!a.table || !a.appending) return;
  SetEof(a);
}

void SetLookOnly(bool on) { State().look_only = on; }

}  // namespace tov
