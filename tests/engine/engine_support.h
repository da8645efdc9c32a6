// Helpers of the engine tests: a scratch directory, whole-file access and a
// reset of the work areas between tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/dbapi.h"

namespace tov::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovtest-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::uint32_t Le32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
inline std::uint16_t Le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                    static_cast<unsigned char>(s[at + 1]) << 8);
}
inline std::uint32_t Be32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// Closes every work area and restores the default settings.
inline void ResetEngine() {
  for (int i = kWorkAreas; i >= 1; --i) {
    SelectArea(i);
    Use("", "", false);
  }
  SetDeleted(false);
  SetExact(false);
  ClearEngineError();
}

// Marks record rec deleted on disk (the engine has no delete operation).
inline void MarkDeleted(const std::string& dbf, std::uint32_t rec) {
  std::string image = ReadAll(dbf);
  const std::size_t at = Le16(image, 8) + (rec - 1) * Le16(image, 10);
  image[at] = '*';
  WriteAll(dbf, image);
}

// The work table's layout, for tests that need a realistic table.
inline bool WorkProc(int n, std::string& name, char& type, int& len, int& dec) {
  struct F { const char* name; char type; int len; };
  static const F kFields[] = {{"FROM", 'C', 25}, {"ADDR", 'C', 35}, {"SUBJ", 'C', 52},
                              {"DATE", 'D', 8},  {"APDATE", 'D', 8}, {"PROJECT", 'C', 12},
                              {"TEXT", 'M', 10}, {"ATTACHME", 'M', 10}, {"NEW", 'L', 1}};
  if (n < 1 || n > 9) return false;
  name = kFields[n - 1].name;
  type = kFields[n - 1].type;
  len = kFields[n - 1].len;
  dec = 0;
  return true;
}

}  // namespace tov::testing
