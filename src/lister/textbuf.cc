/*
 * Implements searching, editing and code-page conversion on the text buffer Memo, whose text is
 * its first Memo_Size bytes. Edits reach Memo through CutBytes and MemoInsString. MemoInsString
 * refuses growth beyond kMaxMemoSize and then calls the replaceable memo-full handler.
 * ReplaceInMemo chains BinAT, MemoDelChars and MemoInsString. The case-blind search folds bytes
 * through kUpper866 and uses a precomputed table so it can scan with memchr when the first
 * character has a single source byte.
 */
#include "lister/textbuf.h"

#include <cstring>

#include "console/console.h"
#include "lister/progress.h"
#include "memo/memo.h"
#include "util/casemap.h"
#include "util/str.h"

namespace tov {
namespace {

constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;

// For each upper-case value the one byte that folds to it, or -1 when
// several do; the case-blind search compares through kUpper866 itself.
struct UpperTable {
  // Indexed by a folded value; holds the one byte that folds to it, or -1.
  std::int16_t only[256];
};

// Evaluated at compile time. It counts how many bytes fold to each value. A value reached by
// exactly one byte records that byte; a value reached by none or by several stays -1.
constexpr UpperTable MakeUppers() {
  UpperTable t{};
  int folds[256] = {};
  for (int b = 0; b < 256; ++b) ++folds[kUpper866[b]];
  for (int u = 0; u < 256; ++u) t.only[u] = -1;
  for (int b = 0; b < 256; ++b) {
    if (folds[kUpper866[b]] == 1) t.only[kUpper866[b]] = static_cast<std::int16_t>(b);
  }
  return t;
}

constexpr UpperTable kUppers = MakeUppers();

const UpperTable& Uppers() { return kUppers; }

void DefaultMemoFull() {
  Beep();
  if (InputIsTerminal()) {
    WaitforOk(kMemoFullMessage, "Ok", 0x70, 0x30);
  } else {
    // Nobody can press a key: say it as a line and go on.
    Notice(kMemoFullMessage);
  }
}

// Never null: SetMemoFullHandler puts the default back in place of a null handler.
MemoFullHandler g_memo_full = DefaultMemoFull;

}  // namespace

std::int32_t BinAT(std::string_view s, const std::uint8_t* src, std::int32_t len) {
  // Every guard returns 0 before any byte is read; a match at offset 0 returns 1.
  if (s.empty() || len <= 0 || static_cast<std::int64_t>(s.size()) > len) return 0;
  std::string_view hay(reinterpret_cast<const char*>(src), static_cast<std::size_t>(len));
  std::size_t at = hay.find(s);
  return at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at) + 1;
}

std::int32_t ScanUpBufr(std::string_view s, const std::uint8_t* buf, std::int32_t ix) {
  // Same guards as BinAT, so n is at least 1 and at most ix below.
  if (s.empty() || ix <= 0 || static_cast<std::int64_t>(s.size()) > ix) return 0;
  const unsigned char* up = kUpper866.data();
  const std::int32_t n = static_cast<std::int32_t>(s.size());
  const std::uint8_t first = up[static_cast<std::uint8_t>(s[0])];
  auto matches_at = [&](std::int32_t i) {
    // Starts at j = 1 because the caller has already matched the first character; since i is at
    // most last, buf[i + n - 1] stays inside ix bytes.
    std::int32_t j = 1;
    while (j < n && up[buf[i + j]] == up[static_cast<std::uint8_t>(s[j])]) ++j;
    return j == n;
  };
  // Example: ix 10 and n 3 give last 7, so offsets 0 to 7 are tried.
  const std::int32_t last = ix - n;  // last offset where s fits
  const int only = Uppers().only[first];
  if (only >= 0) {
    // Only one byte value folds to the first character (a sign, a digit):
    // memchr finds its candidates.
    for (std::int32_t i = 0; i <= last;) {
      // The length is limited to last - i + 1 bytes, so every candidate leaves room for all of s.
      const void* hit = std::memchr(buf + i, only, static_cast<std::size_t>(last - i + 1));
      if (hit == nullptr) return 0;
      i = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(hit) - buf);
      if (matches_at(i)) return i + 1;
      // Steps past a failed candidate so that the next memchr does not find it again.
      ++i;
    }
    return 0;
  }
  // General path: every offset whose folded byte equals the folded first character is checked in
  // full.
  for (std::int32_t i = 0; i <= last; ++i) {
    if (up[buf[i]] == first && matches_at(i)) return i + 1;
  }
  return 0;
}

void ConvertStrInto(std::string_view S, pCodeTable Table, std::string& out) {
  out.assign(S);
  if (Table == nullptr) return;
  // S is copied first, then each byte is mapped through the table in place.
  for (char& c : out) c = static_cast<char>((*Table)[static_cast<std::uint8_t>(c)]);
}

std::string ConvertStr(std::string_view S, pCodeTable Table) {
  std::string out;
  ConvertStrInto(S, Table, out);
  return out;
}

void ConvertMemo(pCodeTable Table) {
  if (Table == nullptr) return;
  // Locals: a byte store through Memo could otherwise change Memo, Memo_Size
  // or the table as far as the compiler knows, and they would be read again
  // for every byte.
  const CodeTable t = *Table;
  std::uint8_t* const text = Memo;
  const std::uint32_t size = Memo_Size;
  // Mapping in place is sound because each byte is read once and written once at the same index.
  for (std::uint32_t i = 0; i < size; ++i) text[i] = t[text[i]];
}

void CutBytes(TextRef text, std::uint32_t p, std::uint32_t len) {
  const std::uint32_t size = text.size;
  // Nothing happens when p is at or past the end or len is 0.
  if (p >= size || len == 0) return;
  // Clamps to the tail: size 10, p 8 and len 5 give len 2, move no bytes and leave size 8.
  if (len > size - p) len = size - p;
  std::memmove(text.bytes + p, text.bytes + p + len, size - p - len);
  // size is a reference, so this writes the new length back to the caller's variable, Memo_Size
  // for the Memo operations.
  text.size = static_cast<std::uint16_t>(size - len);
}

void MemoCutBytes(std::uint32_t p, std::uint32_t len) { CutBytes({Memo, Memo_Size}, p, len); }

void DelChars(TextRef text, std::int32_t p, std::int32_t n) {
  const std::uint32_t size = text.size;
  if (p < 0 || p >= static_cast<std::int32_t>(size) || n <= 0) return;
  const std::uint8_t* const bytes = text.bytes;
  std::uint32_t end = static_cast<std::uint32_t>(p);
  // Each CR LF pair counts as one character only when the LF lies inside the text. For example,
  // "A\r\nB" with p 0 and n 2 gives end 3 and removes "A\r\n".
  for (std::int32_t k = 0; k < n && end < size; ++k) {
    if (bytes[end] == kCR && end + 1 < size && bytes[end + 1] == kLF) {
      end += 2;
    } else {
      end += 1;
    }
  }
  CutBytes(text, static_cast<std::uint32_t>(p), end - static_cast<std::uint32_t>(p));
}

void MemoDelChars(std::int32_t p, std::int32_t n) { DelChars({Memo, Memo_Size}, p, n); }

bool MemoInsString(std::int32_t p, std::string_view S) {
  // Summed in 64 bits so the sum cannot overflow; a refused insertion leaves Memo unchanged.
  if (static_cast<std::uint64_t>(Memo_Size) + S.size() > kMaxMemoSize) {
    g_memo_full();
    return false;
  }
  // Out-of-range offsets are clamped into 0..Memo_Size rather than rejected.
  if (p < 0) p = 0;
  if (p > static_cast<std::int32_t>(Memo_Size)) p = Memo_Size;
  // The tail moves right first and S is then copied into the gap; memmove is needed because source
  // and target overlap.
  std::memmove(Memo + p + S.size(), Memo + p, Memo_Size - static_cast<std::uint32_t>(p));
  if (!S.empty()) std::memcpy(Memo + p, S.data(), S.size());
  Memo_Size = static_cast<std::uint16_t>(Memo_Size + S.size());
  return true;
}

std::uint32_t MemoInsCut(std::int32_t p, const std::uint8_t* bytes, std::uint32_t len) {
  // Because len is cut to the room left, the call below never exceeds kMaxMemoSize and so never
  // calls the handler.
  const std::uint32_t room = Memo_Size < kMaxMemoSize ? kMaxMemoSize - Memo_Size : 0;
  if (len > room) len = room;
  if (len == 0) return 0;
  MemoInsString(p, std::string_view(reinterpret_cast<const char*>(bytes), len));
  return len;
}

void ReplaceInMemo(std::string_view Search, std::string_view Repl) {
  std::uint32_t from = 0;
  for (;;) {
    if (from >= Memo_Size) return;
    std::int32_t k = BinAT(Search, Memo + from, static_cast<std::int32_t>(Memo_Size - from));
    if (k == 0) return;
    const std::uint32_t at = from + static_cast<std::uint32_t>(k) - 1;
    MemoDelChars(static_cast<std::int32_t>(at), static_cast<std::int32_t>(Search.size()));
    // The search resumes after the inserted value, so text inside Repl is not replaced again. When
    // the insertion is refused, the occurrence stays deleted and the search resumes at its place,
    // calling the handler again for each later refusal.
    from = MemoInsString(static_cast<std::int32_t>(at), Repl)
               ? at + static_cast<std::uint32_t>(Repl.size())
               : at;
  }
}

MemoFullHandler SetMemoFullHandler(MemoFullHandler handler) {
  const MemoFullHandler before = g_memo_full;
  // The previous handler is returned so that a caller can put it back later.
  g_memo_full = handler != nullptr ? handler : DefaultMemoFull;
  return before;
}

}  // namespace tov
