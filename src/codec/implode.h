// Our PKWARE DCL implode codec: Explode reads every stream of the format
// (uncoded and coded literals, dictionaries of 1024, 2048 and 4096 bytes);
// Implode writes streams with an optimal parse (the cheapest sequence of
// literals and copies under the format's fixed codes).
//
// Both are driven by a read and a write callback and keep all their state in
// a work area that the caller owns, so a call allocates nothing; one work
// area serves one call at a time.
//
// Stream format (bytes; the bit stream is packed from the least significant
// bit of each byte up):
//
//   OFFSET  SIZE  DESCRIPTION
//      0      1   literal mode: 0 literals are 8 plain bits, 1 they are coded
//      1      1   dictionary: 4, 5 or 6 for 1024, 2048 or 4096 bytes; the
//                 number of low distance bits sent plain for copies of 3+
//      2      n   bit stream of items, ended by the end code
//
// Each item starts with one flag bit:
//   0  literal: 8 plain bits, or a literal code in coded mode;
//   1  copy: a length code and its extra bits (length 2..518; the value 519
//      is the end code), then a distance code (6 bits of distance - 1) and the
//      plain low bits of distance - 1: 2 of them for length 2 (distance
//      1..256), else as many as the header's dictionary byte (1..4096).
// Copies may overlap the bytes they produce; a copy may not reach before the
// first byte of output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tov::codec {

inline constexpr unsigned kMaxDictionarySize = 4096;
inline constexpr unsigned kMinDictionaryBits = 4;  // dictionary byte of 1024
inline constexpr unsigned kMaxDictionaryBits = 6;  // dictionary byte of 4096
inline constexpr unsigned kDictionaryShift = 6;    // size = 1 << (byte + shift)
inline constexpr unsigned kMinMatch = 2;
inline constexpr unsigned kMaxStreamMatch = 518;  // longest copy a stream may hold
inline constexpr unsigned kMaxMatch = 516;        // longest copy Implode writes
inline constexpr unsigned kEndCode = 519;         // length value that ends a stream
inline constexpr std::size_t kHeaderSize = 2;
inline constexpr int kMinLevel = 1;  // Implode: fastest
inline constexpr int kMaxLevel = 3;  // Implode: smallest output
inline constexpr int kDefaultLevel = kMaxLevel;

enum class LiteralMode : std::uint8_t { kBinary = 0, kAscii = 1 };

// Result of Explode and Implode. Positive: a callback ran short; negative:
// malformed data (Explode) or a bad parameter (Implode).
enum Result : int {
  kOk = 0,
  kInputEnded = 1,       // input ended before the end code (or inside the header)
  kOutputFull = 2,       // the write callback took fewer bytes than offered
  kBadLiteralMode = -1,  // header byte 0 is neither 0 nor 1
  kBadDictionary = -2,   // header byte 1 is not 4, 5 or 6
  kDistanceTooFar = -3,  // a copy reaches before the first byte of output
  kBadParameter = -4,    // Implode: mode, dictionary size or level not supported
};

// Short English text for a result code ("ok", "input ended early", ...).
const char* ResultText(int result);

// Read callback: puts up to `size` bytes at `buf` and returns how many; 0
// means the input has ended. Asked again after a short count.
using ReadFn = std::size_t (*)(std::uint8_t* buf, std::size_t size, void* ctx);
// Write callback: takes `size` bytes from `buf` and returns how many it took;
// fewer than `size` means the output is full and the call stops.
using WriteFn = std::size_t (*)(const std::uint8_t* buf, std::size_t size, void* ctx);

// ---- Work areas. Callers only provide the storage (static or long-lived);
// the members are the codec's own.

inline constexpr std::size_t kExplodeInputSize = 8192;    // bytes pulled per read call
inline constexpr std::size_t kExplodeOutputSize = 32768;  // bytes handed per write call
inline constexpr std::size_t kWordSlack = 16;             // room for 8-byte loads and stores

struct ExplodeWork {
  std::uint8_t input[kExplodeInputSize + kWordSlack];
  // kMaxDictionarySize bytes of history, then new output; a copy may run
  // kMaxStreamMatch bytes past the flush mark.
  std::uint8_t output[kMaxDictionarySize + kExplodeOutputSize + kMaxStreamMatch + kWordSlack];
};

inline constexpr std::size_t kImplodeBlockSize = 65536;  // bytes parsed at once
inline constexpr std::size_t kImplodeOutputSize = 4096;  // bytes handed per write call
inline constexpr unsigned kTreeHashBits = 13;
inline constexpr unsigned kPairSlots = 1u << 16;  // one per byte pair
inline constexpr unsigned kTripleHashBits = 16;
inline constexpr unsigned kTreeSlots = 2 * kMaxDictionarySize;  // more than any distance

struct ImplodeWork {
  // kMaxDictionarySize bytes of history, one block, its look-ahead.
  std::uint8_t data[kMaxDictionarySize + kImplodeBlockSize + kMaxMatch + kWordSlack];
  std::uint32_t tree_root[1u << kTreeHashBits];  // newest position of each 4-byte hash
  std::uint32_t head3[1u << kTripleHashBits];    // newest position of each 3-byte hash
  std::uint32_t head2[kPairSlots];               // newest position of each byte pair
  std::uint32_t tree[2 * kTreeSlots];            // binary search tree of positions
  // Per offset of the block: cheapest bits to reach it (high 32 bits) and the
  // item that does (length, 1 for a literal, | distance << 16).
  std::uint64_t best[kImplodeBlockSize + 1];
  std::uint16_t match_len[kMaxMatch + 1];  // matches at one position, by rising length
  std::uint16_t match_dist[kMaxMatch + 1];
  std::uint8_t out[kImplodeOutputSize + kWordSlack];
  // Position where the next call starts, far enough past the last one that
  // positions left in the tables are out of reach; 0 before the first call.
  std::uint32_t next_position = 0;
};

// Decodes the stream that `read` delivers and hands the bytes to `write`.
// Returns kOk after the end code (bytes after it are not read on purpose but
// may have been pulled); on any other result everything decoded before the
// fault has been handed to `write` (as far as it took it).
//
// With `byte_map` (256 entries) every byte handed on is map[byte] instead:
// the map is applied to literals, and copies repeat bytes already mapped, so a
// code page conversion costs nothing extra.
[[nodiscard]] int Explode(ReadFn read, WriteFn write, void* ctx, ExplodeWork& work,
                          const std::uint8_t* byte_map = nullptr);

// Packs everything `read` delivers into one stream with the given literal mode
// and dictionary size (1024, 2048 or 4096), handed piece by piece to `write`.
// Copies are at most kMaxMatch bytes. kOutputFull when `write` refused bytes:
// what it took is a prefix of the stream, not a whole stream.
// `level` trades speed for size: kMaxLevel searches hardest, lower levels
// search less and write somewhat larger streams of the same format.
[[nodiscard]] int Implode(ReadFn read, WriteFn write, void* ctx, ImplodeWork& work,
                          LiteralMode mode, unsigned dictionary_size, int level = kDefaultLevel);

}  // namespace tov::codec
