/*
 * Checks the code page 866 conversions against glibc's iconv and against fixed samples. It covers
 * the 866-to-UTF-8 round trip for every byte, the screen glyphs for control bytes, lossy encoding
 * that reports what it could not hold, and incremental UTF-8 decoding.
 */
#include "util/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace tov {
namespace {

// glibc's own CP866 converter is the independent reference.
std::string IconvCp866ToUtf8(std::string in) {
  iconv_t cd = iconv_open("UTF-8", "CP866");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv has no CP866 converter";
    return {};
  }
  // Each 866 byte needs at most three UTF-8 bytes, so four per input byte is ample; the unused
  // tail is cut off after the call.
  std::string out(in.size() * 4, '\0');
  // iconv advances a non-const char pointer, which is why the input string is taken by value.
  char* src = in.data();
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  const std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  EXPECT_NE(rc, static_cast<std::size_t>(-1));
  out.resize(out.size() - dst_left);
  return out;
}

TEST(Codepage, EveryByteMatchesIconv) {
  for (int c = 0; c < 256; ++c) {
    const std::string byte(1, static_cast<char>(c));
    const std::string utf8 = Cp866ToUtf8(byte);
    EXPECT_EQ(utf8, IconvCp866ToUtf8(byte)) << "byte " << c;
    // Every byte comes back from its UTF-8 form.
    std::vector<char32_t> unmapped;
    EXPECT_EQ(Utf8ToCp866Lossy(utf8, &unmapped), byte) << "byte " << c;
    EXPECT_TRUE(unmapped.empty()) << "byte " << c;
  }
}

TEST(Codepage, KnownCharacters) {
  EXPECT_EQ(Cp866ToUtf8("\xDA\xC4\xB7\xBA\xBC\xCD\xD4\xB3"), "┌─╖║╝═╘│");
  EXPECT_EQ(Cp866ToUtf8("\x8F\xE0\xA8\xA2\xA5\xE2 \xF0\xF1"), "Привет Ёё");
  EXPECT_EQ(Cp866ToUtf8("a\r\n"), "a\r\n");
}

// Only below 0x20 and at 0x7F does the screen glyph differ from the text mapping, so control bytes
// are shown as symbols.
TEST(Codepage, ScreenGlyphs) {
  EXPECT_EQ(Cp866Glyph(0x00), U' ');
  EXPECT_EQ(Cp866Glyph(0x01), U'☺');
  EXPECT_EQ(Cp866Glyph(0x1F), U'▼');
  EXPECT_EQ(Cp866Glyph(0x7F), U'⌂');
  for (int c = 0x20; c < 256; ++c) {
    if (c != 0x7F) {
      EXPECT_EQ(Cp866Glyph(static_cast<unsigned char>(c)), Cp866ToUnicode(c));
    }
  }
}

// Each byte that is not valid UTF-8 becomes one '?' and reports one replacement character. A valid
// character with no 866 byte, such as Ä, gives '?' and reports itself.
TEST(Codepage, ReportsWhatCannotBeHeld) {
  struct Case {
    std::string in;
    std::string want;
    std::vector<char32_t> unmapped;
  } cases[] = {
      {"plain", "plain", {}},
      {"€5", "?5", {U'€'}},
      {"a😀b", "a?b", {U'😀'}},
      {"Ä ж", "? \xA6", {U'Ä'}},
      {"x\xFFy", "x?y", {kReplacementChar}},                     // not UTF-8 at all
      {"\xC3", "?", {kReplacementChar}},                         // cut short at the end
      {"\xC0\x80", "??", {kReplacementChar, kReplacementChar}},  // overlong NUL
      {"\xED\xA0\x80", "???", {kReplacementChar, kReplacementChar, kReplacementChar}},
  };
  for (const Case& c : cases) {
    std::vector<char32_t> unmapped;
    EXPECT_EQ(Utf8ToCp866Lossy(c.in, &unmapped), c.want) << c.in;
    EXPECT_EQ(unmapped, c.unmapped) << c.in;
  }
}

// A started sequence returns 0 so the caller waits for more bytes. A stray continuation byte is
// used alone and yields the replacement character.
TEST(Codepage, DecodeUtf8WaitsForTheRestOfASequence) {
  char32_t cp = 0;
  EXPECT_EQ(DecodeUtf8("", cp), 0u);
  EXPECT_EQ(DecodeUtf8("\xD0", cp), 0u);
  EXPECT_EQ(DecodeUtf8("\xE2\x94", cp), 0u);
  EXPECT_EQ(DecodeUtf8("\xE2\x94\x80z", cp), 3u);
  EXPECT_EQ(cp, U'─');
  EXPECT_EQ(DecodeUtf8("\x80", cp), 1u);
  EXPECT_EQ(cp, kReplacementChar);
}

}  // namespace
}  // namespace tov
