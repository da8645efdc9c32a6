/*
 * Builds the packet table through the database engine. WritePacket checks the folder and clears
 * out an old packet when forced. It then creates the table from PacketFieldProc's field list,
 * opens it under the alias PACKET, and lets WriteRecords append one record per snippet. Each text
 * goes through the process-wide memo buffers (Memo, Memo_Pack, ZResult), so records are written
 * one at a time. The engine reports failures only as text in EngineError, which WritePacket clears
 * first and EngineStatus reads after each step. Any failure removes every packet file again.
 */
#include "packer/packet.h"

#include <cstring>
#include <memory>

#include "base/layout.h"
#include "engine/dbapi.h"
#include "memo/memo.h"
#include "util/casemap.h"

namespace tov::packer {
namespace {

namespace fs = std::filesystem;

constexpr char kAlias[] = "PACKET";
constexpr const char* kPacketExtensions[] = {".dbf", ".fpt", ".cdx"};
constexpr char kTrue[] = "T";

// Engine callback giving field FldNo (1-based). Outside 1 to kPacketFieldCount it clears the name
// and returns false. Decimals are always 0.
bool PacketFieldProc(int FldNo, std::string& AField, char& AType, int& ALen, int& ADec) {
  if (FldNo < 1 || static_cast<std::size_t>(FldNo) > kPacketFieldCount) {
    AField.clear();
    return false;
  }
  const FieldDef f = PacketField(static_cast<std::size_t>(FldNo));
  AField = f.name;
  AType = f.type;
  ALen = f.len;
  ADec = 0;
  return true;
}

// The engine keeps its last failure as text; turns it into a status.
Status EngineStatus(const std::string& what) {
  // Any text left in EngineError turns into an IOError prefixed with `what`, so a failure is
  // reported only after ClearEngineError has emptied the text.
  if (EngineError().empty()) return Status::OK();
  return Status::IOError(what + ": " + EngineError());
}

// Removal errors are swallowed here. WritePacket lists the folder again afterwards to see whether
// anything is left.
void RemovePacket(const fs::path& dir) {
  for (const fs::path& p : ExistingPacketFiles(dir)) {
    std::error_code ec;
    fs::remove(p, ec);
  }
}

// Precondition: ReadText has limited s.text to kMaxMemoSize bytes, so the copy fits Memo
// (kMemoCapacity bytes) and the size fits the 16-bit Memo_Size.
Status StoreText(const SnippetSource& s, std::uint8_t* check, std::size_t* packed_bytes) {
  std::memcpy(Memo, s.text.data(), s.text.size());
  Memo_Size = static_cast<std::uint16_t>(s.text.size());
  // A nonzero codec result counts as failure even when WriteMemo reports success.
  if (!WriteMemo("TEXT") || ZResult != 0) {
    return Status::InvalidArgument(s.file.string() + ": the text does not pack into a memo");
  }
  // A packed form longer than kMaxMemoSize could not be read back whole by ReadMemo.
  if (Memo_PackSize < 0 || static_cast<std::uint32_t>(Memo_PackSize) > kMaxMemoSize) {
    return Status::InvalidArgument(s.file.string() + ": the text packs to " +
                                   std::to_string(Memo_PackSize) + " bytes; readers take " +
                                   std::to_string(kMaxMemoSize) + " at most");
  }
  // A stored text is only useful when it unpacks to what was written.
  const std::uint16_t n = UnZip(Memo_Pack, check, static_cast<std::uint16_t>(Memo_PackSize));
  // Both the length and every byte must match. A stream cut at the buffer's end would unpack short
  // and fail here.
  if (n != s.text.size() || std::memcmp(check, s.text.data(), n) != 0) {
    return Status::Corruption(s.file.string() + ": the packed text does not unpack to the text");
  }
  *packed_bytes += static_cast<std::size_t>(Memo_PackSize);
  // The total in packed_bytes already includes this text even when the engine reports an error
  // here, but a failure makes WritePacket discard the total.
  return EngineStatus(s.file.string());
}

Status WriteRecords(const SourceTree& tree, std::size_t* packed_bytes) {
  // Allocated once for all snippets. It is kMemoCapacity bytes because UnZip may write up to that
  // much.
  auto check = std::make_unique<std::uint8_t[]>(kMemoCapacity);
  for (const AreaSource& area : tree.areas) {
    for (const SnippetSource& s : area.snippets) {
      // Each snippet gets a fresh record. Its fields stay uncommitted until Replace, and any error
      // return leaves the packet for WritePacket to remove.
      ClearRecord();
      Append();
      FieldPut("FROM", s.from);
      FieldPut("ADDR", s.addr);
      FieldPut("SUBJ", s.subj);
      FieldPut("DATE", s.date);
      FieldPut("APDATE", s.added);
      FieldPut("PROJECT", s.project);
      FieldPut("NEW", kTrue);
      FieldPut(layout::kAreaIdField, area.id);
      FieldPut(layout::kAreaDescrField, area.descr);
      Status st = StoreText(s, check.get(), packed_bytes);
      if (!st.ok()) return st;
      if (!s.attachment.empty()) {
        std::error_code ec;
        // The stored memo must be exactly as long as the file. A failed size query counts as a
        // failure too, even when the copy went through.
        const auto size = fs::file_size(s.attachment, ec);
        File2Memo("ATTACHME", s.attachment.string());
        if (ec || MemoSize("ATTACHME") != size) {
          return Status::IOError(s.file.string() + ": the attachment " + s.attachment.string() +
                                 " could not be stored" +
                                 (EngineError().empty() ? "" : ": " + EngineError()));
        }
      }
      Replace();
      if (!(st = EngineStatus(s.file.string())).ok()) return st;
    }
  }
  return Status::OK();
}

}  // namespace

// Matching ignores case. In a folder holding "Tovek00.FPT" and "tovek00.bak", only the first is
// found. A folder that cannot be listed gives an empty list.
std::vector<fs::path> ExistingPacketFiles(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = AsciiLower(entry.path().filename().string());
    for (const char* ext : kPacketExtensions) {
      if (name == AsciiLower(kPacketName) + ext) found.push_back(entry.path());
    }
  }
  return found;
}

Status WritePacket(const SourceTree& tree, const fs::path& dir, bool force,
                   std::size_t* packed_bytes) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Status::NotFound(dir.string() + ": not a folder");
  const std::vector<fs::path> existing = ExistingPacketFiles(dir);
  if (!existing.empty()) {
    if (!force) {
      return Status::InvalidArgument(existing.front().string() +
                                     ": a packet is already there (use --force to replace it)");
    }
    RemovePacket(dir);
    // A file that survived removal, for example because it is in use, stops the run rather than
    // being overwritten.
    if (!ExistingPacketFiles(dir).empty()) {
      return Status::IOError(existing.front().string() + ": cannot remove the old packet");
    }
  }

  // The memo buffers must exist before StoreText copies into Memo. Clearing the engine error makes
  // later EngineStatus checks see only this run's failures.
  MemoStartup();
  ClearEngineError();
  // The path has no extension. CreateDBF and Use work from the base name "dir/TOVEK00".
  const std::string table = (dir / kPacketName).string();
  std::size_t total = 0;
  Status st;
  if (!CreateDBF(table, 'F', PacketFieldProc)) {
    st = Status::IOError(table + ".dbf: cannot create the packet" +
                         (EngineError().empty() ? "" : ": " + EngineError()));
  } else if (!Use(table, kAlias, true)) {
    st = Status::IOError(table + ".dbf: cannot open the new packet" +
                         (EngineError().empty() ? "" : ": " + EngineError()));
  } else {
    st = WriteRecords(tree, &total);
    // The table is closed whether or not writing succeeded, so RemovePacket below deletes closed
    // files. An error raised by the close itself is caught by the following EngineStatus.
    Select(kAlias);
    Use("", "", false);
    if (st.ok()) st = EngineStatus(table + ".dbf");
  }
  if (!st.ok()) {
    RemovePacket(dir);
    return st;
  }
  // The total is handed out only on success.
  if (packed_bytes) *packed_bytes = total;
  return Status::OK();
}

}  // namespace tov::packer
