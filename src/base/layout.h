// The field layout of the base's tables, written once: the main table (one
// record per area), a work table (one record per snippet), the update
// packet (a work table with the area's identifier and description added),
// and the index tags of the main and work tables.
//
// Header only and free of other project headers, so the packer, the
// checker, the tests and the benchmarks take the same layout the base
// creates its tables with.
#pragma once

#include <cstddef>
#include <iterator>

namespace tov {

struct FieldDef {
  const char* name;  // empty name ends the table
  char type;         // 'C', 'N', 'D', 'M', 'L'
  int len;
  int dec;
};

// An index tag of the base's tables: its name (as stored, upper case) and key.
struct TagDef {
  const char* name;
  const char* expression;
};

namespace layout {

// Widths of the fields, as stored.
inline constexpr int kAreaDescrWidth = 69;  // main table's AREA
inline constexpr int kAreaIdWidth = 8;      // FILENAME: the area's identifier
inline constexpr int kLastReadWidth = 6;
inline constexpr int kLastOrderWidth = 1;
inline constexpr int kMsgCountWidth = 10;
inline constexpr int kFromWidth = 25;
inline constexpr int kAddrWidth = 35;
inline constexpr int kSubjWidth = 52;
inline constexpr int kDateWidth = 8;  // YYYYMMDD
inline constexpr int kProjectWidth = 12;
inline constexpr int kMemoWidth = 10;  // block number of a memo field
inline constexpr int kLogicalWidth = 1;
// The packet's AREA: the area's description as the packet carries it.
inline constexpr int kPacketAreaDescrWidth = 52;

// Names of the fields the programs address by name.
inline constexpr char kAreaIdField[] = "FILENAME";
inline constexpr char kAreaDescrField[] = "AREA";

}  // namespace layout

// The main table; the empty name closes it.
inline constexpr FieldDef MainStruct[6] = {
    {"AREA", 'C', layout::kAreaDescrWidth, 0},    {"FILENAME", 'C', layout::kAreaIdWidth, 0},
    {"LASTREAD", 'N', layout::kLastReadWidth, 0}, {"LASTORDER", 'N', layout::kLastOrderWidth, 0},
    {"MSGCOUNT", 'N', layout::kMsgCountWidth, 0}, {"", 'C', 0, 0},
};

// A work table; the empty name closes it.
inline constexpr FieldDef WorkFields[10] = {
    {"FROM", 'C', layout::kFromWidth, 0},   {"ADDR", 'C', layout::kAddrWidth, 0},
    {"SUBJ", 'C', layout::kSubjWidth, 0},   {"DATE", 'D', layout::kDateWidth, 0},
    {"APDATE", 'D', layout::kDateWidth, 0}, {"PROJECT", 'C', layout::kProjectWidth, 0},
    {"TEXT", 'M', layout::kMemoWidth, 0},   {"ATTACHME", 'M', layout::kMemoWidth, 0},
    {"NEW", 'L', layout::kLogicalWidth, 0}, {"", 'C', 0, 0},
};

// The packet: the work table's fields followed by these two.
inline constexpr FieldDef kPacketExtraFields[2] = {
    {layout::kAreaIdField, 'C', layout::kAreaIdWidth, 0},
    {layout::kAreaDescrField, 'C', layout::kPacketAreaDescrWidth, 0},
};
inline constexpr std::size_t kWorkFieldCount = std::size(WorkFields) - 1;
inline constexpr std::size_t kPacketFieldCount = kWorkFieldCount + std::size(kPacketExtraFields);

// Field n (1-based) of the packet, or an empty-named entry past its end.
constexpr FieldDef PacketField(std::size_t n) {
  if (n >= 1 && n <= kWorkFieldCount) return WorkFields[n - 1];
  if (n > kWorkFieldCount && n <= kPacketFieldCount)
    return kPacketExtraFields[n - kWorkFieldCount - 1];
  return FieldDef{"", 'C', 0, 0};
}

// The two tags of the main table and of a work table, in name order.
inline constexpr TagDef kMainTags[2] = {{"AREADESCR", "UPPER(AREA)"},
                                        {"AREAID", "UPPER(FILENAME)"}};
inline constexpr TagDef kWorkTags[2] = {{"FROM", "UPPER(FROM)"}, {"SUBJ", "UPPER(SUBJ)"}};

}  // namespace tov
