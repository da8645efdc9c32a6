// Compound index files: the page store, the tag directory and one B+-tree per
// tag, with insertion, removal and cursor moves.
//
// Every change is written through before Insert/Remove returns, in an order
// that leaves a readable file if the process stops between two writes: new
// pages first, then the existing pages that point to them (bottom up), the
// root pointer in the tag header last. A removed node is unlinked from its
// siblings and parent before its page goes to the free list.
#include "engine/cdx.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "engine/cdx_format.h"
#include "engine/fileio.h"
#include "engine/locks.h"
#include "util/casemap.h"

namespace tov::engine {

namespace {

using cdx::kNoPage;
using cdx::kPageSize;
using cdx::Node;
using cdx::NodeEntry;
using Page = std::array<unsigned char, kPageSize>;

// Pages kept in memory at most; the cache starts over beyond that.
constexpr std::size_t kMaxCachedPages = 4096;

// Page writes still allowed; negative: no limit (see SetCdxWriteLimitForTesting).
long g_write_limit = -1;

std::string Hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

std::string UpperName(std::string_view name) {
  std::string s(name.substr(0, cdx::kDirKeyLen));
  for (char& c : s) c = AsciiUpper(c);
  return s;
}

int CompareEntry(const NodeEntry& e, const std::string& key, std::uint32_t rec) {
  const int c = e.key.compare(key);
  if (c != 0) return c < 0 ? -1 : 1;
  if (e.rec != rec) return e.rec < rec ? -1 : 1;
  return 0;
}

// The file's pages, read through a cache and written through at once.
class Pager {
 public:
  Status Open(const std::string& path, bool writable, bool create) {
    Status s = file_.Open(path, writable, create);
    if (!s.ok()) return s;
    return file_.Size(&size_);
  }
  const std::string& path() const { return file_.path(); }
  bool writable() const { return file_.writable(); }
  std::uint64_t size() const { return size_; }
  std::uint64_t page_count() const { return size_ / kPageSize; }
  std::uint64_t reads() const { return reads_; }

  Status Damaged(std::uint64_t offset, const std::string& what) const {
    return Status::Corruption(path() + ": index page at " + Hex(offset) + ": " + what);
  }

  // A page offset read from the file: aligned, past the directory header,
  // inside the file.
  bool ValidPage(std::uint64_t offset) const {
    return offset % kPageSize == 0 && offset >= cdx::kTagHeaderSize && offset + kPageSize <= size_;
  }

  Status Read(std::uint64_t offset, Page* page) {
    if (offset % kPageSize != 0 || offset + kPageSize > size_) {
      return Damaged(offset, "offset outside the file or not on a page boundary");
    }
    auto it = cache_.find(offset);
    if (it != cache_.end()) {
      *page = it->second;
      return Status::OK();
    }
    Status s = file_.ReadAt(offset, page->data(), kPageSize);
    if (!s.ok()) return s;
    ++reads_;
    Remember(offset, *page);
    return Status::OK();
  }

  Status Write(std::uint64_t offset, const Page& page) {
    if (g_write_limit == 0) {
      cache_.clear();
      return Status::IOError(path() + ": write refused at " + Hex(offset) + " (write limit)");
    }
    if (g_write_limit > 0) --g_write_limit;
    Status s = file_.WriteAt(offset, page.data(), kPageSize);
    if (!s.ok()) {
      cache_.clear();
      return s;
    }
    size_ = std::max<std::uint64_t>(size_, offset + kPageSize);
    Remember(offset, page);
    return Status::OK();
  }

  // Drops the cache and reads the file's size again.
  Status Forget() {
    cache_.clear();
    next_ = 0;
    return file_.Size(&size_);
  }
  const RawFile& file() const { return file_; }

  // Offset for `count` new contiguous pages at the end of the file. The file
  // grows when they are written.
  std::uint32_t Append(std::size_t count) {
    const std::uint64_t offset = (std::max(size_, next_) + kPageSize - 1) / kPageSize * kPageSize;
    next_ = offset + count * kPageSize;
    return static_cast<std::uint32_t>(offset);
  }

 private:
  void Remember(std::uint64_t offset, const Page& page) {
    if (cache_.size() >= kMaxCachedPages) cache_.clear();
    cache_[offset] = page;
  }

  RawFile file_;
  std::uint64_t size_ = 0;
  std::uint64_t next_ = 0;
  std::uint64_t reads_ = 0;
  std::unordered_map<std::uint64_t, Page> cache_;
};

class CdxFileImpl;

// One B+-tree: a tag, or the tag directory (header at offset 0).
class Tree : public CdxTag {
 public:
  Tree(CdxFileImpl* file, std::uint32_t header_offset, std::uint32_t root, TagInfo info)
      : file_(file), header_offset_(header_offset), root_(root), info_(std::move(info)) {}

  const TagInfo& info() const override { return info_; }
  void SetCharacter(bool character) override {
    info_.character = character;
    cursor_.valid = false;
  }

  Status Insert(std::string_view key, std::uint32_t rec) override;
  Status Remove(std::string_view key, std::uint32_t rec) override;
  bool First(IndexEntry* entry, Status* status) override;
  bool Last(IndexEntry* entry, Status* status) override;
  bool Seek(std::string_view key, bool partial, IndexEntry* entry, Status* status) override;
  bool Next(IndexEntry* entry, Status* status) override;
  bool Prev(IndexEntry* entry, Status* status) override;

  std::uint32_t header_offset() const { return header_offset_; }
  // A root read again from the tag header (after Pager::Forget).
  void Reset(std::uint32_t root) {
    root_ = root;
    cursor_.valid = false;
  }

 private:
  enum class Target { kFirst, kLast, kAtLeast, kAbove };
  struct Step {
    Node node;
    std::size_t index = 0;  // child taken (interior) or position found (leaf)
  };
  // The leaf of the last cursor move, so that walking costs no descent.
  struct Cursor {
    bool valid = false;
    std::uint64_t generation = 0;
    Node leaf;
    std::size_t index = 0;
    std::uint64_t crossings = 0;  // sibling links followed since First/Last/Seek
  };

  std::size_t key_len() const { return info_.key_len; }
  char pad() const { return info_.character ? ' ' : '\0'; }
  std::string Normalize(std::string_view key, char fill) const {
    std::string k(key.substr(0, key_len()));
    k.resize(key_len(), fill);
    return k;
  }

  Status ReadNode(std::uint32_t offset, Node* node);
  Status Descend(Target target, const std::string& key, std::uint32_t rec, std::vector<Step>* path);
  // Moves the cursor onto the next (right) or previous non-empty leaf; false
  // at the end.
  bool StepToSibling(bool right, Status* status);
  // Fills *entry from the cursor, or moves on when the cursor is past its leaf.
  bool Settle(bool forward, IndexEntry* entry, Status* status);
  bool Position(Target target, const std::string& key, std::uint32_t rec, IndexEntry* entry,
                Status* status);
  Status Commit(std::vector<Step>* path);
  Status SetRoot(std::uint32_t root);
  // OK when the tree may be changed: a writable file, an ascending tag.
  Status Writable() const;

  CdxFileImpl* file_;
  std::uint32_t header_offset_;
  std::uint32_t root_;
  TagInfo info_;
  Cursor cursor_;
};

class CdxFileImpl : public CdxFile {
 public:
  Status Init(const std::string& path, bool writable, bool create);
  Status Load();
  Status CreateEmpty();

  const std::vector<TagInfo>& Tags() const override { return infos_; }
  CdxTag* Tag(std::string_view name) override;
  Status AddTag(const TagInfo& info) override;
  Status Flush() override { return Status::OK(); }
  Status Refresh() override;
  Status Lock(bool exclusive) override {
    return pager_.file().Lock(kIndexLockOffset, kLockLength, exclusive);
  }
  void Unlock() override { pager_.file().Unlock(kIndexLockOffset, kLockLength); }
  const std::string& path() const override { return pager_.path(); }
  std::uint64_t page_reads() const override { return pager_.reads(); }

  Pager& pager() { return pager_; }
  const Pager& pager() const { return pager_; }
  std::uint64_t generation() const { return generation_; }
  void Changed() { ++generation_; }
  // A page for a new node: the head of the free list, else a new page at the
  // end of the file.
  Status Allocate(std::uint32_t* offset);
  // Puts pages on the free list; they are no longer referenced.
  Status Release(const std::vector<std::uint32_t>& pages);

 private:
  Status ReadTagHeader(const std::string& name, std::uint32_t offset, TagInfo* info,
                       std::uint32_t* root);
  void Sort();

  Pager pager_;
  std::unique_ptr<Tree> directory_;
  std::vector<TagInfo> infos_;
  std::vector<std::unique_ptr<Tree>> tags_;  // in the order of infos_
  std::uint64_t generation_ = 0;
};

// ---------------------------------------------------------------------------
// Tree: reading

Status Tree::ReadNode(std::uint32_t offset, Node* node) {
  Pager& pager = file_->pager();
  if (!pager.ValidPage(offset)) {
    return pager.Damaged(offset, "node pointer outside the file or not on a page boundary");
  }
  Page page;
  Status s = pager.Read(offset, &page);
  if (!s.ok()) return s;
  return cdx::DecodeNode(page.data(), offset, key_len(), pad(), pager.path(), node);
}

Status Tree::Descend(Target target, const std::string& key, std::uint32_t rec,
                     std::vector<Step>* path) {
  path->clear();
  std::uint32_t offset = root_;
  for (int depth = 0;; ++depth) {
    if (depth >= cdx::kMaxDepth) {
      return file_->pager().Damaged(offset, "tree deeper than " + std::to_string(cdx::kMaxDepth) +
                                                " levels (a loop in the child pointers)");
    }
    path->emplace_back();
    Step& step = path->back();
    Status s = ReadNode(offset, &step.node);
    if (!s.ok()) return s;
    const auto& entries = step.node.entries;
    std::size_t i = 0;
    switch (target) {
      case Target::kFirst:
        i = 0;
        break;
      case Target::kLast:
        i = entries.empty() ? 0 : entries.size() - 1;
        if (step.node.leaf()) i = entries.size();
        break;
      case Target::kAtLeast:
        while (i < entries.size() && CompareEntry(entries[i], key, rec) < 0) ++i;
        break;
      case Target::kAbove:
        while (i < entries.size() && CompareEntry(entries[i], key, rec) <= 0) ++i;
        break;
    }
    if (step.node.leaf()) {
      step.index = i;
      return Status::OK();
    }
    // Beyond every entry: the greatest subtree, where an insertion goes.
    step.index = std::min(i, entries.size() - 1);
    offset = entries[step.index].child;
  }
}

bool Tree::StepToSibling(bool right, Status* status) {
  Pager& pager = file_->pager();
  while ((right ? cursor_.leaf.right : cursor_.leaf.left) != kNoPage) {
    if (++cursor_.crossings > pager.page_count()) {
      *status = pager.Damaged(cursor_.leaf.offset, "loop in the sibling chain");
      return false;
    }
    const std::uint32_t from = cursor_.leaf.offset;
    Node next;
    *status = ReadNode(right ? cursor_.leaf.right : cursor_.leaf.left, &next);
    if (!status->ok()) return false;
    if (!next.leaf()) {
      *status = pager.Damaged(from, right ? "right sibling of a leaf is not a leaf"
                                          : "left sibling of a leaf is not a leaf");
      return false;
    }
    cursor_.leaf = std::move(next);
    if (!cursor_.leaf.entries.empty()) {
      cursor_.index = right ? 0 : cursor_.leaf.entries.size() - 1;
      return true;
    }
  }
  return false;
}

bool Tree::Settle(bool forward, IndexEntry* entry, Status* status) {
  bool ok = true;
  if (forward) {
    if (cursor_.index >= cursor_.leaf.entries.size()) ok = StepToSibling(true, status);
  } else if (cursor_.index >= cursor_.leaf.entries.size()) {
    ok = false;
  }
  if (!ok) {
    cursor_.valid = false;
    return false;
  }
  const NodeEntry& e = cursor_.leaf.entries[cursor_.index];
  entry->key = e.key;
  entry->rec = e.rec;
  return true;
}

bool Tree::Position(Target target, const std::string& key, std::uint32_t rec, IndexEntry* entry,
                    Status* status) {
  *status = Status::OK();
  std::vector<Step> path;
  *status = Descend(target, key, rec, &path);
  if (!status->ok()) {
    cursor_.valid = false;
    return false;
  }
  cursor_.valid = true;
  cursor_.generation = file_->generation();
  cursor_.leaf = std::move(path.back().node);
  cursor_.index = path.back().index;
  cursor_.crossings = 0;
  if (target == Target::kLast) {
    if (cursor_.index > 0) {
      --cursor_.index;
    } else if (!StepToSibling(false, status)) {
      cursor_.valid = false;
      return false;
    }
    return Settle(false, entry, status);
  }
  return Settle(true, entry, status);
}

bool Tree::First(IndexEntry* entry, Status* status) {
  return Position(Target::kFirst, {}, 0, entry, status);
}

bool Tree::Last(IndexEntry* entry, Status* status) {
  return Position(Target::kLast, {}, 0, entry, status);
}

bool Tree::Seek(std::string_view key, bool partial, IndexEntry* entry, Status* status) {
  // A prefix compares low against every key that starts with it when the
  // rest is filled with the lowest byte.
  return Position(Target::kAtLeast, Normalize(key, partial ? '\0' : pad()), 0, entry, status);
}

bool Tree::Next(IndexEntry* entry, Status* status) {
  *status = Status::OK();
  const std::string key = Normalize(entry->key, pad());
  if (cursor_.valid && cursor_.generation == file_->generation() &&
      cursor_.index < cursor_.leaf.entries.size() &&
      CompareEntry(cursor_.leaf.entries[cursor_.index], key, entry->rec) == 0) {
    ++cursor_.index;
    return Settle(true, entry, status);
  }
  return Position(Target::kAbove, key, entry->rec, entry, status);
}

bool Tree::Prev(IndexEntry* entry, Status* status) {
  *status = Status::OK();
  const std::string key = Normalize(entry->key, pad());
  const bool hinted = cursor_.valid && cursor_.generation == file_->generation() &&
                      cursor_.index < cursor_.leaf.entries.size() &&
                      CompareEntry(cursor_.leaf.entries[cursor_.index], key, entry->rec) == 0;
  if (!hinted) {
    std::vector<Step> path;
    *status = Descend(Target::kAtLeast, key, entry->rec, &path);
    if (!status->ok()) {
      cursor_.valid = false;
      return false;
    }
    cursor_.valid = true;
    cursor_.generation = file_->generation();
    cursor_.leaf = std::move(path.back().node);
    cursor_.index = path.back().index;
    cursor_.crossings = 0;
  }
  if (cursor_.index > 0) {
    --cursor_.index;
  } else if (!StepToSibling(false, status)) {
    cursor_.valid = false;
    return false;
  }
  return Settle(false, entry, status);
}

// ---------------------------------------------------------------------------
// Tree: changing

Status Tree::SetRoot(std::uint32_t root) {
  Page page;
  Status s = file_->pager().Read(header_offset_, &page);
  if (!s.ok()) return s;
  PutLE32(page.data() + cdx::kHdrRoot, root);
  s = file_->pager().Write(header_offset_, page);
  if (s.ok()) root_ = root;
  return s;
}

// Index at which a node of too many entries is cut in two: leaves by the
// bytes each half takes (both must fit), interior nodes by count.
bool SplitPoint(const Node& node, std::size_t key_len, char pad, std::size_t* split) {
  const std::size_t n = node.entries.size();
  if (n < 2) return false;
  if (!node.leaf()) {
    *split = n / 2;
    return true;
  }
  // Bytes of each entry as stored in the whole node, and of the first entry
  // of a right half (stored with no shared bytes).
  std::vector<std::size_t> stored(n), alone(n), prefix(n + 1, 0);
  std::vector<std::uint32_t> max_left(n + 1, 0), max_right(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t trail = cdx::TrailCount(node.entries[i].key, pad);
    const std::size_t dup =
        i == 0 ? 0 : cdx::DupCount(node.entries[i - 1].key, node.entries[i].key, pad);
    stored[i] = key_len - dup - trail;
    alone[i] = key_len - trail;
    prefix[i + 1] = prefix[i] + stored[i];
    max_left[i + 1] = std::max(max_left[i], node.entries[i].rec);
  }
  for (std::size_t i = n; i-- > 0;) max_right[i] = std::max(max_right[i + 1], node.entries[i].rec);
  std::size_t best = 0;
  std::size_t best_size = cdx::kLeafSpace + 1;
  for (std::size_t k = 1; k < n; ++k) {
    cdx::LeafLayout left_layout, right_layout;
    if (!cdx::ChooseLeafLayout(key_len, max_left[k], &left_layout) ||
        !cdx::ChooseLeafLayout(key_len, max_right[k], &right_layout)) {
      return false;
    }
    const std::size_t left = prefix[k] + k * left_layout.entry_bytes;
    const std::size_t right =
        alone[k] + prefix[n] - prefix[k + 1] + (n - k) * right_layout.entry_bytes;
    const std::size_t larger = std::max(left, right);
    if (larger <= cdx::kLeafSpace && larger < best_size) {
      best = k;
      best_size = larger;
    }
  }
  if (best == 0) return false;
  *split = best;
  return true;
}

// Writes the changed nodes of `path` (the leaf last, already changed) and
// whatever follows from them: splits, emptied nodes, new greatest entries in
// the parents. Neighbours whose only change is a sibling pointer get that
// pointer patched in their page, so that their entries keep the layout their
// writer chose.
Status Tree::Commit(std::vector<Step>* path) {
  Pager& pager = file_->pager();
  struct Pending {
    std::uint32_t offset;
    Page page;
  };
  std::vector<Pending> fresh;     // new pages, written first
  std::vector<Pending> existing;  // existing pages, bottom up
  std::vector<std::uint32_t> released;
  std::uint32_t new_root = kNoPage;

  auto encode = [&](const Node& node, std::vector<Pending>* into) -> Status {
    into->push_back({node.offset, {}});
    if (!cdx::EncodeNode(node, key_len(), pad(), into->back().page.data())) {
      return pager.Damaged(node.offset, "node does not fit its page");
    }
    return Status::OK();
  };
  auto relink = [&](std::uint32_t offset, std::size_t field, std::uint32_t value) -> Status {
    if (!pager.ValidPage(offset)) {
      return pager.Damaged(offset, "sibling pointer outside the file or not on a page boundary");
    }
    existing.push_back({offset, {}});
    Status s = pager.Read(offset, &existing.back().page);
    if (s.ok()) PutLE32(existing.back().page.data() + field, value);
    return s;
  };

  for (std::size_t level = path->size(); level-- > 0;) {
    Node& cur = (*path)[level].node;
    Node* parent = level > 0 ? &(*path)[level - 1].node : nullptr;
    const std::size_t at = level > 0 ? (*path)[level - 1].index : 0;

    if (cur.entries.empty()) {
      if (parent == nullptr) {  // the tree is empty again: an empty root leaf
        cur.attr = static_cast<std::uint16_t>(cur.attr | cdx::kAttrRoot | cdx::kAttrLeaf);
        cur.left = cur.right = kNoPage;
        Status s = encode(cur, &existing);
        if (!s.ok()) return s;
        break;
      }
      Status s;
      if (cur.left != kNoPage) s = relink(cur.left, cdx::kNodeRight, cur.right);
      if (s.ok() && cur.right != kNoPage) s = relink(cur.right, cdx::kNodeLeft, cur.left);
      if (!s.ok()) return s;
      released.push_back(cur.offset);
      parent->entries.erase(parent->entries.begin() + static_cast<std::ptrdiff_t>(at));
      continue;
    }

    Pending done{cur.offset, {}};
    if (cdx::EncodeNode(cur, key_len(), pad(), done.page.data())) {
      existing.push_back(done);
      if (parent == nullptr) break;
      NodeEntry& up = parent->entries[at];
      const NodeEntry& last = cur.entries.back();
      if (up.key == last.key && up.rec == last.rec) break;
      up.key = last.key;
      up.rec = last.rec;
      continue;
    }

    std::size_t split = 0;
    if (!SplitPoint(cur, key_len(), pad(), &split)) {
      return pager.Damaged(cur.offset, "node cannot be split");
    }
    Node right;
    Status s = file_->Allocate(&right.offset);
    if (!s.ok()) return s;
    right.attr = static_cast<std::uint16_t>(cur.attr & ~cdx::kAttrRoot);
    right.entries.assign(cur.entries.begin() + static_cast<std::ptrdiff_t>(split),
                         cur.entries.end());
    cur.entries.resize(split);
    cur.attr = static_cast<std::uint16_t>(cur.attr & ~cdx::kAttrRoot);
    right.left = cur.offset;
    right.right = cur.right;
    cur.right = right.offset;
    s = encode(right, &fresh);
    if (s.ok()) s = encode(cur, &existing);
    if (s.ok() && right.right != kNoPage) s = relink(right.right, cdx::kNodeLeft, right.offset);
    if (!s.ok()) return s;
    const NodeEntry left_last{cur.entries.back().key, cur.entries.back().rec, cur.offset};
    const NodeEntry right_last{right.entries.back().key, right.entries.back().rec, right.offset};
    if (parent == nullptr) {
      Node root;
      s = file_->Allocate(&root.offset);
      if (!s.ok()) return s;
      root.attr = cdx::kAttrRoot;
      root.entries = {left_last, right_last};
      s = encode(root, &fresh);
      if (!s.ok()) return s;
      new_root = root.offset;
      break;
    }
    parent->entries[at] = left_last;
    parent->entries.insert(parent->entries.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                           right_last);
  }

  file_->Changed();
  for (const auto* list : {&fresh, &existing}) {
    for (const Pending& p : *list) {
      Status s = pager.Write(p.offset, p.page);
      if (!s.ok()) return s;
    }
  }
  if (new_root != kNoPage) {
    Status s = SetRoot(new_root);
    if (!s.ok()) return s;
  }
  return file_->Release(released);
}

Status Tree::Writable() const {
  const Pager& pager = file_->pager();
  if (!pager.writable()) return Status::NotSupported(pager.path() + ": index opened read-only");
  // The order of a descending tree on disk is not known for certain; such a
  // tag is read as stored and never changed.
  if (info_.descending) {
    return Status::NotSupported(pager.path() + ": tag " + info_.name +
                                " is descending and cannot be changed");
  }
  return Status::OK();
}

Status Tree::Insert(std::string_view key, std::uint32_t rec) {
  Pager& pager = file_->pager();
  if (Status w = Writable(); !w.ok()) return w;
  cdx::LeafLayout layout;
  if (!cdx::ChooseLeafLayout(key_len(), rec, &layout)) {
    return Status::InvalidArgument(pager.path() + ": record number " + std::to_string(rec) +
                                   " too large for tag " + info_.name);
  }
  const std::string k = Normalize(key, pad());
  std::vector<Step> path;
  Status s = Descend(Target::kAtLeast, k, rec, &path);
  if (!s.ok()) return s;
  Step& leaf = path.back();
  auto& entries = leaf.node.entries;
  if (leaf.index < entries.size() && CompareEntry(entries[leaf.index], k, rec) == 0) {
    return Status::InvalidArgument(pager.path() + ": tag " + info_.name + " already holds record " +
                                   std::to_string(rec) + " under this key");
  }
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(leaf.index),
                 NodeEntry{k, rec, kNoPage});
  return Commit(&path);
}

Status Tree::Remove(std::string_view key, std::uint32_t rec) {
  Pager& pager = file_->pager();
  if (Status w = Writable(); !w.ok()) return w;
  const std::string k = Normalize(key, pad());
  std::vector<Step> path;
  Status s = Descend(Target::kAtLeast, k, rec, &path);
  if (!s.ok()) return s;
  Step& leaf = path.back();
  auto& entries = leaf.node.entries;
  if (leaf.index >= entries.size() || CompareEntry(entries[leaf.index], k, rec) != 0) {
    return Status::NotFound(pager.path() + ": tag " + info_.name + " has no entry for record " +
                            std::to_string(rec) + " under this key");
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(leaf.index));
  return Commit(&path);
}

// ---------------------------------------------------------------------------
// The file

void PutTagHeader(const TagInfo& info, std::uint32_t root, std::uint8_t options,
                  unsigned char* header) {
  std::memset(header, 0, cdx::kTagHeaderSize);
  PutLE32(header + cdx::kHdrRoot, root);
  PutLE32(header + cdx::kHdrFreeList, 0);
  PutLE16(header + cdx::kHdrKeyLen, info.key_len);
  header[cdx::kHdrOptions] = options;
  header[cdx::kHdrSignature] = cdx::kSignature;
  PutLE16(header + cdx::kHdrOrder, info.descending ? 1 : 0);
  const std::size_t key_size = info.expression.size();
  const std::size_t for_size = info.filter.size();
  PutLE16(header + cdx::kHdrForExprPos, static_cast<std::uint16_t>(key_size + 1));
  PutLE16(header + cdx::kHdrForExprLen, static_cast<std::uint16_t>(for_size + 1));
  PutLE16(header + cdx::kHdrKeyExprPos, 0);
  PutLE16(header + cdx::kHdrKeyExprLen, static_cast<std::uint16_t>(key_size + 1));
  std::memcpy(header + cdx::kHdrPool, info.expression.data(), key_size);
  std::memcpy(header + cdx::kHdrPool + key_size + 1, info.filter.data(), for_size);
}

Node EmptyRoot(std::uint32_t offset) {
  Node node;
  node.offset = offset;
  node.attr = cdx::kAttrRoot | cdx::kAttrLeaf;
  return node;
}

Status CdxFileImpl::Init(const std::string& path, bool writable, bool create) {
  return pager_.Open(path, writable, create);
}

Status CdxFileImpl::CreateEmpty() {
  TagInfo dir;
  dir.key_len = cdx::kDirKeyLen;
  std::array<unsigned char, cdx::kTagHeaderSize> header;
  PutTagHeader(dir, cdx::kTagHeaderSize, cdx::kDirectoryOptions, header.data());
  Page root;
  if (!cdx::EncodeNode(EmptyRoot(cdx::kTagHeaderSize), cdx::kDirKeyLen, ' ', root.data())) {
    return Status::IOError(path() + ": cannot build the tag directory");
  }
  const std::uint32_t at = pager_.Append(3);
  for (std::size_t i = 0; i < 2; ++i) {
    Page half;
    std::memcpy(half.data(), header.data() + i * kPageSize, kPageSize);
    Status s = pager_.Write(at + i * kPageSize, half);
    if (!s.ok()) return s;
  }
  Status s = pager_.Write(at + cdx::kTagHeaderSize, root);
  if (!s.ok()) return s;
  return Load();
}

Status CdxFileImpl::ReadTagHeader(const std::string& name, std::uint32_t offset, TagInfo* info,
                                  std::uint32_t* root) {
  std::array<unsigned char, cdx::kTagHeaderSize> header;
  for (std::size_t i = 0; i < 2; ++i) {
    Page half;
    Status s = pager_.Read(offset + i * kPageSize, &half);
    if (!s.ok()) return s;
    std::memcpy(header.data() + i * kPageSize, half.data(), kPageSize);
  }
  const std::uint16_t key_len = GetLE16(header.data() + cdx::kHdrKeyLen);
  if (key_len == 0 || key_len > cdx::kMaxKeyLen) {
    return pager_.Damaged(offset, "tag " + name + ": key length " + std::to_string(key_len));
  }
  const std::uint8_t options = header[cdx::kHdrOptions];
  const char* pool = reinterpret_cast<const char*>(header.data() + cdx::kHdrPool);
  // An expression runs to its NUL, within the pool.
  auto expression = [&](std::size_t pos) -> std::string {
    if (pos >= cdx::kPoolSize) return {};
    const std::size_t max = cdx::kPoolSize - pos;
    return std::string(pool + pos, strnlen(pool + pos, max));
  };
  std::size_t key_pos = GetLE16(header.data() + cdx::kHdrKeyExprPos);
  if (key_pos >= cdx::kPoolSize) key_pos = 0;
  info->name = name;
  info->expression = expression(key_pos);
  info->filter.clear();
  if ((options & cdx::kOptFor) != 0 || GetLE16(header.data() + cdx::kHdrForExprLen) > 1) {
    info->filter = expression(GetLE16(header.data() + cdx::kHdrForExprPos));
  }
  info->key_len = key_len;
  info->descending = GetLE16(header.data() + cdx::kHdrOrder) != 0;
  info->unique = (options & cdx::kOptUnique) != 0;
  info->character = true;
  *root = GetLE32(header.data() + cdx::kHdrRoot);
  return Status::OK();
}

Status CdxFileImpl::Load() {
  if (pager_.size() < cdx::kTagHeaderSize + kPageSize) {
    return Status::Corruption(path() + ": too short for a compound index (" +
                              std::to_string(pager_.size()) + " bytes)");
  }
  TagInfo dir;
  std::uint32_t root = kNoPage;
  Status s = ReadTagHeader("(directory)", 0, &dir, &root);
  if (!s.ok()) return s;
  dir.expression.clear();
  dir.filter.clear();
  directory_ = std::make_unique<Tree>(this, 0, root, dir);

  infos_.clear();
  tags_.clear();
  IndexEntry entry;
  for (bool more = directory_->First(&entry, &s); more; more = directory_->Next(&entry, &s)) {
    std::string name = entry.key;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    if (entry.rec % kPageSize != 0 || entry.rec < cdx::kTagHeaderSize ||
        entry.rec + std::uint64_t{cdx::kTagHeaderSize} > pager_.size()) {
      return pager_.Damaged(entry.rec, "tag " + name + ": header outside the file");
    }
    if (Tag(name) != nullptr) continue;  // a second entry of one name is never reached
    TagInfo info;
    std::uint32_t tag_root = kNoPage;
    s = ReadTagHeader(name, entry.rec, &info, &tag_root);
    if (!s.ok()) return s;
    infos_.push_back(info);
    tags_.push_back(std::make_unique<Tree>(this, entry.rec, tag_root, std::move(info)));
  }
  if (!s.ok()) return s;
  Sort();
  return Status::OK();
}

Status CdxFileImpl::Refresh() {
  Status s = pager_.Forget();
  if (!s.ok()) return s;
  Changed();
  for (auto& tag : tags_) {
    Page header;
    s = pager_.Read(tag->header_offset(), &header);
    if (!s.ok()) return s;
    tag->Reset(GetLE32(header.data() + cdx::kHdrRoot));
  }
  return Status::OK();
}

void CdxFileImpl::Sort() {
  std::vector<std::size_t> order(tags_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return infos_[a].name < infos_[b].name; });
  std::vector<TagInfo> infos;
  std::vector<std::unique_ptr<Tree>> tags;
  for (std::size_t i : order) {
    infos.push_back(infos_[i]);
    tags.push_back(std::move(tags_[i]));
  }
  infos_ = std::move(infos);
  tags_ = std::move(tags);
}

CdxTag* CdxFileImpl::Tag(std::string_view name) {
  const std::string upper = UpperName(name);
  if (name.size() > cdx::kDirKeyLen) return nullptr;
  for (std::size_t i = 0; i < infos_.size(); ++i) {
    if (UpperName(infos_[i].name) == upper) return tags_[i].get();
  }
  return nullptr;
}

Status CdxFileImpl::AddTag(const TagInfo& given) {
  if (!pager_.writable()) return Status::NotSupported(path() + ": index opened read-only");
  if (given.descending) {
    return Status::NotSupported(path() + ": descending tags are not written");
  }
  TagInfo info = given;
  info.name = UpperName(given.name);
  if (info.name.empty() || given.name.size() > cdx::kDirKeyLen ||
      info.name.find_first_of(std::string(" \0", 2)) != std::string::npos) {
    return Status::InvalidArgument(path() + ": bad tag name \"" + given.name + "\"");
  }
  if (Tag(info.name) != nullptr) {
    return Status::InvalidArgument(path() + ": tag " + info.name + " exists");
  }
  if (info.key_len == 0 || info.key_len > cdx::kMaxKeyLen) {
    return Status::InvalidArgument(path() + ": tag " + info.name + ": key length " +
                                   std::to_string(info.key_len) + " outside 1.." +
                                   std::to_string(cdx::kMaxKeyLen));
  }
  if (info.expression.empty() || info.expression.size() + info.filter.size() + 2 > cdx::kPoolSize ||
      info.expression.find('\0') != std::string::npos ||
      info.filter.find('\0') != std::string::npos) {
    return Status::InvalidArgument(path() + ": tag " + info.name + ": bad key or FOR expression");
  }

  // Header and root leaf are new pages at the end; the directory entry that
  // makes them reachable comes last.
  const std::uint32_t header_offset = pager_.Append(3);
  const std::uint32_t root = header_offset + cdx::kTagHeaderSize;
  std::uint8_t options = cdx::kTagOptions;
  if (!info.filter.empty()) options |= cdx::kOptFor;
  if (info.unique) options |= cdx::kOptUnique;
  std::array<unsigned char, cdx::kTagHeaderSize> header;
  PutTagHeader(info, root, options, header.data());
  Page root_page;
  if (!cdx::EncodeNode(EmptyRoot(root), info.key_len, info.character ? ' ' : '\0',
                       root_page.data())) {
    return Status::InvalidArgument(path() + ": tag " + info.name + ": cannot build its root");
  }
  Status s = pager_.Write(root, root_page);
  for (std::size_t i = 0; s.ok() && i < 2; ++i) {
    Page half;
    std::memcpy(half.data(), header.data() + i * kPageSize, kPageSize);
    s = pager_.Write(header_offset + i * kPageSize, half);
  }
  if (!s.ok()) return s;
  s = directory_->Insert(info.name, header_offset);
  if (!s.ok()) return s;
  infos_.push_back(info);
  tags_.push_back(std::make_unique<Tree>(this, header_offset, root, info));
  Sort();
  return Status::OK();
}

Status CdxFileImpl::Allocate(std::uint32_t* offset) {
  Page header;
  Status s = pager_.Read(0, &header);
  if (!s.ok()) return s;
  const std::uint32_t head = GetLE32(header.data() + cdx::kHdrFreeList);
  if (head != 0 && head != kNoPage && pager_.ValidPage(head)) {
    Page free_page;
    s = pager_.Read(head, &free_page);
    if (!s.ok()) return s;
    std::uint32_t next = GetLE32(free_page.data());
    if (next != 0 && next != kNoPage && !pager_.ValidPage(next)) next = kNoPage;
    PutLE32(header.data() + cdx::kHdrFreeList, next);
    s = pager_.Write(0, header);
    if (!s.ok()) return s;
    *offset = head;
    return Status::OK();
  }
  *offset = pager_.Append(1);
  return Status::OK();
}

Status CdxFileImpl::Release(const std::vector<std::uint32_t>& pages) {
  if (pages.empty()) return Status::OK();
  Page header;
  Status s = pager_.Read(0, &header);
  if (!s.ok()) return s;
  std::uint32_t head = GetLE32(header.data() + cdx::kHdrFreeList);
  for (std::uint32_t offset : pages) {
    Page free_page{};
    PutLE32(free_page.data(), head);
    s = pager_.Write(offset, free_page);
    if (!s.ok()) return s;
    head = offset;
  }
  PutLE32(header.data() + cdx::kHdrFreeList, head);
  return pager_.Write(0, header);
}

}  // namespace

void SetCdxWriteLimitForTesting(long count) { g_write_limit = count; }

Status CdxFile::Open(const std::string& host_path, bool writable, std::unique_ptr<CdxFile>* out) {
  auto file = std::make_unique<CdxFileImpl>();
  Status s = file->Init(host_path, writable, false);
  if (s.ok()) s = file->Load();
  if (!s.ok()) return s;
  *out = std::move(file);
  return Status::OK();
}

Status CdxFile::Create(const std::string& host_path, std::unique_ptr<CdxFile>* out) {
  // The empty file is written under a staged name and renamed into place, so
  // a process killed on the way never leaves an index without its directory.
  const std::string staged = host_path + ".new";
  {
    auto file = std::make_unique<CdxFileImpl>();
    Status s = file->Init(staged, true, true);
    if (s.ok()) s = file->CreateEmpty();
    if (!s.ok()) {
      std::remove(staged.c_str());
      return s;
    }
  }
  if (std::rename(staged.c_str(), host_path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(staged.c_str());
    return Status::IOError(host_path + ": cannot create the index: " + why);
  }
  return Open(host_path, true, out);
}

}  // namespace tov::engine
