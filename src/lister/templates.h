// The seven page templates, kept unchanged in memory for the whole run, the
// snippet's two text buffers, and the macro substitution that turns a copy
// of a template in Memo into a block of a page.
//
// Area macros (PrepareAreaBuffer): $AREALOW$, $AREAID$, $AREADESCR$,
// $MSGCOUNTER$ (every occurrence, exact case), then $Page$ (first one, any
// case) as the list pages' navigation. Snippet macros (PrepareMsgBuffer):
// $FROM$, $ADDR$, $SUBJ$, $DATE$, $DOWNLOAD$, $SIZE$, $MORE$, $MOREINFO$,
// $PROJECT$ (every occurrence), then $METADESCR$, "<br>"+CR -> "&#10;",
// $ABOUT$ and $DESCR$ (first one each).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/status.h"

namespace tov {

inline constexpr std::uint32_t kAboutCapacity = 32767;
inline constexpr std::uint32_t kDescrCapacity = 65520;
inline constexpr std::uint32_t kTemplateMax = 65520;

extern std::uint8_t* IndexHeaderBuffer;
extern std::uint16_t IndexHeaderSize;
extern std::uint8_t* IndexRecordBuffer;
extern std::uint16_t IndexRecordSize;
extern std::uint8_t* IndexFooterBuffer;
extern std::uint16_t IndexFooterSize;
extern std::uint8_t* AreaHeaderBuffer;
extern std::uint16_t AreaHeaderSize;
extern std::uint8_t* AreaRecordBuffer;
extern std::uint16_t AreaRecordSize;
extern std::uint8_t* AreaFooterBuffer;
extern std::uint16_t AreaFooterSize;
extern std::uint8_t* BodyBuffer;  // MsgHeader template: a whole snippet page
extern std::uint16_t BodySize;

extern std::string PageHeader;  // opening of the page navigation, Windows-1251
extern std::uint8_t* AboutBuffer;
extern std::uint16_t AboutSize;
extern std::uint8_t* DescrBuffer;
extern std::uint16_t DescrSize;

// Prepares PageHeader, allocates the two text buffers and loads the seven
// templates named by the settings. A template that is missing, unreadable
// or larger than kTemplateMax stops the program with a "*** " line naming
// the file and status 1; an empty file is an empty template.
void PrepareBuffers();
// Releases the templates and the text buffers.
void CloseBuffers();

// Loads one template file (DOS-form name, any case on disk): NotFound when
// there is no such file, IOError when it cannot be opened or read (a folder
// included), InvalidArgument when it is larger than kTemplateMax. Buffer is
// null and BufferLength 0 for an empty file or a failure.
Status ReadBuffer(std::string_view filename, std::uint8_t*& Buffer, std::uint16_t& BufferLength);

// Where a template that did not load was wanted: one of the seven page
// templates, or the frame of the site's own pages.
enum class TemplateUse { kPage, kFrame };
// The lister's one conversion of a template that did not load into what the
// user reads: a "*** " line naming the file (after an empty line for a
// missing file, and always for the frame), then status 1.
[[noreturn]] void TemplateLoadFailed(std::string_view name, const Status& why, TemplateUse use);

// Memo := template bytes (Memo_Size := size).
void LoadTemplate(const std::uint8_t* buffer, std::uint16_t size);

void PrepareAreaBuffer();
void PreparePageNum();
void PrepareMsgBuffer();

}  // namespace tov
