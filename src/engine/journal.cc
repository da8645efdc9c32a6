/*
 * Turns one journal entry into a zero-filled 20-byte header, the record image and a trailing
 * FNV-1a hash, and writes it from offset 0; ReadJournal reads it back. A file whose size, magic,
 * stated length, hash or kind byte does not fit is reported as present but incomplete, with an OK
 * status, so a cut-short write is told apart from a read error. JournalPath gives the file's name
 * from the table's path.
 */
#include "engine/journal.h"

#include <cstring>

#include "engine/fileio.h"

namespace tov::engine {

namespace {

constexpr char kMagic[] = {'T', 'J', 'N', '1'};
constexpr std::size_t kMagicSize = sizeof kMagic;
constexpr std::size_t kKindOffset = 4;
constexpr std::size_t kRecOffset = 8;
constexpr std::size_t kCountOffset = 12;
constexpr std::size_t kImageLenOffset = 16;
constexpr std::size_t kImageOffset = 20;
constexpr std::size_t kHashSize = 4;
// A record is at most 65535 bytes long; a larger length is not ours.
constexpr std::uint32_t kMaxImage = 0xFFFF;
constexpr std::uint32_t kFnvBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

std::uint32_t Fnv1a(std::string_view bytes) {
  std::uint32_t h = kFnvBasis;
  for (char c : bytes) {
    // Bytes are taken as unsigned, so a byte above 127 hashes the same whether char is signed or
    // not.
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
  return h;
}

}  // namespace

std::string JournalPath(std::string_view table_path) {
  std::string_view stem = table_path;
  const std::size_t slash = stem.find_last_of('/');
  const std::size_t dot = stem.find_last_of('.');
  // A dot counts only after the last slash: "data/t.dbf" becomes "data/t.tjn", while "v1.0/t"
  // keeps its whole path and becomes "v1.0/t.tjn".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    stem = stem.substr(0, dot);
  }
  return std::string(stem) + kJournalExt;
}

Status WriteJournal(const std::string& path, const JournalEntry& entry, vfs::Env* env) {
  // The buffer starts zero-filled, which leaves the three bytes after the kind zero.
  std::string data(kImageOffset, '\0');
  auto* p = reinterpret_cast<unsigned char*>(data.data());
  std::memcpy(p, kMagic, kMagicSize);
  p[kKindOffset] = static_cast<unsigned char>(entry.kind);
  PutLE32(p + kRecOffset, entry.rec);
  PutLE32(p + kCountOffset, entry.count);
  PutLE32(p + kImageLenOffset, static_cast<std::uint32_t>(entry.image.size()));
  data += entry.image;
  unsigned char hash[kHashSize];
  // The hash covers the header and the image, every byte that comes before it.
  PutLE32(hash, Fnv1a(data));
  data.append(reinterpret_cast<const char*>(hash), kHashSize);
  RawFile f;
  Status s = f.Open(path, true, true, env);
  if (!s.ok()) return s;
  return f.WriteAt(0, data.data(), data.size());
}

Status ReadJournal(const std::string& path, JournalEntry* entry, bool* exists, bool* complete,
                   vfs::Env* env) {
  *exists = false;
  *complete = false;
  RawFile f;
  Status s = f.Open(path, false, false, env);
  if (s.code() == Status::Code::kNotFound) return Status::OK();
  if (!s.ok()) return s;
  *exists = true;
  std::uint64_t size = 0;
  s = f.Size(&size);
  if (!s.ok()) return s;
  if (size < kImageOffset + kHashSize || size > kImageOffset + kMaxImage + kHashSize) {
    return Status::OK();
  }
  std::string data(static_cast<std::size_t>(size), '\0');
  s = f.ReadAt(0, data.data(), data.size());
  if (!s.ok()) return s;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::uint32_t image_len = GetLE32(p + kImageLenOffset);
  // The stated image length must account for the file exactly; for an image of 10 bytes the file
  // must be 34 bytes long.
  if (std::memcmp(p, kMagic, kMagicSize) != 0 || image_len + kImageOffset + kHashSize != size) {
    return Status::OK();
  }
  const std::size_t body = kImageOffset + image_len;
  if (GetLE32(p + body) != Fnv1a(std::string_view(data).substr(0, body))) return Status::OK();
  const char kind = static_cast<char>(p[kKindOffset]);
  // A kind byte outside 'R', 'A' and 'D' is treated like a cut-short write.
  if (kind != static_cast<char>(JournalEntry::Kind::kRewrite) &&
      kind != static_cast<char>(JournalEntry::Kind::kAppend) &&
      kind != static_cast<char>(JournalEntry::Kind::kDirty)) {
    return Status::OK();
  }
  entry->kind = static_cast<JournalEntry::Kind>(kind);
  entry->rec = GetLE32(p + kRecOffset);
  entry->count = GetLE32(p + kCountOffset);
  entry->image = data.substr(kImageOffset, image_len);
  *complete = true;
  return Status::OK();
}

Status RemoveJournal(const std::string& path, vfs::Env* env) {
  // A null env falls back to the default one.
  return (env != nullptr ? env : vfs::Env::Default())->Remove(path);
}

}  // namespace tov::engine
