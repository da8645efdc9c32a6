#include "base/fields.h"

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "config/settings.h"
#include "fs/hostpath.h"
#include "util/str.h"
#include "workarea/dbapi.h"

namespace tov {

std::string RealAreaName, AreaID, AreaDescr, AreaMsgCounter;
std::int32_t MsgCounter = 0;
std::int32_t MaxPageNum = 0;
std::int32_t PageNum = 0;
std::string From, Addr, Subj, Date, Project, Size;

namespace {

constexpr std::int64_t kBytesPerK = 1024;

// Assigns AllTrim(text) cut to max into out, reusing out's storage.
void AssignTrimmed(std::string& out, std::string_view text, std::size_t max) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  std::size_t n = e - b;
  if (n > max) n = max;
  out.assign(text.data() + b, n);
}

struct AreaFiles {
  std::string key;  // ListDir and RealAreaName the listing belongs to
  std::string host_dir;
  // Upper(name) -> name; of names that differ only in case, the one
  // first in byte order, so the choice never depends on directory order.
  std::unordered_map<std::string, std::string> by_upper;
  std::unordered_set<std::string> names;  // every name as it is on disk
  bool complete = false;                  // the whole directory was read
};

AreaFiles& Files() {
  static AreaFiles files;
  return files;
}

}  // namespace

void LoadAreaFiles() {
  AreaFiles& f = Files();
  f.key = ListDir + "\\" + RealAreaName;
  f.host_dir = HostPath(ListDir + "\\" + RealAreaName);
  f.by_upper.clear();
  f.names.clear();
  std::error_code ec;
  std::filesystem::directory_iterator it(f.host_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto [at, added] = f.by_upper.emplace(Upper(name), name);
    if (!added && name < at->second) at->second = name;
    f.names.insert(name);
  }
  f.complete = !ec;
}

namespace {

// The host path of name in the area's directory (see AreaFileHostPath);
// *listed tells whether the listing holds it in some case.
std::string AreaFileLookup(std::string_view name, bool* listed) {
  AreaFiles& f = Files();
  if (f.key.size() != ListDir.size() + 1 + RealAreaName.size() ||
      f.key.compare(0, ListDir.size(), ListDir) != 0 ||
      f.key.compare(ListDir.size() + 1, std::string::npos, RealAreaName) != 0) {
    LoadAreaFiles();
  }
  std::string path = f.host_dir;
  path += '/';
  // A file of exactly that name is taken first.
  std::string exact(name);
  if (f.names.count(exact) != 0) {
    *listed = true;
    return path + exact;
  }
  auto it = f.by_upper.find(Upper(exact));
  *listed = it != f.by_upper.end();
  return path + (*listed ? it->second : exact);
}

}  // namespace

std::string AreaFileHostPath(std::string_view name) {
  bool listed = false;
  return AreaFileLookup(name, &listed);
}

bool AreaListingComplete() { return Files().complete; }

std::int32_t CounterValue(const std::string& text) {
  return ParseInt32(text, IntPolicy::kSaturate);
}

void GetAreaParameters() {
  RealAreaName = Cut(Lower(AllTrim(FieldGet("FILENAME"))), kAreaNameMax);
  AreaID = Cut(Upper(RealAreaName), kAreaNameMax);
  AssignTrimmed(AreaDescr, FieldGet("AREA"), kAreaDescrMax);
  AssignTrimmed(AreaMsgCounter, FieldGet("MSGCOUNT"), kAreaNameMax);
  MsgCounter = CounterValue(AreaMsgCounter);
}

std::string GetProject() {
  if (!FieldExists("PROJECT")) return std::string();
  std::string name = Lower(AllTrim(FieldGet("PROJECT")));
  std::size_t point = name.find('.');
  if (point != std::string::npos) name.resize(point);
  return Cut(name, kShortValueMax);
}

void GetMsgParameters() {
  AssignTrimmed(From, FieldGet("FROM"), kMsgFieldMax);
  AssignTrimmed(Addr, FieldGet("ADDR"), kMsgFieldMax);
  AssignTrimmed(Subj, FieldGet("SUBJ"), kMsgFieldMax);
  Date = Cut(DateGet("DATE"), kShortValueMax);
  Project = GetProject();
  Size.clear();
  struct stat st {};
  bool listed = false;
  const std::string zip = AreaFileLookup(Project + ".zip", &listed);
  // The area's listing is read before its pages are written and the lister
  // makes no archives, so an archive it does not hold is not there: no
  // system call is spent on asking (only when the listing was read whole).
  const bool ask = listed || !AreaListingComplete();
  const std::int64_t bytes = ask && ::stat(zip.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                                 ? static_cast<std::int64_t>(st.st_size)
                                 : -1;
  if (bytes > 0) {
    std::int64_t k = bytes / kBytesPerK;
    if (k == 0) k = 1;
    Size = std::to_string(k);
    Size += 'k';
  }
}

}  // namespace tov
