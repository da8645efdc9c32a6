// Tables (.dbf): a header, field descriptors and fixed-length records.
// Integers are little-endian.
//
// Header:
//   OFFSET  SIZE  DESCRIPTION
//      0      1   version: 0x03 no memo, 0xF5 FoxPro with .fpt memo file;
//                 0x30-0x32 Visual FoxPro (read only)
//      1      3   last update YY MM DD (YY = year mod 100)
//      4      4   number of records, deleted ones included
//      8      2   header length = offset of record 1
//     10      2   record length, deletion flag included
//     12     16   zero
//     28      1   table flags: 0x01 a compound index of the same name exists
//     29      1   code page mark (0x65: code page 866)
//     30      2   zero
//
// Field descriptor (32 bytes each from offset 32, list ended by 0x0D):
//   OFFSET  SIZE  DESCRIPTION
//      0     11   name, upper case, NUL padded
//     11      1   type letter C N F D L M (others are read raw)
//     12      4   displacement in the record (0 from some writers; we compute it)
//     16      1   width
//     17      1   decimals
//     18     14   zero
//
// Records follow at the header length: a deletion flag (' ' live, '*'
// deleted) and the fields, fixed width. The file ends with 0x1A. Memo fields
// hold a block number of the .fpt as 10 ASCII digits (blank for none); Visual
// FoxPro tables hold it as a 4-byte little-endian integer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fileio.h"
#include "engine/memofile.h"
#include "util/status.h"

namespace tov::engine {

inline constexpr std::uint8_t kVersionNoMemo = 0x03;
inline constexpr std::uint8_t kVersionFoxMemo = 0xF5;
inline constexpr std::uint8_t kFlagHasCdx = 0x01;
inline constexpr std::uint8_t kCodePage866 = 0x65;

// Byte offsets in the table header and in a field descriptor (see above),
// for the engine and for tools that read or mend the bytes themselves.
namespace dbf_layout {
inline constexpr std::size_t kDateOffset = 1;
inline constexpr std::size_t kCountOffset = 4;
inline constexpr std::size_t kHeaderLenOffset = 8;
inline constexpr std::size_t kRecordLenOffset = 10;
inline constexpr std::size_t kFlagsOffset = 28;
inline constexpr std::size_t kCodePageOffset = 29;
inline constexpr std::size_t kDescTypeOffset = 11;
inline constexpr std::size_t kDescDisplacementOffset = 12;
inline constexpr std::size_t kDescWidthOffset = 16;
inline constexpr std::size_t kDescDecOffset = 17;
inline constexpr std::size_t kFieldNameBytes = 11;
}  // namespace dbf_layout

inline constexpr std::size_t kTableHeaderSize = 32;
inline constexpr std::size_t kFieldDescSize = 32;
inline constexpr std::size_t kFieldNameMax = 10;
inline constexpr char kHeaderEnd = 0x0D;
inline constexpr char kFileEnd = 0x1A;
inline constexpr char kLiveFlag = ' ';
inline constexpr char kDeletedFlag = '*';
inline constexpr int kMemoPointerWidth = 10;

struct FieldSpec {
  std::string name;
  char type = 'C';
  int len = 0;
  int dec = 0;
};

struct Field {
  std::string name;  // upper case
  char type = 'C';
  std::uint32_t offset = 0;  // in the record, after the deletion flag
  std::uint16_t len = 0;
  std::uint8_t dec = 0;
  bool IsMemo() const { return type == 'M' || type == 'G' || type == 'P'; }
};

class Table {
 public:
  // Writes an empty table (and, when a field is a memo, an empty memo file
  // at memo_path). InvalidArgument for a field we would not write correctly.
  static Status Create(const std::string& path, const std::string& memo_path,
                       const std::vector<FieldSpec>& fields, vfs::Env* env = nullptr);
  // Opens a table. memo_path is used when the table has memo fields; a
  // missing or damaged memo file fails the open. A table we can read but not
  // fully represent (other versions, unknown field types) opens read-only
  // for writes: write_block() then says why.
  static Status Open(const std::string& path, const std::string& memo_path, bool writable,
                     std::unique_ptr<Table>* out, vfs::Env* env = nullptr);

  const std::string& path() const { return file_.path(); }
  std::uint8_t version() const { return version_; }
  std::uint8_t flags() const { return flags_; }
  // Records this object sees, appended ones not yet counted on disk
  // included.
  std::uint32_t record_count() const { return count_; }
  // Records the header on disk counts.
  std::uint32_t committed_count() const { return disk_count_; }
  std::uint16_t record_length() const { return record_len_; }
  const std::vector<Field>& fields() const { return fields_; }
  int FieldIndex(std::string_view name) const;  // case-insensitive; -1 if none
  MemoFile* memo() { return memo_.get(); }
  // Empty when the table may be written, else the reason it may not.
  const std::string& write_block() const { return write_block_; }

  // A blank record: every byte a blank.
  std::string BlankRecord() const { return std::string(record_len_, ' '); }
  Status ReadRecord(std::uint32_t rec, std::string* out) const;
  Status WriteRecord(std::uint32_t rec, std::string_view data);
  // Writes `bytes` at `offset` inside record rec (deletion flag = offset 0).
  Status WritePart(std::uint32_t rec, std::size_t offset, std::string_view bytes);
  // Writes a record after the last one and the end marker after it, in one
  // write; the header count on disk is raised only by Flush (CommitAppend),
  // so a crash in between leaves a table every reader opens, holding the
  // records counted before.
  Status AppendRecord(std::string_view data, std::uint32_t* rec);
  // Writes the header's count (and date) when records were appended since
  // the last flush: one write for any number of appends.
  Status Flush();
  Status CommitAppend() { return Flush(); }
  // The bytes of the record that the next append will write over, when a
  // write cut short (a killed process) left a whole one there past the
  // counted records; *present is false when the file ends before it.
  Status ReadLeftover(std::string* out, bool* present) const;
  // Cuts the file back to the records counted on disk and the end marker:
  // the undo of appends whose count was never written.
  Status DropUncounted();
  Status Sync() { return file_.Sync(); }
  Status SetFlag(std::uint8_t flag, bool on);

  // The header lock and record locks of shared use (engine/locks.h),
  // waiting until granted.
  Status LockHeader(bool exclusive) const;
  void UnlockHeader() const;
  Status LockRecord(std::uint32_t rec) const;
  void UnlockRecord(std::uint32_t rec) const;

  // The memo block a record's field points at (0 for none); Corruption for a
  // pointer that is not a number.
  Status MemoBlock(std::string_view record, const Field& f, std::uint32_t* block) const;
  // The field bytes that point at `block` (blanks for 0).
  std::string MemoPointer(std::uint32_t block, const Field& f) const;

 private:
  Table() = default;
  Status CheckWritable() const;
  Status TouchHeader();
  std::uint64_t RecordOffset(std::uint32_t rec) const {
    return header_len_ + std::uint64_t{rec - 1} * record_len_;
  }

  RawFile file_;
  std::unique_ptr<MemoFile> memo_;
  std::uint8_t version_ = 0;
  std::uint8_t flags_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t disk_count_ = 0;  // the count in the header on disk
  std::uint16_t header_len_ = 0;
  std::uint16_t record_len_ = 0;
  std::vector<Field> fields_;
  bool binary_memo_ = false;
  bool touched_ = false;
  std::string append_buf_;  // a record and the end marker, written at once
  std::string write_block_;
};

}  // namespace tov::engine
