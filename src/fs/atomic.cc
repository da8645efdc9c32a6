// The two ways of replacing a file whole: an atomic write of bytes in
// memory and a verified copy of another file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fs/env.h"

namespace tov::vfs {

namespace {

// Copies go through a buffer of at most 65536 bytes (1 << 16). A smaller source gets a buffer of
// its own size, and an empty source gets a zero-byte buffer, for which both copy loops below do
// nothing.
constexpr std::size_t kCopyChunk = 1 << 16;
constexpr char kStagedSuffix[] = ".new";

}  // namespace

// Takes everything before the last '/': "a/b.dbf" gives "a", "b.dbf" gives "." and "/b.dbf" gives
// "/". So a file in the root never yields an empty directory name.
std::string DirOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string StagedName(const std::string& path) { return path + kStagedSuffix; }

Status WriteFileAtomically(Env* env, const std::string& path, std::string_view data, int perms) {
  return ReplaceFile(
      env, path, [&](File* f) { return f->WriteAt(0, data.data(), data.size()); }, perms);
}

Status CopyVerified(Env* env, const std::string& from, const std::string& to, int perms) {
  std::unique_ptr<File> in;
  Status s = env->Open(from, OpenMode::kRead, &in);
  if (!s.ok()) return s;
  std::uint64_t size = 0;
  s = in->Size(&size);
  if (!s.ok()) return s;
  const std::string staged = StagedName(to);
  std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, size)));
  std::vector<char> back(buf.size());
  {
    std::unique_ptr<File> out;
    s = env->Open(staged, OpenMode::kCreate, &out, perms);
    if (!s.ok()) return s;
    for (std::uint64_t at = 0; s.ok() && at < size; at += buf.size()) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - at));
      s = in->ReadAt(at, buf.data(), n);
      if (s.ok()) s = out->WriteAt(at, buf.data(), n);
    }
    if (s.ok()) s = out->Sync();
    // Read both back: the copy replaces `to` only when it is known whole.
    std::uint64_t copied = 0;
    if (s.ok()) s = out->Size(&copied);
    if (s.ok() && copied != size) {
      s = Status::IOError(to + ": the copy has " + std::to_string(copied) + " bytes, " + from +
                          " has " + std::to_string(size));
    }
    // The second pass rereads the source as well as the copy and compares them chunk by chunk; the
    // first mismatch ends the loop with an IOError.
    for (std::uint64_t at = 0; s.ok() && at < size; at += buf.size()) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - at));
      s = in->ReadAt(at, buf.data(), n);
      if (s.ok()) s = out->ReadAt(at, back.data(), n);
      if (s.ok() && std::memcmp(buf.data(), back.data(), n) != 0) {
        s = Status::IOError(to + ": the copy differs from " + from);
      }
    }
  }
  // On any failure the staged file is removed and `to` is left as it was. The removal's own result
  // is discarded, so the first error is the one returned.
  if (s.ok()) s = env->Rename(staged, to);
  if (!s.ok()) {
    (void)env->Remove(staged);
    return s;
  }
  return env->SyncDir(DirOf(to));
}

}  // namespace tov::vfs
