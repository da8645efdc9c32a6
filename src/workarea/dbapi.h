// The table operations both programs use: 40 numbered work areas, each with
// at most one open table under an alias, and procedures that act on the
// current area. This is a thin procedural layer over the table engine
// (engine/indexed_table.h, engine/cursor.h); engine failures never escape
// as exceptions: each procedure keeps its documented result and leaves a
// message in EngineError().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tov {

namespace vfs {
class Env;
}

inline constexpr int kWorkAreas = 40;

// Message of the last failed engine operation (names the file), or empty.
const std::string& EngineError();
void ClearEngineError();

// Closes every work area (writing a pending append) and restores every
// setting to its initial value, as in a new process.
void ResetWorkAreas();

// The file seam through which every table, memo file and index of the work
// areas is found (HostPath), opened, created and renamed; null gives back
// the POSIX one.
// Tests put a fault-injecting or in-memory one here.
void SetFileEnv(vfs::Env* env);

// ---- Shared use
// One process at a time holds the base for writing (it holds the base lock,
// engine/locks.h) and turns this on: its opens finish an update that a
// stopped process cut short (the table's intent journal). Every other
// process only reads what is committed: an open never repairs or rewrites
// anything, a table with an unfinished update refuses writes, and each read
// takes the table's and the index's locks shared, so it never meets a
// record, memo or index page in the middle of another process's change.
// Writes always take the locks exclusive. Off by default.
void SetRecoveryOnOpen(bool on);
bool RecoveryOnOpen();

// ---- Work areas
// Opens file (".dbf" implied; DOS-form path) read-write in the first free
// area (new_area) or the current one; an empty file name only closes the
// current area's table. Alias is stored upper-cased; empty means the file's
// base name. False (and nothing open in that area) when the table or its
// memo file cannot be opened; with an empty file name, false when changes
// of the closed table could not be written (the table is then repaired at
// its next open by the base's writer).
bool Use(std::string_view file, std::string_view alias, bool new_area);
bool Select(std::string_view alias);
void SelectArea(int n);
int CurrentArea();

// Field procedure of CreateDBF: entry FldNo (from 1); false or an empty name
// ends the list.
using FieldProc = bool (*)(int FldNo, std::string& AField, char& AType, int& ALen, int& ADec);
// Writes an empty FoxPro table (type 'F'); version 0xF5 and an empty .fpt
// when it has memo fields, else 0x03. The table is left closed.
bool CreateDBF(std::string_view file, char type, FieldProc proc);

// ---- Indexes
bool IndexOn(std::string_view index_file, std::string_view tag, std::string_view key_expr,
             std::string_view condition, bool duplicates, bool ascending);
bool Index(std::string_view index_file, std::string_view tag);
bool SetTagTo(std::string_view tag);  // empty name: record order
void SetOrderTo(int n);               // n-th tag by name; 0 or out of range: record order
int IndexCurrentOrder();

// ---- Navigation
void GoTop();
void Skip(int n = 1);
bool dEOF();
void Go(std::uint32_t rec);
std::uint32_t RecNo();
void Find(std::string_view key);
bool Found();
void SetDeleted(bool on);
void SetExact(bool on);

// ---- Records
void ClearRecord();
void Append();
void Replace();
bool Deleted();
void Recall();

// ---- Fields
bool FieldExists(std::string_view name);
std::string FieldGet(std::string_view name);
void FieldPut(std::string_view name, std::string_view value);
std::string DateGet(std::string_view name);
std::int32_t IntegerGet(std::string_view name);
void IntegerPut(std::string_view name, std::int32_t value);

// ---- Memos
std::uint32_t MemoSize(std::string_view field);
// On entry cb is the capacity of buf; on return the bytes copied.
void MemoLoad(std::string_view field, void* buf, std::int32_t& cb);
void MemoSave(std::string_view field, const void* buf, std::int32_t cb);
void Memo2File(std::string_view field, std::string_view file);
void File2Memo(std::string_view field, std::string_view file);

// ---- Dates
void SetCentury(bool on);
void SetCenturyWrap(int year);
void SetDateStyle(int style);

// ---- Files (DOS-form paths, mapped with HostPath)
bool GSFileExists(std::string_view path);
bool DirExists(std::string_view path);
int MakeDir(std::string_view path);
void GSFileDelete(std::string_view path);
bool FileCopy(std::string_view from, std::string_view to);
std::int64_t GsFileSize(std::string_view path);

struct TextFile {
  void* handle = nullptr;  // FILE*
  std::string path;
};
bool FileOpen(TextFile& f, std::string_view path, int mode);  // 0 read, 1 create, 2 append
void FileClose(TextFile& f);

// ---- Commit
// Writes what the work areas keep in memory: the index pages, memo headers
// and record counts of the records appended since the last commit, then
// lets other processes read. The engine does this by itself at least every
// 50 ms while appending, before any rewrite of a counted record and when a
// table is closed. False (with EngineError()) when a write failed; the
// table then refuses writes until the base's writer opens it again.
bool Flush();

// ---- Checks before and after writes
// Why a write to the current table would be refused (read-only file or
// version, an index tag that cannot be kept, an update cut short), or empty
// when it would be accepted. Records no error.
std::string WriteRefusal();
// Records in the current table, deleted ones included; 0 without a table.
std::uint32_t RecCount();
// Drops the record made by Append() before it is written. Memo blocks
// already stored for it stay in the memo file unused.
void CancelAppend();
// While on, Use() leaves an update cut short by a stopped process as it is
// (its table then refuses writes) even in the base's writer (see
// SetRecoveryOnOpen): for runs that only look at the base.
void SetLookOnly(bool on);

}  // namespace tov
