/*
 * Tests command-line parsing into the globals ListOnly, NeedAreaList, NeedBody and NeedSort, and
 * the creation of each missing folder level of ListDir.
 */
#include "config/lister_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "testing/testing.h"

namespace tov {
namespace {

TEST(CheckParametersTest, AreaAndSwitches) {
  const struct {
    std::vector<std::string> args;
    std::string list_only;
    // Switches count by first letter, case-insensitive ("/All" and "/Axyz" act as /A, "/Bogus" as
    // /B); unknown ones are ignored; the last plain argument wins, lowercased, cut to 12 bytes and
    // converted from UTF-8 to code page 866 where it decodes.
    bool a, b, s;
  } cases[] = {
      {{}, "", false, false, false},
      {{"/A"}, "", true, false, false},
      {{"graphics", "sound"}, "sound", false, false, false},
      {{"GRAPHICS"}, "graphics", false, false, false},
      {{"*", "/b", "/s"}, "*", false, true, true},
      {{"/Bogus", "/Q", "/", "cpp"}, "cpp", false, true, false},
      {{"/a", "/All", "/Axyz"}, "", true, false, false},
      {{"averyverylongareaname"}, "averyverylon", false, false, false},
      {{"\x80\x91\x8C"}, "\xA0\xE1\xAC", false, false, false},  // АСМ -> асм
      // The same letters typed on a UTF-8 system, upper and lower case.
      {{"\xD0\x90\xD0\xA1\xD0\x9C"}, "\xA0\xE1\xAC", false, false, false},
      {{"\xD0\xB0\xD1\x81\xD0\xBC"}, "\xA0\xE1\xAC", false, false, false},
      // Bytes that are not UTF-8 stay code page 866 (\xE1 alone is "с").
      {{"\xA0\xE1\xAC"}, "\xA0\xE1\xAC", false, false, false},
      {{"/S", "Cpp", "/X"}, "cpp", false, false, true},
  };
  for (const auto& c : cases) {
    SetProgramArgs(c.args);
    // Stale values before each call prove CheckParameters sets every global itself, rather than
    // keeping what an earlier case left.
    ListOnly = "stale";
    NeedAreaList = NeedBody = NeedSort = true;
    CheckParameters();
    EXPECT_EQ(ListOnly, c.list_only) << ::testing::PrintToString(c.args);
    EXPECT_EQ(NeedAreaList, c.a) << ::testing::PrintToString(c.args);
    EXPECT_EQ(NeedBody, c.b) << ::testing::PrintToString(c.args);
    EXPECT_EQ(NeedSort, c.s) << ::testing::PrintToString(c.args);
  }
}

TEST(CheckListDirTest, CreatesEveryMissingLevel) {
  namespace fs = std::filesystem;
  const testing::ScratchDir scratch;
  const fs::path root = scratch.path();
  ListDir = (root / "www" / "snips").string();
  CheckListDir();
  EXPECT_TRUE(fs::is_directory(root / "www" / "snips"));
  CheckListDir();  // present: nothing happens
  EXPECT_TRUE(fs::is_directory(root / "www" / "snips"));
  // An empty ListDir must be tolerated: the test only requires that this call returns.
  ListDir.clear();
  CheckListDir();
}

}  // namespace
}  // namespace tov
