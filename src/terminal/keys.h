// Keys from a terminal as the one code byte the console works with: the
// character code of a character key (code page 866), or the PC scan code of
// a key without a character (Up 72, Down 80, PgUp 73, PgDn 81, Home 71,
// End 79, Ctrl+PgUp 132, Ctrl+PgDn 118, ...).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tov::term {

inline constexpr int kNoKey = -1;           // the bytes decode to no key
inline constexpr int kEndOfInput = -1;      // KeyReader: input ended
inline constexpr int kEscTimeoutMs = 50;    // ESC not followed by more: Esc

struct DecodedKey {
  std::size_t consumed;  // bytes used; 0 when `pending` is the beginning of a
                         // sequence whose rest has not arrived yet
  int key;               // code byte, or kNoKey for a sequence we ignore
};

// Decodes the first key in `pending` (bytes read from a terminal in raw
// mode). Escape sequences of xterm, vt100/vt220, the Linux console, rxvt and
// tmux/screen map through one table; unknown sequences are swallowed whole
// (kNoKey). CR and LF both give Enter (13), DEL gives Backspace (8), UTF-8
// characters their code page 866 byte (kNoKey when it has none). With
// `timed_out` (no more bytes came within kEscTimeoutMs) an unfinished
// sequence is settled: ESC alone is Esc (27), anything else is dropped.
DecodedKey DecodeKey(std::string_view pending, bool timed_out);

// Reads keys from a file descriptor. With `decode` (a terminal), bytes go
// through DecodeKey; otherwise each byte is one key as it comes. Returns
// kEndOfInput at the end of input or on a read error.
class KeyReader {
 public:
  KeyReader(int fd, bool decode) : fd_(fd), decode_(decode) {}
  int Next();

 private:
  // Reads more bytes into pending_, waiting at most timeout_ms (-1: no
  // limit). Returns false on timeout, end of input or error (eof_ set for
  // the last two).
  bool Fill(int timeout_ms);

  int fd_;
  bool decode_;
  bool eof_ = false;
  std::string pending_;
};

}  // namespace tov::term
