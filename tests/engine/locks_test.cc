// The base lock between processes: a second holder waits a bounded time and
// is told who holds it; a reader's check creates no lock file; the lock goes
// when its holder ends.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/locks.h"
#include "engine_support.h"

namespace tov {
namespace {

using engine::BaseLock;

// Runs `hold` in a child process that keeps the lock until it reads a byte
// from the returned pipe (or the pipe closes); returns the child's pid once
// it holds the lock.
pid_t HoldInChild(const std::string& path, bool exclusive, int* release_fd) {
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    std::string why;
    const bool held = BaseLock::Acquire(path, exclusive, true, 0, &why) == BaseLock::Result::kHeld;
    const char c = held ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    char x;
    (void)!::read(release[0], &x, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char c = 'n';
  if (::read(ready[0], &c, 1) != 1 || c != 'y') return -1;
  ::close(ready[0]);
  *release_fd = release[1];
  return pid;
}

void Release(pid_t pid, int release_fd) {
  ::close(release_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(BaseLockTest, ASecondWriterWaitsBoundedAndIsToldWhoHoldsTheBase) {
  testing::ScratchDir dir;
  const std::string path = dir / "TOVEK.lck";
  int release = -1;
  const pid_t pid = HoldInChild(path, true, &release);
  ASSERT_GT(pid, 0);
  std::string why;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(BaseLock::Acquire(path, true, true, 300, &why), BaseLock::Result::kBusy);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_NE(why.find("process " + std::to_string(pid)), std::string::npos) << why;
  // A reader is kept out as well, and so is nobody once the holder ends.
  EXPECT_EQ(BaseLock::Acquire(path, false, false, 0, &why), BaseLock::Result::kBusy);
  Release(pid, release);
  EXPECT_EQ(BaseLock::Acquire(path, true, true, 0, &why), BaseLock::Result::kHeld) << why;
  EXPECT_TRUE(BaseLock::HeldExclusive());
  BaseLock::Release();
  EXPECT_FALSE(BaseLock::HeldExclusive());
}

TEST(BaseLockTest, ReadersShareTheBaseAndCreateNothing) {
  testing::ScratchDir dir;
  const std::string path = dir / "TOVEK.lck";
  std::string why;
  EXPECT_EQ(BaseLock::Acquire(path, false, false, 0, &why), BaseLock::Result::kNoFile);
  EXPECT_FALSE(std::filesystem::exists(path));
  int release = -1;
  const pid_t pid = HoldInChild(path, false, &release);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(BaseLock::Acquire(path, false, false, 0, &why), BaseLock::Result::kHeld) << why;
  BaseLock::Release();
  EXPECT_EQ(BaseLock::Acquire(path, true, true, 0, &why), BaseLock::Result::kBusy);
  Release(pid, release);
}

}  // namespace
}  // namespace tov
