#include "updater/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "base/schema.h"
#include "config/settings.h"
#include "console/console.h"
#include "engine/table.h"
#include "fs/env.h"
#include "fs/hostpath.h"
#include "memo/memo.h"
#include "util/filename.h"
#include "util/str.h"
#include "workarea/baselock.h"
#include "workarea/dbapi.h"

namespace tov {
namespace {

constexpr std::string_view kTableExt = ".dbf";
constexpr std::string_view kMemoExt = ".fpt";
constexpr std::string_view kIndexExt = ".cdx";
constexpr std::array<std::string_view, 2> kPacketExts = {kTableExt, kMemoExt};

constexpr std::string_view kMainAlias = "AREAS";
constexpr std::string_view kPacketAlias = "NEW";
constexpr std::string_view kWorkAlias = "WORK";
constexpr std::string_view kCheckAlias = "PACKET";  // the packet in place, opened to check it
constexpr std::string_view kAreaIdTag = "AreaID";

constexpr std::string_view kAreaIdField = layout::kAreaIdField;
constexpr std::string_view kAreaDescrField = layout::kAreaDescrField;

constexpr std::string_view kTextColor = "W/N";
constexpr std::string_view kErrorColor = "W+/N";

// What the user is told became of the run after a step failed; appended to
// the step's Status message by Report().
constexpr std::string_view kNothingUpdated = "; nothing was updated.";
constexpr std::string_view kFilesStayInPlace = "; the update files stay in place.";
constexpr std::string_view kRealRunChangesNothing = "; a real run would change nothing.";
// Maximum of a DOS file name with extension (Lastupdate, EraseFiles).
constexpr std::size_t kFileNameLen = 12;

// The one place where a failed step's Status becomes the line the user
// reads: the cause, then what became of the run.
void Report(const Status& why, std::string_view outcome) {
  ErrorLine(why.message() + std::string(outcome));
}

std::string BasePath(std::string_view name) {
  std::string path = BaseDir;
  path += '\\';
  path += name;
  return path;
}

std::string PacketFile(std::string_view ext) { return std::string(UpdateName) + std::string(ext); }

std::string Quoted(std::string_view s) {
  std::string quoted;
  quoted.reserve(s.size() + 2);
  quoted += '"';
  quoted += s;
  quoted += '"';
  return quoted;
}

std::string ErrnoText() { return std::strerror(errno); }

// The directory part of a host path ("." when it has none).
std::string HostDirOf(const std::string& host_path) {
  const auto slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host_path.substr(0, slash);
}

// True when both host paths name one directory (by device and inode, so
// another spelling of the current directory is recognised).
bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsRegularFile(const std::string& host_path) {
  struct stat st {};
  return ::stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void RemoveIfPresent(const std::string& host_path) {
  if (!host_path.empty()) ::unlink(host_path.c_str());
}

// Copies `from` to `to` (host paths) through the file seam's verified copy
// (synced, compared, then renamed into place). Returns an empty text on
// success, else what went wrong.
std::string CopyVerified(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return "cannot read " + from + ": " + ErrnoText();
  const engine::Status s =
      vfs::CopyVerified(vfs::Env::Default(), from, to, static_cast<int>(st.st_mode & 0777));
  return s.ok() ? std::string() : s.message();
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Moves the packet's table and memo file into the base directory: both are
// copied and verified first, and only then are the originals deleted. When
// the base directory is the current directory the packet stays as it is.
// An IOError when a copy fails; the packet is then where it was and no
// partial copy is left behind.
Status MovePacket() {
  const std::string probe = HostPath(BasePath(PacketFile(kTableExt)));
  const std::string base_dir = HostDirOf(probe);
  if (SameDirectory(".", base_dir)) return Status::OK();

  // Copies left in the base directory by an earlier, interrupted run belong to
  // another packet: none of them may be mixed with this one.
  for (std::string_view ext : {kTableExt, kMemoExt, kIndexExt}) {
    const std::string stale = HostPath(BasePath(PacketFile(ext)));
    if (IsRegularFile(stale)) RemoveIfPresent(stale);
  }

  std::vector<std::string> originals;
  std::vector<std::string> copies;
  for (std::string_view ext : kPacketExts) {
    const std::string from = HostPath(PacketFile(ext));
    if (!GSFileExists(PacketFile(ext))) continue;
    const std::string to = HostPath(BasePath(PacketFile(ext)));
    const std::string error = CopyVerified(from, to);
    if (!error.empty()) {
      RemoveIfPresent(to);
      for (const std::string& copy : copies) RemoveIfPresent(copy);
      return Status::IOError("cannot move " + Quoted(PacketFile(ext)) + " to " + Quoted(BaseDir) +
                             ": " + error);
    }
    originals.push_back(from);
    copies.push_back(to);
  }
  SyncDirectory(base_dir);
  for (const std::string& original : originals) RemoveIfPresent(original);
  SyncDirectory(".");
  return Status::OK();
}

// Opens the packet in the current directory and checks that it can be read
// and has the fields that name each snippet's area. Nothing is moved or
// changed when it fails. A packet of which only the memo file is present
// passes: its table is created empty in the base directory later.
Status CheckPacket() {
  if (!GSFileExists(PacketFile(kTableExt))) return Status::OK();
  ClearEngineError();
  if (!Use(UpdateName, kCheckAlias, true)) {
    return Status::IOError("cannot open " + Quoted(PacketFile(kTableExt)) + ": " + EngineError());
  }
  std::string missing;
  for (std::string_view field : {kAreaIdField, kAreaDescrField}) {
    if (!FieldExists(field)) missing += (missing.empty() ? "" : " and ") + std::string(field);
  }
  Use("", "", false);
  if (!missing.empty()) {
    return Status::InvalidArgument(Quoted(PacketFile(kTableExt)) + " has no field " + missing);
  }
  return Status::OK();
}

// What became of the packet's records: the ones not stored whole (record
// numbers of the packet) with the cause of each, counted per cause.
struct Tally {
  std::int32_t added = 0;
  std::vector<std::uint32_t> left;
  std::map<std::string, int> causes;
  std::vector<std::string> count_errors;  // areas whose count could not be raised
  // Dry run: records per area, and the areas whose tables would be created.
  std::map<std::string, int> per_area;
  std::vector<std::string> new_tables;
  std::vector<std::string> new_entries;
  bool dry_run = false;

  void Refuse(std::uint32_t rec, const std::string& cause, const std::string& detail) {
    left.push_back(rec);
    ++causes[cause];
    ErrorLine("record " + std::to_string(rec) + " of " + Quoted(UpdateName) + " " + detail +
              (dry_run ? "; would not be added." : "; not added."));
  }
};

// Why a packet record's area identifier cannot be used (short cause and
// sentence), or an empty cause.
std::pair<std::string, std::string> AreaIdProblem(std::string_view id) {
  if (id.empty()) return {"no area identifier", "has no area identifier"};
  if (!IsPlainFileName(id)) {
    return {"unsafe area identifier", "has an area identifier that is not a safe file name"};
  }
  if (Upper(id) == Upper(AreaBase) || Upper(id) == Upper(UpdateName)) {
    return {"area identifier names the main table or the packet",
            "has an area identifier that names the main table or the update packet"};
  }
  return {};
}

// How long a second updater waits for the base before it gives up:
// TOVEK_LOCK_WAIT seconds when set, else this.
constexpr long kDefaultLockWaitSeconds = 30;

long LockWaitMs() {
  const char* env = std::getenv("TOVEK_LOCK_WAIT");
  if (env != nullptr && *env != '\0') {
    char* end = nullptr;
    const long seconds = std::strtol(env, &end, 10);
    if (end != nullptr && *end == '\0' && seconds >= 0 && seconds <= 24L * 3600) {
      return seconds * 1000;
    }
  }
  return kDefaultLockWaitSeconds * 1000;
}

}  // namespace

// Makes this run the base's only writer: the file lock of the main table
// (engine/locks.h), held until the process ends. Another updater that holds
// it is waited for a bounded time; then the run stops before its packet is
// touched. A base whose main table does not exist yet is locked once this
// run has made it (call again after opening it). The writer finishes
// updates that a stopped process left unfinished when it opens a table.
Status HoldBaseForUpdate() {
  SetRecoveryOnOpen(true);
  if (BaseLock::HeldExclusive()) return Status::OK();
  const std::string path = HostPath(BasePath(AreaBase) + std::string(kTableExt));
  std::string why;
  const auto result = BaseLock::Acquire(path, true, LockWaitMs(), &why);
  if (result == BaseLock::Result::kHeld || result == BaseLock::Result::kNoFile) {
    return Status::OK();
  }
  return Status::IOError(why);
}

namespace {

void Banner() {
  WriteLn("------------" + std::string(UpdateName) + "---------------");
  WriteLn("TOVEK update of " + std::string(UpdatePeriod));
  WriteLn("Snippet base updater for the TOVEK reader and its HTML lister");
  WriteLn("Send packets and questions to the keeper of your snippet base");
  WriteLn();
}

// Why the current record of the current table (the packet) could not be
// stored whole whatever the base: its text does not fit once packed, or its
// attachment cannot be read. Empty when it can.
std::string ContentProblem() {
  if (FieldExists("TEXT")) {
    ReadMemo("TEXT");
    if (ZResult != 0 && MemoSize("TEXT") > 0) return "its text cannot be unpacked whole";
    if (Memo_Size > 0 && !PackMemo()) return "its text does not fit once packed";
  }
  if (FieldExists("ATTACHME")) {
    ClearEngineError();
    const std::uint32_t size = MemoSize("ATTACHME");
    if (!EngineError().empty()) return "its attachment could not be read";
    if (size > 0) {
      std::vector<std::uint8_t> bytes(size);
      std::int32_t got = static_cast<std::int32_t>(std::min<std::uint32_t>(size, INT32_MAX));
      MemoLoad("ATTACHME", bytes.data(), got);
      if (got <= 0 || static_cast<std::uint32_t>(got) != size) {
        return "its attachment could not be read";
      }
    }
  }
  return {};
}

// The short cause for a sentence of Copy1Record.
std::string CopyCause(const std::string& problem) {
  if (problem.rfind("its text does not fit", 0) == 0) return "text too long once packed";
  if (problem.rfind("its text cannot be unpacked", 0) == 0) return "text cannot be unpacked";
  if (problem.rfind("its attachment could not be read", 0) == 0) return "attachment unreadable";
  if (problem.rfind("its area's table cannot be changed", 0) == 0) {
    return "area table cannot be changed";
  }
  return "write to the base failed";
}

// Makes sure the main table has a live record for area `id` (the current
// area is the main table, tag AreaID selected); false when it could not be
// written. The area's keys are upper case: the identifier is looked up the
// same way, so that one area never gets a second main-table record.
bool EnsureAreaEntry(const std::string& id, const std::string& descr, std::string* why) {
  Select(kMainAlias);
  Find(Upper(id));
  if (!dEOF() && Found()) return true;
  *why = WriteRefusal();
  if (!why->empty()) return false;
  ClearEngineError();
  InsertRecord();
  FieldPut(kAreaIdField, id);
  FieldPut(kAreaDescrField, descr);
  Replace();
  const std::string error = EngineError();
  Find(Upper(id));
  if (!dEOF() && Found()) return true;
  *why = error.empty() ? "the new entry is not in the main table" : error;
  return false;
}

// Merges the open packet (current area NEW) into the base, record by
// record; each is stored whole in its area's table and counted, or left
// for the leftover packet with its cause.
void MergePacket(Tally& tally) {
  while (!dEOF()) {
    const std::uint32_t rec = RecNo();
    const std::string id = Cut(AllTrim(FieldGet(kAreaIdField)), kAreaIdLen);
    const std::string descr = Cut(FieldGet(kAreaDescrField), kAreaDescrLen);
    Write("Adding to " + Quoted(id) + " ...");

    auto [cause, detail] = AreaIdProblem(id);
    if (cause.empty()) {
      ClearEngineError();
      if (!OpenWorkBase(id, kWorkAlias)) {
        cause = "area table cannot be opened";
        detail = "could not open its area's work table";
        if (!EngineError().empty()) detail += " (" + EngineError() + ")";
      } else if (const std::string refusal = WriteRefusal(); !refusal.empty()) {
        cause = "area table cannot be changed";
        detail = "cannot be stored: its area's table cannot be changed (" + refusal + ")";
        Use("", "", false);
      }
    }
    if (cause.empty()) {
      const int target_area = CurrentArea();
      std::string why;
      if (!EnsureAreaEntry(id, descr, &why)) {
        cause = "main table entry cannot be written";
        detail =
            "cannot be stored: its area's entry in the main table cannot be written (" + why + ")";
      } else {
        Select(kPacketAlias);
        std::string problem;
        if (!Copy1Record(target_area, &problem, "T")) {
          cause = CopyCause(problem);
          detail = "cannot be stored: " + problem;
        }
      }
      SelectArea(target_area);
      // Closing the area writes what the record's append left in memory
      // (its keys, the record count): only then is it stored.
      ClearEngineError();
      if (!Use("", "", false) && cause.empty()) {
        const std::string problem = "it could not be written (" + EngineError() + ")";
        cause = CopyCause(problem);
        detail = "cannot be stored: " + problem;
      }
      if (cause.empty()) {
        ++tally.added;
        // The record is in its table; its count follows it.
        Select(kMainAlias);
        ClearEngineError();
        if (!UpdateMsgCounter(1)) {
          const std::string error = !EngineError().empty() ? EngineError() : WriteRefusal();
          tally.count_errors.push_back(id);
          WriteLn("stored.");
          ErrorLine("the count of area " + Quoted(id) + " could not be raised" +
                    (error.empty() ? std::string() : " (" + error + ")") + ".");
        } else {
          WriteLn("ok.");
        }
      }
    }
    if (!cause.empty()) tally.Refuse(rec, cause, detail);
    Select(kPacketAlias);
    Skip(1);
  }
}

// The dry run's view of one area: whether a real run could store records
// in it (empty cause), and whether its table would be created.
struct AreaView {
  std::string cause, detail;
  bool create = false;
};

AreaView LookAtArea(const std::string& id) {
  AreaView v;
  const std::string p = BasePath(id);
  if (!GSFileExists(p + std::string(kTableExt))) {
    v.create = true;
    return v;
  }
  ClearEngineError();
  if (!Use(p, kWorkAlias, true)) {
    v.cause = "area table cannot be opened";
    v.detail = "could not open its area's work table";
    if (!EngineError().empty()) v.detail += " (" + EngineError() + ")";
    return v;
  }
  if (const std::string refusal = WriteRefusal(); !refusal.empty()) {
    v.cause = "area table cannot be changed";
    v.detail = "cannot be stored: its area's table cannot be changed (" + refusal + ")";
  }
  Use("", "", false);
  return v;
}

// The dry run over the packet in the current directory (current area):
// what a real run would store where, and what it would refuse.
void LookAtPacket(Tally& tally, const std::map<std::string, bool>& known_areas) {
  std::map<std::string, AreaView> views;
  std::map<std::string, bool> entries = known_areas;
  while (!dEOF()) {
    const std::uint32_t rec = RecNo();
    const std::string id = Cut(AllTrim(FieldGet(kAreaIdField)), kAreaIdLen);
    auto [cause, detail] = AreaIdProblem(id);
    if (cause.empty()) {
      const std::string key = Upper(id);
      auto it = views.find(key);
      if (it == views.end()) {
        it = views.emplace(key, LookAtArea(id)).first;
        if (it->second.create) tally.new_tables.push_back(id);
      }
      Select(kCheckAlias);
      cause = it->second.cause;
      detail = it->second.detail;
      if (cause.empty()) {
        const std::string problem = ContentProblem();
        if (!problem.empty()) {
          cause = CopyCause(problem);
          detail = "cannot be stored: " + problem;
        }
      }
      if (cause.empty()) {
        ++tally.added;
        ++tally.per_area[key];
        if (!entries[key]) {
          entries[key] = true;
          tally.new_entries.push_back(id);
        }
      }
    }
    if (!cause.empty()) tally.Refuse(rec, cause, detail);
    Select(kCheckAlias);
    Skip(1);
  }
}

// "2 unsafe area identifier, 1 text too long once packed"
std::string CauseList(const Tally& tally) {
  std::string out;
  for (const auto& [cause, n] : tally.causes) {
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + " " + cause;
  }
  return out;
}

bool FsyncFile(const std::string& host_path) {
  const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// Writes the packet's records `recs` (record numbers of the packet copy in
// the base directory), with their texts and attachments, as a new packet of
// the same name in the current directory. The files are written under a
// staged name and renamed into place only when complete on disk, so the
// current directory holds either the old packet or the whole new one.
Status WriteLeftover(std::vector<std::uint32_t> recs) {
  std::sort(recs.begin(), recs.end());
  using engine::Table;
  const std::string src_dbf = HostPath(BasePath(PacketFile(kTableExt)));
  const std::string src_fpt = HostPath(BasePath(PacketFile(kMemoExt)));
  std::unique_ptr<Table> src;
  Status s = Table::Open(src_dbf, src_fpt, false, &src);
  if (!s.ok()) return s;
  const std::string dbf = HostPath(PacketFile(kTableExt));
  const std::string fpt = HostPath(PacketFile(kMemoExt));
  const std::string staged_dbf = dbf + ".new";
  const std::string staged_fpt = fpt + ".new";
  std::vector<engine::FieldSpec> specs;
  bool has_memo = false;
  for (const engine::Field& f : src->fields()) {
    specs.push_back({f.name, f.type, f.len, f.dec});
    has_memo = has_memo || f.IsMemo();
  }
  s = Table::Create(staged_dbf, staged_fpt, specs);
  std::unique_ptr<Table> out;
  if (s.ok()) s = Table::Open(staged_dbf, staged_fpt, true, &out);
  std::string image;
  for (std::size_t i = 0; s.ok() && i < recs.size(); ++i) {
    s = src->ReadRecord(recs[i], &image);
    for (const engine::Field& f : src->fields()) {
      if (!s.ok() || !f.IsMemo()) continue;
      std::uint32_t block = 0;
      s = src->MemoBlock(image, f, &block);
      std::uint32_t new_block = 0;
      if (s.ok() && block != 0 && src->memo() != nullptr && out->memo() != nullptr) {
        std::uint32_t len = 0;
        std::string data;
        s = src->memo()->Length(block, &len);
        if (s.ok()) s = src->memo()->Read(block, len, &data);
        if (s.ok() && !data.empty()) s = out->memo()->Write(0, data, &new_block);
      }
      if (s.ok()) image.replace(f.offset, f.len, out->MemoPointer(new_block, f));
    }
    image[0] = engine::kLiveFlag;
    std::uint32_t rec = 0;
    if (s.ok()) s = out->AppendRecord(image, &rec);
    if (s.ok()) s = out->CommitAppend();
  }
  out.reset();
  src.reset();
  if (s.ok() && (!FsyncFile(staged_dbf) || (has_memo && !FsyncFile(staged_fpt)))) {
    s = Status::IOError("cannot flush " + staged_dbf + ": " + ErrnoText());
  }
  if (s.ok() && has_memo && ::rename(staged_fpt.c_str(), fpt.c_str()) != 0) {
    s = Status::IOError("cannot rename " + staged_fpt + ": " + ErrnoText());
  }
  if (s.ok() && ::rename(staged_dbf.c_str(), dbf.c_str()) != 0) {
    s = Status::IOError("cannot rename " + staged_dbf + ": " + ErrnoText());
  }
  if (!s.ok()) {
    ::unlink(staged_dbf.c_str());
    ::unlink(staged_fpt.c_str());
    return s;
  }
  if (!has_memo) RemoveIfPresent(HostPath(PacketFile(kMemoExt)));
  SyncDirectory(".");
  return Status::OK();
}

// When no leftover packet can be written (a full disk), the packet copy in
// the base directory is made to hold only the records not stored: the
// others are marked deleted in place, which needs no new space.
Status MarkStored(const std::vector<std::uint32_t>& left) {
  std::unique_ptr<engine::Table> t;
  Status s = engine::Table::Open(HostPath(BasePath(PacketFile(kTableExt))),
                                 HostPath(BasePath(PacketFile(kMemoExt))), true, &t);
  for (std::uint32_t rec = 1; s.ok() && rec <= t->record_count(); ++rec) {
    if (std::find(left.begin(), left.end(), rec) != left.end()) continue;
    s = t->WritePart(rec, 0, std::string(1, engine::kDeletedFlag));
  }
  if (s.ok() && !FsyncFile(HostPath(BasePath(PacketFile(kTableExt))))) {
    return Status::IOError("cannot flush the packet: " + ErrnoText());
  }
  return s;
}

// Renames the packet copy in the base directory (which MarkStored made to
// hold the rest) back into the current directory: on one file system this
// needs no new space. An IOError when it cannot (another file system).
Status MovePacketBack() {
  for (std::string_view ext : kPacketExts) {
    const std::string copy = HostPath(BasePath(PacketFile(ext)));
    if (!IsRegularFile(copy)) continue;
    if (::rename(copy.c_str(), HostPath(PacketFile(ext)).c_str()) != 0) {
      return Status::IOError("cannot rename " + copy + ": " + ErrnoText());
    }
  }
  SyncDirectory(".");
  return Status::OK();
}

// Why the updater could not write where it must (a folder that is not
// writable, a read-only file system).
Status Writable(const std::string& host_path, const std::string& shown) {
  if (::access(host_path.c_str(), W_OK) == 0) return Status::OK();
  return Status::IOError(Quoted(shown) + " cannot be written: " + ErrnoText());
}

// Everything a real run needs that can be checked before anything changes:
// the folders and READER.INI can be written, and every file of the main
// table. The first problem, if any.
Status CheckWritable() {
  if (Status st = Writable(".", "current directory"); !st.ok()) return st;
  if (DirExists(BaseDir)) {
    if (Status st = Writable(HostPath(BaseDir), BaseDir); !st.ok()) return st;
  }
  return Writable(HostPath(ConfigFile), ConfigFile);
}

// Opens the main table for the run and checks that it can be written with
// every tag kept.
Status OpenMainChecked() {
  ClearEngineError();
  const std::string p = BasePath(AreaBase) + std::string(kTableExt);
  if (!OpenMainBase(AreaBase, kMainAlias)) {
    return Status::IOError("cannot open the main table " + Quoted(p) + ": " + EngineError());
  }
  const std::string refusal = WriteRefusal();
  if (!refusal.empty() || !SetTagTo(kAreaIdTag)) {
    Status refused = Status::NotSupported("the main table " + Quoted(p) + " cannot be changed: " +
                                          (refusal.empty() ? EngineError() : refusal));
    Use("", "", false);
    return refused;
  }
  return Status::OK();
}

// Puts the packet moved into the base directory back into the current
// directory (after a stop before anything was merged).
void RestorePacket() {
  const std::string probe = HostPath(BasePath(PacketFile(kTableExt)));
  if (SameDirectory(".", HostDirOf(probe))) return;
  for (std::string_view ext : kPacketExts) {
    const std::string copy = HostPath(BasePath(PacketFile(ext)));
    if (!IsRegularFile(copy)) continue;
    const std::string original = HostPath(PacketFile(ext));
    if (CopyVerified(copy, original).empty()) RemoveIfPresent(copy);
  }
  RemoveIfPresent(HostPath(BasePath(PacketFile(kIndexExt))));
  SyncDirectory(".");
}

// True when the packet is in the current directory and was not applied
// already; otherwise says which and the run ends with status 0.
bool PacketToApply() {
  if (!GSFileExists(PacketFile(kTableExt)) && !GSFileExists(PacketFile(kMemoExt))) {
    ErrorLine("Update files " + Quoted(std::string(UpdateName) + ".*") + " not found!");
    return false;
  }
  if (Upper(UpdateName) == Upper(Lastupdate)) {
    ErrorLine(Quoted(UpdateName) + " update allready used!");
    return false;
  }
  return true;
}

// The dry run: the checks of a real run, then what it would do. Nothing on
// disk is created, moved or changed.
int DryRun() {
  WriteLn("Dry run: the base, the packet and " + std::string(kUpdaterIni) + " are only read.");
  for (const std::string* dir : {&BaseDir, &ImportDir, &ExtractDir}) {
    if (!GSFileExists(*dir)) {
      WriteLn("Directory " + Quoted(*dir) + " does not exist; a real run asks to create it.");
    }
  }
  WriteLn("Updating current TOVEK bases with " + Quoted(UpdateName));
  if (!PacketToApply()) return 0;
  if (const Status st = CheckWritable(); !st.ok()) {
    Report(st, kRealRunChangesNothing);
    return 1;
  }
  // The packet check tells the outcome as a real run would.
  if (const Status st = CheckPacket(); !st.ok()) {
    Report(st, kNothingUpdated);
    return 1;
  }

  // Areas listed in the main table (upper-case identifier -> true).
  std::map<std::string, bool> known;
  const std::string main = BasePath(AreaBase);
  if (GSFileExists(main + std::string(kTableExt))) {
    ClearEngineError();
    if (!Use(main, kMainAlias, true)) {
      Report(Status::IOError("cannot open the main table " + Quoted(main + std::string(kTableExt)) +
                             ": " + EngineError()),
             kRealRunChangesNothing);
      return 1;
    }
    if (const std::string refusal = WriteRefusal(); !refusal.empty()) {
      Report(Status::NotSupported("the main table " + Quoted(main + std::string(kTableExt)) +
                                  " cannot be changed: " + refusal),
             kRealRunChangesNothing);
      return 1;
    }
    SetDeleted(true);
    for (GoTop(); !dEOF(); Skip(1)) known[Upper(AllTrim(FieldGet(kAreaIdField)))] = true;
    Use("", "", false);
  } else {
    WriteLn("The main table " + Quoted(main + std::string(kTableExt)) +
            " does not exist; a real run asks to create it.");
  }

  Tally tally;
  tally.dry_run = true;
  if (GSFileExists(PacketFile(kTableExt))) {
    if (!Use(UpdateName, kCheckAlias, true)) {
      Report(Status::IOError("cannot open " + Quoted(PacketFile(kTableExt)) + ": " + EngineError()),
             kRealRunChangesNothing);
      return 1;
    }
    SetDeleted(true);
    GoTop();
    LookAtPacket(tally, known);
    Select(kCheckAlias);
    Use("", "", false);
  }
  for (const std::string& id : tally.new_tables)
    WriteLn("Would create the table of area " + Quoted(id));
  for (const std::string& id : tally.new_entries) {
    WriteLn("Would add area " + Quoted(id) + " to the main table");
  }
  for (const auto& [id, n] : tally.per_area) {
    WriteLn("Would add " + std::to_string(n) + " to " + Quoted(id));
  }
  WriteLn("Snipets to add:" + std::to_string(tally.added));
  if (!tally.left.empty()) {
    WriteLn("Would not store " + std::to_string(tally.left.size()) + ": " + CauseList(tally) + ".");
    return 2;
  }
  WriteLn("Nothing was changed.");
  return 0;
}

}  // namespace

int ParseUpdaterArgs(int argc, const char* const* argv, bool* dry_run) {
  static constexpr char kUsage[] =
      "Usage: tovek00 [--dry-run]\n"
      "Merges the update packet TOVEK00.dbf/.fpt of the current directory into the\n"
      "snippet base named by READER.INI. --dry-run tells what a run would do and\n"
      "changes nothing.\n"
      "\n"
      "Exit status: 0 when every record was stored (or there was nothing to do),\n"
      "1 when it stopped before merging anything (the packet stays where it was),\n"
      "2 when it merged partly (the records not stored are left in a packet of the\n"
      "same name in the current directory).\n";
  *dry_run = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "--dry-run") {
      *dry_run = true;
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("tovek00 %s\n", std::string(UpdatePeriod).c_str());
      return 0;
    } else {
      std::fprintf(stderr, "tovek00: unknown argument \"%s\"\nUsage: tovek00 [--dry-run]\n",
                   std::string(arg).c_str());
      return 1;
    }
  }
  return -1;
}

void ErrorLine(std::string_view text) {
  SetColor(kErrorColor);
  Write("Error: ");
  SetColor(kTextColor);
  WriteLn(text);
}

void EraseFiles(std::string_view fName) {
  const std::string base = BasePath(Cut(fName, kFileNameLen));
  if (!GSFileExists(base + std::string(kTableExt))) return;
  GSFileDelete(base + std::string(kTableExt));
  GSFileDelete(base + std::string(kIndexExt));
  GSFileDelete(base + std::string(kMemoExt));
}

int UpdateRun(bool dry_run) {
  SetPublicVar(kUpdaterIni);
  SetColor(kTextColor);
  Banner();
  if (dry_run) {
    SetLookOnly(true);
    return DryRun();
  }

  if (!CheckWorkPath()) return 0;
  WriteLn("Updating current TOVEK bases with " + Quoted(UpdateName));

  if (!PacketToApply()) return 0;
  // Everything that can be checked is checked before the packet moves.
  if (const Status st = CheckWritable(); !st.ok()) {
    Report(st, kNothingUpdated);
    return 1;
  }
  if (const Status st = CheckPacket(); !st.ok()) {
    Report(st, kNothingUpdated);
    return 1;
  }
  if (const Status st = HoldBaseForUpdate(); !st.ok()) {
    Report(st, kFilesStayInPlace);
    return 1;
  }
  if (const Status st = OpenMainChecked(); !st.ok()) {
    Report(st, kNothingUpdated);
    return 1;
  }
  if (const Status st = HoldBaseForUpdate(); !st.ok()) {  // a main table made just now
    Report(st, kFilesStayInPlace);
    return 1;
  }
  if (const Status st = MovePacket(); !st.ok()) {
    Report(st, kFilesStayInPlace);
    return 1;
  }
  // The packet's index is rebuilt from its table; an old one would not match.
  GSFileDelete(BasePath(PacketFile(kIndexExt)));

  Select(kMainAlias);
  GoTop();
  ClearEngineError();
  if (!OpenWorkBase(UpdateName, kPacketAlias)) {
    Report(Status::IOError("cannot open " + Quoted(BasePath(PacketFile(kTableExt))) + ": " +
                           EngineError()),
           kNothingUpdated);
    RestorePacket();
    return 1;
  }
  if (!dEOF() && (!FieldExists(kAreaIdField) || !FieldExists(kAreaDescrField))) {
    Report(
        Status::InvalidArgument(Quoted(BasePath(PacketFile(kTableExt))) + " has no field " +
                                std::string(kAreaIdField) + " or " + std::string(kAreaDescrField)),
        kNothingUpdated);
    Use("", "", false);
    RestorePacket();
    return 1;
  }
  GoTop();
  Tally tally;
  MergePacket(tally);

  Select(kPacketAlias);
  Use("", "", false);
  Select(kMainAlias);
  Use("", "", false);

  WriteLn("Snipets added:" + std::to_string(tally.added));
  int status = 0;
  if (tally.left.empty()) {
    EraseFiles(UpdateName);
    Lastupdate = Cut(UpdateName, kFileNameLen);
    if (!RewriteConfig()) {
      Report(Status::IOError("every snippet was stored, but " + Quoted(kUpdaterIni) +
                             " could not be rewritten"),
             "; LastUpdate is not set.");
      status = 2;
    }
  } else {
    // The records not stored stay behind as a packet of their own; the
    // packet is not recorded as applied, so a later run stores the rest.
    const Status leftover = WriteLeftover(tally.left);
    GSFileDelete(BasePath(PacketFile(kIndexExt)));
    const std::string summary =
        "not stored: " + std::to_string(tally.left.size()) + " (" + CauseList(tally) + ")";
    const std::string left_here = "; they are left in " + Quoted(PacketFile(kTableExt)) +
                                  " for another run once the cause is mended.";
    const bool same_dir = SameDirectory(".", HostDirOf(HostPath(BasePath(PacketFile(kTableExt)))));
    if (leftover.ok()) {
      if (!same_dir) EraseFiles(UpdateName);
      ErrorLine(summary + left_here);
    } else if (const Status marked = MarkStored(tally.left); !marked.ok()) {
      ErrorLine(summary + "; the packet of those could not be written (" + leftover.message() +
                "; " + marked.message() + "); the whole packet is kept as " +
                Quoted(BasePath(PacketFile(kTableExt))) +
                ": records already stored must be removed from it before another run.");
    } else if (same_dir || MovePacketBack().ok()) {
      ErrorLine(summary + left_here);
    } else {
      ErrorLine(summary + "; a packet of those could not be written here (" + leftover.message() +
                "); the packet " + Quoted(BasePath(PacketFile(kTableExt))) +
                " holds them: move it with its memo file to this folder for another run.");
    }
    status = 2;
  }
  if (!tally.count_errors.empty()) {
    ErrorLine("the counts of " + std::to_string(tally.count_errors.size()) +
              " stored snippets could not be raised.");
    status = 2;
  }
  WriteLn(status == 0 ? "All done." : "Done, with errors.");
  return status;
}

}  // namespace tov
