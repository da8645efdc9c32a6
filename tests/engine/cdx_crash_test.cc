// Updates cut short: the index writes every changed page before Insert/Remove
// returns, new pages first and the root pointer last. Stopping after any
// number of those writes must leave a file that opens and walks without a
// damage report, holding the entries from before the update or from after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cdx.h"
#include "engine/cdx_format.h"
#include "fs/test_env.h"

namespace tov::engine {
namespace {

using Entry = std::pair<std::string, std::uint32_t>;

constexpr std::uint32_t kTagHeader = 0x600;  // the only tag
constexpr std::size_t kKeyLen = 69;          // six entries per interior node

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::uint32_t LE32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::string Key(int i) {
  std::string k = "KEY " + std::to_string(100000 + i);
  k.resize(kKeyLen, ' ');
  return k;
}

std::vector<Entry> Walk(const std::string& path, Status* status) {
  std::vector<Entry> out;
  std::unique_ptr<CdxFile> file;
  *status = CdxFile::Open(path, false, &file);
  if (!status->ok()) return out;
  CdxTag* tag = file->Tag("T");
  IndexEntry e;
  for (bool more = tag->First(&e, status); more; more = tag->Next(&e, status)) {
    out.emplace_back(e.key, e.rec);
  }
  if (!status->ok()) return out;
  for (bool more = tag->Last(&e, status); more; more = tag->Prev(&e, status)) {
  }
  return out;
}

class CdxCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "cdx_crash_" + std::to_string(::getpid()) + ".cdx";
    std::unique_ptr<CdxFile> file;
    ASSERT_TRUE(CdxFile::Create(path_, &file).ok());
    ASSERT_TRUE(file->AddTag({"T", "UPPER(T)", "", kKeyLen}).ok());
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Runs `change` on the file as it is now, stopped (a crash of the file
  // seam: every later write dropped) after 0, 1, 2, ... page writes until it
  // completes; after each stop the file must walk cleanly to `before` or
  // `after`. Returns the number of writes the change takes.
  long CutEverywhere(const std::function<Status(CdxTag*)>& change, const std::vector<Entry>& before,
                     const std::vector<Entry>& after) {
    const std::string snapshot = ReadAll(path_);
    for (long limit = 0;; ++limit) {
      SCOPED_TRACE("stopped after " + std::to_string(limit) + " writes");
      WriteAll(path_, snapshot);
      vfs::FaultEnv env(vfs::Env::Default());
      std::unique_ptr<CdxFile> file;
      EXPECT_TRUE(CdxFile::Open(path_, true, &file, &env).ok());
      if (file == nullptr) return -1;
      env.Inject(vfs::FaultEnv::Fault::kCrash, limit + 1);
      Status s = change(file->Tag("T"));
      if (s.ok()) s = file->Flush();
      file.reset();
      const std::string bytes = ReadAll(path_);
      EXPECT_EQ(bytes.size() % cdx::kPageSize, 0u);
      Status walked;
      const std::vector<Entry> got = Walk(path_, &walked);
      EXPECT_TRUE(walked.ok()) << walked.ToString();
      EXPECT_TRUE(got == before || got == after)
          << got.size() << " entries, before " << before.size() << ", after " << after.size();
      EXPECT_TRUE(s.ok()) << s.ToString();
      if (!env.crashed()) {
        EXPECT_EQ(got, after);
        return limit;
      }
      if (::testing::Test::HasFailure() || limit > 50) return -1;
    }
  }

  std::string path_;
};

TEST_F(CdxCrashTest, InsertSplittingLeafInteriorAndRoot) {
  // Ascending keys until the next insert makes a new root above a full
  // interior root: a leaf split, an interior split and a root split at once.
  std::vector<Entry> entries;
  std::unique_ptr<CdxFile> file;
  ASSERT_TRUE(CdxFile::Open(path_, true, &file).ok());
  CdxTag* tag = file->Tag("T");
  int levels = 1;
  std::string snapshot;
  for (int i = 0; levels < 3; ++i) {
    snapshot = ReadAll(path_);
    const std::uint32_t old_root = LE32(snapshot, kTagHeader);
    ASSERT_TRUE(tag->Insert(Key(i), i + 1).ok());
    ASSERT_TRUE(file->Flush().ok());
    entries.emplace_back(Key(i), i + 1);
    if (LE32(ReadAll(path_), kTagHeader) != old_root) ++levels;
  }
  file.reset();
  WriteAll(path_, snapshot);
  std::vector<Entry> before(entries.begin(), entries.end() - 1);
  const Entry last = entries.back();
  const long writes =
      CutEverywhere([&](CdxTag* t) { return t->Insert(last.first, last.second); }, before, entries);
  // New right leaf, new interior node, new root; the old leaf and old root;
  // the root pointer; the directory header's change counter.
  EXPECT_EQ(writes, 7);
}

TEST_F(CdxCrashTest, RemoveEmptyingALeaf) {
  std::vector<Entry> entries;
  {
    std::unique_ptr<CdxFile> file;
    ASSERT_TRUE(CdxFile::Open(path_, true, &file).ok());
    for (int i = 0; i < 400; ++i) {
      ASSERT_TRUE(file->Tag("T")->Insert(Key(i), i + 1).ok());
      entries.emplace_back(Key(i), i + 1);
    }
  }
  // The second leaf, reached from the first through the sibling chain.
  const std::string raw = ReadAll(path_);
  cdx::Node node;
  std::uint32_t offset = LE32(raw, kTagHeader);
  auto decode = [&](std::uint32_t at) {
    ASSERT_TRUE(cdx::DecodeNode(reinterpret_cast<const unsigned char*>(raw.data()) + at, at,
                                kKeyLen, ' ', path_, &node)
                    .ok());
  };
  decode(offset);
  while (!node.leaf()) {
    offset = node.entries.front().child;
    decode(offset);
  }
  decode(node.right);
  ASSERT_NE(node.right, cdx::kNoPage);
  {
    std::unique_ptr<CdxFile> file;
    ASSERT_TRUE(CdxFile::Open(path_, true, &file).ok());
    for (std::size_t i = 0; i + 1 < node.entries.size(); ++i) {
      const cdx::NodeEntry& e = node.entries[i];
      ASSERT_TRUE(file->Tag("T")->Remove(e.key, e.rec).ok());
      std::erase(entries, Entry{e.key, e.rec});
    }
  }
  const Entry gone{node.entries.back().key, node.entries.back().rec};
  std::vector<Entry> after = entries;
  std::erase(after, gone);
  const long writes =
      CutEverywhere([&](CdxTag* t) { return t->Remove(gone.first, gone.second); }, entries, after);
  // Both siblings relinked, the parent, the page on the free list, the list
  // head (with the change counter).
  EXPECT_EQ(writes, 5);
  // The freed page heads the free list and serves the next new node instead
  // of a page at the end of the file.
  const std::string freed = ReadAll(path_);
  EXPECT_EQ(LE32(freed, cdx::kHdrFreeList), node.offset);
  std::unique_ptr<CdxFile> file;
  ASSERT_TRUE(CdxFile::Open(path_, true, &file).ok());
  for (int i = 1000; LE32(ReadAll(path_), cdx::kHdrFreeList) == node.offset; ++i) {
    ASSERT_TRUE(file->Tag("T")->Insert(Key(i), i + 1).ok());
    ASSERT_TRUE(file->Flush().ok());
  }
  EXPECT_EQ(ReadAll(path_).size(), freed.size());
}

}  // namespace
}  // namespace tov::engine
