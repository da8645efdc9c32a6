// Helpers every test suite links: a scratch directory removed with its
// contents, whole-file access and little/big-endian readers for checking
// bytes that a test wrote or expects, and the packet's layout as a field
// procedure.
#pragma once

#include <cstdint>
#include <string>

namespace tov::testing {

// A fresh directory under the system's temporary folder, removed (with
// everything in it) when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file, or empty when it cannot be read.
std::string ReadAll(const std::string& path);
// Replaces the file with data; false when it cannot be written whole.
bool WriteAll(const std::string& path, const std::string& data);

inline std::uint16_t Le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                    static_cast<unsigned char>(s[at + 1]) << 8);
}
inline std::uint32_t Le32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
inline std::uint32_t Be32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}
inline void PutLe32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// The update packet's layout (base/layout.h) as a field procedure, as
// CreateDBF takes it (the base's own tables have MainFieldProc and
// WorkFieldProc in base/schema.h).
bool PacketLayoutProc(int n, std::string& name, char& type, int& len, int& dec);

}  // namespace tov::testing
