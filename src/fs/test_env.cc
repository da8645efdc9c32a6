/*
 * In-memory and fault-injecting Envs for tests. MemEnv keeps each file as a shared string keyed by
 * its full path, and every MemFile opened on that path reads and writes the same string, so a
 * write shows at once to other handles and to Contents(). FaultEnv passes opens to a base Env and
 * wraps each file in a FaultFile, whose writes and truncations first ask BeforeWrite. BeforeWrite
 * counts matching writes and, at the chosen count, fails, shortens or silently drops them. After a
 * crash nothing in the base changes: kCreate opens get a DeadFile, other opens are read-only, and
 * rename, remove and directory sync do nothing.
 */
#include "fs/test_env.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace tov::vfs {

namespace {

class MemFile : public File {
 public:
  MemFile(std::shared_ptr<std::string> data, std::string path, bool writable)
      : data_(std::move(data)), path_(std::move(path)), writable_(writable) {}

  // A read that would run past the end fails as a whole and copies nothing, with the same
  // Corruption message the POSIX file gives.
  Status ReadAt(std::uint64_t offset, void* buf, std::size_t n) const override {
    if (offset + n > data_->size()) {
      return Status::Corruption(path_, offset, "file ends before the data it announces");
    }
    std::memcpy(buf, data_->data() + offset, n);
    return Status::OK();
  }
  Status WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    if (!writable_) return Status::IOError(path_ + ": opened read-only");
    // A write past the end grows the string and fills any gap with NUL bytes. Writing 4 bytes at
    // offset 10 of a 6-byte file gives 14 bytes, with bytes 6 to 9 zero.
    if (offset + n > data_->size()) data_->resize(offset + n, '\0');
    std::memcpy(data_->data() + offset, buf, n);
    return Status::OK();
  }
  Status Size(std::uint64_t* size) const override {
    *size = data_->size();
    return Status::OK();
  }
  Status Truncate(std::uint64_t size) override {
    data_->resize(size, '\0');
    return Status::OK();
  }
  Status Sync() override { return Status::OK(); }
  // Locks are granted at once and never conflict.
  Status Lock(std::uint64_t, std::uint64_t, bool) const override { return Status::OK(); }
  void Unlock(std::uint64_t, std::uint64_t) const override {}
  const std::string& path() const override { return path_; }
  bool writable() const override { return writable_; }

 private:
  std::shared_ptr<std::string> data_;
  std::string path_;
  bool writable_;
};

class FaultFile : public File {
 public:
  FaultFile(FaultEnv* env, std::unique_ptr<File> base) : env_(env), base_(std::move(base)) {}

  Status ReadAt(std::uint64_t offset, void* buf, std::size_t n) const override {
    return base_->ReadAt(offset, buf, n);
  }
  // BeforeWrite decides what happens to the write. A dropped write returns its status without
  // writing: OK for a crash, an error for the other faults. A partial write stores the first n / 2
  // bytes (5 of 10) and then returns the error, whatever the base reported.
  Status WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    bool drop = false;
    bool partial = false;
    Status s = env_->BeforeWrite(path(), &drop, &partial);
    if (drop) return s;  // OK for a crash: the write is silently lost
    if (partial) {
      Status put = base_->WriteAt(offset, buf, n / 2);
      (void)put;
      return s;
    }
    if (!s.ok()) return s;
    return base_->WriteAt(offset, buf, n);
  }
  Status Size(std::uint64_t* size) const override { return base_->Size(size); }
  // A short-write fault does not halve a truncation: the error is returned and the size is left as
  // it was.
  Status Truncate(std::uint64_t size) override {
    bool drop = false;
    bool partial = false;
    Status s = env_->BeforeWrite(path(), &drop, &partial);
    if (drop) return s;  // OK for a crash: the write is silently lost
    if (!s.ok()) return s;
    return base_->Truncate(size);
  }
  Status Sync() override { return env_->dead() ? Status::OK() : base_->Sync(); }
  Status Lock(std::uint64_t offset, std::uint64_t len, bool exclusive) const override {
    return base_->Lock(offset, len, exclusive);
  }
  void Unlock(std::uint64_t offset, std::uint64_t len) const override {
    base_->Unlock(offset, len);
  }
  const std::string& path() const override { return base_->path(); }
  bool writable() const override { return base_->writable(); }

 private:
  FaultEnv* env_;
  std::unique_ptr<File> base_;
};

// A file of a process that is no longer running: it reads nothing it was
// not given and writes nothing.
class DeadFile : public File {
 public:
  explicit DeadFile(std::string path) : path_(std::move(path)) {}
  Status ReadAt(std::uint64_t offset, void*, std::size_t) const override {
    return Status::Corruption(path_, offset, "file ends before the data it announces");
  }
  Status WriteAt(std::uint64_t, const void*, std::size_t) override { return Status::OK(); }
  Status Size(std::uint64_t* size) const override {
    *size = 0;
    return Status::OK();
  }
  Status Truncate(std::uint64_t) override { return Status::OK(); }
  Status Sync() override { return Status::OK(); }
  Status Lock(std::uint64_t, std::uint64_t, bool) const override { return Status::OK(); }
  void Unlock(std::uint64_t, std::uint64_t) const override {}
  const std::string& path() const override { return path_; }
  bool writable() const override { return true; }

 private:
  std::string path_;
};

}  // namespace

// ---- MemEnv

Status MemEnv::Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out, int) {
  auto it = files_.find(path);
  if (mode == OpenMode::kCreate) {
    // kCreate makes the file, or empties the existing string in place, so handles already open on
    // it see zero bytes.
    if (it == files_.end()) {
      it = files_.emplace(path, std::make_shared<std::string>()).first;
    } else {
      it->second->clear();
    }
  } else if (it == files_.end()) {
    return Status::NotFound(path + ": cannot open: no such file");
  }
  *out = std::make_unique<MemFile>(it->second, path, mode != OpenMode::kRead);
  return Status::OK();
}

bool MemEnv::Exists(const std::string& path) { return files_.count(path) != 0; }

Status MemEnv::Rename(const std::string& from, const std::string& to) {
  auto it = files_.find(from);
  if (it == files_.end()) return Status::IOError(to + ": cannot rename " + from + " to it");
  // Files still open under the old name keep their bytes; the new name gets
  // a buffer of its own, as a rename over an open file does.
  auto data = it->second;
  files_.erase(it);
  files_[to] = data;
  return Status::OK();
}

Status MemEnv::Remove(const std::string& path) {
  files_.erase(path);
  return Status::OK();
}

Status MemEnv::SyncDir(const std::string&) { return Status::OK(); }

Status MemEnv::GetChildren(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  // Paths under "." are the relative ones; any other directory is the
  // prefix of its files' paths.
  std::string prefix = dir == "." || dir.empty() ? std::string() : dir;
  // With files "x.dbf", "a/b.dbf" and "a/c/d.cdx", dir "a" gives prefix "a/" and names "b.dbf" and
  // "c". Dir "." gives "x.dbf" and "a", and absolute paths are skipped.
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::set<std::string> seen;
  for (const auto& [path, data] : files_) {
    if (prefix.empty() ? path.empty() || path[0] == '/'
                       : path.compare(0, prefix.size(), prefix) != 0)
      continue;
    const std::string rest = path.substr(prefix.size());
    const std::string name = rest.substr(0, rest.find('/'));
    // A subdirectory is reported once however many files lie under it, since the set drops
    // repeated names.
    if (!name.empty() && seen.insert(name).second) names->push_back(name);
  }
  return Status::OK();
}

// A missing file reads as an empty string, the same as an empty file.
std::string MemEnv::Contents(const std::string& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? std::string() : *it->second;
}

// ---- FaultEnv

Status FaultEnv::BeforeWrite(const std::string& path, bool* drop, bool* partial) {
  *drop = false;
  *partial = false;
  // Once crashed, every write on any path is dropped and reports OK, before the pattern or the
  // count is checked.
  if (crashed_) {
    *drop = true;
    return Status::OK();
  }
  // Only writes to paths containing pattern_ are counted; an empty pattern counts every write.
  if (!pattern_.empty() && path.find(pattern_) == std::string::npos) return Status::OK();
  ++writes_;
  // A broken disk fails every counted write from number at_ on; the other faults fire only at
  // exactly write at_. With at_ = 3 and kCrash, writes 1 and 2 go through and write 3 is the first
  // one lost. An at_ of zero or less disables the fault.
  if (fault_ == Fault::kBrokenDisk && at_ > 0 && writes_ >= at_) {
    *drop = true;
    return Status::IOError(path + ": write error: " + std::strerror(EIO));
  }
  if (fault_ == Fault::kNone || at_ <= 0 || writes_ != at_) return Status::OK();
  switch (fault_) {
    case Fault::kCrash:
      crashed_ = true;
      *drop = true;
      return Status::OK();
    case Fault::kNoSpace:
      *drop = true;
      return Status::IOError(path + ": write error: " + std::strerror(ENOSPC));
    case Fault::kIOError:
      *drop = true;
      return Status::IOError(path + ": write error: " + std::strerror(EIO));
    case Fault::kShort:
      *partial = true;
      return Status::IOError(path + ": write error: " + std::strerror(ENOSPC) + " (short write)");
    case Fault::kBrokenDisk:
    case Fault::kNone:
      break;
  }
  return Status::OK();
}

Status FaultEnv::Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out,
                      int perms) {
  // After a crash, kCreate would empty the file in the base, so it gets a DeadFile instead; other
  // modes open the base read-only.
  if (crashed_ && mode == OpenMode::kCreate) {
    *out = std::make_unique<DeadFile>(path);
    return Status::OK();
  }
  std::unique_ptr<File> f;
  Status s = base_->Open(path, crashed_ ? OpenMode::kRead : mode, &f, perms);
  if (!s.ok()) return s;
  *out = std::make_unique<FaultFile>(this, std::move(f));
  return Status::OK();
}

Status FaultEnv::Rename(const std::string& from, const std::string& to) {
  return crashed_ ? Status::OK() : base_->Rename(from, to);
}

Status FaultEnv::Remove(const std::string& path) {
  return crashed_ ? Status::OK() : base_->Remove(path);
}

Status FaultEnv::SyncDir(const std::string& dir) {
  return crashed_ ? Status::OK() : base_->SyncDir(dir);
}

}  // namespace tov::vfs
