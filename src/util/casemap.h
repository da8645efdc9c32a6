// Case tables of code page 866, written once and computed at compile time.
//
// kUpper866 is the programs' case mapping: the Latin letters and the Russian
// letters (Ё/ё included) change, every other byte maps to itself; kLower866
// is its exact inverse. Index keys written by UPPER() fold three letters
// more (є ї ў), which the stored index files carry, so kIndexKeyUpper866 is
// kUpper866 with that delta. Names inside the table engine (field and tag
// names, field types) are ASCII in the file formats and fold with
// AsciiUpper, the Latin part of the same table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tov {

using CaseTable = std::array<unsigned char, 256>;

namespace casemap_detail {

constexpr CaseTable MakeUpper() {
  CaseTable t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c);
  for (int c = 0x61; c <= 0x7A; ++c) t[c] = static_cast<unsigned char>(c - 0x20);  // a-z
  for (int c = 0xA0; c <= 0xAF; ++c) t[c] = static_cast<unsigned char>(c - 0x20);  // а-п
  for (int c = 0xE0; c <= 0xEF; ++c) t[c] = static_cast<unsigned char>(c - 0x50);  // р-я
  t[0xF1] = 0xF0;                                                                  // ё
  return t;
}

constexpr CaseTable Inverse(const CaseTable& up) {
  CaseTable t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c);
  for (int c = 0; c < 256; ++c) {
    if (up[c] != c) t[up[c]] = static_cast<unsigned char>(c);
  }
  return t;
}

}  // namespace casemap_detail

inline constexpr CaseTable kUpper866 = casemap_detail::MakeUpper();
inline constexpr CaseTable kLower866 = casemap_detail::Inverse(kUpper866);

// The lower-case letters є ї ў, which an index key's UPPER() also folds (to
// the byte before each: Є Ї Ў).
inline constexpr unsigned char kIndexKeyExtraLower[3] = {0xF3, 0xF5, 0xF7};

inline constexpr CaseTable kIndexKeyUpper866 = [] {
  CaseTable t = kUpper866;
  for (unsigned char c : kIndexKeyExtraLower) t[c] = static_cast<unsigned char>(c - 1);
  return t;
}();

inline char MapByte(const CaseTable& table, char c) {
  return static_cast<char>(table[static_cast<unsigned char>(c)]);
}

// Latin letters only: a-z to A-Z, every other byte unchanged.
constexpr char AsciiUpper(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 ? static_cast<char>(kUpper866[b]) : c;
}
constexpr char AsciiLower(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 ? static_cast<char>(kLower866[b]) : c;
}

// Every byte of `s` through `table`, whatever its length.
inline std::string MapCase(std::string_view s, const CaseTable& table) {
  std::string out(s);
  for (char& c : out) c = MapByte(table, c);
  return out;
}

// Latin letters of `s` to upper (lower) case, every other byte unchanged.
inline std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}
inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

}  // namespace tov
