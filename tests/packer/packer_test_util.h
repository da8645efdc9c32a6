// Helpers of the packet builder's tests over tests/testing: temporary
// folders as std::filesystem paths, and source files written with their
// folders.
#pragma once

#include <filesystem>
#include <string>

#include "testing/testing.h"

namespace tov::packer::testing {

// A fresh folder below the system's temporary folder, removed at the end.
class TempDir {
 public:
  const std::filesystem::path& path() const { return path_; }

 private:
  tov::testing::ScratchDir scratch_;
  std::filesystem::path path_ = scratch_.path();
};

// Writes `content` to `file`, creating its folders; false when it cannot.
inline bool WriteFile(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  return tov::testing::WriteAll(file.string(), content);
}

inline std::string ReadFile(const std::filesystem::path& file) {
  return tov::testing::ReadAll(file.string());
}

}  // namespace tov::packer::testing
