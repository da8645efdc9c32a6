// Indexes written by other software: FoxPro, Visual FoxPro and another xBase
// engine. Every tag must walk (both ways) in key order with exactly the keys
// its table's records give; a copy of a foreign index must stay right while we
// insert into it and remove from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/cdx.h"

namespace tov::engine {
namespace {

// TOV_TEST_DATA is a path the build supplies. The fixtures lie under its fixtures directory.
const std::string kFixtures = std::string(TOV_TEST_DATA) + "/fixtures/";

// Reads the whole file as bytes. A missing file gives an empty string, which the first test
// rejects.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Just enough of a .dbf reader to take field bytes from records.
struct Dbf {
  // A field's offset and length are in bytes within one record.
  struct Field {
    std::string name;
    char type;
    std::size_t offset;
    std::size_t len;
  };
  std::vector<Field> fields;
  std::vector<std::string> records;

  // The record count is a 32-bit value at byte 4, built from two 16-bit halves. The header length
  // is at byte 8 and the record length at byte 10. Field descriptors are 32 bytes each, starting
  // at byte 32. Records begin at header_len, one every record_len bytes.
  explicit Dbf(const std::string& path) {
    const std::string d = ReadAll(path);
    auto u16 = [&](std::size_t at) {
      return static_cast<std::size_t>(static_cast<unsigned char>(d[at]) |
                                      (static_cast<unsigned char>(d[at + 1]) << 8));
    };
    const std::size_t count = u16(4) | (u16(6) << 16);
    const std::size_t header_len = u16(8);
    const std::size_t record_len = u16(10);
    // Field offsets add up from 1: if the first field is 10 bytes long, the second starts at 11.
    std::size_t offset = 1;  // after the deletion flag
    // The field list ends with 0x0D (0x0A in one sample that lost it).
    for (std::size_t p = 32; d[p] != '\x0D' && d[p] != '\x0A'; p += 32) {
      // c_str() cuts the 11-byte name at its first zero byte, so a padded name compares equal to
      // "FROM". The length byte is at position 16 of the descriptor.
      Field f{d.substr(p, 11).c_str(), d[p + 11], offset, static_cast<unsigned char>(d[p + 16])};
      fields.push_back(f);
      offset += f.len;
    }
    for (std::size_t i = 0; i < count; ++i) {
      records.push_back(d.substr(header_len + i * record_len, record_len));
    }
  }
  // Searches for an exact field-name match. An unknown name is a test failure and gives an empty
  // string.
  std::string Get(std::size_t rec_index, const std::string& name) const {
    for (const Field& f : fields) {
      if (f.name == name) return records[rec_index].substr(f.offset, f.len);
    }
    ADD_FAILURE() << "no field " << name;
    return {};
  }
};

// Upper case in code page 866, byte by byte.
std::string Upper866(std::string s) {
  // Bytes 0x61 to 0x7A and 0xA0 to 0xAF drop by 0x20, and bytes 0xE0 to 0xEF drop by 0x50, so 0xE5
  // becomes 0x95. The four listed odd bytes drop by one, and every other byte is kept.
  for (char& ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned char u = c;
    if ((c >= 0x61 && c <= 0x7A) || (c >= 0xA0 && c <= 0xAF)) u = c - 0x20;
    if (c >= 0xE0 && c <= 0xEF) u = c - 0x50;
    if (c == 0xF1 || c == 0xF3 || c == 0xF5 || c == 0xF7) u = c - 1;
    ch = static_cast<char>(u);
  }
  return s;
}

// An integer field's key: big-endian with the sign bit flipped.
std::string IntegerKey(const std::string& field) {
  // Reads the stored bytes little-endian, flips the sign bit, and emits big-endian so byte order
  // matches signed order. 1 becomes 80 00 00 01, and -1 becomes 7F FF FF FF, which sorts before
  // it.
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(field[i]);
  v ^= 0x80000000u;
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Only trailing blanks are removed. Leading blanks and other whitespace stay.
std::string RTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

using Entry = std::pair<std::string, std::uint32_t>;

struct TagCase {
  std::string tag;
  std::string expression;  // as the file stores it
  // This is the FOR clause as the file stores it, and it is empty when the tag has none.
  std::string filter;
  std::uint16_t key_len;
  // The key of a record, or nothing when the FOR clause leaves it out.
  std::function<bool(const Dbf&, std::size_t, std::string*)> key;
  // Passed to SetCharacter before the walk. The integer tags set it false.
  bool character = true;
};

struct FileCase {
  std::string cdx;
  std::string dbf;
  std::vector<TagCase> tags;
};

auto Field(const std::string& name) {
  return [name](const Dbf& dbf, std::size_t i, std::string* key) {
    *key = dbf.Get(i, name);
    return true;
  };
}
auto UpperField(const std::string& name) {
  return [name](const Dbf& dbf, std::size_t i, std::string* key) {
    *key = Upper866(dbf.Get(i, name));
    return true;
  };
}
auto IntField(const std::string& name) {
  return [name](const Dbf& dbf, std::size_t i, std::string* key) {
    *key = IntegerKey(dbf.Get(i, name));
    return true;
  };
}
// The key is the raw ROOMNAME. The record is kept only when its upper-cased, trimmed FACILITY
// equals `facility`, which mirrors the tag's FOR clause.
auto RoomsFor(const std::string& facility) {
  return [facility](const Dbf& dbf, std::size_t i, std::string* key) {
    *key = dbf.Get(i, "ROOMNAME");
    return RTrim(Upper866(dbf.Get(i, "FACILITY"))) == facility;
  };
}

// Tags are listed in the order the file's Tags() returns them, because the test compares them by
// position.
std::vector<FileCase> Fixtures() {
  const std::string rooms_for = "TRIM(UPPER(facility))==";
  const std::string base = kFixtures + "foreign-base/base/";
  std::vector<FileCase> cases = {
      {kFixtures + "foxpro/fox-rooms/rooms.cdx",
       kFixtures + "foxpro/fox-rooms/rooms.dbf",
       {
           {"AUDIO", "roomname", rooms_for + "\"AUDIO\"", 10, RoomsFor("AUDIO")},
           {"FACILITY", "facility", "", 10, Field("FACILITY")},
           {"FILM", "roomname", rooms_for + "\"FILM\"", 10, RoomsFor("FILM")},
           {"MAIN", "roomname", rooms_for + "\"MAIN\"", 10, RoomsFor("MAIN")},
           {"ROOMNAME", "roomname", "", 10, Field("ROOMNAME")},
       }},
      {kFixtures + "foxpro/vfp-employees/employees.CDX",
       kFixtures + "foxpro/vfp-employees/employees.dbf",
       {
           {"DEPARTMENT", "departmentname", "", 50, Field("DEPARTMENT")},
           {"EMAILNAME", "emailname", "", 50, Field("EMAILNAME")},
           {"LASTNAME", "lastname", "", 50, Field("LASTNAME")},
           {"POSTALCODE", "postalcode", "", 20, Field("POSTALCODE")},
           {"PRIMARYKEY", "employeeid", "", 4, IntField("EMPLOYEEID"), false},
       }},
      {kFixtures + "foxpro/vfp-calls/calls.CDX",
       kFixtures + "foxpro/vfp-calls/calls.dbf",
       {
           {"CALL_ID", "call_id", "", 4, IntField("CALL_ID"), false},
           {"CONTACT_ID", "contact_id", "", 4, IntField("CONTACT_ID"), false},
       }},
      {base + "TOVEK.cdx",
       base + "TOVEK.dbf",
       {
           {"AREADESCR", "UPPER(AREA)", "", 69, UpperField("AREA")},
           {"AREAID", "UPPER(FILENAME)", "", 8, UpperField("FILENAME")},
       }},
  };
  // These three files share one tag layout, so each gets the same FROM and SUBJ cases.
  for (const char* work : {"ASM", "CPP", "PASCAL"}) {
    cases.push_back({base + work + ".cdx",
                     base + work + ".dbf",
                     {
                         {"FROM", "UPPER(FROM)", "", 25, UpperField("FROM")},
                         {"SUBJ", "UPPER(SUBJ)", "", 52, UpperField("SUBJ")},
                     }});
  }
  return cases;
}

// Record numbers are 1-based. Sorting by key and then by record gives the order that walks must
// produce, and records left out by the FOR clause add no entry.
std::vector<Entry> Expected(const Dbf& dbf, const TagCase& t) {
  std::vector<Entry> out;
  for (std::size_t i = 0; i < dbf.records.size(); ++i) {
    std::string key;
    if (t.key(dbf, i, &key)) out.emplace_back(key, static_cast<std::uint32_t>(i + 1));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A walk caught in a loop would never end, so each direction stops with a failure once it passes
// the expected count by one.
void ExpectWalk(CdxTag* tag, const std::vector<Entry>& expected) {
  std::vector<Entry> forward, backward;
  IndexEntry e;
  Status s;
  for (bool more = tag->First(&e, &s); more; more = tag->Next(&e, &s)) {
    forward.emplace_back(e.key, e.rec);
    ASSERT_LE(forward.size(), expected.size() + 1);
  }
  ASSERT_TRUE(s.ok()) << s.ToString();
  for (bool more = tag->Last(&e, &s); more; more = tag->Prev(&e, &s)) {
    backward.emplace_back(e.key, e.rec);
    ASSERT_LE(backward.size(), expected.size() + 1);
  }
  ASSERT_TRUE(s.ok()) << s.ToString();
  // The backward walk is reversed so both directions can be compared with the same list.
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, expected);
  EXPECT_EQ(backward, expected);
}

TEST(CdxFixtureTest, EveryTagWalksInOrderAgainstItsRecords) {
  for (const FileCase& fc : Fixtures()) {
    SCOPED_TRACE(fc.cdx);
    const std::string before = ReadAll(fc.cdx);
    ASSERT_FALSE(before.empty());
    const Dbf dbf(fc.dbf);
    ASSERT_FALSE(dbf.records.empty());
    std::unique_ptr<CdxFile> file;
    const Status s = CdxFile::Open(fc.cdx, false, &file);
    ASSERT_TRUE(s.ok()) << s.ToString();
    const auto& tags = file->Tags();
    ASSERT_EQ(tags.size(), fc.tags.size());
    for (std::size_t i = 0; i < fc.tags.size(); ++i) {
      const TagCase& t = fc.tags[i];
      SCOPED_TRACE(t.tag);
      EXPECT_EQ(tags[i].name, t.tag);
      EXPECT_EQ(tags[i].expression, t.expression);
      EXPECT_EQ(tags[i].filter, t.filter);
      EXPECT_EQ(tags[i].key_len, t.key_len);
      EXPECT_FALSE(tags[i].descending);
      CdxTag* tag = file->Tag(t.tag);
      ASSERT_NE(tag, nullptr);
      // This must be set before the first walk, because integer tags hold binary keys.
      tag->SetCharacter(t.character);
      const std::vector<Entry> expected = Expected(dbf, t);
      ExpectWalk(tag, expected);
      // Every key is found by an exact seek, at its first record.
      for (const Entry& e : expected) {
        IndexEntry got;
        Status ss;
        ASSERT_TRUE(tag->Seek(e.first, false, &got, &ss)) << ss.ToString();
        EXPECT_EQ(got.key, e.first);
        // lower_bound with record 0 finds the first entry for the key, so an exact seek must
        // return the lowest record that has that key.
        EXPECT_EQ(got.rec,
                  std::lower_bound(expected.begin(), expected.end(), Entry{e.first, 0})->second);
      }
    }
    file.reset();
    // Opening, walking and seeking must leave the fixture's bytes unchanged.
    EXPECT_EQ(ReadAll(fc.cdx), before);
  }
}

TEST(CdxFixtureTest, FoxProKeepsBlankKeyBeforeLeadingBlankKey) {
  std::unique_ptr<CdxFile> file;
  ASSERT_TRUE(CdxFile::Open(kFixtures + "foxpro/fox-rooms/rooms.cdx", false, &file).ok());
  IndexEntry e;
  Status s;
  CdxTag* tag = file->Tag("roomname");
  ASSERT_TRUE(tag->First(&e, &s));
  // Ten blanks sort before " None" because the second byte is a blank, which is below 'N'.
  EXPECT_EQ(e.key, std::string(10, ' '));
  EXPECT_EQ(e.rec, 42u);
  ASSERT_TRUE(tag->Next(&e, &s));
  EXPECT_EQ(e.key, " None     ");
  EXPECT_EQ(e.rec, 1u);
}

// The fixed seed makes the random choices the same on every run. The std::set model holds the
// entries each tag should hold after every change.
TEST(CdxFixtureTest, ForeignIndexStaysRightWhileChanged) {
  const std::string base = kFixtures + "foreign-base/base/";
  for (const char* work : {"ASM", "PASCAL"}) {
    SCOPED_TRACE(work);
    const std::string copy =
        ::testing::TempDir() + "cdx_fixture_" + std::to_string(::getpid()) + "_" + work + ".cdx";
    {
      std::ofstream out(copy, std::ios::binary | std::ios::trunc);
      out << ReadAll(base + work + ".cdx");
    }
    const Dbf dbf(base + std::string(work) + ".dbf");
    std::unique_ptr<CdxFile> file;
    ASSERT_TRUE(CdxFile::Open(copy, true, &file).ok());
    std::mt19937 rng(7);
    std::vector<std::pair<std::string, std::set<Entry>>> models;
    for (const auto& t : {TagCase{"FROM", "", "", 25, UpperField("FROM")},
                          TagCase{"SUBJ", "", "", 52, UpperField("SUBJ")}}) {
      SCOPED_TRACE(t.tag);
      CdxTag* tag = file->Tag(t.tag);
      ASSERT_NE(tag, nullptr);
      std::vector<Entry> v = Expected(dbf, t);
      std::set<Entry> model(v.begin(), v.end());
      // Records appended with copies of existing keys (so they land between
      // keys whose shared bytes reach into pads) and new keys; some records
      // change their key.
      for (std::uint32_t rec = 61; rec <= 400; ++rec) {
        // v is the fixture's sorted key list, so this inserts a duplicate of an existing key under
        // a new record.
        std::string key = v[rng() % v.size()].first;
        // Every third record gets a new key instead. A fixed byte prefix is passed through
        // Upper866 before the record number is added.
        if (rec % 3 == 0) key = Upper866("\xAF\xE0\xA8\xA2\xA5\xE2 " + std::to_string(rec));
        // Keys are padded with blanks to the tag's key length, the form stored entries use.
        key.resize(t.key_len, ' ');
        ASSERT_TRUE(tag->Insert(key, rec).ok());
        model.emplace(key, rec);
        if (rec % 5 == 0) {
          // Picks any entry in the model, possibly one inserted moments before, and moves its
          // record to a new key.
          const Entry old =
              *std::next(model.begin(), static_cast<std::ptrdiff_t>(rng() % model.size()));
          ASSERT_TRUE(tag->Remove(old.first, old.second).ok());
          model.erase(old);
          std::string changed = "CHANGED " + std::to_string(rec);
          changed.resize(t.key_len, ' ');
          ASSERT_TRUE(tag->Insert(changed, old.second).ok());
          model.emplace(changed, old.second);
        }
      }
      ExpectWalk(tag, std::vector<Entry>(model.begin(), model.end()));
      models.emplace_back(t.tag, std::move(model));
    }
    // The file is closed and reopened, so the final walks read what was written to disk rather
    // than what was held in memory.
    file.reset();
    ASSERT_TRUE(CdxFile::Open(copy, false, &file).ok());
    ASSERT_EQ(file->Tags().size(), 2u);
    for (const auto& [name, model] : models) {
      ExpectWalk(file->Tag(name), std::vector<Entry>(model.begin(), model.end()));
    }
    std::remove(copy.c_str());
  }
}

}  // namespace
}  // namespace tov::engine
