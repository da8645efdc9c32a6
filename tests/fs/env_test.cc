// The file seam: the atomic write and the verified copy on the POSIX and
// in-memory Envs, and what the fault-injecting Env does to them.
#include "fs/env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fs/test_env.h"
#include "testing/testing.h"

namespace tov::vfs {
namespace {

using tov::testing::ReadAll;
using tov::testing::ScratchDir;
using tov::testing::WriteAll;

std::string Read(Env* env, const std::string& path) {
  std::unique_ptr<File> f;
  if (!env->Open(path, OpenMode::kRead, &f).ok()) return "<none>";
  std::uint64_t size = 0;
  EXPECT_TRUE(f->Size(&size).ok());
  std::string out(size, '\0');
  EXPECT_TRUE(f->ReadAt(0, out.data(), out.size()).ok());
  return out;
}

TEST(EnvTest, PositionedReadsAndWritesOnBothEnvs) {
  ScratchDir dir;
  MemEnv mem;
  for (Env* env : {Env::Default(), static_cast<Env*>(&mem)}) {
    const std::string path = dir / "f.bin";
    std::unique_ptr<File> f;
    ASSERT_TRUE(env->Open(path, OpenMode::kCreate, &f).ok());
    ASSERT_TRUE(f->WriteAt(4, "tail", 4).ok());
    ASSERT_TRUE(f->WriteAt(0, "head", 4).ok());
    std::uint64_t size = 0;
    ASSERT_TRUE(f->Size(&size).ok());
    EXPECT_EQ(size, 8u);
    char buf[4];
    const Status past = f->ReadAt(6, buf, 4);
    EXPECT_TRUE(past.IsCorruption()) << past.ToString();
    EXPECT_NE(past.message().find(path), std::string::npos);
    ASSERT_TRUE(f->Truncate(6).ok());
    f.reset();
    EXPECT_EQ(Read(env, path), "headta");
    std::unique_ptr<File> ro;
    ASSERT_TRUE(env->Open(path, OpenMode::kRead, &ro).ok());
    EXPECT_FALSE(ro->WriteAt(0, "x", 1).ok());
    EXPECT_TRUE(env->Open(dir / "missing", OpenMode::kRead, &ro).IsNotFound());
    EXPECT_TRUE(env->Remove(path).ok());
    EXPECT_TRUE(env->Remove(path).ok());  // already gone: fine
    EXPECT_FALSE(env->Exists(path));
  }
}

// Directory entries on both Envs: files and subdirectories, without "."
// and ".."; the in-memory Env knows its directories from its files' paths.
TEST(EnvTest, ChildrenOfADirectoryOnBothEnvs) {
  ScratchDir dir;
  MemEnv mem;
  ASSERT_EQ(::mkdir((dir / "SUB").c_str(), 0755), 0);
  for (Env* env : {Env::Default(), static_cast<Env*>(&mem)}) {
    for (const char* name : {"a.dbf", "B.CDX", "SUB/c.fpt"}) {
      std::unique_ptr<File> f;
      ASSERT_TRUE(env->Open(dir / name, OpenMode::kCreate, &f).ok()) << name;
    }
    std::vector<std::string> names;
    ASSERT_TRUE(env->GetChildren(dir.path(), &names).ok());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.CDX", "SUB", "a.dbf"}));
    ASSERT_TRUE(env->GetChildren(dir / "SUB/", &names).ok());
    EXPECT_EQ(names, (std::vector<std::string>{"c.fpt"}));
  }
  std::vector<std::string> names;
  EXPECT_TRUE(Env::Default()->GetChildren(dir / "missing", &names).IsIOError());
}

TEST(EnvTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  ScratchDir dir;
  const std::string path = dir / "CONFIG.INI";
  ASSERT_TRUE(WriteFileAtomically(Env::Default(), path, "old", 0640).ok());
  ASSERT_TRUE(WriteFileAtomically(Env::Default(), path, "new text").ok());
  EXPECT_EQ(ReadAll(path), "new text");
  EXPECT_FALSE(Env::Default()->Exists(StagedName(path)));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);

  // Every failing write leaves the old file as it was and no temporary.
  for (auto fault :
       {FaultEnv::Fault::kNoSpace, FaultEnv::Fault::kIOError, FaultEnv::Fault::kShort}) {
    FaultEnv env(Env::Default());
    env.Inject(fault, 1);
    const Status s = WriteFileAtomically(&env, path, "replacement");
    EXPECT_TRUE(s.IsIOError()) << s.ToString();
    EXPECT_EQ(ReadAll(path), "new text");
    EXPECT_FALSE(Env::Default()->Exists(StagedName(path)));
  }
}

TEST(EnvTest, VerifiedCopy) {
  ScratchDir dir;
  const std::string from = dir / "PACKET.DBF";
  const std::string to = dir / "base.dbf";
  std::string data(200000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_TRUE(WriteAll(from, data));
  ASSERT_TRUE(WriteAll(to, "previous"));
  ASSERT_TRUE(CopyVerified(Env::Default(), from, to).ok());
  EXPECT_EQ(ReadAll(to), data);
  EXPECT_FALSE(Env::Default()->Exists(StagedName(to)));

  // A failed write at any point of the copy leaves the target as it was.
  ASSERT_TRUE(WriteAll(to, "previous"));
  for (long at = 1; at <= 4; ++at) {
    FaultEnv env(Env::Default());
    env.Inject(FaultEnv::Fault::kShort, at);
    const Status s = CopyVerified(&env, from, to);
    EXPECT_FALSE(s.ok()) << at;
    EXPECT_EQ(ReadAll(to), "previous") << at;
    EXPECT_FALSE(Env::Default()->Exists(StagedName(to))) << at;
  }
  // A source that is not there.
  EXPECT_TRUE(CopyVerified(Env::Default(), dir / "none", to).IsNotFound());

  // The same on the in-memory Env.
  MemEnv mem;
  ASSERT_TRUE(WriteFileAtomically(&mem, "/m/a", data).ok());
  ASSERT_TRUE(CopyVerified(&mem, "/m/a", "/m/b").ok());
  EXPECT_EQ(mem.Contents("/m/b"), data);
  EXPECT_FALSE(mem.Exists(StagedName("/m/b")));
}

// Fault modes: the Nth write fails alone (later ones go through), a short
// write puts half its bytes, a broken disk fails every write from the Nth
// on, and a crash drops the Nth write and every change after it silently.
TEST(FaultEnvTest, Modes) {
  ScratchDir dir;
  const std::string path = dir / "f";
  struct Case {
    FaultEnv::Fault fault;
    bool second_fails;
    bool later_written;
    std::string expect;
  } cases[] = {
      {FaultEnv::Fault::kNoSpace, true, true, "AAAA....CCCC"},
      {FaultEnv::Fault::kIOError, true, true, "AAAA....CCCC"},
      {FaultEnv::Fault::kShort, true, true, "AAAABB..CCCC"},
      {FaultEnv::Fault::kBrokenDisk, true, false, "AAAA........"},
      {FaultEnv::Fault::kCrash, false, false, "AAAA........"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteAll(path, "............"));
    FaultEnv env(Env::Default());
    std::unique_ptr<File> f;
    ASSERT_TRUE(env.Open(path, OpenMode::kReadWrite, &f).ok());
    env.Inject(c.fault, 2);
    EXPECT_TRUE(f->WriteAt(0, "AAAA", 4).ok());
    EXPECT_EQ(f->WriteAt(4, "BBBB", 4).ok(), !c.second_fails);
    const Status third = f->WriteAt(8, "CCCC", 4);
    EXPECT_EQ(third.ok(), c.later_written || c.fault == FaultEnv::Fault::kCrash);
    EXPECT_EQ(env.crashed(), c.fault == FaultEnv::Fault::kCrash);
    // After a crash nothing changes on disk any more: no new file, no removal.
    if (env.crashed()) {
      std::unique_ptr<File> made;
      EXPECT_TRUE(env.Open(dir / "new", OpenMode::kCreate, &made).ok());
      EXPECT_TRUE(env.Remove(path).ok());
      EXPECT_FALSE(Env::Default()->Exists(dir / "new"));
    }
    f.reset();
    EXPECT_EQ(ReadAll(path), c.expect);
  }
}

}  // namespace
}  // namespace tov::vfs
