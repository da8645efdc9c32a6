// Helpers of the engine tests: a deleted mark, the work table's layout, a
// table of that layout opened as the base's writer or as a reader, field
// and memo access on record images, and a dump of a tag as the index file
// holds it; the rest is in testing/testing.h. Everything here goes through
// the engine (engine/indexed_table.h, engine/cursor.h) and the file seam.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cdx.h"
#include "engine/cursor.h"
#include "engine/indexed_table.h"
#include "engine/table.h"
#include "fs/env.h"
#include "testing/testing.h"
#include "util/status.h"
#include "util/str.h"

namespace tov::testing {

// Marks record rec deleted on disk (the engine has no delete operation).
inline void MarkDeleted(const std::string& dbf, std::uint32_t rec) {
  std::string image = ReadAll(dbf);
  const std::size_t at = Le16(image, 8) + (rec - 1) * Le16(image, 10);
  image[at] = '*';
  WriteAll(dbf, image);
}

// The work table's layout, for tests that need a realistic table.
inline const std::vector<engine::FieldSpec>& WorkFields() {
  static const std::vector<engine::FieldSpec> kFields = {
      {"FROM", 'C', 25, 0}, {"ADDR", 'C', 35, 0},     {"SUBJ", 'C', 52, 0},
      {"DATE", 'D', 8, 0},  {"APDATE", 'D', 8, 0},    {"PROJECT", 'C', 12, 0},
      {"TEXT", 'M', 10, 0}, {"ATTACHME", 'M', 10, 0}, {"NEW", 'L', 1, 0}};
  return kFields;
}

// Writes an empty table of the work table's layout: base.dbf and its memo
// file base.fpt.
inline Status CreateWorkTable(const std::string& base, vfs::Env* env = nullptr) {
  return engine::Table::Create(base + ".dbf", base + ".fpt", WorkFields(), env);
}

// Opens a table as the options say. Null (and the test fails) when it
// cannot be opened.
inline std::unique_ptr<engine::IndexedTable> OpenTable(const engine::OpenOptions& o) {
  auto opened = engine::IndexedTable::Open(o);
  EXPECT_TRUE(opened.ok()) << opened.status().message();
  if (!opened.ok()) return nullptr;
  return std::move(opened.value());
}

// Opens base.dbf with base.fpt and its structural index base.cdx. The
// base's sole writer finishes an update a stopped process cut short; any
// other process repairs nothing, takes the locks of shared use and refuses
// writes to a table with an unfinished update.
inline std::unique_ptr<engine::IndexedTable> OpenTable(const std::string& base, bool sole_writer,
                                                       vfs::Env* env = nullptr) {
  engine::OpenOptions o;
  o.dbf = base + ".dbf";
  o.memo = base + ".fpt";
  o.index = base + ".cdx";
  o.sole_writer = sole_writer;
  o.repair = sole_writer;
  o.env = env;
  return OpenTable(o);
}

// Adds tags (name, expression) to the table's structural index base.cdx.
inline Status AddTags(engine::IndexedTable& t, const std::string& base,
                      const std::vector<std::pair<std::string, std::string>>& tags) {
  for (const auto& [name, expression] : tags) {
    int number = 0;
    Status s = t.AddTag(base + ".cdx", Upper(name), expression, true, &number);
    if (!s.ok()) return s;
    if (number == 0) return Status::Corruption(base + ".cdx: tag " + name + " not filled");
  }
  return Status::OK();
}

// The field called `name`; the test fails when the table has none.
inline const engine::Field& FieldNamed(const engine::Table& t, std::string_view name) {
  const int i = t.FieldIndex(name);
  EXPECT_GE(i, 0) << t.path() << ": no field " << name;
  return t.fields()[static_cast<std::size_t>(std::max(i, 0))];
}

// Field `name` of a record image, as stored (blank padded).
inline std::string GetField(const engine::Table& t, std::string_view image, std::string_view name) {
  const engine::Field& f = FieldNamed(t, name);
  return std::string(image.substr(f.offset, f.len));
}

// Puts `value` into field `name` of a record image, cut or blank padded to
// the field's width.
inline void PutField(const engine::Table& t, std::string* image, std::string_view name,
                     std::string_view value) {
  const engine::Field& f = FieldNamed(t, name);
  std::string v(value.substr(0, std::min<std::size_t>(value.size(), f.len)));
  v.resize(f.len, ' ');
  image->replace(f.offset, f.len, v);
}

// A blank record image with the given fields set.
inline std::string MakeRecord(const engine::Table& t,
                              const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string image = t.BlankRecord();
  for (const auto& [name, value] : fields) PutField(t, &image, name, value);
  return image;
}

// Stores `data` as memo field `name` of record rec: a record on disk
// (rec > 0) gets the pointer written, and *image follows; for a record not
// yet appended (rec 0) only *image gets it.
inline Status SaveMemo(engine::IndexedTable& t, std::uint32_t rec, std::string* image,
                       std::string_view name, std::string_view data) {
  const engine::Field& f = FieldNamed(t.table(), name);
  std::uint32_t old_block = 0;
  Status s = t.table().MemoBlock(*image, f, &old_block);
  std::uint32_t block = 0;
  if (s.ok()) s = t.StoreMemo(rec, f, old_block, data, &block);
  if (s.ok()) image->replace(f.offset, f.len, t.table().MemoPointer(block, f));
  return s;
}

// The memo that field `name` of a record image points to, at most
// `capacity` bytes of it (empty for none).
inline std::string LoadMemo(engine::IndexedTable& t, std::string_view image, std::string_view name,
                            std::uint32_t capacity = 1u << 20) {
  const engine::Field& f = FieldNamed(t.table(), name);
  std::uint32_t block = 0;
  Status s = t.table().MemoBlock(image, f, &block);
  EXPECT_TRUE(s.ok()) << s.message();
  std::string data;
  if (!s.ok() || block == 0) return data;
  EXPECT_NE(t.memo(), nullptr) << t.table().path();
  if (t.memo() == nullptr) return data;
  s = t.memo()->Read(block, capacity, &data);
  EXPECT_TRUE(s.ok()) << s.message();
  return data;
}

// Record rec as the table holds it; the test fails when it cannot be read.
inline std::string ReadRecord(const engine::IndexedTable& t, std::uint32_t rec) {
  std::string image;
  Status s = t.table().ReadRecord(rec, &image);
  EXPECT_TRUE(s.ok()) << s.message();
  return image;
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
