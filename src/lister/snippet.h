// Preparation of one snippet's text for its blocks: the text is read from
// the TEXT memo into Memo, converted to Windows-1251, its markers taken out
// ({archive ...}, {size ...}, {>$ABOUT}, {>$Description ...}) and split into
// the about part (AboutBuffer) and the description part (DescrBuffer); the
// download and more-info fragments are built for the snippet macros.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lister/textbuf.h"
#include "memo/memo.h"

namespace tov {

extern std::string ArchiveURL;      // value of {archive ...}
extern std::string ArchiveSize;     // value of {size ...}, at most 12 characters
extern std::string DescriptionURL;  // value of {>$Description ...}
extern std::string Download;        // download link fragment
extern std::string More;            // opening link to the description
extern std::string MoreInfo;        // "...more info" link block

// Takes the first occurrence (any case) of the marker s out of the text and
// puts its value (blanks and '=' after s skipped, up to the next '}' or the
// end of the text, at most 255 characters kept) into Param; empty when
// absent. The line breaks (CR LF) directly after the marker go with it.
void StripFromMemo(std::string_view s, std::string& Param);
void StripFrom(TextRef text, std::string_view s, std::string& Param);

// What the snippet macros take from a snippet's text besides its fields:
// the about and description parts (buffers of kAboutCapacity and
// kDescrCapacity bytes) and the fragments built from the markers.
struct SnippetParts {
  std::uint8_t* about = nullptr;
  std::uint16_t about_size = 0;
  std::uint8_t* descr = nullptr;
  std::uint16_t descr_size = 0;
  std::string archive_url, archive_size, description_url, download, more, more_info;
};

// Prepares a text in Windows-1251 as PrepareSnippetText does, into parts
// instead of the current-snippet variables: size is the snippet's Size (set
// from {size ...} when empty), project its Project. Touches no shared state,
// so threads may each prepare their own texts.
void PrepareParts(TextRef text, std::string& size, const std::string& project, SnippetParts& parts);
// Exchanges parts with the current snippet's buffers (AboutBuffer,
// DescrBuffer and their sizes) and fragments (ArchiveURL ... MoreInfo).
void SwapParts(SnippetParts& parts);

// An unpacked text longer than the editing limit keeps its first part.
inline void ClampUnpacked(std::uint16_t& size) {
  if (size > kMaxMemoSize) size = static_cast<std::uint16_t>(kMaxMemoSize);
}

// Reads the current record's TEXT memo and prepares it (below).
void FillMsgBuffers();
// As FillMsgBuffers for a text already unpacked into Memo and converted to
// Windows-1251 on the way (ReadMemo with Dos2Win), as the listing's
// read-ahead delivers it.
void PrepareUnpackedText();
// Prepares the text now in Memo: conversion, markers, about and description
// parts, fragments. Size is set from {size ...} when it is empty.
void PrepareSnippetText();

}  // namespace tov
