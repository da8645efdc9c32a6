// Code page 866 tables and UTF-8 conversion.
#include "util/codepage.h"

#include <array>
#include <cstdint>

namespace tov {
namespace {

// Unicode characters of the bytes 0x80-0xFF: Russian capitals А-Я, small
// letters а-п, the pseudo-graphics 0xB0-0xDF, small letters р-я, then Ё ё,
// the Ukrainian/Belarusian letters Є є Ї ї Ў ў and a few symbols.
constexpr std::array<char16_t, 128> kHigh = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 0x80
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 0x88
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 0x90
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 0x98
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // 0xA0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // 0xE0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // 0xE8
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,  // 0xF8
};

// Screen glyphs of the control codes 0x00-0x1F.
constexpr std::array<char16_t, 32> kControlGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 0x08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 0x18
};
constexpr char32_t kDeleteGlyph = 0x2302;  // ⌂
constexpr unsigned char kFirstHigh = 0x80;
constexpr unsigned char kDelete = 0x7F;

}  // namespace

// Bytes below 0x80 are their own code points; a byte from 0x80 up indexes kHigh at ch - 0x80, so
// 0xA0 reads kHigh[0x20].
char32_t Cp866ToUnicode(unsigned char ch) {
  return ch < kFirstHigh ? char32_t{ch} : char32_t{kHigh[ch - kFirstHigh]};
}

// Only the control bytes 0x00-0x1F and 0x7F get screen glyphs here instead of their code points;
// every other byte goes through Cp866ToUnicode.
char32_t Cp866Glyph(unsigned char ch) {
  if (ch < kControlGlyphs.size()) return kControlGlyphs[ch];
  if (ch == kDelete) return kDeleteGlyph;
  return Cp866ToUnicode(ch);
}

// Code points below 0x80 come back unchanged; any other is searched linearly in kHigh and gives
// its index plus 0x80 on the first match, or -1 when no byte carries it.
int UnicodeToCp866(char32_t cp) {
  if (cp < kFirstHigh) return static_cast<int>(cp);
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == cp) return static_cast<int>(kFirstHigh + i);
  }
  return -1;
}

// Picks 1 to 4 bytes by the code point's range. For example U+0410 is below 0x800, so it gives
// 0xC0|0x10 = 0xD0 and then 0x80|0x10 = 0x90.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Returns the bytes used and sets cp. It gives 0 for empty input or a sequence the text ends
// inside, and 1 with kReplacementChar for a bad byte.
std::size_t DecodeUtf8(std::string_view in, char32_t& cp) {
  if (in.empty()) return 0;
  const auto lead = static_cast<unsigned char>(in[0]);
  std::size_t len;
  char32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, min = 0x80, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, min = 0x800, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, min = 0x10000, cp = lead & 0x07;
  } else {
    cp = kReplacementChar;
    return 1;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= in.size()) return 0;  // the rest of the sequence has not come yet
    const auto cont = static_cast<unsigned char>(in[i]);
    // Only the lead byte is consumed, so the caller decodes the offending byte afresh as the next
    // lead.
    if ((cont & 0xC0) != 0x80) {
      cp = kReplacementChar;
      return 1;
    }
    cp = (cp << 6) | (cont & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and UTF-16
  // surrogates, consuming one byte each time.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = kReplacementChar;
    return 1;
  }
  return len;
}

std::string Cp866ToUtf8(std::string_view cp866) {
  std::string out;
  // Only a hint: pseudo-graphics such as U+2591 take three UTF-8 bytes, so the string may still
  // grow.
  out.reserve(cp866.size() * 2);
  for (char ch : cp866) AppendUtf8(Cp866ToUnicode(static_cast<unsigned char>(ch)), out);
  return out;
}

// Each decoded step yields exactly one output byte. Characters with no code page 866 byte and
// malformed or cut-off input become kUnmappedByte, and their code points are appended to unmapped
// when it is given.
std::string Utf8ToCp866(std::string_view utf8, std::vector<char32_t>* unmapped) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t cp = 0;
    std::size_t len = DecodeUtf8(utf8, cp);
    // utf8 is not empty here, so 0 means a truncated tail. For E0 A0 at the end, E0 becomes one
    // unmapped byte, then A0 fails as a lead and becomes a second.
    if (len == 0) {  // a sequence cut short by the end of the text
      cp = kReplacementChar;
      len = 1;
    }
    // kReplacementChar, whether from the decoder or present in the text, is never looked up, so it
    // always ends as kUnmappedByte.
    const int byte = cp == kReplacementChar ? -1 : UnicodeToCp866(cp);
    if (byte < 0) {
      out.push_back(kUnmappedByte);
      if (unmapped != nullptr) unmapped->push_back(cp);
    } else {
      out.push_back(static_cast<char>(byte));
    }
    utf8.remove_prefix(len);
  }
  return out;
}

}  // namespace tov
