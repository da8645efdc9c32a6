#include "util/filename.h"

#include <gtest/gtest.h>

#include <string>

namespace tov {
namespace {

struct NameCase {
  std::string name;
  bool plain;
};

// Names read from tables, lists and packets end up as one file or folder
// name; everything that could reach another folder or confuse the host's
// path handling is refused, everything else (code page 866 letters, blanks,
// inner dots) passes.
TEST(IsPlainFileNameTest, RefusesWhatCanChangeThePath) {
  const NameCase cases[] = {
      {"CPP", true},
      {"cpp_ru", true},
      {"A", true},
      {"readme.txt", true},
      {".hidden", true},
      {"name.", true},
      {"two words", true},
      {"\x8f\xe0\xa8\xa2\xa5\xe2", true},  // code page 866 letters
      {"\xff", true},
      {"", false},
      {".", false},
      {"..", false},
      {"...", false},
      {"a..b", false},
      {"../etc", false},
      {"dir/name", false},
      {"/abs", false},
      {"dir\\name", false},
      {"C:NAME", false},
      {"tab\there", false},
      {std::string("nul\0x", 5), false},
      {"\x1f", false},
      {"del\x7f", false},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(IsPlainFileName(c.name), c.plain) << '"' << c.name << '"';
}

}  // namespace
}  // namespace tov
