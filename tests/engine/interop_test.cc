// Interoperability with independent FoxPro-format readers and writers
// (python3-dbfread, python3-dbf, Perl XBase::Index) and with tables made by
// FoxPro, Visual FoxPro and another xBase engine. A missing oracle package
// fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "engine/cursor.h"
#include "engine/indexed_table.h"
#include "engine/keyexpr.h"
#include "engine_support.h"
#include "util/str.h"

namespace tov {
namespace {

namespace fs = std::filesystem;
using engine::Cursor;
using engine::IndexedTable;
using testing::GetField;
using testing::LoadMemo;
using testing::MakeRecord;
using testing::MarkDeleted;
using testing::OpenTable;
using testing::ReadAll;
using testing::ReadRecord;
using testing::SaveMemo;
using testing::ScratchDir;

// kData is the root of the fixture tables, which the tests copy into a scratch directory before
// opening them.
const std::string kData = TOV_TEST_DATA;
// kScript is the Python helper, run as "read <dbf> <expected dump>" to compare a table, or as
// "write <dbf>" to make one.
const std::string kScript = std::string(TOV_SOURCE_DIR) + "/tests/engine/interop_check.py";

// Runs a shell command; its output (with errors unless quiet_errors) is the
// result.
std::string RunCommand(const std::string& command, int* status, bool quiet_errors = false) {
  std::string out;
  // With quiet_errors, stderr goes to /dev/null so that only stdout reaches PerlWalk's line
  // parser. Otherwise stderr is merged in, and a failing EXPECT prints it.
  std::FILE* p = ::popen((command + (quiet_errors ? " 2>/dev/null" : " 2>&1")).c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  // Output is read in 4096-byte chunks until fread returns 0. pclose's wait status becomes
  // *status, so 0 means the command exited with code 0.
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

// Gives two lowercase hex digits per byte, high nibble first, so "\x9f" becomes "9f". Non-ASCII
// and control bytes then compare exactly in the text dump.
std::string Hex(std::string_view s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// resize pads with spaces or truncates to len, then every byte goes through engine::KeyUpper.
// KeyOf("ab", 4) gives "ab" plus two spaces, each byte mapped. The tests compare this form with
// the keys that UPPER() tags return.
std::string KeyOf(std::string s, std::size_t len) {
  s.resize(len, ' ');
  for (char& c : s) c = static_cast<char>(engine::KeyUpper(static_cast<unsigned char>(c)));
  return s;
}

// The record numbers of a tag in XBase::Index's walk.
std::vector<std::uint32_t> PerlWalk(const std::string& cdx, const std::string& tag) {
  int status = 0;
  // index_dump prints one entry per line, with the record number as the last space-separated word.
  // Lines without a space are skipped.
  const std::string out = RunCommand("index_dump --type=char '" + cdx + "' " + tag, &status, true);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::uint32_t> recs;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t sp = line.find_last_of(' ');
    if (sp == std::string::npos) continue;
    recs.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(sp + 1))));
  }
  return recs;
}

// Walks every tag of the table and checks it against the records: keys in
// byte order, equal keys by record number, every record once, deleted ones
// included. upper: the tags' expressions are UPPER(field), else the plain
// field.
void CheckEveryTag(IndexedTable& t, const std::string& what,
                   const std::vector<std::pair<std::string, std::string>>& tags,
                   bool upper = true) {
  // With upper, KeyOf keeps each value's own length, so only case mapping applies. Otherwise the
  // raw field bytes are compared.
  auto key = [upper](const std::string& v) { return upper ? KeyOf(v, v.size()) : v; };
  for (const auto& [tag, field] : tags) {
    // Order 0 is the record-order walk used for in_records below, so a tag must map to a positive
    // order.
    const int order = t.TagNumber(tag);
    ASSERT_GT(order, 0) << what << ": no tag " << tag;
    std::vector<std::pair<std::string, std::uint32_t>> walked;
    Cursor in_tag(&t, order);
    for (in_tag.SeekToFirst(); in_tag.Valid(); in_tag.Next()) {
      walked.emplace_back(key(GetField(t.table(), in_tag.record(), field)), in_tag.rec());
    }
    EXPECT_TRUE(in_tag.status().ok()) << what << ": " << in_tag.status().message();
    // The expected list comes from a record-order walk sorted by (key, record number). Ties must
    // therefore appear in ascending record order, and a tag that misses or repeats a record fails
    // the equality.
    std::vector<std::pair<std::string, std::uint32_t>> want;
    Cursor in_records(&t);
    for (in_records.SeekToFirst(); in_records.Valid(); in_records.Next()) {
      want.emplace_back(key(GetField(t.table(), in_records.record(), field)), in_records.rec());
    }
    EXPECT_TRUE(in_records.status().ok()) << what << ": " << in_records.status().message();
    std::sort(want.begin(), want.end());
    EXPECT_EQ(walked, want) << what << " tag " << tag;
  }
}

// Appends a record with the fields given; *image and *rec get it.
Status AppendRecord(IndexedTable& t, const std::vector<std::pair<std::string, std::string>>& fields,
                    std::string* image, std::uint32_t* rec) {
  *image = MakeRecord(t.table(), fields);
  return t.Append(*image, rec);
}

// This engine builds a 600-record table with two UPPER() tags and memos. The Python reader then
// compares the table to a dump, and XBase::Index walks each tag.
TEST(InteropTest, TablesMemosAndIndexesWeWriteReadBackElsewhere) {
  ScratchDir dir;
  const std::string base = dir / "work";
  ASSERT_TRUE(testing::CreateWorkTable(base).ok());
  auto t = OpenTable(base, false);
  ASSERT_NE(t, nullptr);
  Status s = testing::AddTags(*t, base, {{"Subj", "UPPER(SUBJ)"}, {"From", "UPPER(FROM)"}});
  ASSERT_TRUE(s.ok()) << s.message();
  // Values cycle every 8 records. They include an empty string, a value filling all 25 bytes of
  // FROM, an inner double space, mixed case and bytes above 127.
  const std::vector<std::string> froms = {"Ivan Petrov",
                                          "ivan petrov",
                                          "\x88\xa2\xa0\xad",
                                          "\xf0\xf1\xf3\xf5\xf7 x",
                                          "",
                                          std::string(25, 'Z'),
                                          "a  b",
                                          "\x9f"};
  const int kRecords = 600;
  for (int i = 0; i < kRecords && s.ok(); ++i) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"FROM", froms[static_cast<std::size_t>(i) % froms.size()]},
        {"SUBJ", "Subject \xe0\xe1 " + std::to_string((i * 7919) % 97)},
        {"NEW", i % 2 ? "T" : "F"}};
    // Every fifth record leaves DATE blank. The others get a month that alternates between 01 and
    // 12 and a day from 10 to 19, so i = 3 gives "20230113".
    if (i % 5 != 0)
      fields.emplace_back("DATE",
                          "2023" + std::string(i % 2 ? "01" : "12") + "1" + std::to_string(i % 10));
    std::string image;
    std::uint32_t rec = 0;
    s = AppendRecord(*t, fields, &image, &rec);
    // Every third record gets a TEXT memo of a header line plus i % 40 computed bytes of any
    // value. Every seventh gets an ATTACHME memo of 2000 + i letters, at most 2599 bytes, within
    // the 4096 read limit below.
    if (s.ok() && i % 3 == 0) {
      std::string text = "text " + std::to_string(i) + "\r\n";
      for (int k = 0; k < i % 40; ++k) text += static_cast<char>((k * 37 + i) % 256);
      s = SaveMemo(*t, rec, &image, "TEXT", text);
    }
    if (s.ok() && i % 7 == 0) {
      s = SaveMemo(*t, rec, &image, "ATTACHME",
                   std::string(2000 + i, static_cast<char>('a' + i % 26)));
    }
  }
  ASSERT_TRUE(s.ok()) << s.message();
  // The expected dump, as the independent readers will print it.
  std::ostringstream expected;
  // orders keeps (key, rec) pairs per tag. The keys are padded to the field widths 25 and 52 so
  // they sort like the index keys.
  std::map<std::string, std::vector<std::pair<std::string, std::uint32_t>>> orders;
  Cursor c(t.get());
  for (c.SeekToFirst(); c.Valid(); c.Next()) {
    const std::uint32_t rec = c.rec();
    const std::string& image = c.record();
    // Deletion is predicted, not read. Records whose number is a multiple of 11 are marked deleted
    // on disk after the table is closed, so the dump expects '*' for them.
    const bool deleted = rec % 11 == 0;
    const std::string text = LoadMemo(*t, image, "TEXT", 4096);
    const std::string att = LoadMemo(*t, image, "ATTACHME", 4096);
    const std::string date = RTrim(GetField(t->table(), image, "DATE"));
    expected << rec << '|' << (deleted ? '*' : ' ') << '|'
             << Hex(RTrim(GetField(t->table(), image, "FROM"))) << '|'
             << Hex(RTrim(GetField(t->table(), image, "SUBJ"))) << '|' << date << '|'
             << GetField(t->table(), image, "NEW") << '|' << Hex(text) << '|' << Hex(att) << '\n';
    // Records that will be deleted still go into orders, because the expected tag walk includes
    // them.
    orders["FROM"].emplace_back(KeyOf(GetField(t->table(), image, "FROM"), 25), rec);
    orders["SUBJ"].emplace_back(KeyOf(GetField(t->table(), image, "SUBJ"), 52), rec);
  }
  ASSERT_TRUE(c.status().ok()) << c.status().message();
  // MarkDeleted edits the .dbf file by path, so it runs only after Close and reset have released
  // the table.
  s = t->Close();
  ASSERT_TRUE(s.ok()) << s.message();
  t.reset();
  // This marks 11, 22, and so on up to 594, which is 54 records, matching the rec % 11 prediction
  // in the dump.
  for (std::uint32_t rec = 11; rec <= kRecords; rec += 11) MarkDeleted(base + ".dbf", rec);
  testing::WriteAll(dir / "expected.txt", expected.str());

  int status = 0;
  const std::string out = RunCommand(
      "/usr/bin/python3 " + kScript + " read '" + base + ".dbf' '" + (dir / "expected.txt") + "'",
      &status);
  EXPECT_EQ(status, 0) << out;
  // For each tag, the sorted (key, rec) pairs reduce to the record order that the Perl walk of the
  // .cdx must match.
  for (auto& [tag, entries] : orders) {
    std::sort(entries.begin(), entries.end());
    std::vector<std::uint32_t> want;
    for (const auto& e : entries) want.push_back(e.second);
    EXPECT_EQ(PerlWalk(base + ".cdx", tag), want) << tag;
  }
}

// python-dbf writes a 200-record table with memos. This engine opens it, adds two tags, checks
// every field and memo, appends 50 records, and rechecks the tags.
TEST(InteropTest, TableWrittenByPythonDbfOpensGetsTagsAndReadsBack) {
  ScratchDir dir;
  const std::string base = dir / "made";
  int status = 0;
  const std::string out =
      RunCommand("/usr/bin/python3 " + kScript + " write '" + base + ".dbf'", &status);
  ASSERT_EQ(status, 0) << out;
  auto t = OpenTable(base, false);
  ASSERT_NE(t, nullptr);
  Status s = testing::AddTags(*t, base, {{"FROM", "UPPER(FROM)"}, {"SUBJ", "UPPER(SUBJ)"}});
  ASSERT_TRUE(s.ok()) << s.message();
  // Record i + 1 holds names[i % 6] followed by i % 5, so i = 7 gives "anna2". Its SUBJ is "subj"
  // plus (i * 37) % 200 in three digits, giving "subj 059". Its TEXT repeats "memo i " i % 4
  // times, so it is empty when i is a multiple of 4.
  const std::string names[] = {"Ivan", "anna", "\xf0ra", "\xef\xaa\xae\xa2", "Zed", ""};
  for (std::uint32_t i = 0; i < 200; ++i) {
    const std::string image = ReadRecord(*t, i + 1);
    EXPECT_EQ(RTrim(GetField(t->table(), image, "FROM")), names[i % 6] + std::to_string(i % 5))
        << i;
    char subj[16];
    std::snprintf(subj, sizeof subj, "subj %03u", (i * 37) % 200);
    EXPECT_EQ(RTrim(GetField(t->table(), image, "SUBJ")), subj);
    std::string memo;
    for (std::uint32_t k = 0; k < i % 4; ++k) memo += "memo " + std::to_string(i) + " ";
    EXPECT_EQ(LoadMemo(*t, image, "TEXT", 256), memo) << i;
  }
  CheckEveryTag(*t, "python-dbf table", {{"FROM", "FROM"}, {"SUBJ", "SUBJ"}});
  // Our appends keep the foreign table and our tags right, for them too.
  for (int i = 0; i < 50 && s.ok(); ++i) {
    std::string image;
    std::uint32_t rec = 0;
    s = AppendRecord(
        *t, {{"FROM", "added " + std::to_string(i % 7)}, {"SUBJ", "\xa0\xa1 " + std::to_string(i)}},
        &image, &rec);
  }
  EXPECT_TRUE(s.ok()) << s.message();
  CheckEveryTag(*t, "python-dbf table after appends", {{"FROM", "FROM"}, {"SUBJ", "SUBJ"}});
  s = t->Close();
  EXPECT_TRUE(s.ok()) << s.message();
  t.reset();
  // The 200 records from python-dbf plus the 50 appends make 250 entries in the external walk of
  // FROM.
  EXPECT_EQ(PerlWalk(base + ".cdx", "FROM").size(), 250u);
}

TEST(InteropTest, FoxProFixturesOpenAndTheirTagsWalkInOrder) {
  ScratchDir dir;
  for (const char* f : {"rooms.dbf", "rooms.cdx"}) {
    fs::copy_file(kData + "/fixtures/foxpro/fox-rooms/" + f, dir / f);
  }
  auto rooms = OpenTable(dir / "rooms", false);
  ASSERT_NE(rooms, nullptr);
  // These tags index the plain fields, so false compares raw bytes without KeyUpper.
  CheckEveryTag(*rooms, "rooms", {{"ROOMNAME", "ROOMNAME"}, {"FACILITY", "FACILITY"}}, false);
  // Tags with a FOR clause hold only their records.
  struct Case {
    const char* tag;
    std::size_t count;
  };
  // A FOR tag is checked by its fixture count and by non-decreasing ROOMNAME, not against all
  // records. An empty last sorts before any name.
  for (const Case& k : {Case{"AUDIO", 13}, Case{"FILM", 6}, Case{"MAIN", 21}}) {
    const int order = rooms->TagNumber(k.tag);
    ASSERT_GT(order, 0) << k.tag;
    Cursor c(rooms.get(), order);
    std::size_t n = 0;
    std::string last;
    for (c.SeekToFirst(); c.Valid(); c.Next(), ++n) {
      const std::string name = GetField(rooms->table(), c.record(), "ROOMNAME");
      EXPECT_LE(last, name) << k.tag;
      last = name;
    }
    EXPECT_TRUE(c.status().ok()) << c.status().message();
    EXPECT_EQ(n, k.count) << k.tag;
  }
  // We cannot keep FOR tags right, so the table is not changed.
  const std::string before = ReadAll(dir / "rooms.dbf");
  std::uint32_t rec = 0;
  // Both the Status message and WriteRefusal() must name "FOR". The byte comparison after reset
  // shows the .dbf was left unwritten.
  const Status refused = rooms->Append(rooms->table().BlankRecord(), &rec);
  EXPECT_NE(refused.message().find("FOR"), std::string::npos) << refused.message();
  EXPECT_NE(rooms->WriteRefusal().find("FOR"), std::string::npos) << rooms->WriteRefusal();
  rooms.reset();
  EXPECT_EQ(ReadAll(dir / "rooms.dbf"), before);

  for (const char* f : {"employees.dbf", "employees.CDX", "employees.FPT"}) {
    fs::copy_file(kData + "/fixtures/foxpro/vfp-employees/" + f, dir / f);
  }
  // The Visual FoxPro files are named one by one in OpenOptions, with their .CDX and .FPT
  // extensions in uppercase.
  engine::OpenOptions o;
  o.dbf = dir / "employees.dbf";
  o.memo = dir / "employees.FPT";
  o.index = dir / "employees.CDX";
  auto employees = OpenTable(o);
  ASSERT_NE(employees, nullptr);
  const int order = employees->TagNumber("LASTNAME");
  ASSERT_GT(order, 0);
  std::vector<std::uint32_t> recs;
  Cursor c(employees.get(), order);
  for (c.SeekToFirst(); c.Valid(); c.Next()) recs.push_back(c.rec());
  // The fixture's LASTNAME tag orders its three records as 3, 1, 2.
  EXPECT_EQ(recs, (std::vector<std::uint32_t>{3, 1, 2}));
  const std::string first = ReadRecord(*employees, 1);
  EXPECT_EQ(LoadMemo(*employees, first, "ADDRESS").size(), 18u);
  // The 18-byte ADDRESS memo is checked two ways: through LoadMemo, and through the block number
  // stored in the record plus the memo file's own Length.
  std::uint32_t block = 0;
  ASSERT_TRUE(employees->table()
                  .MemoBlock(first, testing::FieldNamed(employees->table(), "ADDRESS"), &block)
                  .ok());
  std::uint32_t length = 0;
  ASSERT_NE(employees->memo(), nullptr);
  EXPECT_TRUE(employees->memo()->Length(block, &length).ok());
  EXPECT_EQ(length, 18u);
}

TEST(InteropTest, ForeignBaseOpensWalksAndTakesAppends) {
  ScratchDir dir;
  const fs::path src = kData + "/fixtures/foreign-base/base";
  for (const auto& e : fs::directory_iterator(src))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  std::map<std::string, std::unique_ptr<IndexedTable>> open;
  // Each area must open without a warning. Its FROM and SUBJ tags are compared as UPPER keys,
  // since upper defaults to true.
  for (const char* area : {"ASM", "CPP", "PASCAL"}) {
    open[area] = OpenTable(dir / area, false);
    ASSERT_NE(open[area], nullptr) << area;
    EXPECT_TRUE(open[area]->open_warning().ok()) << open[area]->open_warning().message();
    CheckEveryTag(*open[area], area, {{"FROM", "FROM"}, {"SUBJ", "SUBJ"}});
  }
  open["TOVEK"] = OpenTable(dir / "TOVEK", false);
  ASSERT_NE(open["TOVEK"], nullptr);
  // TOVEK's tags cover other fields: AREADESCR indexes AREA and AREAID indexes FILENAME.
  CheckEveryTag(*open["TOVEK"], "TOVEK", {{"AREADESCR", "AREA"}, {"AREAID", "FILENAME"}});

  const std::string area = "PASCAL";
  IndexedTable& t = *open[area];
  Status s;
  for (int i = 0; i < 300 && s.ok(); ++i) {
    std::string image;
    std::uint32_t rec = 0;
    // When i % 3 == 0, FROM is empty, so many equal blank keys must tie-break by record number.
    // SUBJ cycles through 41 values.
    s = AppendRecord(t,
                     {{"FROM", i % 3 ? "\xf1\xf3 appended " + std::to_string(i % 17) : ""},
                      {"SUBJ", "\xe0 subject " + std::to_string((i * 13) % 41)}},
                     &image, &rec);
    if (s.ok() && i % 10 == 0)
      s = SaveMemo(t, rec, &image, "ATTACHME", "attached " + std::to_string(i));
  }
  if (s.ok()) {
    const std::string old = ReadRecord(t, 5);
    std::string changed = old;
    testing::PutField(t.table(), &changed, "SUBJ", "changed");
    // Rewrite gets both images. The checks below then require the SUBJ tag to hold "changed" for
    // record 5 and not its old key.
    s = t.Rewrite(5, old, changed);
  }
  ASSERT_TRUE(s.ok()) << s.message();
  CheckEveryTag(t, "PASCAL after appends", {{"FROM", "FROM"}, {"SUBJ", "SUBJ"}});
  s = t.Close();
  ASSERT_TRUE(s.ok()) << s.message();
  // Erasing the entry destroys the closed table, so the reopen below reads only what reached disk.
  open.erase(area);
  // Reopened from disk, and walked by XBase::Index as well.
  auto reopened = OpenTable(dir / area, false);
  ASSERT_NE(reopened, nullptr);
  CheckEveryTag(*reopened, "PASCAL reopened", {{"FROM", "FROM"}, {"SUBJ", "SUBJ"}});
  std::vector<std::uint32_t> ours;
  Cursor c(reopened.get(), reopened->TagNumber("SUBJ"));
  for (c.SeekToFirst(); c.Valid(); c.Next()) ours.push_back(c.rec());
  // 360 is the fixture's 60 PASCAL records plus the 300 appends. The same record order must come
  // from XBase::Index.
  EXPECT_EQ(ours.size(), 360u);
  EXPECT_EQ(PerlWalk(dir / "PASCAL.cdx", "SUBJ"), ours);
}

}  // namespace
}  // namespace tov
