// Short-string functions shared by both programs.
//
// The system's strings are counted strings of 0 to 255 single-byte
// characters in code page 866. They are held as std::string; every function
// here returns at most kMaxStr characters, and a value stored into a variable
// with a smaller maximum is cut with Cut(). Case mapping uses fixed tables
// (no locale): Latin letters and the Russian letters of code page 866.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tov {

inline constexpr std::size_t kMaxStr = 255;

// The first `max` characters of `s` (all of it when shorter).
std::string Cut(std::string_view s, std::size_t max = kMaxStr);

std::string LTrim(std::string_view strn);      // without leading blanks (0x20 only)
std::string RTrim(std::string_view strn);      // without trailing blanks
std::string AllTrim(std::string_view strn);    // RTrim(LTrim(strn))
std::string Upper(std::string_view s);         // every byte through UpCase
std::string Lower(std::string_view s);         // every byte through Locase
char UpCase(char ch);                          // a-z, а-п, р-я, ё -> upper case
char Locase(char ch);                          // exact inverse of UpCase
std::string Left(std::string_view s, int n);   // n is 0..255
std::string Right(std::string_view s, int n);  // n is 0..255
std::string SubStr(std::string_view s, int start, int count);  // 1-based start
int RAT(char ch, std::string_view line);                       // 1-based last position, 0 if none
std::string Replicate(std::string_view strn, int numb);
std::string Spaces(int n);
std::string PadR(std::string_view strn, int lth);
std::string PadC(std::string_view strn, int lth);
bool EmptyStr(std::string_view s);
std::int32_t StrToInt(std::string_view s);  // decimal or $hex; 0 when invalid

// How ParseInt32 reads its text (leading blanks and a sign first in every
// case) and what it gives for a number outside the 32-bit range.
enum class IntPolicy {
  kZero,      // the rest is all digits, else 0; out of range gives 0
  kSaturate,  // the rest is all digits, else 0; out of range gives INT32_MIN or INT32_MAX
  kClamp,     // the digits at the start count and what follows them is ignored (as a
              // numeric field is read); out of range gives INT32_MIN or INT32_MAX
};
// A decimal number: blanks, an optional '+' or '-', digits. No digits give 0.
std::int32_t ParseInt32(std::string_view text, IntPolicy policy);
char* StrGSNew(const char* s);  // heap copy; null for null or ""
void StrGSDispose(char* s);

}  // namespace tov
