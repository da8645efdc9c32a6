// Writing update packets, read back by an independent table reader (dbfread)
// and an independent implode decoder (StormLib).
#include "packer/packet.h"

#include <StormLib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "packer/packer_test_util.h"
#include "packer/source.h"

namespace tov::packer {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Each entry in fields is one "NAME TYPE LENGTH" line. Each record maps a field name to its raw
// bytes.
struct Table {
  std::vector<std::string> fields;  // "NAME TYPE LENGTH"
  std::vector<std::map<std::string, std::string>> records;
};

// A lone "-" stands for an empty value; otherwise each pair of hex digits becomes one byte, so
// "4142" gives "AB". An odd last digit is ignored.
std::string FromHex(const std::string& hex) {
  if (hex == "-") return {};
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Reads the table through tests/packer/dump_packet.py; fails the test when
// the reader is missing or refuses the file.
Table ReadWithDbfread(const fs::path& dbf) {
  // The path is placed in single quotes, so it must not contain one. stderr is merged so a failure
  // message shows the reader's error.
  const std::string cmd =
      "/usr/bin/python3 " TOV_SOURCE_DIR "/tests/packer/dump_packet.py '" + dbf.string() + "' 2>&1";
  Table t;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << cmd;
    return t;
  }
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose returns the command's exit status, and anything other than 0 means the reader failed.
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << "dbfread (python3-dbfread) failed:\n" << out;
  std::size_t pos = 0;
  // A "FIELD" line adds a field and "RECORD" opens a record. Any other "NAME HEX" line fills the
  // last record, and lines before the first record are ignored.
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("FIELD ", 0) == 0) {
      t.fields.push_back(line.substr(6));
    } else if (line == "RECORD") {
      t.records.emplace_back();
    } else if (const auto sp = line.find(' '); sp != std::string::npos && !t.records.empty()) {
      t.records.back()[line.substr(0, sp)] = FromHex(line.substr(sp + 1));
    }
  }
  return t;
}

// out_size carries the 70000-byte capacity in and the unpacked length out. The input is copied
// because SCompExplode takes a non-const pointer. Nonzero means success, and an empty string is
// returned otherwise.
std::string Explode(const std::string& packed) {
  std::vector<char> out(70000);
  int out_size = static_cast<int>(out.size());
  std::string in = packed;
  const int ok = SCompExplode(out.data(), &out_size, in.data(), static_cast<int>(in.size()));
  EXPECT_NE(ok, 0) << "StormLib could not explode the stored text";
  return ok ? std::string(out.data(), out_size) : std::string();
}

// Two areas with three snippets in all. s2 and s3 start as copies of s1 and then change their
// file, subject and project; s2 also gets the attachment, and s3 gets a one-byte text. Dates are
// given in YYYYMMDD form.
SourceTree SampleTree(const fs::path& dir, const std::string& attachment_bytes) {
  WriteFile(dir / "tool.zip", attachment_bytes);
  SourceTree tree;
  AreaSource a;
  a.id = "CPP";
  a.descr = "C \xA8 C++";  // "C и C++"
  SnippetSource s1;
  s1.file = dir / "one.txt";
  s1.from = "\x88\xA2\xA0\xAD";  // Иван
  s1.addr = "2:5020/1.2";
  s1.subj = "First";
  s1.date = "19991231";
  s1.added = "20000101";
  s1.project = "ONE";
  // Long enough and repetitive, so that the packed form uses matches.
  for (int i = 0; i < 200; ++i)
    s1.text += "line " + std::to_string(i % 7) + " \xF0\xAB\xAA\xA0\r\n";
  SnippetSource s2 = s1;
  s2.file = dir / "two.txt";
  s2.subj = "Second";
  s2.project = "TOOL.ZIP";
  s2.attachment = dir / "tool.zip";
  s2.text = "{>$ABOUT}\r\nshort\r\n";
  a.snippets = {s1, s2};
  AreaSource b;
  b.id = "ASM";
  b.descr = "Assembler";
  SnippetSource s3 = s1;
  s3.file = dir / "three.txt";
  s3.subj = "Third";
  s3.project = "THREE";
  s3.text = "x";
  b.snippets = {s3};
  tree.areas = {a, b};
  return tree;
}

// Every field, text and attachment of the three records is checked through the external reader, in
// tree order. Each text must start with the two-byte header and unpack back to the source through
// StormLib.
TEST(WritePacket, AnIndependentReaderGetsBackEveryFieldTextAndAttachment) {
  TempDir dir;
  // The explicit length keeps the zero byte, where the plain C-string constructor would stop.
  const std::string attachment("PK\x03\x04\x00\x1A\xFF binary\r\n tail", 20);
  const SourceTree tree = SampleTree(dir.path(), attachment);
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  // WritePacket reports a count through this out-parameter, and only that it is non-zero is
  // checked.
  std::size_t packed = 0;
  const Status st = WritePacket(tree, out, false, &packed);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_GT(packed, 0u);

  const std::string dbf = ReadFile(out / "TOVEK00.dbf");
  ASSERT_FALSE(dbf.empty());
  EXPECT_EQ(static_cast<unsigned char>(dbf[0]), 0xF5);  // FoxPro table with memo
  EXPECT_TRUE(fs::exists(out / "TOVEK00.fpt"));

  const Table t = ReadWithDbfread(out / "TOVEK00.dbf");
  const std::vector<std::string> fields = {
      "FROM C 25", "ADDR C 35",     "SUBJ C 52", "DATE D 8",     "APDATE D 8", "PROJECT C 12",
      "TEXT M 10", "ATTACHME M 10", "NEW L 1",   "FILENAME C 8", "AREA C 52"};
  EXPECT_EQ(t.fields, fields);
  ASSERT_EQ(t.records.size(), 3u);

  const SnippetSource* expected[] = {&tree.areas[0].snippets[0], &tree.areas[0].snippets[1],
                                     &tree.areas[1].snippets[0]};
  const AreaSource* areas[] = {&tree.areas[0], &tree.areas[0], &tree.areas[1]};
  for (int i = 0; i < 3; ++i) {
    const auto& r = t.records[i];
    const SnippetSource& s = *expected[i];
    SCOPED_TRACE("record " + std::to_string(i + 1));
    EXPECT_EQ(r.at("FROM"), s.from);
    EXPECT_EQ(r.at("ADDR"), s.addr);
    EXPECT_EQ(r.at("SUBJ"), s.subj);
    EXPECT_EQ(r.at("DATE"), s.date);
    EXPECT_EQ(r.at("APDATE"), s.added);
    EXPECT_EQ(r.at("PROJECT"), s.project);
    // Every record written is marked new.
    EXPECT_EQ(r.at("NEW"), "T");
    EXPECT_EQ(r.at("FILENAME"), areas[i]->id);
    EXPECT_EQ(r.at("AREA"), areas[i]->descr);
    const std::string& stored = r.at("TEXT");
    ASSERT_GE(stored.size(), 2u);
    EXPECT_EQ(stored.substr(0, 2), std::string("\x00\x06", 2));  // binary, 4 KB dictionary
    EXPECT_EQ(Explode(stored), s.text);
    EXPECT_EQ(r.at("ATTACHME"), s.attachment.empty() ? "" : attachment);
  }
  // The repetitive text really was compressed.
  EXPECT_LT(t.records[0].at("TEXT").size(), expected[0]->text.size() / 4);
}

// A packet whose names differ only in letter case still counts as existing. Without force,
// WritePacket refuses it and leaves both files untouched; with force, it replaces them with a
// valid table of three records.
TEST(WritePacket, RefusesAnExistingPacketUnlessForced) {
  TempDir dir;
  const SourceTree tree = SampleTree(dir.path(), "zip");
  const fs::path out = dir.path() / "out";
  // A packet from elsewhere, in other letter case.
  WriteFile(out / "tovek00.DBF", "old table");
  WriteFile(out / "Tovek00.fpt", "old memo");

  Status st = WritePacket(tree, out, false);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("use --force to replace it"), std::string::npos) << st.message();
  EXPECT_EQ(ReadFile(out / "tovek00.DBF"), "old table");
  EXPECT_EQ(ReadFile(out / "Tovek00.fpt"), "old memo");

  st = WritePacket(tree, out, true);
  ASSERT_TRUE(st.ok()) << st.message();
  const std::vector<fs::path> files = ExistingPacketFiles(out);
  ASSERT_EQ(files.size(), 2u);
  // The .dbf is picked by its extension, so the order of the returned paths does not matter.
  const Table t = ReadWithDbfread(files[0].extension() == ".dbf" ? files[0] : files[1]);
  EXPECT_EQ(t.records.size(), 3u);
}

// The attachment disappears after the tree is built. WritePacket must fail, name the snippet file
// in its message and leave no packet files in out.
TEST(WritePacket, AFailureHalfWayLeavesNoPacketBehind) {
  TempDir dir;
  const SourceTree tree = SampleTree(dir.path(), "zip bytes");
  fs::remove(dir.path() / "tool.zip");  // gone between reading and packing
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  const Status st = WritePacket(tree, out, false);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("two.txt: the attachment"), std::string::npos) << st.message();
  EXPECT_NE(st.message().find("could not be stored"), std::string::npos) << st.message();
  EXPECT_TRUE(ExistingPacketFiles(out).empty());
}

// The packet is written straight into the folder and holds the full 11-field layout with no
// records.
TEST(WritePacket, AnEmptyTreeGivesAnEmptyPacket) {
  TempDir dir;
  const Status st = WritePacket(SourceTree{}, dir.path(), false);
  ASSERT_TRUE(st.ok()) << st.message();
  const Table t = ReadWithDbfread(dir.path() / "TOVEK00.dbf");
  EXPECT_EQ(t.fields.size(), 11u);
  EXPECT_TRUE(t.records.empty());
}

}  // namespace
}  // namespace tov::packer
