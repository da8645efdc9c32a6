#include "lister/sitetext.h"

#include <cstring>

#include "lister/textbuf.h"
#include "util/str.h"

namespace tov {
namespace {

constexpr std::uint64_t kMul = 0xBF58476D1CE4E5B9ULL;

std::uint64_t Mix(std::uint64_t h, std::uint64_t w) {
  h ^= w;
  h *= kMul;
  return h ^ (h >> 31);
}

// Windows-1251 0x80-0xFF as Unicode (0x98 has no character and stays
// U+0098, as browsers decode it).
constexpr std::uint16_t kHigh[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411,
    0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432,
    0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D,
    0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448,
    0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsControl(std::uint8_t b) { return (b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F; }

}  // namespace

// Word bytes and the upper-case fold, both taken from code page 866 through
// the page conversion table: a byte is a word byte when it is the image of
// an 866 letter, and it folds to the image of that letter's UpCase.
WordTables::WordTables() : word{}, fold{} {
  for (int b = 0; b < 256; ++b) fold[b] = static_cast<std::uint8_t>(b);
  for (int b = '0'; b <= '9'; ++b) word[b] = true;
  word[static_cast<unsigned char>('_')] = true;
  for (int c = 0; c < 256; ++c) {
    const bool latin = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool cyrillic = (c >= 0x80 && c <= 0xAF) || (c >= 0xE0 && c <= 0xF7);
    if (!latin && !cyrillic) continue;
    const std::uint8_t w = Dos2Win[c];
    word[w] = true;
    const auto up = static_cast<std::uint8_t>(UpCase(static_cast<char>(c)));
    if (up != c) fold[w] = Dos2Win[up];
  }
}

const WordTables& Words() {
  static const WordTables tables;
  return tables;
}

Fingerprint& Fingerprint::Add(const void* bytes, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  n_ += n;
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h_ = Mix(h_, w);
    p += 8;
    n -= 8;
  }
  std::uint64_t tail = 0;
  for (std::size_t i = 0; i < n; ++i) tail |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  // The length of each piece goes in too, so "ab"+"c" differs from "a"+"bc".
  h_ = Mix(h_, tail ^ (static_cast<std::uint64_t>(n) << 56));
  h_ = Mix(h_, n_);
  return *this;
}

Fingerprint& Fingerprint::Add(std::string_view bytes) { return Add(bytes.data(), bytes.size()); }

Fingerprint& Fingerprint::Add(std::uint64_t v) { return Add(&v, sizeof v); }

std::uint64_t Fingerprint::Value() const { return Mix(h_, 0x94D049BB133111EBULL); }

std::uint32_t Win1251CodePoint(std::uint8_t b) { return b < 0x80 ? b : kHigh[b - 0x80]; }

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (!IsControl(b)) out.push_back(c);
    }
  }
  return out;
}

void AppendJsString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20 || b == 0x7F || c == '<' || c == '>') {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
}

std::string Win1251ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) AppendUtf8(out, Win1251CodePoint(static_cast<std::uint8_t>(c)));
  return out;
}

std::string XmlEscapeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // XML 1.0 has no place for other control characters, nor does
        // U+0098 (a C1 control) belong in text.
        if (IsControl(b) || b == 0x98) break;
        AppendUtf8(out, Win1251CodePoint(b));
    }
  }
  return out;
}

bool WordLess(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t x = Win1251CodePoint(static_cast<std::uint8_t>(a[i]));
    const std::uint32_t y = Win1251CodePoint(static_cast<std::uint8_t>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace tov
