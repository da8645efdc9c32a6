#include "lister/snippet.h"

#include <cstring>

#include "base/fields.h"
#include "lister/pages.h"
#include "lister/templates.h"
#include "lister/textbuf.h"
#include "memo/memo.h"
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

bool IsTrailingSpace(std::uint8_t c) { return c == '\t' || c == kLF || c == kCR || c == ' '; }

// s := a + b + c ..., cut to kMaxStr, reusing s's storage.
void Build(std::string& s, std::initializer_list<std::string_view> pieces) {
  s.clear();
  for (std::string_view piece : pieces) s.append(piece);
  if (s.size() > kMaxStr) s.resize(kMaxStr);
}

}  // namespace

void StripFromMemo(std::string_view s, std::string& Param) {
  Param.clear();
  const std::int32_t pos = ScanUpBufr(s, Memo, Memo_Size);
  if (pos == 0) return;
  const std::uint32_t size = Memo_Size;
  const std::uint32_t start = static_cast<std::uint32_t>(pos) - 1;
  std::uint32_t q = start + static_cast<std::uint32_t>(s.size());
  while (q < size && (Memo[q] == ' ' || Memo[q] == '=')) ++q;
  // Without a closing brace the value runs to the end of the text.
  while (q < size && Memo[q] != '}') {
    if (Param.size() < kMaxStr) Param.push_back(static_cast<char>(Memo[q]));
    ++q;
  }
  while (q < size && (Memo[q] == ' ' || Memo[q] == '}')) ++q;
  std::int32_t pairs = 0;
  for (std::uint32_t r = q; r < size && (Memo[r] == kLF || Memo[r] == kCR); ++r) {
    if (Memo[r] == kCR && r + 1 < size && Memo[r + 1] == kLF) ++pairs;
  }
  // The marker and its value go byte for byte (a value may span a line
  // break); then one character per CR LF pair that followed it.
  MemoCutBytes(start, q - start);
  MemoDelChars(static_cast<std::int32_t>(start), pairs);
}

namespace {

// PrepareSnippetText on a text already in Windows-1251.
void PrepareConvertedText() {
  AboutSize = 0;
  StripFromMemo("{archive", ArchiveURL);
  StripFromMemo("{size", ArchiveSize);
  if (ArchiveSize.size() > kShortValueMax) ArchiveSize.resize(kShortValueMax);
  if (Size.empty()) Size = ArchiveSize;

  const std::int32_t about = ScanUpBufr(kAboutMarker, Memo, Memo_Size);
  if (about > 0) {
    // Everything before the marker and the marker itself, then one
    // character: the line break ending the marker's line.
    MemoCutBytes(0, static_cast<std::uint32_t>(about) - 1 + kAboutMarker.size());
    MemoDelChars(0, 1);
  }
  std::uint32_t d = Memo_Size;
  const std::int32_t descr = ScanUpBufr(kDescrMarker, Memo, Memo_Size);
  if (descr > 0) {
    d = static_cast<std::uint32_t>(descr) - 1;
    StripFromMemo(kDescrMarker, DescriptionURL);
  } else {
    DescriptionURL.clear();
  }
  std::uint32_t about_size = about > 0 ? d : 0;
  while (about_size >= 2 && Memo[about_size - 2] == kCR) {
    MemoDelChars(static_cast<std::int32_t>(about_size - 2), 1);
    about_size -= 2;
  }
  // The about part keeps what fits its buffer; all of it leaves the text.
  AboutSize = static_cast<std::uint16_t>(about_size < kAboutCapacity ? about_size : kAboutCapacity);
  if (AboutSize > 0) std::memcpy(AboutBuffer, Memo, AboutSize);
  MemoCutBytes(0, about_size);

  std::uint32_t descr_size = Memo_Size < kDescrCapacity ? Memo_Size : kDescrCapacity;
  if (descr_size > 0) std::memcpy(DescrBuffer, Memo, descr_size);
  while (descr_size > 0 && IsTrailingSpace(DescrBuffer[descr_size - 1])) --descr_size;
  DescrSize = static_cast<std::uint16_t>(descr_size);

  if (ArchiveURL.empty()) {
    Build(Download, {"$SIZE$&nbsp;", "<A HREF=\"$PROJECT$.zip\">",
                     "<img border=0 align=middle src=\"../img/dsk.gif\"></A>"});
  } else {
    Build(Download, {"$SIZE$&nbsp;", "<A HREF=\"", ArchiveURL, "\">",
                     "<img border=0 align=middle src=\"../img/dsk.gif\"></A>"});
  }
  if (!DescriptionURL.empty()) {
    Build(More, {"<A class=subheader href=\"", DescriptionURL, "\" target=_top>"});
    Build(MoreInfo, {"<br><div align=\"right\"><A href=\"", DescriptionURL,
                     "\" target=_top>...more info</A></div>"});
  } else if (DescrSize > 0 && (Project.empty() || IsPlainFileName(Project))) {
    // A project whose name is not a plain file name gets no page, so no link.
    Build(More, {"<A class=subheader href=\"$PROJECT$.htm\" target=_top>"});
    Build(
        MoreInfo,
        {"<br><div align=\"right\"><A href=\"$PROJECT$.htm\" target=_top>...more info</A></div>"});
  } else {
    More.clear();
    MoreInfo.clear();
  }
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
  // The editing operations keep the text within kMaxMemoSize bytes; a longer
  // unpacked text keeps its first part.
  if (Memo_Size > kMaxMemoSize) Memo_Size = static_cast<std::uint16_t>(kMaxMemoSize);
  PrepareConvertedText();
}

}  // namespace tov
