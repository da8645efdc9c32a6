/*
 * Helpers for the codec tests. Pack and Unpack run Implode and Explode over in-memory buffers,
 * while StormPack, StormUnpack and DynamiteUnpack pass streams through StormLib's implode/explode
 * and libdynamite. Every path uses one Io cursor: reads come from the input vector, optionally in
 * pieces of at most piece bytes, and writes append to the output until capacity is reached. One
 * large work area of each kind is made once and reused by all Pack and Unpack calls. The remaining
 * functions build deterministic inputs.
 */
#include "codec/codec_support.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>

#include "testing/testing.h"

extern "C" {
#include <libdynamite.h>
// StormLib's PKWARE-compatible entry points (exported, not in its header).
unsigned int implode(unsigned int (*read_buf)(char*, unsigned int*, void*),
                     void (*write_buf)(char*, unsigned int*, void*), char* work_buf, void* param,
                     unsigned int* type, unsigned int* dsize);
unsigned int explode(unsigned int (*read_buf)(char*, unsigned int*, void*),
                     void (*write_buf)(char*, unsigned int*, void*), char* work_buf, void* param);
}

namespace tov::codec::test {

namespace {

constexpr std::size_t kStormWorkSize = 65536;  // more than either of its work areas

// Stream state: in_pos advances through *in, a nonzero piece caps each read so the codec sees
// short reads, and capacity caps how large *out may grow.
struct Io {
  const Bytes* in = nullptr;
  std::size_t in_pos = 0;
  std::size_t piece = 0;
  Bytes* out = nullptr;
  std::size_t capacity = SIZE_MAX;
};

std::size_t IoRead(std::uint8_t* buf, std::size_t size, void* ctx) {
  auto* io = static_cast<Io*>(ctx);
  // Returns 0 once the input is used up, which marks its end.
  std::size_t n = std::min(size, io->in->size() - io->in_pos);
  if (io->piece != 0) n = std::min(n, io->piece);
  if (n > 0) std::memcpy(buf, io->in->data() + io->in_pos, n);
  io->in_pos += n;
  return n;
}

std::size_t IoWrite(const std::uint8_t* buf, std::size_t size, void* ctx) {
  auto* io = static_cast<Io*>(ctx);
  // Bytes beyond capacity are dropped, and the count actually written is returned. With capacity
  // 10 and 8 bytes stored, a 5-byte write keeps 2.
  const std::size_t n = std::min(size, io->capacity - io->out->size());
  if (n > 0) io->out->insert(io->out->end(), buf, buf + n);
  return n;
}

unsigned int StormRead(char* buf, unsigned int* size, void* ctx) {
  return static_cast<unsigned int>(IoRead(reinterpret_cast<std::uint8_t*>(buf), *size, ctx));
}
void StormWrite(char* buf, unsigned int* size, void* ctx) {
  // The StormLib write callback returns nothing, so bytes dropped at capacity would go unnoticed;
  // the callers here leave capacity at SIZE_MAX.
  IoWrite(reinterpret_cast<std::uint8_t*>(buf), *size, ctx);
}
std::size_t DynRead(void* buf, std::size_t size, void* ctx) {
  return IoRead(static_cast<std::uint8_t*>(buf), size, ctx);
}
std::size_t DynWrite(void* buf, std::size_t size, void* ctx) {
  return IoWrite(static_cast<const std::uint8_t*>(buf), size, ctx);
}

// Work areas are large: one of each, kept for the whole test run.
ImplodeWork& ImplodeArea() {
  // Allocated on first use and never deleted, so the same area serves the whole run.
  static auto* work = new ImplodeWork;
  return *work;
}
ExplodeWork& ExplodeArea() {
  static auto* work = new ExplodeWork;
  return *work;
}

}  // namespace

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes ReadFileBytes(const std::string& path) { return ToBytes(testing::ReadAll(path)); }

Outcome Pack(const Bytes& text, LiteralMode mode, unsigned dictionary_size, std::size_t piece,
             std::size_t capacity) {
  Outcome o;
  Io io{&text, 0, piece, &o.out, capacity};
  o.result = Implode(IoRead, IoWrite, &io, ImplodeArea(), mode, dictionary_size);
  return o;
}

Outcome Unpack(const Bytes& stream, std::size_t piece, std::size_t capacity,
               const std::uint8_t* byte_map) {
  Outcome o;
  Io io{&stream, 0, piece, &o.out, capacity};
  o.result = Explode(IoRead, IoWrite, &io, ExplodeArea(), byte_map);
  return o;
}

Bytes StormPack(const Bytes& text, unsigned type, unsigned dictionary_size) {
  Bytes out;
  Io io{&text, 0, 0, &out};
  auto work = std::make_unique<char[]>(kStormWorkSize);
  implode(StormRead, StormWrite, work.get(), &io, &type, &dictionary_size);
  return out;
}

Outcome StormUnpack(const Bytes& stream) {
  Outcome o;
  Io io{&stream, 0, 0, &o.out};
  auto work = std::make_unique<char[]>(kStormWorkSize);
  o.result = static_cast<int>(explode(StormRead, StormWrite, work.get(), &io));
  return o;
}

Outcome DynamiteUnpack(const Bytes& stream) {
  Outcome o;
  Io io{&stream, 0, 0, &o.out};
  o.result = static_cast<int>(dynamite_explode(DynRead, DynWrite, &io));
  return o;
}

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  // The same seed gives the same bytes; each byte keeps the low 8 bits of one generator output.
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

Bytes Repeat(const std::string& unit, std::size_t n) {
  Bytes b(n);
  // Cycles through unit: "ab" with n of 5 gives "ababa".
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(unit[i % unit.size()]);
  return b;
}

Bytes SourceLikeText(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"int",    "return", "if",     "(",     ")",    "{",
                                       "}",      ";",      "struct", "const", "char", "*",
                                       "buffer", "size",   "=",      "0",     "++i",  "for",
                                       "while",  "void",   "static", "->",    "NULL", "\xE0\xA8"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    // Each line opens with 0, 2, 4 or 6 spaces and holds 1 to 8 words, each followed by a space.
    // The final resize may cut the last line.
    s.append(rng() % 4 * 2, ' ');
    const int words = 1 + static_cast<int>(rng() % 8);
    for (int w = 0; w < words; ++w) {
      s += kWords[rng() % std::size(kWords)];
      s += ' ';
    }
    s += "\r\n";
  }
  s.resize(n);
  return ToBytes(s);
}

}  // namespace tov::codec::test
