// Explode: table-driven decoder of implode streams.
//
// The bit reader keeps 57 to 64 bits in a 64-bit word while at least eight
// input bytes are buffered, so one item (at most 30 bits) is decoded from one
// look at the word: flag, code by table lookup, extra bits by shifts. Most
// copies take a single lookup for length, extra bits and distance code;
// plain literals are taken as a run while the word holds them. Only near the
// end of an input piece does it fall back to a byte-wise refill that calls the
// read callback. An item that needs more bits than are left after the input
// has ended is not taken: the result is then kInputEnded. Copies are checked
// against the start of the output once per copy and written in 8- or 16-byte
// pieces.
//
// Output goes into a buffer that starts with the last kMaxDictionarySize bytes
// already handed on (the history that copies read from); when the new bytes
// pass kExplodeOutputSize they are handed to the write callback and the tail is
// moved to the front.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codec/codes.h"
#include "codec/implode.h"

namespace tov::codec {

namespace {

using internal::kDistanceCodes;
using internal::kDistanceDecode;
using internal::kLengthBase;
using internal::kLengthCodes;
using internal::kLengthExtraBits;
using internal::kLiteralDecode;

constexpr unsigned kPairLowBits = 2;  // plain distance bits of a 2-byte copy
constexpr unsigned kPairLowMask = (1u << kPairLowBits) - 1;
constexpr unsigned kRefillBelow = 32;  // an item takes at most 30 bits
constexpr unsigned kByteBits = 8;
constexpr unsigned kCodeLenShift = 8;  // decode table entry: symbol | len << 8
constexpr unsigned kSymbolMask = 0xFF;
constexpr unsigned kLiteralCodeMask = (1u << internal::kMaxCodeBits) - 1;
constexpr unsigned kDistanceCodeMask = (1u << internal::kDistanceCodeMaxBits) - 1;
constexpr std::size_t kWordBytes = 8;

// Plain literals: flag and byte, 9 bits. A 64-bit word holds up to 7; their
// flags are bits 0, 9, ..., 54. kPlainStop[n] is a set bit just past the
// last whole literal of n bits, so that a run stops at the bits held.
constexpr unsigned kPlainBits = 1 + kByteBits;
constexpr unsigned kPlainMaxRun = 64 / kPlainBits;
constexpr std::uint64_t kPlainFlags = [] {
  std::uint64_t m = 0;
  for (unsigned k = 0; k < kPlainMaxRun; ++k) m |= std::uint64_t{1} << (kPlainBits * k);
  return m;
}();
constexpr std::array<std::uint64_t, 65> kPlainStop = [] {
  std::array<std::uint64_t, 65> t{};
  for (unsigned n = 0; n < t.size(); ++n)
    t[n] = std::uint64_t{1} << (kPlainBits * (n / kPlainBits));
  return t;
}();
constexpr std::size_t kPairWordBytes = 16;  // two words, copied as one

// Eight bytes as a little-endian number.
inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Stores a number as eight little-endian bytes.
inline void Store64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

// For a copy distance d below 8: the low d bytes of a word, and the factor
// that repeats them across the word.
constexpr std::array<std::uint64_t, kWordBytes> kPatternMask = [] {
  std::array<std::uint64_t, kWordBytes> t{};
  for (unsigned d = 1; d < kWordBytes; ++d) t[d] = (std::uint64_t{1} << (kByteBits * d)) - 1;
  return t;
}();
constexpr std::array<std::uint64_t, kWordBytes> kPatternRepeat = [] {
  std::array<std::uint64_t, kWordBytes> t{};
  for (unsigned d = 1; d < kWordBytes; ++d) {
    for (unsigned at = 0; at < kWordBytes; at += d) t[d] |= std::uint64_t{1} << (kByteBits * at);
  }
  return t;
}();

// Length lookup: indexed by the next kLengthLookupBits stream bits after the
// flag, gives the length and the bits of flag, code and extra bits together.
// Lengths whose code and extra bits are longer (136 and up) give the symbol's
// base and bits of flag and code, with the count of extra bits still to read.
constexpr unsigned kLengthLookupBits = 10;
constexpr unsigned kLengthLookupMask = (1u << kLengthLookupBits) - 1;
struct LengthEntry {
  std::uint16_t length;  // or the base, when extra > 0
  std::uint8_t bits;
  std::uint8_t extra;
};

constexpr std::array<LengthEntry, (1u << kLengthLookupBits)> BuildLengthTable() {
  std::array<LengthEntry, (1u << kLengthLookupBits)> table{};
  for (unsigned sym = 0; sym < internal::kLengthSymbols; ++sym) {
    const internal::Code c = kLengthCodes[sym];
    const unsigned extra = kLengthExtraBits[sym];
    const bool whole = c.len + extra <= kLengthLookupBits;
    const unsigned known = whole ? c.len + extra : c.len;  // bits the entry stands for
    for (unsigned v = 0; v < (whole ? 1u << extra : 1u); ++v) {
      const unsigned pattern = c.bits | (v << c.len);
      for (unsigned high = 0; high < (1u << (kLengthLookupBits - known)); ++high) {
        table[pattern | (high << known)] =
            whole ? LengthEntry{static_cast<std::uint16_t>(kLengthBase[sym] + v),
                                static_cast<std::uint8_t>(1 + known), 0}
                  : LengthEntry{kLengthBase[sym], static_cast<std::uint8_t>(1 + known),
                                static_cast<std::uint8_t>(extra)};
      }
    }
  }
  return table;
}
constexpr auto kLengthTable = BuildLengthTable();

// Copy lookup: indexed by the next kCopyLookupBits stream bits after the flag;
// where a length code, its extra bits and a distance code all lie within them,
// gives the length, the distance symbol and their bits with the flag's (the
// plain low distance bits follow). Other entries have bits 0. The end code
// is always longer.
constexpr unsigned kCopyLookupBits = 12;
constexpr unsigned kCopyLookupMask = (1u << kCopyLookupBits) - 1;
struct CopyEntry {
  std::uint16_t length;
  std::uint8_t dist_symbol;
  std::uint8_t bits;
};

constexpr std::array<CopyEntry, (1u << kCopyLookupBits)> BuildCopyTable() {
  std::array<CopyEntry, (1u << kCopyLookupBits)> table{};
  for (unsigned sym = 0; sym < internal::kLengthSymbols; ++sym) {
    const internal::Code lc = kLengthCodes[sym];
    const unsigned extra = kLengthExtraBits[sym];
    const unsigned len_bits = lc.len + extra;
    if (len_bits >= kCopyLookupBits) continue;
    for (unsigned v = 0; v < (1u << extra); ++v) {
      const unsigned len_pattern = lc.bits | (v << lc.len);
      for (unsigned d = 0; d < internal::kDistanceSymbols; ++d) {
        const internal::Code dc = kDistanceCodes[d];
        const unsigned known = len_bits + dc.len;
        if (known > kCopyLookupBits) continue;
        const unsigned pattern = len_pattern | (dc.bits << len_bits);
        for (unsigned high = 0; high < (1u << (kCopyLookupBits - known)); ++high) {
          table[pattern | (high << known)] =
              CopyEntry{static_cast<std::uint16_t>(kLengthBase[sym] + v),
                        static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(1 + known)};
        }
      }
    }
  }
  return table;
}
constexpr auto kCopyTable = BuildCopyTable();

constexpr std::array<std::uint8_t, 256> kIdentity = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < t.size(); ++b) t[b] = static_cast<std::uint8_t>(b);
  return t;
}();

class Exploder {
 public:
  Exploder(ReadFn read, WriteFn write, void* ctx, ExplodeWork& work, const std::uint8_t* byte_map)
      : read_(read),
        write_(write),
        ctx_(ctx),
        work_(work),
        byte_map_(byte_map != nullptr ? byte_map : kIdentity.data()) {}

  int Run() {
    int result = Decode();
    if (!Flush() && result == kOk) result = kOutputFull;
    return result;
  }

 private:
  // Pulls the next input piece; false when the input has ended.
  bool PullInput() {
    if (eof_) return false;
    std::size_t n = read_(work_.input, kExplodeInputSize, ctx_);
    if (n == 0) {
      eof_ = true;
      return false;
    }
    n = std::min(n, kExplodeInputSize);
    in_ = work_.input;
    in_end_ = work_.input + n;
    return true;
  }

  // Tops the bit word up to more than 56 bits unless the input has ended.
  void Refill() {
    if (in_end_ - in_ >= static_cast<std::ptrdiff_t>(kWordBytes)) {
      // Bytes loaded past the counted bits are the following input bytes and
      // are loaded again, identically, by the next refill.
      bitbuf_ |= Load64(in_) << bitcnt_;
      in_ += (63 - bitcnt_) >> 3;
      bitcnt_ |= 56;
      return;
    }
    while (bitcnt_ <= 56) {
      if (in_ == in_end_ && !PullInput()) return;
      bitbuf_ |= std::uint64_t{*in_++} << bitcnt_;
      bitcnt_ += kByteBits;
    }
  }

  void Drop(unsigned n) {
    bitbuf_ >>= n;
    bitcnt_ -= n;
  }

  // Hands the bytes not yet written to the write callback.
  bool Flush() {
    const std::size_t n = static_cast<std::size_t>(op_ - flushed_);
    if (n == 0) return true;
    const std::size_t took = write_(flushed_, n, ctx_);
    flushed_ = op_;
    return took >= n;
  }

  // Keeps the last kMaxDictionarySize bytes as history at the buffer's start.
  void Slide() {
    std::uint8_t* const base = work_.output;
    const std::size_t keep = kMaxDictionarySize;  // called only past the flush mark
    std::memmove(base, op_ - keep, keep);
    op_ = base + keep;
    flushed_ = op_;
  }

  int Decode() {
    std::uint8_t* const base = work_.output;
    op_ = flushed_ = base;

    Refill();
    if (bitcnt_ < kByteBits) return kInputEnded;
    const unsigned mode = bitbuf_ & kSymbolMask;
    if (mode > static_cast<unsigned>(LiteralMode::kAscii)) return kBadLiteralMode;
    Drop(kByteBits);
    if (bitcnt_ < kByteBits) return kInputEnded;
    const unsigned dict_bits = bitbuf_ & kSymbolMask;
    if (dict_bits < kMinDictionaryBits || dict_bits > kMaxDictionaryBits) return kBadDictionary;
    Drop(kByteBits);
    if (mode == static_cast<unsigned>(LiteralMode::kAscii))
      return DecodeItems<true, true>(dict_bits);
    return byte_map_ != kIdentity.data() ? DecodeItems<false, true>(dict_bits)
                                         : DecodeItems<false, false>(dict_bits);
  }

  // The item loop, one copy per literal mode. The bit word, its count and the
  // input and output pointers live in locals: stores of output bytes could otherwise
  // alias the members and force them back to memory after every byte.
  template <bool kCoded, bool kMapped>
  int DecodeItems(unsigned dict_bits) {
    std::uint8_t* const base = work_.output;
    std::uint8_t* const flush_mark = base + kMaxDictionarySize + kExplodeOutputSize;
    std::uint64_t bitbuf = bitbuf_;
    unsigned bitcnt = bitcnt_;
    std::uint8_t* op = op_;
    const std::uint8_t* const map = byte_map_;
    const std::uint8_t* in = in_;
    const std::uint8_t* in_end = in_end_;
    const unsigned dist_low_mask = (1u << dict_bits) - 1;
    int result = kOk;

    for (;;) {
      if (op >= flush_mark) {
        op_ = op;
        if (!Flush()) {
          result = kOutputFull;
          break;
        }
        Slide();
        op = op_;
      }
      if (bitcnt < kRefillBelow) {
        if (in_end - in >= static_cast<std::ptrdiff_t>(kWordBytes)) {
          bitbuf |= Load64(in) << bitcnt;
          in += (63 - bitcnt) >> 3;
          bitcnt |= 56;
        } else {
          bitbuf_ = bitbuf;
          bitcnt_ = bitcnt;
          in_ = in;
          Refill();
          bitbuf = bitbuf_;
          bitcnt = bitcnt_;
          in = in_;
          in_end = in_end_;
        }
      }
      const std::uint64_t bits = bitbuf;
      if ((bits & 1) == 0) {
        unsigned symbol, used;
        if constexpr (kCoded) {
          const unsigned e = kLiteralDecode[(bits >> 1) & kLiteralCodeMask];
          symbol = e & kSymbolMask;
          used = 1 + (e >> kCodeLenShift);
        } else {
          // Plain literals, 9 bits each, mostly come in runs: every literal
          // the word holds is written (bytes past the run are overwritten
          // later; the buffer has slack), and the run's length, found from
          // the flag bits without a branch, moves the pointers on.
          const std::uint64_t copy_flags = (bits & kPlainFlags) | kPlainStop[bitcnt];
          const unsigned run_bits = static_cast<unsigned>(std::countr_zero(copy_flags));
          if constexpr (kMapped) {
            for (unsigned k = 0; k < kPlainMaxRun; ++k) {
              op[k] = map[(bits >> (1 + kPlainBits * k)) & kSymbolMask];
            }
          } else {
            // The bytes gathered into one word: byte k sits k + 1 bits
            // above its place in the word.
            std::uint64_t word = 0;
            for (unsigned k = 0; k < kPlainMaxRun; ++k) {
              word |= (bits >> (1 + k)) & (std::uint64_t{kSymbolMask} << (kByteBits * k));
            }
            Store64(op, word);
          }
          if (run_bits == 0) {
            result = kInputEnded;
            break;
          }
          op += run_bits / kPlainBits;
          bitbuf >>= run_bits;
          bitcnt -= run_bits;
          continue;
        }
        if (used > bitcnt) {
          result = kInputEnded;
          break;
        }
        bitbuf >>= used;
        bitcnt -= used;
        *op++ = map[symbol];
      } else {
        unsigned len, used, dist_symbol;
        const CopyEntry ce = kCopyTable[(bits >> 1) & kCopyLookupMask];
        if (ce.bits != 0) {
          // Most copies: length and distance code known from one lookup.
          len = ce.length;
          used = ce.bits;
          dist_symbol = ce.dist_symbol;
        } else {
          const LengthEntry le = kLengthTable[(bits >> 1) & kLengthLookupMask];
          used = le.bits;
          len = le.length;
          if (le.extra != 0) {
            len += static_cast<unsigned>((bits >> used) & ((1u << le.extra) - 1));
            used += le.extra;
          }
          if (len == kEndCode) {
            if (used > bitcnt) {
              result = kInputEnded;
            } else {
              bitbuf >>= used;
              bitcnt -= used;
            }
            break;
          }
          const unsigned e = kDistanceDecode[(bits >> used) & kDistanceCodeMask];
          used += e >> kCodeLenShift;
          dist_symbol = e & kSymbolMask;
        }
        // Selects, not a branch: 2-byte copies are frequent and unpredictable.
        const bool pair = len == kMinMatch;
        const unsigned low_bits = pair ? kPairLowBits : dict_bits;
        const unsigned low_mask = pair ? kPairLowMask : dist_low_mask;
        const unsigned dist =
            ((dist_symbol << low_bits) | static_cast<unsigned>((bits >> used) & low_mask)) + 1;
        used += low_bits;
        if (used > bitcnt) {
          result = kInputEnded;
          break;
        }
        bitbuf >>= used;
        bitcnt -= used;
        if (dist > static_cast<std::size_t>(op - base)) {
          result = kDistanceTooFar;
          break;
        }
        op = Copy(op, dist, len);
      }
    }
    bitbuf_ = bitbuf;
    bitcnt_ = bitcnt;
    in_ = in;
    op_ = op;
    return result;
  }

  // Copies len bytes from dist back and returns the new end; overlapping
  // copies repeat the pattern. Writes whole 8- or 16-byte pieces and so may
  // write up to 15 bytes past the end, into bytes that later output overwrites (the
  // buffer has slack for that); every word copied holds only bytes already in place.
  static std::uint8_t* Copy(std::uint8_t* op, unsigned dist, unsigned len) {
    std::uint8_t* const end = op + len;
    const std::uint8_t* src = op - dist;
    if (dist >= kPairWordBytes) {
      std::memcpy(op, src, kPairWordBytes);
      if (len > kPairWordBytes) {
        op += kPairWordBytes;
        src += kPairWordBytes;
        do {
          std::memcpy(op, src, kPairWordBytes);
          op += kPairWordBytes;
          src += kPairWordBytes;
        } while (op < end);
      }
    } else if (dist >= kWordBytes) {
      do {
        std::memcpy(op, src, kWordBytes);
        op += kWordBytes;
        src += kWordBytes;
      } while (op < end);
    } else {
      // Distances 1 to 7: the pattern of dist bytes, repeated to fill a
      // word, is built in a register (each copy of it at its own bits, so
      // the multiplication has no carries); every next word is that word
      // rotated by the pattern bytes a word leaves over.
      std::uint64_t word = (Load64(src) & kPatternMask[dist]) * kPatternRepeat[dist];
      const unsigned over = kWordBytes % dist;
      const unsigned right = kByteBits * over, left = kByteBits * (dist - over);
      for (std::uint8_t* p = op; p < end; p += kWordBytes) {
        Store64(p, word);
        word = (word >> right) | (word << left);
      }
    }
    return end;
  }

  ReadFn read_;
  WriteFn write_;
  void* ctx_;
  ExplodeWork& work_;
  const std::uint8_t* byte_map_;  // literal byte -> byte written

  const std::uint8_t* in_ = nullptr;
  const std::uint8_t* in_end_ = nullptr;
  bool eof_ = false;
  std::uint64_t bitbuf_ = 0;
  unsigned bitcnt_ = 0;

  std::uint8_t* op_ = nullptr;       // next output byte
  std::uint8_t* flushed_ = nullptr;  // bytes before it have been handed on
};

}  // namespace

int Explode(ReadFn read, WriteFn write, void* ctx, ExplodeWork& work,
            const std::uint8_t* byte_map) {
  Exploder exploder(read, write, ctx, work, byte_map);
  return exploder.Run();
}

const char* ResultText(int result) {
  switch (result) {
    case kOk:
      return "ok";
    case kInputEnded:
      return "input ended before the end of the stream";
    case kOutputFull:
      return "output is full";
    case kBadLiteralMode:
      return "bad literal mode byte";
    case kBadDictionary:
      return "bad dictionary size byte";
    case kDistanceTooFar:
      return "copy distance reaches before the start of the output";
    case kBadParameter:
      return "unsupported literal mode or dictionary size";
    default:
      return "unknown result";
  }
}

}  // namespace tov::codec
