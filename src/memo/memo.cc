// Memo buffers, packing and unpacking over the implode codec, and the TEXT /
// ATTACHME memo fields of the current record.
//
// The codec pulls its input through ReadData and pushes its output through
// WriteData; both walk the buffers of the current Zip call (an unpacking call
// walks its own, see UnpackWalk, and takes the same care). WriteData
// takes no byte past kMemoCapacity: the codec then stops with kOutputFull in
// ZResult, so a text whose packed form (or a stream whose text) is too long is
// cut at the buffer's end, never written past it.
#include "memo/memo.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "codec/implode.h"
#include "util/str.h"
#include "workarea/dbapi.h"

namespace tov {

std::uint8_t* Memo = nullptr;
std::uint16_t Memo_Size = 0;
std::uint8_t* Memo_Pack = nullptr;
std::int32_t Memo_PackSize = 0;
std::int16_t ZResult = 0;

namespace {

constexpr std::uint16_t kMinStreamSize = 5;  // shorter input unpacks to nothing
constexpr char kAttachmentField[] = "ATTACHME";
constexpr char kProjectField[] = "PROJECT";
constexpr char kDosSeparator = '\\';

// Compression parameters, fixed at start-up.
std::uint16_t CompressionType = 0;
std::uint16_t DictionarySize = 0;

// Walk state of the current Zip or UnZip call.
const std::uint8_t* InBuf = nullptr;
std::uint8_t* OutBuf = nullptr;
std::uint16_t ReadIndex = 0;
std::uint16_t BytesLeft = 0;
std::uint32_t WriteIndex = 0;  // at most kMemoCapacity

// The codec's work areas ("Buffer"): static, so no call allocates.
codec::ImplodeWork g_implode_work;
codec::ExplodeWork g_explode_work;

std::size_t ReadData(std::uint8_t* Buffer, std::size_t BufferSize, void* /*ctx*/) {
  const std::size_t n = std::min<std::size_t>(BufferSize, BytesLeft);
  std::memcpy(Buffer, InBuf + ReadIndex, n);
  BytesLeft = static_cast<std::uint16_t>(BytesLeft - n);
  ReadIndex = static_cast<std::uint16_t>(ReadIndex + n);
  return n;
}

// Takes what fits before kMemoCapacity; a short count stops the codec.
std::size_t WriteData(const std::uint8_t* Buffer, std::size_t BytesRead, void* /*ctx*/) {
  const std::size_t n = std::min<std::size_t>(BytesRead, kMemoCapacity - WriteIndex);
  std::memcpy(OutBuf + WriteIndex, Buffer, n);
  WriteIndex += static_cast<std::uint32_t>(n);
  return n;
}

// The walk of one UnZipWith call, handed to the codec as its context.
struct UnpackWalk {
  const std::uint8_t* in;
  std::uint32_t left;
  std::uint8_t* out;
  std::uint32_t written;  // at most kMemoCapacity
};

std::size_t ReadPacked(std::uint8_t* Buffer, std::size_t BufferSize, void* ctx) {
  auto& w = *static_cast<UnpackWalk*>(ctx);
  const std::size_t n = std::min<std::size_t>(BufferSize, w.left);
  std::memcpy(Buffer, w.in, n);
  w.in += n;
  w.left -= static_cast<std::uint32_t>(n);
  return n;
}

// As WriteData: a short count stops the codec at the buffer's end.
std::size_t WriteUnpacked(const std::uint8_t* Buffer, std::size_t BytesRead, void* ctx) {
  auto& w = *static_cast<UnpackWalk*>(ctx);
  const std::size_t n = std::min<std::size_t>(BytesRead, kMemoCapacity - w.written);
  std::memcpy(w.out + w.written, Buffer, n);
  w.written += static_cast<std::uint32_t>(n);
  return n;
}

void StartWalk(const std::uint8_t* InPnt, std::uint8_t* ToPnt, std::uint16_t NumOfBytes) {
  WriteIndex = 0;
  ReadIndex = 0;
  BytesLeft = NumOfBytes;
  InBuf = InPnt;
  OutBuf = ToPnt;
}

}  // namespace

void MemoStartup() {
  if (Memo != nullptr) return;
  Memo_Pack = new std::uint8_t[kMemoCapacity]();
  Memo = new std::uint8_t[kMemoCapacity]();
  Memo_Size = 0;
  Memo_PackSize = 0;
  DictionarySize = codec::kMaxDictionarySize;
  CompressionType = static_cast<std::uint16_t>(codec::LiteralMode::kBinary);
}

std::uint16_t Zip(const std::uint8_t* InPnt, std::uint8_t* ToPnt, std::uint16_t NumOfBytes) {
  MemoStartup();
  StartWalk(InPnt, ToPnt, NumOfBytes);
  ZResult = static_cast<std::int16_t>(
      codec::Implode(ReadData, WriteData, nullptr, g_implode_work,
                     static_cast<codec::LiteralMode>(CompressionType), DictionarySize));
  return static_cast<std::uint16_t>(WriteIndex);
}

std::uint16_t UnZip(const std::uint8_t* InPnt, std::uint8_t* ToPnt, std::uint16_t NumOfBytes,
                    const std::uint8_t* byte_map) {
  return UnZipWith(InPnt, ToPnt, NumOfBytes, byte_map, g_explode_work, ZResult);
}

std::uint16_t UnZipWith(const std::uint8_t* InPnt, std::uint8_t* ToPnt, std::uint16_t NumOfBytes,
                        const std::uint8_t* byte_map, codec::ExplodeWork& work,
                        std::int16_t& result) {
  if (NumOfBytes < kMinStreamSize) {
    result = codec::kInputEnded;
    return 0;
  }
  UnpackWalk walk{InPnt, NumOfBytes, ToPnt, 0};
  result =
      static_cast<std::int16_t>(codec::Explode(ReadPacked, WriteUnpacked, &walk, work, byte_map));
  return static_cast<std::uint16_t>(walk.written);
}

void ReadMemo(std::string_view fnam, const std::uint8_t* byte_map) {
  MemoStartup();
  Memo_PackSize = kMaxMemoSize;
  MemoLoad(fnam, Memo_Pack, Memo_PackSize);
  Memo_PackSize = std::clamp<std::int32_t>(Memo_PackSize, 0, kMaxMemoSize);
  Memo_Size = UnZip(Memo_Pack, Memo, static_cast<std::uint16_t>(Memo_PackSize), byte_map);
}

// A packed form that did not fit, or that ReadMemo could not read back whole
// (more than kMaxMemoSize bytes), is not stored: a cut stream stored as if it
// were whole would lose the end of the text.
bool PackMemo() {
  MemoStartup();
  Memo_PackSize = Zip(Memo, Memo_Pack, Memo_Size);
  return ZResult == codec::kOk && Memo_PackSize <= static_cast<std::int32_t>(kMaxMemoSize);
}

bool WriteMemo(std::string_view fnam) {
  if (!PackMemo()) return false;
  ClearEngineError();
  MemoSave(fnam, Memo_Pack, Memo_PackSize);
  return EngineError().empty();
}

void AttExtract(std::string_view filename) { Memo2File(kAttachmentField, filename); }

void AttImport(std::string_view filename) {
  File2Memo(kAttachmentField, filename);
  // Only the backslash separates: "C:tool.zip" keeps its drive prefix.
  const int pos = RAT(kDosSeparator, filename);
  const std::string name =
      pos > 0 ? std::string(filename.substr(static_cast<std::size_t>(pos))) : std::string(filename);
  FieldPut(kProjectField, Upper(name));
}

}  // namespace tov
