// Memo storage: the two process-wide memo buffers, packing and unpacking of
// snippet texts (PKWARE DCL implode streams, binary literals, 4096-byte
// dictionary), and access to the TEXT and ATTACHME memo fields of the
// current record of the selected table.
#pragma once

#include <cstdint>
#include <string_view>

namespace tov {

namespace codec {
struct ExplodeWork;
}

inline constexpr std::uint32_t kMemoCapacity = 65523;  // size of each buffer
inline constexpr std::uint32_t kMaxMemoSize = 65520;   // editing limit, read capacity

extern std::uint8_t* Memo;  // kMemoCapacity bytes
extern std::uint16_t Memo_Size;
extern std::uint8_t* Memo_Pack;  // kMemoCapacity bytes
extern std::int32_t Memo_PackSize;
extern std::int16_t ZResult;  // result code of the codec's last call

// Module start-up: allocates the two buffers once. Idempotent.
void MemoStartup();

// Packs NumOfBytes bytes at InPnt into ToPnt (capacity kMemoCapacity);
// returns the bytes written. Output that would pass the capacity is stopped
// there and ZResult tells so.
std::uint16_t Zip(const std::uint8_t* InPnt, std::uint8_t* ToPnt, std::uint16_t NumOfBytes);
// Unpacks a stream of NumOfBytes bytes into ToPnt (capacity kMemoCapacity);
// returns the bytes written (0 for fewer than 5 input bytes or a bad header).
// With byte_map (256 entries) every byte written is map[byte].
std::uint16_t UnZip(const std::uint8_t* InPnt, std::uint8_t* ToPnt, std::uint16_t NumOfBytes,
                    const std::uint8_t* byte_map = nullptr);
// UnZip with a work area and a result of the caller's own: it touches no
// shared state, so threads may unpack at once, each with its own work area.
std::uint16_t UnZipWith(const std::uint8_t* InPnt, std::uint8_t* ToPnt, std::uint16_t NumOfBytes,
                        const std::uint8_t* byte_map, codec::ExplodeWork& work,
                        std::int16_t& result);

// Memo/Memo_Size := the unpacked text of field fnam; with byte_map (256
// entries) every byte of it passed through the map on the way, as one pass of
// a code table would.
void ReadMemo(std::string_view fnam, const std::uint8_t* byte_map = nullptr);
// Packs Memo/Memo_Size into Memo_Pack/Memo_PackSize; false when the packed
// form does not fit its buffer (it is then not to be stored).
bool PackMemo();
// Packs Memo/Memo_Size and stores it in field fnam. Returns false and stores
// nothing when the packed form does not fit its buffer; false too when the
// engine refused or failed to store it (EngineError() says why).
bool WriteMemo(std::string_view fnam);
void AttExtract(std::string_view filename);
void AttImport(std::string_view filename);

}  // namespace tov
