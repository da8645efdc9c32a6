// Arbitrary bytes as a compound index file: open it, walk every tag both ways,
// seek, then insert into and remove from every tag of a writable copy. Any
// damage must come back as a status: no crash, no hang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/cdx.h"

namespace {

using tov::engine::CdxFile;
using tov::engine::CdxTag;
using tov::engine::IndexEntry;
using tov::engine::Status;

const std::string& TempPath() {
  static const std::string path = "/tmp/fuzz_cdx_" + std::to_string(::getpid()) + ".cdx";
  return path;
}

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void Walk(CdxTag* tag) {
  IndexEntry e;
  Status s;
  for (bool more = tag->First(&e, &s); more; more = tag->Next(&e, &s)) {
  }
  for (bool more = tag->Last(&e, &s); more; more = tag->Prev(&e, &s)) {
  }
  for (const char* key : {"", "A", "M", "\xFF"}) {
    if (tag->Seek(key, true, &e, &s)) {
      (void)tag->Next(&e, &s);
      (void)tag->Prev(&e, &s);
    }
    (void)tag->Seek(key, false, &e, &s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = TempPath();
  if (!WriteFile(path, data, size)) return 0;
  for (bool writable : {false, true}) {
    std::unique_ptr<CdxFile> file;
    if (!CdxFile::Open(path, writable, &file).ok()) break;
    for (const auto& info : file->Tags()) {
      CdxTag* tag = file->Tag(info.name);
      if (tag == nullptr) continue;
      tag->SetCharacter(size % 2 == 0);
      Walk(tag);
      if (!writable) continue;
      for (std::uint32_t rec = 1; rec <= 40; ++rec) {
        const std::string key = "K" + std::to_string(rec * 7 % 13);
        if (!tag->Insert(key, rec).ok()) break;
        if (rec % 3 == 0 && !tag->Remove(key, rec).ok()) break;
      }
      Walk(tag);
    }
    if (writable) {
      tov::engine::TagInfo extra{"FUZZ", "FUZZ", "", 6};
      (void)file->AddTag(extra);
    }
  }
  std::remove(path.c_str());
  return 0;
}
