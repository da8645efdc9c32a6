/*
 * Tests the config writer against a scratch directory: each test sets the settings globals, calls
 * WriteCONFIG, and checks the rewritten file line by line, the backup copy beside it, the console
 * messages, and the exit status when the file can't be opened. CaptureIo stands in for the console
 * connection, so messages collect in a string, or also go to stderr inside death tests. SetUp
 * installs it and gives every global a known value. TearDown puts the previous connection back and
 * returns the owner's permissions on the scratch folder. Lines splits the written text on CR LF.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "console/console.h"
#include "console/io.h"
#include "testing/testing.h"

namespace tov {
namespace {

namespace fs = std::filesystem;

// Reports no terminal on either side, so the writer's messages arrive as plain text; ReadKey
// answers end of input at once.
class CaptureIo : public ConsoleIo {
 public:
  std::string output;
  bool to_stderr = false;
  bool OutputIsTerminal() override { return false; }
  bool InputIsTerminal() override { return false; }
  void WriteOutput(std::string_view bytes) override {
    // Inside EXPECT_EXIT the code runs in a child process whose string is lost, so the message is
    // also copied to stderr, which is what the exit pattern is matched against.
    if (to_stderr) std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    output.append(bytes);
  }
  int ReadKey() override { return kEndOfInput; }
  void SetRawInput(bool) override {}
  void WindowSize(int& c, int& r) override { c = kScreenCols, r = kScreenRows; }
  void EnterFullScreen() override {}
  void LeaveFullScreen(bool) override {}
  void SetCursorVisible(bool) override {}
  void SetColor(std::uint8_t) override {}
};

std::string Slurp(const std::string& path) { return testing::ReadAll(path); }

// Every line must end in CR LF; "a\r\nb\r\n" gives {"a", "b"}, while "a\r\nb" gives {"a"} and a
// failure for the trailing "b". Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0, end;
  while ((end = text.find("\r\n", pos)) != std::string::npos) {
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  EXPECT_EQ(pos, text.size()) << "text after the last CR LF";
  return lines;
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned connection is kept so TearDown can put it back.
    old_io_ = SetConsoleIo(&io_);
    // ConfigFile points into the scratch folder, so the file and its backup are written there.
    ConfigFile = dir_ + "/READER.INI";
    BaseDir = "C:\\SNIPS";
    ExtractDir.clear();
    ImportDir.clear();
    ListDir = "C:\\WWW";
    AreaOrder = 1;
    MsgOrder = 0;
    Lastupdate = "UPD0101";
    MirtuDir = "D:\\COLL\\";
  }
  void TearDown() override {
    SetConsoleIo(old_io_);
    // A test may have taken the write permission away; the scratch folder
    // is removed with everything in it.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
  }

  testing::ScratchDir scratch_;
  // scratch_ is declared first, so it exists before dir_ reads its path.
  std::string dir_ = scratch_.path();
  CaptureIo io_;
  ConsoleIo* old_io_ = nullptr;
};

TEST_F(WriterTest, ThirtyTwoLinesExactly) {
  // The old file has a different Snipets value and a MirtuDir line; neither appears in the
  // rewrite, which is built from the globals alone.
  ASSERT_TRUE(testing::WriteAll(ConfigFile, "Snipets = 10\r\nMirtuDir = D:\\COLL\r\n"));
  WriteCONFIG();
  EXPECT_EQ(io_.output, "Updating Config file ...\n Ok.\n");
  const std::vector<std::string> want = {
      ";------- TOVEK Reader Configure Parameters --------------------------",
      "",
      "[ Work Pathes ]",
      "BaseDir    = C:\\SNIPS  // Path to DataBases",
      "ExtractDir =   // Extract Project Directory",
      "ImportDir  =   // Import File Directory",
      "DocDir     =              // Document Directory",
      "ListDir    = C:\\WWW  // Path to HTML Lists",
      "",
      "[ Area & Msg Parameters ]",
      ";AreaOrder  = 0          // Not Ordered Area List (default)",
      ";AreaOrder  = 1          // Order Area List by DESCRIPTION",
      ";AreaOrder  = 2          // Order Area List by AREAID",
      "AreaOrder  = 1          // Order Area List by",
      ";MsgOrder   = 0          // Not Ordered Msg List (default)",
      ";MsgOrder   = 1          // Order Msg List by FROM",
      ";MsgOrder   = 2          // Order Msg List by SUBJECT",
      "MsgOrder  = 0          // Order Msg List by",
      "",
      ";------- TOVEK to HTML Converter Configure Parameters -----------------",
      "AreaList     = AREAS.LST",
      "AreaHeader   = AREA.HDR",
      "AreaFooter   = AREA.FTR",
      "AreaRecord   = AREA.REC",
      "IndexHeader  = INDEX.HDR",
      "IndexFooter  = INDEX.FTR",
      "IndexRecord  = INDEX.REC",
      "MsgHeader    = BODY.HDR",
      "MsgFooter    = BODY.FTR",
      "Snipets      = 25         // Snipets Per Page",
      "",
      "LastUpdate = UPD0101    // Last updated by putch \"PATCHNAME\" (w/o .ext)",
  };
  EXPECT_EQ(Lines(Slurp(ConfigFile)), want);
  // The two rule lines are checked for their exact widths of 69 and 71 characters.
  EXPECT_EQ(want[0].size(), 69u);
  EXPECT_EQ(want[19].size(), 71u);
  // The backup holds the old file; nothing else is left in the directory.
  EXPECT_EQ(Slurp(dir_ + "/READER.BAK"), "Snipets = 10\r\nMirtuDir = D:\\COLL\r\n");
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  // Two regular files, READER.INI and READER.BAK, so no temporary file is left behind.
  EXPECT_EQ(files, 2);
}

TEST_F(WriterTest, ReadsBackAndNegativeOrders) {
  // A negative order is written as it stands and pushes the comment one column right.
  AreaOrder = -1;
  MsgOrder = 2;
  WriteCONFIG();
  const std::vector<std::string> lines = Lines(Slurp(ConfigFile));
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines[13], "AreaOrder  = -1          // Order Area List by");
  EXPECT_EQ(lines[17], "MsgOrder  = 2          // Order Msg List by");

  const std::string written = ConfigFile;
  // The globals are cleared before CONFIG reads the file back, so each value checked below comes
  // from the file. MirtuDir stays empty because the writer writes no MirtuDir line.
  for (std::string* s : {&BaseDir, &ListDir, &Lastupdate, &AreaList, &MsgHeader, &MirtuDir}) {
    s->clear();
  }
  AreaOrder = MsgOrder = 0;
  SnipetsPerPage = 10;
  CONFIG(written);
  EXPECT_EQ(BaseDir, "C:\\SNIPS");
  EXPECT_EQ(ListDir, "C:\\WWW");
  EXPECT_EQ(ExtractDir, "");
  EXPECT_EQ(AreaOrder, -1);
  EXPECT_EQ(MsgOrder, 2);
  EXPECT_EQ(Lastupdate, "UPD0101");
  EXPECT_EQ(AreaList, "AREAS.LST");
  EXPECT_EQ(MsgHeader, "BODY.HDR");
  EXPECT_EQ(SnipetsPerPage, 25);
  EXPECT_EQ(MirtuDir, "");
}

// Each write backs up the file as it is at that moment, so after two writes the backup holds the
// first rewrite, not the original.
TEST_F(WriterTest, BackupHoldsTheFirstRewriteAfterTwo) {
  ASSERT_TRUE(testing::WriteAll(ConfigFile, "original\r\n"));
  chmod(ConfigFile.c_str(), 0640);
  Lastupdate = "FIRST";
  WriteCONFIG();
  const std::string first = Slurp(ConfigFile);
  Lastupdate = "SECOND";
  WriteCONFIG();
  EXPECT_EQ(Slurp(dir_ + "/READER.BAK"), first);
  EXPECT_NE(Slurp(ConfigFile).find("LastUpdate = SECOND "), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(ConfigFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the rewrite keeps the file's permissions
}

// The backup takes the file name up to its first dot and adds ".BAK" in the same directory; dots
// in the directory name don't count. "A.B.C" gives "A.BAK", and "reader" gives "reader.BAK".
TEST_F(WriterTest, BackupNameUsesTheFileNameOnly) {
  struct Case {
    std::string config, backup;
  } cases[] = {
      {dir_ + "/conf.d/READER.INI", dir_ + "/conf.d/READER.BAK"},
      {dir_ + "/x.y/reader", dir_ + "/x.y/reader.BAK"},
      {dir_ + "/a.b/A.B.C", dir_ + "/a.b/A.BAK"},
  };
  for (const Case& c : cases) {
    fs::create_directory(fs::path(c.config).parent_path());
    ASSERT_TRUE(testing::WriteAll(c.config, "old " + c.config));
    ConfigFile = c.config;
    WriteCONFIG();
    EXPECT_EQ(Slurp(c.backup), "old " + c.config);
  }
}

// The backup is made before the open fails, so both the file and its backup keep the old text, and
// the process ends with status 1 after the exact two-line message.
TEST_F(WriterTest, ReadOnlyFileStopsWithOpenErrorAfterTheBackup) {
  ASSERT_TRUE(testing::WriteAll(ConfigFile, "keep me\r\n"));
  chmod(ConfigFile.c_str(), 0444);
  const std::string expected =
      "^Updating Config file \\.\\.\\.\n\\*\\*\\* Open error of \"" + ConfigFile + "\"\n$";
  EXPECT_EXIT(
      {
        io_.to_stderr = true;
        WriteCONFIG();
      },
      ::testing::ExitedWithCode(1), expected);
  EXPECT_EQ(Slurp(ConfigFile), "keep me\r\n");
  EXPECT_EQ(Slurp(dir_ + "/READER.BAK"), "keep me\r\n");
}

// Both cases fail to open the target and end with status 1 and the open-error message naming the
// path.
TEST_F(WriterTest, UnwritableTargetsStopWithStatusOne) {
  // A directory in the file's place, and a directory that does not exist.
  fs::create_directory(ConfigFile);
  EXPECT_EXIT(
      {
        io_.to_stderr = true;
        WriteCONFIG();
      },
      ::testing::ExitedWithCode(1), "Open error of \"" + ConfigFile + "\"");
  fs::remove(ConfigFile);
  ConfigFile = dir_ + "/missing/READER.INI";
  EXPECT_EXIT(
      {
        io_.to_stderr = true;
        WriteCONFIG();
      },
      ::testing::ExitedWithCode(1), "Open error of \"" + ConfigFile + "\"");
}

}  // namespace
}  // namespace tov
