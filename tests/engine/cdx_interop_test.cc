// Indexes we write, read by an independent reader: Perl's XBase::Index walks
// every tag in key order with the right record numbers. That reader rebuilds
// trailing pads with NULs, so it reads right only when the writer never lets
// shared bytes reach into a pad, as FoxPro does. It prints keys without their
// trailing blanks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/cdx.h"

namespace tov::engine {
namespace {

using Entry = std::pair<std::string, std::uint32_t>;

const std::string kWalker = std::string(TOV_SOURCE_DIR) + "/tests/data/cdx/xbase_walk.pl";

std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string RTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Runs the Perl walker; fails the test when Perl or XBase::Index is missing.
bool PerlWalk(const std::string& cdx, const std::string& tag, std::string* out) {
  const std::string cmd = "perl '" + kWalker + "' '" + cdx + "' " + tag + " 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return false;
  char buf[4096];
  std::size_t got;
  out->clear();
  while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) out->append(buf, got);
  return ::pclose(pipe) == 0;
}

TEST(CdxInteropTest, XBaseIndexIsInstalled) {
  ASSERT_EQ(std::system("perl -MXBase::Index -e 1"), 0)
      << "Perl XBase::Index (Debian package libdbd-xbase-perl) is needed by these tests";
}

TEST(CdxInteropTest, XBaseIndexWalksOurTagsInOrder) {
  const std::string path =
      ::testing::TempDir() + "cdx_interop_" + std::to_string(::getpid()) + ".cdx";
  struct NewTag {
    const char* name;
    std::uint16_t key_len;
  };
  const NewTag tags[] = {{"AREADESCR", 69}, {"AREAID", 8}, {"FROM", 25}, {"SUBJ", 52}};
  std::unique_ptr<CdxFile> file;
  ASSERT_TRUE(CdxFile::Create(path, &file).ok());
  for (const NewTag& t : tags) {
    ASSERT_TRUE(file->AddTag({t.name, std::string("UPPER(") + t.name + ")", "", t.key_len}).ok());
  }
  // Keys that share prefixes with blanks and pads: blank keys, leading
  // blanks, a key that is another plus " X", code page 866 letters.
  const std::vector<std::string> words = {"",
                                          " None",
                                          "BETA",
                                          "BETA GAMMA",
                                          "BETA  GAMMA",
                                          "DELTA",
                                          "\x80\xA0\xE0",
                                          "\x80\xA0\xE0 \xF0",
                                          "Z",
                                          "ZZZZZZZZZZZZ",
                                          "   ",
                                          "A B C D E F G",
                                          "ASM",
                                          "ASMX",
                                          "CPP"};
  std::mt19937 rng(3);
  std::vector<std::set<Entry>> models(std::size(tags));
  for (std::uint32_t rec = 1; rec <= 4000; ++rec) {
    for (std::size_t t = 0; t < std::size(tags); ++t) {
      std::string key = words[rng() % words.size()];
      if (rng() % 2 == 0) key.append(1, ' ').append(std::to_string(rng() % 50));
      key.resize(tags[t].key_len, ' ');
      ASSERT_TRUE(file->Tag(tags[t].name)->Insert(key, rec).ok());
      models[t].emplace(key, rec);
    }
  }
  // Some records change their keys.
  for (std::uint32_t rec = 1; rec <= 4000; rec += 7) {
    for (std::size_t t = 0; t < std::size(tags); ++t) {
      auto it = models[t].begin();
      while (it->second != rec) ++it;
      const Entry old = *it;
      ASSERT_TRUE(file->Tag(tags[t].name)->Remove(old.first, old.second).ok());
      models[t].erase(it);
      std::string key = "CHANGED";
      key.resize(tags[t].key_len, ' ');
      ASSERT_TRUE(file->Tag(tags[t].name)->Insert(key, rec).ok());
      models[t].emplace(key, rec);
    }
  }
  file.reset();

  for (std::size_t t = 0; t < std::size(tags); ++t) {
    SCOPED_TRACE(tags[t].name);
    std::string expected;
    for (const Entry& e : models[t])
      expected += Hex(RTrim(e.first)) + " " + std::to_string(e.second) + "\n";
    std::string got;
    ASSERT_TRUE(PerlWalk(path, tags[t].name, &got)) << got;
    // Compare line by line so that a failure shows where the walks part.
    std::istringstream want_lines(expected), got_lines(got);
    std::string want_line, got_line;
    std::size_t line = 0;
    while (std::getline(want_lines, want_line)) {
      ++line;
      ASSERT_TRUE(std::getline(got_lines, got_line)) << "walk ends early at line " << line;
      ASSERT_EQ(got_line, want_line) << "line " << line;
    }
    EXPECT_FALSE(std::getline(got_lines, got_line)) << "walk goes on: " << got_line;
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tov::engine
