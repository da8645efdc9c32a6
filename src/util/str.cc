// Short-string functions over code page 866 text.
//
// Case mapping goes through the tables of util/casemap.h, so it never
// depends on the host's locale.
#include "util/str.h"

#include <algorithm>
#include <cstring>

#include "util/casemap.h"

namespace tov {
namespace {

// Only this byte, 0x20, counts as a blank for trimming, padding and number parsing; tabs stay as
// they are.
constexpr char kBlank = ' ';

// Counts of Left/Right/Spaces/Replicate lie in 0..255; values outside are
// held to that range.
std::size_t ByteCount(int n) { return static_cast<std::size_t>(std::clamp(n, 0, 255)); }

// The value of one hexadecimal digit of either case, or -1, which makes StrToInt give 0 for the
// whole text.
int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

}  // namespace

// std::string_view::substr takes the whole tail when max passes the end, so a shorter string comes
// back whole.
std::string Cut(std::string_view s, std::size_t max) { return std::string(s.substr(0, max)); }

std::string LTrim(std::string_view strn) {
  std::size_t first = 0;
  while (first < strn.size() && strn[first] == kBlank) ++first;
  return Cut(strn.substr(first));
}

std::string RTrim(std::string_view strn) {
  // Cut to kMaxStr before trimming, so blanks past character 255 never matter.
  strn = strn.substr(0, kMaxStr);
  std::size_t end = strn.size();
  while (end > 0 && strn[end - 1] == kBlank) --end;
  return std::string(strn.substr(0, end));
}

std::string AllTrim(std::string_view strn) { return RTrim(LTrim(strn)); }

char UpCase(char ch) { return MapByte(kUpper866, ch); }

char Locase(char ch) { return MapByte(kLower866, ch); }

std::string Upper(std::string_view s) {
  std::string out = Cut(s);
  for (char& ch : out) ch = UpCase(ch);
  return out;
}

std::string Lower(std::string_view s) {
  std::string out = Cut(s);
  for (char& ch : out) ch = Locase(ch);
  return out;
}

std::string Left(std::string_view s, int n) { return Cut(s.substr(0, ByteCount(n))); }

std::string Right(std::string_view s, int n) {
  s = s.substr(0, kMaxStr);
  const std::size_t count = ByteCount(n);
  if (count >= s.size()) return std::string(s);
  return std::string(s.substr(s.size() - count));
}

std::string SubStr(std::string_view s, int start, int count) {
  s = s.substr(0, kMaxStr);
  // A start below 1 is read as 1; a count reaching past the end gives the rest of the string.
  if (start < 1) start = 1;
  if (count <= 0 || static_cast<std::size_t>(start) > s.size()) return {};
  return std::string(
      s.substr(static_cast<std::size_t>(start) - 1, static_cast<std::size_t>(count)));
}

int RAT(char ch, std::string_view line) {
  line = line.substr(0, kMaxStr);
  for (std::size_t i = line.size(); i > 0; --i) {
    if (line[i - 1] == ch) return static_cast<int>(i);
  }
  return 0;
}

std::string Replicate(std::string_view strn, int numb) {
  std::string out;
  const std::size_t times = ByteCount(numb);
  if (strn.empty()) return out;
  // Stops once 255 bytes are reached and cuts the overshoot: "ab" times 200 appends 128 copies,
  // 256 bytes, and keeps 255.
  for (std::size_t i = 0; i < times && out.size() < kMaxStr; ++i) out.append(strn);
  return Cut(out);
}

std::string Spaces(int n) { return std::string(ByteCount(n), kBlank); }

std::string PadR(std::string_view strn, int lth) {
  strn = strn.substr(0, kMaxStr);
  if (lth <= 0) return {};
  // Widths above 255 are held to 255; a longer string is cut on the right.
  const std::size_t width = std::min<std::size_t>(static_cast<std::size_t>(lth), kMaxStr);
  if (strn.size() >= width) return std::string(strn.substr(0, width));
  std::string out(strn);
  out.append(width - strn.size(), kBlank);
  return out;
}

std::string PadC(std::string_view strn, int lth) {
  strn = strn.substr(0, kMaxStr);
  if (lth <= 0) return {};
  const std::size_t width = std::min<std::size_t>(static_cast<std::size_t>(lth), kMaxStr);
  const std::size_t len = strn.size();
  // A longer string keeps its middle: "abcdef" in width 4 starts at (6-4)/2 = 1, giving "bcde".
  if (len >= width) return std::string(strn.substr((len - width) / 2, width));
  // The odd blank goes to the right: "ab" in width 5 gives one blank, "ab", then two blanks.
  std::string out((width - len) / 2, kBlank);
  out.append(strn);
  out.append(width - out.size(), kBlank);
  return out;
}

// Only a zero-length string is empty; a string of blanks counts as text.
bool EmptyStr(std::string_view s) { return s.empty(); }

std::int32_t StrToInt(std::string_view s) {
  s = s.substr(0, kMaxStr);
  std::size_t i = 0;
  while (i < s.size() && s[i] == kBlank) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i >= s.size()) return 0;
  // A '$' after the sign starts hexadecimal digits, which must run to the end of the text.
  if (s[i] == '$') {
    ++i;
    if (i >= s.size()) return 0;
    std::uint64_t value = 0;
    for (; i < s.size(); ++i) {
      const int digit = HexDigit(s[i]);
      if (digit < 0) return 0;
      value = value * 16 + static_cast<std::uint64_t>(digit);
      // A value past 32 bits gives 0; "$FFFFFFFF" gives -1 as a two's-complement pattern.
      if (value > 0xFFFFFFFFull) return 0;
    }
    // Read as a 32-bit two's-complement pattern, then negated on request;
    // the arithmetic is done unsigned so that -$80000000 cannot overflow.
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  // Decimal text goes to ParseInt32 whole, which reads the blanks and the sign again itself.
  return ParseInt32(s, IntPolicy::kZero);
}

std::int32_t ParseInt32(std::string_view text, IntPolicy policy) {
  constexpr std::uint64_t kMagnitudeMax = 2147483648ULL;  // |INT32_MIN|
  std::size_t i = 0;
  while (i < text.size() && text[i] == kBlank) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t first_digit = i;
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Past the range the digits are still walked but no longer added.
    if (value <= kMagnitudeMax) value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  // No digit after the sign, as in "-" or "x1", gives 0 for every policy.
  if (i == first_digit) return 0;
  // Only kClamp lets text follow the digits: "12ab" gives 12 there and 0 otherwise.
  if (i < text.size() && policy != IntPolicy::kClamp) return 0;
  // A negative number may reach 2147483648 in magnitude, a positive one only 2147483647.
  const std::uint64_t limit = negative ? kMagnitudeMax : kMagnitudeMax - 1;
  if (value > limit) {
    if (policy == IntPolicy::kZero) return 0;
    return negative ? INT32_MIN : INT32_MAX;
  }
  // The unsigned negation wraps, so -2147483648 casts to INT32_MIN without a signed overflow.
  return negative ? static_cast<std::int32_t>(0 - value) : static_cast<std::int32_t>(value);
}

char* StrGSNew(const char* s) {
  if (s == nullptr || *s == '\0') return nullptr;
  const std::size_t len = std::strlen(s);
  // The copy is made with new[] and must be freed with StrGSDispose, which uses delete[].
  char* copy = new char[len + 1];
  std::memcpy(copy, s, len + 1);
  return copy;
}

void StrGSDispose(char* s) { delete[] s; }

}  // namespace tov
