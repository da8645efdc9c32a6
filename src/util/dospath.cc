// DOS-form paths on the host: separators, drive prefixes and the case of
// names copied from DOS.
#include "util/dospath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "util/casemap.h"
#include "util/codepage.h"
#include "util/str.h"

namespace tov {
namespace {

constexpr char kDosSeparator = '\\';
constexpr char kHostSeparator = '/';

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Fold(std::string_view name) { return MapCase(name, kUpper866); }

// The name as code page 866 for comparison: names written by DOS tools are
// code page 866 bytes already, names made on the host are UTF-8.
std::string ComparableName(std::string_view entry) {
  bool ascii = true;
  for (char ch : entry) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) return Fold(entry);
  std::vector<char32_t> unmapped;
  std::string cp866 = Utf8ToCp866Lossy(entry, &unmapped);
  return Fold(unmapped.empty() ? cp866 : std::string(entry));
}

// The entry of `dir` whose name equals `name` without regard to case; the
// smallest such name when there are several, so the choice never depends
// on the order of the directory. Empty when there is none.
std::string FindEntry(const std::string& dir, std::string_view name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  const std::string want = Fold(name);
  std::string best;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (ComparableName(entry) == want && (best.empty() || entry < best)) best = entry;
  }
  ::closedir(d);
  return best;
}

}  // namespace

std::string HostPath(std::string_view dos_path) {
  if (dos_path.empty()) return {};
  std::string path(dos_path);
  for (char& ch : path) {
    if (ch == kDosSeparator) ch = kHostSeparator;
  }
  const bool has_drive = path.size() >= 2 && path[1] == ':' &&
                         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (has_drive) path.erase(0, 2);
  if (path.empty()) return ".";  // "C:" alone: the current directory

  std::string result;
  std::size_t pos = 0;
  if (path[0] == kHostSeparator) {
    result = "/";
    pos = 1;
  }
  bool matching = true;  // false once a component exists under no spelling
  while (pos <= path.size()) {
    std::size_t end = path.find(kHostSeparator, pos);
    if (end == std::string::npos) end = path.size();
    const std::string_view comp = std::string_view(path).substr(pos, end - pos);
    const bool last = end == path.size();
    if (!comp.empty()) {
      const std::string dir = result;
      std::string name(comp);
      if (matching && comp != "." && comp != "..") {
        if (!Exists(dir + name)) {
          std::string found = FindEntry(dir, comp);
          if (found.empty()) {
            matching = false;
          } else {
            name = std::move(found);
          }
        }
      }
      result += name;
      if (!last) result += kHostSeparator;
    } else if (!last && !result.empty() && result.back() != kHostSeparator) {
      result += kHostSeparator;
    }
    pos = end + 1;
  }
  return result;
}

}  // namespace tov
