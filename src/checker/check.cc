/*
 * Checks, and with the repair option mends, a base made of a main table that lists areas and one
 * work table per area, each with a compound index; work tables also have a memo file. Run takes
 * the base lock, reports files left by interrupted writes, checks the main table, collects the
 * live area ids from it, checks each area's work table, then compares each area's MSGCOUNT with
 * the live records found. CheckTable holds a whole table in memory, mends its header, count, end
 * marker, deletion flags and memo pointers there, and writes it back once, after a backup, through
 * a staged file. The index is then walked by CheckIndex and built again by RebuildIndex when it is
 * damaged or the table changed. A repair run that found problems ends by running again as a check
 * only, and that run's exit code is returned.
 */
#include "checker/check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/schema.h"
#include "codec/implode.h"
#include "engine/cdx.h"
#include "engine/cdx_format.h"
#include "engine/fileio.h"
#include "engine/indexed_table.h"
#include "engine/journal.h"
#include "engine/keyexpr.h"
#include "engine/memofile.h"
#include "engine/table.h"
#include "util/str.h"
#include "workarea/baselock.h"

namespace tov::checker {

namespace {

using engine::CdxFile;
using engine::CdxTag;
using engine::GetBE32;
using engine::GetLE16;
using engine::GetLE32;
using engine::IndexEntry;
using engine::JournalEntry;
using engine::KeyExpr;
using engine::Table;

using engine::cdx::kPageSize;
using engine::dbf_layout::kCountOffset;
using engine::dbf_layout::kFlagsOffset;
using engine::dbf_layout::kHeaderLenOffset;
using engine::dbf_layout::kRecordLenOffset;
// Offsets, inside one field descriptor, of the byte holding the field's type letter and the byte
// holding its width.
constexpr std::size_t kDescType = engine::dbf_layout::kDescTypeOffset;
constexpr std::size_t kDescWidth = engine::dbf_layout::kDescWidthOffset;
// Offsets in the memo file header: the next free block is read as a big-endian 32-bit number at 0,
// the block size as a big-endian 16-bit number at 6.
constexpr std::size_t kMemoNextFree = 0;
constexpr std::size_t kMemoBlockSize = 6;
// Type letters that are reported as a known type; any other byte, or a zero byte, is reported as
// an unknown type.
constexpr char kFieldTypes[] = "CNFDLMGP";
constexpr char kTextField[] = "TEXT";
constexpr const char* kAreaIdField = layout::kAreaIdField;
constexpr char kCountField[] = "MSGCOUNT";
// Lines of one kind printed per file; the rest are counted.
constexpr int kMaxLinesPerKind = 10;
// Progress is printed only at record numbers that are multiples of this, so at records 2000, 4000
// and so on.
constexpr std::uint32_t kProgressEvery = 2000;
// The checker builds an index under its name plus this, then renames it.
constexpr char kRebuiltSuffix[] = ".rebuilt";
// Files an interrupted write leaves beside the tables.
constexpr const char* kStagedSuffixes[] = {".new", kRebuiltSuffix};

// Picks the field table, the index tags, the expected version byte, and whether memos are checked.
enum class Kind { kMain, kWork };

// Outcome of one table's check, kept per area so CheckCounts can compare it with the main table.
struct TableResult {
  // False when no file of that name was found in the base folder in any letter case.
  bool exists = false;
  bool readable = false;  // the records could be counted
  // Records whose flag is not the deleted flag; a record with a bad flag counts as live, as the
  // repair makes it live.
  std::uint32_t live = 0;
};

// Reads the file in 64 KiB chunks, retrying reads cut by a signal; *ok turns true only when the
// end of the file is reached without an error.
std::string ReadWhole(const std::string& path, bool* ok) {
  std::string data;
  *ok = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return data;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  *ok = true;
  return data;
}

// Only regular files count: a directory or a missing path gives false.
bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes all of data to fd and syncs it; false when any of it did not reach
// the disk.
bool WriteAllSynced(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that moves no bytes ends the loop like an error, so it cannot spin; the size check
    // below then gives false.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Success needs every byte written and the sync to succeed.
  return done == data.size() && ::fsync(fd) == 0;
}

// Copies through memory and syncs the copy; the target is truncated first, and a failed close also
// counts as failure.
bool CopyFile(const std::string& from, const std::string& to) {
  bool ok = false;
  const std::string data = ReadWhole(from, &ok);
  if (!ok) return false;
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = WriteAllSynced(fd, data);
  return ::close(fd) == 0 && written;
}

// Writes data to path through a staged file renamed over it, so a stop in
// between leaves the old file or the new one.
bool ReplaceFile(const std::string& path, const std::string& data) {
  // The staged name ends in ".new", one of kStagedSuffixes, so a staged file left by a stop is
  // reported by CheckStaged on a later run.
  const std::string staged = path + ".new";
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = WriteAllSynced(fd, data);
  const bool closed = ::close(fd) == 0;
  // rename puts the new file in place in one step; on any failure the staged file is removed and
  // the old file is untouched.
  if (!written || !closed || std::rename(staged.c_str(), path.c_str()) != 0) {
    ::unlink(staged.c_str());
    return false;
  }
  return true;
}

// Overwrites bytes in place at offset; a short write or a failed sync or close gives false.
bool WriteAt(const std::string& path, std::uint64_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                  static_cast<ssize_t>(bytes.size());
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok && synced;
}

// Formats one byte as two upper-case hex digits, for example 7 as "0x07".
std::string Hex2(unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", c);
  return buf;
}

// Makes stored bytes fit for a report line: bytes below 0x20 become '?' and trailing spaces go, so
// "AB", byte 1, two spaces gives "AB?".
std::string Printable(std::string_view s) {
  std::string out;
  for (char c : s) out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Least significant byte first: 0x01020304 is stored as 04 03 02 01. The caller keeps at + 4
// within d.
void PutLE32(std::string& d, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutLE16(std::string& d, std::size_t at, std::uint16_t v) {
  d[at] = static_cast<char>(v & 0xFF);
  d[at + 1] = static_cast<char>(v >> 8);
}
// The bytes of d from at, as unsigned, for the little- and big-endian readers.
const unsigned char* U(const std::string& d, std::size_t at) {
  return reinterpret_cast<const unsigned char*>(d.data() + at);
}

// A memo's bytes handed to the explode codec from memory.
struct MemSource {
  // Not owned; it must outlive the decoding that reads it.
  const std::string* data;
  std::size_t pos = 0;
};
// Hands out at most size bytes from pos; once all are given it returns 0, which ends the input.
std::size_t ReadMem(std::uint8_t* buf, std::size_t size, void* ctx) {
  auto* src = static_cast<MemSource*>(ctx);
  const std::size_t n = std::min(size, src->data->size() - src->pos);
  std::memcpy(buf, src->data->data() + src->pos, n);
  src->pos += n;
  return n;
}
// Output sink that accepts and drops every byte: only whether the stream decodes to its end
// matters.
std::size_t Discard(const std::uint8_t*, std::size_t size, void*) { return size; }

// Holds the state of one pass over the base: problem and repair counts, the per-kind line limits,
// the backup folder and the area results.
class Checker {
 public:
  // The options are held by reference and must outlive the checker.
  Checker(const Options& options, std::FILE* out) : opt_(options), out_(out) {}

  int Run();

 private:
  // ---- reporting
  // One line per problem; past kMaxLinesPerKind lines of one kind in one
  // file only the count grows.
  void Problem(const std::string& file, const std::string& kind, const std::string& what);
  // Counts a repair and prints it, indented under its problem.
  void Repaired(const std::string& what);
  // Counts what stays wrong; in check-only mode it is counted without a line.
  void NotRepaired(const std::string& what);
  // Prints one summary line for each (file, kind) whose lines were held back.
  void FlushCounts();
  // Writes to stderr so it does not mix into the report.
  void Progress(const std::string& file, std::uint32_t rec, std::uint32_t count);
  // Clears a progress line, so the next report line starts at the left margin.
  void EndProgress();

  // ---- repair support
  bool Backup(const std::string& path);

  // ---- checks
  std::string FindFile(const std::string& name) const;
  TableResult CheckTable(const std::string& name, Kind kind);
  void CheckMemos(const std::string& table_path, std::string& d, std::size_t hl, std::size_t rl,
                  std::uint32_t count, const std::vector<engine::Field>& fields, bool* changed);
  bool CheckIndex(const std::string& table_path, Kind kind, std::uint32_t count);
  bool RebuildIndex(const std::string& table_path, const std::string& cdx_path, Kind kind);
  void CheckCounts(const std::string& main_path);
  void CheckStaged();

  // Shared by reference with the second run only through a copy.
  const Options& opt_;
  std::FILE* out_;
  int problems_ = 0;
  int repaired_ = 0;
  int remaining_ = 0;
  std::string backup_dir_;
  std::set<std::string> backed_up_;
  // Lines printed per (file, kind), and the ones left out.
  std::vector<std::pair<std::string, int>> shown_;
  std::vector<std::pair<std::string, int>> hidden_;
  // Filled in Run, in the order the areas were read from the main table.
  std::vector<std::pair<std::string, TableResult>> areas_;  // work tables by area id
  bool progress_shown_ = false;
  codec::ExplodeWork explode_work_;
};

// Every problem counts in problems_, including the ones whose line is held back.
void Checker::Problem(const std::string& file, const std::string& kind, const std::string& what) {
  ++problems_;
  const std::string key = file + '\n' + kind;
  auto it =
      std::find_if(shown_.begin(), shown_.end(), [&](const auto& p) { return p.first == key; });
  if (it == shown_.end()) {
    shown_.emplace_back(key, 0);
    it = shown_.end() - 1;
  }
  // From the eleventh problem of one kind in one file on, no line is printed: thirteen bad flags
  // in one table give ten lines and, at the end, "3 more problems".
  if (it->second >= kMaxLinesPerKind) {
    auto h =
        std::find_if(hidden_.begin(), hidden_.end(), [&](const auto& p) { return p.first == key; });
    if (h == hidden_.end()) {
      hidden_.emplace_back(key, 1);
    } else {
      ++h->second;
    }
    return;
  }
  ++it->second;
  // Clears a progress line first, so the report line does not follow it on the same terminal line.
  EndProgress();
  std::fprintf(out_, "%s: %s\n", file.c_str(), what.c_str());
}

void Checker::Repaired(const std::string& what) {
  ++repaired_;
  std::fprintf(out_, "  repaired: %s\n", what.c_str());
}

void Checker::NotRepaired(const std::string& what) {
  ++remaining_;
  // Counted in both modes; printed only when repairing, where it answers a problem that the repair
  // left.
  if (opt_.repair) std::fprintf(out_, "  not repaired: %s\n", what.c_str());
}

void Checker::FlushCounts() {
  for (const auto& [key, n] : hidden_) {
    const std::size_t cut = key.find('\n');
    std::fprintf(out_, "%s: %d more problems of the kind \"%s\"\n", key.substr(0, cut).c_str(), n,
                 key.substr(cut + 1).c_str());
  }
  // Cleared so a second call prints nothing twice.
  hidden_.clear();
}

void Checker::Progress(const std::string& file, std::uint32_t rec, std::uint32_t count) {
  // Record numbers start at 1, so the first line appears at record 2000.
  if (!opt_.progress || rec % kProgressEvery != 0) return;
  // The carriage return brings the cursor back, so each progress line writes over the one before.
  std::fprintf(stderr, "\rChecking %s: record %u of %u ", file.c_str(), rec, count);
  std::fflush(stderr);
  progress_shown_ = true;
}

void Checker::EndProgress() {
  if (!progress_shown_) return;
  // Carriage return plus the ANSI erase-to-end-of-line sequence wipes the progress line.
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  progress_shown_ = false;
}

// Copies each path at most once per run into a folder made on the first copy; a path copied
// before, or one that is no regular file, gives true at once, as there is nothing to save.
bool Checker::Backup(const std::string& path) {
  if (backed_up_.count(path) != 0 || !IsFile(path)) return true;
  if (backup_dir_.empty()) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // The folder name carries the local time as year, month, day, then hour, minute, second.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string dir = opt_.base_dir + "/tovekcheck-backup-" + stamp;
    // When the name is taken, suffixes -2 up to -99 are tried; any other mkdir error stops at
    // once.
    for (int n = 2; ::mkdir(dir.c_str(), 0755) != 0; ++n) {
      if (errno != EEXIST || n > 99) {
        std::fprintf(out_, "cannot create the backup folder %s: %s\n", dir.c_str(),
                     std::strerror(errno));
        return false;
      }
      dir = opt_.base_dir + "/tovekcheck-backup-" + stamp + "-" + std::to_string(n);
    }
    backup_dir_ = dir;
    std::fprintf(out_, "Copies of the files changed go to %s\n", backup_dir_.c_str());
  }
  // The copy keeps only the file's own name, without its folders.
  const std::size_t slash = path.rfind('/');
  const std::string to =
      backup_dir_ + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
  if (!CopyFile(path, to)) {
    std::fprintf(out_, "cannot copy %s to %s; it is left as it is\n", path.c_str(), to.c_str());
    return false;
  }
  // Recorded only after a good copy, so a failed path is tried again next time.
  backed_up_.insert(path);
  return true;
}

// Tries the exact name first, then scans the base folder for a name equal apart from letter case;
// the first match in directory order wins, and an empty string means none or an unreadable folder.
std::string Checker::FindFile(const std::string& name) const {
  const std::string exact = opt_.base_dir + "/" + name;
  if (IsFile(exact)) return exact;
  DIR* dir = ::opendir(opt_.base_dir.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (const dirent* e = ::readdir(dir)) {
    if (Upper(e->d_name) == Upper(name)) {
      found = opt_.base_dir + "/" + e->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The journal of an append that was cut short, when it matches the table:
// what the repair does with it.
enum class JournalAction { kNone, kRemove, kFinishAppend, kRollBack };

// Works on the table as bytes in d, so a header too damaged for the engine can still be read;
// every mend is made in d and written once at the end, and original is kept to tell what changed.
// In check-only mode d is mended the same way but never written.
TableResult Checker::CheckTable(const std::string& name, Kind kind) {
  TableResult result;
  const std::string path = FindFile(name + ".dbf");
  if (path.empty()) return result;
  result.exists = true;
  bool ok = false;
  std::string d = ReadWhole(path, &ok);
  if (!ok) {
    // errno is the one left by the open or read that failed in ReadWhole.
    Problem(path, "unreadable", "cannot be read: " + std::string(std::strerror(errno)));
    NotRepaired("the table cannot be read");
    return result;
  }
  const std::string original = d;
  if (d.size() < engine::kTableHeaderSize) {
    Problem(path, "short", "shorter than a table header (" + std::to_string(d.size()) + " bytes)");
    NotRepaired("nothing of the table is left to mend");
    return result;
  }

  // ---- field descriptors against the base's layout
  const FieldDef* schema = kind == Kind::kMain ? MainStruct : WorkFields;
  std::vector<engine::Field> fields;
  std::size_t pos = engine::kTableHeaderSize;
  // Reads descriptors up to the end mark, the end of the data, or 256 fields; a name takes at most
  // 11 bytes and ends at the first zero byte.
  while (pos < d.size() && d[pos] != engine::kHeaderEnd &&
         pos + engine::kFieldDescSize <= d.size() && fields.size() < 256) {
    engine::Field f;
    std::size_t len = 0;
    while (len < 11 && d[pos + len] != '\0') ++len;
    f.name = d.substr(pos, len);
    f.type = d[pos + kDescType];
    f.len = static_cast<unsigned char>(d[pos + kDescWidth]);
    fields.push_back(f);
    pos += engine::kFieldDescSize;
  }
  std::size_t schema_count = 0;
  while (schema[schema_count].name[0] != '\0') ++schema_count;
  // Without the end mark the start of the records cannot be found, so nothing more is checked.
  if (pos >= d.size() || d[pos] != engine::kHeaderEnd) {
    Problem(path, "fields", "the field list has no end mark");
    NotRepaired("the header cannot be read");
    return result;
  }
  // Names and widths must match the layout in order; a wrong type is mended below, but other
  // differences leave the table as it is.
  bool layout_ok = fields.size() == schema_count;
  for (std::size_t i = 0; layout_ok && i < fields.size(); ++i) {
    layout_ok = fields[i].name == schema[i].name && fields[i].len == schema[i].len;
  }
  if (!layout_ok) {
    Problem(path, "fields", "the fields differ from the layout of the base's tables");
    NotRepaired("a table of another layout is not changed");
    return result;
  }
  bool changed = false;
  // Byte 0 of each record is its deletion flag, so field offsets start at 1 and the record length
  // is 1 plus all widths: widths 10 and 5 give offsets 1 and 11 and length 16.
  std::uint32_t offset = 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i].offset = offset;
    offset += fields[i].len;
    const char type = fields[i].type;
    if (type == schema[i].type) continue;
    const bool known = type != '\0' && std::strchr(kFieldTypes, type) != nullptr;
    Problem(
        path, "field type",
        "field " + fields[i].name + " has " + (known ? "type " : "an unknown type ") +
            (static_cast<unsigned char>(type) >= 0x20 ? std::string("'") + type + "'"
                                                      : Hex2(static_cast<unsigned char>(type))) +
            ", the base's tables have '" + schema[i].type + "'");
    // Taken from the layout in both modes, so the memo check below finds the memo fields by their
    // expected type.
    fields[i].type = schema[i].type;
    if (opt_.repair) {
      d[engine::kTableHeaderSize + i * engine::kFieldDescSize + kDescType] = schema[i].type;
      changed = true;
      Repaired("type of field " + fields[i].name + " set to '" + schema[i].type + "'");
    }
  }
  const std::size_t rl = offset;
  // Records start at the header length; some writers leave bytes after the
  // field list's end mark, so it may lie past the mark, but the records
  // must then fill the rest of the file (with or without the end marker).
  const std::size_t stored_hl = GetLE16(U(d, kHeaderLenOffset));
  // A start h fits when the bytes after it are whole records, with or without one more byte for
  // the end marker: with length 16 and 1000 bytes, h of 200 leaves 800 and fits, h of 199 leaves
  // 801 and fits.
  const auto aligned = [&](std::size_t h) {
    return h <= d.size() && ((d.size() - h) % rl == 0 || (d.size() - h) % rl == 1);
  };
  // Where records may start: right after the end mark, after one pad byte,
  // or after a 263-byte back-link; the first whose records fill the file
  // and whose first record has a deletion flag.
  std::size_t found_hl = 0;
  // pos is the end mark, so pos + 1 is just after it. The first candidate that fits and is at the
  // file's end, one byte before it, or at a valid deletion flag is kept.
  for (const std::size_t h : {pos + 1, pos + 2, pos + 1 + 263}) {
    if (found_hl == 0 && aligned(h) &&
        (h == d.size() || h + 1 == d.size() || d[h] == engine::kLiveFlag ||
         d[h] == engine::kDeletedFlag)) {
      found_hl = h;
    }
  }
  std::size_t hl = stored_hl;
  // The stored length stands unless it lies at or before the end mark, past the file's end, or
  // does not fit while a candidate does; with no candidate it falls back to just after the end
  // mark.
  if (stored_hl <= pos || stored_hl > d.size() || (!aligned(stored_hl) && found_hl != 0)) {
    hl = found_hl != 0 ? found_hl : pos + 1;
    Problem(path, "header length",
            "header length " + std::to_string(stored_hl) + ", the records start at " +
                std::to_string(hl));
    if (opt_.repair) {
      PutLE16(d, kHeaderLenOffset, static_cast<std::uint16_t>(hl));
      changed = true;
      Repaired("header length set to " + std::to_string(hl));
    }
  }
  // The stored record length must equal the one the field widths give.
  if (GetLE16(U(d, kRecordLenOffset)) != rl) {
    Problem(path, "record length",
            "record length " + std::to_string(GetLE16(U(d, kRecordLenOffset))) +
                ", the fields make " + std::to_string(rl));
    if (opt_.repair) {
      PutLE16(d, kRecordLenOffset, static_cast<std::uint16_t>(rl));
      changed = true;
      Repaired("record length set to " + std::to_string(rl));
    }
  }
  // Main tables are expected without memos, work tables with a memo file.
  const auto version = static_cast<unsigned char>(kind == Kind::kMain ? engine::kVersionNoMemo
                                                                      : engine::kVersionFoxMemo);
  if (static_cast<unsigned char>(d[0]) != version) {
    Problem(path, "version",
            "version byte " + Hex2(static_cast<unsigned char>(d[0])) +
                ", the base's tables of this kind have " + Hex2(version));
    if (opt_.repair) {
      d[0] = static_cast<char>(version);
      changed = true;
      Repaired("version byte set to " + Hex2(version));
    }
  }

  // ---- records: the journal of an interrupted update, count, end marker
  std::uint32_t count = GetLE32(U(d, kCountOffset));
  // Bytes after the header; zero when the header length lies past the end of the file.
  const std::size_t body = d.size() >= hl ? d.size() - hl : 0;
  // Records that are wholly present; a cut one is not counted.
  const std::uint64_t whole = body / rl;
  const std::string journal = engine::JournalPath(path);
  JournalEntry je;
  bool j_exists = false;
  bool j_complete = false;
  JournalAction action = JournalAction::kNone;
  // A journal that cannot be read or does not exist leaves the action at none.
  if (IsFile(journal) && engine::ReadJournal(journal, &je, &j_exists, &j_complete).ok() &&
      j_exists) {
    action = JournalAction::kRemove;
    std::string what = "leftover intent file of an update that was cut short";
    // An append is finished only when the journal is complete, counted the same records as the
    // header, added the next record, and holds a whole record image.
    if (j_complete && je.kind == JournalEntry::Kind::kAppend && je.count == count &&
        je.rec == count + 1 && je.image.size() == rl) {
      // The appended record counts as present only when the file holds it and its bytes equal the
      // journal's image; otherwise the append is rolled back.
      const bool present = whole >= std::uint64_t{count} + 1 &&
                           d.compare(hl + std::size_t{count} * rl, rl, je.image) == 0;
      // On a rollback the count stays and the bytes past the counted records are cut off below.
      action = present ? JournalAction::kFinishAppend : JournalAction::kRollBack;
      what += ": the append of record " + std::to_string(je.rec) +
              (present ? " (the record is whole)" : " (the record is not whole)");
    } else if (j_complete && je.kind == JournalEntry::Kind::kRewrite) {
      what += ": a rewrite of record " + std::to_string(je.rec);
    } else if (j_complete && je.kind == JournalEntry::Kind::kDirty) {
      // A writer stopped before it closed the table: what it appended after
      // its last commit is not counted and goes.
      action = JournalAction::kRollBack;
      what = "dirty mark of a writer that stopped before closing the table";
    }
    Problem(journal, "journal", what);
  }
  // The record count the table will have after the repair.
  std::uint32_t target = count;
  if (action == JournalAction::kFinishAppend) target = count + 1;
  // Fewer whole records than counted lowers the count; a remainder of 1 is taken as the end
  // marker, so only more than that is a cut record.
  if (whole < target) {
    Problem(path, "count",
            "the header counts " + std::to_string(count) + " records, the file holds " +
                std::to_string(whole) + " whole ones" + (body % rl > 1 ? " and a cut one" : ""));
    target = static_cast<std::uint32_t>(whole);
    if (opt_.repair) Repaired("record count set to " + std::to_string(target));
  } else if (whole > target && action != JournalAction::kRollBack) {
    // Whole records past the counted ones: kept when they look like records.
    std::uint64_t extra = 0;
    // Uncounted records are kept, from the first one on, as long as each starts with a valid
    // deletion flag; a rollback keeps none of them.
    while (target + extra < whole) {
      const char flag = d[hl + (target + extra) * rl];
      if (flag != engine::kLiveFlag && flag != engine::kDeletedFlag) break;
      ++extra;
    }
    if (extra > 0) {
      Problem(path, "count",
              "the header counts " + std::to_string(count) + " records, the file holds " +
                  std::to_string(target + extra) + " whole ones");
      target += static_cast<std::uint32_t>(extra);
      if (opt_.repair)
        Repaired("record count set to " + std::to_string(target) + ", every record kept");
    }
  }
  // Only the report: the count change and the cut below do the work.
  if (action == JournalAction::kFinishAppend && opt_.repair) {
    Repaired("the append of record " + std::to_string(je.rec) + " is finished");
  } else if (action == JournalAction::kRollBack && opt_.repair &&
             je.kind == JournalEntry::Kind::kDirty) {
    Repaired("records past the counted ones are dropped; the index is built again");
  } else if (action == JournalAction::kRollBack && opt_.repair) {
    Repaired("the unfinished append of record " + std::to_string(je.rec) + " is rolled back");
  } else if (action == JournalAction::kRemove && opt_.repair) {
    Repaired("the intent file is removed; the index is built again");
  }
  // Byte offset just after the last kept record; whatever follows it is cut.
  const std::size_t end = hl + std::size_t{target} * rl;
  const std::string tail = d.size() > end ? d.substr(end) : std::string();
  // The file ends right after the last record, without the end marker.
  if (tail.empty() && d.size() >= end) {
    Problem(path, "end", "no end marker after record " + std::to_string(target));
    if (opt_.repair) Repaired("end marker written");
  } else if (tail != std::string(1, engine::kFileEnd) && !tail.empty()) {
    // A leading end marker is not counted: five bytes after the last record, starting with the
    // marker, report 4.
    Problem(path, "end",
            std::to_string(tail.size() - (tail[0] == engine::kFileEnd ? 1 : 0)) +
                " bytes that are no whole record after record " + std::to_string(target));
    if (opt_.repair) Repaired("the bytes after record " + std::to_string(target) + " are cut off");
  }
  // The count is set in d in both modes; only a repair writes d out.
  if (target != count) PutLE32(d, kCountOffset, target);
  // Leaves exactly one end marker right after the last record.
  if (d.size() != end + 1 || d.back() != engine::kFileEnd) {
    d.resize(end);
    d.push_back(engine::kFileEnd);
  }
  if (d != original) changed = true;
  count = target;

  // ---- deletion flags
  std::uint32_t live = 0;
  // The bound on the offset keeps reads inside d.
  for (std::uint32_t rec = 1; rec <= count && hl + std::size_t{rec} * rl <= d.size(); ++rec) {
    const std::size_t at = hl + std::size_t{rec - 1} * rl;
    const char flag = d[at];
    if (flag == engine::kDeletedFlag) continue;
    ++live;
    if (flag == engine::kLiveFlag) continue;
    Problem(path, "deletion flag",
            "record " + std::to_string(rec) + ": deletion flag " +
                Hex2(static_cast<unsigned char>(flag)) + " is neither blank nor '*'");
    if (opt_.repair) {
      d[at] = engine::kLiveFlag;
      changed = true;
      Repaired("record " + std::to_string(rec) + " marked live");
    }
  }
  // A table with an index marks it in its header.
  const std::string cdx_path = FindFile(name + ".cdx");
  // An index file beside the table must be marked in the header's flags byte.
  if (!cdx_path.empty() &&
      (static_cast<unsigned char>(d[kFlagsOffset]) & engine::kFlagHasCdx) == 0) {
    Problem(path, "flags", "the header does not mark the table's index");
    if (opt_.repair) {
      d[kFlagsOffset] = static_cast<char>(d[kFlagsOffset] | engine::kFlagHasCdx);
      changed = true;
      Repaired("index flag set");
    }
  }

  // ---- memos
  bool memo_changed = false;
  // Only work tables have a memo file.
  if (kind == Kind::kWork) {
    CheckMemos(path, d, hl, rl, count, fields, &memo_changed);
    if (memo_changed) changed = true;
  }

  result.readable = true;
  result.live = live;
  // The index is built again when a journal was handled, or when the first 12 header bytes or the
  // file size changed, since records may then have moved or changed in number.
  bool rebuild = action != JournalAction::kNone || d.compare(0, 12, original, 0, 12) != 0 ||
                 d.size() != original.size();
  if (changed && opt_.repair) {
    // The table, and the journal when there is one, are copied before anything is written; if a
    // copy fails nothing is written.
    if (!Backup(path) || (action != JournalAction::kNone && !Backup(journal))) {
      NotRepaired(path + " is left as it was");
      return result;
    }
    if (!ReplaceFile(path, d)) {
      std::fprintf(out_, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
      NotRepaired(path + " could not be written");
      return result;
    }
  }
  // The journal goes only after it was copied, and only once the table is written or needed no
  // change.
  if (action != JournalAction::kNone && opt_.repair && Backup(journal)) ::unlink(journal.c_str());

  // ---- index
  const bool index_ok = CheckIndex(path, kind, count);
  // layout_ok holds here, as a table of another layout returned above.
  if (opt_.repair && (!index_ok || rebuild) && layout_ok) {
    // With no index file, the name is the table's path with ".dbf" replaced by ".cdx".
    const std::string cdx = cdx_path.empty() ? path.substr(0, path.size() - 4) + ".cdx" : cdx_path;
    if (RebuildIndex(path, cdx, kind)) {
      Repaired("index " + cdx + " built again from the table");
    } else {
      NotRepaired("the index " + cdx + " could not be built again");
    }
  } else if (!index_ok) {
    NotRepaired("index of " + path);
  }
  return result;
}

// Checks each memo pointer of each counted record: that it is a block number, that the block and
// its stored length lie in the memo file, and, for TEXT, that the text decodes whole; meanwhile it
// tracks the block after the last memo to check the next-free pointer. Pointer mends are made in
// d; the next-free mend is written to the memo file directly.
void Checker::CheckMemos(const std::string& table_path, std::string& d, std::size_t hl,
                         std::size_t rl, std::uint32_t count,
                         const std::vector<engine::Field>& fields, bool* changed) {
  // Drops ".dbf"; the memo file is then found by the same name in any letter case.
  const std::string base = table_path.substr(0, table_path.size() - 4);
  const std::size_t slash = base.rfind('/');
  const std::string fpt = FindFile(base.substr(slash + 1) + ".fpt");
  if (fpt.empty()) {
    Problem(base + ".fpt", "missing", "the memo file is missing");
    NotRepaired("the texts of the table are gone; restore the memo file from a copy");
    return;
  }
  engine::RawFile file;
  std::uint64_t size = 0;
  Status s = file.Open(fpt, false, false);
  if (s.ok()) s = file.Size(&size);
  unsigned char head[engine::kMemoHeaderSize];
  if (s.ok() && size >= sizeof head) s = file.ReadAt(0, head, sizeof head);
  if (!s.ok() || size < sizeof head) {
    Problem(fpt, "header", s.ok() ? "shorter than a memo file header" : s.message());
    NotRepaired("the memo file cannot be read");
    return;
  }
  const std::uint32_t bs = engine::GetBE16(head + kMemoBlockSize);
  const std::uint32_t next_free = GetBE32(head + kMemoNextFree);
  if (bs == 0) {
    Problem(fpt, "header", "block size 0");
    NotRepaired("the memo file cannot be read");
    return;
  }
  // Rounds the header size up to whole blocks: memos start in the first block that holds no header
  // byte, so a header of ten and a half blocks gives 11.
  const std::uint64_t first_block = (engine::kMemoHeaderSize + bs - 1) / bs;
  std::uint64_t used_end = first_block;
  std::string data;
  for (std::uint32_t rec = 1; rec <= count && hl + std::size_t{rec} * rl <= d.size(); ++rec) {
    Progress(fpt, rec, count);
    const std::size_t at = hl + std::size_t{rec - 1} * rl;
    for (const engine::Field& f : fields) {
      if (!f.IsMemo()) continue;
      // A blank pointer means the record has no memo in this field.
      const std::string ptr = d.substr(at + f.offset, f.len);
      const std::string trimmed = AllTrim(ptr);
      if (trimmed.empty()) continue;
      const std::string where = "record " + std::to_string(rec) + ": " + f.name;
      // Blanks the pointer in d; the memo bytes, if any, stay in the memo file.
      auto clear = [&](const std::string& why) {
        if (!opt_.repair) return;
        d.replace(at + f.offset, f.len, std::string(f.len, ' '));
        *changed = true;
        Repaired(where + " pointer cleared (" + why + "); the record is kept");
      };
      const bool digits =
          std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; });
      // Only digits, at most 10 of them, are read as a block number.
      if (!digits || trimmed.size() > 10) {
        Problem(table_path, "memo pointer",
                where + " pointer \"" + Printable(ptr) + "\" is not a block number");
        clear("not a block number");
        continue;
      }
      const std::uint64_t block = std::stoull(trimmed);
      // The block must lie after the header and its block header must fit within the file.
      if (block < first_block || block * bs + engine::kMemoBlockHeaderSize > size) {
        Problem(table_path, "memo pointer",
                where + " points at block " + trimmed + ", outside " + fpt + " (" +
                    std::to_string(size) + " bytes)");
        clear("the block lies outside the memo file");
        continue;
      }
      unsigned char bh[engine::kMemoBlockHeaderSize];
      s = file.ReadAt(block * bs, bh, sizeof bh);
      // The memo's length, read big-endian from bytes 4 to 7 of the block header.
      const std::uint64_t len = s.ok() ? GetBE32(bh + 4) : 0;
      if (!s.ok() || block * bs + engine::kMemoBlockHeaderSize + len > size) {
        Problem(fpt, "memo length",
                where + ": the memo at block " + trimmed + " is " + std::to_string(len) +
                    " bytes long, past the end of the file");
        clear("the memo runs past the end of the memo file");
        continue;
      }
      // The memo takes the blocks its block header and bytes fill, rounded up: with blocks of 64
      // and 130 bytes in all, a memo at block 10 takes 3 blocks, so used_end is at least 13.
      used_end = std::max(used_end, block + (engine::kMemoBlockHeaderSize + len + bs - 1) / bs);
      // Only the contents of TEXT are decoded; an empty text has nothing to decode.
      if (f.name != kTextField || len == 0) continue;
      data.resize(len);
      s = file.ReadAt(block * bs + engine::kMemoBlockHeaderSize, data.data(), len);
      MemSource src{&data};
      // -1 stands for a read that failed; otherwise r is the codec's own result.
      const int r = s.ok() ? codec::Explode(ReadMem, Discard, &src, explode_work_) : -1;
      if (r != codec::kOk) {
        Problem(fpt, "text",
                where + ": the text at block " + trimmed + " is not a whole implode stream (" +
                    (r == -1 ? s.message() : std::string(codec::ResultText(r))) + ")");
        NotRepaired(where + ": the damaged text is kept as it is");
      }
    }
  }
  // Blocks the file spans, counting a partly filled last block.
  const std::uint64_t file_blocks = (size + bs - 1) / bs;
  // The next free block must lie at or after the last memo's end and at most one block past the
  // file's end.
  if (next_free < used_end || next_free > file_blocks + 1) {
    // The larger of the two, so new memos go neither over stored ones nor past the file.
    const std::uint64_t want = std::max(used_end, file_blocks);
    Problem(fpt, "next free",
            "next free block " + std::to_string(next_free) +
                (next_free < used_end ? " lies inside the stored memos (they end at block " +
                                            std::to_string(used_end) + ")"
                                      : " lies past the end of the file (" +
                                            std::to_string(file_blocks) + " blocks)"));
    if (opt_.repair && Backup(fpt)) {
      std::string bytes(4, '\0');
      // Stored big-endian, most significant byte first.
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((want >> (8 * (3 - i))) & 0xFF);
      if (WriteAt(fpt, kMemoNextFree, bytes)) {
        Repaired("next free block set to " + std::to_string(want));
      } else {
        NotRepaired("cannot write " + fpt);
      }
    }
  }
}

// Opens the index read-only and, for each tag the base needs, checks that it exists with the right
// key, walks its entries for order, range and duplicates, compares each key with the one its
// record gives, then requires a key for every record, deleted ones included. ok covers every tag
// checked so far.
bool Checker::CheckIndex(const std::string& table_path, Kind kind, std::uint32_t count) {
  const std::string base = table_path.substr(0, table_path.size() - 4);
  const std::string name = base.substr(base.rfind('/') + 1);
  const std::string cdx_path = FindFile(name + ".cdx");
  if (cdx_path.empty()) {
    Problem(base + ".cdx", "missing", "the index is missing");
    return false;
  }
  struct stat st {};
  // A size that is no whole number of pages means the file was cut short.
  if (::stat(cdx_path.c_str(), &st) == 0 && st.st_size % kPageSize != 0) {
    Problem(cdx_path, "size",
            "size " + std::to_string(st.st_size) + " is no whole number of pages (cut short)");
    return false;
  }
  std::unique_ptr<CdxFile> cdx;
  Status s = CdxFile::Open(cdx_path, false, &cdx);
  if (!s.ok()) {
    Problem(cdx_path, "unreadable", s.message());
    return false;
  }
  std::unique_ptr<Table> table;
  s = Table::Open(table_path, base + ".fpt", false, &table);
  // Without a memo file the table is opened alone; when both fail, table stays empty and keys are
  // not compared.
  if (!s.ok()) s = Table::Open(table_path, "", false, &table);
  bool ok = true;
  const auto& defs = kind == Kind::kMain ? kMainTags : kWorkTags;
  for (const TagDef& def : defs) {
    CdxTag* tag = cdx->Tag(def.name);
    const std::string where = "tag " + std::string(def.name);
    if (tag == nullptr) {
      Problem(cdx_path, "tag", where + " is missing");
      ok = false;
      continue;
    }
    // The stored key is upper-cased before it is compared with the layout's.
    if (Upper(tag->info().expression) != def.expression) {
      Problem(cdx_path, "tag",
              where + " has the key " + tag->info().expression + ", not " + def.expression);
      ok = false;
      continue;
    }
    KeyExpr key;
    // Key values are compared only when the key parses, has the tag's key length, and the table
    // holds at least count records.
    const bool keys = table && KeyExpr::Parse(def.expression, *table, &key).ok() &&
                      key.key_len() == tag->info().key_len && table->record_count() >= count;
    // Indexed by record number; slot 0 is not used.
    std::vector<bool> seen(std::size_t{count} + 1, false);
    IndexEntry e;
    IndexEntry prev;
    bool have_prev = false;
    std::uint64_t steps = 0;
    std::string image;
    Status ws;
    int faults = 0;
    for (bool more = tag->First(&e, &ws); more; more = tag->Next(&e, &ws)) {
      // More steps than count + 1 entries can only come from pages that lead back into each other,
      // so the walk stops.
      if (++steps > std::uint64_t{count} + 1) {
        Problem(cdx_path, "entries", where + ": more entries than the table has records (a loop?)");
        ok = false;
        break;
      }
      Progress(cdx_path, static_cast<std::uint32_t>(steps), count);
      // Entries must rise by key, and by record number for equal keys; the first break stops the
      // walk.
      if (have_prev && (e.key < prev.key || (e.key == prev.key && e.rec <= prev.rec))) {
        Problem(cdx_path, "order",
                where + ": keys out of order at record " + std::to_string(e.rec) + " (\"" +
                    Printable(e.key) + "\" after \"" + Printable(prev.key) + "\")");
        ok = false;
        break;
      }
      prev = e;
      have_prev = true;
      if (e.rec == 0 || e.rec > count) {
        Problem(cdx_path, "record",
                where + ": key for record " + std::to_string(e.rec) + ", the table has " +
                    std::to_string(count));
        ok = false;
        // Past kMaxLinesPerKind such entries the walk is given up.
        if (++faults > kMaxLinesPerKind) break;
        continue;
      }
      if (seen[e.rec]) {
        Problem(cdx_path, "record", where + ": record " + std::to_string(e.rec) + " has two keys");
        ok = false;
        continue;
      }
      seen[e.rec] = true;
      if (keys && table->ReadRecord(e.rec, &image).ok()) {
        const std::string want = key.Evaluate(image);
        if (want != e.key) {
          Problem(cdx_path, "key",
                  where + ": record " + std::to_string(e.rec) + " has the key \"" +
                      Printable(e.key) + "\", its record gives \"" + Printable(want) + "\"");
          ok = false;
        }
      }
    }
    if (!ws.ok()) {
      Problem(cdx_path, "walk", where + ": " + ws.message());
      ok = false;
      continue;
    }
    // The records without a key are counted only while no earlier fault was found in this or an
    // earlier tag.
    if (!ok) continue;
    std::uint32_t missing = 0;
    std::uint32_t first = 0;
    for (std::uint32_t rec = 1; rec <= count; ++rec) {
      if (seen[rec]) continue;
      if (first == 0) first = rec;
      ++missing;
    }
    if (missing > 0) {
      Problem(cdx_path, "missing",
              where + ": " + std::to_string(missing) + " records have no key (record " +
                  std::to_string(first) + (missing > 1 ? " and more)" : ")"));
      ok = false;
    }
  }
  return ok;
}

// Opens only the table, read-only, copies the index away, then builds every tag of the kind into a
// staged file; a table that cannot be read, a failed copy or a failed build gives false with a
// line in the report.
bool Checker::RebuildIndex(const std::string& table_path, const std::string& cdx_path, Kind kind) {
  const std::string base = table_path.substr(0, table_path.size() - 4);
  // The table only is opened (read-only): the index may be missing or too
  // damaged to open. A memo file that cannot be opened does not matter here.
  engine::OpenOptions open;
  open.dbf = table_path;
  open.memo = base + ".fpt";
  open.read_only = true;
  auto table = engine::IndexedTable::Open(open);
  if (!table.ok()) {
    open.memo.clear();
    table = engine::IndexedTable::Open(open);
  }
  if (!table.ok()) {
    std::fprintf(out_, "cannot read %s to build its index: %s\n", table_path.c_str(),
                 table.status().message().c_str());
    return false;
  }
  if (!Backup(cdx_path)) return false;
  engine::RebuildOptions rebuild;
  rebuild.host_path = cdx_path;
  for (const TagDef& def : kind == Kind::kMain ? kMainTags : kWorkTags) {
    rebuild.tags.push_back({def.name, def.expression});
  }
  rebuild.progress = [&](std::uint32_t rec, std::uint32_t count) {
    Progress(cdx_path, rec, count);
  };
  rebuild.staged_suffix = kRebuiltSuffix;
  // Progress is reported to stderr through the callback set above.
  const Status s = (*table)->RebuildIndex(rebuild);
  if (!s.ok()) {
    std::fprintf(out_, "%s\n", s.message().c_str());
    return false;
  }
  return true;
}

// The main table's MSGCOUNT of every live area against the live records of
// its work table.
void Checker::CheckCounts(const std::string& main_path) {
  std::unique_ptr<Table> main;
  if (!Table::Open(main_path, "", false, &main).ok()) return;
  const int id_field = main->FieldIndex(kAreaIdField);
  const int count_field = main->FieldIndex(kCountField);
  // When the main table lacks either field, nothing is compared.
  if (id_field < 0 || count_field < 0) return;
  const engine::Field& fid = main->fields()[static_cast<std::size_t>(id_field)];
  const engine::Field& fcount = main->fields()[static_cast<std::size_t>(count_field)];
  std::string image;
  for (std::uint32_t rec = 1; rec <= main->record_count(); ++rec) {
    if (!main->ReadRecord(rec, &image).ok() || image[0] == engine::kDeletedFlag) continue;
    const std::string id = AllTrim(image.substr(fid.offset, fid.len));
    if (id.empty()) continue;
    // Area ids are matched without regard to letter case, the way Run gathered them.
    const auto it = std::find_if(areas_.begin(), areas_.end(),
                                 [&](const auto& a) { return Upper(a.first) == Upper(id); });
    if (it == areas_.end()) continue;
    const TableResult& area = it->second;
    const std::string where = "record " + std::to_string(rec) + " (area " + id + ")";
    if (!area.exists) {
      Problem(main_path, "area table", where + ": its table " + id + ".dbf is missing");
      NotRepaired("area " + id + ": restore " + id + ".dbf from a copy");
      continue;
    }
    // A table that could not be read has no live count to compare.
    if (!area.readable) continue;
    const std::string stored = AllTrim(image.substr(fcount.offset, fcount.len));
    const std::string want = std::to_string(area.live);
    // Compared as trimmed text, so "  12" equals "12" but "012" does not.
    if (stored == want) continue;
    Problem(main_path, "count",
            where + ": MSGCOUNT " + (stored.empty() ? std::string("blank") : stored) +
                ", its table holds " + want + " snippets");
    if (opt_.repair && Backup(main_path)) {
      // Right-aligned within the field's width: width 6 and 42 live records give four spaces then
      // "42".
      std::string field(fcount.len - std::min<std::size_t>(want.size(), fcount.len), ' ');
      field += want;
      bool ok = false;
      // Read again so the header and record lengths are those of the file as it now is.
      const std::string d = ReadWhole(main_path, &ok);
      const std::uint64_t offset = GetLE16(U(d, kHeaderLenOffset)) +
                                   std::uint64_t{rec - 1} * GetLE16(U(d, kRecordLenOffset)) +
                                   fcount.offset;
      if (ok && WriteAt(main_path, offset, field)) {
        Repaired("MSGCOUNT of area " + id + " set to " + want);
      } else {
        NotRepaired("cannot write " + main_path);
      }
    }
  }
}

// Files that a write stopped half-way leaves beside the tables.
void Checker::CheckStaged() {
  // Collects names that end in a staged suffix and are longer than the suffix alone.
  DIR* dir = ::opendir(opt_.base_dir.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(dir)) {
    const std::string n = e->d_name;
    for (const char* suffix : kStagedSuffixes) {
      const std::string sfx = suffix;
      if (n.size() > sfx.size() && n.compare(n.size() - sfx.size(), sfx.size(), sfx) == 0) {
        found.push_back(opt_.base_dir + "/" + n);
      }
    }
  }
  ::closedir(dir);
  // Sorted so the report does not depend on directory order.
  std::sort(found.begin(), found.end());
  for (const std::string& path : found) {
    if (!IsFile(path)) continue;
    Problem(path, "staged", "leftover file of a write that was cut short");
    // The file is copied to the backup folder first, then removed.
    if (opt_.repair && Backup(path)) {
      if (::unlink(path.c_str()) == 0) {
        Repaired("moved to the backup folder");
      } else {
        NotRepaired("cannot remove " + path);
      }
    }
  }
}

int Checker::Run() {
  struct stat st {};
  // Without the base folder nothing can be checked.
  if (::stat(opt_.base_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(out_, "tovekcheck: the base folder %s does not exist\n", opt_.base_dir.c_str());
    return kExitCannotRun;
  }
  const std::string main_path = FindFile(opt_.main_name + ".dbf");
  if (main_path.empty()) {
    std::fprintf(out_, "tovekcheck: %s/%s.dbf, the main table, does not exist\n",
                 opt_.base_dir.c_str(), opt_.main_name.c_str());
    return kExitCannotRun;
  }
  // A running updater is waited for; a repair holds the base as its writer.
  std::string why;
  // The lock is taken as writer only when repairing; a busy base or an error ends the run.
  const auto lock = BaseLock::Acquire(main_path, opt_.repair, opt_.lock_wait_ms, &why);
  if (lock == BaseLock::Result::kBusy || lock == BaseLock::Result::kError) {
    std::fprintf(out_, "tovekcheck: %s\n", why.c_str());
    return kExitCannotRun;
  }

  // Leftover staged files are reported before any table.
  CheckStaged();
  const TableResult main = CheckTable(opt_.main_name, Kind::kMain);
  std::uint32_t tables = 1;
  std::unique_ptr<Table> table;
  std::vector<std::string> ids;
  // Area ids come from the main table as its own check left it.
  if (main.readable && Table::Open(main_path, "", false, &table).ok()) {
    const int id_field = table->FieldIndex(kAreaIdField);
    std::string image;
    for (std::uint32_t rec = 1; id_field >= 0 && rec <= table->record_count(); ++rec) {
      if (!table->ReadRecord(rec, &image).ok() || image[0] == engine::kDeletedFlag) continue;
      const engine::Field& f = table->fields()[static_cast<std::size_t>(id_field)];
      const std::string id = AllTrim(image.substr(f.offset, f.len));
      // Ids with a path separator, a colon or ".." are skipped, so each id names a file directly
      // in the base folder; ids equal apart from case are taken once.
      const bool safe = !id.empty() && id.find_first_of("\\/:") == std::string::npos &&
                        id.find("..") == std::string::npos;
      if (!safe) continue;
      if (std::find_if(ids.begin(), ids.end(),
                       [&](const std::string& x) { return Upper(x) == Upper(id); }) == ids.end()) {
        ids.push_back(id);
      }
    }
  }
  // Closed before the work tables are checked; CheckCounts opens the main table again.
  table.reset();
  for (const std::string& id : ids) {
    areas_.emplace_back(id, CheckTable(id, Kind::kWork));
    ++tables;
  }
  CheckCounts(main_path);
  EndProgress();
  FlushCounts();

  // After repairs, the lock is let go and a check-only run starts from the beginning; its result
  // is the one returned.
  if (opt_.repair && problems_ > 0) {
    std::fprintf(out_, "%d problems in %u tables, %d repairs made.\n", problems_, tables,
                 repaired_);
    if (!backup_dir_.empty())
      std::fprintf(out_, "The files as they were are in %s\n", backup_dir_.c_str());
    // The base as the repair left it is checked again from the start.
    Options again = opt_;
    again.repair = false;
    BaseLock::Release();
    std::fprintf(out_, "Checking again:\n");
    Checker second(again, out_);
    return second.Run();
  }
  // Exit codes: no problems, problems found, or could not run.
  if (problems_ == 0) {
    std::fprintf(out_, "%u tables checked, no problems.\n", tables);
    return kExitClean;
  }
  std::fprintf(out_, "%u tables checked, %d problems.\n", tables, problems_);
  return kExitProblems;
}

}  // namespace

// Runs one check, with the options as given, and returns its exit code.
int CheckBase(const Options& options, std::FILE* out) {
  auto checker = std::make_unique<Checker>(options, out);
  return checker->Run();
}

}  // namespace tov::checker
