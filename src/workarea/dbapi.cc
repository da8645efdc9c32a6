// The procedural table layer: 40 work areas over the engine's IndexedTable
// and Cursor. Every engine failure is turned into the procedure's
// documented result plus a message kept for EngineError().
#include "workarea/dbapi.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor.h"
#include "engine/dates.h"
#include "engine/indexed_table.h"
#include "engine/table.h"
#include "fs/env.h"
#include "fs/hostpath.h"
#include "util/str.h"
#include "workarea/baselock.h"

namespace tov {

namespace {

using engine::Cursor;
using engine::IndexedTable;
using engine::Status;
using engine::Table;

constexpr int kMaxFields = 255;
constexpr std::size_t kMaxTagName = 10;
// Appends are committed (index pages, memo header, record count written,
// locks given up so that readers get their turn) at least this often.
constexpr std::chrono::milliseconds kCommitInterval{50};

struct Area {
  std::unique_ptr<IndexedTable> table;
  std::unique_ptr<Cursor> cursor;  // the area's order (0 or a tag number) and position
  std::string alias;
  std::string dos_base;  // DOS-form path without the ".dbf"
  std::string record;    // the record buffer
  std::string stored;    // the current record as it is on disk
  std::uint32_t recno = 0;
  bool eof = true;
  bool found = false;
  // Append() makes a new record current without writing it; Replace() (or
  // leaving the record) writes it through IndexedTable::Append.
  bool appending = false;
  // When the table's open write session began, among the sessions of every
  // area (0: none). Sessions are committed in the order they began, so that
  // after a crash no table holds a change made after one that another
  // table lost.
  std::uint64_t session_seq = 0;

  Table& t() { return table->table(); }
  const Table& t() const { return table->table(); }
};

// Everything the procedures share: the areas, the current one, the settings
// and the last error. One per process, behind State(); ResetWorkAreas()
// starts it over.
bool CloseArea(Area& a);

struct Surface {
  // The end of the process (exit, Halt) closes every table, so that what
  // they keep in memory is written and their dirty marks go.
  ~Surface() {
    for (Area& a : areas) {
      if (a.table) CloseArea(a);
    }
  }
  Surface() = default;
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  Area areas[kWorkAreas];
  int current = 0;  // 0-based
  bool hide_deleted = false;
  bool exact = false;
  bool recovery = false;  // this process is the base's writer
  bool look_only = false;
  engine::DateSettings dates;
  std::string error;
  std::uint64_t sessions = 0;  // write sessions begun
  std::chrono::steady_clock::time_point last_commit{};
  vfs::Env* env = vfs::Env::Default();  // every file of the work areas goes through it
};

Surface& State() {
  static Surface surface;
  return surface;
}

Area& Cur() { return State().areas[State().current]; }
vfs::Env* Env() { return State().env; }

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

// The area's table, ready for a write: the base's writer holds the main
// table's file lock range, which holds the record locks; it is alone with
// the base and takes none of its own.
IndexedTable& Writer(Area& a) {
  a.table->SetRecordLocks(!BaseLock::HeldExclusive());
  return *a.table;
}

// Numbers the table's write session, after a write, when it has just begun.
void NoteSession(Area& a) {
  if (!a.table->in_session()) {
    a.session_seq = 0;
  } else if (a.session_seq == 0) {
    a.session_seq = ++State().sessions;
  }
}

// Commits every open write session, in the order they began.
bool CommitAll() {
  Surface& st = State();
  bool ok = true;
  for (;;) {
    Area* first = nullptr;
    for (Area& a : st.areas) {
      if (a.table && a.table->in_session() &&
          (first == nullptr || a.session_seq < first->session_seq)) {
        first = &a;
      }
    }
    if (first == nullptr) break;
    Status s = first->table->Commit();
    first->session_seq = 0;
    if (!s.ok()) ok = Fail(s);
  }
  st.last_commit = std::chrono::steady_clock::now();
  return ok;
}

// A change of record rec that the disk counts runs in a session of its own
// (IndexedTable commits it at once): every pending change of the process is
// committed before it.
bool BeforeChange(const Area& a, std::uint32_t rec) {
  if (rec >= 1 && rec <= a.t().committed_count()) return CommitAll();
  return true;
}

bool CanWrite(const Area& a) {
  const std::string why = a.table->WriteRefusal();
  return why.empty() ? true : Fail(why);
}

// The cursor of the area, told the current setting for deleted records.
Cursor& CursorOf(Area& a) {
  a.cursor->SetHideDeleted(State().hide_deleted);
  return *a.cursor;
}

bool InTagOrder(const Area& a) {
  return a.cursor->order() >= 1 &&
         static_cast<std::size_t>(a.cursor->order()) <= a.table->tags().size();
}

void SetEof(Area& a) {
  a.appending = false;
  a.eof = true;
  a.recno = a.table ? a.t().record_count() + 1 : 0;
  a.record = a.table ? a.t().BlankRecord() : std::string();
  a.stored = a.record;
}

// Makes the cursor's record current, or goes to the end when it has none
// (recording the error of a read that failed).
bool Take(Area& a) {
  const Cursor& c = *a.cursor;
  if (!c.Valid()) {
    if (!c.status().ok()) Fail(c.status());
    SetEof(a);
    return false;
  }
  a.record = c.record();
  a.stored = c.record();
  a.recno = c.rec();
  a.eof = false;
  return true;
}

bool Load(Area& a, std::uint32_t rec) {
  a.cursor->SeekToRecord(rec);
  return Take(a);
}

// Writes a pending appended record (see IndexedTable::Append).
bool CommitPending(Area& a) {
  if (!a.appending) return true;
  a.appending = false;
  std::uint32_t rec = 0;
  Status s = Writer(a).Append(a.record, &rec);
  NoteSession(a);
  if (!s.ok()) {
    Fail(s);
    SetEof(a);
    return false;
  }
  a.recno = rec;
  a.stored = a.record;
  if (std::chrono::steady_clock::now() - State().last_commit >= kCommitInterval) return CommitAll();
  return true;
}

// Closes the area's table: its pending changes are committed first (with
// every other session, in order) and, when every change reached the disk,
// the dirty mark goes. False when a change could not be written (the mark
// then stays for the repair).
bool CloseArea(Area& a) {
  bool ok = true;
  if (a.table) {
    ok = CommitPending(a) && ok;
    ok = CommitAll() && ok;
    Status s = a.table->Close();
    if (!s.ok()) ok = Fail(s);
  }
  a.session_seq = 0;
  a.cursor.reset();
  a.table.reset();
  a.alias.clear();
  a.dos_base.clear();
  a.record.clear();
  a.stored.clear();
  a.recno = 0;
  a.eof = true;
  a.found = false;
  a.appending = false;
  return ok;
}

int FieldOf(const Area& a, std::string_view name, const char* op) {
  if (!a.table) {
    Fail(std::string(op) + ": no table is open in work area " +
         std::to_string(State().current + 1));
    return -1;
  }
  const int i = a.t().FieldIndex(name);
  if (i < 0) Fail(a.t().path() + ": no field " + std::string(name));
  return i;
}

// The memo block that memo field i of the record buffer points to (0:
// none). False, with the error recorded, when the pointer cannot be read.
bool BufferMemoBlock(Area& a, int i, std::uint32_t* block) {
  const Status s = a.t().MemoBlock(a.record, a.t().fields()[static_cast<std::size_t>(i)], block);
  return s.ok() || Fail(s);
}

int MemoFieldOf(Area& a, std::string_view name, const char* op) {
  const int i = FieldOf(a, name, op);
  if (i < 0) return -1;
  if (!a.t().fields()[static_cast<std::size_t>(i)].IsMemo()) {
    Fail(a.t().path() + ": field " + std::string(name) + " is not a memo field");
    return -1;
  }
  if (a.table->memo() == nullptr) {
    Fail(a.t().path() + ": the table has no memo file this program can read");
    return -1;
  }
  return i;
}

// The record that a memo write also points at: none for a record not yet
// written (the pointer then goes into the buffer only).
std::uint32_t MemoRecord(const Area& a) { return a.eof || a.appending ? 0 : a.recno; }

// The memo block this record had on disk: only it may be rewritten in
// place, not one put into the buffer by hand.
std::uint32_t StoredMemoBlock(const Area& a, const engine::Field& f) {
  std::uint32_t old_block = 0;
  if (a.eof || !a.t().MemoBlock(a.stored, f, &old_block).ok()) return 0;
  return old_block;
}

// Puts the pointer to a memo just stored into the buffer and, when the
// record is on disk (where IndexedTable wrote it too), into its image.
void TakeMemoPointer(Area& a, const engine::Field& f, std::uint32_t block) {
  const std::string ptr = a.t().MemoPointer(block, f);
  a.record.replace(f.offset, f.len, ptr);
  if (MemoRecord(a) != 0) a.stored.replace(f.offset, f.len, ptr);
}

}  // namespace

const std::string& EngineError() { return State().error; }
void SetRecoveryOnOpen(bool on) { State().recovery = on; }
bool RecoveryOnOpen() { return State().recovery; }
void ClearEngineError() { State().error.clear(); }
void SetFileEnv(vfs::Env* env) { State().env = env != nullptr ? env : vfs::Env::Default(); }

void ResetWorkAreas() {
  Surface& st = State();
  for (Area& a : st.areas) CloseArea(a);
  st.current = 0;
  st.hide_deleted = false;
  st.exact = false;
  st.recovery = false;
  st.look_only = false;
  st.dates = engine::DateSettings();
  st.error.clear();
  st.env = vfs::Env::Default();
}

// ---- Work areas

bool Use(std::string_view file, std::string_view alias, bool new_area) {
  Surface& st = State();
  int target = st.current;
  if (new_area && !file.empty()) {
    target = -1;
    for (int i = 0; i < kWorkAreas; ++i) {
      if (!st.areas[i].table) {
        target = i;
        break;
      }
    }
    if (target < 0)
      return Fail("Use: all " + std::to_string(kWorkAreas) + " work areas are in use");
  }
  Area& a = st.areas[target];
  const bool closed = CloseArea(a);
  if (file.empty()) return closed;
  const std::string dos_base = DosBase(file);
  engine::OpenOptions options;
  options.dbf = HostPath(dos_base + ".dbf", Env());
  options.memo = HostPath(dos_base + ".fpt", Env());
  options.index = HostPath(dos_base + ".cdx", Env());
  options.sole_writer = st.recovery;
  options.repair = st.recovery && !st.look_only;
  options.env = Env();
  auto opened = IndexedTable::Open(options);
  if (!opened.ok()) return Fail(opened.status());
  // The area becomes current only once its table is open.
  st.current = target;
  a.table = std::move(opened.value());
  a.cursor = std::make_unique<Cursor>(a.table.get());
  a.dos_base = dos_base;
  a.alias = Upper(alias.empty() ? BaseName(dos_base) : std::string(alias));
  if (!a.table->open_warning().ok()) Fail(a.table->open_warning());
  IndexedTable::ReadLock lock(*a.table, false);
  if (a.t().record_count() == 0) {
    SetEof(a);
  } else {
    Load(a, 1);
  }
  return true;
}

bool Select(std::string_view alias) {
  Surface& st = State();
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
  Status s = Table::Create(HostPath(dos_base + ".dbf", Env()), HostPath(dos_base + ".fpt", Env()),
                           specs, Env());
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
  const std::string host = HostPath(index_file, Env());
  const bool structural = host == HostPath(a.dos_base + ".cdx", Env());
  const bool other_file = a.table->index() == nullptr || a.table->index()->path() != host;
  if (!CommitAll()) return false;
  int number = 0;
  Status s = a.table->AddTag(host, name, AllTrim(key_expr), structural, &number);
  NoteSession(a);
  // The order follows the index file that is open now: the new tag once it
  // is filled (even when setting the table's index flag then failed).
  if (number > 0) {
    a.cursor->SetOrder(number);
  } else if (other_file && (a.table->index() == nullptr || a.table->index()->path() == host)) {
    a.cursor->SetOrder(0);
  }
  return s.ok() ? true : Fail(s);
}

bool Index(std::string_view index_file, std::string_view tag) {
  if (!HasTable("Index")) return false;
  Area& a = Cur();
  CommitPending(a);
  a.cursor->SetOrder(0);
  if (a.table->in_session()) CommitAll();
  const std::string host = HostPath(index_file, Env());
  Status s = a.table->AttachIndex(host);
  if (!s.ok()) return Fail(s);
  if (AllTrim(tag).empty()) return true;
  const int n = a.table->TagNumber(AllTrim(tag));
  if (n == 0) return Fail(host + ": no tag " + std::string(tag));
  a.cursor->SetOrder(n);
  return true;
}

bool SetTagTo(std::string_view tag) {
  if (!HasTable("SetTagTo")) return false;
  Area& a = Cur();
  if (AllTrim(tag).empty()) {
    a.cursor->SetOrder(0);
    return true;
  }
  const int n = a.table->TagNumber(AllTrim(tag));
  if (n == 0) return Fail("SetTagTo: no tag " + std::string(tag));
  a.cursor->SetOrder(n);
  return true;
}

void SetOrderTo(int n) {
  if (!HasTable("SetOrderTo")) return;
  Area& a = Cur();
  const bool valid = n >= 1 && static_cast<std::size_t>(n) <= a.table->tags().size();
  a.cursor->SetOrder(valid ? n : 0);
}

int IndexCurrentOrder() {
  const Area& a = Cur();
  if (!a.table || !InTagOrder(a)) return 0;
  return a.cursor->order();
}

// ---- Navigation

void GoTop() {
  if (!HasTable("GoTop")) return;
  Area& a = Cur();
  CommitPending(a);
  IndexedTable::ReadLock lock(*a.table, InTagOrder(a));
  a.found = false;
  CursorOf(a).SeekToFirst();
  Take(a);
}

void Skip(int n) {
  if (!HasTable("Skip")) return;
  Area& a = Cur();
  CommitPending(a);
  const bool in_tag = InTagOrder(a);
  IndexedTable::ReadLock lock(*a.table, in_tag);
  if (n == 0) {
    if (!a.eof) Load(a, a.recno);
    return;
  }
  const bool forward = n > 0;
  Cursor& c = CursorOf(a);
  for (long long steps = forward ? n : -static_cast<long long>(n); steps > 0; --steps) {
    if (forward && a.eof) return;
    const std::uint32_t was = a.recno;
    const bool was_eof = a.eof;
    if (a.eof) {
      c.SeekToLast();
    } else {
      c.Assume(a.recno, a.stored);
      if (forward) {
        c.Next();
      } else {
        c.Prev();
      }
    }
    if (c.Valid()) {
      Take(a);
      continue;
    }
    // Past either end, or a read failed. Forward ends at the end of the
    // table; backward stays on the first record, read again in tag order.
    if (!c.status().ok() || forward) Take(a);
    if (!forward && in_tag && !was_eof) Load(a, was);
    return;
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
  IndexedTable::ReadLock lock(*a.table, InTagOrder(a));
  a.found = false;
  Load(a, rec);
}

std::uint32_t RecNo() {
  const Area& a = Cur();
  if (!a.table) return 0;
  return a.eof ? a.t().record_count() + 1 : a.recno;
}

void Find(std::string_view key) {
  if (!HasTable("Find")) return;
  Area& a = Cur();
  CommitPending(a);
  IndexedTable::ReadLock lock(*a.table, InTagOrder(a));
  a.found = false;
  if (!InTagOrder(a)) {
    Fail(a.t().path() + ": Find needs a selected index tag");
    SetEof(a);
    return;
  }
  Cursor& c = CursorOf(a);
  c.Seek(key, !State().exact);
  if (!c.found()) {
    if (!c.status().ok()) Fail(c.status());
    SetEof(a);
    return;
  }
  Take(a);
  a.found = true;
}

bool Found() { return Cur().found; }
void SetDeleted(bool on) { State().hide_deleted = on; }
void SetExact(bool on) { State().exact = on; }

// ---- Records

void ClearRecord() {
  if (!HasTable("ClearRecord")) return;
  Cur().record = Cur().t().BlankRecord();
}

void Append() {
  if (!HasTable("Append")) return;
  Area& a = Cur();
  if (!CommitPending(a)) return;
  if (!CanWrite(a)) return;
  a.record = a.t().BlankRecord();
  a.stored = a.record;
  a.recno = a.t().record_count() + 1;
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
    Fail(a.t().path() + ": Replace without a current record");
    return;
  }
  if (!CanWrite(a) || !BeforeChange(a, a.recno)) return;
  Status s = Writer(a).Rewrite(a.recno, a.stored, a.record);
  NoteSession(a);
  if (!s.ok()) {
    Fail(s);
    // The buffer shows the record as the failed update left it on disk.
    Load(a, a.recno);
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
  if (!CanWrite(a) || !BeforeChange(a, a.recno)) return;
  Status s = Writer(a).WritePart(a.recno, 0, std::string(1, engine::kLiveFlag));
  NoteSession(a);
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
  return a.table && a.t().FieldIndex(name) >= 0;
}

std::string FieldGet(std::string_view name) {
  const Area& a = Cur();
  const int i = FieldOf(a, name, "FieldGet");
  if (i < 0) return {};
  const engine::Field& f = a.t().fields()[static_cast<std::size_t>(i)];
  return Cut(std::string_view(a.record).substr(f.offset, f.len));
}

void FieldPut(std::string_view name, std::string_view value) {
  Area& a = Cur();
  const int i = FieldOf(a, name, "FieldPut");
  if (i < 0) return;
  const engine::Field& f = a.t().fields()[static_cast<std::size_t>(i)];
  if (f.IsMemo()) {
    // A copied pointer would let two records share one memo.
    Fail(a.t().path() + ": field " + f.name + " is a memo; store it with MemoSave");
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
  const engine::Field& f = a.t().fields()[static_cast<std::size_t>(i)];
  return engine::FormatDate(std::string_view(a.record).substr(f.offset, f.len), State().dates);
}

std::int32_t IntegerGet(std::string_view name) {
  return ParseInt32(FieldGet(name), IntPolicy::kClamp);
}

void IntegerPut(std::string_view name, std::int32_t value) {
  Area& a = Cur();
  const int i = FieldOf(a, name, "IntegerPut");
  if (i < 0) return;
  const engine::Field& f = a.t().fields()[static_cast<std::size_t>(i)];
  std::string digits = std::to_string(value);
  if (digits.size() > f.len) {
    Fail(a.t().path() + ": " + digits + " does not fit field " + f.name);
    digits = std::string(f.len, '*');
  }
  a.record.replace(f.offset, f.len, std::string(f.len - digits.size(), ' ') + digits);
}

// ---- Memos

std::uint32_t MemoSize(std::string_view field) {
  Area& a = Cur();
  const int i = MemoFieldOf(a, field, "MemoSize");
  if (i < 0) return 0;
  IndexedTable::ReadLock lock(*a.table, false);
  std::uint32_t block = 0;
  if (!BufferMemoBlock(a, i, &block) || block == 0) return 0;
  std::uint32_t len = 0;
  Status s = a.table->memo()->Length(block, &len);
  if (!s.ok()) return Fail(s), 0;
  return len;
}

void MemoLoad(std::string_view field, void* buf, std::int32_t& cb) {
  const std::int32_t capacity = cb;
  cb = 0;
  Area& a = Cur();
  const int i = MemoFieldOf(a, field, "MemoLoad");
  if (i < 0 || capacity <= 0 || buf == nullptr) return;
  IndexedTable::ReadLock lock(*a.table, false);
  std::uint32_t block = 0;
  if (!BufferMemoBlock(a, i, &block) || block == 0) return;
  std::string data;
  Status s = a.table->memo()->Read(block, static_cast<std::uint32_t>(capacity), &data);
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
  if (i < 0 || !CanWrite(a) || !BeforeChange(a, MemoRecord(a))) return;
  const engine::Field& f = a.t().fields()[static_cast<std::size_t>(i)];
  const std::string_view data =
      cb <= 0 || buf == nullptr
          ? std::string_view()
          : std::string_view(static_cast<const char*>(buf), static_cast<std::size_t>(cb));
  std::uint32_t block = 0;
  Status s = Writer(a).StoreMemo(MemoRecord(a), f, StoredMemoBlock(a, f), data, &block);
  NoteSession(a);
  if (!s.ok()) {
    Fail(s);
    return;
  }
  TakeMemoPointer(a, f, block);
}

void Memo2File(std::string_view field, std::string_view file) {
  Area& a = Cur();
  const int i = MemoFieldOf(a, field, "Memo2File");
  if (i < 0) return;
  IndexedTable::ReadLock lock(*a.table, false);
  std::uint32_t block = 0;
  if (!BufferMemoBlock(a, i, &block) || block == 0) return;
  std::uint32_t len = 0;
  Status s = a.table->memo()->Length(block, &len);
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
  if (!CanWrite(a) || !BeforeChange(a, MemoRecord(a))) {
    std::fclose(in);
    return;
  }
  const engine::Field& f = a.t().fields()[static_cast<std::size_t>(i)];
  std::uint32_t block = 0;
  Status s = Writer(a).StoreMemoFrom(MemoRecord(a), f, StoredMemoBlock(a, f), in,
                                     static_cast<std::uint64_t>(sb.st_size), &block);
  NoteSession(a);
  std::fclose(in);
  if (!s.ok()) {
    Fail(s);
    return;
  }
  TakeMemoPointer(a, f, block);
}

// ---- Dates

void SetCentury(bool on) { State().dates.century = on; }
void SetCenturyWrap(int year) { State().dates.century_wrap = year; }
void SetDateStyle(int style) { State().dates.style = style; }

// ---- Commit

bool Flush() {
  bool ok = true;
  for (Area& a : State().areas) {
    if (a.table && a.appending) ok = CommitPending(a) && ok;
  }
  return CommitAll() && ok;
}

// ---- Checks before and after writes

std::string WriteRefusal() {
  const Area& a = Cur();
  if (!a.table) return "no table is open in work area " + std::to_string(State().current + 1);
  return a.table->WriteRefusal();
}

std::uint32_t RecCount() {
  const Area& a = Cur();
  return a.table ? a.t().record_count() : 0;
}

void CancelAppend() {
  Area& a = Cur();
  if (!a.table || !a.appending) return;
  SetEof(a);
}

void SetLookOnly(bool on) { State().look_only = on; }

}  // namespace tov
