#include "updater/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "base/schema.h"
#include "config/settings.h"
#include "console/console.h"
#include "engine/dbapi.h"
#include "engine/locks.h"
#include "memo/memo.h"
#include "util/dospath.h"
#include "util/str.h"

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

constexpr std::string_view kAreaIdField = "FILENAME";
constexpr std::string_view kAreaDescrField = "AREA";
constexpr std::string_view kNewField = "NEW";

constexpr std::string_view kTextColor = "W/N";
constexpr std::string_view kErrorColor = "W+/N";

constexpr std::size_t kCopyChunk = 1 << 16;
// Maximum of a DOS file name with extension (Lastupdate, EraseFiles).
constexpr std::size_t kFileNameLen = 12;

std::string BasePath(std::string_view name) {
  std::string path = BaseDir;
  path += '\\';
  path += name;
  return path;
}

std::string PacketFile(std::string_view ext) { return std::string(UpdateName) + std::string(ext); }

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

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
  struct stat sa {}, sb {};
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

bool WriteAll(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to `len` bytes, fewer only at the end of the file; -1 on error.
ssize_t ReadFull(int fd, char* data, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::read(fd, data + got, len - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Copies `from` to `to` (host paths), flushes the copy to the disk and reads
// both back to compare them byte for byte. Returns an empty text on success,
// else what went wrong.
std::string CopyVerified(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return "cannot read " + from + ": " + ErrnoText();
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const std::string why = ErrnoText();
    ::close(in);
    return "cannot read " + from + ": " + why;
  }
  const int out =
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    const std::string why = ErrnoText();
    ::close(in);
    return "cannot create " + to + ": " + why;
  }
  std::vector<char> buf(kCopyChunk);
  std::string error;
  for (;;) {
    const ssize_t n = ReadFull(in, buf.data(), buf.size());
    if (n < 0) {
      error = "cannot read " + from + ": " + ErrnoText();
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out, buf.data(), static_cast<std::size_t>(n))) {
      error = "cannot write " + to + ": " + ErrnoText();
      break;
    }
  }
  if (error.empty() && ::fsync(out) != 0) error = "cannot flush " + to + ": " + ErrnoText();
  if (::close(out) != 0 && error.empty()) error = "cannot write " + to + ": " + ErrnoText();
  ::close(in);
  if (!error.empty()) return error;

  // Read both back: the original is deleted only when the copy is known whole.
  const int a = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int b = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> other(kCopyChunk);
  if (a < 0 || b < 0) {
    error = "cannot read back " + to + ": " + ErrnoText();
  } else {
    for (;;) {
      const ssize_t na = ReadFull(a, buf.data(), buf.size());
      const ssize_t nb = ReadFull(b, other.data(), other.size());
      if (na < 0 || nb < 0) {
        error = "cannot read back " + to + ": " + ErrnoText();
        break;
      }
      if (na != nb || std::memcmp(buf.data(), other.data(), static_cast<std::size_t>(na)) != 0) {
        error = "the copy " + to + " differs from " + from;
        break;
      }
      if (na == 0) break;
    }
  }
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  return error;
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
// Returns false after an error line when a copy fails; the packet is then
// where it was and no partial copy is left behind.
bool MovePacket() {
  const std::string probe = HostPath(BasePath(PacketFile(kTableExt)));
  const std::string base_dir = HostDirOf(probe);
  if (SameDirectory(".", base_dir)) return true;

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
      ErrorLine("cannot move " + Quoted(PacketFile(ext)) + " to " + Quoted(BaseDir) + ": " +
                error + "; the update files stay in place.");
      RemoveIfPresent(to);
      for (const std::string& copy : copies) RemoveIfPresent(copy);
      return false;
    }
    originals.push_back(from);
    copies.push_back(to);
  }
  SyncDirectory(base_dir);
  for (const std::string& original : originals) RemoveIfPresent(original);
  SyncDirectory(".");
  return true;
}

// Opens the packet in the current directory and checks that it can be read
// and has the fields that name each snippet's area. Nothing is moved or
// changed when it fails. A packet of which only the memo file is present
// passes: its table is created empty in the base directory later.
bool CheckPacket() {
  if (!GSFileExists(PacketFile(kTableExt))) return true;
  ClearEngineError();
  if (!Use(UpdateName, kCheckAlias, true)) {
    ErrorLine("cannot open " + Quoted(PacketFile(kTableExt)) + ": " + EngineError() +
              "; nothing was updated.");
    return false;
  }
  std::string missing;
  for (std::string_view field : {kAreaIdField, kAreaDescrField}) {
    if (!FieldExists(field)) missing += (missing.empty() ? "" : " and ") + std::string(field);
  }
  Use("", "", false);
  if (!missing.empty()) {
    ErrorLine(Quoted(PacketFile(kTableExt)) + " has no field " + missing +
              "; nothing was updated.");
    return false;
  }
  return true;
}

// Why a packet record's area identifier cannot be used, or empty.
std::string AreaIdProblem(std::string_view id) {
  if (id.empty()) return "has no area identifier";
  if (!IsSafeAreaId(id)) return "has an area identifier that is not a safe file name";
  if (Upper(id) == Upper(AreaBase) || Upper(id) == Upper(UpdateName)) {
    return "has an area identifier that names the main table or the update packet";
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

// Makes this run the base's only writer: an exclusive lock on the base's
// lock file (engine/locks.h), held on one descriptor until the process
// ends. Another updater that holds it is waited for a bounded time; then
// the run stops before its packet is touched. The writer finishes updates
// that a stopped process left unfinished when it opens a table.
bool HoldBaseForUpdate() {
  const std::string path = HostPath(BasePath(AreaBase + ".lck"));
  std::string why;
  const auto result = engine::BaseLock::Acquire(path, true, true, LockWaitMs(), &why);
  if (result != engine::BaseLock::Result::kHeld) {
    ErrorLine(why + "; the update files stay in place.");
    return false;
  }
  SetRecoveryOnOpen(true);
  return true;
}

namespace {

void Banner() {
  WriteLn("------------" + std::string(UpdateName) + "---------------");
  WriteLn("TOVEK update of " + std::string(UpdatePeriod));
  WriteLn("Snippet base updater for the TOVEK reader and its HTML lister");
  WriteLn("Send packets and questions to the keeper of your snippet base");
  WriteLn();
}

// Merges the open packet (current area NEW) into the base; returns the
// number of snippets added.
std::int32_t MergePacket() {
  std::int32_t count = 0;
  while (!dEOF()) {
    const std::uint32_t rec = RecNo();
    const std::string id = Cut(AllTrim(FieldGet(kAreaIdField)), kAreaIdLen);
    const std::string descr = Cut(FieldGet(kAreaDescrField), kAreaDescrLen);
    Write("Adding to " + Quoted(id) + " ...");

    std::string problem = AreaIdProblem(id);
    if (problem.empty()) {
      ClearEngineError();
      if (!OpenWorkBase(id, kWorkAlias)) {
        problem = "could not open its area's work table";
        if (!EngineError().empty()) problem += " (" + EngineError() + ")";
      }
    }
    if (!problem.empty()) {
      ErrorLine("record " + std::to_string(rec) + " of " + Quoted(UpdateName) + " " + problem +
                "; not added.");
      Select(kPacketAlias);
      Skip(1);
      continue;
    }
    const int target_area = CurrentArea();

    // The area's keys are upper case: look the identifier up the same way,
    // so that one area never gets a second main-table record.
    Select(kMainAlias);
    Find(Upper(id));
    if (dEOF() || !Found()) {
      InsertRecord();
      FieldPut(kAreaIdField, id);
      FieldPut(kAreaDescrField, descr);
      Replace();
    }

    Select(kPacketAlias);
    std::string copy_problem;
    const bool copied = Copy1Record(target_area, &copy_problem);

    Select(kWorkAlias);
    FieldPut(kNewField, "T");
    Replace();
    Use("", "", false);

    Select(kMainAlias);
    UpdateMsgCounter(1);
    ++count;

    Select(kPacketAlias);
    Skip(1);
    if (copied) {
      WriteLn("ok.");
    } else {
      ErrorLine("record " + std::to_string(rec) + " of " + Quoted(UpdateName) + ": " +
                copy_problem + ".");
    }
  }
  return count;
}

}  // namespace

bool IsSafeAreaId(std::string_view id) {
  if (id.empty()) return false;
  if (id.find("..") != std::string_view::npos) return false;
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/' || c == ':' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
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

int UpdateRun() {
  SetPublicVar(kUpdaterIni);
  SetColor(kTextColor);
  Banner();

  if (!CheckWorkPath()) return 0;
  WriteLn("Updating current TOVEK bases with " + Quoted(UpdateName));

  if (!GSFileExists(PacketFile(kTableExt)) && !GSFileExists(PacketFile(kMemoExt))) {
    ErrorLine("Update files " + Quoted(std::string(UpdateName) + ".*") + " not found!");
    return 0;
  }
  if (Upper(UpdateName) == Upper(Lastupdate)) {
    ErrorLine(Quoted(UpdateName) + " update allready used!");
    return 0;
  }
  if (!CheckPacket()) return 1;
  if (!HoldBaseForUpdate()) return 1;
  if (!MovePacket()) return 1;
  // The packet's index is rebuilt from its table; an old one would not match.
  GSFileDelete(BasePath(PacketFile(kIndexExt)));

  OpenMainBase(AreaBase, kMainAlias);
  SetTagTo(kAreaIdTag);
  GoTop();

  ClearEngineError();
  if (!OpenWorkBase(UpdateName, kPacketAlias)) {
    ErrorLine("cannot open " + Quoted(BasePath(PacketFile(kTableExt))) + ": " + EngineError() +
              "; nothing was updated.");
    return 1;
  }
  if (!dEOF() && (!FieldExists(kAreaIdField) || !FieldExists(kAreaDescrField))) {
    ErrorLine(Quoted(BasePath(PacketFile(kTableExt))) + " has no field " +
              std::string(kAreaIdField) + " or " + std::string(kAreaDescrField) +
              "; nothing was updated.");
    return 1;
  }
  GoTop();
  const std::int32_t count = MergePacket();

  Select(kPacketAlias);
  Use("", "", false);
  Select(kMainAlias);
  Use("", "", false);

  EraseFiles(UpdateName);
  Lastupdate = Cut(UpdateName, kFileNameLen);
  WriteCONFIG();

  WriteLn("Snipets added:" + std::to_string(count));
  WriteLn("All done.");
  return 0;
}

}  // namespace tov
