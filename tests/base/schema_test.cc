// Work directories and opening/creating the base's tables, with prompt
// answers fed to standard input as bytes ('\r' yes, ESC no).
#include "base/schema.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "config/settings.h"
#include "engine/cdx.h"
#include "workarea/dbapi.h"
#include "workarea/workarea_support.h"

namespace tov {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::ScratchDir;

// Runs body in a child process whose standard input reads `answers` and
// then ends, and whose standard output goes to *out. The console's key
// reader remembers the end of input, so every prompting run gets its own
// process. Returns the child's exit status (body's result, or the status of
// Halt).
int RunPrompting(const ScratchDir& dir, const std::string& answers,
                 const std::function<int()>& body, std::string* out = nullptr) {
  const std::string in_file = dir / "stdin.txt";
  const std::string out_file = dir / "stdout.txt";
  testing::WriteAll(in_file, answers);
  // Flushed before fork, so output still buffered in the parent is not written a second time by
  // the child.
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(in_file.c_str(), O_RDONLY);
    const int o = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Status 99 marks a failed redirection, before body runs.
    if (in < 0 || o < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0) ::_exit(99);
    const int rc = body();
    std::fflush(stdout);
    // The tables are closed as a program's end closes them: what they keep
    // in memory is written.
    for (int area = 1; area <= kWorkAreas; ++area) {
      SelectArea(area);
      Use("", "", false);
    }
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out != nullptr) *out = ReadAll(out_file);
  // A child ended by a signal reports 128. Otherwise only the low 8 bits of body's result survive
  // as the exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one byte after each hit, so overlapping hits count: "aa" occurs 3 times in
  // "aaaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> TagNames(const std::string& cdx_path) {
  std::unique_ptr<engine::CdxFile> cdx;
  std::vector<std::string> names;
  // An index that cannot be opened gives an empty list. Each tag reads as NAME=EXPRESSION.
  if (!engine::CdxFile::Open(cdx_path, false, &cdx).ok()) return names;
  for (const auto& t : cdx->Tags()) names.push_back(t.name + "=" + t.expression);
  return names;
}

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetEngine();
    // Each directory lies two or three levels below the scratch root, so making it also needs its
    // missing parents.
    BaseDir = dir_ / "snips/base";
    ImportDir = dir_ / "in/import";
    ExtractDir = dir_ / "out/x/extract";
    AreaOrder = 1;
    MsgOrder = 2;
  }
  void TearDown() override { testing::ResetEngine(); }
  ScratchDir dir_;
};

TEST_F(SchemaTest, EmptyDiskAsksThreeTimesAndCreatesEveryLevel) {
  // Three carriage returns answer yes to one prompt per directory, and each directory must be
  // asked about exactly once.
  std::string out;
  EXPECT_EQ(RunPrompting(
                dir_, "\r\r\r", [] { return CheckWorkPath() ? 0 : 2; }, &out),
            0);
  for (const std::string* d : {&BaseDir, &ImportDir, &ExtractDir}) {
    EXPECT_TRUE(fs::is_directory(*d)) << *d;
    EXPECT_EQ(Occurrences(out, "Directory \"" + *d + "\" not exists. Create it?"), 1u) << out;
  }
  // Now everything exists: nothing is asked.
  EXPECT_EQ(RunPrompting(
                dir_, "", [] { return CheckWorkPath() ? 0 : 2; }, &out),
            0);
  EXPECT_EQ(out.find("Create it?"), std::string::npos) << out;
}

TEST_F(SchemaTest, RefusalStopsAtTheFirstDirectory) {
  struct Case {
    const char* answers;
    bool base_exists_as_file;
  };
  // Three runs: an ESC, input that ends at once, and an ESC after BaseDir was made a plain file.
  // Each must fail with status 2 and never reach ExtractDir.
  for (const Case& c : {Case{"\x1b", false}, Case{"", false}, Case{"\x1b", true}}) {
    ScratchDir dir;
    BaseDir = dir / "base";
    ImportDir = dir / "import";
    ExtractDir = dir / "extract";
    if (c.base_exists_as_file) testing::WriteAll(BaseDir, "x");
    std::string out;
    EXPECT_EQ(RunPrompting(
                  dir, c.answers, [] { return CheckWorkPath() ? 0 : 2; }, &out),
              2);
    EXPECT_NE(out.find("Sorry, No work directories :-("), std::string::npos) << out;
    // A file of the directory's name counts as existing: the next one is asked.
    const std::string asked = c.base_exists_as_file ? ImportDir : BaseDir;
    EXPECT_NE(out.find("\"" + asked + "\" not exists"), std::string::npos) << out;
    if (c.base_exists_as_file) {
      EXPECT_EQ(out.find("\"" + BaseDir + "\""), std::string::npos) << out;
    }
    EXPECT_EQ(out.find(ExtractDir), std::string::npos) << "not asked after a refusal: " << out;
    EXPECT_FALSE(fs::exists(ExtractDir));
  }
}

TEST_F(SchemaTest, FreshMainTableIsCreatedAfterAskingWithBothTags) {
  // Orders 0 to 2 are expected back as the active order, while 7, out of range, expects order 0.
  for (int order : {0, 1, 2, 7}) {
    fs::remove_all(BaseDir);
    fs::create_directories(BaseDir);
    AreaOrder = static_cast<std::int16_t>(order);
    std::string out;
    const int rc = RunPrompting(
        dir_, "\r",
        [] {
          OpenMainBase("TOVEK", "AREAS");
          if (!Select("AREAS")) return 3;
          return IndexCurrentOrder();  // the order number, as the exit status
        },
        &out);
    EXPECT_EQ(rc, order <= 2 ? order : 0) << out;
    EXPECT_NE(out.find(" Create " + BaseDir + "\\TOVEK? "), std::string::npos) << out;
    EXPECT_EQ(TagNames(BaseDir + "/TOVEK.cdx"),
              (std::vector<std::string>{"AREADESCR=UPPER(AREA)", "AREAID=UPPER(FILENAME)"}));
    const std::string dbf = ReadAll(BaseDir + "/TOVEK.dbf");
    EXPECT_EQ(dbf.size(), 194u);
    // Byte 28 of the table header is its flags byte. It is expected to be 1 once the index with
    // both tags exists, and CreateWorkBase below expects 0 there after removing the index.
    EXPECT_EQ(dbf[28], 1);
  }
  // Existing table: no question; exact matching and hidden deleted records.
  const int rc = RunPrompting(dir_, "", [] {
    OpenMainBase("TOVEK", "AREAS");
    Append();
    FieldPut("FILENAME", "cpp");
    Replace();
    SetOrderTo(2);
    // Only FILENAME is filled, so a hit on CPP comes through the upper-cased FILENAME tag. The
    // miss on CP shows that a partial key does not match.
    Find("CP");
    if (Found()) return 4;
    Find("CPP");
    return Found() ? 0 : 5;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(SchemaTest, RefusingTheMainTableEndsWithStatusOne) {
  fs::create_directories(BaseDir);
  std::string out;
  EXPECT_EQ(RunPrompting(
                dir_, "\x1b",
                [] {
                  // The refusal ends the child with status 1 before the body's return 0 is
                  // reached.
                  OpenMainBase("TOVEK", "AREAS");
                  return 0;
                },
                &out),
            1);
  EXPECT_NE(out.find("Sorry, can't work without \"" + BaseDir + "\\TOVEK\"..."), std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(BaseDir + "/TOVEK.dbf"));
}

TEST_F(SchemaTest, MissingWorkTableIsCreatedSilentlyAndDeletedIndexRebuilt) {
  fs::create_directories(BaseDir);
  std::string out;
  ASSERT_EQ(RunPrompting(
                dir_, "",
                [] {
                  // Runs with no input: creating a missing work table must not prompt, so standard
                  // output stays empty.
                  if (!OpenWorkBase("cpp", "WORK")) return 2;
                  if (IndexCurrentOrder() != 2) return 3;
                  for (const char* subj : {"b", "a", "c"}) {
                    Append();
                    FieldPut("SUBJ", subj);
                    Replace();
                  }
                  return 0;
                },
                &out),
            0);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(fs::exists(BaseDir + "/cpp.fpt"));
  EXPECT_EQ(TagNames(BaseDir + "/cpp.cdx"),
            (std::vector<std::string>{"FROM=UPPER(FROM)", "SUBJ=UPPER(SUBJ)"}));
  // From here the test runs in its own process. Removing the index makes OpenWorkBase rebuild it.
  fs::remove(BaseDir + "/cpp.cdx");
  ASSERT_TRUE(OpenWorkBase("cpp", "WORK"));
  EXPECT_TRUE(fs::exists(BaseDir + "/cpp.cdx"));
  std::vector<std::uint32_t> recs;
  for (GoTop(); !dEOF(); Skip()) recs.push_back(RecNo());
  // Records 1, 2 and 3 hold b, a and c, so walking the rebuilt SUBJ order (message order 2) gives
  // 2, 1, 3.
  EXPECT_EQ(recs, (std::vector<std::uint32_t>{2, 1, 3}));
  Use("", "", false);
  // Message order 3 is beyond the two tags, so the table is expected to open in record order,
  // order 0.
  MsgOrder = 3;
  ASSERT_TRUE(OpenWorkBase("cpp", "WORK"));
  EXPECT_EQ(IndexCurrentOrder(), 0);
  // Creating the table again removes the old index and clears the flag.
  Use("", "", false);
  CreateWorkBase(BaseDir + "\\cpp");
  EXPECT_FALSE(fs::exists(BaseDir + "/cpp.cdx"));
  EXPECT_EQ(ReadAll(BaseDir + "/cpp.dbf")[28], 0);
}

TEST_F(SchemaTest, IndexLackingATagGetsIt) {
  fs::create_directories(BaseDir);
  // A work table whose index got only its first tag before the process died.
  CreateWorkBase(BaseDir + "\\asm");
  ASSERT_TRUE(Use(BaseDir + "\\asm", "WORK", true));
  ASSERT_TRUE(IndexOn(BaseDir + "\\asm.cdx", "Subj", "UPPER(SUBJ)", "", true, true));
  Use("", "", false);
  ASSERT_EQ(TagNames(BaseDir + "/asm.cdx"), (std::vector<std::string>{"SUBJ=UPPER(SUBJ)"}));
  // Reopening must add the missing FROM tag and still honour message order 1.
  MsgOrder = 1;
  ASSERT_TRUE(OpenWorkBase("asm", "WORK"));
  EXPECT_EQ(IndexCurrentOrder(), 1);
  Use("", "", false);
  EXPECT_EQ(TagNames(BaseDir + "/asm.cdx"),
            (std::vector<std::string>{"FROM=UPPER(FROM)", "SUBJ=UPPER(SUBJ)"}));
}

TEST_F(SchemaTest, UnsafeAreaIdentifiersAreRefused) {
  fs::create_directories(BaseDir);
  ASSERT_TRUE(OpenWorkBase("ok", "WORK"));
  const int area = CurrentArea();
  // Empty, parent-directory, separator, drive-prefixed, control-character and embedded '..'
  // identifiers. Each must be refused with an error printed and the selected area left as it was.
  const std::string kBad[] = {"",    "..", "../evil", "a/b", "a\\b", "c:evil", std::string("a\x01"),
                              "x..y"};
  for (const std::string& id : kBad) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(OpenWorkBase(id, "BAD")) << id;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error"), std::string::npos) << id;
    EXPECT_EQ(CurrentArea(), area) << id;
  }
  // Nothing may be created outside BaseDir, and inside it only the files of the valid table ok.
  EXPECT_FALSE(fs::exists(dir_ / "snips/evil.dbf"));
  for (const auto& e : fs::directory_iterator(BaseDir)) {
    EXPECT_EQ(e.path().stem(), "ok") << e.path();
  }
}

TEST(SchemaFieldsTest, FieldProceduresGiveTheTablesInOrder) {
  std::string name;
  char type = 0;
  int len = 0, dec = 0;
  std::string fields;
  // Walks each procedure from field 1 until it returns false or an empty name, joining name, type
  // and length.
  for (int n = 1; WorkFieldProc(n, name, type, len, dec) && !name.empty(); ++n) {
    fields += name + type + std::to_string(len) + " ";
  }
  EXPECT_EQ(fields,
            "FROMC25 ADDRC35 SUBJC52 DATED8 APDATED8 PROJECTC12 TEXTM10 ATTACHMEM10 NEWL1 ");
  fields.clear();
  for (int n = 1; MainFieldProc(n, name, type, len, dec) && !name.empty(); ++n) {
    fields += name + type + std::to_string(len) + " ";
  }
  EXPECT_EQ(fields, "AREAC69 FILENAMEC8 LASTREADN6 LASTORDERN1 MSGCOUNTN10 ");
}

}  // namespace
}  // namespace tov
