// Helpers of the engine tests: a reset of the work areas between tests, a
// deleted mark and the work table's layout; the rest is in testing/testing.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cdx.h"
#include "testing/testing.h"
#include "util/str.h"
#include "workarea/dbapi.h"

namespace tov::testing {

// Closes every work area and restores the default settings.
inline void ResetEngine() { ResetWorkAreas(); }

// Marks record rec deleted on disk (the engine has no delete operation).
inline void MarkDeleted(const std::string& dbf, std::uint32_t rec) {
  std::string image = ReadAll(dbf);
  const std::size_t at = Le16(image, 8) + (rec - 1) * Le16(image, 10);
  image[at] = '*';
  WriteAll(dbf, image);
}

// The work table's layout, for tests that need a realistic table.
inline bool WorkProc(int n, std::string& name, char& type, int& len, int& dec) {
  struct F {
    const char* name;
    char type;
    int len;
  };
  static const F kFields[] = {{"FROM", 'C', 25}, {"ADDR", 'C', 35},     {"SUBJ", 'C', 52},
                              {"DATE", 'D', 8},  {"APDATE", 'D', 8},    {"PROJECT", 'C', 12},
                              {"TEXT", 'M', 10}, {"ATTACHME", 'M', 10}, {"NEW", 'L', 1}};
  if (n < 1 || n > 9) return false;
  name = kFields[n - 1].name;
  type = kFields[n - 1].type;
  len = kFields[n - 1].len;
  dec = 0;
  return true;
}

// Every entry of tag `name` of the index file at cdx_path as the file holds
// it (none skipped), keys right-trimmed.
using TagEntries = std::vector<std::pair<std::string, std::uint32_t>>;
inline TagEntries ReadTagEntries(const std::string& cdx_path, const std::string& name) {
  TagEntries out;
  std::unique_ptr<engine::CdxFile> cdx;
  Status s = engine::CdxFile::Open(cdx_path, false, &cdx);
  EXPECT_TRUE(s.ok()) << s.message();
  if (!s.ok()) return out;
  engine::IndexEntry e;
  for (bool more = cdx->Tag(name)->First(&e, &s); more; more = cdx->Tag(name)->Next(&e, &s)) {
    out.emplace_back(RTrim(e.key), e.rec);
  }
  EXPECT_TRUE(s.ok()) << s.message();
  return out;
}

}  // namespace tov::testing
