// Compound index files: the page store, the tag directory and one B+-tree per
// tag, with insertion, removal and cursor moves.
//
// Changed pages stay in the page cache (write-back) until Flush, which writes
// them in an order that leaves a readable file if the process stops between
// two writes: pages no tree on disk refers to yet first, then the existing
// pages bottom up (leaves, then each level above), the tag headers (root
// pointers) and the directory header last. A page freed by a change goes to
// the free list only at the Flush after the pages that pointed to it were
// written, so no page the file on disk still uses is ever written over.
#include "engine/cdx.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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

// Pages kept in memory at most (8 MiB of pages): the engine's memory for an
// index stays within this whatever the index's size. Beyond it, changed
// pages are written and unchanged ones forgotten.
constexpr std::size_t kMaxCachedPages = 16384;
// Height of header pages in the write order: after every tree level.
constexpr int kHeaderHeight = 1 << 20;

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
  Status Open(const std::string& path, bool writable, bool create, vfs::Env* env) {
    Status s = file_.Open(path, writable, create, env);
    if (!s.ok()) return s;
    s = file_.Size(&size_);
    disk_size_ = size_;
    return s;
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
    const Page* p = nullptr;
    Status s = Get(offset, &p);
    if (s.ok()) *page = *p;
    return s;
  }

  // The cached page itself, valid until the next Read, Write or Flush.
  Status Get(std::uint64_t offset, const Page** page) {
    if (offset % kPageSize != 0 || offset + kPageSize > size_) {
      return Damaged(offset, "offset outside the file or not on a page boundary");
    }
    auto it = cache_.find(offset);
    if (it != cache_.end()) {
      *page = &it->second.page;
      return Status::OK();
    }
    Status s = MakeRoom();
    if (!s.ok()) return s;
    Cached& c = cache_[offset];
    s = file_.ReadAt(offset, c.page.data(), kPageSize);
    if (!s.ok()) {
      cache_.erase(offset);
      return s;
    }
    ++reads_;
    *page = &c.page;
    return Status::OK();
  }

  // Changes a page in the cache; Flush writes it. `height` orders the
  // writes: 0 for leaves, 1 for their parents and so on, kHeaderHeight for
  // headers.
  Status Write(std::uint64_t offset, const Page& page, int height = kHeaderHeight) {
    if (!writable()) return Status::IOError(path() + ": index opened read-only");
    auto it = cache_.find(offset);
    if (it == cache_.end()) {
      Status s = MakeRoom();
      if (!s.ok()) return s;
      it = cache_.emplace(offset, Cached{}).first;
    }
    Cached& c = it->second;
    c.page = page;
    if (!c.dirty) dirty_list_.push_back(offset);
    c.dirty = true;
    c.height = height;
    // A page past the end of the file on disk, or taken from the free list
    // since the last flush, is referred to by nothing on disk yet.
    c.fresh = c.fresh || offset >= disk_size_ || reused_.count(offset) != 0;
    size_ = std::max<std::uint64_t>(size_, offset + kPageSize);
    return Status::OK();
  }

  // The page when it is in the cache (no read).
  bool Peek(std::uint64_t offset, const Page** page) const {
    auto it = cache_.find(offset);
    if (it == cache_.end()) return false;
    *page = &it->second.page;
    return true;
  }

  // A page taken from the free list: written before the pages that will
  // point to it.
  void Reused(std::uint64_t offset) { reused_.insert(offset); }

  // Pages freed since the last flush; they join the free list at the next
  // flush, after the pages that referred to them are written.
  void Free(std::uint32_t offset) { freed_.push_back(offset); }
  bool HasFreed() const { return !freed_.empty(); }
  std::vector<std::uint32_t> TakeFreed() { return std::exchange(freed_, {}); }

  bool dirty() const { return !dirty_list_.empty(); }

  // Writes every changed page, in the safe order described at the top.
  Status WriteDirty() {
    if (dirty_list_.empty()) return Status::OK();
    struct Item {
      bool existing;
      int height;
      std::uint64_t offset;
      Cached* page;
    };
    std::vector<Item> items;
    items.reserve(dirty_list_.size());
    for (std::uint64_t offset : dirty_list_) {
      Cached& c = cache_.at(offset);
      items.push_back({!c.fresh, c.height, offset, &c});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      if (a.existing != b.existing) return !a.existing;
      if (a.height != b.height) return a.height < b.height;
      return a.offset < b.offset;
    });
    for (const Item& item : items) {
      Status s = file_.WriteAt(item.offset, item.page->page.data(), kPageSize);
      if (!s.ok()) {
        Drop();
        return s;
      }
      item.page->dirty = false;
      item.page->fresh = false;
    }
    dirty_list_.clear();
    reused_.clear();
    disk_size_ = std::max(disk_size_, size_);
    return Status::OK();
  }

  // Forgets the cache (after a failed write, whose pages are in doubt).
  void Drop() {
    cache_.clear();
    dirty_list_.clear();
    reused_.clear();
    freed_.clear();
  }

  // Drops the cache and reads the file's size again (a reader, after
  // another process may have changed the file). Never called with changes
  // not yet written.
  Status Forget() {
    Drop();
    next_ = 0;
    Status s = file_.Size(&size_);
    disk_size_ = size_;
    return s;
  }
  const RawFile& file() const { return file_; }
  Status Sync() { return file_.Sync(); }

  // Offset for `count` new contiguous pages at the end of the file. The file
  // grows when they are written.
  std::uint32_t Append(std::size_t count) {
    const std::uint64_t offset = (std::max(size_, next_) + kPageSize - 1) / kPageSize * kPageSize;
    next_ = offset + count * kPageSize;
    return static_cast<std::uint32_t>(offset);
  }

 private:
  struct Cached {
    Page page;
    bool dirty = false;
    bool fresh = false;
    int height = 0;
  };

  // Keeps the cache within kMaxCachedPages: changed pages are written when
  // they fill half of it, then unchanged pages are forgotten.
  Status MakeRoom() {
    if (cache_.size() < kMaxCachedPages) return Status::OK();
    if (dirty_list_.size() >= kMaxCachedPages / 2) {
      Status s = WriteDirty();
      if (!s.ok()) return s;
    }
    for (auto it = cache_.begin(); it != cache_.end() && cache_.size() > kMaxCachedPages / 2;) {
      it = it->second.dirty ? std::next(it) : cache_.erase(it);
    }
    return Status::OK();
  }

  RawFile file_;
  std::uint64_t size_ = 0;       // of the file with the pages not yet written
  std::uint64_t disk_size_ = 0;  // of the file on disk at the last flush
  std::uint64_t next_ = 0;
  std::uint64_t reads_ = 0;
  std::vector<std::uint64_t> dirty_list_;  // changed pages, each once
  std::unordered_map<std::uint64_t, Cached> cache_;
  std::unordered_set<std::uint64_t> reused_;
  std::vector<std::uint32_t> freed_;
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
    nodes_.clear();
    nodes_entries_ = 0;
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
    std::shared_ptr<const Node> leaf;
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
  // The node at offset as decoded before, while the file is unchanged
  // (reads share decoded nodes instead of decoding a page at every step).
  Status LoadNode(std::uint32_t offset, std::shared_ptr<const Node>* node);
  Status Descend(Target target, const std::string& key, std::uint32_t rec, std::vector<Step>* path);
  std::size_t EntryFor(const std::vector<NodeEntry>& entries, bool leaf, Target target,
                       const std::string& key, std::uint32_t rec) const;
  // The same for reading: to the leaf and the position in it, through the
  // decoded nodes, by binary search.
  Status DescendToLeaf(Target target, const std::string& key, std::uint32_t rec,
                       std::shared_ptr<const Node>* leaf, std::size_t* index);
  // Moves the cursor onto the next (right) or previous non-empty leaf; false
  // at the end.
  bool StepToSibling(bool right, Status* status);
  // Fills *entry from the cursor, or moves on when the cursor is past its leaf.
  bool Settle(bool forward, IndexEntry* entry, Status* status);
  bool Position(Target target, const std::string& key, std::uint32_t rec, IndexEntry* entry,
                Status* status);
  // A page prepared for writing; height 0 for a leaf, its parent 1, ...
  struct Pending {
    std::uint32_t offset;
    Page page;
    int height = 0;
  };
  // What one change writes, gathered level by level from the leaf up before
  // anything is written.
  struct CommitPlan {
    std::vector<Pending> fresh;     // new pages, written first
    std::vector<Pending> existing;  // existing pages, bottom up
    std::vector<std::uint32_t> released;
    std::uint32_t new_root = kNoPage;
    int height = 0;  // of the level being planned
  };
  Status Commit(std::vector<Step>* path);
  // Appends node, encoded, to *into.
  Status Encode(const Node& node, int height, std::vector<Pending>* into);
  // Appends the page at offset with the sibling pointer at field set to value.
  Status Relink(std::uint32_t offset, std::size_t field, std::uint32_t value, CommitPlan* plan);
  // One level of Commit, for a node left with no entries: unlinked from its
  // siblings and its parent, or, as the root, an empty root leaf.
  Status PlanEmptied(Node* cur, Node* parent, std::size_t at, CommitPlan* plan, bool* done);
  // One level of Commit, for a node with entries: written when it fits its
  // page (its new greatest entry goes up), split in two otherwise.
  Status PlanChanged(Node* cur, Node* parent, std::size_t at, CommitPlan* plan, bool* done);
  Status PlanSplit(Node* cur, Node* parent, std::size_t at, CommitPlan* plan, bool* done);
  // A root over the two halves of a split root.
  Status PlanNewRoot(const NodeEntry& left, const NodeEntry& right, CommitPlan* plan);
  // Writes new pages, then existing ones, then the new root into the tag
  // header, then releases the pages of emptied nodes.
  Status WritePlan(const CommitPlan& plan);
  Status SetRoot(std::uint32_t root);
  // OK when the tree may be changed: a writable file, an ascending tag.
  Status Writable() const;

  CdxFileImpl* file_;
  std::uint32_t header_offset_;
  std::uint32_t root_;
  TagInfo info_;
  Cursor cursor_;
  // The path and plan of the last change, kept so that the next change
  // reuses their storage.
  std::vector<Step> path_;
  CommitPlan plan_;
  // Decoded nodes by offset, valid for generation nodes_generation_.
  std::unordered_map<std::uint32_t, std::shared_ptr<const Node>> nodes_;
  std::uint64_t nodes_generation_ = 0;
  std::size_t nodes_entries_ = 0;
};

class CdxFileImpl : public CdxFile {
 public:
  ~CdxFileImpl() override {
    if (pager_.writable()) {
      Status s = Flush();
      (void)s;  // a caller that needs to know flushes first
    }
  }
  Status Init(const std::string& path, bool writable, bool create, vfs::Env* env);
  Status Load();
  Status CreateEmpty();

  const std::vector<TagInfo>& Tags() const override { return infos_; }
  CdxTag* Tag(std::string_view name) override;
  Status AddTag(const TagInfo& info) override;
  Status Flush() override;
  void Discard() override { pager_.Drop(); }
  Status Sync() override { return pager_.Sync(); }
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
  bool seen_header_ = false;  // page 0 is in the cache as a reader last saw it
};

// ---------------------------------------------------------------------------
// Tree: reading

Status Tree::ReadNode(std::uint32_t offset, Node* node) {
  Pager& pager = file_->pager();
  if (!pager.ValidPage(offset)) {
    return pager.Damaged(offset, "node pointer outside the file or not on a page boundary");
  }
  const Page* page = nullptr;
  Status s = pager.Get(offset, &page);
  if (!s.ok()) return s;
  return cdx::DecodeNode(page->data(), offset, key_len(), pad(), pager.path(), node);
}

// Entries of decoded nodes kept per tag at most (about 100 bytes each with
// their keys); beyond, the set starts over. Memory stays bounded whatever
// the index's size.
constexpr std::size_t kMaxDecodedEntries = 1 << 17;

Status Tree::LoadNode(std::uint32_t offset, std::shared_ptr<const Node>* node) {
  if (nodes_generation_ != file_->generation()) {
    nodes_.clear();
    nodes_entries_ = 0;
    nodes_generation_ = file_->generation();
  }
  auto it = nodes_.find(offset);
  if (it != nodes_.end()) {
    *node = it->second;
    return Status::OK();
  }
  auto fresh = std::make_shared<Node>();
  Status s = ReadNode(offset, fresh.get());
  if (!s.ok()) return s;
  if (nodes_entries_ + fresh->entries.size() > kMaxDecodedEntries) {
    nodes_.clear();
    nodes_entries_ = 0;
  }
  nodes_entries_ += fresh->entries.size();
  nodes_.emplace(offset, fresh);
  *node = std::move(fresh);
  return Status::OK();
}

// The entry a descent takes in a node: the first or last one, or the first
// at or above (kAtLeast) or above (kAbove) the key and record number. In a
// leaf, kLast means past the last entry.
std::size_t Tree::EntryFor(const std::vector<NodeEntry>& entries, bool leaf, Target target,
                           const std::string& key, std::uint32_t rec) const {
  switch (target) {
    case Target::kFirst:
      return 0;
    case Target::kLast:
      return leaf ? entries.size() : (entries.empty() ? 0 : entries.size() - 1);
    case Target::kAtLeast:
    case Target::kAbove: {
      const bool above = target == Target::kAbove;
      const auto at = std::partition_point(entries.begin(), entries.end(), [&](const NodeEntry& e) {
        const int c = CompareEntry(e, key, rec);
        return above ? c <= 0 : c < 0;
      });
      return static_cast<std::size_t>(at - entries.begin());
    }
  }
  return 0;
}

Status Tree::DescendToLeaf(Target target, const std::string& key, std::uint32_t rec,
                           std::shared_ptr<const Node>* leaf, std::size_t* index) {
  std::uint32_t offset = root_;
  for (int depth = 0;; ++depth) {
    if (depth >= cdx::kMaxDepth) {
      return file_->pager().Damaged(offset, "tree deeper than " + std::to_string(cdx::kMaxDepth) +
                                                " levels (a loop in the child pointers)");
    }
    std::shared_ptr<const Node> node;
    Status s = LoadNode(offset, &node);
    if (!s.ok()) return s;
    const auto& entries = node->entries;
    const std::size_t i = EntryFor(entries, node->leaf(), target, key, rec);
    if (node->leaf()) {
      *leaf = std::move(node);
      *index = i;
      return Status::OK();
    }
    if (entries.empty()) return file_->pager().Damaged(offset, "interior node without entries");
    offset = entries[std::min(i, entries.size() - 1)].child;
  }
}

Status Tree::Descend(Target target, const std::string& key, std::uint32_t rec,
                     std::vector<Step>* path) {
  // The steps of the previous descent are decoded over, so that their nodes'
  // storage is reused.
  std::uint32_t offset = root_;
  for (std::size_t depth = 0;; ++depth) {
    if (depth >= cdx::kMaxDepth) {
      path->clear();
      return file_->pager().Damaged(offset, "tree deeper than " + std::to_string(cdx::kMaxDepth) +
                                                " levels (a loop in the child pointers)");
    }
    if (path->size() <= depth) path->emplace_back();
    Step& step = (*path)[depth];
    Status s = ReadNode(offset, &step.node);
    if (!s.ok()) {
      path->clear();
      return s;
    }
    const auto& entries = step.node.entries;
    const std::size_t i = EntryFor(entries, step.node.leaf(), target, key, rec);
    if (step.node.leaf()) {
      step.index = i;
      path->resize(depth + 1);
      return Status::OK();
    }
    // Beyond every entry: the greatest subtree, where an insertion goes.
    step.index = std::min(i, entries.size() - 1);
    offset = entries[step.index].child;
  }
}

bool Tree::StepToSibling(bool right, Status* status) {
  Pager& pager = file_->pager();
  while ((right ? cursor_.leaf->right : cursor_.leaf->left) != kNoPage) {
    if (++cursor_.crossings > pager.page_count()) {
      *status = pager.Damaged(cursor_.leaf->offset, "loop in the sibling chain");
      return false;
    }
    const std::uint32_t from = cursor_.leaf->offset;
    std::shared_ptr<const Node> next;
    *status = LoadNode(right ? cursor_.leaf->right : cursor_.leaf->left, &next);
    if (!status->ok()) return false;
    if (!next->leaf()) {
      *status = pager.Damaged(from, right ? "right sibling of a leaf is not a leaf"
                                          : "left sibling of a leaf is not a leaf");
      return false;
    }
    cursor_.leaf = std::move(next);
    if (!cursor_.leaf->entries.empty()) {
      cursor_.index = right ? 0 : cursor_.leaf->entries.size() - 1;
      return true;
    }
  }
  return false;
}

bool Tree::Settle(bool forward, IndexEntry* entry, Status* status) {
  bool ok = true;
  if (forward) {
    if (cursor_.index >= cursor_.leaf->entries.size()) ok = StepToSibling(true, status);
  } else if (cursor_.index >= cursor_.leaf->entries.size()) {
    ok = false;
  }
  if (!ok) {
    cursor_.valid = false;
    return false;
  }
  const NodeEntry& e = cursor_.leaf->entries[cursor_.index];
  entry->key = e.key;
  entry->rec = e.rec;
  return true;
}

bool Tree::Position(Target target, const std::string& key, std::uint32_t rec, IndexEntry* entry,
                    Status* status) {
  *status = Status::OK();
  *status = DescendToLeaf(target, key, rec, &cursor_.leaf, &cursor_.index);
  if (!status->ok()) {
    cursor_.valid = false;
    return false;
  }
  cursor_.valid = true;
  cursor_.generation = file_->generation();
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
      cursor_.index < cursor_.leaf->entries.size() &&
      CompareEntry(cursor_.leaf->entries[cursor_.index], key, entry->rec) == 0) {
    ++cursor_.index;
    return Settle(true, entry, status);
  }
  return Position(Target::kAbove, key, entry->rec, entry, status);
}

bool Tree::Prev(IndexEntry* entry, Status* status) {
  *status = Status::OK();
  const std::string key = Normalize(entry->key, pad());
  const bool hinted = cursor_.valid && cursor_.generation == file_->generation() &&
                      cursor_.index < cursor_.leaf->entries.size() &&
                      CompareEntry(cursor_.leaf->entries[cursor_.index], key, entry->rec) == 0;
  if (!hinted) {
    *status = DescendToLeaf(Target::kAtLeast, key, entry->rec, &cursor_.leaf, &cursor_.index);
    if (!status->ok()) {
      cursor_.valid = false;
      return false;
    }
    cursor_.valid = true;
    cursor_.generation = file_->generation();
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
// writer chose. Every page is prepared before the first one is written.
Status Tree::Commit(std::vector<Step>* path) {
  CommitPlan& plan = plan_;
  plan.fresh.clear();
  plan.existing.clear();
  plan.released.clear();
  plan.new_root = kNoPage;
  plan.height = 0;
  bool done = false;
  for (std::size_t level = path->size(); !done && level-- > 0;) {
    plan.height = static_cast<int>(path->size() - 1 - level);
    Node& cur = (*path)[level].node;
    Node* parent = level > 0 ? &(*path)[level - 1].node : nullptr;
    const std::size_t at = level > 0 ? (*path)[level - 1].index : 0;
    const Status s = cur.entries.empty() ? PlanEmptied(&cur, parent, at, &plan, &done)
                                         : PlanChanged(&cur, parent, at, &plan, &done);
    if (!s.ok()) return s;
  }
  return WritePlan(plan);
}

Status Tree::Encode(const Node& node, int height, std::vector<Pending>* into) {
  into->push_back({node.offset, {}, height});
  if (!cdx::EncodeNode(node, key_len(), pad(), into->back().page.data())) {
    return file_->pager().Damaged(node.offset, "node does not fit its page");
  }
  return Status::OK();
}

Status Tree::Relink(std::uint32_t offset, std::size_t field, std::uint32_t value,
                    CommitPlan* plan) {
  Pager& pager = file_->pager();
  if (!pager.ValidPage(offset)) {
    return pager.Damaged(offset, "sibling pointer outside the file or not on a page boundary");
  }
  plan->existing.push_back({offset, {}, plan->height});
  Status s = pager.Read(offset, &plan->existing.back().page);
  if (s.ok()) PutLE32(plan->existing.back().page.data() + field, value);
  return s;
}

Status Tree::PlanEmptied(Node* cur, Node* parent, std::size_t at, CommitPlan* plan, bool* done) {
  if (parent == nullptr) {  // the tree is empty again: an empty root leaf
    cur->attr = static_cast<std::uint16_t>(cur->attr | cdx::kAttrRoot | cdx::kAttrLeaf);
    cur->left = cur->right = kNoPage;
    *done = true;
    return Encode(*cur, plan->height, &plan->existing);
  }
  Status s;
  if (cur->left != kNoPage) s = Relink(cur->left, cdx::kNodeRight, cur->right, plan);
  if (s.ok() && cur->right != kNoPage) s = Relink(cur->right, cdx::kNodeLeft, cur->left, plan);
  if (!s.ok()) return s;
  plan->released.push_back(cur->offset);
  parent->entries.erase(parent->entries.begin() + static_cast<std::ptrdiff_t>(at));
  return Status::OK();
}

Status Tree::PlanChanged(Node* cur, Node* parent, std::size_t at, CommitPlan* plan, bool* done) {
  Pending fits{cur->offset, {}, plan->height};
  if (!cdx::EncodeNode(*cur, key_len(), pad(), fits.page.data())) {
    return PlanSplit(cur, parent, at, plan, done);
  }
  plan->existing.push_back(fits);
  if (parent == nullptr) {
    *done = true;
    return Status::OK();
  }
  NodeEntry& up = parent->entries[at];
  const NodeEntry& last = cur->entries.back();
  if (up.key == last.key && up.rec == last.rec) {
    *done = true;
    return Status::OK();
  }
  up.key = last.key;
  up.rec = last.rec;
  return Status::OK();
}

Status Tree::PlanSplit(Node* cur, Node* parent, std::size_t at, CommitPlan* plan, bool* done) {
  std::size_t split = 0;
  if (!SplitPoint(*cur, key_len(), pad(), &split)) {
    return file_->pager().Damaged(cur->offset, "node cannot be split");
  }
  Node right;
  Status s = file_->Allocate(&right.offset);
  if (!s.ok()) return s;
  right.attr = static_cast<std::uint16_t>(cur->attr & ~cdx::kAttrRoot);
  right.entries.assign(cur->entries.begin() + static_cast<std::ptrdiff_t>(split),
                       cur->entries.end());
  cur->entries.resize(split);
  cur->attr = static_cast<std::uint16_t>(cur->attr & ~cdx::kAttrRoot);
  right.left = cur->offset;
  right.right = cur->right;
  cur->right = right.offset;
  s = Encode(right, plan->height, &plan->fresh);
  if (s.ok()) s = Encode(*cur, plan->height, &plan->existing);
  if (s.ok() && right.right != kNoPage) s = Relink(right.right, cdx::kNodeLeft, right.offset, plan);
  if (!s.ok()) return s;
  const NodeEntry left_last{cur->entries.back().key, cur->entries.back().rec, cur->offset};
  const NodeEntry right_last{right.entries.back().key, right.entries.back().rec, right.offset};
  if (parent == nullptr) {
    *done = true;
    return PlanNewRoot(left_last, right_last, plan);
  }
  parent->entries[at] = left_last;
  parent->entries.insert(parent->entries.begin() + static_cast<std::ptrdiff_t>(at) + 1, right_last);
  return Status::OK();
}

Status Tree::PlanNewRoot(const NodeEntry& left, const NodeEntry& right, CommitPlan* plan) {
  Node root;
  Status s = file_->Allocate(&root.offset);
  if (!s.ok()) return s;
  root.attr = cdx::kAttrRoot;
  root.entries = {left, right};
  s = Encode(root, plan->height + 1, &plan->fresh);
  if (!s.ok()) return s;
  plan->new_root = root.offset;
  return Status::OK();
}

Status Tree::WritePlan(const CommitPlan& plan) {
  Pager& pager = file_->pager();
  file_->Changed();
  for (const auto* list : {&plan.fresh, &plan.existing}) {
    for (const Pending& p : *list) {
      Status s = pager.Write(p.offset, p.page, p.height);
      if (!s.ok()) return s;
    }
  }
  if (plan.new_root != kNoPage) {
    Status s = SetRoot(plan.new_root);
    if (!s.ok()) return s;
  }
  return file_->Release(plan.released);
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
  std::vector<Step>& path = path_;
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
  std::vector<Step>& path = path_;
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

Status CdxFileImpl::Init(const std::string& path, bool writable, bool create, vfs::Env* env) {
  return pager_.Open(path, writable, create, env);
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

Status CdxFileImpl::Flush() {
  if (!pager_.dirty() && !pager_.HasFreed()) return Status::OK();
  Status s = pager_.WriteDirty();
  if (!s.ok()) return s;
  Page header;
  s = pager_.Read(0, &header);
  if (!s.ok()) return s;
  // Pages freed since the last flush are no longer referred to on disk now:
  // they join the free list.
  std::uint32_t head = GetLE32(header.data() + cdx::kHdrFreeList);
  for (std::uint32_t offset : pager_.TakeFreed()) {
    Page free_page{};
    PutLE32(free_page.data(), head);
    s = pager_.Write(offset, free_page, 0);
    if (!s.ok()) return s;
    head = offset;
  }
  PutLE32(header.data() + cdx::kHdrFreeList, head);
  // The change counter tells readers of the file that their cached pages
  // are out of date.
  PutBE32(header.data() + cdx::kHdrChangeCount, GetBE32(header.data() + cdx::kHdrChangeCount) + 1);
  s = pager_.Write(0, header);
  if (!s.ok()) return s;
  return pager_.WriteDirty();
}

Status CdxFileImpl::Refresh() {
  // The directory header changes with every flush of a writer (its change
  // counter): while it is as cached, so is every other page.
  Page disk;
  Status s = pager_.file().ReadAt(0, disk.data(), kPageSize);
  if (!s.ok()) return s;
  const Page* cached = nullptr;
  if (seen_header_ && pager_.Peek(0, &cached) && *cached == disk) return Status::OK();
  s = pager_.Forget();
  if (!s.ok()) return s;
  Changed();
  for (auto& tag : tags_) {
    Page header{};
    s = pager_.Read(tag->header_offset(), &header);
    if (!s.ok()) return s;
    tag->Reset(GetLE32(header.data() + cdx::kHdrRoot));
  }
  s = pager_.Read(0, &disk);
  seen_header_ = s.ok();
  return s;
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
    Page free_page{};
    s = pager_.Read(head, &free_page);
    if (!s.ok()) return s;
    std::uint32_t next = GetLE32(free_page.data());
    if (next != 0 && next != kNoPage && !pager_.ValidPage(next)) next = kNoPage;
    PutLE32(header.data() + cdx::kHdrFreeList, next);
    s = pager_.Write(0, header);
    if (!s.ok()) return s;
    pager_.Reused(head);
    *offset = head;
    return Status::OK();
  }
  *offset = pager_.Append(1);
  return Status::OK();
}

Status CdxFileImpl::Release(const std::vector<std::uint32_t>& pages) {
  for (std::uint32_t offset : pages) pager_.Free(offset);
  return Status::OK();
}

}  // namespace

Status CdxFile::Open(const std::string& host_path, bool writable, std::unique_ptr<CdxFile>* out,
                     vfs::Env* env) {
  auto file = std::make_unique<CdxFileImpl>();
  Status s = file->Init(host_path, writable, false, env);
  if (s.ok()) s = file->Load();
  if (!s.ok()) return s;
  *out = std::move(file);
  return Status::OK();
}

Status CdxFile::Create(const std::string& host_path, std::unique_ptr<CdxFile>* out, vfs::Env* env) {
  if (env == nullptr) env = vfs::Env::Default();
  // The empty file is written under a staged name and renamed into place, so
  // a process killed on the way never leaves an index without its directory.
  Status s = vfs::ReplaceFile(env, host_path, [&](vfs::File* staged) -> Status {
    auto file = std::make_unique<CdxFileImpl>();
    Status made = file->Init(staged->path(), true, false, env);
    if (made.ok()) made = file->CreateEmpty();
    if (made.ok()) made = file->Flush();
    return made;
  });
  if (!s.ok()) return s;
  return Open(host_path, true, out, env);
}

}  // namespace tov::engine
