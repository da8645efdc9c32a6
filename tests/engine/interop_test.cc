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

#include "engine/keyexpr.h"
#include "engine_support.h"
#include "util/str.h"
#include "workarea/dbapi.h"

namespace tov {
namespace {

namespace fs = std::filesystem;
using testing::MarkDeleted;
using testing::ReadAll;
using testing::ScratchDir;
using testing::WorkProc;

const std::string kData = TOV_TEST_DATA;
const std::string kScript = std::string(TOV_SOURCE_DIR) + "/tests/engine/interop_check.py";

// Runs a shell command; its output (with errors unless quiet_errors) is the
// result.
std::string RunCommand(const std::string& command, int* status, bool quiet_errors = false) {
  std::string out;
  std::FILE* p = ::popen((command + (quiet_errors ? " 2>/dev/null" : " 2>&1")).c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

std::string Hex(std::string_view s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string KeyOf(std::string s, std::size_t len) {
  s.resize(len, ' ');
  for (char& c : s) c = static_cast<char>(engine::KeyUpper(static_cast<unsigned char>(c)));
  return s;
}

// The record numbers of a tag in XBase::Index's walk.
std::vector<std::uint32_t> PerlWalk(const std::string& cdx, const std::string& tag) {
  int status = 0;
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

// Walks every tag of the current area and checks it against the records:
// keys in byte order, equal keys by record number, every record once.
// upper: the tags' expressions are UPPER(field), else the plain field.
void CheckEveryTag(const std::string& what,
                   const std::vector<std::pair<std::string, std::string>>& tags,
                   bool upper = true) {
  auto key = [upper](const std::string& v) { return upper ? KeyOf(v, v.size()) : v; };
  SetDeleted(false);
  for (std::size_t t = 0; t < tags.size(); ++t) {
    ASSERT_TRUE(SetTagTo(tags[t].first)) << what << ": " << EngineError();
    std::vector<std::pair<std::string, std::uint32_t>> walked;
    for (GoTop(); !dEOF(); Skip()) walked.emplace_back(key(FieldGet(tags[t].second)), RecNo());
    SetTagTo("");
    std::vector<std::pair<std::string, std::uint32_t>> want;
    for (GoTop(); !dEOF(); Skip()) want.emplace_back(key(FieldGet(tags[t].second)), RecNo());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(walked, want) << what << " tag " << tags[t].first;
  }
}

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetEngine(); }
  void TearDown() override { testing::ResetEngine(); }
  ScratchDir dir_;
};

TEST_F(InteropTest, TablesMemosAndIndexesWeWriteReadBackElsewhere) {
  const std::string base = dir_ / "work";
  ASSERT_TRUE(CreateDBF(base, 'F', WorkProc));
  ASSERT_TRUE(Use(base, "WORK", true));
  ASSERT_TRUE(IndexOn(base + ".cdx", "Subj", "UPPER(SUBJ)", "", true, true));
  ASSERT_TRUE(IndexOn(base + ".cdx", "From", "UPPER(FROM)", "", true, true));
  const std::vector<std::string> froms = {"Ivan Petrov",
                                          "ivan petrov",
                                          "\x88\xa2\xa0\xad",
                                          "\xf0\xf1\xf3\xf5\xf7 x",
                                          "",
                                          std::string(25, 'Z'),
                                          "a  b",
                                          "\x9f"};
  const int kRecords = 600;
  for (int i = 0; i < kRecords; ++i) {
    Append();
    FieldPut("FROM", froms[static_cast<std::size_t>(i) % froms.size()]);
    FieldPut("SUBJ", "Subject \xe0\xe1 " + std::to_string((i * 7919) % 97));
    if (i % 5 != 0)
      FieldPut("DATE", "2023" + std::string(i % 2 ? "01" : "12") + "1" + std::to_string(i % 10));
    FieldPut("NEW", i % 2 ? "T" : "F");
    Replace();
    if (i % 3 == 0) {
      std::string text = "text " + std::to_string(i) + "\r\n";
      for (int k = 0; k < i % 40; ++k) text += static_cast<char>((k * 37 + i) % 256);
      MemoSave("TEXT", text.data(), static_cast<std::int32_t>(text.size()));
    }
    if (i % 7 == 0) {
      const std::string att(2000 + i, static_cast<char>('a' + i % 26));
      MemoSave("ATTACHME", att.data(), static_cast<std::int32_t>(att.size()));
    }
  }
  ASSERT_TRUE(EngineError().empty()) << EngineError();
  // The expected dump, as the independent readers will print it.
  std::ostringstream expected;
  std::map<std::string, std::vector<std::pair<std::string, std::uint32_t>>> orders;
  SetTagTo("");
  for (GoTop(); !dEOF(); Skip()) {
    const std::uint32_t rec = RecNo();
    const bool deleted = rec % 11 == 0;
    char text[4096], att[4096];
    std::int32_t text_len = sizeof text, att_len = sizeof att;
    MemoLoad("TEXT", text, text_len);
    MemoLoad("ATTACHME", att, att_len);
    const std::string date = RTrim(FieldGet("DATE"));
    expected << rec << '|' << (deleted ? '*' : ' ') << '|' << Hex(RTrim(FieldGet("FROM"))) << '|'
             << Hex(RTrim(FieldGet("SUBJ"))) << '|' << date << '|' << FieldGet("NEW") << '|'
             << Hex(std::string_view(text, static_cast<std::size_t>(text_len))) << '|'
             << Hex(std::string_view(att, static_cast<std::size_t>(att_len))) << '\n';
    orders["FROM"].emplace_back(KeyOf(FieldGet("FROM"), 25), rec);
    orders["SUBJ"].emplace_back(KeyOf(FieldGet("SUBJ"), 52), rec);
  }
  Use("", "", false);
  for (std::uint32_t rec = 11; rec <= kRecords; rec += 11) MarkDeleted(base + ".dbf", rec);
  testing::WriteAll(dir_ / "expected.txt", expected.str());

  int status = 0;
  const std::string out = RunCommand(
      "/usr/bin/python3 " + kScript + " read '" + base + ".dbf' '" + (dir_ / "expected.txt") + "'",
      &status);
  EXPECT_EQ(status, 0) << out;
  for (auto& [tag, entries] : orders) {
    std::sort(entries.begin(), entries.end());
    std::vector<std::uint32_t> want;
    for (const auto& e : entries) want.push_back(e.second);
    EXPECT_EQ(PerlWalk(base + ".cdx", tag), want) << tag;
  }
}

TEST_F(InteropTest, TableWrittenByPythonDbfOpensGetsTagsAndReadsBack) {
  const std::string base = dir_ / "made";
  int status = 0;
  const std::string out =
      RunCommand("/usr/bin/python3 " + kScript + " write '" + base + ".dbf'", &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_TRUE(Use(base, "", true)) << EngineError();
  ASSERT_TRUE(IndexOn(base + ".cdx", "FROM", "UPPER(FROM)", "", true, true)) << EngineError();
  ASSERT_TRUE(IndexOn(base + ".cdx", "SUBJ", "UPPER(SUBJ)", "", true, true)) << EngineError();
  const std::string names[] = {"Ivan", "anna", "\xf0ra", "\xef\xaa\xae\xa2", "Zed", ""};
  for (std::uint32_t i = 0; i < 200; ++i) {
    Go(i + 1);
    EXPECT_EQ(RTrim(FieldGet("FROM")), names[i % 6] + std::to_string(i % 5)) << i;
    char subj[16];
    std::snprintf(subj, sizeof subj, "subj %03u", (i * 37) % 200);
    EXPECT_EQ(RTrim(FieldGet("SUBJ")), subj);
    std::string memo;
    for (std::uint32_t k = 0; k < i % 4; ++k) memo += "memo " + std::to_string(i) + " ";
    char buf[256];
    std::int32_t cb = sizeof buf;
    MemoLoad("TEXT", buf, cb);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(cb)), memo) << i;
  }
  CheckEveryTag("python-dbf table", {{"FROM", "FROM"}, {"SUBJ", "SUBJ"}});
  // Our appends keep the foreign table and our tags right, for them too.
  for (int i = 0; i < 50; ++i) {
    Append();
    FieldPut("FROM", "added " + std::to_string(i % 7));
    FieldPut("SUBJ", "\xa0\xa1 " + std::to_string(i));
    Replace();
  }
  CheckEveryTag("python-dbf table after appends", {{"FROM", "FROM"}, {"SUBJ", "SUBJ"}});
  Use("", "", false);
  EXPECT_EQ(PerlWalk(base + ".cdx", "FROM").size(), 250u);
}

TEST_F(InteropTest, FoxProFixturesOpenAndTheirTagsWalkInOrder) {
  for (const char* f : {"rooms.dbf", "rooms.cdx"}) {
    fs::copy_file(kData + "/fixtures/foxpro/fox-rooms/" + f, dir_ / f);
  }
  ASSERT_TRUE(Use(dir_ / "rooms", "", true)) << EngineError();
  CheckEveryTag("rooms", {{"ROOMNAME", "ROOMNAME"}, {"FACILITY", "FACILITY"}}, false);
  // Tags with a FOR clause hold only their records.
  struct Case {
    const char* tag;
    std::size_t count;
  };
  for (const Case& c : {Case{"AUDIO", 13}, Case{"FILM", 6}, Case{"MAIN", 21}}) {
    ASSERT_TRUE(SetTagTo(c.tag));
    std::size_t n = 0;
    std::string last;
    for (GoTop(); !dEOF(); Skip(), ++n) {
      EXPECT_LE(last, FieldGet("ROOMNAME")) << c.tag;
      last = FieldGet("ROOMNAME");
    }
    EXPECT_EQ(n, c.count) << c.tag;
  }
  // We cannot keep FOR tags right, so the table is not changed.
  const std::string before = ReadAll(dir_ / "rooms.dbf");
  ClearEngineError();
  Append();
  EXPECT_NE(EngineError().find("FOR"), std::string::npos) << EngineError();
  EXPECT_EQ(ReadAll(dir_ / "rooms.dbf"), before);

  for (const char* f : {"employees.dbf", "employees.CDX", "employees.FPT"}) {
    fs::copy_file(kData + "/fixtures/foxpro/vfp-employees/" + f, dir_ / f);
  }
  ASSERT_TRUE(Use(dir_ / "employees", "", true)) << EngineError();
  ASSERT_TRUE(SetTagTo("LASTNAME"));
  std::vector<std::uint32_t> recs;
  for (GoTop(); !dEOF(); Skip()) recs.push_back(RecNo());
  EXPECT_EQ(recs, (std::vector<std::uint32_t>{3, 1, 2}));
  Go(1);
  EXPECT_EQ(MemoSize("ADDRESS"), 18u) << EngineError();
}

TEST_F(InteropTest, ForeignBaseOpensWalksAndTakesAppends) {
  const fs::path src = kData + "/fixtures/foreign-base/base";
  for (const auto& e : fs::directory_iterator(src))
    fs::copy_file(e.path(), dir_ / e.path().filename().string());
  for (const char* area : {"ASM", "CPP", "PASCAL"}) {
    ASSERT_TRUE(Use(dir_ / area, area, true)) << EngineError();
    EXPECT_EQ(EngineError(), "");
    CheckEveryTag(area, {{"FROM", "FROM"}, {"SUBJ", "SUBJ"}});
  }
  ASSERT_TRUE(Use(dir_ / "TOVEK", "AREAS", true)) << EngineError();
  CheckEveryTag("TOVEK", {{"AREADESCR", "AREA"}, {"AREAID", "FILENAME"}});

  const std::string area = "PASCAL";
  ASSERT_TRUE(Select(area));
  for (int i = 0; i < 300; ++i) {
    Append();
    FieldPut("FROM", i % 3 ? "\xf1\xf3 appended " + std::to_string(i % 17) : "");
    FieldPut("SUBJ", "\xe0 subject " + std::to_string((i * 13) % 41));
    Replace();
    const std::string memo = "attached " + std::to_string(i);
    if (i % 10 == 0) MemoSave("ATTACHME", memo.data(), static_cast<std::int32_t>(memo.size()));
  }
  Go(5);
  FieldPut("SUBJ", "changed");
  Replace();
  ASSERT_TRUE(EngineError().empty()) << EngineError();
  CheckEveryTag("PASCAL after appends", {{"FROM", "FROM"}, {"SUBJ", "SUBJ"}});
  Use("", "", false);
  // Reopened from disk, and walked by XBase::Index as well.
  ASSERT_TRUE(Use(dir_ / area, "WORK", true));
  CheckEveryTag("PASCAL reopened", {{"FROM", "FROM"}, {"SUBJ", "SUBJ"}});
  ASSERT_TRUE(SetTagTo("SUBJ"));
  std::vector<std::uint32_t> ours;
  for (GoTop(); !dEOF(); Skip()) ours.push_back(RecNo());
  EXPECT_EQ(ours.size(), 360u);
  EXPECT_EQ(PerlWalk(dir_ / "PASCAL.cdx", "SUBJ"), ours);
}

}  // namespace
}  // namespace tov
