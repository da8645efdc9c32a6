// The fixed prefix codes of the implode format and the tables built from
// them at compile time: encoder codes (bits in stream order) and one-step
// decoder lookup tables. Internal to the codec.
//
// Format notes:
// - Every code of the format is fixed; no code table travels in the stream.
//   The code lengths are kept compact: each byte is a repeat count (high four
//   bits + 1) and a code length (low four bits), for consecutive symbols.
// - The codes are canonical: ordered by length, then by symbol. Written MSB
//   first with every bit inverted, so the first code of the shortest length is
//   all ones in the stream. Bits are packed into bytes from the least
//   significant bit up.
// - Extra bits (length extra, distance low bits, uncoded literals) follow
//   their code as plain numbers, least significant bit first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tov::codec::internal {

inline constexpr int kMaxCodeBits = 13;  // longest code of any of the three
inline constexpr int kLiteralSymbols = 256;
inline constexpr int kLengthSymbols = 16;
inline constexpr int kDistanceSymbols = 64;

// Compact code lengths: literals (coded-literal mode only), length symbols,
// distance symbols.
inline constexpr std::uint8_t kLiteralLengthsCompact[] = {
    11, 124, 8,   7,   28,  7,   188, 13, 76, 4,  10, 8,  12, 10, 12, 10, 8,  23, 8,  9,
    7,  6,   7,   8,   7,   6,   55,  8,  23, 24, 12, 11, 7,  9,  11, 12, 6,  7,  22, 5,
    7,  24,  6,   11,  9,   6,   7,   22, 7,  11, 38, 7,  9,  8,  25, 11, 8,  11, 9,  12,
    8,  12,  5,   38,  5,   38,  5,   11, 7,  5,  6,  21, 6,  10, 53, 8,  7,  24, 10, 27,
    44, 253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12, 45, 44, 173};
inline constexpr std::uint8_t kLengthLengthsCompact[] = {2, 35, 36, 53, 38, 23};
inline constexpr std::uint8_t kDistanceLengthsCompact[] = {2, 20, 53, 230, 247, 151, 248};

// Copy length of each length symbol: base + the value of its extra bits.
inline constexpr std::array<std::uint16_t, kLengthSymbols> kLengthBase = {
    3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
inline constexpr std::array<std::uint8_t, kLengthSymbols> kLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

inline constexpr int kLengthCodeMaxBits = 7;
inline constexpr int kDistanceCodeMaxBits = 8;

// One code: its bits in stream order (first bit in bit 0) and its length.
struct Code {
  std::uint16_t bits = 0;
  std::uint8_t len = 0;
};

template <int N, std::size_t C>
constexpr std::array<std::uint8_t, N> ExpandLengths(const std::uint8_t (&compact)[C]) {
  std::array<std::uint8_t, N> lengths{};
  int symbol = 0;
  for (std::uint8_t rep : compact) {
    for (int k = 0; k <= (rep >> 4); ++k) lengths[symbol++] = rep & 15;
  }
  return lengths;
}

// True when the lengths fill the code space exactly: then every bit pattern
// decodes to a symbol and a decoder needs no "invalid code" path.
template <int N>
constexpr bool IsComplete(const std::array<std::uint8_t, N>& lengths) {
  std::uint32_t space = 0;  // in units of 2^-kMaxCodeBits
  for (auto len : lengths) space += 1u << (kMaxCodeBits - len);
  return space == (1u << kMaxCodeBits);
}

template <int N>
constexpr std::array<Code, N> BuildCodes(const std::array<std::uint8_t, N>& lengths) {
  std::array<Code, N> codes{};
  std::uint32_t next = 0;  // canonical code value for the current length
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    for (int symbol = 0; symbol < N; ++symbol) {
      if (lengths[symbol] != len) continue;
      std::uint16_t stream = 0;
      for (int k = 0; k < len; ++k) {
        std::uint32_t bit = ((next >> (len - 1 - k)) & 1u) ^ 1u;  // MSB first, inverted
        stream = static_cast<std::uint16_t>(stream | (bit << k));
      }
      codes[symbol] = Code{stream, static_cast<std::uint8_t>(len)};
      ++next;
    }
    next <<= 1;
  }
  return codes;
}

// Decoder lookup: indexed by the next `Bits` stream bits, gives the symbol
// (low byte) and the code length (bits 8..11).
template <int Bits, int N>
constexpr std::array<std::uint16_t, (1u << Bits)> BuildDecodeTable(
    const std::array<Code, N>& codes) {
  std::array<std::uint16_t, (1u << Bits)> table{};
  for (int symbol = 0; symbol < N; ++symbol) {
    const Code c = codes[symbol];
    for (std::uint32_t high = 0; high < (1u << (Bits - c.len)); ++high) {
      table[c.bits | (high << c.len)] = static_cast<std::uint16_t>(symbol | (c.len << 8));
    }
  }
  return table;
}

inline constexpr auto kLiteralLengths = ExpandLengths<kLiteralSymbols>(kLiteralLengthsCompact);
inline constexpr auto kLengthLengths = ExpandLengths<kLengthSymbols>(kLengthLengthsCompact);
inline constexpr auto kDistanceLengths = ExpandLengths<kDistanceSymbols>(kDistanceLengthsCompact);

static_assert(IsComplete<kLiteralSymbols>(kLiteralLengths));
static_assert(IsComplete<kLengthSymbols>(kLengthLengths));
static_assert(IsComplete<kDistanceSymbols>(kDistanceLengths));

inline constexpr auto kLiteralCodes = BuildCodes<kLiteralSymbols>(kLiteralLengths);
inline constexpr auto kLengthCodes = BuildCodes<kLengthSymbols>(kLengthLengths);
inline constexpr auto kDistanceCodes = BuildCodes<kDistanceSymbols>(kDistanceLengths);

// Decoder tables are large enough to be kept out of every translation unit
// that includes this header; they live in codes.cc.
extern const std::array<std::uint16_t, (1u << kMaxCodeBits)> kLiteralDecode;
extern const std::array<std::uint16_t, (1u << kLengthCodeMaxBits)> kLengthDecode;
extern const std::array<std::uint16_t, (1u << kDistanceCodeMaxBits)> kDistanceDecode;

}  // namespace tov::codec::internal
