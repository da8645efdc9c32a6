// Text helpers of the site extras (search, what's new, change-only writes):
// a fast 64-bit fingerprint of bytes, escaping of Windows-1251 text for
// HTML, JavaScript string literals and XML (as UTF-8), the case folding and
// word splitting that the search index and its script share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tov {

// A 64-bit fingerprint of byte strings fed in pieces. Not cryptographic:
// it tells whether the inputs of a page changed since the last run.
class Fingerprint {
 public:
  Fingerprint& Add(std::string_view bytes);
  Fingerprint& Add(const void* bytes, std::size_t n);
  Fingerprint& Add(std::uint64_t v);
  std::uint64_t Value() const;

 private:
  std::uint64_t h_ = 0x9E3779B97F4A7C15ULL;
  std::uint64_t n_ = 0;
};

// Windows-1251 text for an HTML text or attribute: & < > " ' as entities,
// control bytes other than tab, CR and LF dropped.
std::string HtmlEscape(std::string_view win1251);
// Windows-1251 text as the inside of a double-quoted JavaScript string: \ "
// and control bytes escaped, '<' and '>' as \x3C and \x3E (no "</script>"
// can end an inline script); other bytes stay (the file is Windows-1251).
void AppendJsString(std::string& out, std::string_view win1251);
// Windows-1251 text as UTF-8 for XML: & < > " as entities, bytes that XML
// does not allow (control bytes other than tab, CR, LF) dropped.
std::string XmlEscapeUtf8(std::string_view win1251);
// Windows-1251 text as UTF-8.
std::string Win1251ToUtf8(std::string_view win1251);

// Search words. A word is a run of ASCII letters, digits and '_' and the
// letters of code page 866 (as Windows-1251 bytes). Words are folded to
// upper case by the case rules of code page 866 carried over to
// Windows-1251 (Latin a-z, Russian а-я and ё), and cut to kWordMax bytes.
inline constexpr std::size_t kWordMin = 2;
inline constexpr std::size_t kWordMax = 24;
struct WordTables {
  bool word[256];
  std::uint8_t fold[256];
  WordTables();
};
const WordTables& Words();
inline bool IsWordByte(std::uint8_t b) { return Words().word[b]; }
inline std::uint8_t FoldWordByte(std::uint8_t b) { return Words().fold[b]; }
// Calls take(word) for every word of at least kWordMin bytes in text.
template <typename Take>
void ForEachWord(std::string_view text, Take&& take) {
  const WordTables& tables = Words();
  char word[kWordMax];
  std::size_t len = 0;
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (tables.word[b]) {
      if (len < kWordMax) word[len] = static_cast<char>(tables.fold[b]);
      ++len;
    } else if (len > 0) {
      if (len >= kWordMin) take(std::string_view(word, len < kWordMax ? len : kWordMax));
      len = 0;
    }
  }
  if (len >= kWordMin) take(std::string_view(word, len < kWordMax ? len : kWordMax));
}
// Compares two folded words by the Unicode code points of their characters,
// the order in which the search script looks them up.
bool WordLess(std::string_view a, std::string_view b);

}  // namespace tov
