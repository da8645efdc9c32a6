// On-disk layout of a compound index (.cdx), shared by its reader and its
// writer, and the node codec that turns a 512-byte page into entries and back.
//
// The file is a sequence of 512-byte pages. Every pointer is a byte offset
// from the start of the file (a multiple of the page size), 0xFFFFFFFF for
// "none". Multi-byte integers are little-endian unless marked BE.
//
// Offset 0 holds the header of the tag directory: a compact index whose keys
// are the tag names (upper case, blank padded) and whose record numbers are
// the offsets of the tags' headers. Each tag has a 1024-byte header of the
// same layout and its own B+-tree.
//
// Tag header (1024 bytes; the directory header has the same layout):
//   OFFSET SIZE DESCRIPTION
//      0     4  offset of the root node
//      4     4  head of the free-page list (0 or 0xFFFFFFFF: empty); a free
//               page holds the next free page's offset in its first 4 bytes
//      8     4  change counter (BE): raised by one at every flush of our
//               writer in the directory header (0 in a new file); our
//               readers keep their cached pages while the directory header
//               is unchanged
//     12     2  key length in bytes (directory: 10)
//     14     1  options: 0x01 unique, 0x08 FOR clause, 0x20 compact,
//               0x40 compound, 0x80 directory
//     15     1  signature, 0x01
//     16   486  zero (other writers keep small counts here; ignored)
//    502     2  order: 0 ascending, 1 descending
//    504     2  offset of the FOR expression in the pool
//    506     2  length of the FOR expression + 1 (1 when there is none)
//    508     2  offset of the key expression in the pool (0)
//    510     2  length of the key expression + 1
//    512   512  expression pool: key expression, 0x00, FOR expression, 0x00
//
// Node header (every tree page):
//   OFFSET SIZE DESCRIPTION
//      0     2  attributes: bit 0x01 root, bit 0x02 leaf (other bits kept)
//      2     2  number of keys in the node
//      4     4  offset of the left sibling on the same level, or none
//      8     4  offset of the right sibling on the same level, or none
//
// Interior node: from offset 12, `count` entries of key_len + 8 bytes:
//   key_len    key, full (padded)
//      4       record number (BE)
//      4       child offset (BE)
// Each entry carries the greatest (key, record) of its child's subtree.
//
// Compact leaf node:
//   OFFSET SIZE DESCRIPTION
//      0    12  node header
//     12     2  free bytes in the node
//     14     4  record-number mask (2^RB - 1)
//     18     1  duplicate-count mask (2^DB - 1)
//     19     1  trailing-count mask (2^TB - 1)
//     20     1  RB: bits of the record number
//     21     1  DB: bits of the duplicate count
//     22     1  TB: bits of the trailing count
//     23     1  E: bytes per entry (8E >= RB + DB + TB)
//     24   488  entries growing up from 24, key bytes growing down from 512
//
// Leaf entry i is the E bytes at 24 + i*E, one little-endian integer v:
// record = low RB bits, duplicate count = next DB bits, trailing count = next
// TB bits. Key i stores only its new bytes (positions dup .. key_len-trail-1),
// packed back to front from the end of the page. The duplicate count is the
// number of leading bytes shared with the previous key of the same node (0 for
// the first); the trailing count is the number of trailing pad bytes (blank
// for character keys, 0x00 otherwise). A reader rebuilds every key fully, pad
// included, before it serves as the source of the next key's shared bytes; a
// writer never lets the shared bytes reach into either key's pad.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/status.h"

namespace tov::engine::cdx {

inline constexpr std::size_t kPageSize = 512;
inline constexpr std::size_t kTagHeaderSize = 2 * kPageSize;
inline constexpr std::uint32_t kNoPage = 0xFFFFFFFF;

// Tag header fields.
inline constexpr std::size_t kHdrRoot = 0;
inline constexpr std::size_t kHdrFreeList = 4;
inline constexpr std::size_t kHdrChangeCount = 8;
inline constexpr std::size_t kHdrCounter = 8;
inline constexpr std::size_t kHdrKeyLen = 12;
inline constexpr std::size_t kHdrOptions = 14;
inline constexpr std::size_t kHdrSignature = 15;
inline constexpr std::size_t kHdrOrder = 502;
inline constexpr std::size_t kHdrForExprPos = 504;
inline constexpr std::size_t kHdrForExprLen = 506;
inline constexpr std::size_t kHdrKeyExprPos = 508;
inline constexpr std::size_t kHdrKeyExprLen = 510;
inline constexpr std::size_t kHdrPool = 512;
inline constexpr std::size_t kPoolSize = kTagHeaderSize - kHdrPool;

inline constexpr std::uint8_t kOptUnique = 0x01;
inline constexpr std::uint8_t kOptFor = 0x08;
inline constexpr std::uint8_t kOptCompact = 0x20;
inline constexpr std::uint8_t kOptCompound = 0x40;
inline constexpr std::uint8_t kOptDirectory = 0x80;
inline constexpr std::uint8_t kSignature = 0x01;
inline constexpr std::uint8_t kDirectoryOptions = kOptDirectory | kOptCompound | kOptCompact;
inline constexpr std::uint8_t kTagOptions = kOptCompound | kOptCompact;

inline constexpr std::size_t kDirKeyLen = 10;  // tag names, blank padded
inline constexpr std::size_t kMaxKeyLen = 240;

// Node header fields.
inline constexpr std::size_t kNodeAttr = 0;
inline constexpr std::size_t kNodeCount = 2;
inline constexpr std::size_t kNodeLeft = 4;
inline constexpr std::size_t kNodeRight = 8;
inline constexpr std::size_t kNodeHeaderSize = 12;

inline constexpr std::uint16_t kAttrRoot = 0x01;
inline constexpr std::uint16_t kAttrLeaf = 0x02;

// Interior node.
inline constexpr std::size_t kInteriorSpace = kPageSize - kNodeHeaderSize;  // 500
inline constexpr std::size_t kInteriorRecSize = 4;
inline constexpr std::size_t kInteriorChildSize = 4;

// Compact leaf node.
inline constexpr std::size_t kLeafFree = 12;
inline constexpr std::size_t kLeafRecMask = 14;
inline constexpr std::size_t kLeafDupMask = 18;
inline constexpr std::size_t kLeafTrailMask = 19;
inline constexpr std::size_t kLeafRecBits = 20;
inline constexpr std::size_t kLeafDupBits = 21;
inline constexpr std::size_t kLeafTrailBits = 22;
inline constexpr std::size_t kLeafEntryBytes = 23;
inline constexpr std::size_t kLeafData = 24;
inline constexpr std::size_t kLeafSpace = kPageSize - kLeafData;  // 488

// Entry widths a reader accepts, and the widths our writer uses.
inline constexpr unsigned kMinEntryBytes = 1;
inline constexpr unsigned kMaxEntryBytes = 8;
inline constexpr unsigned kMinWrittenEntryBytes = 3;
inline constexpr unsigned kMaxWrittenEntryBytes = 5;
inline constexpr unsigned kMaxRecBits = 32;

// Deepest tree a reader follows; deeper means a loop in the child pointers.
inline constexpr int kMaxDepth = 32;

inline std::size_t InteriorEntrySize(std::size_t key_len) {
  return key_len + kInteriorRecSize + kInteriorChildSize;
}
inline std::size_t MaxInteriorEntries(std::size_t key_len) {
  return kInteriorSpace / InteriorEntrySize(key_len);
}

// One entry of a decoded node. `child` is unused in leaves.
struct NodeEntry {
  std::string key;
  std::uint32_t rec = 0;
  std::uint32_t child = kNoPage;
};

struct Node {
  std::uint32_t offset = kNoPage;
  std::uint16_t attr = 0;
  std::uint32_t left = kNoPage;
  std::uint32_t right = kNoPage;
  std::vector<NodeEntry> entries;

  bool leaf() const { return (attr & kAttrLeaf) != 0; }
  bool root() const { return (attr & kAttrRoot) != 0; }
};

// Leaf entry layout our writer picks for a node whose greatest record number
// is max_rec: DB = TB = bit length of key_len, E = 3 (4, 5 for wide counts)
// grown by whole bytes until max_rec fits in RB = 8E - DB - TB.
struct LeafLayout {
  unsigned rec_bits = 0;
  unsigned dup_bits = 0;
  unsigned trail_bits = 0;
  unsigned entry_bytes = 0;
};
// False when no width up to kMaxWrittenEntryBytes holds max_rec.
bool ChooseLeafLayout(std::size_t key_len, std::uint32_t max_rec, LeafLayout* layout);

// Number of trailing pad bytes of key.
std::size_t TrailCount(const std::string& key, char pad);
// Leading bytes the writer shares between prev and key: their common prefix,
// never reaching into the pad of either.
std::size_t DupCount(const std::string& prev, const std::string& key, char pad);

// Decodes the page at `offset`. Every count, width and length is checked
// against the page; damage gives Corruption naming `file` and the offset.
Status DecodeNode(const unsigned char* page, std::uint32_t offset, std::size_t key_len, char pad,
                  const std::string& file, Node* node);

// Bytes the entries [begin, end) take in a leaf (entries plus new key bytes),
// the first of them stored with no shared bytes; the layout chosen for them
// in *layout. False when a record number is too large for any layout.
bool LeafBytes(const std::vector<NodeEntry>& entries, std::size_t begin, std::size_t end,
               std::size_t key_len, char pad, std::size_t* bytes, LeafLayout* layout);

// Encodes node into page (all 512 bytes, free space zeroed). False when the
// entries do not fit in one page.
bool EncodeNode(const Node& node, std::size_t key_len, char pad, unsigned char* page);

}  // namespace tov::engine::cdx
