/*
 * Wraps one vfs::File opened through an Env and forwards each read, write, size, truncate, sync
 * and lock call to it; when no file is open, each call returns an IOError naming the path instead.
 * Open must come before the other calls.
 */
#include "engine/fileio.h"

namespace tov::engine {

namespace {

Status NotOpen(const std::string& path) { return Status::IOError(path + ": file is not open"); }

}  // namespace

RawFile::~RawFile() { Close(); }

Status RawFile::Open(const std::string& path, bool writable, bool create, vfs::Env* env) {
  // Dropping any earlier file first means a failed reopen leaves nothing open, while path_ and
  // writable_ keep their old values.
  Close();
  env_ = env != nullptr ? env : vfs::Env::Default();
  // create takes precedence, so create with writable false still opens kCreate and sets writable_.
  const vfs::OpenMode mode = create     ? vfs::OpenMode::kCreate
                             : writable ? vfs::OpenMode::kReadWrite
                                        : vfs::OpenMode::kRead;
  Status s = env_->Open(path, mode, &file_);
  if (!s.ok()) return s;
  writable_ = writable || create;
  path_ = path;
  return Status::OK();
}

void RawFile::Close() { file_.reset(); }

Status RawFile::Size(std::uint64_t* size) const {
  return file_ ? file_->Size(size) : NotOpen(path_);
}

Status RawFile::ReadAt(std::uint64_t offset, void* buf, std::size_t n) const {
  return file_ ? file_->ReadAt(offset, buf, n) : NotOpen(path_);
}

Status RawFile::WriteAt(std::uint64_t offset, const void* buf, std::size_t n) {
  if (!file_) return NotOpen(path_);
  if (!writable_) return Status::IOError(path_ + ": opened read-only");
  return file_->WriteAt(offset, buf, n);
}

Status RawFile::Truncate(std::uint64_t size) {
  return file_ ? file_->Truncate(size) : NotOpen(path_);
}

Status RawFile::Sync() { return file_ ? file_->Sync() : NotOpen(path_); }

Status RawFile::Lock(std::uint64_t offset, std::uint64_t len, bool exclusive) const {
  return file_ ? file_->Lock(offset, len, exclusive) : NotOpen(path_);
}

// Without an open file this silently does nothing; there is no status to report.
void RawFile::Unlock(std::uint64_t offset, std::uint64_t len) const {
  if (file_) file_->Unlock(offset, len);
}

}  // namespace tov::engine
