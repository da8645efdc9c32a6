/*
 * Loads the seven page templates from files into heap buffers once per PrepareBuffers call. It
 * then fills a copy of one template in Memo with the current area or snippet values.
 * PrepareBuffers must run before a template is copied into Memo with LoadTemplate. After the copy,
 * PrepareAreaBuffer or PrepareMsgBuffer rewrites Memo in place through the textbuf operations.
 * Values that ReplaceConverted handles go through Dos2Win before insertion; the others go in
 * unchanged. CloseBuffers frees all nine buffers.
 */
#include "lister/templates.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/fields.h"
#include "config/settings.h"
#include "console/console.h"
#include "fs/hostpath.h"
#include "lister/snippet.h"
#include "lister/textbuf.h"
#include "memo/memo.h"
#include "util/str.h"

namespace tov {

// Each Buffer/Size pair holds one template file's bytes, with null and 0 for an empty or freed
// template; a uint16 size is enough because ReadBuffer rejects anything above kTemplateMax (65520)
// bytes.
std::uint8_t* IndexHeaderBuffer = nullptr;
std::uint16_t IndexHeaderSize = 0;
std::uint8_t* IndexRecordBuffer = nullptr;
std::uint16_t IndexRecordSize = 0;
std::uint8_t* IndexFooterBuffer = nullptr;
std::uint16_t IndexFooterSize = 0;
std::uint8_t* AreaHeaderBuffer = nullptr;
std::uint16_t AreaHeaderSize = 0;
std::uint8_t* AreaRecordBuffer = nullptr;
std::uint16_t AreaRecordSize = 0;
std::uint8_t* AreaFooterBuffer = nullptr;
std::uint16_t AreaFooterSize = 0;
std::uint8_t* BodyBuffer = nullptr;
std::uint16_t BodySize = 0;

std::string PageHeader;
std::uint8_t* AboutBuffer = nullptr;
std::uint16_t AboutSize = 0;
std::uint8_t* DescrBuffer = nullptr;
std::uint16_t DescrSize = 0;

namespace {

// "Страницы" (pages) is held in code page 866 and converted once.
constexpr std::string_view kPageHeader866 =
    "<TR><TD class=page colspan=3 align=right>\x91\xE2\xE0\xA0\xAD\xA8\xE6\xEB:"
    "&nbsp;&gt;&gt;&nbsp;<b>";
constexpr std::string_view kPageTrailer = "</b></TD></TR>\r\n";
constexpr std::string_view kNbsp = "&nbsp;";

// Ties the setting that names a template file to the two globals that receive its bytes, so
// PrepareBuffers can load all seven in one loop.
struct Slot {
  std::string* setting;
  std::uint8_t** buffer;
  std::uint16_t* size;
};

// Scratch strings for converted values, reused for every block.
std::string& Scratch() {
  // Reserved once for kMaxStr plus one byte. ReplaceConverted and PreparePageNum both use this
  // string, so each use overwrites the last and neither may keep its contents across a call to the
  // other.
  static std::string s = [] {
    std::string init;
    init.reserve(kMaxStr + 1);
    return init;
  }();
  return s;
}

// Converting into the shared scratch string avoids a new string per macro; ReplaceInMemo then
// replaces every exact-case occurrence.
void ReplaceConverted(std::string_view macro, const std::string& value) {
  std::string& conv = Scratch();
  ConvertStrInto(value, &Dos2Win, conv);
  ReplaceInMemo(macro, conv);
}

// Finds the first macro (any case) and removes it; the offset where it
// stood, or -1.
std::int32_t TakeFirst(std::string_view macro) {
  const std::int32_t pos = ScanUpBufr(macro, Memo, Memo_Size);
  // ScanUpBufr is 1-based with 0 for absent, so a macro at the very start of Memo gives pos 1 and
  // offset 0.
  if (pos == 0) return -1;
  // MemoDelChars counts CR LF as one character; the macros passed here hold no CR, so exactly
  // macro.size() bytes go.
  MemoDelChars(pos - 1, static_cast<std::int32_t>(macro.size()));
  return pos - 1;
}

void InsertFirst(std::string_view macro, const std::uint8_t* bytes, std::uint32_t len) {
  const std::int32_t at = TakeFirst(macro);
  // MemoInsCut cuts the bytes to the room left rather than refusing them; the macro is removed
  // even when len is 0 or nothing fits.
  if (at >= 0) MemoInsCut(at, bytes, len);
}

void FreeBuffer(std::uint8_t*& buffer, std::uint16_t& size) {
  delete[] buffer;
  buffer = nullptr;
  size = 0;
}

}  // namespace

// The outputs are reset first so that every failure path leaves them null and 0.
Status ReadBuffer(std::string_view filename, std::uint8_t*& Buffer, std::uint16_t& BufferLength) {
  Buffer = nullptr;
  BufferLength = 0;
  namespace fs = std::filesystem;
  const std::string name(filename);
  const std::string host = HostPath(filename);
  std::error_code ec;
  // The error_code overloads do not throw; an error from exists counts as a missing file, as does
  // an empty host path.
  if (host.empty() || !fs::exists(host, ec)) return Status::NotFound(name + ": no such file");
  if (fs::is_directory(host, ec)) return Status::IOError(name + ": a folder, not a file");
  std::FILE* f = std::fopen(host.c_str(), "rb");
  if (f == nullptr) return Status::IOError(name + ": " + std::strerror(errno));
  // One byte more than allowed is read: if fread fills all kTemplateMax+1 bytes (65521), the file
  // is too large, with no need to ask for its size.
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kTemplateMax + 1]);
  const std::size_t got = std::fread(block.get(), 1, kTemplateMax + 1, f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Status::IOError(name + ": cannot be read");
  if (got > kTemplateMax) {
    return Status::InvalidArgument(name + ": larger than " + std::to_string(kTemplateMax) +
                                   " bytes");
  }
  // For an empty file the unique_ptr frees the block and Buffer stays null.
  if (got == 0) return Status::OK();
  // Ownership passes to the caller's pointer; FreeBuffer later releases it with delete[].
  Buffer = block.release();
  BufferLength = static_cast<std::uint16_t>(got);
  return Status::OK();
}

void TemplateLoadFailed(std::string_view name, const Status& why, TemplateUse use) {
  const std::string file(name);
  if (why.IsNotFound() || use == TemplateUse::kFrame) WriteLn();
  // A too-large file gets its own message only for a page template; for the frame it falls through
  // to the open-error line.
  if (why.IsNotFound()) {
    WriteLn("*** File " + file + " not found!");
  } else if (use == TemplateUse::kPage && why.code() == Status::Code::kInvalidArgument) {
    WriteLn("*** File " + file + " is larger than " + std::to_string(kTemplateMax) + " bytes!");
  } else {
    WriteLn("*** Open error of \"" + file + "\"");
  }
  Halt(1);
}

void PrepareBuffers() {
  // The navigation opening is converted on every call, so it follows the current Dos2Win table.
  PageHeader = ConvertStr(kPageHeader866, &Dos2Win);
  // The two text buffers are allocated only on the first call and reused afterwards; only their
  // sizes are reset.
  if (AboutBuffer == nullptr) AboutBuffer = new std::uint8_t[kAboutCapacity];
  if (DescrBuffer == nullptr) DescrBuffer = new std::uint8_t[kDescrCapacity];
  AboutSize = 0;
  DescrSize = 0;
  const Slot slots[] = {
      {&IndexHeader, &IndexHeaderBuffer, &IndexHeaderSize},
      {&IndexFooter, &IndexFooterBuffer, &IndexFooterSize},
      {&IndexRecord, &IndexRecordBuffer, &IndexRecordSize},
      {&AreaHeader, &AreaHeaderBuffer, &AreaHeaderSize},
      {&AreaFooter, &AreaFooterBuffer, &AreaFooterSize},
      {&AreaRecord, &AreaRecordBuffer, &AreaRecordSize},
      {&MsgHeader, &BodyBuffer, &BodySize},
  };
  // Each slot is freed before reading, so calling PrepareBuffers again does not leak. The first
  // failure halts the program, which leaves later slots unloaded.
  for (const Slot& slot : slots) {
    FreeBuffer(*slot.buffer, *slot.size);
    const std::string& name = *slot.setting;
    const Status st = ReadBuffer(name, *slot.buffer, *slot.size);
    if (!st.ok()) TemplateLoadFailed(name, st, TemplateUse::kPage);
  }
}

void CloseBuffers() {
  FreeBuffer(IndexHeaderBuffer, IndexHeaderSize);
  FreeBuffer(IndexFooterBuffer, IndexFooterSize);
  FreeBuffer(IndexRecordBuffer, IndexRecordSize);
  FreeBuffer(AreaHeaderBuffer, AreaHeaderSize);
  FreeBuffer(AreaFooterBuffer, AreaFooterSize);
  FreeBuffer(AreaRecordBuffer, AreaRecordSize);
  FreeBuffer(BodyBuffer, BodySize);
  FreeBuffer(AboutBuffer, AboutSize);
  FreeBuffer(DescrBuffer, DescrSize);
}

void LoadTemplate(const std::uint8_t* buffer, std::uint16_t size) {
  // For size 0 the buffer is null, so the copy is skipped.
  if (size > 0) std::memcpy(Memo, buffer, size);
  Memo_Size = size;
}

void PrepareAreaBuffer() {
  // These four macros are replaced in every exact-case occurrence; only the area description goes
  // through Dos2Win.
  ReplaceInMemo("$AREALOW$", RealAreaName);
  ReplaceInMemo("$AREAID$", AreaID);
  ReplaceConverted("$AREADESCR$", AreaDescr);
  ReplaceInMemo("$MSGCOUNTER$", AreaMsgCounter);
  PreparePageNum();
}

void PreparePageNum() {
  // The macro is removed even when no navigation is needed, so a single page shows nothing in its
  // place.
  std::int32_t p = TakeFirst("$Page$");
  if (p < 0 || MaxPageNum <= 1) return;
  // The navigation is made whole and inserted at once when it fits; when it
  // does not, piece by piece below, up to the first piece refused.
  std::string& nav = Scratch();
  // Example with MaxPageNum 3 and PageNum 2: the header, then a link to index.htm with text 1,
  // then 2 as plain text, then a link to index3.htm with text 3, each followed by &nbsp;, then the
  // trailer. Page 1 is index.htm, not index1.htm.
  nav.clear();
  nav.append(PageHeader);
  char number[16];
  for (std::int32_t k = 1; k <= MaxPageNum; ++k) {
    const auto res = std::to_chars(number, number + sizeof number, k);
    const std::string_view num(number, static_cast<std::size_t>(res.ptr - number));
    if (k == PageNum) {
      nav.append(num).append(kNbsp);
    } else if (k == 1) {
      nav.append("<A href=\"index.htm\">").append(num).append("</A>&nbsp;");
    } else {
      nav.append("<A href=\"index").append(num).append(".htm\">").append(num).append("</A>&nbsp;");
    }
    // Building stops as soon as the string already cannot fit whole, so a very long page list is
    // not assembled for nothing.
    if (Memo_Size + nav.size() > kMaxMemoSize) break;
  }
  nav.append(kPageTrailer);
  // When it fits, one insertion at p places the whole navigation and the handler is never called.
  if (Memo_Size + nav.size() <= kMaxMemoSize) {
    MemoInsString(p, nav);
    return;
  }
  // After each accepted piece, p moves past it so that the next piece follows; each refused piece
  // calls the memo-full handler once.
  auto put = [&p](std::string_view piece) {
    if (!MemoInsString(p, piece)) return false;
    p += static_cast<std::int32_t>(piece.size());
    return true;
  };
  bool room = put(PageHeader);
  char digits[16];
  for (std::int32_t k = 1; room && k <= MaxPageNum; ++k) {
    const auto res = std::to_chars(digits, digits + sizeof digits, k);
    const std::string_view num(digits, static_cast<std::size_t>(res.ptr - digits));
    if (k == PageNum) {
      room = put(num) && put(kNbsp);
    } else if (k == 1) {
      room = put("<A href=\"index.htm\">") && put(num) && put("</A>&nbsp;");
    } else {
      room = put("<A href=\"index") && put(num) && put(".htm\">") && put(num) && put("</A>&nbsp;");
    }
  }
  // A full buffer ends the navigation at the first refused piece; trying the
  // remaining pages would only repeat the refusal for each of them.
  put(kPageTrailer);
}

// Replaces the snippet's macros in Memo; From, Addr and Subj are converted from code page 866,
// while the others go in unchanged.
void PrepareMsgBuffer() {
  ReplaceConverted("$FROM$", From);
  ReplaceConverted("$ADDR$", Addr);
  ReplaceConverted("$SUBJ$", Subj);
  ReplaceInMemo("$DATE$", Date);
  // With no size, both download and size cells get &nbsp; so the table cells are not empty.
  if (Size.empty()) {
    ReplaceInMemo("$DOWNLOAD$", kNbsp);
    ReplaceInMemo("$SIZE$", kNbsp);
  } else {
    ReplaceInMemo("$DOWNLOAD$", Download);
    ReplaceInMemo("$SIZE$", Size);
  }
  if (More.empty()) {  // no description, or no page for it
    ReplaceInMemo("$MORE$", kNbsp);
    ReplaceInMemo("$MOREINFO$", kNbsp);
  } else {
    ReplaceInMemo("$MORE$", More);
    ReplaceInMemo("$MOREINFO$", MoreInfo);
  }
  ReplaceInMemo("$PROJECT$", Project);
  InsertFirst("$METADESCR$", AboutBuffer, AboutSize);
  // The order matters here. $METADESCR$ receives the About text before this replacement, so its
  // <br>+CR becomes &#10;. $ABOUT$ and $DESCR$, inserted after it, keep their <br>.
  ReplaceInMemo("<br>\r", "&#10;");
  InsertFirst("$ABOUT$", AboutBuffer, AboutSize);
  InsertFirst("$DESCR$", DescrBuffer, DescrSize);
}

}  // namespace tov
