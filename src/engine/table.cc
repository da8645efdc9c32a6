/*
 * Creates, opens and edits .dbf tables through a RawFile. Open reads the fixed header, checks
 * header length, field widths and record count against each other and the file size, records in
 * write_block_ why the table may not be written, and opens the memo file when a field needs it.
 * Every change calls CheckWritable first, so any such reason refuses all writes. Appends raise
 * count_ in memory only: Flush writes the count and date to the header, while DropUncounted
 * returns to the last flushed count and cuts the file. Memo pointers are read and written either
 * as 4 binary bytes or as blank-padded decimal.
 */
#include "engine/table.h"

#include <cstdio>
#include <ctime>

#include "engine/journal.h"
#include "engine/locks.h"
#include "util/casemap.h"

namespace tov::engine {

namespace {

using namespace dbf_layout;  // NOLINT(google-build-using-namespace)

constexpr int kMaxCharWidth = 254;
constexpr int kMaxNumWidth = 20;
constexpr int kDateWidth = 8;
constexpr int kYearsPerCentury = 100;
constexpr int kTmYearBase = 1900;
constexpr std::uint32_t kMaxRecordLength = 0xFFFF;

// Versions in this range keep 4-byte binary memo pointers.
bool IsVisualFox(std::uint8_t version) { return version >= 0x30 && version <= 0x32; }

char UpperAscii(char c) { return AsciiUpper(c); }

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

void Today(unsigned char* ymd) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_year counts from 1900; adding 1900 and taking the remainder by 100 keeps the year's last
  // two digits.
  ymd[0] = static_cast<unsigned char>((tm.tm_year + kTmYearBase) % kYearsPerCentury);
  ymd[1] = static_cast<unsigned char>(tm.tm_mon + 1);
  ymd[2] = static_cast<unsigned char>(tm.tm_mday);
}

// Returns an empty string when the spec is valid, otherwise the reason.
std::string CheckSpec(const FieldSpec& f) {
  if (f.name.empty() || f.name.size() > kFieldNameMax)
    return "field name must have 1 to 10 characters";
  const char first = UpperAscii(f.name[0]);
  if (first < 'A' || first > 'Z') return "field name must begin with a letter";
  for (char c : f.name) {
    const char u = UpperAscii(c);
    if (!((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_')) {
      return "field name may hold letters, digits and '_' only";
    }
  }
  switch (UpperAscii(f.type)) {
    case 'C':
      if (f.len < 1 || f.len > kMaxCharWidth || f.dec != 0)
        return "character width must be 1 to 254";
      return {};
    case 'N':
      // Leaves room for the point and a digit: width 5 allows up to 3 decimals, 4 is refused; no
      // decimals is always allowed.
      if (f.len < 1 || f.len > kMaxNumWidth || f.dec < 0 || (f.dec > 0 && f.dec > f.len - 2)) {
        return "numeric width must be 1 to 20 with room for the decimals";
      }
      return {};
    case 'D':
      return f.len == kDateWidth && f.dec == 0 ? "" : "date width must be 8";
    case 'L':
      return f.len == 1 && f.dec == 0 ? "" : "logical width must be 1";
    case 'M':
      return f.len == kMemoPointerWidth && f.dec == 0 ? "" : "memo width must be 10";
    default:
      return std::string("field type '") + f.type + "' is not supported";
  }
}

// The header and record lengths a table header gives, checked against each
// other and the file size before the field descriptors are read.
Status CheckLengths(const std::string& path, std::uint64_t size, std::uint16_t header_len,
                    std::uint16_t record_len) {
  // The header must hold the fixed part plus at least one descriptor and cannot be longer than the
  // file.
  if (header_len < kTableHeaderSize + kFieldDescSize || header_len > size) {
    return Status::Corruption(path + ": header length " + std::to_string(header_len) +
                              " is impossible for a file of " + std::to_string(size) + " bytes");
  }
  // The record length counts the deletion flag, so one field of width 1 gives the minimum of 2.
  if (record_len < 2) {
    return Status::Corruption(path + ": record length " + std::to_string(record_len) +
                              " is impossible");
  }
  return Status::OK();
}

// The fields described in a header image, their widths summing to the
// record length (after the deletion flag).
Status ReadFields(const std::string& path, const std::string& header, std::uint16_t record_len,
                  std::vector<Field>* fields) {
  const auto* h = reinterpret_cast<const unsigned char*>(header.data());
  // Byte 0 of each record is the deletion flag, so the first field starts at 1.
  std::uint32_t offset = 1;
  // Descriptors run until the 0x0D terminator or the header's end; some
  // writers put more bytes after the terminator (a back-link, a 0x00).
  for (std::size_t pos = kTableHeaderSize;
       pos + kFieldDescSize <= header.size() && h[pos] != static_cast<unsigned char>(kHeaderEnd);
       pos += kFieldDescSize) {
    Field f;
    const unsigned char* d = h + pos;
    std::size_t name_len = 0;
    while (name_len < kFieldNameBytes && d[name_len] != 0) ++name_len;
    f.name = UpperAscii(std::string_view(reinterpret_cast<const char*>(d), name_len));
    f.type = UpperAscii(static_cast<char>(d[kDescTypeOffset]));
    // Offsets are built by summing widths; the displacement stored in each descriptor is not read.
    f.len = d[kDescWidthOffset];
    f.dec = d[kDescDecOffset];
    f.offset = offset;
    if (f.len == 0) return Status::Corruption(path + ": field " + f.name + " has width 0");
    offset += f.len;
    fields->push_back(std::move(f));
  }
  if (fields->empty()) return Status::Corruption(path + ": the header describes no fields");
  // Widths 10 and 8 end at offset 19, so the header must give record length 19.
  if (offset != record_len) {
    return Status::Corruption(path + ": record length " + std::to_string(record_len) +
                              " does not match the fields (" + std::to_string(offset) + ")");
  }
  return Status::OK();
}

// Corruption when the file is too short for the records the header counts.
Status CheckRecordCount(const std::string& path, std::uint64_t size, std::uint16_t header_len,
                        std::uint16_t record_len, std::uint32_t count) {
  // 64-bit so a large count cannot wrap: header 97, record 19 and 3 records need 97 + 57 = 154
  // bytes.
  const std::uint64_t needed = header_len + std::uint64_t{count} * record_len;
  if (needed > size) {
    return Status::Corruption(path + ": truncated: the header announces " + std::to_string(count) +
                              " records, the file holds " +
                              std::to_string((size - header_len) / record_len));
  }
  return Status::OK();
}

// Why a table of this version and these fields may not be written (empty
// when it may): the first field this program cannot write, overridden by a
// version it does not write. *has_memo tells whether a field keeps its value
// in the memo file.
std::string WriteBlock(const std::string& path, std::uint8_t version,
                       const std::vector<Field>& fields, bool* has_memo) {
  const bool visual = IsVisualFox(version);
  std::string block;
  for (const Field& f : fields) {
    switch (f.type) {
      case 'C':
      case 'N':
      case 'F':
      case 'D':
      case 'L':
        break;
      case 'M':
        *has_memo = true;
        // Visual tables are exempt from the width check; their memo pointers may be binary.
        if (!visual && f.len != kMemoPointerWidth && block.empty()) {
          block = path + ": memo field " + f.name + " has an unknown pointer width";
        }
        break;
      case 'G':
      // G and P still count as memo fields for opening the memo file, then fall through to be
      // refused for writing.
      case 'P':
        *has_memo = true;
        [[fallthrough]];
      default:
        // Keeps only the first unwritable field's reason.
        if (block.empty()) {
          block = path + ": field " + f.name + " of type '" + std::string(1, f.type) +
                  "' cannot be written by this program";
        }
    }
  }
  // Only the two version bytes this program writes are writable; any other replaces the field
  // reason.
  if (version != kVersionNoMemo && version != kVersionFoxMemo) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", version);
    block = path + ": tables of version " + hex + " are opened read-only";
  }
  return block;
}

}  // namespace

Status Table::Create(const std::string& path, const std::string& memo_path,
                     const std::vector<FieldSpec>& fields, vfs::Env* env) {
  if (env == nullptr) env = vfs::Env::Default();
  if (fields.empty()) return Status::InvalidArgument(path + ": a table needs at least one field");
  // Starts at 1 for the deletion flag.
  std::uint32_t record_len = 1;
  bool has_memo = false;
  std::vector<std::string> names;
  for (const FieldSpec& f : fields) {
    const std::string why = CheckSpec(f);
    if (!why.empty()) return Status::InvalidArgument(path + ": field " + f.name + ": " + why);
    const std::string name = UpperAscii(f.name);
    // Names are compared after upper-casing, so "name" and "NAME" count as the same field.
    for (const std::string& n : names) {
      if (n == name) return Status::InvalidArgument(path + ": field " + name + " given twice");
    }
    names.push_back(name);
    record_len += static_cast<std::uint32_t>(f.len);
    has_memo = has_memo || UpperAscii(f.type) == 'M';
  }
  // The record length is stored in 16 bits.
  if (record_len > kMaxRecordLength) return Status::InvalidArgument(path + ": record too long");
  // The extra 1 is the descriptor terminator; the image is one byte longer again for the
  // end-of-file marker after the header.
  const std::size_t header_len = kTableHeaderSize + kFieldDescSize * fields.size() + 1;
  std::string image(header_len + 1, '\0');
  auto* h = reinterpret_cast<unsigned char*>(image.data());
  h[0] = has_memo ? kVersionFoxMemo : kVersionNoMemo;
  Today(h + kDateOffset);
  PutLE32(h + kCountOffset, 0);
  PutLE16(h + kHeaderLenOffset, static_cast<std::uint16_t>(header_len));
  PutLE16(h + kRecordLenOffset, static_cast<std::uint16_t>(record_len));
  h[kCodePageOffset] = kCodePage866;
  std::uint32_t displacement = 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    unsigned char* d = h + kTableHeaderSize + i * kFieldDescSize;
    // Copies at most kFieldNameMax bytes; the rest of the name stays zero, which ReadFields takes
    // as the name's end.
    names[i].copy(reinterpret_cast<char*>(d), kFieldNameMax);
    d[kDescTypeOffset] = static_cast<unsigned char>(UpperAscii(fields[i].type));
    PutLE32(d + kDescDisplacementOffset, displacement);
    d[kDescWidthOffset] = static_cast<unsigned char>(fields[i].len);
    d[kDescDecOffset] = static_cast<unsigned char>(fields[i].dec);
    displacement += static_cast<std::uint32_t>(fields[i].len);
  }
  image[header_len - 1] = kHeaderEnd;
  image[header_len] = kFileEnd;
  // The memo file is written before the table, so a table that exists always has its memo file.
  if (has_memo) {
    Status s = MemoFile::Create(memo_path, kDefaultMemoBlockSize, env);
    if (!s.ok()) return s;
  }
  // A journal left by an earlier table of this name does not describe the
  // new one.
  Status gone = env->Remove(JournalPath(path));
  if (!gone.ok()) return gone;
  // The table appears whole or not at all, so a process stopped half-way
  // never leaves a table that exists but cannot be opened.
  return vfs::WriteFileAtomically(env, path, image);
}

Status Table::Open(const std::string& path, const std::string& memo_path, bool writable,
                   std::unique_ptr<Table>* out, vfs::Env* env) {
  std::unique_ptr<Table> t(new Table());
  Status s = t->file_.Open(path, writable, false, env);
  if (!s.ok()) return s;
  std::uint64_t size = 0;
  s = t->file_.Size(&size);
  if (!s.ok()) return s;
  if (size < kTableHeaderSize) return Status::Corruption(path + ": shorter than a table header");
  unsigned char head[kTableHeaderSize];
  s = t->file_.ReadAt(0, head, sizeof head);
  if (!s.ok()) return s;
  t->version_ = head[0];
  t->count_ = GetLE32(head + kCountOffset);
  // Matching the header's count, so Flush writes only after appends.
  t->disk_count_ = t->count_;
  t->header_len_ = GetLE16(head + kHeaderLenOffset);
  t->record_len_ = GetLE16(head + kRecordLenOffset);
  t->flags_ = head[kFlagsOffset];
  s = CheckLengths(path, size, t->header_len_, t->record_len_);
  if (!s.ok()) return s;
  std::string header(t->header_len_, '\0');
  s = t->file_.ReadAt(0, header.data(), header.size());
  if (!s.ok()) return s;
  s = ReadFields(path, header, t->record_len_, &t->fields_);
  if (!s.ok()) return s;
  s = CheckRecordCount(path, size, t->header_len_, t->record_len_, t->count_);
  if (!s.ok()) return s;

  bool has_memo = false;
  t->write_block_ = WriteBlock(path, t->version_, t->fields_, &has_memo);
  const bool visual = IsVisualFox(t->version_);
  t->binary_memo_ = visual;
  if (has_memo && (t->version_ == kVersionFoxMemo || visual)) {
    // The memo file is writable only when the table may be written too.
    s = MemoFile::Open(memo_path, writable && t->write_block_.empty(), &t->memo_, env);
    if (!s.ok()) return s;
  }
  // Set last, so a version or field reason found above is the one reported.
  if (!writable && t->write_block_.empty()) t->write_block_ = path + ": opened read-only";
  *out = std::move(t);
  return Status::OK();
}

int Table::FieldIndex(std::string_view name) const {
  const std::string want = UpperAscii(name);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == want) return static_cast<int>(i);
  }
  return -1;
}

Status Table::CheckWritable() const {
  if (!write_block_.empty()) return Status::NotSupported(write_block_);
  return Status::OK();
}

Status Table::ReadRecord(std::uint32_t rec, std::string* out) const {
  // Records are numbered from 1 to count_.
  if (rec < 1 || rec > count_) {
    return Status::InvalidArgument(path() + ": no record " + std::to_string(rec));
  }
  out->resize(record_len_);
  return file_.ReadAt(RecordOffset(rec), out->data(), record_len_);
}

Status Table::TouchHeader() {
  // The header date is written at most once per open table.
  if (touched_) return Status::OK();
  unsigned char ymd[3];
  Today(ymd);
  Status s = file_.WriteAt(kDateOffset, ymd, sizeof ymd);
  if (s.ok()) touched_ = true;
  return s;
}

Status Table::WriteRecord(std::uint32_t rec, std::string_view data) {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  if (data.size() != record_len_ || rec < 1 || rec > count_) {
    return Status::InvalidArgument(path() + ": bad record write");
  }
  s = file_.WriteAt(RecordOffset(rec), data.data(), data.size());
  if (!s.ok()) return s;
  return TouchHeader();
}

Status Table::WritePart(std::uint32_t rec, std::size_t offset, std::string_view bytes) {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  if (offset + bytes.size() > record_len_ || rec < 1 || rec > count_) {
    return Status::InvalidArgument(path() + ": bad record write");
  }
  s = file_.WriteAt(RecordOffset(rec) + offset, bytes.data(), bytes.size());
  if (!s.ok()) return s;
  return TouchHeader();
}

Status Table::AppendRecord(std::string_view data, std::uint32_t* rec) {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  if (data.size() != record_len_) return Status::InvalidArgument(path() + ": bad record length");
  // The count is 32 bits.
  if (count_ == 0xFFFFFFFFu) return Status::InvalidArgument(path() + ": table full");
  const std::uint32_t n = count_ + 1;
  append_buf_.assign(data);
  // The record and the end-of-file marker go out in one write; the next append overwrites the
  // marker.
  append_buf_.push_back(kFileEnd);
  s = file_.WriteAt(RecordOffset(n), append_buf_.data(), append_buf_.size());
  if (!s.ok()) return s;
  // Only in memory until Flush.
  ++count_;
  *rec = n;
  return Status::OK();
}

Status Table::ReadLeftover(std::string* out, bool* present) const {
  *present = false;
  std::uint64_t size = 0;
  Status s = file_.Size(&size);
  if (!s.ok()) return s;
  // The slot after the last counted record, where an append that was never flushed would lie.
  const std::uint64_t offset = RecordOffset(count_ + 1);
  // No complete record there: *present stays false and the result is OK.
  if (size < offset + record_len_) return Status::OK();
  out->resize(record_len_);
  s = file_.ReadAt(offset, out->data(), record_len_);
  if (s.ok()) *present = true;
  return s;
}

Status Table::Flush() {
  // Nothing appended since Open or the last Flush, so neither count nor date is written.
  if (count_ == disk_count_) return Status::OK();
  Status s = CheckWritable();
  if (!s.ok()) return s;
  // One buffer spans the header from the date to the header length, covering the date and the
  // record count in one write.
  unsigned char head[kHeaderLenOffset - kDateOffset];
  Today(head);
  PutLE32(head + (kCountOffset - kDateOffset), count_);
  s = file_.WriteAt(kDateOffset, head, sizeof head);
  if (!s.ok()) return s;
  disk_count_ = count_;
  touched_ = true;
  return Status::OK();
}

Status Table::DropUncounted() {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  count_ = disk_count_;
  // Marks the end right after the last flushed record and cuts everything after the marker.
  const std::uint64_t end = RecordOffset(count_ + 1);
  s = file_.WriteAt(end, &kFileEnd, 1);
  if (!s.ok()) return s;
  return file_.Truncate(end + 1);
}

Status Table::SetFlag(std::uint8_t flag, bool on) {
  Status s = CheckWritable();
  if (!s.ok()) return s;
  const std::uint8_t value = on ? (flags_ | flag) : (flags_ & ~flag);
  // An unchanged flag byte is not written.
  if (value == flags_) return Status::OK();
  s = file_.WriteAt(kFlagsOffset, &value, 1);
  if (s.ok()) flags_ = value;
  return s;
}

Status Table::MemoBlock(std::string_view record, const Field& f, std::uint32_t* block) const {
  *block = 0;
  if (f.offset + f.len > record.size()) return Status::InvalidArgument(path() + ": bad field");
  const std::string_view raw = record.substr(f.offset, f.len);
  // Binary pointers are little-endian and only for 4-byte fields of binary-memo versions.
  if (binary_memo_ && f.len == 4) {
    *block = GetLE32(reinterpret_cast<const unsigned char*>(raw.data()));
    return Status::OK();
  }
  std::uint64_t value = 0;
  bool digits = false;
  // Blanks and NULs before the digits are skipped and end the number after them: "        42"
  // gives 42, all blanks give 0, "4 2" gives 4.
  for (char c : raw) {
    if (c == ' ' || c == '\0') {
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '9') {
      return Status::Corruption(path() + ": memo pointer of field " + f.name + " is not a number");
    }
    digits = true;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // value is 64-bit and checked after each digit, so it cannot wrap before exceeding 32 bits.
    if (value > 0xFFFFFFFFu) {
      return Status::Corruption(path() + ": memo pointer of field " + f.name + " is too large");
    }
  }
  *block = static_cast<std::uint32_t>(value);
  return Status::OK();
}

std::string Table::MemoPointer(std::uint32_t block, const Field& f) const {
  if (binary_memo_ && f.len == 4) {
    std::string raw(4, '\0');
    PutLE32(reinterpret_cast<unsigned char*>(raw.data()), block);
    return raw;
  }
  // Block 0 means no memo and is written as blanks.
  if (block == 0) return std::string(f.len, ' ');
  std::string digits = std::to_string(block);
  if (digits.size() >= f.len) return digits.substr(digits.size() - f.len);
  // Right-aligned: width 10 and block 42 give 8 blanks and "42".
  return std::string(f.len - digits.size(), ' ') + digits;
}

Status Table::LockHeader(bool exclusive) const {
  return file_.Lock(kHeaderLockOffset, kLockLength, exclusive);
}

void Table::UnlockHeader() const { file_.Unlock(kHeaderLockOffset, kLockLength); }

Status Table::LockRecord(std::uint32_t rec) const {
  // Record locks are always exclusive; each lies one byte below the header lock per record number,
  // so record 1 is at 0x7FFFFFFD.
  return file_.Lock(RecordLockOffset(rec), kLockLength, true);
}

void Table::UnlockRecord(std::uint32_t rec) const {
  file_.Unlock(RecordLockOffset(rec), kLockLength);
}

}  // namespace tov::engine
