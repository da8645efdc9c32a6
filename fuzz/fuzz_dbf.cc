// Feeds arbitrary bytes to the table reader as a .dbf file: opening, reading
// every record and decoding every memo pointer must never crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/fuzz-dbf-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  const std::string dbf = dir + "/t.dbf";
  std::FILE* f = std::fopen(dbf.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::unique_ptr<tov::engine::Table> t;
  if (!tov::engine::Table::Open(dbf, dir + "/none.fpt", false, &t).ok()) return 0;
  std::string rec;
  const std::uint32_t count = t->record_count() < 1000 ? t->record_count() : 1000;
  for (std::uint32_t r = 1; r <= count; ++r) {
    if (!t->ReadRecord(r, &rec).ok()) continue;
    for (const auto& field : t->fields()) {
      std::uint32_t block = 0;
      if (field.IsMemo()) (void)t->MemoBlock(rec, field, &block);
    }
  }
  return 0;
}
