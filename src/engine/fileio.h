// A positioned file of the engine: whole reads and writes at byte offsets,
// so that every caller states where it reads and how much. It sits on the
// file seam (fs/env.h): the Env it is opened through decides where the bytes
// go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/env.h"
#include "util/status.h"

namespace tov::engine {

class RawFile {
 public:
  RawFile() = default;
  ~RawFile();
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // create: make or truncate the file (read-write). A null env is the
  // POSIX one.
  Status Open(const std::string& path, bool writable, bool create, vfs::Env* env = nullptr);
  void Close();
  bool is_open() const { return file_ != nullptr; }
  bool writable() const { return writable_; }
  const std::string& path() const { return path_; }
  vfs::Env* env() const { return env_; }

  Status Size(std::uint64_t* size) const;
  // Reads exactly n bytes at offset; Corruption (naming the file) when the
  // file ends first.
  Status ReadAt(std::uint64_t offset, void* buf, std::size_t n) const;
  Status WriteAt(std::uint64_t offset, const void* buf, std::size_t n);
  Status Truncate(std::uint64_t size);
  Status Sync();
  // Byte-range lock over [offset, offset + len), shared or exclusive,
  // waiting until it is granted. An exclusive lock on a file opened
  // read-only is taken as shared: such a file is never written. The lock
  // goes with any close of the file by this process.
  Status Lock(std::uint64_t offset, std::uint64_t len, bool exclusive) const;
  void Unlock(std::uint64_t offset, std::uint64_t len) const;

 private:
  std::unique_ptr<vfs::File> file_;
  vfs::Env* env_ = nullptr;
  bool writable_ = false;
  std::string path_;
};

inline std::uint16_t GetLE16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t GetLE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint32_t GetBE32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline std::uint16_t GetBE16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline void PutLE16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutLE32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void PutBE32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (3 - i)));
}
inline void PutBE16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

}  // namespace tov::engine
