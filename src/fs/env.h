// The file seam: every file the libraries read or write goes through an Env
// and the File objects it opens. The POSIX Env is the one of the programs;
// tests put an in-memory Env or a fault-injecting one in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/status.h"

namespace tov::vfs {

// An open file with positioned whole reads and writes.
class File {
 public:
  virtual ~File() = default;
  // Reads exactly n bytes at offset; Corruption (naming the file and the
  // offset) when the file ends first.
  virtual Status ReadAt(std::uint64_t offset, void* buf, std::size_t n) const = 0;
  // Writes all n bytes at offset or fails with IOError.
  virtual Status WriteAt(std::uint64_t offset, const void* buf, std::size_t n) = 0;
  virtual Status Size(std::uint64_t* size) const = 0;
  virtual Status Truncate(std::uint64_t size) = 0;
  virtual Status Sync() = 0;
  // Byte-range lock over [offset, offset + len), shared or exclusive,
  // waiting until it is granted. The lock goes with any close of the file
  // by this process.
  virtual Status Lock(std::uint64_t offset, std::uint64_t len, bool exclusive) const = 0;
  virtual void Unlock(std::uint64_t offset, std::uint64_t len) const = 0;
  virtual const std::string& path() const = 0;
  virtual bool writable() const = 0;
};

enum class OpenMode {
  kRead,       // an existing file, read only
  kReadWrite,  // an existing file, read and write
  kCreate,     // made, or cut to zero bytes, read and write
};

class Env {
 public:
  virtual ~Env() = default;
  // The POSIX file system; lives for the whole process.
  static Env* Default();

  // NotFound when an existing file is asked for and there is none; IOError
  // for a name that is not a regular file or cannot be opened.
  // perms: the permission bits of a file made by kCreate, set exactly; -1
  // for 0644 less the process's umask.
  virtual Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out,
                      int perms = -1) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Replaces `to` by `from` in one step.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Removes a file; one that is not there is fine.
  virtual Status Remove(const std::string& path) = 0;
  // Makes the directory's entries (new names, renames, removals) durable.
  virtual Status SyncDir(const std::string& dir) = 0;
  // The names of the entries of directory `dir` (files, directories and
  // anything else; "." and ".." left out) in no particular order. IOError
  // when the directory cannot be read.
  virtual Status GetChildren(const std::string& dir, std::vector<std::string>* names) = 0;
};

// The directory part of a path ("." for a bare name).
std::string DirOf(std::string_view path);

// Writes `data` as the whole of `path`: to a temporary file beside it,
// synced, renamed over the old file, then the directory synced. The file is
// the old one or the new one at every moment; nothing is left behind on
// failure.
Status WriteFileAtomically(Env* env, const std::string& path, std::string_view data,
                           int perms = -1);

// The same for a file whose bytes are produced by `fill` into a temporary
// file opened for writing (for files built page by page): `fill` gets the
// temporary file; when it succeeds the file is synced and renamed into
// place and the directory synced.
template <typename Fill>
Status ReplaceFile(Env* env, const std::string& path, Fill fill, int perms = -1);

// Copies `from` to `to`: the bytes go to a temporary file beside `to`,
// which is synced and read back to compare size and contents with the
// source, and only then renamed to `to` (and the directory synced). On
// failure `to` is as it was and no temporary file is left.
// perms as for Env::Open.
Status CopyVerified(Env* env, const std::string& from, const std::string& to, int perms = -1);

// The temporary name beside `path` that the two functions above use.
std::string StagedName(const std::string& path);

template <typename Fill>
Status ReplaceFile(Env* env, const std::string& path, Fill fill, int perms) {
  const std::string staged = StagedName(path);
  Status s;
  {
    std::unique_ptr<File> f;
    s = env->Open(staged, OpenMode::kCreate, &f, perms);
    if (!s.ok()) return s;
    s = fill(f.get());
    if (s.ok()) s = f->Sync();
  }
  if (s.ok()) s = env->Rename(staged, path);
  if (!s.ok()) {
    (void)env->Remove(staged);
    return s;
  }
  return env->SyncDir(DirOf(path));
}

}  // namespace tov::vfs
