#include "lister/sitetext.h"

#include <cstring>

#include "lister/textbuf.h"
#include "util/codepage.h"
#include "util/str.h"

namespace tov {
namespace {

constexpr std::uint64_t kMul = 0xBF58476D1CE4E5B9ULL;

std::uint64_t Mix(std::uint64_t h, std::uint64_t w) {
  h ^= w;
  h *= kMul;
  return h ^ (h >> 31);
}

bool IsControl(std::uint8_t b) {
  return (b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F;
}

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

namespace {

// Appends the entity of a character that markup reserves (& < > "); false
// for any other character.
bool AppendMarkupEntity(char c, std::string& out) {
  switch (c) {
    case '&':
      out += "&amp;";
      return true;
    case '<':
      out += "&lt;";
      return true;
    case '>':
      out += "&gt;";
      return true;
    case '"':
      out += "&quot;";
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (AppendMarkupEntity(c, out)) continue;
    if (c == '\'') {
      out += "&#39;";
    } else if (!IsControl(static_cast<std::uint8_t>(c))) {
      out.push_back(c);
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
  for (char c : text) AppendUtf8(Win1251ToUnicode(static_cast<unsigned char>(c)), out);
  return out;
}

std::string XmlEscapeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (AppendMarkupEntity(c, out)) continue;
    // XML 1.0 has no place for other control characters, nor does U+0098
    // (a C1 control) belong in text.
    const auto b = static_cast<std::uint8_t>(c);
    if (!IsControl(b) && b != 0x98) AppendUtf8(Win1251ToUnicode(b), out);
  }
  return out;
}

bool WordLess(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t x = Win1251ToUnicode(static_cast<std::uint8_t>(a[i]));
    const std::uint32_t y = Win1251ToUnicode(static_cast<std::uint8_t>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace tov
