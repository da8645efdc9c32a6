// DOS-form paths: separators, drive prefixes and the case of names copied
// from DOS, as pure name rules.
#include "util/dospath.h"

#include "util/casemap.h"
#include "util/codepage.h"
#include "util/str.h"

namespace tov {
namespace {

constexpr char kDosSeparator = '\\';
constexpr char kHostSeparator = '/';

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

}  // namespace

std::string HostSeparators(std::string_view dos_path) {
  if (dos_path.empty()) return {};
  std::string path(dos_path);
  for (char& ch : path) {
    if (ch == kDosSeparator) ch = kHostSeparator;
  }
  const bool has_drive = path.size() >= 2 && path[1] == ':' &&
                         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (has_drive) path.erase(0, 2);
  if (path.empty()) return ".";  // "C:" alone: the current directory
  return path;
}

std::string CaseBlindMatch(const std::vector<std::string>& entries, std::string_view name) {
  const std::string want = Fold(name);
  std::string best;
  for (const std::string& entry : entries) {
    if (entry == "." || entry == "..") continue;
    if (ComparableName(entry) == want && (best.empty() || entry < best)) best = entry;
  }
  return best;
}

}  // namespace tov
