// Code page 866 <-> Unicode (UTF-8), Windows-1251 (the pages) to Unicode, and
// code page 866 to Windows-1251.
//
// Stored texts, settings and screen cells are code page 866 bytes; the host's
// terminal and files are UTF-8. The tables are fixed here so that no locale
// or iconv set-up is involved. Bytes 0x00-0x7F are ASCII in both directions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr char kUnmappedByte = '?';

// The Unicode character of a code page 866 byte; 0x00-0x7F map to themselves.
char32_t Cp866ToUnicode(unsigned char ch);

// The Unicode character of a Windows-1251 byte; 0x00-0x7F map to themselves
// and 0x98, which has no character, stays U+0098 as browsers decode it.
char32_t Win1251ToUnicode(unsigned char ch);

using ByteTable = std::array<std::uint8_t, 256>;

// Code page 866 to Windows-1251 byte for byte, for every base text that goes
// into a page: the letters and signs by their Windows-1251 codes, the
// pseudo-graphics folded to ASCII or to look-alikes so that boxes stay
// readable.
extern const ByteTable Dos2Win;

// The character a DOS text screen shows for a cell byte: as Cp866ToUnicode,
// except that the control codes 0x01-0x1F and 0x7F show their screen glyphs
// (☺ ☻ ♥ ... ⌂) and 0x00 shows as a blank.
char32_t Cp866Glyph(unsigned char ch);

// The code page 866 byte of a Unicode character, or -1 when the code page has
// none.
int UnicodeToCp866(char32_t cp);

// Appends the UTF-8 form of `cp` to `out`.
void AppendUtf8(char32_t cp, std::string& out);

// Decodes the UTF-8 sequence at the start of `in` into `cp` and returns its
// length. Returns 0 when `in` is empty or holds only the beginning of a
// sequence (more bytes may follow); a malformed or overlong sequence gives
// kReplacementChar and length 1.
std::size_t DecodeUtf8(std::string_view in, char32_t& cp);

// Code page 866 text as UTF-8.
std::string Cp866ToUtf8(std::string_view cp866);

// UTF-8 text as code page 866. A character that the code page cannot hold,
// and each byte of malformed UTF-8, becomes kUnmappedByte; when `unmapped`
// is given, each such character (kReplacementChar for malformed bytes) is
// appended to it in order, so an empty list means the conversion was exact.
std::string Utf8ToCp866Lossy(std::string_view utf8, std::vector<char32_t>* unmapped = nullptr);

}  // namespace tov
