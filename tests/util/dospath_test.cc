// The name rules of DOS-form paths, without the file system.
#include "util/dospath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tov {
namespace {

TEST(DosPathTest, HostSeparatorsAndDrives) {
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
      {"", ""},
      {"C:", "."},
      {"c:snips\\area.hdr", "snips/area.hdr"},
      {"C:\\SNIPS\\TOVEK.dbf", "/SNIPS/TOVEK.dbf"},
      {"snips\\\\base\\", "snips//base/"},
      {"1:x", "1:x"},  // not a drive letter
      {"snips/tovek.dbf", "snips/tovek.dbf"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostSeparators(c.dos), c.host) << c.dos;
}

TEST(DosPathTest, CaseBlindMatchTakesTheSmallestOfTheMatchingNames) {
  const std::vector<std::string> entries = {
      ".",        "..", "tovek.dbf", "TOVEK.DBF", "Tovek.Dbf", "other",
      "\x80\xA1",  // "Аб" written by a DOS tool (code page 866)
      "Ёлка.txt",  // made on the host (UTF-8)
  };
  struct Case {
    const char* name;
    const char* match;
  } cases[] = {
      {"TOVEK.dbf", "TOVEK.DBF"},  // smallest of three, whatever their order
      {"OTHER", "other"},
      {"\xA0\x81", "\x80\xA1"},              // "аБ" in code page 866
      {"\xF0\x8B\x8A\x80.TXT", "Ёлка.txt"},  // "ЁЛКА.TXT" in code page 866
      {"missing", ""},
      {".", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CaseBlindMatch(entries, c.name), c.match) << c.name;
  std::vector<std::string> reversed(entries.rbegin(), entries.rend());
  EXPECT_EQ(CaseBlindMatch(reversed, "tovek.DBF"), "TOVEK.DBF");
}

}  // namespace
}  // namespace tov
