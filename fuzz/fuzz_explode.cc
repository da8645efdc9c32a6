// Arbitrary bytes into Explode: it must end (any result) without reading or
// writing out of bounds, also when the output is nearly full and when the
// input arrives in small pieces. The first byte chooses the output capacity
// and the piece size; the rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/implode.h"

namespace {

struct Io {
  const std::uint8_t* in;
  std::size_t in_len;
  std::size_t in_pos;
  std::size_t piece;
  std::size_t capacity;
  std::size_t written;
  std::uint8_t sum;
};

std::size_t Read(std::uint8_t* buf, std::size_t size, void* ctx) {
  auto* io = static_cast<Io*>(ctx);
  const std::size_t n = std::min({size, io->piece, io->in_len - io->in_pos});
  std::memcpy(buf, io->in + io->in_pos, n);
  io->in_pos += n;
  return n;
}

std::size_t Write(const std::uint8_t* buf, std::size_t size, void* ctx) {
  auto* io = static_cast<Io*>(ctx);
  const std::size_t n = std::min(size, io->capacity - io->written);
  for (std::size_t k = 0; k < n; ++k) io->sum = static_cast<std::uint8_t>(io->sum + buf[k]);
  io->written += n;
  return n;
}

tov::codec::ExplodeWork g_work;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  static const std::size_t kCapacities[] = {0, 1, 7, 100, 4096, 65523, SIZE_MAX, SIZE_MAX};
  static const std::size_t kPieces[] = {1, 3, 64, SIZE_MAX};
  Io io{data + 1, size - 1, 0, kPieces[control & 3], kCapacities[(control >> 2) & 7], 0, 0};
  const int r = tov::codec::Explode(Read, Write, &io, g_work);
  if (r < tov::codec::kBadParameter || r > tov::codec::kOutputFull) std::abort();
  if (io.written > io.capacity) std::abort();
  return 0;
}
