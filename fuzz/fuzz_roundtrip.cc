// Arbitrary input through Implode and back through Explode must come back
// byte for byte. The first byte chooses literal mode, dictionary size and
// level.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/implode.h"

namespace {

// One cursor over an input buffer plus a growing output vector; the same shape serves the packing
// pass (input is the fuzz data) and the unpacking pass (input is the packed stream).
struct Io {
  const std::uint8_t* in;
  std::size_t in_len;
  std::size_t in_pos;
  std::vector<std::uint8_t>* out;
};

std::size_t Read(std::uint8_t* buf, std::size_t size, void* ctx) {
  auto* io = static_cast<Io*>(ctx);
  // Returns 0 once in_pos reaches in_len, which is how each codec sees the end of its input.
  const std::size_t n = std::min(size, io->in_len - io->in_pos);
  std::memcpy(buf, io->in + io->in_pos, n);
  io->in_pos += n;
  return n;
}

std::size_t Write(const std::uint8_t* buf, std::size_t size, void* ctx) {
  auto* io = static_cast<Io*>(ctx);
  // Every byte is taken, so the output never fills.
  io->out->insert(io->out->end(), buf, buf + size);
  return size;
}

tov::codec::ImplodeWork g_implode_work;
tov::codec::ExplodeWork g_explode_work;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto mode =
      (data[0] & 1) ? tov::codec::LiteralMode::kAscii : tov::codec::LiteralMode::kBinary;
  // Example: data[0] = 0x0B gives bit 0 = 1 (ASCII literals), bits 1–2 = 1 (2048-byte dictionary),
  // bits 3–4 = 1 (level 2).
  static const unsigned kDicts[] = {1024, 2048, 4096, 4096};
  const unsigned dict = kDicts[(data[0] >> 1) & 3];
  static const int kLevels[] = {1, 2, 3, 3};
  const int level = kLevels[(data[0] >> 3) & 3];
  std::vector<std::uint8_t> stream, text;
  Io pack{data + 1, size - 1, 0, &stream};
  // Any input, even empty after the control byte, must pack without error.
  if (tov::codec::Implode(Read, Write, &pack, g_implode_work, mode, dict, level) !=
      tov::codec::kOk) {
    std::abort();
  }
  Io unpack{stream.data(), stream.size(), 0, &text};
  if (tov::codec::Explode(Read, Write, &unpack, g_explode_work) != tov::codec::kOk) std::abort();
  if (text.size() != size - 1 || !std::equal(text.begin(), text.end(), data + 1)) std::abort();
  return 0;
}
