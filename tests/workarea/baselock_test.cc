// The base lock between processes: a second holder waits a bounded time;
// the holder's other opens and closes of the table keep it; readers share
// it and create nothing; the lock goes when its holder ends.
#include "workarea/baselock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "workarea/workarea_support.h"

namespace tov {
namespace {

// Takes the base lock in a child process that keeps it until the returned
// pipe closes; returns the child's pid once it holds the lock, -1 when it
// could not take it.
pid_t HoldInChild(const std::string& path, bool exclusive, int* release_fd) {
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    std::string why;
    const bool held = BaseLock::Acquire(path, exclusive, 0, &why) == BaseLock::Result::kHeld;
    const char c = held ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    char x;
    (void)!::read(release[0], &x, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char c = 'n';
  const bool held = ::read(ready[0], &c, 1) == 1 && c == 'y';
  ::close(ready[0]);
  if (!held) {  // the child could not take the lock: let it end
    ::close(release[1]);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  *release_fd = release[1];
  return pid;
}

void Release(pid_t pid, int release_fd) {
  ::close(release_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(BaseLockTest, ASecondWriterWaitsBoundedAndOthersCloseTheTableFreely) {
  testing::ScratchDir dir;
  const std::string path = dir / "TOVEK.dbf";
  testing::WriteAll(path, "table");
  int release = -1;
  const pid_t pid = HoldInChild(path, true, &release);
  ASSERT_GT(pid, 0);
  std::string why;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(BaseLock::Acquire(path, true, 300, &why), BaseLock::Result::kBusy);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_NE(why.find("in use"), std::string::npos) << why;
  // A reader is kept out as well, and nobody once the holder ends.
  EXPECT_EQ(BaseLock::Acquire(path, false, 0, &why), BaseLock::Result::kBusy);
  Release(pid, release);
  EXPECT_EQ(BaseLock::Acquire(path, true, 0, &why), BaseLock::Result::kHeld) << why;
  EXPECT_TRUE(BaseLock::HeldExclusive());
  // The holder opens and closes the table as the engine does: the base
  // stays held.
  EXPECT_EQ(testing::ReadAll(path), "table");
  const pid_t other = HoldInChild(path, true, &release);
  EXPECT_EQ(other, -1);
  if (other > 0) Release(other, release);
  BaseLock::Release();
  EXPECT_FALSE(BaseLock::HeldExclusive());
}

TEST(BaseLockTest, ReadersShareTheBaseAndCreateNothing) {
  testing::ScratchDir dir;
  const std::string path = dir / "TOVEK.dbf";
  std::string why;
  EXPECT_EQ(BaseLock::Acquire(path, false, 0, &why), BaseLock::Result::kNoFile);
  EXPECT_FALSE(std::filesystem::exists(path));
  testing::WriteAll(path, "table");
  int release = -1;
  const pid_t pid = HoldInChild(path, false, &release);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(BaseLock::Acquire(path, false, 0, &why), BaseLock::Result::kHeld) << why;
  BaseLock::Release();
  EXPECT_EQ(BaseLock::Acquire(path, true, 0, &why), BaseLock::Result::kBusy);
  Release(pid, release);
}

}  // namespace
}  // namespace tov
