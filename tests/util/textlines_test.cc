/*
 * Checks ReadDosTextLines with the INI and area-list options. It covers line breaks, Ctrl+Z, the
 * 255-character cut, and read failure. The helper feeds a text through a memory stream and joins
 * the lines the callback receives.
 */
#include "util/textlines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tov {
namespace {

// The lines of `text` joined with '|', as the reader gives them.
std::string Lines(const std::string& text, const DosTextOptions& options) {
  std::string copy = text;
  // fmemopen takes a non-const buffer, hence the copy. Empty text is read from an empty temporary
  // file instead.
  std::FILE* f = copy.empty() ? std::tmpfile() : fmemopen(copy.data(), copy.size(), "rb");
  if (f == nullptr) return "<no file>";
  std::vector<std::string> lines;
  const Status st =
      ReadDosTextLines(f, options, [&](const std::string& line) { lines.push_back(line); });
  std::fclose(f);
  // A failed read shows up as <status>, which no bracketed expectation can equal.
  if (!st.ok()) return "<" + st.ToString() + ">";
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : "|") + l;
  return "[" + out + "]";
}

// The INI file takes a lone CR as a break, the area list keeps it in the
// line; both stop at Ctrl+Z and keep 255 characters of a line.
TEST(ReadDosTextLinesTest, BreaksCtrlZAndLongLines) {
  DosTextOptions ini;
  ini.lone_cr_ends_line = true;
  const DosTextOptions list;  // LF only
  DosTextOptions no_eof_mark;
  no_eof_mark.ctrl_z_ends_text = false;
  const std::string long_line(300, 'x');
  // Under ini, "a\r\r\nb" has an empty middle line: the lone CR ends "a", then the CRLF ends an
  // empty line. A 256-character line loses its last character instead of spilling into another
  // line.
  struct Case {
    std::string text;
    const DosTextOptions& options;
    std::string want;
  } cases[] = {
      {"", ini, "[]"},
      {"a\r\nb\r\n", ini, "[a|b]"},
      {"a\r\nb\r\n", list, "[a|b]"},
      {"a\nb", ini, "[a|b]"},
      {"a\nb", list, "[a|b]"},
      {"a\rb\r", ini, "[a|b]"},
      {"a\rb\r", list, "[a\rb]"},
      {"a\r\r\nb", ini, "[a||b]"},
      {"a\n\nb\n", list, "[a||b]"},
      {"a\r\n\x1A"
       "b\r\n",
       ini, "[a]"},
      {"a\x1A"
       "b\n",
       list, "[a]"},
      {"a\x1A"
       "b\n",
       no_eof_mark,
       "[a\x1A"
       "b]"},
      {long_line + "\r\nz", ini, "[" + long_line.substr(0, 255) + "|z]"},
      {long_line + "\r\nz", list, "[" + long_line.substr(0, 255) + "|z]"},
      {std::string(255, 'y') + "\r\n", list, "[" + std::string(255, 'y') + "]"},
      {std::string(256, 'y') + "\r\n", list, "[" + std::string(255, 'y') + "]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.text, c.options), c.want) << c.text.substr(0, 20);
}

TEST(ReadDosTextLinesTest, ReadFailureIsAnIOError) {
  // A write-only stream cannot be read, so the reader's first read fails.
  std::FILE* write_only = fopen("/dev/null", "wb");
  ASSERT_NE(write_only, nullptr);
  const Status st = ReadDosTextLines(write_only, DosTextOptions{}, [](const std::string&) {});
  EXPECT_TRUE(st.IsIOError()) << st.ToString();
  std::fclose(write_only);
}

}  // namespace
}  // namespace tov
