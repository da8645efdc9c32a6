/*
 * Tests reading settings files line by line, normalising directory settings, finding the settings
 * file, and the stop and exit paths. StderrIo sends all console output to standard error so death
 * tests can match it against patterns. Each test installs StderrIo and resets every setting first,
 * so a case's expected value can come only from its own file.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "console/io.h"
#include "testing/testing.h"

namespace tov {
namespace {

namespace fs = std::filesystem;

// Console output to standard error, so that death tests can match it.
class StderrIo : public ConsoleIo {
 public:
  // Not a terminal, no input (ReadKey reports end of input), a fixed screen size; every other
  // console call does nothing.
  bool OutputIsTerminal() override { return false; }
  bool InputIsTerminal() override { return false; }
  void WriteOutput(std::string_view bytes) override {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  }
  int ReadKey() override { return kEndOfInput; }
  void SetRawInput(bool) override {}
  void WindowSize(int& c, int& r) override { c = kScreenCols, r = kScreenRows; }
  void EnterFullScreen() override {}
  void LeaveFullScreen(bool) override {}
  void SetCursorVisible(bool) override {}
  void SetColor(std::uint8_t) override {}
};

void ResetSettings() {
  for (std::string* s : {&ConfigFile, &BaseDir, &ListDir, &ExtractDir, &ImportDir, &MirtuDir,
                         &Lastupdate, &IndexHeader, &IndexFooter, &IndexRecord, &AreaHeader,
                         &AreaFooter, &AreaRecord, &MsgHeader, &AreaList, &AreaBase}) {
    s->clear();
  }
  AreaOrder = MsgOrder = 0;
  // SnipetsPerPage starts at 10 here, but a failed number parse yields 0 rather than this value
  // (see the "25x" case).
  SnipetsPerPage = 10;
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old console is kept so TearDown can put it back for the following tests.
    old_io_ = SetConsoleIo(&io_);
    Dos_Mode();
    ResetSettings();
  }
  void TearDown() override {
    SetConsoleIo(old_io_);
    // A test may have taken the write permission away; the scratch folder
    // is removed with everything in it.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
  }
  // A failed write is only an expectation, so the test goes on and fails later at the read.
  std::string Ini(const std::string& text, const std::string& name = "TEST.INI") {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(testing::WriteAll(path, text)) << path;
    return path;
  }
  static std::string Slurp(const std::string& path) { return testing::ReadAll(path); }

  testing::ScratchDir scratch_;
  // Must stay declared after scratch_, which is constructed first.
  std::string dir_ = scratch_.path();
  StderrIo io_;
  ConsoleIo* old_io_ = nullptr;
};

TEST_F(ConfigTest, GrammarLineByLine) {
  struct Case {
    std::string text;
    std::string* setting;
    std::string want;
  } cases[] = {
      {"BaseDir = C:\\SNIPS\\  // path to the bases\r\n", &BaseDir, "C:\\SNIPS\\"},
      {"BaseDir = OLD\r\nBaseDir =\r\n", &BaseDir, "OLD"},
      {"BaseDir = OLD\r\nBaseDir = ; old\r\n", &BaseDir, "OLD"},
      {"ListDir = C:\\WWW;C:\\OLD\r\n", &ListDir, "C:\\WWW"},
      {"ListDir = C:\\A&&B\r\n", &ListDir, "C:\\A"},
      {"ListDir = a ; b // c\r\n", &ListDir, "a"},
      {"LastUpdate = ABCDEFGHIJKLMNOP\r\n", &Lastupdate, "ABCDEFGHIJKL"},
      {"Base Dir = X\r\n", &BaseDir, ""},
      {"BaseDir\t= X\r\n", &BaseDir, ""},
      {"  basedir   =   Mixed Case Value  \r\n", &BaseDir, "Mixed Case Value"},
      {"AreaList = first\r\n[ Other ]\r\nAREALIST = second\r\n", &AreaList, "second"},
      {"AreaList = x = y\r\n", &AreaList, "x = y"},
      {"AreaHeader = last line without line break", &AreaHeader, "last line without line break"},
      {"AreaFooter = unix\nAreaRecord = lf\n", &AreaFooter, "unix"},
      {"MsgHeader = old mac\rIndexHeader = cr\r", &MsgHeader, "old mac"},
      {"IndexFooter = dos\r\n\x1A"
       "IndexFooter = after ctrl z\r\n",
       &IndexFooter, "dos"},
      {"IndexRecord = INDEX.REC\x1A", &IndexRecord, "INDEX.REC"},
      {"MirtuDir = D:\\COLL\r\n", &MirtuDir, "D:\\COLL"},
      {"EDITOR = x\r\nMsgFooter = y\r\nDocDir = z\r\n", &BaseDir, ""},
      {"", &BaseDir, ""},
      {"; only a comment\r\n// another\r\n&& third = x\r\n", &BaseDir, ""},
      {"BaseDir = " + std::string(300, 'x') + "\r\n", &BaseDir, std::string(245, 'x')},
  };
  for (Case& c : cases) {
    ResetSettings();
    CONFIG(Ini(c.text));
    EXPECT_EQ(*c.setting, c.want) << c.text;
  }
  // Only the line after a CR LF pair is a new line.
  ResetSettings();
  // Both keys of the LF-only file and of the CR-only file are read, so a lone LF or CR also starts
  // a new line.
  CONFIG(Ini("AreaFooter = unix\nAreaRecord = lf\n"));
  EXPECT_EQ(AreaRecord, "lf");
  ResetSettings();
  CONFIG(Ini("MsgHeader = old mac\rIndexHeader = cr\r"));
  EXPECT_EQ(IndexHeader, "cr");
}

TEST_F(ConfigTest, NumbersAndDefaults) {
  struct Case {
    std::string text;
    std::int16_t* setting;
    std::int16_t want;
  } cases[] = {
      {"snipets = 25\r\n", &SnipetsPerPage, 25},
      {"Snipets = 25x\r\n", &SnipetsPerPage, 0},
      {"Snipets = $19\r\n", &SnipetsPerPage, 25},
      {"Snipets = -3\r\n", &SnipetsPerPage, -3},
      {"Snipets = 100000\r\n", &SnipetsPerPage, 32767},
      {"AreaOrder = 2\r\n", &AreaOrder, 2},
      {"AreaOrder = -1\r\n", &AreaOrder, -1},
      {"AreaOrder = abc\r\n", &AreaOrder, 0},
      {"MsgOrder = -99999\r\n", &MsgOrder, -32768},
      {"MsgOrder = 1 // by author\r\n", &MsgOrder, 1},
      {"MsgOrder = \r\n", &MsgOrder, 0},
  };
  for (Case& c : cases) {
    ResetSettings();
    CONFIG(Ini(c.text));
    EXPECT_EQ(*c.setting, c.want) << c.text;
  }
}

TEST_F(ConfigTest, SetPublicVarNormalisesDirectories) {
  struct Case {
    std::string text;
    std::string base, mirtu, list, extract, import;
  } cases[] = {
      {"BaseDir = C:\\SNIPS\\  // bases\r\nMirtuDir = D:\\COLL\r\n", "C:\\SNIPS", "D:\\COLL\\", "",
       "", ""},
      {"MirtuDir = D:\\COLL\\\r\nBaseDir = C:\\\r\n", "C:", "D:\\COLL\\", "", "", ""},
      {"ListDir = www\\\\\r\nExtractDir = ex\\\r\nImportDir = im\r\n", "", "", "www\\", "ex", "im"},
      {"BaseDir = \\\r\n", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    ResetSettings();
    SetPublicVar(Ini(c.text));
    EXPECT_EQ(BaseDir, c.base) << c.text;
    EXPECT_EQ(MirtuDir, c.mirtu) << c.text;
    EXPECT_EQ(ListDir, c.list) << c.text;
    EXPECT_EQ(ExtractDir, c.extract) << c.text;
    EXPECT_EQ(ImportDir, c.import) << c.text;
    // SetPublicVar is expected to fill AreaBase with "TOVEK" and to keep the full path it was
    // given in ConfigFile.
    EXPECT_EQ(AreaBase, "TOVEK");
    EXPECT_EQ(ConfigFile, dir_ + "/TEST.INI");
  }
  // After the cases, the console colour must be left at 0x13.
  EXPECT_EQ(CurrentColor(), 0x13);
}

TEST_F(ConfigTest, UpperCaseFileFoundByAnyCase) {
  Ini("AreaList = AREAS.LST\r\n", "READER.INI");
  // A backslash separator and a lowercase name must still find READER.INI; ConfigFile keeps the
  // name as it was given.
  SetPublicVar(dir_ + "\\reader.ini");
  EXPECT_EQ(AreaList, "AREAS.LST");
  EXPECT_EQ(ConfigFile, dir_ + "\\reader.ini");
}

TEST_F(ConfigTest, EmptyNameReadsTheFileBesideTheProgram) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  // An empty name means the running executable's path with ".INI" appended.
  const std::string ini = std::string(exe, static_cast<std::size_t>(n)) + ".INI";
  ASSERT_TRUE(testing::WriteAll(ini, "AreaList = beside\r\n"));
  SetPublicVar("");
  // Removed right after the call, before any expectation can fail, so no file is left beside the
  // test binary.
  std::remove(ini.c_str());
  EXPECT_EQ(ConfigFile, ini);
  EXPECT_EQ(AreaList, "beside");
}

TEST_F(ConfigTest, MissingFileStopsWithStatusOne) {
  const std::string name = dir_ + "/NOPE.INI";
  EXPECT_EXIT(
      {
        SetConsoleIo(&io_);
        SetPublicVar(name);
      },
      ::testing::ExitedWithCode(1), "^\n\\*\\*\\* File " + name + " not found!\n");
}

TEST_F(ConfigTest, DirectoryStopsWithOpenError) {
  const std::string name = dir_ + "/TOV2HTM.INI";
  // A folder with the settings file's name exists but cannot be read as a file, which yields "Open
  // error" and status 1.
  fs::create_directory(name);
  EXPECT_EXIT(
      {
        SetConsoleIo(&io_);
        SetPublicVar(name);
      },
      ::testing::ExitedWithCode(1), "^\\*\\*\\* Open error of \"" + name + "\"\n");
}

TEST_F(ConfigTest, ExitReaderRunsOnceAndRestoresColour) {
  EXPECT_EXIT(
      {
        SetConsoleIo(&io_);
        SetTextAttr(0x13);
        Write("half");
        ExitReader();
        ExitReader();
        std::fprintf(stderr, "[%02X %d]", CurrentColor(), WhereX());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^half\n\\[07 5\\]$");
}

}  // namespace
}  // namespace tov
