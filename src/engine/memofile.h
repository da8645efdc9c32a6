// Memo files (.fpt): a 512-byte header and runs of fixed-size blocks, one run
// per stored memo. All integers are big-endian.
//
// Header:
//   OFFSET  SIZE  DESCRIPTION
//      0      4   next free block (where the next memo is appended), BE
//      4      2   zero
//      6      2   block size in bytes, BE (64 when we create the file)
//      8    504   zero (other writers leave their name or other bytes here)
//
// Memo block run (starts at block * block size):
//   OFFSET  SIZE  DESCRIPTION
//      0      4   type, BE: 1 text (we write 1 for every M field), 0 picture,
//                 2 object; every type is read the same way
//      4      4   data length in bytes, BE, header not included
//      8      n   the data, unchanged
// A memo of n bytes takes ceil((8 + n) / block size) blocks. Block numbers
// count from the start of the file, so the first free one follows the header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "engine/fileio.h"
#include "util/status.h"

namespace tov::engine {

inline constexpr std::uint32_t kMemoHeaderSize = 512;
inline constexpr std::uint32_t kMemoBlockHeaderSize = 8;
inline constexpr std::uint32_t kDefaultMemoBlockSize = 64;
inline constexpr std::uint32_t kMemoTypeText = 1;
inline constexpr std::uint32_t kMemoMaxLength = 0xFFFFFFFFu - kMemoBlockHeaderSize;

class MemoFile {
 public:
  // Writes an empty memo file: the header alone, next free block after it.
  static Status Create(const std::string& path, std::uint32_t block_size = kDefaultMemoBlockSize,
                       vfs::Env* env = nullptr);
  // Opens an existing file; Corruption when the header is short or its block
  // size is 0.
  static Status Open(const std::string& path, bool writable, std::unique_ptr<MemoFile>* out,
                     vfs::Env* env = nullptr);

  std::uint32_t block_size() const { return block_size_; }
  std::uint32_t next_free() const { return next_free_; }
  const std::string& path() const { return file_.path(); }

  // Data length of the memo at `block`; Corruption when the block lies in the
  // header or the memo runs past the end of the file.
  Status Length(std::uint32_t block, std::uint32_t* length) const;
  // Reads at most `max` bytes of the memo at `block` into *out.
  Status Read(std::uint32_t block, std::uint32_t max, std::string* out) const;
  // Copies the memo at `block` to an open stdio stream in pieces.
  Status CopyTo(std::uint32_t block, std::FILE* out) const;

  // Stores data as a text memo. When old_block names this record's current
  // memo and the new data fits its run of blocks, the run is rewritten in
  // place; otherwise the memo is appended. *block gets the memo's block.
  Status Write(std::uint32_t old_block, std::string_view data, std::uint32_t* block);
  // The same, with `length` bytes read from a stdio stream in pieces.
  Status WriteFrom(std::uint32_t old_block, std::FILE* in, std::uint64_t length,
                   std::uint32_t* block);

  // Memos are written at once; the header's next free block only here (one
  // write for any number of appended memos). Until then a new memo is placed
  // after the end of the file, so nothing is ever written over.
  Status Flush();
  // Raises the next free block to the end of the file, after a process that
  // appended memos stopped before its flush.
  Status Repair();
  Status Sync() { return file_.Sync(); }

 private:
  explicit MemoFile(std::uint32_t block_size) : block_size_(block_size) {}
  std::uint64_t BlocksFor(std::uint64_t length) const;
  // Where a memo of `length` bytes goes: in place or at the end.
  Status Place(std::uint32_t old_block, std::uint64_t length, std::uint32_t* block, bool* append);
  Status FinishAppend(std::uint32_t block, std::uint64_t length);

  RawFile file_;
  std::uint32_t block_size_;
  std::uint32_t next_free_ = 0;
  bool header_dirty_ = false;
};

}  // namespace tov::engine
