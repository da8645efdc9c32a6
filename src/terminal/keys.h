// Keys from a terminal as the one code byte the console works with: the
// character code of a character key (code page 866), or the PC scan code of
// a key without a character (Up 72, Down 80, PgUp 73, PgDn 81, Home 71,
// End 79, Ctrl+PgUp 132, Ctrl+PgDn 118, ...).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tov::term {

// Every key the console tells apart, as the one code it works with: a
// character key is its code byte (code page 866), a key without a character
// the PC scan code named here; and three values that are no key at all.
enum Key : int {
  kNoKey = -1,       // DecodeKey: the bytes are a sequence we ignore
  kEndOfInput = -2,  // KeyReader: the input ended or failed
  kRepaint = -3,     // KeyReader: the program was stopped and continued
                     // while a full screen was shown; draw it again
  kBackspace = 8,
  kEnter = 13,
  kEsc = 27,
  kF1 = 59,
  kF2 = 60,
  kF3 = 61,
  kF4 = 62,
  kF5 = 63,
  kF6 = 64,
  kF7 = 65,
  kF8 = 66,
  kF9 = 67,
  kF10 = 68,
  kHome = 71,
  kUp = 72,
  kPgUp = 73,
  kLeft = 75,
  kRight = 77,
  kEnd = 79,
  kDown = 80,
  kPgDn = 81,
  kInsert = 82,
  kDelete = 83,
  kCtrlPgDn = 118,
  kCtrlPgUp = 132,
};

inline constexpr int kEscTimeoutMs = 50;  // ESC not followed by more: Esc

struct DecodedKey {
  std::size_t consumed;  // bytes used; 0 when `pending` is the beginning of a
                         // sequence whose rest has not arrived yet
  Key key;               // the key, or kNoKey for a sequence we ignore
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
// kEndOfInput at the end of input or on a read error (and from then on),
// and on a terminal kRepaint when the terminal session asks for it
// (Session::TakeRepaint) while the reader waits.
class KeyReader {
 public:
  KeyReader(int fd, bool decode) : fd_(fd), decode_(decode) {}
  Key Next();

 private:
  enum class Fill { kRead, kTimedOut, kEnded, kRepaint };
  // Reads more bytes into pending_, waiting at most timeout_ms (-1: no
  // limit); a signal ends an unlimited wait with kRepaint when the session
  // asks for one.
  Fill More(int timeout_ms);

  int fd_;
  bool decode_;
  bool eof_ = false;
  std::string pending_;
};

}  // namespace tov::term
