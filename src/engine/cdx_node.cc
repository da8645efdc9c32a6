// Node codec of the compound index: compact leaves and interior nodes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#include "engine/cdx_format.h"
#include "engine/fileio.h"

namespace tov::engine::cdx {

namespace {

// Assembles an n-byte little-endian integer, n at most 8, as leaf entries of 1 to 8 bytes need;
// bytes past n are not read.
std::uint64_t GetLE(const unsigned char* p, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// Stores only the low n bytes of v, so the caller must already have made v fit 8n bits.
void PutLE(unsigned char* p, std::uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Shifting a 64-bit 1 by 64 is undefined in C++, hence the separate all-ones branch; Mask(0) is 0,
// so a zero-width count field always reads as 0.
std::uint64_t Mask(unsigned bits) {
  return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

Status Damaged(const std::string& file, std::uint32_t offset, const std::string& what) {
  char where[32];
  std::snprintf(where, sizeof where, "0x%X", offset);
  return Status::Corruption(file + ": index page at " + where + ": " + what);
}

// The header's widths are checked before any entry is read: E in 1..8 so GetLE stays in range, RB
// in 1..32 so a record fits uint32_t, and RB+DB+TB within 8E so the three fields do not overlap.
Status DecodeLeaf(const unsigned char* page, std::uint32_t offset, std::size_t key_len, char pad,
                  const std::string& file, std::size_t count, Node* node) {
  const unsigned rec_bits = page[kLeafRecBits];
  const unsigned dup_bits = page[kLeafDupBits];
  const unsigned trail_bits = page[kLeafTrailBits];
  const unsigned entry_bytes = page[kLeafEntryBytes];
  if (entry_bytes < kMinEntryBytes || entry_bytes > kMaxEntryBytes) {
    return Damaged(file, offset, "leaf entry width " + std::to_string(entry_bytes));
  }
  if (rec_bits == 0 || rec_bits > kMaxRecBits ||
      rec_bits + dup_bits + trail_bits > 8 * entry_bytes) {
    return Damaged(file, offset, "leaf bit widths do not fit the entry");
  }
  // Bounds the entry array inside the 488 data bytes; entries_end then marks the floor the key
  // bytes, packed downward from the page end, may not cross.
  if (count * entry_bytes > kLeafSpace) {
    return Damaged(file, offset, "leaf key count " + std::to_string(count) + " too large");
  }
  const std::uint64_t rec_mask = Mask(rec_bits);
  const std::uint64_t dup_mask = Mask(dup_bits);
  const std::uint64_t trail_mask = Mask(trail_bits);
  const std::size_t entries_end = kLeafData + count * entry_bytes;

  std::size_t pos = kPageSize;
  // Entries and their keys keep the storage of the node's previous contents:
  // a node decoded again and again (a writer's path) allocates nothing.
  node->entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t v = GetLE(page + kLeafData + i * entry_bytes, entry_bytes);
    const std::uint64_t rec = v & rec_mask;
    std::uint64_t dup = (v >> rec_bits) & dup_mask;
    const std::uint64_t trail = (v >> (rec_bits + dup_bits)) & trail_mask;
    // The first key of a node shares nothing, whatever its stored duplicate count says.
    if (i == 0) dup = 0;
    // Testing trail against key_len - dup rather than dup + trail > key_len keeps the unsigned
    // subtraction for n from wrapping.
    if (dup > key_len || trail > key_len - dup) {
      return Damaged(file, offset, "leaf key " + std::to_string(i) + " has bad counts");
    }
    // Worked case, key_len 10, blank pad: "ABC" has dup 0, trail 7, n 3 (bytes 509..511); "ABD"
    // after it has dup 2, trail 7, n 1 (byte 508).
    const std::size_t n = key_len - dup - trail;
    if (n > pos - entries_end) {
      return Damaged(file, offset, "leaf key " + std::to_string(i) + " runs into the entries");
    }
    NodeEntry& e = node->entries[i];
    e.key.resize(key_len);
    char* k = e.key.data();
    // Copies the shared prefix from the previous entry, already rebuilt in full with its pad, so
    // the prefix is correct even if it covers bytes that were pad in that key.
    if (dup > 0) std::memcpy(k, node->entries[i - 1].key.data(), dup);
    std::memcpy(k + dup, page + pos - n, n);
    std::memset(k + dup + n, pad, trail);
    e.rec = static_cast<std::uint32_t>(rec);
    e.child = kNoPage;
    pos -= n;
  }
  return Status::OK();
}

// Common prefix of two keys, short of the longer of their pads.
std::size_t SharedBytes(const std::string& prev, const std::string& key, std::size_t prev_trail,
                        std::size_t key_trail) {
  // Stopping short of the longer pad keeps dup + trail within key_len for both keys, so key_len -
  // dup - trail never goes negative, and no shared byte lies in either key's pad.
  const std::size_t limit = key.size() - std::max(prev_trail, key_trail);
  std::size_t n = 0;
  while (n < limit && prev[n] == key[n]) ++n;
  return n;
}

}  // namespace

// Dup and trail counts run from 0 to key_len, so each takes bit_width(key_len) bits: key_len 10
// gives 4, E 3, RB 24 - 8 = 16. A max_rec of 100000 (17 bits) then moves to E 4, RB 24.
bool ChooseLeafLayout(std::size_t key_len, std::uint32_t max_rec, LeafLayout* layout) {
  const unsigned count_bits = static_cast<unsigned>(std::bit_width(key_len));
  unsigned entry_bytes = count_bits <= 8 ? kMinWrittenEntryBytes : count_bits <= 12 ? 4 : 5;
  for (; entry_bytes <= kMaxWrittenEntryBytes; ++entry_bytes) {
    const unsigned rec_bits = std::min(8 * entry_bytes - 2 * count_bits, kMaxRecBits);
    // bit_width(0) is 0, so a node whose records are all 0 takes the smallest width.
    if (std::bit_width(max_rec) <= rec_bits) {
      *layout = {rec_bits, count_bits, count_bits, entry_bytes};
      return true;
    }
  }
  return false;
}

// A key made only of pad bytes gives its full length.
std::size_t TrailCount(const std::string& key, char pad) {
  std::size_t n = 0;
  while (n < key.size() && key[key.size() - 1 - n] == pad) ++n;
  return n;
}

std::size_t DupCount(const std::string& prev, const std::string& key, char pad) {
  return SharedBytes(prev, key, TrailCount(prev, pad), TrailCount(key, pad));
}

Status DecodeNode(const unsigned char* page, std::uint32_t offset, std::size_t key_len, char pad,
                  const std::string& file, Node* node) {
  node->offset = offset;
  node->attr = GetLE16(page + kNodeAttr);
  node->left = GetLE32(page + kNodeLeft);
  node->right = GetLE32(page + kNodeRight);
  const std::size_t count = GetLE16(page + kNodeCount);
  if (node->leaf()) {
    Status s = DecodeLeaf(page, offset, key_len, pad, file, count, node);
    // A failed leaf decode leaves no partly filled entries behind.
    if (!s.ok()) node->entries.clear();
    return s;
  }

  const std::size_t entry_size = InteriorEntrySize(key_len);
  // An interior node needs at least one child; with key_len 10 an entry takes 18 bytes, so at most
  // 500/18 = 27 fit.
  if (count == 0 || count > MaxInteriorEntries(key_len)) {
    node->entries.clear();
    return Damaged(file, offset, "interior key count " + std::to_string(count));
  }
  node->entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* p = page + kNodeHeaderSize + i * entry_size;
    NodeEntry& e = node->entries[i];
    e.key.assign(reinterpret_cast<const char*>(p), key_len);
    e.rec = GetBE32(p + key_len);
    e.child = GetBE32(p + key_len + kInteriorRecSize);
  }
  return Status::OK();
}

// Sums the same quantities EncodeNode does (new key bytes plus E per entry, first entry unshared),
// so a range whose total is at most kLeafSpace encodes into one page.
bool LeafBytes(const std::vector<NodeEntry>& entries, std::size_t begin, std::size_t end,
               std::size_t key_len, char pad, std::size_t* bytes, LeafLayout* layout) {
  std::uint32_t max_rec = 0;
  std::size_t key_bytes = 0;
  std::size_t prev_trail = 0;
  for (std::size_t i = begin; i < end; ++i) {
    max_rec = std::max(max_rec, entries[i].rec);
    const std::size_t trail = TrailCount(entries[i].key, pad);
    const std::size_t dup =
        i == begin ? 0 : SharedBytes(entries[i - 1].key, entries[i].key, prev_trail, trail);
    key_bytes += key_len - dup - trail;
    prev_trail = trail;
  }
  if (!ChooseLeafLayout(key_len, max_rec, layout)) return false;
  *bytes = key_bytes + (end - begin) * layout->entry_bytes;
  return true;
}

bool EncodeNode(const Node& node, std::size_t key_len, char pad, unsigned char* page) {
  // Zeroing the whole page first leaves the gap between entries and key bytes zero, and the unused
  // tail of an interior page too.
  std::memset(page, 0, kPageSize);
  PutLE16(page + kNodeAttr, node.attr);
  PutLE16(page + kNodeCount, static_cast<std::uint16_t>(node.entries.size()));
  PutLE32(page + kNodeLeft, node.left);
  PutLE32(page + kNodeRight, node.right);
  const std::size_t count = node.entries.size();

  if (!node.leaf()) {
    if (count > MaxInteriorEntries(key_len)) return false;
    const std::size_t entry_size = InteriorEntrySize(key_len);
    for (std::size_t i = 0; i < count; ++i) {
      unsigned char* p = page + kNodeHeaderSize + i * entry_size;
      const NodeEntry& e = node.entries[i];
      // Every key must already be padded to key_len; a shorter one would make the memcpy read past
      // it.
      if (e.key.size() != key_len) return false;
      std::memcpy(p, e.key.data(), key_len);
      PutBE32(p + key_len, e.rec);
      PutBE32(p + key_len + kInteriorRecSize, e.child);
    }
    return true;
  }

  // Shared and trailing counts of every key, computed once. Every entry
  // takes at least kMinWrittenEntryBytes, which bounds the count of a leaf.
  constexpr std::size_t kMaxLeafEntries = kLeafSpace / kMinWrittenEntryBytes;
  // 488 / 3 = 162 entries at most; the count is checked before the fixed-size dups and trails
  // arrays are filled.
  if (count > kMaxLeafEntries) return false;
  std::array<std::uint16_t, kMaxLeafEntries> dups, trails;
  std::uint32_t max_rec = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const NodeEntry& e = node.entries[i];
    if (e.key.size() != key_len) return false;
    max_rec = std::max(max_rec, e.rec);
    trails[i] = static_cast<std::uint16_t>(TrailCount(e.key, pad));
    dups[i] = static_cast<std::uint16_t>(
        i == 0 ? 0 : SharedBytes(node.entries[i - 1].key, e.key, trails[i - 1], trails[i]));
    // Each count is at most key_len, so it fits the uint16_t arrays, and SharedBytes keeps this
    // difference from wrapping.
    bytes += key_len - dups[i] - trails[i];
  }
  LeafLayout layout;
  if (!ChooseLeafLayout(key_len, max_rec, &layout)) return false;
  bytes += count * layout.entry_bytes;
  if (bytes > kLeafSpace) return false;
  // The free-byte field is what remains of the 488 data bytes after entries and new key bytes.
  PutLE16(page + kLeafFree, static_cast<std::uint16_t>(kLeafSpace - bytes));
  PutLE32(page + kLeafRecMask, static_cast<std::uint32_t>(Mask(layout.rec_bits)));
  page[kLeafDupMask] = static_cast<unsigned char>(Mask(layout.dup_bits));
  page[kLeafTrailMask] = static_cast<unsigned char>(Mask(layout.trail_bits));
  page[kLeafRecBits] = static_cast<unsigned char>(layout.rec_bits);
  page[kLeafDupBits] = static_cast<unsigned char>(layout.dup_bits);
  page[kLeafTrailBits] = static_cast<unsigned char>(layout.trail_bits);
  page[kLeafEntryBytes] = static_cast<unsigned char>(layout.entry_bytes);

  std::size_t pos = kPageSize;
  for (std::size_t i = 0; i < count; ++i) {
    const NodeEntry& e = node.entries[i];
    const std::size_t n = key_len - dups[i] - trails[i];
    // rec needs no mask here: the layout was chosen so that max_rec, hence every rec, fits in RB
    // bits.
    const std::uint64_t v =
        e.rec | (static_cast<std::uint64_t>(dups[i]) << layout.rec_bits) |
        (static_cast<std::uint64_t>(trails[i]) << (layout.rec_bits + layout.dup_bits));
    PutLE(page + kLeafData + i * layout.entry_bytes, v, layout.entry_bytes);
    // Keys are laid from the page end downward in entry order, the same walk DecodeLeaf makes with
    // its pos.
    pos -= n;
    std::memcpy(page + pos, e.key.data() + dups[i], n);
  }
  return true;
}

}  // namespace tov::engine::cdx
