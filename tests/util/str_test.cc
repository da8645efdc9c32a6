/*
 * Tests the string helpers against plain definitions. It covers code page 866 case mapping,
 * trimming, substrings, padding, the integer readers, and the rule that results stop at kMaxStr
 * characters. Each test loops over a table of input and expected output.
 */
#include "util/str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tov {
namespace {

// Plain definition of the case pairs: Latin a-z/A-Z, Russian а-п/А-П
// (0xA0-0xAF / 0x80-0x8F), р-я/Р-Я (0xE0-0xEF / 0x90-0x9F) and ё/Ё.
int PlainUpper(int c) {
  if (c >= 0x61 && c <= 0x7A) return c - 0x20;
  if (c >= 0xA0 && c <= 0xAF) return c - 0x20;
  // For example, 0xE0 minus 0x50 gives 0x90: the lower-case р-я block sits apart from the
  // upper-case one.
  if (c >= 0xE0 && c <= 0xEF) return c - 0x50;
  if (c == 0xF1) return 0xF0;
  return c;
}

int PlainLower(int c) {
  if (c >= 0x41 && c <= 0x5A) return c + 0x20;
  if (c >= 0x80 && c <= 0x8F) return c + 0x20;
  if (c >= 0x90 && c <= 0x9F) return c + 0x50;
  if (c == 0xF0) return 0xF1;
  return c;
}

TEST(CaseMapping, EveryByteAgainstPlainDefinition) {
  std::string all;
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(static_cast<unsigned char>(UpCase(ch)), PlainUpper(c)) << "byte " << c;
    EXPECT_EQ(static_cast<unsigned char>(Locase(ch)), PlainLower(c)) << "byte " << c;
    // Locase is the exact inverse of UpCase on the letters UpCase changes.
    if (PlainUpper(c) != c) {
      EXPECT_EQ(Locase(UpCase(ch)), ch) << "byte " << c;
    }
    all.push_back(ch);
  }
  // Upper/Lower map every byte of a string the same way (first 255 bytes).
  const std::string up = Upper(all);
  const std::string low = Lower(all);
  ASSERT_EQ(up.size(), kMaxStr);
  ASSERT_EQ(low.size(), kMaxStr);
  for (std::size_t i = 0; i < kMaxStr; ++i) {
    EXPECT_EQ(static_cast<unsigned char>(up[i]), PlainUpper(static_cast<int>(i)));
    EXPECT_EQ(static_cast<unsigned char>(low[i]), PlainLower(static_cast<int>(i)));
  }
  // Bytes 0xF2 and 0xB3 lie outside every case pair and stay unchanged.
  EXPECT_EQ(Upper("\x61\xA0\xE0\xF1\xF2\xB3"), "\x41\x80\x90\xF0\xF2\xB3");
  EXPECT_EQ(Lower("\x9F\xF0"), "\xEF\xF1");
}

// Tabs are never trimmed, even at either end.
TEST(Trim, BlankIsSpaceOnly) {
  struct Case {
    const char* in;
    const char* ltrim;
    const char* rtrim;
    const char* alltrim;
  } cases[] = {
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"   ", "", "", ""},
      {"", "", "", ""},
      {"\tx ", "\tx ", "\tx", "\tx"},
      {" x\t", "x\t", " x\t", "x\t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LTrim(c.in), c.ltrim) << '"' << c.in << '"';
    EXPECT_EQ(RTrim(c.in), c.rtrim) << '"' << c.in << '"';
    EXPECT_EQ(AllTrim(c.in), c.alltrim) << '"' << c.in << '"';
  }
}

TEST(Substrings, LeftRightSubStr) {
  EXPECT_EQ(Left("abc", 0), "");
  EXPECT_EQ(Left("abc", 2), "ab");
  EXPECT_EQ(Left("abc", 5), "abc");
  EXPECT_EQ(Right("abc", 0), "");
  EXPECT_EQ(Right("abc", 2), "bc");
  EXPECT_EQ(Right("abc", 5), "abc");
  // SubStr counts from 1 and reads a start below 1 as 1. A count that runs past the end is cut. A
  // start past the end, or a count of 0 or less, gives an empty string.
  struct Case {
    const char* s;
    int start, count;
    const char* want;
  } cases[] = {
      {"abcdef", -3, 2, "ab"}, {"abcdef", 0, 2, "ab"}, {"abcdef", 2, 3, "bcd"},
      {"abcdef", 5, 9, "ef"},  {"abcdef", 6, 1, "f"},  {"abc", 4, 1, ""},
      {"abc", 2, 0, ""},       {"abc", 2, -1, ""},     {"", 1, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubStr(c.s, c.start, c.count), c.want) << c.s << " " << c.start << " " << c.count;
  }
}

TEST(Rat, LastPositionFromTheRight) {
  // Positions count from 1, and 0 means the character is absent.
  EXPECT_EQ(RAT('.', "a.b.c"), 4);
  EXPECT_EQ(RAT('.', "abc"), 0);
  EXPECT_EQ(RAT('.', ""), 0);
  EXPECT_EQ(RAT('a', "abc"), 1);
  EXPECT_EQ(RAT('\\', "C:\\SNIPS\\TOVEK.DBF"), 9);
}

TEST(Repeat, ReplicateAndSpaces) {
  // 200 copies of "ab" make 400 characters, cut to 255; an odd length ends on 'a'.
  const std::string r = Replicate("ab", 200);
  EXPECT_EQ(r.size(), kMaxStr);
  EXPECT_EQ(r.back(), 'a');
  EXPECT_EQ(Replicate("ab", 3), "ababab");
  EXPECT_EQ(Replicate("ab", 0), "");
  EXPECT_EQ(Replicate("", 10), "");
  EXPECT_EQ(Spaces(0), "");
  EXPECT_EQ(Spaces(3), "   ");
  EXPECT_EQ(Spaces(255).size(), kMaxStr);
}

// PadC puts the smaller half of the padding on the left: "ab" to 5 gets one space before and two
// after. A longer text keeps the slice starting at (len-lth)/2, so "abcdef" to 3 starts at 1 and
// gives "bcd".
TEST(Padding, PadRAndPadC) {
  struct Case {
    const char* s;
    int lth;
    const char* padr;
    const char* padc;
  } cases[] = {
      {"abc", 5, "abc  ", " abc "}, {"abcdef", 3, "abc", "bcd"}, {"abc", 0, "", ""},
      {"abc", -4, "", ""},          {"abc", 3, "abc", "abc"},    {"abcde", 2, "ab", "bc"},
      {"ab", 5, "ab   ", " ab  "},  {"", 2, "  ", "  "},         {"abcd", 1, "a", "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PadR(c.s, c.lth), c.padr) << c.s << " " << c.lth;
    EXPECT_EQ(PadC(c.s, c.lth), c.padc) << c.s << " " << c.lth;
  }
  EXPECT_EQ(PadR("x", 300).size(), kMaxStr);
  EXPECT_EQ(PadC("x", 300).size(), kMaxStr);
}

TEST(Empty, OnlyTheEmptyString) {
  EXPECT_TRUE(EmptyStr(""));
  EXPECT_FALSE(EmptyStr(" "));
  EXPECT_FALSE(EmptyStr(std::string(1, '\0')));
}

// Leading spaces are allowed, but tabs and anything after the digits are not. A leading $ reads
// hex, taking its 32 bits as a signed value ($FFFFFFFF is -1). Hex wider than 32 bits, and decimal
// outside int32, give 0.
TEST(Conversion, StrToIntGrammar) {
  struct Case {
    const char* s;
    std::int32_t want;
  } cases[] = {
      {" 42", 42},
      {"42", 42},
      {"42 ", 0},
      {"4 2", 0},
      {"$ff", 255},
      {"$FF", 255},
      {"-$10", -16},
      {"+$10", 16},
      {"$FFFFFFFF", -1},
      {"$100000000", 0},
      {"-$80000000", INT32_MIN},
      {"$7fffffff", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"$", 0},
      {"-$", 0},
      {"abc", 0},
      {"25x", 0},
      {"$19", 25},
      {"+7", 7},
      {"-0", 0},
      {"\t5", 0},
      {"$g", 0},
      {"0000000000000012", 12},
      {"- 5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToInt(c.s), c.want) << '"' << c.s << '"';
}

// The three readers of decimal text differ only in what follows the digits
// and in what a number out of the 32-bit range gives.
TEST(Conversion, ParseInt32Policies) {
  struct Case {
    const char* s;
    std::int32_t zero, saturate, clamp;
  } cases[] = {
      {"42", 42, 42, 42},
      {"  -17", -17, -17, -17},
      {"+7", 7, 7, 7},
      {"", 0, 0, 0},
      {"-", 0, 0, 0},
      {"   ", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"12 ", 0, 0, 12},
      {"12abc", 0, 0, 12},
      {"1 2", 0, 0, 1},
      {"- 5", 0, 0, 0},
      {"2147483647", INT32_MAX, INT32_MAX, INT32_MAX},
      {"-2147483648", INT32_MIN, INT32_MIN, INT32_MIN},
      {"2147483648", 0, INT32_MAX, INT32_MAX},
      {"-2147483649", 0, INT32_MIN, INT32_MIN},
      {"99999999999999999999999", 0, INT32_MAX, INT32_MAX},
      {"-99999999999999999999999 ", 0, 0, INT32_MIN},
      {"99999999999999999999x", 0, 0, INT32_MAX},
      {"0000000000000000000012", 12, 12, 12},
  };
  // kZero and kSaturate need the whole string to be the number, while kClamp stops at the first
  // non-digit. Out of range, kZero gives 0 and the other two give the nearest limit. So the
  // trailing blank makes the huge negative 0 under kSaturate but INT32_MIN under kClamp.
  for (const Case& c : cases) {
    EXPECT_EQ(ParseInt32(c.s, IntPolicy::kZero), c.zero) << '"' << c.s << '"';
    EXPECT_EQ(ParseInt32(c.s, IntPolicy::kSaturate), c.saturate) << '"' << c.s << '"';
    EXPECT_EQ(ParseInt32(c.s, IntPolicy::kClamp), c.clamp) << '"' << c.s << '"';
  }
}

TEST(Cut, KeepsFirstCharacters) {
  EXPECT_EQ(Cut("ABCDEFGHIJKLMNOP", 12), "ABCDEFGHIJKL");
  EXPECT_EQ(Cut("abc", 12), "abc");
  // Without a length, Cut keeps kMaxStr characters.
  EXPECT_EQ(Cut(std::string(300, 'x')).size(), kMaxStr);
  // Results are cut at 255 characters whatever the input.
  const std::string long_input(300, 'y');
  EXPECT_EQ(AllTrim(long_input).size(), kMaxStr);
  EXPECT_EQ(Upper(long_input).size(), kMaxStr);
  EXPECT_EQ(Right(long_input, 10).size(), 10u);
}

TEST(HeapCopies, StrGSNew) {
  // A null or empty source gives no copy, and disposing of null is allowed.
  EXPECT_EQ(StrGSNew(nullptr), nullptr);
  EXPECT_EQ(StrGSNew(""), nullptr);
  char* copy = StrGSNew("abc");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc");
  StrGSDispose(copy);
  StrGSDispose(nullptr);
}

}  // namespace
}  // namespace tov
