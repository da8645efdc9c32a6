/*
 * Tests the text-buffer primitives the template code builds on: the Dos2Win byte table and the
 * converters that apply it, exact and case-blind search, and deleting, inserting and replacing
 * text in the shared memo buffer under kMaxMemoSize. Dos2Win is checked byte by byte against the
 * system iconv converter, except for the bytes in FoldedBytes, whose expected values are listed
 * directly. The memo tests write the buffer with SetMemoText, call one primitive and read the
 * result back with MemoText. They compare the refusal count with the inserts that returned false.
 */
#include "lister/textbuf.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <map>
#include <string>

#include "lister/lister_support.h"
#include "memo/memo.h"

namespace tov {
namespace {

using testing::MemoText;
using testing::SetMemoText;
using testing::Visible;

// Gives an unsigned view of the string's bytes, as the search and insert functions take them. The
// string must outlive the pointer.
const std::uint8_t* Bytes(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Bytes whose page form is not the same letter in Windows-1251: the
// pseudo-graphics and a few signs.
const std::map<int, int>& FoldedBytes() {
  // Built once on first use: groups of bytes that share one expected value come first, then single
  // pairs.
  static const std::map<int, int> folded = [] {
    std::map<int, int> m;
    for (int b :
         {0xB4, 0xB5, 0xB6, 0xB9, 0xBB, 0xBC, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6,
          0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xD9, 0xDA})
      m[b] = 0x2B;
    for (int b : {0xC4, 0xCD}) m[b] = 0x2D;
    for (int b : {0xB3, 0xBA, 0xBD}) m[b] = 0x7C;
    for (int b : {0xB0, 0xB1, 0xFE}) m[b] = 0x7F;
    const int singles[][2] = {{0xB2, 0xAC}, {0xB7, 0xAD}, {0xB8, 0x86}, {0xD3, 0xB2}, {0xD4, 0xA3},
                              {0xD5, 0x8A}, {0xD6, 0x8C}, {0xD7, 0x8E}, {0xD8, 0x87}, {0xDB, 0x90},
                              {0xDC, 0x83}, {0xDD, 0xBE}, {0xDE, 0xB3}, {0xDF, 0xBC}, {0xF8, 0x9A},
                              {0xF9, 0x9C}, {0xFA, 0x9E}, {0xFB, 0x9D}, {0xFD, 0x9F}};
    for (const auto& s : singles) m[s[0]] = s[1];
    return m;
  }();
  return folded;
}

// Every other byte must be the same character in Windows-1251, as the C
// library's converter sees it.
TEST(Dos2WinTest, EveryByteAgainstTheSystemConverter) {
  // The target code page comes first in iconv_open. It returns (iconv_t)-1 when the pair is
  // unavailable, and the ASSERT then stops the test before cd is used.
  iconv_t cd = iconv_open("CP1251", "CP866");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "iconv lacks CP866/CP1251";
  for (int b = 0; b < 256; ++b) {
    auto it = FoldedBytes().find(b);
    int expected;
    if (it != FoldedBytes().end()) {
      expected = it->second;
    } else {
      // A single-byte code page maps one byte to one byte, so one byte of output space is enough.
      char in = static_cast<char>(b), out = 0;
      char* pin = &in;
      char* pout = &out;
      std::size_t nin = 1, nout = 1;
      // iconv returns (size_t)-1 for a byte it cannot convert, so any such byte has to be listed
      // in FoldedBytes.
      ASSERT_NE(iconv(cd, &pin, &nin, &pout, &nout), static_cast<std::size_t>(-1)) << "byte " << b;
      // Going through unsigned char keeps bytes above 0x7F at 128..255 rather than negative, so
      // they compare equal with the table entries.
      expected = static_cast<unsigned char>(out);
    }
    EXPECT_EQ(Dos2Win[b], expected) << "byte 0x" << std::hex << b;
  }
  iconv_close(cd);
}

// ConvertMemo rewrites the memo in place through the given table, and an empty memo stays at size
// 0.
TEST(Dos2WinTest, ConvertMemoAndConvertStr) {
  SetMemoText("A\x80\xF1\xC4\r\nz");
  ConvertMemo(&Dos2Win);
  EXPECT_EQ(MemoText(), "A\xC0\xB8-\r\nz");
  SetMemoText("");
  ConvertMemo(&Dos2Win);
  EXPECT_EQ(Memo_Size, 0);
  // Longer texts: ASCII runs of every length around a word, high bytes anywhere.
  std::string text, expected;
  // Runs of 0 to 19 letters put the high bytes at many different offsets in the text, and each one
  // must still be converted.
  for (int run = 0; run < 20; ++run) {
    text += std::string(static_cast<std::size_t>(run), 'a') + "\x80";
    expected += std::string(static_cast<std::size_t>(run), 'a') + "\xC0";
  }
  SetMemoText(text);
  ConvertMemo(&Dos2Win);
  EXPECT_EQ(MemoText(), expected);
  EXPECT_EQ(ConvertStr("\x91\xE2\xE0", &Dos2Win), "\xD1\xF2\xF0");
  // A null table returns the string unchanged.
  EXPECT_EQ(ConvertStr("\x91\xE2\xE0", nullptr), "\x91\xE2\xE0");
}

// exact and any_case are the expected one-based positions of s in buf, with 0 when it is absent.
struct SearchCase {
  std::string s, buf;
  int exact, any_case;
};

// BinAT matches exactly and ScanUpBufr ignores letter case. For example, "aab" in "aaab" fails at
// index 0 on the third byte and is found at 2. An empty pattern, or one longer than the buffer,
// gives 0.
TEST(SearchTest, ExactAndCaseBlind) {
  const SearchCase cases[] = {
      {"$AREAID$", "x $areaid$", 0, 3},
      {"$Page$", "ab$PAGE$", 0, 3},
      {"aab", "xaa", 0, 0},
      {"aab", "aaab", 2, 2},
      {"", "abc", 0, 0},
      {"abcd", "abc", 0, 0},
      {"abc", "abc", 1, 1},
      {"\xA0\xA1", "x\x80\x81", 0, 2},  // а б against А Б (code page 866)
      {"\xF1", "\xF0", 0, 1},           // ё against Ё
      {"b", "abcb", 2, 2},
      {"{size", "{x {SIZE=1}", 0, 4},  // a first character that only one byte folds to
      {"{a", "xx{A", 0, 3},
      {"{a", "xx{", 0, 0},
      {"9z", "99Z", 0, 2},
  };
  for (const auto& c : cases) {
    // The length is passed separately: both functions look at the first n bytes only and do not
    // rely on a terminator.
    const auto n = static_cast<std::int32_t>(c.buf.size());
    EXPECT_EQ(BinAT(c.s, Bytes(c.buf), n), c.exact) << c.s << " in " << c.buf;
    EXPECT_EQ(ScanUpBufr(c.s, Bytes(c.buf), n), c.any_case) << c.s << " in " << c.buf;
  }
  // Only the first len bytes count.
  EXPECT_EQ(BinAT("cd", Bytes("abcd"), 3), 0);
  EXPECT_EQ(ScanUpBufr("CD", Bytes("abcd"), 3), 0);
}

// p is a zero-based position and n a count of characters, where CR LF counts as one.
struct DelCase {
  std::string text;
  int p, n;
  std::string expected;
};

// For example, "a\r\nbc" with p 0 and n 3 removes 'a', the CRLF and 'b', leaving "c". A p outside
// the text or an n of zero or less changes nothing, and an n past the end is cut at the end.
TEST(MemoDelCharsTest, LineBreakCountsAsOneCharacter) {
  const DelCase cases[] = {
      {"a\r\nbc", 0, 3, "c"},
      {"0123456789", 10, 1, "0123456789"},  // at the end: nothing
      {"0123456789", 2, 100, "01"},
      {"0123456789", 3, 0, "0123456789"},
      {"0123456789", 3, -2, "0123456789"},
      {"0123456789", -1, 2, "0123456789"},
      {"ab\r", 2, 1, "ab"},          // a CR that ends the text goes alone
      {"a\r\r\nb", 1, 1, "a\r\nb"},  // CR followed by CR goes alone
      {"a\r\r\nb", 1, 2, "ab"},
      {"\n\r\nx", 0, 2, "x"},
      {"ab\r\ncd", 2, 1, "abcd"},
  };
  for (const auto& c : cases) {
    SetMemoText(c.text);
    MemoDelChars(c.p, c.n);
    EXPECT_EQ(Visible(MemoText()), Visible(c.expected))
        << Visible(c.text) << " p=" << c.p << " n=" << c.n;
  }
}

// Memo_Size marks the end of the text, so a CR in the last position is deleted alone even though
// the next byte in the buffer is LF.
TEST(MemoDelCharsTest, ByteBehindTheTextDoesNotPairWithAFinalCR) {
  SetMemoText("ab\r\n");
  Memo_Size = 3;  // the LF lies behind the text
  MemoDelChars(2, 1);
  EXPECT_EQ(MemoText(), "ab");
}

// MemoInsString inserts at byte position p. When the result would pass kMaxMemoSize, it returns
// false and leaves the text as it was. With kMaxMemoSize-2 bytes, three more would pass the limit
// by one and are refused, while two reach it exactly and are accepted.
TEST(MemoInsStringTest, PlacesAndLimit) {
  testing::CountMemoFull refusals;
  const struct {
    std::string text;
    int p;
    std::string s, expected;
  } cases[] = {
      {"abc", 3, "XY", "abcXY"}, {"abc", 0, "XY", "XYabc"}, {"abc", 1, "XY", "aXYbc"},
      {"", 0, "XY", "XY"},       {"abc", 1, "", "abc"},
  };
  for (const auto& c : cases) {
    SetMemoText(c.text);
    EXPECT_TRUE(MemoInsString(c.p, c.s));
    EXPECT_EQ(MemoText(), c.expected);
  }
  EXPECT_EQ(refusals.count(), 0);

  SetMemoText(std::string(kMaxMemoSize - 2, 'x'));
  EXPECT_FALSE(MemoInsString(0, "abc"));  // would be 65521 bytes
  EXPECT_EQ(Memo_Size, kMaxMemoSize - 2);
  EXPECT_EQ(refusals.count(), 1);
  EXPECT_TRUE(MemoInsString(kMaxMemoSize - 2, "ab"));  // exactly 65520
  EXPECT_EQ(Memo_Size, kMaxMemoSize);
  EXPECT_EQ(MemoText().substr(kMaxMemoSize - 3), "xab");
  EXPECT_EQ(refusals.count(), 1);
}

// MemoInsCut inserts as many bytes as fit and returns that count: with 3 bytes free, "abcdef" puts
// "abc" at the start. A full memo takes 0 bytes, and neither case counts as a refusal.
TEST(MemoInsCutTest, CutsAtTheLimitWithoutRefusal) {
  testing::CountMemoFull refusals;
  SetMemoText(std::string(kMaxMemoSize - 3, 'x'));
  EXPECT_EQ(MemoInsCut(0, Bytes("abcdef"), 6), 3u);
  EXPECT_EQ(Memo_Size, kMaxMemoSize);
  EXPECT_EQ(MemoText().substr(0, 4), "abcx");
  EXPECT_EQ(MemoInsCut(0, Bytes("z"), 1), 0u);
  EXPECT_EQ(refusals.count(), 0);
}

// Matches in exact case only, left to right. Scanning resumes after each inserted replacement, so
// "aaaa" with "aa" becomes "aa", and a replacement that contains the pattern doubles once and
// stops. An empty pattern does nothing. A match ending in CR takes the LF after it, as CR LF is
// one character.
TEST(ReplaceInMemoTest, EveryOccurrenceLeftToRight) {
  const struct {
    std::string text, search, repl, expected;
  } cases[] = {
      {"$AREAID$ and $AREAID$", "$AREAID$", "CPP", "CPP and CPP"},
      {"$areaid$", "$AREAID$", "CPP", "$areaid$"},  // exact case only
      {"a$FROM$b$FROM$", "$FROM$", "<$FROM$>", "a<$FROM$>b<$FROM$>"},
      {"$FROM$$FROM$", "$FROM$", "$FROM$$FROM$", "$FROM$$FROM$$FROM$$FROM$"},
      {"xx", "", "y", "xx"},
      {"aaa", "a", "", ""},
      {"aaaa", "aa", "a", "aa"},
      {"<br>\r\nx<br>\r\n", "<br>\r", "&#10;", "&#10;x&#10;"},  // the LF goes with its CR
      {"<br>\rx", "<br>\r", "&#10;", "&#10;x"},
      {"", "$X$", "y", ""},
  };
  for (const auto& c : cases) {
    SetMemoText(c.text);
    ReplaceInMemo(c.search, c.repl);
    EXPECT_EQ(Visible(MemoText()), Visible(c.expected)) << Visible(c.text) << " / " << c.search;
  }
}

TEST(ReplaceInMemoTest, RefusedValueDropsTheMacroAndGoesOn) {
  testing::CountMemoFull refusals;
  // The text is kMaxMemoSize-2 bytes. The first value would make it kMaxMemoSize+5 and is refused;
  // the macro is still deleted, leaving kMaxMemoSize-5. The second would reach kMaxMemoSize+2 and
  // goes the same way, leaving only the dots.
  std::string text = "$M$" + std::string(kMaxMemoSize - 8, '.') + "$M$";
  SetMemoText(text);
  ReplaceInMemo("$M$", "0123456789");  // both refused: each would pass the limit
  EXPECT_EQ(refusals.count(), 2);
  EXPECT_EQ(MemoText(), std::string(kMaxMemoSize - 8, '.'));
}

}  // namespace
}  // namespace tov
