#include "lister/snippet.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/fields.h"
#include "lister/pages.h"
#include "lister/templates.h"
#include "lister/textbuf.h"
#include "memo/memo.h"
#include "util/casemap.h"
#include "util/filename.h"
#include "util/str.h"

namespace tov {

std::string ArchiveURL;
std::string ArchiveSize;
std::string DescriptionURL;
std::string Download;
std::string More;
std::string MoreInfo;

namespace {

constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;
constexpr std::string_view kAboutMarker = "{>$ABOUT}";
constexpr std::string_view kDescrMarker = "{>$Description";
constexpr std::string_view kArchiveMarker = "{archive";
constexpr std::string_view kSizeMarker = "{size";

// Whether '{' is the only byte that folds to itself, so that the brace of
// a marker can be found with memchr.
constexpr bool BraceFoldsAlone() {
  for (int c = 0; c < 256; ++c) {
    if (c != '{' && kUpper866[static_cast<std::size_t>(c)] == kUpper866['{']) return false;
  }
  return true;
}
static_assert(BraceFoldsAlone());

// 1-based places of the first occurrences (any case, as ScanUpBufr finds
// them) of two markers that start with '{' in one pass; 0 when absent.
void FindBraceMarkers(std::string_view a, std::string_view b, const std::uint8_t* t,
                      std::uint32_t size, std::int32_t& at_a, std::int32_t& at_b) {
  at_a = 0;
  at_b = 0;
  const auto matches = [t, size](std::string_view m, std::uint32_t i) {
    if (m.size() > size - i) return false;
    for (std::size_t j = 1; j < m.size(); ++j) {
      if (kUpper866[t[i + j]] != kUpper866[static_cast<std::uint8_t>(m[j])]) return false;
    }
    return true;
  };
  for (std::uint32_t i = 0; i < size && (at_a == 0 || at_b == 0);) {
    const void* hit = std::memchr(t + i, '{', size - i);
    if (hit == nullptr) break;
    i = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) - t);
    if (at_a == 0 && matches(a, i)) at_a = static_cast<std::int32_t>(i) + 1;
    if (at_b == 0 && matches(b, i)) at_b = static_cast<std::int32_t>(i) + 1;
    ++i;
  }
}

bool IsTrailingSpace(std::uint8_t c) { return c == '\t' || c == kLF || c == kCR || c == ' '; }

// s := a + b + c ..., cut to kMaxStr, reusing s's storage.
void Build(std::string& s, std::initializer_list<std::string_view> pieces) {
  s.clear();
  for (std::string_view piece : pieces) s.append(piece);
  if (s.size() > kMaxStr) s.resize(kMaxStr);
}

}  // namespace

void StripFrom(TextRef text, std::string_view s, std::string& Param) {
  Param.clear();
  const std::uint8_t* const t = text.bytes;
  const std::uint32_t size = text.size;
  const std::int32_t pos = ScanUpBufr(s, t, static_cast<std::int32_t>(size));
  if (pos == 0) return;
  const std::uint32_t start = static_cast<std::uint32_t>(pos) - 1;
  std::uint32_t q = start + static_cast<std::uint32_t>(s.size());
  while (q < size && (t[q] == ' ' || t[q] == '=')) ++q;
  // Without a closing brace the value runs to the end of the text.
  const std::uint32_t value = q;
  while (q < size && t[q] != '}') ++q;
  Param.assign(reinterpret_cast<const char*>(t + value), std::min<std::size_t>(q - value, kMaxStr));
  while (q < size && (t[q] == ' ' || t[q] == '}')) ++q;
  std::int32_t pairs = 0;
  for (std::uint32_t r = q; r < size && (t[r] == kLF || t[r] == kCR); ++r) {
    if (t[r] == kCR && r + 1 < size && t[r + 1] == kLF) ++pairs;
  }
  // The marker and its value go byte for byte (a value may span a line
  // break); then one character per CR LF pair that followed it.
  CutBytes(text, start, q - start);
  DelChars(text, static_cast<std::int32_t>(start), pairs);
}

void StripFromMemo(std::string_view s, std::string& Param) {
  StripFrom({Memo, Memo_Size}, s, Param);
}

void PrepareParts(TextRef text, std::string& size, const std::string& project,
                  SnippetParts& parts) {
  parts.about_size = 0;
  // {archive and {size are rare: one pass looks for both. Only a text that
  // holds {archive changes before {size is looked for again.
  std::int32_t archive = 0;
  std::int32_t size_at = 0;
  FindBraceMarkers(kArchiveMarker, kSizeMarker, text.bytes, text.size, archive, size_at);
  if (archive > 0) {
    StripFrom(text, kArchiveMarker, parts.archive_url);
    StripFrom(text, kSizeMarker, parts.archive_size);
  } else {
    parts.archive_url.clear();
    if (size_at > 0) {
      StripFrom(text, kSizeMarker, parts.archive_size);
    } else {
      parts.archive_size.clear();
    }
  }
  if (parts.archive_size.size() > kShortValueMax) parts.archive_size.resize(kShortValueMax);
  if (size.empty()) size = parts.archive_size;

  // What is cut from the front of the text moves its start instead of its
  // bytes; the rest goes to the buffer's start once, at the end.
  std::uint8_t* const buffer = text.bytes;
  std::uint32_t off = 0;
  std::uint16_t n = text.size;
  const std::int32_t about = ScanUpBufr(kAboutMarker, buffer, n);
  if (about > 0) {
    // Everything before the marker and the marker itself, then one
    // character: the line break ending the marker's line (CR LF is one).
    const std::uint32_t cut = static_cast<std::uint32_t>(about) - 1 + kAboutMarker.size();
    off += cut;
    n = static_cast<std::uint16_t>(n - cut);
    if (n > 0) {
      const std::uint16_t one = buffer[off] == kCR && n >= 2 && buffer[off + 1] == kLF ? 2 : 1;
      off += one;
      n = static_cast<std::uint16_t>(n - one);
    }
  }
  const TextRef rest{buffer + off, n};
  std::uint8_t* const t = rest.bytes;
  std::uint32_t d = n;
  const std::int32_t descr = ScanUpBufr(kDescrMarker, t, n);
  if (descr > 0) {
    d = static_cast<std::uint32_t>(descr) - 1;
    StripFrom(rest, kDescrMarker, parts.description_url);
  } else {
    parts.description_url.clear();
  }
  std::uint32_t about_size = about > 0 ? d : 0;
  while (about_size >= 2 && t[about_size - 2] == kCR) {
    DelChars(rest, static_cast<std::int32_t>(about_size - 2), 1);
    about_size -= 2;
  }
  // The about part keeps what fits its buffer; all of it leaves the text.
  parts.about_size =
      static_cast<std::uint16_t>(about_size < kAboutCapacity ? about_size : kAboutCapacity);
  if (parts.about_size > 0) std::memcpy(parts.about, t, parts.about_size);
  const std::uint32_t about_cut = std::min<std::uint32_t>(about_size, n);
  off += about_cut;
  n = static_cast<std::uint16_t>(n - about_cut);

  std::uint32_t descr_size = n < kDescrCapacity ? n : kDescrCapacity;
  if (descr_size > 0) std::memcpy(parts.descr, buffer + off, descr_size);
  while (descr_size > 0 && IsTrailingSpace(parts.descr[descr_size - 1])) --descr_size;
  parts.descr_size = static_cast<std::uint16_t>(descr_size);
  if (off > 0 && n > 0) std::memmove(buffer, buffer + off, n);
  text.size = n;

  if (parts.archive_url.empty()) {
    Build(parts.download, {"$SIZE$&nbsp;", "<A HREF=\"$PROJECT$.zip\">",
                           "<img border=0 align=middle src=\"../img/dsk.gif\"></A>"});
  } else {
    Build(parts.download, {"$SIZE$&nbsp;", "<A HREF=\"", parts.archive_url, "\">",
                           "<img border=0 align=middle src=\"../img/dsk.gif\"></A>"});
  }
  if (!parts.description_url.empty()) {
    Build(parts.more, {"<A class=subheader href=\"", parts.description_url, "\" target=_top>"});
    Build(parts.more_info, {"<br><div align=\"right\"><A href=\"", parts.description_url,
                            "\" target=_top>...more info</A></div>"});
  } else if (parts.descr_size > 0 && (project.empty() || IsPlainFileName(project))) {
    // A project whose name is not a plain file name gets no page, so no link.
    Build(parts.more, {"<A class=subheader href=\"$PROJECT$.htm\" target=_top>"});
    Build(parts.more_info, {"<br><div align=\"right\"><A href=\"$PROJECT$.htm\" "
                            "target=_top>...more info</A></div>"});
  } else {
    parts.more.clear();
    parts.more_info.clear();
  }
}

void SwapParts(SnippetParts& parts) {
  std::swap(AboutBuffer, parts.about);
  std::swap(AboutSize, parts.about_size);
  std::swap(DescrBuffer, parts.descr);
  std::swap(DescrSize, parts.descr_size);
  ArchiveURL.swap(parts.archive_url);
  ArchiveSize.swap(parts.archive_size);
  DescriptionURL.swap(parts.description_url);
  Download.swap(parts.download);
  More.swap(parts.more);
  MoreInfo.swap(parts.more_info);
}

namespace {

// PrepareSnippetText on a text already in Windows-1251: the parts are made
// in the current-snippet variables and buffers.
void PrepareConvertedText() {
  SnippetParts parts;
  SwapParts(parts);
  PrepareParts({Memo, Memo_Size}, Size, Project, parts);
  SwapParts(parts);
}

}  // namespace

void PrepareSnippetText() {
  ConvertMemo(&Dos2Win);
  PrepareConvertedText();
}

void FillMsgBuffers() {
  // Converted while it is unpacked: no second pass over the text.
  ReadMemo("TEXT", Dos2Win.data());
  PrepareUnpackedText();
}

void PrepareUnpackedText() {
  ClampUnpacked(Memo_Size);
  PrepareConvertedText();
}

}  // namespace tov
