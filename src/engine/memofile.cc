/*
 * Reads and writes memo files through a RawFile, keeping the header's block size and next free
 * block in memory from Open on. Readers find a memo by block number, and Length checks its run
 * against the header and the file size before any data is read. Write and WriteFrom ask Place
 * whether a memo goes in place or at the end, write the run, and after an append raise next_free_
 * in memory only. Flush writes the four header bytes once for many appends, and Repair raises them
 * to the file's end after a process stopped before flushing.
 */
#include "engine/memofile.h"

#include <algorithm>
#include <vector>

namespace tov::engine {

namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr std::uint32_t kNextFreeOffset = 0;
constexpr std::uint32_t kBlockSizeOffset = 6;

}  // namespace

Status MemoFile::Create(const std::string& path, std::uint32_t block_size, vfs::Env* env) {
  // The block size is stored in two bytes at offset 6, so it must fit 16 bits; 0 would divide by
  // zero.
  if (block_size == 0 || block_size > 0xFFFF) {
    return Status::InvalidArgument(path + ": memo block size out of range");
  }
  std::string header(kMemoHeaderSize, '\0');
  auto* h = reinterpret_cast<unsigned char*>(header.data());
  // First block after the header, rounded up: block size 64 gives 512 / 64 = 8; block size 100
  // gives (512 + 99) / 100 = 6, starting at byte 600.
  const std::uint32_t first = (kMemoHeaderSize + block_size - 1) / block_size;
  PutBE32(h + kNextFreeOffset, first);
  PutBE16(h + kBlockSizeOffset, static_cast<std::uint16_t>(block_size));
  return vfs::WriteFileAtomically(env != nullptr ? env : vfs::Env::Default(), path, header);
}

Status MemoFile::Open(const std::string& path, bool writable, std::unique_ptr<MemoFile>* out,
                      vfs::Env* env) {
  // Block size 0 is a placeholder until the header is read below.
  std::unique_ptr<MemoFile> m(new MemoFile(0));
  Status s = m->file_.Open(path, writable, false, env);
  if (!s.ok()) return s;
  std::uint64_t size = 0;
  s = m->file_.Size(&size);
  if (!s.ok()) return s;
  if (size < kMemoHeaderSize) {
    return Status::Corruption(path + ": memo file shorter than its 512-byte header");
  }
  unsigned char header[kMemoHeaderSize];
  s = m->file_.ReadAt(0, header, sizeof header);
  if (!s.ok()) return s;
  m->block_size_ = GetBE16(header + kBlockSizeOffset);
  // A zero block size would divide by zero in every block computation.
  if (m->block_size_ == 0) return Status::Corruption(path + ": memo block size is 0");
  // Taken as stored; Repair raises it when the file has grown past it.
  m->next_free_ = GetBE32(header + kNextFreeOffset);
  *out = std::move(m);
  return Status::OK();
}

std::uint64_t MemoFile::BlocksFor(std::uint64_t length) const {
  // Counts the 8-byte run header too: block size 64 and 100 bytes give (8 + 100 + 63) / 64 = 2
  // blocks; an empty memo still takes 1.
  return (kMemoBlockHeaderSize + length + block_size_ - 1) / block_size_;
}

Status MemoFile::Length(std::uint32_t block, std::uint32_t* length) const {
  const std::uint64_t first = (kMemoHeaderSize + block_size_ - 1) / block_size_;
  // Block 0, the empty pointer, is refused here as well, since the header fills the first blocks.
  if (block < first) {
    return Status::Corruption(path() + ": memo pointer " + std::to_string(block) +
                              " points into the header");
  }
  std::uint64_t size = 0;
  Status s = file_.Size(&size);
  if (!s.ok()) return s;
  const std::uint64_t offset = std::uint64_t{block} * block_size_;
  if (offset + kMemoBlockHeaderSize > size) {
    return Status::Corruption(path() + ": memo block " + std::to_string(block) +
                              " lies past the end of the file");
  }
  unsigned char head[kMemoBlockHeaderSize];
  s = file_.ReadAt(offset, head, sizeof head);
  if (!s.ok()) return s;
  // The type word at bytes 0 to 3 is not looked at, so every memo type is read alike.
  const std::uint32_t len = GetBE32(head + 4);
  // The sum is 64-bit, so a huge stored length cannot wrap around the size check.
  if (offset + kMemoBlockHeaderSize + len > size) {
    return Status::Corruption(path() + ": memo at block " + std::to_string(block) + " (" +
                              std::to_string(len) + " bytes) runs past the end of the file");
  }
  *length = len;
  return Status::OK();
}

Status MemoFile::Read(std::uint32_t block, std::uint32_t max, std::string* out) const {
  std::uint32_t len = 0;
  Status s = Length(block, &len);
  if (!s.ok()) return s;
  const std::uint32_t n = std::min(len, max);
  out->resize(n);
  if (n == 0) return Status::OK();
  return file_.ReadAt(std::uint64_t{block} * block_size_ + kMemoBlockHeaderSize, out->data(), n);
}

Status MemoFile::CopyTo(std::uint32_t block, std::FILE* out) const {
  std::uint32_t len = 0;
  Status s = Length(block, &len);
  if (!s.ok()) return s;
  // The buffer is at most 64 KiB; an empty memo gives an empty buffer and the loop never runs.
  std::vector<char> chunk(std::min<std::size_t>(kCopyChunk, len));
  std::uint64_t offset = std::uint64_t{block} * block_size_ + kMemoBlockHeaderSize;
  std::uint64_t left = len;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    s = file_.ReadAt(offset, chunk.data(), n);
    if (!s.ok()) return s;
    if (std::fwrite(chunk.data(), 1, n, out) != n) {
      return Status::IOError(path() + ": cannot write the memo's bytes to the target file");
    }
    offset += n;
    left -= n;
  }
  return Status::OK();
}

Status MemoFile::Place(std::uint32_t old_block, std::uint64_t length, std::uint32_t* block,
                       bool* append) {
  if (!file_.writable()) return Status::IOError(path() + ": memo file opened read-only");
  // The limit keeps header plus data within 32 bits.
  if (length > kMemoMaxLength) {
    return Status::InvalidArgument(path() + ": memo of " + std::to_string(length) +
                                   " bytes is too long");
  }
  if (old_block != 0) {
    std::uint32_t old_len = 0;
    // In place only when the new run needs no more blocks than the old: block size 64, old 100
    // bytes (2 blocks), new 120 bytes still 2 blocks; 121 bytes needs 3 and is appended. An old
    // pointer that fails Length is appended over.
    if (Length(old_block, &old_len).ok() && BlocksFor(length) <= BlocksFor(old_len)) {
      *block = old_block;
      *append = false;
      return Status::OK();
    }
  }
  // Append after whatever the file holds: a crash between writing a memo and
  // raising the next free block must not let the next memo overwrite it.
  std::uint64_t size = 0;
  Status s = file_.Size(&size);
  if (!s.ok()) return s;
  const std::uint64_t first = (kMemoHeaderSize + block_size_ - 1) / block_size_;
  // The largest of the header's next free block, the first block after the header and the file's
  // end rounded up: next free 20 with a 1400-byte file of 64-byte blocks gives ceil(21.875) = 22.
  std::uint64_t at =
      std::max<std::uint64_t>({next_free_, first, (size + block_size_ - 1) / block_size_});
  // Block numbers are stored in 32 bits, so the whole run must end below that.
  if (at + BlocksFor(length) > 0xFFFFFFFFu) {
    return Status::InvalidArgument(path() + ": memo file is full");
  }
  *block = static_cast<std::uint32_t>(at);
  *append = true;
  return Status::OK();
}

Status MemoFile::FinishAppend(std::uint32_t block, std::uint64_t length) {
  // Only in memory; Flush puts it on disk.
  next_free_ = static_cast<std::uint32_t>(block + BlocksFor(length));
  header_dirty_ = true;
  return Status::OK();
}

Status MemoFile::Flush() {
  if (!header_dirty_) return Status::OK();
  unsigned char next[4];
  PutBE32(next, next_free_);
  Status s = file_.WriteAt(kNextFreeOffset, next, sizeof next);
  // The flag stays set when the write fails, so a later Flush tries again.
  if (s.ok()) header_dirty_ = false;
  return s;
}

Status MemoFile::Repair() {
  // A read-only file is left as it is and counts as success.
  if (!file_.writable()) return Status::OK();
  std::uint64_t size = 0;
  Status s = file_.Size(&size);
  if (!s.ok()) return s;
  const std::uint64_t end = (size + block_size_ - 1) / block_size_;
  // Only ever raises the mark, and only when the block number fits 32 bits.
  if (end > next_free_ && end <= 0xFFFFFFFFu) {
    next_free_ = static_cast<std::uint32_t>(end);
    header_dirty_ = true;
  }
  // Also writes any raise still pending from earlier appends.
  return Flush();
}

Status MemoFile::Write(std::uint32_t old_block, std::string_view data, std::uint32_t* block) {
  bool append = false;
  Status s = Place(old_block, data.size(), block, &append);
  if (!s.ok()) return s;
  // Header and data go out in one buffer and one write.
  std::string run(kMemoBlockHeaderSize, '\0');
  PutBE32(reinterpret_cast<unsigned char*>(run.data()), kMemoTypeText);
  PutBE32(reinterpret_cast<unsigned char*>(run.data()) + 4,
          static_cast<std::uint32_t>(data.size()));
  run.append(data);
  s = file_.WriteAt(std::uint64_t{*block} * block_size_, run.data(), run.size());
  if (!s.ok()) return s;
  // next_free_ moves only after the run is on disk, so a failed write leaves the header mark
  // untouched.
  return append ? FinishAppend(*block, data.size()) : Status::OK();
}

Status MemoFile::WriteFrom(std::uint32_t old_block, std::FILE* in, std::uint64_t length,
                           std::uint32_t* block) {
  bool append = false;
  Status s = Place(old_block, length, block, &append);
  if (!s.ok()) return s;
  unsigned char head[kMemoBlockHeaderSize];
  PutBE32(head, kMemoTypeText);
  PutBE32(head + 4, static_cast<std::uint32_t>(length));
  std::uint64_t offset = std::uint64_t{*block} * block_size_;
  s = file_.WriteAt(offset, head, sizeof head);
  if (!s.ok()) return s;
  offset += kMemoBlockHeaderSize;
  std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, length)));
  std::uint64_t left = length;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    // The stream must supply exactly `length` bytes; a short read stops with IOError.
    if (std::fread(chunk.data(), 1, n, in) != n) {
      return Status::IOError(path() + ": the source file ended or failed while being stored");
    }
    s = file_.WriteAt(offset, chunk.data(), n);
    if (!s.ok()) return s;
    offset += n;
    left -= n;
  }
  return append ? FinishAppend(*block, length) : Status::OK();
}

}  // namespace tov::engine
