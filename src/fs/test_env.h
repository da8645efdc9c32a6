// Envs for tests: one that keeps every file in memory, and one that passes
// everything to another Env but makes chosen writes fail or stops writing
// altogether, as a full disk, a failing disk or a killed process would.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/env.h"

namespace tov::vfs {

// Files in memory: fast engine tests with no disk. Locks always succeed
// (one process); directories are not modelled, SyncDir does nothing.
class MemEnv : public Env {
 public:
  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out,
              int perms = -1) override;
  bool Exists(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Remove(const std::string& path) override;
  Status SyncDir(const std::string& dir) override;
  // The names under `dir` of the files kept, and of the directories their
  // paths imply.
  Status GetChildren(const std::string& dir, std::vector<std::string>* names) override;

  // The bytes of a file (empty when there is none), for checks.
  std::string Contents(const std::string& path) const;

 private:
  std::map<std::string, std::shared_ptr<std::string>> files_;
};

// Counts the writes (WriteAt and Truncate) made through it, on every file
// it opened, and acts on the one numbered `at` (from 1):
//   kError:  that write fails with IOError (errno ENOSPC or EIO in the
//            message) and nothing is written; later writes go through.
//   kShort:  that write puts only the first half of its bytes and fails.
//   kBrokenDisk: that write and every later one fail with EIO.
//   kCrash:  that write and every later change (writes, truncation, new
//            files, renames, removals, syncs) is silently dropped while
//            reporting success, as if the process had been killed just
//            before it: what is on disk is what a killed process leaves.
// With `at` 0 nothing is injected (the Env only counts). With a pattern
// given, only writes to files whose path contains it count and fail.
class FaultEnv : public Env {
 public:
  enum class Fault { kNone, kNoSpace, kIOError, kShort, kBrokenDisk, kCrash };

  explicit FaultEnv(Env* base) : base_(base) {}

  void Inject(Fault fault, long at, std::string only_matching = {}) {
    fault_ = fault;
    at_ = at;
    pattern_ = std::move(only_matching);
    writes_ = 0;
    crashed_ = false;
  }
  long writes() const { return writes_; }
  // True once a kCrash fault was reached: everything after it was dropped.
  bool crashed() const { return crashed_; }
  bool injected() const { return fault_ != Fault::kNone && at_ > 0 && writes_ >= at_; }

  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* out,
              int perms = -1) override;
  bool Exists(const std::string& path) override { return base_->Exists(path); }
  Status Rename(const std::string& from, const std::string& to) override;
  Status Remove(const std::string& path) override;
  Status SyncDir(const std::string& dir) override;
  Status GetChildren(const std::string& dir, std::vector<std::string>* names) override {
    return base_->GetChildren(dir, names);
  }

  // Called by its files before each write: OK to write, or the injected
  // failure; *drop is set when the write must be skipped silently and
  // *partial when only half of it goes through.
  Status BeforeWrite(const std::string& path, bool* drop, bool* partial);
  bool dead() const { return crashed_; }
  Env* base() const { return base_; }

 private:
  Env* base_;
  Fault fault_ = Fault::kNone;
  long at_ = 0;
  std::string pattern_;
  long writes_ = 0;
  bool crashed_ = false;
};

}  // namespace tov::vfs
