// Implode: optimal parse over the format's fixed codes.
//
// The codes never change, so the price in bits of every literal and every
// copy (length, distance) is known in advance, and the cheapest encoding of a
// block is a shortest path over its byte offsets: a literal is an edge of one
// byte, a copy an edge of its length. The path is found by one forward pass
// (every edge goes forward, so an offset's cost is final when it is reached)
// and read back from the block's end.
//
// Candidate copies of 4 bytes or more come from a binary search tree of the
// earlier positions within the dictionary, one tree per 4-byte hash, ordered
// by the bytes that follow each position, newest position at the root. A walk
// down the tree meets older and older positions and reports each one that
// matches longer than all before it; that gives, for every length, the nearest
// (so cheapest: a distance code never gets shorter further back) position
// with a match of at least that length. The tree compares at most the level's
// tree limit of bytes; the nearest match that long is then measured to its
// end. Copies of 2 bytes come from a table of the newest position of every
// byte pair (a 2-byte copy has its own cheaper distance code that reaches 256
// bytes back), copies of 3 from a hashed table of byte triples (checked
// against the bytes).
//
// Most offsets lie inside a copy that already started one byte earlier at the
// same distance; all lengths of that copy were offered from there, one byte
// longer, so from here only the lengths where the length price steps up can
// be cheaper. Only those are offered, which keeps the pass linear on long
// repeats. And where the cheapest way to an offset is a copy, the same
// distance is not offered from there at all at the highest level: starting
// that copy again costs a second flag and distance code, more than making the
// first one longer, which its start offered already.
//
// A match of the level's nice length or more is taken as it is: the offsets it
// covers are only entered into the tables and the tree, not searched. The
// highest level searches every offset with the whole copy length; lower levels
// cut the search short for speed at some cost in size.
//
// Positions count on across calls that share a work area, with a gap wider
// than the dictionary between calls, so the tables need clearing only once.
#include "codec/implode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "codec/codes.h"

namespace tov::codec {

namespace {

using internal::kDistanceCodes;
using internal::kDistanceLengths;
using internal::kLengthBase;
using internal::kLengthCodes;
using internal::kLengthExtraBits;
using internal::kLengthSymbols;
using internal::kLiteralCodes;

constexpr unsigned kPairLowBits = 2;        // plain distance bits of a 2-byte copy
constexpr unsigned kMaxPairDistance = 256;  // 64 distance codes << kPairLowBits
constexpr unsigned kTreeMinMatch = 4;       // the tree holds matches from 4 bytes
constexpr unsigned kFlagBits = 1;
constexpr unsigned kByteBits = 8;
constexpr std::uint32_t kNoPosition = 0;
constexpr std::uint32_t kFirstPosition = 2 * kMaxDictionarySize;  // 0 is never live
constexpr std::uint32_t kRebaseAt = 1u << 30;
constexpr std::size_t kDataCapacity = kMaxDictionarySize + kImplodeBlockSize + kMaxMatch;
constexpr std::uint32_t kHashMultiplier = 2654435761u;
// Entries of ImplodeWork::best: cost << 32 | distance << 16 | length, so that
// the smaller number is the cheaper way.
constexpr unsigned kCostShift = 32;
constexpr unsigned kDistShift = 16;
constexpr std::uint64_t kLenMask = 0xFFFF;
constexpr std::uint64_t kItemMask = 0xFFFFFFFF;
constexpr std::uint64_t kCostMask = ~kItemMask;
constexpr std::uint64_t kUnreached = std::numeric_limits<std::uint64_t>::max();

static_assert(kTreeSlots > kMaxDictionarySize, "tree slots must outlive the dictionary");
static_assert((kTreeSlots & (kTreeSlots - 1)) == 0);
static_assert(kMaxMatch <= kMaxStreamMatch);

// Search effort of each level.
struct Level {
  unsigned tree_limit;
  unsigned nice_length;
  unsigned max_depth;
};
constexpr Level kLevels[kMaxLevel] = {
    {12, 12, 2},      // 1: fastest, a few per cent larger
    {48, 48, 64},     // 2: long copies taken without searching the bytes they cover
    {516, 516, 512},  // 3: every offset searched with the whole copy length
};

// Length value (2..kEndCode) -> its code and extra bits, in stream order.
struct LengthEncoding {
  std::uint32_t bits = 0;
  std::uint8_t len = 0;
};

constexpr std::array<LengthEncoding, kEndCode + 1> BuildLengthEncodings() {
  std::array<LengthEncoding, kEndCode + 1> table{};
  for (int sym = 0; sym < kLengthSymbols; ++sym) {
    const unsigned extra = kLengthExtraBits[sym];
    for (unsigned v = 0; v < (1u << extra); ++v) {
      const unsigned length = kLengthBase[sym] + v;
      table[length].bits = kLengthCodes[sym].bits | (v << kLengthCodes[sym].len);
      table[length].len = static_cast<std::uint8_t>(kLengthCodes[sym].len + extra);
    }
  }
  return table;
}
constexpr auto kLengthEncodings = BuildLengthEncodings();

// Length value -> its bits in the cost half of a best entry, plus the length.
constexpr std::array<std::uint64_t, kEndCode + 1> BuildLengthPrices() {
  std::array<std::uint64_t, kEndCode + 1> table{};
  for (unsigned len = kMinMatch; len <= kEndCode; ++len) {
    table[len] = (std::uint64_t{kLengthEncodings[len].len} << kCostShift) | len;
  }
  return table;
}
constexpr auto kLengthPrices = BuildLengthPrices();

// Bits a copy one byte longer costs more (lengths 3 and up, where the price
// never falls), and the lengths where it is above zero.
constexpr std::array<std::uint8_t, kEndCode> BuildLengthSteps() {
  std::array<std::uint8_t, kEndCode> table{};
  for (unsigned len = kMinMatch + 1; len < kEndCode; ++len) {
    table[len] =
        static_cast<std::uint8_t>(kLengthEncodings[len + 1].len - kLengthEncodings[len].len);
  }
  return table;
}
constexpr auto kLengthStep = BuildLengthSteps();
constexpr auto kLengthSteps = [] {
  std::array<std::uint16_t, kLengthSymbols> lens{};
  std::size_t n = 0;
  for (unsigned len = kMinMatch + 1; len < kEndCode && n < lens.size(); ++len) {
    if (kLengthStep[len] > 0) lens[n++] = static_cast<std::uint16_t>(len);
  }
  for (; n < lens.size(); ++n) lens[n] = kEndCode;  // past every length
  return lens;
}();
// Lengths where the price steps, as bit sets over kLengthSteps: those whose
// step is above s, for each cost step s a continued copy can have (above the
// largest step none is), and those below each length.
constexpr unsigned kMaxLengthStep = [] {
  unsigned m = 0;
  for (auto s : kLengthStep) m = std::max<unsigned>(m, s);
  return m;
}();
constexpr auto kStepsAbove = [] {
  std::array<std::uint32_t, kMaxLengthStep + 1> sets{};
  for (unsigned s = 0; s <= kMaxLengthStep; ++s) {
    for (unsigned j = 0; j < kLengthSteps.size(); ++j) {
      if (kLengthSteps[j] < kEndCode && kLengthStep[kLengthSteps[j]] > s) sets[s] |= 1u << j;
    }
  }
  return sets;
}();
constexpr auto kStepsBelow = [] {
  std::array<std::uint32_t, kEndCode + 2> sets{};
  for (unsigned len = 0; len < sets.size(); ++len) {
    for (unsigned j = 0; j < kLengthSteps.size(); ++j) {
      if (kLengthSteps[j] < len) sets[len] |= 1u << j;
    }
  }
  return sets;
}();

// Eight bytes as a little-endian number.
inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// Number of equal bytes of a and b from `len` on, at most `limit` in all;
// when it is less than limit, *a_below tells whether a sorts before b there.
// Reads whole words, up to 7 bytes past limit (the data buffer has slack).
inline unsigned MatchLength(const std::uint8_t* a, const std::uint8_t* b, unsigned len,
                            unsigned limit, bool* a_below) {
  while (len < limit) {
    const std::uint64_t wa = Load64(a + len);
    const std::uint64_t wb = Load64(b + len);
    const std::uint64_t x = wa ^ wb;
    if (x != 0) {
      const unsigned bit = static_cast<unsigned>(std::countr_zero(x)) & ~(kByteBits - 1);
      len += bit / kByteBits;
      if (len >= limit) return limit;
      *a_below = ((wa >> bit) & 0xFF) < ((wb >> bit) & 0xFF);
      return len;
    }
    len += 8;
  }
  return limit;
}

// Hash of the first `N` (2 to 4) bytes at p into `bits` bits.
template <unsigned N>
inline std::uint32_t HashBytes(const std::uint8_t* p, unsigned bits) {
  static_assert(N >= 2 && N <= 4);
  const std::uint32_t v = Load32(p) << (32 - N * kByteBits);
  return (v * kHashMultiplier) >> (32 - bits);
}

class Imploder {
 public:
  Imploder(ReadFn read, WriteFn write, void* ctx, ImplodeWork& work, LiteralMode mode,
           unsigned dict_bits, const Level& level)
      : read_(read),
        write_(write),
        ctx_(ctx),
        w_(work),
        mode_(mode),
        dict_bits_(dict_bits),
        dict_size_(1u << (dict_bits + kDictionaryShift)),
        tree_limit_(level.tree_limit),
        nice_length_(level.nice_length),
        max_depth_(level.max_depth),
        full_search_(level.tree_limit >= kMaxMatch && level.nice_length >= kMaxMatch) {
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned bits =
          kFlagBits + (mode == LiteralMode::kAscii ? kLiteralCodes[b].len : kByteBits);
      literal_price_[b] = (std::uint64_t{bits} << kCostShift) | 1;
    }
  }

  int Run() {
    const int result = RunBlocks();
    // Whatever the result, the next call starts past every position entered.
    w_.next_position = pos_base_ + static_cast<std::uint32_t>(avail_) + kFirstPosition;
    return result;
  }

 private:
  int RunBlocks() {
    // Positions run on from the previous call with a gap wider than any
    // distance, so what it left in the tables is never taken as live.
    if (w_.next_position == 0) {
      std::fill(std::begin(w_.tree_root), std::end(w_.tree_root), kNoPosition);
      std::fill(std::begin(w_.head3), std::end(w_.head3), kNoPosition);
      std::fill(std::begin(w_.head2), std::end(w_.head2), kNoPosition);
      std::fill(std::begin(w_.tree), std::end(w_.tree), kNoPosition);
      pos_base_ = kFirstPosition;
    } else {
      pos_base_ = w_.next_position;
      if (pos_base_ >= kRebaseAt) Rebase();
    }
    w_.out[0] = static_cast<std::uint8_t>(mode_);
    w_.out[1] = static_cast<std::uint8_t>(dict_bits_);
    out_len_ = kHeaderSize;

    std::size_t start = 0;  // first unparsed offset of data
    Fill();
    while (start < avail_) {
      const std::size_t end = std::min(start + kImplodeBlockSize, avail_);
      if (!ParseBlock(start, end)) return kOutputFull;
      // Keep the dictionary's worth of history in front of the next block.
      const std::size_t keep = std::min<std::size_t>(end, kMaxDictionarySize);
      const std::size_t drop = end - keep;
      std::memmove(w_.data, w_.data + drop, avail_ - drop);
      avail_ -= drop;
      pos_base_ += static_cast<std::uint32_t>(drop);
      start = keep;
      if (pos_base_ >= kRebaseAt) Rebase();
      Fill();
    }
    const LengthEncoding& end_code = kLengthEncodings[kEndCode];
    if (!Put(1u | (end_code.bits << kFlagBits), kFlagBits + end_code.len)) return kOutputFull;
    return Finish() ? kOk : kOutputFull;
  }

  // Reads until the data buffer is full or the input has ended; zeroes the
  // slack after the data so that word compares read defined bytes.
  void Fill() {
    while (avail_ < kDataCapacity && !eof_) {
      std::size_t n = read_(w_.data + avail_, kDataCapacity - avail_, ctx_);
      if (n == 0) {
        eof_ = true;
        break;
      }
      avail_ += std::min(n, kDataCapacity - avail_);
    }
    std::memset(w_.data + avail_, 0, kWordSlack);
  }

  // Moves every stored position down so that the counters never wrap.
  void Rebase() {
    const std::uint32_t delta = pos_base_ - kFirstPosition;
    auto shift = [delta](std::uint32_t& p) { p = p > delta ? p - delta : kNoPosition; };
    std::for_each(std::begin(w_.tree_root), std::end(w_.tree_root), shift);
    std::for_each(std::begin(w_.head3), std::end(w_.head3), shift);
    std::for_each(std::begin(w_.head2), std::end(w_.head2), shift);
    std::for_each(std::begin(w_.tree), std::end(w_.tree), shift);
    pos_base_ -= delta;
  }

  bool Live(std::uint32_t cur, std::uint32_t p, unsigned max_dist) const {
    return p != kNoPosition && cur - p <= max_dist;
  }

  // Enters offset i into the tree of its hash; with kCollect, stores the
  // matches met on the way (rising length, from kMinMatch + 1) and returns
  // their count.
  template <bool kCollect>
  unsigned TreeInsert(std::size_t i) {
    const unsigned full_limit = static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, avail_ - i));
    if (full_limit < kTreeMinMatch) return 0;  // too few bytes left for the hash
    const unsigned limit = std::min(full_limit, tree_limit_);
    const std::uint8_t* const cur_bytes = w_.data + i;
    const std::uint32_t cur = pos_base_ + static_cast<std::uint32_t>(i);
    const std::uint32_t h = HashBytes<kTreeMinMatch>(cur_bytes, kTreeHashBits);
    std::uint32_t candidate = w_.tree_root[h];
    w_.tree_root[h] = cur;

    std::uint32_t* const tree = w_.tree;
    std::uint32_t* smaller = &tree[2 * (cur & (kTreeSlots - 1))];  // left child slot
    std::uint32_t* larger = smaller + 1;
    unsigned len_smaller = 0, len_larger = 0;
    unsigned best = kTreeMinMatch - 1;
    unsigned count = 0;
    // Positions from `oldest` on are within the dictionary (kNoPosition never is).
    const std::uint32_t oldest = cur - dict_size_;
    const std::uint32_t last_node = max_depth_;
    for (std::uint32_t nodes = 0;; ++nodes) {
      if (candidate < oldest || nodes == last_node) {
        *smaller = *larger = kNoPosition;
        return count;
      }
      const std::uint32_t dist = cur - candidate;
      const std::uint8_t* const cand_bytes = cur_bytes - dist;
      bool below = false;
      const unsigned len =
          MatchLength(cand_bytes, cur_bytes, std::min(len_smaller, len_larger), limit, &below);
      std::uint32_t* const node = &tree[2 * (candidate & (kTreeSlots - 1))];
      if constexpr (kCollect) {
        // Written always, counted only when longer than all before.
        w_.match_len[count] = static_cast<std::uint16_t>(len);
        w_.match_dist[count] = static_cast<std::uint16_t>(dist);
        count += len > best;
        best = std::max(best, len);
      }
      if (len == limit) {
        // The nearest match of kNiceLength bytes: measure its whole length.
        if constexpr (kCollect) {
          w_.match_len[count - 1] = static_cast<std::uint16_t>(
              MatchLength(cand_bytes, cur_bytes, len, full_limit, &below));
        }
        // Equal as far as the tree looks: the new node takes the old one's place.
        *smaller = node[0];
        *larger = node[1];
        return count;
      }
      // The candidate goes to the side it sorts on; the walk continues into
      // its child towards the new position. Selects, not branches: the
      // direction is as good as random.
      std::uint32_t* const link = below ? smaller : larger;
      *link = candidate;
      std::uint32_t* const child = node + (below ? 1 : 0);
      smaller = below ? child : smaller;
      larger = below ? larger : child;
      len_smaller = below ? len : len_smaller;
      len_larger = below ? len_larger : len;
      candidate = *child;
    }
  }

  // Newest earlier position within max_dist whose first N bytes equal those
  // at i (kNoPosition if none known); enters i into `slot`, the table entry
  // of those bytes. A hashed table may give other bytes, so they are checked.
  template <unsigned N>
  std::uint32_t ShortInsert(std::uint32_t& slot, std::size_t i, unsigned max_dist) {
    const std::uint8_t* const p = w_.data + i;
    const std::uint32_t prev = slot;
    const std::uint32_t cur = pos_base_ + static_cast<std::uint32_t>(i);
    slot = cur;
    if (!Live(cur, prev, max_dist)) return kNoPosition;
    const std::uint8_t* const q = p - (cur - prev);
    return ((Load32(q) ^ Load32(p)) << (32 - N * kByteBits)) == 0 ? prev : kNoPosition;
  }

  // Byte pairs index their table directly: a pair is never lost to another.
  std::uint32_t PairInsert(std::size_t i) {
    if (i + kMinMatch > avail_) return kNoPosition;
    const unsigned pair = w_.data[i] | (unsigned{w_.data[i + 1]} << kByteBits);
    return ShortInsert<kMinMatch>(w_.head2[pair], i, kMaxPairDistance);
  }

  std::uint32_t TripleInsert(std::size_t i) {
    if (i + kMinMatch + 1 > avail_) return kNoPosition;
    const std::uint32_t h = HashBytes<kMinMatch + 1>(w_.data + i, kTripleHashBits);
    return ShortInsert<kMinMatch + 1>(w_.head3[h], i, dict_size_);
  }

  unsigned DistanceBits(unsigned dist, unsigned low_bits) const {
    return kDistanceLengths[(dist - 1) >> low_bits] + low_bits;
  }

  // Keeps the cheaper of the known and the offered way to reach an offset.
  void Relax(std::size_t to, std::uint64_t offer) { w_.best[to] = std::min(w_.best[to], offer); }

  bool ParseBlock(std::size_t start, std::size_t end) {
    const std::size_t n = end - start;
    w_.best[0] = 0;
    std::fill(w_.best + 1, w_.best + n + 1, kUnreached);

    std::uint64_t prev_cost = 0;  // cost of reaching the offset before k
    unsigned prev_cover = 0;      // longest copy priced from there; 0: not searched
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = start + k;
      const std::uint32_t cur = pos_base_ + static_cast<std::uint32_t>(i);
      const std::uint64_t c = w_.best[k] & kCostMask;  // cost, in the high half
      const unsigned room = static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, n - k));

      Relax(k + 1, c + literal_price_[w_.data[i]]);

      // The nearest copy of 2 and of 3 bytes; the tree gives the longer ones.
      const std::uint32_t pair = PairInsert(i);
      if (room >= kMinMatch && pair != kNoPosition) {
        Relax(k + kMinMatch, c + CopyPrice(kMinMatch, cur - pair, kPairLowBits));
      }
      unsigned done = kMinMatch;  // lengths up to this are priced
      const std::uint32_t triple = TripleInsert(i);
      if (room >= kMinMatch + 1 && triple != kNoPosition) {
        Relax(k + kMinMatch + 1, c + CopyPrice(kMinMatch + 1, cur - triple, dict_bits_));
        done = kMinMatch + 1;
      }

      // Cost step from the offset before: a copy that merely continues one
      // priced there (same distance, one byte shorter) beats that one only
      // where the length price rises.
      const std::int64_t step = static_cast<std::int64_t>(c >> kCostShift) -
                                static_cast<std::int64_t>(prev_cost >> kCostShift);
      const unsigned count = TreeInsert<true>(i);
      // The copy of 3 bytes or more that arrives here, if any: offers at its
      // distance would start it again, at the price of a second flag and
      // distance code, which always costs more than the same copy made longer
      // from where it started. Where every offset is searched to the whole
      // copy length that longer copy was offered there (as far as the tree
      // walk reached), so they are left out unless it would be too long.
      const std::uint64_t arriving = full_search_ ? w_.best[k] : 0;
      const unsigned arrive_len = static_cast<unsigned>(arriving & kLenMask);
      const unsigned arrive_dist = static_cast<unsigned>(arriving >> kDistShift) & kLenMask;
      for (unsigned m = 0; m < count && done < room; ++m) {
        const unsigned dist = w_.match_dist[m];
        const unsigned top = std::min<unsigned>(w_.match_len[m], room);
        if (dist == arrive_dist && arrive_len > kMinMatch && arrive_len + top <= kMaxMatch) {
          done = top;
          continue;
        }
        const std::uint64_t base =
            c + (std::uint64_t{kFlagBits + DistanceBits(dist, dict_bits_)} << kCostShift) +
            (std::uint64_t{dist} << kDistShift);
        unsigned from = done + 1;
        if (prev_cover > from && step >= 0 && i > dist && w_.data[i - 1] == w_.data[i - 1 - dist]) {
          // Lengths below prev_cover were offered from the offset before at
          // this distance or a nearer one; only the price steps can win.
          const unsigned covered = std::min(top, prev_cover - 1);
          if (step <= static_cast<std::int64_t>(kMaxLengthStep)) {
            std::uint32_t offers =
                kStepsAbove[step] & kStepsBelow[covered + 1] & ~kStepsBelow[from];
            for (; offers != 0; offers &= offers - 1) {
              const unsigned len = kLengthSteps[std::countr_zero(offers)];
              Relax(k + len, base + kLengthPrices[len]);
            }
          }
          from = std::max(from, covered + 1);
        }
        for (unsigned len = from; len <= top; ++len) Relax(k + len, base + kLengthPrices[len]);
        done = top;
      }
      prev_cost = c;
      prev_cover = done;

      if (done >= nice_length_ && w_.best[k + done] != kUnreached) {
        // Take the long match: the offsets it covers are not searched. (Its
        // end is reached unless it was left out above, which a copy this
        // long never is; checked so that the read back below stays sound.)
        for (unsigned s = 1; s < done; ++s) {
          PairInsert(i + s);
          TripleInsert(i + s);
          TreeInsert<false>(i + s);
        }
        k += done - 1;
        prev_cover = 0;
      }
    }

    // Read the path back; each item is stored at the offset where it starts.
    std::uint64_t arriving = w_.best[n] & kItemMask;
    for (std::size_t k = n; k > 0;) {
      const std::uint64_t item = arriving;
      const std::size_t from = k - (item & kLenMask);
      arriving = w_.best[from] & kItemMask;
      w_.best[from] = item;
      k = from;
    }
    for (std::size_t k = 0; k < n;) {
      const unsigned len = w_.best[k] & kLenMask;
      const unsigned dist = static_cast<unsigned>(w_.best[k] >> kDistShift) & kLenMask;
      if (len == 1) {
        if (!PutLiteral(w_.data[start + k])) return false;
      } else if (!PutCopy(len, dist)) {
        return false;
      }
      k += len;
    }
    return true;
  }

  std::uint64_t CopyPrice(unsigned len, unsigned dist, unsigned low_bits) const {
    return (std::uint64_t{kFlagBits + DistanceBits(dist, low_bits)} << kCostShift) +
           (std::uint64_t{dist} << kDistShift) + kLengthPrices[len];
  }

  bool PutLiteral(std::uint8_t byte) {
    if (mode_ == LiteralMode::kAscii) {
      const auto& code = kLiteralCodes[byte];
      return Put(std::uint32_t{code.bits} << kFlagBits, kFlagBits + code.len);
    }
    return Put(std::uint32_t{byte} << kFlagBits, kFlagBits + kByteBits);
  }

  bool PutCopy(unsigned len, unsigned dist) {
    const LengthEncoding& le = kLengthEncodings[len];
    const unsigned low_bits = len == kMinMatch ? kPairLowBits : dict_bits_;
    const unsigned d = dist - 1;
    const auto& dc = kDistanceCodes[d >> low_bits];
    std::uint32_t bits = 1u | (le.bits << kFlagBits);
    unsigned nbits = kFlagBits + le.len;
    bits |= std::uint32_t{dc.bits} << nbits;
    nbits += dc.len;
    bits |= (d & ((1u << low_bits) - 1)) << nbits;
    nbits += low_bits;
    return Put(bits, nbits);
  }

  // Appends n (at most 31) bits; hands full pieces to the write callback.
  bool Put(std::uint32_t bits, unsigned n) {
    acc_ |= std::uint64_t{bits} << acc_bits_;
    acc_bits_ += n;
    if (acc_bits_ >= 32) {
      for (unsigned k = 0; k < 4; ++k)
        w_.out[out_len_++] = static_cast<std::uint8_t>(acc_ >> (8 * k));
      acc_ >>= 32;
      acc_bits_ -= 32;
      if (out_len_ >= kImplodeOutputSize) return FlushOut();
    }
    return true;
  }

  bool FlushOut() {
    const std::size_t n = out_len_;
    out_len_ = 0;
    return n == 0 || write_(w_.out, n, ctx_) >= n;
  }

  // Writes the last partial byte (its unused high bits zero) and flushes.
  bool Finish() {
    while (acc_bits_ > 0) {
      w_.out[out_len_++] = static_cast<std::uint8_t>(acc_);
      acc_ >>= kByteBits;
      acc_bits_ = acc_bits_ > kByteBits ? acc_bits_ - kByteBits : 0;
    }
    return FlushOut();
  }

  ReadFn read_;
  WriteFn write_;
  void* ctx_;
  ImplodeWork& w_;
  LiteralMode mode_;
  unsigned dict_bits_;
  unsigned dict_size_;
  unsigned tree_limit_;   // bytes the tree compares; the nearest match that long is measured on
  unsigned nice_length_;  // a copy this long is taken without searching the bytes it covers
  unsigned max_depth_;    // tree nodes walked per position
  bool full_search_;      // every offset searched, copies measured to their whole length
  std::uint64_t literal_price_[256];  // literal bits << 32 | length 1

  std::size_t avail_ = 0;  // bytes in data
  bool eof_ = false;
  std::uint32_t pos_base_ = kFirstPosition;  // position of data[0]

  std::uint64_t acc_ = 0;
  unsigned acc_bits_ = 0;
  std::size_t out_len_ = 0;
};

}  // namespace

int Implode(ReadFn read, WriteFn write, void* ctx, ImplodeWork& work, LiteralMode mode,
            unsigned dictionary_size, int level) {
  if (level < kMinLevel || level > kMaxLevel) return kBadParameter;
  if (mode != LiteralMode::kBinary && mode != LiteralMode::kAscii) return kBadParameter;
  unsigned dict_bits = kMinDictionaryBits;
  while (dict_bits <= kMaxDictionaryBits &&
         (1u << (dict_bits + kDictionaryShift)) != dictionary_size) {
    ++dict_bits;
  }
  if (dict_bits > kMaxDictionaryBits) return kBadParameter;
  Imploder imploder(read, write, ctx, work, mode, dict_bits, kLevels[level - 1]);
  return imploder.Run();
}

}  // namespace tov::codec
