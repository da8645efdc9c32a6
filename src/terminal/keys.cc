#include "terminal/keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/session.h"
#include "util/codepage.h"

namespace tov::term {
namespace {

constexpr char kEscByte = '\x1b';
constexpr unsigned char kDel = 0x7F;

struct Sequence {
  std::string_view bytes;
  Key key;
};

// Every escape sequence we know, whichever terminal sends it. Cursor keys in
// normal (ESC [) and application (ESC O) mode; Home/End as xterm (H/F),
// vt220 and Linux console/tmux/screen (1~ 4~), rxvt (7~ 8~); Ctrl+PgUp/PgDn
// as xterm (5;5~ 6;5~) and rxvt (5^ 6^); F1-F5 of the Linux console (ESC [ [).
constexpr Sequence kSequences[] = {
    {"\x1b[A", kUp},          {"\x1bOA", kUp},          {"\x1b[B", kDown},
    {"\x1bOB", kDown},        {"\x1b[C", kRight},       {"\x1bOC", kRight},
    {"\x1b[D", kLeft},        {"\x1bOD", kLeft},        {"\x1b[H", kHome},
    {"\x1bOH", kHome},        {"\x1b[1~", kHome},       {"\x1b[7~", kHome},
    {"\x1b[F", kEnd},         {"\x1bOF", kEnd},         {"\x1b[4~", kEnd},
    {"\x1b[8~", kEnd},        {"\x1b[5~", kPgUp},       {"\x1b[6~", kPgDn},
    {"\x1b[5;5~", kCtrlPgUp}, {"\x1b[6;5~", kCtrlPgDn}, {"\x1b[5^", kCtrlPgUp},
    {"\x1b[6^", kCtrlPgDn},   {"\x1b[2~", kInsert},     {"\x1b[3~", kDelete},
    {"\x1bOP", kF1},          {"\x1bOQ", kF2},          {"\x1bOR", kF3},
    {"\x1bOS", kF4},          {"\x1b[11~", kF1},        {"\x1b[12~", kF2},
    {"\x1b[13~", kF3},        {"\x1b[14~", kF4},        {"\x1b[15~", kF5},
    {"\x1b[17~", kF6},        {"\x1b[18~", kF7},        {"\x1b[19~", kF8},
    {"\x1b[20~", kF9},        {"\x1b[21~", kF10},       {"\x1b[[A", kF1},
    {"\x1b[[B", kF2},         {"\x1b[[C", kF3},         {"\x1b[[D", kF4},
    {"\x1b[[E", kF5},
};

Key Lookup(std::string_view seq) {
  for (const Sequence& s : kSequences) {
    if (s.bytes == seq) return s.key;
  }
  // Cursor keys with a modifier (ESC [ 1 ; m X) act as the plain key.
  if (seq.size() >= 6 && seq.substr(0, 4) == "\x1b[1;") {
    const std::string plain = std::string("\x1b[") + seq.back();
    for (const Sequence& s : kSequences) {
      if (s.bytes == plain) return s.key;
    }
  }
  return kNoKey;
}

// Length of the escape sequence at the start of `in`, or 0 when it is not
// complete yet. `in` starts with ESC.
std::size_t SequenceLength(std::string_view in) {
  if (in.size() < 2) return 0;
  if (in[1] == 'O') return in.size() >= 3 ? 3 : 0;                    // SS3 and one final byte
  if (in[1] != '[') return 2;                                         // Alt+key: ESC and the key
  if (in.size() >= 3 && in[2] == '[') return in.size() >= 4 ? 4 : 0;  // ESC [ [ X
  // CSI: parameter and intermediate bytes 0x20-0x3F, then one final byte
  // 0x40-0x7E (rxvt ends some with '^' or '$', which are in that range).
  for (std::size_t i = 2; i < in.size(); ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b >= 0x40 && b <= 0x7E) return i + 1;
    if (b < 0x20 || b > 0x3F) return i;  // malformed: end before the odd byte
  }
  return 0;
}

}  // namespace

DecodedKey DecodeKey(std::string_view pending, bool timed_out) {
  if (pending.empty()) return {0, kNoKey};
  const auto first = static_cast<unsigned char>(pending[0]);
  if (first == static_cast<unsigned char>(kEscByte)) {
    const std::size_t len = SequenceLength(pending);
    if (len == 0) {
      if (!timed_out) return {0, kNoKey};
      if (pending.size() == 1) return {1, kEsc};
      return {pending.size(), kNoKey};
    }
    // ESC before ESC or another control byte (Esc then Enter typed quickly):
    // the first is Esc on its own, the next byte a key of its own.
    if (len == 2 && static_cast<unsigned char>(pending[1]) < 0x20) return {1, kEsc};
    return {len, Lookup(pending.substr(0, len))};
  }
  if (first == '\r' || first == '\n') return {1, kEnter};
  if (first == kDel) return {1, kBackspace};
  if (first < 0x80) return {1, static_cast<Key>(first)};
  char32_t cp = 0;
  const std::size_t len = DecodeUtf8(pending, cp);
  if (len == 0) return timed_out ? DecodedKey{pending.size(), kNoKey} : DecodedKey{0, kNoKey};
  const int byte = cp == kReplacementChar ? -1 : UnicodeToCp866(cp);
  return {len, byte < 0 ? kNoKey : static_cast<Key>(byte)};
}

KeyReader::Fill KeyReader::More(int timeout_ms) {
  if (eof_) return Fill::kEnded;
  if (decode_) {
    // A terminal: wait in poll(), which a signal interrupts even when the
    // handler asks for interrupted calls to restart.
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      const int rc = ::poll(&p, 1, timeout_ms);
      if (rc > 0) break;
      if (rc == 0) return Fill::kTimedOut;
      if (errno != EINTR) break;  // the read below reports the error
      if (timeout_ms < 0 && Session::TakeRepaint()) return Fill::kRepaint;
    }
  }
  char buf[64];
  ssize_t n;
  do {
    n = ::read(fd_, buf, decode_ ? sizeof buf : 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    eof_ = true;
    return Fill::kEnded;
  }
  pending_.append(buf, static_cast<std::size_t>(n));
  return Fill::kRead;
}

Key KeyReader::Next() {
  for (;;) {
    if (pending_.empty()) {
      const Fill got = More(-1);
      if (got == Fill::kRepaint) return kRepaint;
      if (got != Fill::kRead) return kEndOfInput;
    }
    if (!decode_) {
      const auto b = static_cast<unsigned char>(pending_[0]);
      pending_.erase(0, 1);
      return static_cast<Key>(b);
    }
    DecodedKey k = DecodeKey(pending_, false);
    if (k.consumed == 0) {
      // The rest of a sequence is expected at once; a lone ESC waits briefly.
      if (More(kEscTimeoutMs) == Fill::kRead) continue;
      k = DecodeKey(pending_, true);
    }
    pending_.erase(0, k.consumed);
    if (k.key != kNoKey) return k.key;
  }
}

}  // namespace tov::term
