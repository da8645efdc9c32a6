// Record operations of the updater: a fresh record for the main table, the
// copy of one snippet record from one open table into another (memo text and
// attachment included), and the snippet count of an area.
//
// All three act on the tables open in the work areas of workarea/dbapi.h and
// leave the records they touch written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tov {

// On the current table (the main table in practice): makes the current record
// a blank, undeleted record that has been written. The first record in the
// order of tag 1 is reused (recalled and blanked) when it is marked deleted;
// otherwise, and on an empty table, a blank record is appended. Afterwards
// the table is back in the order it had, with deleted records hidden.
void InsertRecord();

// Appends a record to the table open in work area TargetArea and copies into
// it the current record of the current area: FROM, ADDR, DATE, APDATE, SUBJ
// as stored, PROJECT (blank when the source has no such field), NEW, the text
// of TEXT (unpacked and packed again) and the bytes of ATTACHME unchanged.
// The attachment goes memo to memo; no file is written. When the target gets
// an attachment its PROJECT is the source's name in upper case (the part
// after a last backslash); an attachment under an empty PROJECT is kept.
// Fields missing on either side are skipped.
//
// On return the source area is current again on the same record, and the
// new record is current in TargetArea. A record is written whole or not at
// all: returns true when the record with every field, its text and its
// attachment was written (the target's record count rose by one). Returns
// false, with a sentence for the user in *problem (when not null), and adds
// no record when the target refuses writes, the text does not fit its buffer
// once packed (a truncated stream is never stored), the attachment cannot be
// read, or the engine fails to store any part. A non-empty new_flag is put
// into NEW before the record is written.
bool Copy1Record(int TargetArea, std::string* problem = nullptr, std::string_view new_flag = {});

// Adds AddNum to MSGCOUNT of the current record of the current table (blank
// counts as 0) and writes the record. A result below 0 is stored as 0; one
// above the 32-bit range stays at its maximum. False when the table refused
// or failed the write (EngineError() says why, when the engine knows).
bool UpdateMsgCounter(std::int16_t AddNum);

}  // namespace tov
