// Operations on the lister's text buffer Memo: two searches (exact and
// without regard to case), deletion and insertion at a place, replacement of
// every occurrence of a string, and conversion of strings and of the buffer
// through a 256-byte character table (Dos2Win: code page 866 to
// Windows-1251, with the pseudo-graphics folded to ASCII).
//
// Positions returned by the searches are 1-based, 0 meaning "not found";
// the editing operations take 0-based offsets. The text is the first
// Memo_Size bytes of Memo and never grows beyond kMaxMemoSize bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/codepage.h"

namespace tov {

using CodeTable = ByteTable;  // such as Dos2Win (util/codepage.h)
using pCodeTable = const CodeTable*;

// 1-based position of the first exact occurrence of s in the first len bytes
// of src; 0 when s is empty, longer than len, or absent.
std::int32_t BinAT(std::string_view s, const std::uint8_t* src, std::int32_t len);

// As BinAT, but bytes of s and of buf are compared after UpCase.
std::int32_t ScanUpBufr(std::string_view s, const std::uint8_t* buf, std::int32_t ix);

// Every character of S replaced by its table entry; S unchanged without table.
std::string ConvertStr(std::string_view S, pCodeTable Table);
// The same into out, reusing its storage.
void ConvertStrInto(std::string_view S, pCodeTable Table, std::string& out);

// Every byte of the text replaced by its table entry.
void ConvertMemo(pCodeTable Table);

// A text edited in place: its first `size` bytes at `bytes`. The Memo...
// operations work on Memo; the ones taking a TextRef on any text, so that
// threads may each edit their own.
struct TextRef {
  std::uint8_t* bytes;
  std::uint16_t& size;
};

// Deletes n characters from offset p; a CR directly followed by LF (both
// inside the text) is one character. Nothing happens when p is not inside
// the text or n <= 0; stops at the end of the text.
void MemoDelChars(std::int32_t p, std::int32_t n);
void DelChars(TextRef text, std::int32_t p, std::int32_t n);

// Inserts S at offset p (0..Memo_Size). When the text would pass
// kMaxMemoSize bytes the insertion is refused: the memo-full handler runs
// (a beep and "Memo too big to insert chars !") and false is returned.
bool MemoInsString(std::int32_t p, std::string_view S);

// Inserts len bytes at offset p, cutting them so that the text stays within
// kMaxMemoSize bytes; returns the number of bytes inserted.
std::uint32_t MemoInsCut(std::int32_t p, const std::uint8_t* bytes, std::uint32_t len);

// Removes len bytes at offset p as they are (no line-break rule).
void MemoCutBytes(std::uint32_t p, std::uint32_t len);
void CutBytes(TextRef text, std::uint32_t p, std::uint32_t len);

// Replaces every exact occurrence of Search by Repl, left to right; the
// search goes on behind the inserted value, so a value holding Search is
// inserted once per original occurrence. An empty Search changes nothing.
void ReplaceInMemo(std::string_view Search, std::string_view Repl);

// What a refused insertion does. The default beeps and, when a key can be
// read from a terminal, waits for it in a message box; in an unattended run
// the message is printed as a line. Tests install their own.
using MemoFullHandler = void (*)();
// Null restores the default; returns the handler it replaces.
MemoFullHandler SetMemoFullHandler(MemoFullHandler handler);
inline constexpr std::string_view kMemoFullMessage = "Memo too big to insert chars !";

}  // namespace tov
