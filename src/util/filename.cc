/*
 * Tests byte by byte whether a name may become one entry of a folder.
 */
#include "util/filename.h"

namespace tov {

bool IsPlainFileName(std::string_view name) {
  // Any "..", even inside "a..b", fails.
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace tov
