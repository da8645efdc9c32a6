// DOS-form paths on the host: each component of the path is looked up in
// its directory, through the Env, when it does not exist as spelled.
#include "fs/hostpath.h"

#include <vector>

#include "util/dospath.h"

namespace tov::vfs {
namespace {

constexpr char kSeparator = '/';

// The entry of `dir` that is `name` without regard to case (see
// CaseBlindMatch); an entry of exactly that name wins. Empty when there is
// none or the directory cannot be read.
std::string FindEntry(Env* env, const std::string& dir, std::string_view name) {
  std::vector<std::string> entries;
  if (!env->GetChildren(dir.empty() ? "." : dir, &entries).ok()) return {};
  for (const std::string& entry : entries) {
    if (entry == name) return entry;
  }
  return CaseBlindMatch(entries, name);
}

}  // namespace

std::string HostPath(std::string_view dos_path, Env* env) {
  if (env == nullptr) env = Env::Default();
  const std::string path = HostSeparators(dos_path);
  if (path.empty() || path == ".") return path;

  std::string result;
  std::size_t pos = 0;
  if (path[0] == kSeparator) {
    result = "/";
    pos = 1;
  }
  bool matching = true;  // false once a component exists under no spelling
  while (pos <= path.size()) {
    std::size_t end = path.find(kSeparator, pos);
    if (end == std::string::npos) end = path.size();
    const std::string_view comp = std::string_view(path).substr(pos, end - pos);
    const bool last = end == path.size();
    if (!comp.empty()) {
      const std::string dir = result;
      std::string name(comp);
      if (matching && comp != "." && comp != ".." && !env->Exists(dir + name)) {
        std::string found = FindEntry(env, dir, comp);
        if (found.empty()) {
          matching = false;
        } else {
          name = std::move(found);
        }
      }
      result += name;
      if (!last) result += kSeparator;
    } else if (!last && !result.empty() && result.back() != kSeparator) {
      result += kSeparator;
    }
    pos = end + 1;
  }
  return result;
}

}  // namespace tov::vfs
