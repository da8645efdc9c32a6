/*
 * Builds the literal, length and distance decode tables once, at compile time, from the fixed
 * codes, so each decoder lookup maps the next stream bits straight to a symbol.
 */
#include "codec/codes.h"

namespace tov::codec::internal {

// Every one of these 8192 slots is filled, because the header's static_assert proves the literal
// code lengths fill the code space exactly.
constinit const std::array<std::uint16_t, (1u << kMaxCodeBits)> kLiteralDecode =
    BuildDecodeTable<kMaxCodeBits, kLiteralSymbols>(kLiteralCodes);
constinit const std::array<std::uint16_t, (1u << kLengthCodeMaxBits)> kLengthDecode =
    BuildDecodeTable<kLengthCodeMaxBits, kLengthSymbols>(kLengthCodes);
constinit const std::array<std::uint16_t, (1u << kDistanceCodeMaxBits)> kDistanceDecode =
    BuildDecodeTable<kDistanceCodeMaxBits, kDistanceSymbols>(kDistanceCodes);

}  // namespace tov::codec::internal
