// Our implode/explode on their own: golden streams, round trips, every error
// result, truncated streams and full outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "codec/codec_support.h"
#include "codec/implode.h"

namespace tov::codec::test {
namespace {

const std::string kData = std::string(TOV_SOURCE_DIR) + "/tests/data/codec/";

// Bytes from bits in stream order ('0'/'1', blanks ignored); the first bit
// goes to the least significant bit of the first byte.
Bytes StreamFromBits(const Bytes& header, const std::string& bits) {
  Bytes out = header;
  unsigned n = 0;
  for (char b : bits) {
    if (b == ' ') continue;
    if (n % 8 == 0) out.push_back(0);
    if (b == '1') out.back() = static_cast<std::uint8_t>(out.back() | (1u << (n % 8)));
    ++n;
  }
  return out;
}

bool IsPrefix(const Bytes& prefix, const Bytes& whole) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// Streams made once, by another encoder and by earlier versions of ours: they
// must keep decoding to the same text.
TEST(Explode, GoldenStreams) {
  const struct {
    const char* stream;
    const char* text;
  } cases[] = {
      {"golden.pk", "golden.txt"},         {"golden_ascii.pk", "golden.txt"},
      {"ours_binary.pk", "golden.txt"},    {"ours_ascii.pk", "golden.txt"},
      {"ours_long.pk", "golden_long.txt"},
  };
  for (const auto& c : cases) {
    const Bytes text = ReadFileBytes(kData + c.text);
    const Bytes stream = ReadFileBytes(kData + c.stream);
    ASSERT_FALSE(text.empty()) << c.text;
    ASSERT_FALSE(stream.empty()) << c.stream;
    for (std::size_t piece : {0, 1, 3}) {
      const Outcome o = Unpack(stream, piece);
      EXPECT_EQ(o.result, kOk) << c.stream << " piece " << piece;
      EXPECT_EQ(o.out, text) << c.stream << " piece " << piece;
    }
  }
}

// A byte map given to Explode applies to every byte handed on, the bytes that
// copies repeat (overlapping ones too) as well as literals.
TEST(Explode, ByteMapAppliesToEveryByte) {
  std::uint8_t map[256];
  for (unsigned b = 0; b < 256; ++b) map[b] = static_cast<std::uint8_t>(b * 7 + 3);
  Bytes text = SourceLikeText(70000, 35);  // longer than one output piece
  for (std::size_t i = 0; i < text.size(); i += 97)
    text[i] = static_cast<std::uint8_t>(0x80 + i % 128);
  Bytes mapped = text;
  for (auto& b : mapped) b = map[b];
  const Bytes streams[] = {Pack(text).out, Pack(text, LiteralMode::kAscii, 1024).out,
                           StormPack(text, 0, 4096)};
  for (const Bytes& stream : streams) {
    const Outcome o = Unpack(stream, 0, SIZE_MAX, map);
    EXPECT_EQ(o.result, kOk);
    EXPECT_TRUE(o.out == mapped);
  }
}

TEST(Explode, PublishedFormatExample) {
  // Uncoded literals, 1024-byte dictionary: "AI", then one overlapping copy.
  const Outcome o = Unpack({0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f});
  EXPECT_EQ(o.result, kOk);
  EXPECT_EQ(o.out, ToBytes("AIAIAIAIAIAIA"));
}

// All 256 byte values in an order that drifts, so that copies are short.
Bytes EveryByteValue(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + i / 256);
  return b;
}

struct RoundTripCase {
  const char* name;
  Bytes text;
};

std::vector<RoundTripCase> RoundTripTexts() {
  return {
      {"empty", {}},
      {"one byte", ToBytes("x")},
      {"two bytes", ToBytes("xy")},
      {"three bytes", ToBytes("xyz")},
      {"dictionary - 1", SourceLikeText(kMaxDictionarySize - 1, 1)},
      {"dictionary", SourceLikeText(kMaxDictionarySize, 2)},
      {"dictionary + 1", SourceLikeText(kMaxDictionarySize + 1, 3)},
      {"memo capacity of text", SourceLikeText(65523, 4)},
      {"memo capacity of random bytes", RandomBytes(65523, 5)},
      {"zeros", Bytes(100000, 0)},
      {"two-byte period", Repeat("ab", 70001)},
      {"periods of 3 to 7 bytes",
       [] {
         Bytes b;
         for (const char* unit : {"abc", "abcde", "abcdef", "abcdefg", "xyz", "xyzw", "-="}) {
           const Bytes r = Repeat(unit, 333);
           b.insert(b.end(), r.begin(), r.end());
         }
         return b;
       }()},
      {"period longer than a copy", Repeat(std::string(600, 'q') + "Z", 5000)},
      {"several blocks of text", SourceLikeText(300000, 6)},
      {"every byte value, shifting", EveryByteValue(20000)},
  };
}

TEST(Implode, RoundTripsInEveryModeAndDictionary) {
  struct Params {
    LiteralMode mode;
    unsigned dict;
    std::uint8_t header1;
  };
  const Params params[] = {{LiteralMode::kBinary, 4096, 6},
                           {LiteralMode::kBinary, 2048, 5},
                           {LiteralMode::kBinary, 1024, 4},
                           {LiteralMode::kAscii, 4096, 6}};
  for (const auto& c : RoundTripTexts()) {
    for (const auto& p : params) {
      SCOPED_TRACE(std::string(c.name) + " dict " + std::to_string(p.dict) + " mode " +
                   std::to_string(static_cast<int>(p.mode)));
      const Outcome packed = Pack(c.text, p.mode, p.dict);
      ASSERT_EQ(packed.result, kOk);
      ASSERT_GE(packed.out.size(), 4u);
      EXPECT_EQ(packed.out[0], static_cast<std::uint8_t>(p.mode));
      EXPECT_EQ(packed.out[1], p.header1);
      const Outcome unpacked = Unpack(packed.out);
      EXPECT_EQ(unpacked.result, kOk);
      EXPECT_TRUE(unpacked.out == c.text)
          << "sizes " << unpacked.out.size() << " / " << c.text.size();
    }
  }
}

TEST(Implode, ReadsAndUnpacksInSmallPieces) {
  const Bytes text = SourceLikeText(20000, 8);
  for (std::size_t piece : {1, 2, 7, 4095}) {
    const Outcome packed = Pack(text, LiteralMode::kBinary, kMaxDictionarySize, piece);
    ASSERT_EQ(packed.result, kOk) << piece;
    EXPECT_EQ(packed.out, Pack(text).out) << "the pieces must not change the stream, " << piece;
    const Outcome unpacked = Unpack(packed.out, piece);
    EXPECT_EQ(unpacked.result, kOk) << piece;
    EXPECT_TRUE(unpacked.out == text) << piece;
  }
}

TEST(Implode, RepeatsBecomeLongCopies) {
  // 100000 zeros: one literal, then copies of at most 516 bytes; each costs
  // about 30 bits, so the stream stays near 100000 / 516 * 30 / 8 bytes.
  const Outcome packed = Pack(Bytes(100000, 0));
  ASSERT_EQ(packed.result, kOk);
  EXPECT_LT(packed.out.size(), 800u);
  EXPECT_GT(packed.out.size(), 100000u / kMaxStreamMatch * 3);  // no copy is longer than allowed
}

// Implodes text with a caller's work area (shared across calls) at a level.
Outcome PackWith(ImplodeWork& work, const Bytes& text, int level = kDefaultLevel) {
  struct Io {
    const Bytes* in;
    std::size_t pos;
    Bytes out;
  };
  Io state{&text, 0, {}};
  auto read = [](std::uint8_t* buf, std::size_t size, void* ctx) -> std::size_t {
    auto* io = static_cast<Io*>(ctx);
    const std::size_t n = std::min(size, io->in->size() - io->pos);
    std::copy_n(io->in->data() + io->pos, n, buf);
    io->pos += n;
    return n;
  };
  auto write = [](const std::uint8_t* buf, std::size_t size, void* ctx) -> std::size_t {
    static_cast<Io*>(ctx)->out.insert(static_cast<Io*>(ctx)->out.end(), buf, buf + size);
    return size;
  };
  const int result =
      Implode(read, write, &state, work, LiteralMode::kBinary, kMaxDictionarySize, level);
  return {result, std::move(state.out)};
}

TEST(Implode, LongRunTakesTheFewestCopiesAtEveryLevel) {
  // 5000 zeros: one literal (9 bits), then 4999 bytes in the fewest copies,
  // ten at distance 1 (each 1 flag + 15 length + 2 distance code + 6 low
  // bits), and the end code (16 bits): 265 bits, 34 bytes after the 2-byte
  // header. Each copy after the first starts again at the distance of the one
  // that arrives, which the search must still offer once that one is full.
  const Bytes text(5000, 0);
  auto work = std::make_unique<ImplodeWork>();
  for (int level = kMinLevel; level <= kMaxLevel; ++level) {
    SCOPED_TRACE(level);
    const Outcome packed = PackWith(*work, text, level);
    ASSERT_EQ(packed.result, kOk);
    EXPECT_EQ(packed.out.size(), 36u);
    const Outcome back = Unpack(packed.out);
    ASSERT_EQ(back.result, kOk);
    EXPECT_EQ(back.out, text);
  }
}

TEST(Implode, CallsShareAWorkAreaWithoutSharingData) {
  // The second text repeats the first exactly; a copy reaching into the
  // previous call's data would unpack wrong or fail.
  auto work = std::make_unique<ImplodeWork>();
  const Bytes first = SourceLikeText(9000, 9);
  const Bytes second(first.begin() + 100, first.begin() + 3000);
  // Many empty calls first move the positions far on, past the point where
  // they are moved back down.
  const Bytes empty;
  for (int k = 0; k < 140000; ++k) {
    ASSERT_EQ(PackWith(*work, empty).result, kOk);
  }
  for (const Bytes* text : {&first, &second, &first, &second}) {
    const Outcome packed = PackWith(*work, *text);
    ASSERT_EQ(packed.result, kOk);
    const Outcome unpacked = Unpack(packed.out);
    EXPECT_EQ(unpacked.result, kOk);
    EXPECT_TRUE(unpacked.out == *text);
  }
}

TEST(Implode, RefusesUnsupportedParameters) {
  const Bytes text = ToBytes("abc");
  EXPECT_EQ(Pack(text, static_cast<LiteralMode>(2)).result, kBadParameter);
  for (unsigned dict : {0u, 512u, 1000u, 3000u, 8192u}) {
    const Outcome o = Pack(text, LiteralMode::kBinary, dict);
    EXPECT_EQ(o.result, kBadParameter) << dict;
    EXPECT_TRUE(o.out.empty()) << dict;
  }
}

TEST(Implode, StopsWhereTheOutputIsFull) {
  const Bytes text = SourceLikeText(50000, 10);
  const Bytes whole = Pack(text).out;
  for (std::size_t capacity :
       {std::size_t{0}, std::size_t{1}, std::size_t{4096}, whole.size() - 1}) {
    const Outcome o = Pack(text, LiteralMode::kBinary, kMaxDictionarySize, 0, capacity);
    EXPECT_EQ(o.result, kOutputFull) << capacity;
    EXPECT_EQ(o.out.size(), capacity);
    EXPECT_TRUE(IsPrefix(o.out, whole)) << capacity;
  }
  EXPECT_EQ(Pack(text, LiteralMode::kBinary, kMaxDictionarySize, 0, whole.size()).result, kOk);
}

TEST(Explode, StopsWhereTheOutputIsFull) {
  const Bytes text = SourceLikeText(70000, 11);
  const Bytes stream = Pack(text).out;
  for (std::size_t capacity :
       {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{65523}, text.size() - 1}) {
    const Outcome o = Unpack(stream, 0, capacity);
    EXPECT_EQ(o.result, kOutputFull) << capacity;
    EXPECT_EQ(o.out.size(), capacity);
    EXPECT_TRUE(IsPrefix(o.out, text)) << capacity;
  }
  const Outcome exact = Unpack(stream, 0, text.size());
  EXPECT_EQ(exact.result, kOk);
  EXPECT_TRUE(exact.out == text);
}

TEST(Explode, ReportsEachKindOfDamage) {
  const Bytes golden = ReadFileBytes(kData + "golden.pk");
  const Bytes text = ReadFileBytes(kData + "golden.txt");
  struct Case {
    const char* name;
    Bytes stream;
    int result;
    Bytes out;
  };
  const Case cases[] = {
      {"no input", {}, kInputEnded, {}},
      {"half a header", {0x00}, kInputEnded, {}},
      {"header only", {0x00, 0x06}, kInputEnded, {}},
      {"literal mode 2", {0x02, 0x06, 0xFF, 0xFF}, kBadLiteralMode, {}},
      {"literal mode 0xFF", {0xFF, 0x06}, kBadLiteralMode, {}},
      {"dictionary byte 3", {0x00, 0x03, 0xFF, 0xFF}, kBadDictionary, {}},
      {"dictionary byte 7", {0x01, 0x07, 0xFF, 0xFF}, kBadDictionary, {}},
      // Copy first: flag 1, length 3 (code 11), distance code 11, low bits 0.
      {"copy before any output",
       StreamFromBits({0x00, 0x06}, "1 11 11 000000"),
       kDistanceTooFar,
       {}},
      // Literal 'A' (flag 0, 0x41 from its low bit), then a copy from 2 back.
      {"copy from before the first byte", StreamFromBits({0x00, 0x06}, "0 10000010 1 11 11 100000"),
       kDistanceTooFar, ToBytes("A")},
      // Literal 'A', then a 2-byte copy (code 101) from 1 back, no end code.
      {"no end code", StreamFromBits({0x00, 0x06}, "0 10000010 1 101 11 00"), kInputEnded,
       ToBytes("AAA")},
      {"last byte missing", Bytes(golden.begin(), golden.end() - 1), kInputEnded, {}},
  };
  for (const auto& c : cases) {
    const Outcome o = Unpack(c.stream);
    EXPECT_EQ(o.result, c.result) << c.name << ": " << ResultText(o.result);
    if (!c.out.empty() || c.result != kInputEnded || c.stream.size() < 4) {
      EXPECT_EQ(o.out, c.out) << c.name;
    } else {
      EXPECT_TRUE(IsPrefix(o.out, text)) << c.name;
    }
  }
}

TEST(Explode, EveryTruncationGivesAPrefixOfTheText) {
  const Bytes text = ReadFileBytes(kData + "golden.txt");
  for (const char* name : {"golden.pk", "golden_ascii.pk"}) {
    const Bytes stream = ReadFileBytes(kData + name);
    for (std::size_t len = 0; len < stream.size(); ++len) {
      const Outcome o = Unpack(Bytes(stream.begin(), stream.begin() + len));
      ASSERT_EQ(o.result, kInputEnded) << name << " cut to " << len;
      ASSERT_TRUE(IsPrefix(o.out, text)) << name << " cut to " << len;
    }
  }
}

TEST(Explode, BytesAfterTheEndCodeAreIgnored) {
  const Bytes text = SourceLikeText(3000, 12);
  Bytes stream = Pack(text).out;
  stream.insert(stream.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  const Outcome o = Unpack(stream);
  EXPECT_EQ(o.result, kOk);
  EXPECT_TRUE(o.out == text);
}

TEST(Codec, ResultTextsAreDistinct) {
  const int results[] = {
      kOk,          kInputEnded, kOutputFull, kBadLiteralMode, kBadDictionary, kDistanceTooFar,
      kBadParameter};
  for (int a : results) {
    for (int b : results) {
      if (a != b) {
        EXPECT_STRNE(ResultText(a), ResultText(b));
      }
    }
  }
}

}  // namespace
}  // namespace tov::codec::test
