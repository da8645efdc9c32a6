// HostPath over the POSIX Env (a scratch tree with names as DOS tools and
// the host write them) and over the in-memory Env.
#include "fs/hostpath.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fs/test_env.h"
#include "testing/testing.h"

namespace tov {
namespace {

namespace fs = std::filesystem;

class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ + "/SNIPS/BASE");
    Touch(root_ + "/SNIPS/TOVEK.DBF");
    Touch(root_ + "/SNIPS/AREA.HDR");
    Touch(root_ + "/SNIPS/BASE/cpp.cdx");
    Touch(root_ + "/SNIPS/\x80\xA1");  // "Аб" written by a DOS tool (code page 866)
    Touch(root_ + "/SNIPS/Ёлка.txt");  // made on the host (UTF-8)
    old_cwd_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override { fs::current_path(old_cwd_); }
  static void Touch(const std::string& path) { ASSERT_TRUE(testing::WriteAll(path, "x")) << path; }

  testing::ScratchDir scratch_;
  std::string root_ = scratch_.path();
  fs::path old_cwd_;
};

TEST_F(HostPathTest, SeparatorsDrivesAndCase) {
  const std::string r = root_;
  struct Case {
    std::string dos;
    std::string host;
  } cases[] = {
      {"", ""},
      {"SNIPS\\TOVEK.dbf", "SNIPS/TOVEK.DBF"},
      {"snips\\tovek.dbf", "SNIPS/TOVEK.DBF"},
      {"C:snips\\area.hdr", "SNIPS/AREA.HDR"},
      {"snips\\base\\CPP.CDX", "SNIPS/BASE/cpp.cdx"},
      {"snips\\base\\", "SNIPS/BASE/"},
      {"snips\\\\base", "SNIPS/BASE"},
      {".\\snips\\..\\Snips\\Tovek.Dbf", "./SNIPS/../SNIPS/TOVEK.DBF"},
      // New names keep their spelling; existing directories above them are found.
      {"snips\\NEW\\Index.htm", "SNIPS/NEW/Index.htm"},
      {"snips\\new.tmp", "SNIPS/new.tmp"},
      {"C:", "."},
      // Code page 866 letters fold too: "аБ" finds the DOS name "Аб", and
      // "ЁЛКА.TXT" in code page 866 finds the host's UTF-8 "Ёлка.txt".
      {"snips\\\xA0\x81", "SNIPS/\x80\xA1"},
      {"snips\\\xF0\x8B\x8A\x80.TXT", "SNIPS/Ёлка.txt"},
      {"snips/tovek.dbf", "SNIPS/TOVEK.DBF"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.dos), c.host) << c.dos;
  // Absolute paths, with or without a drive letter.
  EXPECT_EQ(HostPath("C:" + std::string(r.begin(), r.end()) + "\\snips\\tovek.dbf"),
            r + "/SNIPS/TOVEK.DBF");
  EXPECT_EQ(HostPath(r + "\\snips"), r + "/SNIPS");
}

TEST_F(HostPathTest, ExactNameWinsOverOtherSpellings) {
  Touch(root_ + "/SNIPS/tovek.dbf");
  Touch(root_ + "/SNIPS/Tovek.Dbf");
  EXPECT_EQ(HostPath("snips\\tovek.dbf"), "SNIPS/tovek.dbf");
  EXPECT_EQ(HostPath("snips\\Tovek.Dbf"), "SNIPS/Tovek.Dbf");
  // No exact spelling: the smallest of the matching names, whatever the
  // directory order.
  EXPECT_EQ(HostPath("snips\\TOVEK.dbf"), "SNIPS/TOVEK.DBF");
}

// The directories are read through the Env given: the in-memory one finds
// the same names in its own files, and directories its paths imply.
TEST(HostPathMemEnvTest, NamesAreFoundThroughTheEnv) {
  vfs::MemEnv mem;
  for (const char* path : {"/nowhere/TOVEK.DBF", "/nowhere/Cpp/AREA.HDR", "/nowhere/cpp.cdx"}) {
    std::unique_ptr<vfs::File> f;
    ASSERT_TRUE(mem.Open(path, vfs::OpenMode::kCreate, &f).ok()) << path;
  }
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
      {"C:\\NOWHERE\\tovek.dbf", "/nowhere/TOVEK.DBF"},
      {"\\nowhere\\CPP\\area.hdr", "/nowhere/Cpp/AREA.HDR"},
      {"\\nowhere\\CPP.CDX", "/nowhere/cpp.cdx"},
      {"\\nowhere\\new.dbf", "/nowhere/new.dbf"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.dos, &mem), c.host) << c.dos;
  // Not a byte of it is on the disk.
  EXPECT_EQ(HostPath("C:\\NOWHERE\\tovek.dbf"), "/NOWHERE/tovek.dbf");
}

}  // namespace
}  // namespace tov
