/*
 * Converts one UTF-8 line to code page 866 bytes, one byte per character, and stops at the first
 * character that cannot be carried. The failure result has empty text and the 1-based character
 * column of the fault. The failure message shows the character through Describe.
 */
#include "packer/cp866.h"

#include <cstdio>

#include "util/codepage.h"

namespace tov::packer {
namespace {

constexpr char32_t kTab = 0x09;
constexpr char32_t kFirstPrintable = 0x20;
constexpr char32_t kDelete = 0x7F;
constexpr char32_t kFirstC1 = 0x80;
constexpr char32_t kLastC1 = 0x9F;

// C0 controls other than tab, DEL, and the C1 range U+0080 to U+009F are refused.
bool IsControl(char32_t cp) {
  return (cp < kFirstPrintable && cp != kTab) || cp == kDelete || (cp >= kFirstC1 && cp <= kLastC1);
}

// Gives "U+20AC '€'" for a printable character and only "U+0007" for a control character, so a
// control character is never printed raw.
std::string Describe(char32_t cp) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
  std::string s = code;
  if (!IsControl(cp)) {
    s += " '";
    AppendUtf8(cp, s);
    s += "'";
  }
  return s;
}

}  // namespace

Cp866Result Utf8ToCp866Strict(std::string_view utf8) {
  Cp866Result r;
  r.text.reserve(utf8.size());
  std::size_t column = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    // Counting happens before decoding, so the column counts characters rather than bytes and is
    // 1-based.
    ++column;
    char32_t cp = 0;
    const std::size_t len = DecodeUtf8(utf8.substr(pos), cp);
    // A correctly encoded U+FFFD takes three bytes, so a one-byte U+FFFD is treated as a malformed
    // byte, the same as a zero length.
    if (len == 0 || (cp == kReplacementChar && len == 1)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(utf8[pos]));
      return {false, {}, std::string("malformed UTF-8 (byte ") + hex + ")", column};
    }
    if (IsControl(cp)) {
      return {false, {}, "control character " + Describe(cp) + " is not allowed", column};
    }
    const int b = UnicodeToCp866(cp);
    if (b < 0) {
      return {false, {}, "character " + Describe(cp) + " has no code page 866 form", column};
    }
    r.text += static_cast<char>(b);
    pos += len;
  }
  return r;
}

}  // namespace tov::packer
