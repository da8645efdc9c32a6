// Memory-to-memory helpers around the codec's callbacks, and the reference
// coders (StormLib's implode/explode, libdynamite's explode) for the
// interoperability tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/implode.h"

namespace tov::codec::test {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& s);
Bytes ReadFileBytes(const std::string& path);

// Result code and the bytes handed to the write callback.
struct Outcome {
  int result = kOk;
  Bytes out;
};

// Our coders. `piece` limits the bytes a read callback hands over per call
// (0: as many as asked); `capacity` the bytes the write callback takes in all.
Outcome Pack(const Bytes& text, LiteralMode mode = LiteralMode::kBinary,
             unsigned dictionary_size = kMaxDictionarySize, std::size_t piece = 0,
             std::size_t capacity = SIZE_MAX);
Outcome Unpack(const Bytes& stream, std::size_t piece = 0, std::size_t capacity = SIZE_MAX,
               const std::uint8_t* byte_map = nullptr);

// Reference coders. The StormLib type is 0 (binary) or 1 (ASCII).
Bytes StormPack(const Bytes& text, unsigned type, unsigned dictionary_size);
Outcome StormUnpack(const Bytes& stream);
Outcome DynamiteUnpack(const Bytes& stream);

// Deterministic test texts.
Bytes RandomBytes(std::size_t n, std::uint32_t seed);
Bytes Repeat(const std::string& unit, std::size_t n);     // n bytes of unit repeated
Bytes SourceLikeText(std::size_t n, std::uint32_t seed);  // CR LF lines of C-like words

}  // namespace tov::codec::test
