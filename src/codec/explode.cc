// Explode: table-driven decoder of implode streams.
//
// The bit reader keeps 57 to 64 bits in a 64-bit word while at least eight
// input bytes are buffered, so one item (at most 30 bits) is decoded from one
// look at the word: flag, code by table lookup, extra bits by shifts. Only
// near the end of an input piece does it fall back to a byte-wise refill that
// calls the read callback. An item that needs more bits than are left after
// the input has ended is not taken: the result is then kInputEnded.
//
// Output goes into a buffer that starts with the last kMaxDictionarySize bytes
// already handed on (the history that copies read from); when the new bytes
// pass kExplodeOutputSize they are handed to the write callback and the tail is
// moved to the front.
#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/codes.h"
#include "codec/implode.h"

namespace tov::codec {

namespace {

using internal::kDistanceDecode;
using internal::kLengthBase;
using internal::kLengthDecode;
using internal::kLengthExtraBits;
using internal::kLiteralDecode;

constexpr unsigned kPairLowBits = 2;   // plain distance bits of a 2-byte copy
constexpr unsigned kRefillBelow = 32;  // an item takes at most 30 bits
constexpr unsigned kByteBits = 8;
constexpr unsigned kCodeLenShift = 8;  // decode table entry: symbol | len << 8
constexpr unsigned kSymbolMask = 0xFF;
constexpr unsigned kLiteralCodeMask = (1u << internal::kMaxCodeBits) - 1;
constexpr unsigned kLengthCodeMask = (1u << internal::kLengthCodeMaxBits) - 1;
constexpr unsigned kDistanceCodeMask = (1u << internal::kDistanceCodeMaxBits) - 1;
constexpr std::size_t kWordBytes = 8;

// Eight bytes as a little-endian number.
inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

class Exploder {
 public:
  Exploder(ReadFn read, WriteFn write, void* ctx, ExplodeWork& work)
      : read_(read), write_(write), ctx_(ctx), work_(work) {}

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
    std::uint8_t* const flush_mark = base + kMaxDictionarySize + kExplodeOutputSize;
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
    const bool coded = mode == static_cast<unsigned>(LiteralMode::kAscii);

    for (;;) {
      if (bitcnt_ < kRefillBelow) Refill();
      const std::uint64_t bits = bitbuf_;
      unsigned used;
      if ((bits & 1) == 0) {
        unsigned symbol;
        if (coded) {
          const unsigned e = kLiteralDecode[(bits >> 1) & kLiteralCodeMask];
          symbol = e & kSymbolMask;
          used = 1 + (e >> kCodeLenShift);
        } else {
          symbol = (bits >> 1) & kSymbolMask;
          used = 1 + kByteBits;
        }
        if (used > bitcnt_) return kInputEnded;
        Drop(used);
        *op_++ = static_cast<std::uint8_t>(symbol);
      } else {
        unsigned e = kLengthDecode[(bits >> 1) & kLengthCodeMask];
        const unsigned lsym = e & kSymbolMask;
        used = 1 + (e >> kCodeLenShift);
        const unsigned extra = kLengthExtraBits[lsym];
        const unsigned len =
            kLengthBase[lsym] + static_cast<unsigned>((bits >> used) & ((1u << extra) - 1));
        used += extra;
        if (len == kEndCode) {
          if (used > bitcnt_) return kInputEnded;
          Drop(used);
          return kOk;
        }
        const unsigned low_bits = len == kMinMatch ? kPairLowBits : dict_bits;
        e = kDistanceDecode[(bits >> used) & kDistanceCodeMask];
        used += e >> kCodeLenShift;
        const unsigned dist = (((e & kSymbolMask) << low_bits) |
                               static_cast<unsigned>((bits >> used) & ((1u << low_bits) - 1))) +
                              1;
        used += low_bits;
        if (used > bitcnt_) return kInputEnded;
        Drop(used);
        if (dist > static_cast<std::size_t>(op_ - base)) return kDistanceTooFar;
        Copy(dist, len);
      }
      if (op_ >= flush_mark) {
        if (!Flush()) return kOutputFull;
        Slide();
      }
    }
  }

  // Copies len bytes from dist back; overlapping copies repeat the pattern.
  void Copy(unsigned dist, unsigned len) {
    std::uint8_t* const end = op_ + len;
    const std::uint8_t* src = op_ - dist;
    if (dist >= kWordBytes) {
      // Each 8-byte step reads only bytes already in place; it may write up
      // to 7 bytes past end, into the buffer's slack, later overwritten.
      do {
        std::memcpy(op_, src, kWordBytes);
        op_ += kWordBytes;
        src += kWordBytes;
      } while (op_ < end);
    } else if (dist == 1) {
      std::memset(op_, op_[-1], len);
    } else {
      for (std::uint8_t* p = op_; p < end; ++p) *p = *src++;
    }
    op_ = end;
  }

  ReadFn read_;
  WriteFn write_;
  void* ctx_;
  ExplodeWork& work_;

  const std::uint8_t* in_ = nullptr;
  const std::uint8_t* in_end_ = nullptr;
  bool eof_ = false;
  std::uint64_t bitbuf_ = 0;
  unsigned bitcnt_ = 0;

  std::uint8_t* op_ = nullptr;       // next output byte
  std::uint8_t* flushed_ = nullptr;  // bytes before it have been handed on
};

}  // namespace

int Explode(ReadFn read, WriteFn write, void* ctx, ExplodeWork& work) {
  Exploder exploder(read, write, ctx, work);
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
