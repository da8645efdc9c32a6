// Feeds arbitrary bytes to the memo reader as an .fpt file: every block
// number is looked up and read; damage must give a status, never a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/memofile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    char tmpl[] = "/tmp/fuzz-fpt-XXXXXX";
    return std::string(mkdtemp(tmpl)) + "/m.fpt";
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::unique_ptr<tov::engine::MemoFile> m;
  if (!tov::engine::MemoFile::Open(path, false, &m).ok()) return 0;
  std::string out;
  const std::uint32_t last = static_cast<std::uint32_t>(size / m->block_size()) + 2;
  for (std::uint32_t block = 0; block <= last && block < 4096; ++block) {
    std::uint32_t len = 0;
    (void)m->Length(block, &len);
    (void)m->Read(block, 1u << 16, &out);
  }
  (void)m->Read(m->next_free(), 1u << 16, &out);
  return 0;
}
