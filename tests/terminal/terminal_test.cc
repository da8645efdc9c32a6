/*
 * Tests for the terminal layer. DecodeKey turns the front of a byte buffer into one key code plus
 * the count of bytes it used, and returns a count of 0 while a sequence could still grow, unless
 * told the input has settled. KeyReader feeds bytes from a descriptor through that decoder until
 * kEndOfInput. Sgr builds the colour escape for an attribute byte. Presenter remembers what it
 * last sent and emits only cells that changed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "terminal/ansi.h"
#include "terminal/keys.h"

namespace tov::term {
namespace {

// Each sequence gets a trailing 'z', so the decoder sees a byte after it and must stop exactly at
// its end. Forms of one key must give the same code: the CSI and SS3 forms, and forms with
// modifier parameters. A UTF-8 letter gives its code page 866 byte. Unknown sequences, €, and ESC
// followed by a letter give kNoKey.
TEST(Keys, SequencesOfCommonTerminals) {
  struct Case {
    std::string bytes;
    int key;
  } cases[] = {
      {"\x1b[A", 72},    {"\x1bOA", 72},    {"\x1b[B", 80},     {"\x1bOB", 80},
      {"\x1b[1;5A", 72}, {"\x1b[1;2B", 80}, {"\x1b[C", 77},     {"\x1b[D", 75},
      {"\x1b[H", 71},    {"\x1bOH", 71},    {"\x1b[1~", 71},    {"\x1b[7~", 71},
      {"\x1b[F", 79},    {"\x1bOF", 79},    {"\x1b[4~", 79},    {"\x1b[8~", 79},
      {"\x1b[5~", 73},   {"\x1b[6~", 81},   {"\x1b[5;5~", 132}, {"\x1b[6;5~", 118},
      {"\x1b[5^", 132},  {"\x1b[6^", 118},  {"\x1b[2~", 82},    {"\x1b[3~", 83},
      {"\x1bOP", 59},    {"\x1b[[A", 59},   {"\x1b[11~", 59},   {"\x1b[21~", 68},
      {"\r", 13},        {"\n", 13},        {"\x7f", 8},        {"P", 'P'},
      {"v", 'v'},        {"Д", 0x84},       {"ё", 0xF1},        {"\x1b[99~", kNoKey},
      {"€", kNoKey},     {"\x1bx", kNoKey},
  };
  for (const Case& c : cases) {
    const DecodedKey k = DecodeKey(c.bytes + "z", false);
    EXPECT_EQ(k.key, c.key) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(k.consumed, c.bytes.size()) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Keys, UnfinishedSequencesWaitThenSettle) {
  // Without the settled flag, a prefix consumes nothing, so the caller can wait for more bytes.
  // With the flag, the whole prefix is used up: a lone ESC becomes 27, and anything else,
  // including the UTF-8 lead byte 0xD0, gives kNoKey.
  for (std::string partial : {"\x1b", "\x1b[", "\x1b[5", "\x1b[5;5", "\x1bO", "\xD0"}) {
    EXPECT_EQ(DecodeKey(partial, false).consumed, 0u) << ::testing::PrintToString(partial);
    const DecodedKey settled = DecodeKey(partial, true);
    EXPECT_EQ(settled.consumed, partial.size());
    EXPECT_EQ(settled.key, partial == "\x1b" ? 27 : kNoKey);
  }
  EXPECT_EQ(DecodeKey("\x1b\x1b[A", false).key, 27);  // ESC ESC: the first is Esc
  EXPECT_EQ(DecodeKey("\x1b\x1b[A", false).consumed, 1u);
  // Esc then Enter read together: Esc, then Enter (not one unknown key).
  for (const char* next : {"\r", "\n", "\t"}) {
    const std::string both = std::string("\x1b") + next;
    EXPECT_EQ(DecodeKey(both, false).key, 27) << ::testing::PrintToString(both);
    // Only the ESC is used, which leaves the next byte to be read as a key of its own.
    EXPECT_EQ(DecodeKey(both, false).consumed, 1u);
  }
  EXPECT_EQ(DecodeKey("\r", false).key, 13);
}

TEST(Keys, ReaderDecodesAndEndsAtEndOfInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The write end is closed before reading, so the reader meets end of input after the last byte
  // and the trailing ESC settles to 27 instead of waiting.
  const std::string input = "\x1b[B\x1bOA\x1b[7~q\r\x1b";  // ends with a lone ESC
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  KeyReader reader(fds[0], true);
  std::vector<int> keys;
  for (int k; (k = reader.Next()) != kEndOfInput;) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<int>{80, 72, 71, 'q', 13, 27}));
  close(fds[0]);

  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "\x1b[A\r", 4), 4);
  close(fds[1]);
  KeyReader bytes(fds[0], false);  // not a terminal: one byte is one key
  keys.clear();
  for (int k; (k = bytes.Next()) != kEndOfInput;) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<int>{27, '[', 'A', 13}));
  EXPECT_EQ(bytes.Next(), kEndOfInput);
  close(fds[0]);
}

TEST(Keys, EndOfInputIsAValueOfItsOwn) {
  // No key code (0-255) and no other non-key is end of input.
  static_assert(kEndOfInput < 0 && kNoKey < 0 && kRepaint < 0);
  static_assert(kEndOfInput != kNoKey && kEndOfInput != kRepaint && kNoKey != kRepaint);
  // Input holding only bytes that are no key ends in kEndOfInput, never in
  // kNoKey, and stays ended; a byte 0xFF read as it comes is a key.
  const struct {
    std::string bytes;
    bool decode;
    std::vector<int> keys;
  } cases[] = {
      {"", true, {}},
      {"\x1b[99~", true, {}},
      {"\x1b[99~\xE2\x82\xAC\x1bx", true, {}},
      {"\x1b[99~q", true, {'q'}},
      {"", false, {}},
      {"\xFF", false, {0xFF}},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    close(fds[1]);
    KeyReader reader(fds[0], c.decode);
    std::vector<int> keys;
    // The loop stops at any negative result, so a kNoKey or kRepaint would end it early and fail
    // the check below.
    Key k;
    while ((k = reader.Next()) >= 0) keys.push_back(k);
    EXPECT_EQ(k, kEndOfInput) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(reader.Next(), kEndOfInput);
    EXPECT_EQ(keys, c.keys) << ::testing::PrintToString(c.bytes);
    close(fds[0]);
  }
}

TEST(Ansi, EveryAttributeAgainstPlainDefinition) {
  const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // black blue green cyan red magenta brown grey
  for (int attr = 0; attr < 256; ++attr) {
    // Bit 3 selects the bright foreground range 90-97, and the background takes only bits 4-6, so
    // bit 7 is ignored. For 0x1F, fg 15 gives 90+7=97 and bg 1 gives 40+4=44, which is the escape
    // the presenter test expects.
    const int fg = attr & 15, bg = (attr >> 4) & 7;
    const std::string want = "\x1b[0;" + std::to_string((fg >= 8 ? 90 : 30) + ansi[fg & 7]) + ";" +
                             std::to_string(40 + ansi[bg]) + "m";
    EXPECT_EQ(Sgr(static_cast<std::uint8_t>(attr), false), want) << attr;
    // With the second argument true, attribute 7 alone turns into a bare reset.
    EXPECT_EQ(Sgr(static_cast<std::uint8_t>(attr), true), attr == 7 ? "\x1b[0m" : want) << attr;
  }
}

TEST(Presenter, SendsOnlyChangedCells) {
  // Cells are character/attribute byte pairs, row by row, for a 4x2 screen, all blanks on
  // attribute 7 here.
  std::vector<std::uint8_t> cells(4 * 2 * 2);
  for (std::size_t i = 0; i < cells.size(); i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
  Presenter p(4, 2);
  std::string out;
  // All cells share one attribute, so the first render needs one cursor move per row and one
  // colour escape.
  p.Render(cells.data(), 80, 25, out);
  EXPECT_EQ(out, "\x1b[1;1H\x1b[0;37;40m    \x1b[2;1H    ");
  out.clear();
  p.Render(cells.data(), 80, 25, out);
  EXPECT_EQ(out, "");
  // The two changed neighbours cost one cursor move and one colour escape, and byte 0xC4 goes out
  // as its UTF-8 glyph.
  cells[2 * 5] = '\xC4';  // row 2, column 2
  cells[2 * 5 + 1] = 0x1F;
  cells[2 * 6] = 'x';
  cells[2 * 6 + 1] = 0x1F;
  p.Render(cells.data(), 80, 25, out);
  EXPECT_EQ(out, "\x1b[2;2H\x1b[0;97;44m─x");
  // A window smaller than the screen gets only what fits.
  p.Invalidate();
  out.clear();
  p.Render(cells.data(), 2, 1, out);
  EXPECT_EQ(out, "\x1b[1;1H\x1b[0;37;40m  ");
}

}  // namespace
}  // namespace tov::term
