#include "base/records.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "memo/memo.h"
#include "util/str.h"
#include "workarea/dbapi.h"

namespace tov {
namespace {

// Plain fields copied as stored, in the order they are written.
constexpr std::string_view kPlainFields[] = {"FROM", "ADDR", "DATE", "APDATE", "SUBJ"};
constexpr std::string_view kProjectField = "PROJECT";
constexpr std::string_view kNewField = "NEW";
constexpr std::string_view kTextField = "TEXT";
constexpr std::string_view kAttachField = "ATTACHME";
constexpr std::string_view kCountField = "MSGCOUNT";

// Tag whose first record InsertRecord may reuse (the description tag of the
// main table).
constexpr int kReuseOrder = 1;

// Copies one field as stored from area `from` to area `to`, skipping a field
// that either side lacks. Leaves `to` current.
void CopyField(int from, int to, std::string_view name) {
  SelectArea(from);
  const bool in_source = FieldExists(name);
  std::string value = in_source ? Cut(FieldGet(name)) : std::string();
  SelectArea(to);
  if (in_source && FieldExists(name)) FieldPut(name, value);
}

// The attachment's name as the target keeps it: the part after the last
// backslash, in upper case.
std::string AttachmentName(std::string_view project) {
  const std::string name = AllTrim(project);
  const int pos = RAT('\\', name);
  return Upper(pos == 0 ? name : SubStr(name, pos + 1, static_cast<int>(kMaxStr)));
}

}  // namespace

void InsertRecord() {
  const int last_order = IndexCurrentOrder();
  SetOrderTo(kReuseOrder);
  SetDeleted(false);
  GoTop();
  if (!dEOF() && Deleted()) {
    Recall();
    ClearRecord();
  } else {
    ClearRecord();
    Append();
  }
  SetOrderTo(last_order);
  SetDeleted(true);
  Replace();
}

bool Copy1Record(int TargetArea, std::string* problem, std::string_view new_flag) {
  const int old_area = CurrentArea();
  const std::uint32_t source_rec = RecNo();
  std::string trouble;

  SelectArea(TargetArea);
  const std::uint32_t count_before = RecCount();
  const std::string refusal = WriteRefusal();
  if (!refusal.empty()) {
    SelectArea(old_area);
    Go(source_rec);
    if (problem != nullptr) *problem = "its area's table cannot be changed (" + refusal + ")";
    return false;
  }
  ClearRecord();
  Append();

  for (std::string_view name : kPlainFields) CopyField(old_area, TargetArea, name);

  // PROJECT: blank when the source has none; written only where it exists.
  SelectArea(old_area);
  const std::string project = FieldExists(kProjectField) ? Cut(FieldGet(kProjectField)) : "";
  SelectArea(TargetArea);
  if (FieldExists(kProjectField)) FieldPut(kProjectField, project);

  CopyField(old_area, TargetArea, kNewField);
  if (!new_flag.empty() && FieldExists(kNewField)) FieldPut(kNewField, new_flag);

  // TEXT: unpacked from the source and packed again. A source without the
  // field has an empty text (the buffer may still hold the previous one).
  SelectArea(old_area);
  if (FieldExists(kTextField)) {
    ReadMemo(kTextField);
    // A stream that does not unpack to its end (cut, damaged, or longer than
    // the buffer can read) would be stored as a shortened text.
    if (ZResult != 0 && MemoSize(kTextField) > 0) trouble = "its text cannot be unpacked whole";
  } else {
    Memo_Size = 0;
  }
  SelectArea(TargetArea);
  if (trouble.empty() && Memo_Size > 0 && FieldExists(kTextField) && !WriteMemo(kTextField)) {
    const bool fits = ZResult == 0 && Memo_PackSize <= static_cast<std::int32_t>(kMaxMemoSize);
    trouble = fits ? "its text could not be stored (" + EngineError() + ")"
                   : "its text does not fit once packed";
  }

  // ATTACHME: the stored bytes move memo to memo, whatever their size.
  SelectArea(old_area);
  const std::uint32_t att_size =
      trouble.empty() && FieldExists(kAttachField) ? MemoSize(kAttachField) : 0;
  if (att_size != 0) {
    std::vector<std::uint8_t> bytes;
    std::int32_t got = 0;
    if (att_size <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      bytes.resize(att_size);
      got = static_cast<std::int32_t>(att_size);
      MemoLoad(kAttachField, bytes.data(), got);
    }
    SelectArea(TargetArea);
    if (FieldExists(kAttachField)) {
      if (got <= 0 || static_cast<std::uint32_t>(got) != att_size) {
        trouble = "its attachment could not be read";
      } else {
        ClearEngineError();
        MemoSave(kAttachField, bytes.data(), got);
        if (!EngineError().empty()) {
          trouble = "its attachment could not be stored (" + EngineError() + ")";
        } else if (FieldExists(kProjectField)) {
          FieldPut(kProjectField, AttachmentName(project));
        }
      }
    }
  }

  // The record is written only when all of it is there; the outcome is read
  // from the table (the record count), not from the attempt.
  SelectArea(TargetArea);
  if (trouble.empty()) {
    ClearEngineError();
    Replace();
    if (RecCount() != count_before + 1) {
      trouble = "it could not be written";
      if (!EngineError().empty()) trouble += " (" + EngineError() + ")";
    }
  } else {
    CancelAppend();
  }
  SelectArea(old_area);
  Go(source_rec);
  if (problem != nullptr) *problem = trouble;
  return trouble.empty();
}

bool UpdateMsgCounter(std::int16_t AddNum) {
  if (!WriteRefusal().empty()) return false;
  std::int64_t value = std::int64_t{IntegerGet(kCountField)} + AddNum;
  if (value < 0) value = 0;
  const std::int64_t top = std::numeric_limits<std::int32_t>::max();
  if (value > top) value = top;
  ClearEngineError();
  IntegerPut(kCountField, static_cast<std::int32_t>(value));
  Replace();
  return EngineError().empty();
}

}  // namespace tov
