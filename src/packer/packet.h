// Writing an update packet: the table TOVEK00.dbf with its memo file
// TOVEK00.fpt, one record per snippet.
//
// The packet is a work table (FROM C25, ADDR C35, SUBJ C52, DATE D, APDATE D,
// PROJECT C12, TEXT M, ATTACHME M, NEW L) with two more fields per record:
// FILENAME C8, the identifier of the snippet's area, and AREA C52, the area's
// description (base/layout.h). TEXT holds the snippet text packed as one implode stream;
// ATTACHME the attachment's bytes unchanged. Areas come in the order given,
// the snippets of an area in their order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "packer/source.h"
#include "util/status.h"

namespace tov::packer {

inline constexpr char kPacketName[] = "TOVEK00";

// Finds packet files (TOVEK00 with .dbf, .fpt or .cdx, in any case) in `dir`.
std::vector<std::filesystem::path> ExistingPacketFiles(const std::filesystem::path& dir);

// Writes the packet into `dir` (which must exist). An existing packet is an
// error unless `force`, which deletes it first. Each text is packed and
// unpacked again to check the packed form before it is stored. On any failure
// the half-written packet is removed and the message names the snippet file.
// `packed_bytes`, when given, receives the total size of the packed texts.
Status WritePacket(const SourceTree& tree, const std::filesystem::path& dir, bool force,
                   std::size_t* packed_bytes = nullptr);

}  // namespace tov::packer
