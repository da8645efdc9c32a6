// Faults through the file seam: every write of an update (record, memo,
// index page, memo header, record count, dirty mark) is made in turn to fail
// with ENOSPC, with EIO, to be cut short, and to be the first write a killed
// process never made (every later change lost). Afterwards the base's writer
// opens the table: it opens without an error, every tag walks in order and
// holds exactly the keys of the counted records, each record is whole with
// its memos or absent, and the table takes a further append.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor.h"
#include "engine/indexed_table.h"
#include "engine_support.h"
#include "fs/test_env.h"
#include "util/str.h"

namespace tov {
namespace {

using engine::Cursor;
using engine::IndexedTable;
using testing::Le16;
using testing::Le32;
using testing::LoadMemo;
using testing::MakeRecord;
using testing::OpenTable;
using testing::ReadAll;
using testing::ScratchDir;
using Fault = vfs::FaultEnv::Fault;
using Entries = testing::TagEntries;

constexpr int kRecords = 300;
// FROM C(25) at 1, ADDR C(35), SUBJ C(52) at 61 (see WorkFields).
constexpr std::size_t kFromAt = 1;
constexpr std::size_t kFromLen = 25;
constexpr std::size_t kSubjAt = 61;
constexpr std::size_t kSubjLen = 52;

std::string Text(const std::string& subj) { return "Text of " + subj + std::string(150, '.'); }

// One update of the table, with what it adds or changes: the records it
// appends (their subjects) and the record it rewrites (0 for none).
struct Update {
  const char* name;
  std::vector<std::string> appended;
  std::uint32_t rewritten = 0;
  std::string new_subj;
  std::function<void(IndexedTable&)> run;
};

// Appends a record with its text as the updater does: the text is stored
// first, and a record whose text could not be stored is not appended.
Status AppendWithText(IndexedTable& t, const std::string& subj) {
  std::string image = MakeRecord(t.table(), {{"FROM", "Author of " + subj}, {"SUBJ", subj}});
  Status s = testing::SaveMemo(t, 0, &image, "TEXT", Text(subj));
  if (!s.ok()) return s;
  std::uint32_t rec = 0;
  return t.Append(image, &rec);
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_ / "work";
    ASSERT_TRUE(testing::CreateWorkTable(base_).ok());
    auto t = OpenTable(base_, true);
    ASSERT_NE(t, nullptr);
    Status s = testing::AddTags(*t, base_, {{"Subj", "UPPER(SUBJ)"}, {"From", "UPPER(FROM)"}});
    ASSERT_TRUE(s.ok()) << s.message();
    for (int i = 0; i < kRecords && s.ok(); ++i) {
      s = AppendWithText(
          *t, "Subject " + std::to_string(1000 + (i * 37) % kRecords) + std::string(30, 'x'));
    }
    ASSERT_TRUE(s.ok()) << s.message();
    s = t->Close();
    ASSERT_TRUE(s.ok()) << s.message();
    t.reset();
    for (const char* ext : {".dbf", ".fpt", ".cdx"}) saved_.emplace_back(ext, ReadAll(base_ + ext));
  }

  void Restore() {
    for (const auto& [ext, bytes] : saved_) ASSERT_TRUE(testing::WriteAll(base_ + ext, bytes));
    std::filesystem::remove(base_ + ".tjn");
  }

  // Runs the update through `env` with the fault at write `at` (0: none);
  // returns the number of writes the env counted.
  long RunUpdate(const Update& u, vfs::FaultEnv* env, Fault fault, long at) {
    auto t = OpenTable(base_, true, env);
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return 0;
    env->Inject(fault, at);
    u.run(*t);
    Status s = t->Commit();
    (void)s;  // a failure leaves the dirty mark for the next open to repair
    // The end of the run: a killed process writes nothing more (the env
    // drops it); any other closes its table.
    s = t->Close();
    t.reset();
    return env->writes();
  }

  Entries Tag(const std::string& name) { return testing::ReadTagEntries(base_ + ".cdx", name); }

  // The writer's open after the fault, and every check of the table.
  void ExpectWholeTable(const Update& u, const std::string& when) {
    SCOPED_TRACE(when);
    auto t = OpenTable(base_, true);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->open_warning().ok()) << t->open_warning().message();
    EXPECT_EQ(t->WriteRefusal(), "");
    Status s = t->Close();
    ASSERT_TRUE(s.ok()) << s.message();
    t.reset();
    EXPECT_FALSE(std::filesystem::exists(base_ + ".tjn"));

    const std::string dbf = ReadAll(base_ + ".dbf");
    const std::uint32_t count = Le32(dbf, 4);
    const std::size_t header = Le16(dbf, 8);
    const std::size_t len = Le16(dbf, 10);
    ASSERT_EQ(dbf.size(), header + count * len + 1);
    EXPECT_EQ(dbf.back(), '\x1A');
    ASSERT_GE(count, std::uint32_t{kRecords});
    ASSERT_LE(count, kRecords + u.appended.size());
    auto field = [&](std::uint32_t rec, std::size_t at, std::size_t width) {
      return RTrim(dbf.substr(header + (rec - 1) * len + at, width));
    };
    // Each tag in order, one entry per counted record, with its key.
    Entries subj, from;
    for (std::uint32_t rec = 1; rec <= count; ++rec) {
      subj.emplace_back(Upper(field(rec, kSubjAt, kSubjLen)), rec);
      from.emplace_back(Upper(field(rec, kFromAt, kFromLen)), rec);
    }
    std::sort(subj.begin(), subj.end());
    std::sort(from.begin(), from.end());
    EXPECT_EQ(Tag("SUBJ"), subj);
    EXPECT_EQ(Tag("FROM"), from);

    // Appended records are whole, in the order they were appended (a
    // record whose append failed may be missing): their fields and their
    // text; the rewritten record is the old one or the new one, never a mix.
    t = OpenTable(base_, true);
    ASSERT_NE(t, nullptr);
    std::size_t next = 0;
    for (std::uint32_t rec = kRecords + 1; rec <= count; ++rec) {
      while (next < u.appended.size() && u.appended[next] != field(rec, kSubjAt, kSubjLen)) ++next;
      ASSERT_LT(next, u.appended.size()) << "record " << rec << " was never appended";
      const std::string& want = u.appended[next++];
      EXPECT_EQ(field(rec, kSubjAt, kSubjLen), want);
      EXPECT_EQ(field(rec, kFromAt, kFromLen), Cut("Author of " + want, kFromLen));
      EXPECT_EQ(LoadMemo(*t, testing::ReadRecord(*t, rec), "TEXT", 4096), Text(want)) << rec;
    }
    if (u.rewritten != 0) {
      const std::string now = field(u.rewritten, kSubjAt, kSubjLen);
      const std::string old =
          RTrim(saved_[0].second.substr(header + (u.rewritten - 1) * len + kSubjAt, kSubjLen));
      EXPECT_TRUE(now == old || now == u.new_subj) << now;
    }
    // The table takes a further append.
    s = AppendWithText(*t, "After the fault");
    EXPECT_TRUE(s.ok()) << s.message();
    s = t->Commit();
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(t->table().record_count(), count + 1);
    EXPECT_EQ(t->table().committed_count(), count + 1);
    s = t->Close();
    EXPECT_TRUE(s.ok()) << s.message();
  }

  void RunEverywhere(const Update& u) {
    Restore();
    vfs::FaultEnv counter(vfs::Env::Default());
    const long total = RunUpdate(u, &counter, Fault::kNone, 0);
    ASSERT_GT(total, 2);
    ExpectWholeTable(u, std::string(u.name) + " without a fault");
    const struct {
      Fault fault;
      const char* name;
    } faults[] = {{Fault::kNoSpace, "ENOSPC"},
                  {Fault::kIOError, "EIO"},
                  {Fault::kShort, "short write"},
                  {Fault::kCrash, "crash"}};
    for (const auto& f : faults) {
      for (long at = 1; at <= total; ++at) {
        Restore();
        vfs::FaultEnv env(vfs::Env::Default());
        RunUpdate(u, &env, f.fault, at);
        ExpectWholeTable(u, std::string(u.name) + ": " + f.name + " at write " +
                                std::to_string(at) + " of " + std::to_string(total));
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }

  ScratchDir dir_;
  std::string base_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(FaultTest, AppendOfOneRecordWithItsText) {
  Update u{"one append", {"AAA appended first in order"}};
  u.run = [&](IndexedTable& t) { (void)AppendWithText(t, u.appended[0]); };
  RunEverywhere(u);
}

// Thirty appends with a commit after every tenth, as a writer commits every
// 50 ms while appending: faults fall before, in and after commit points.
TEST_F(FaultTest, AppendsThatSplitPagesOfBothTags) {
  Update u{"thirty appends", {}};
  for (int i = 0; i < 30; ++i)
    u.appended.push_back("Batch " + std::to_string(i) + std::string(40, 'b'));
  u.run = [&](IndexedTable& t) {
    for (std::size_t i = 0; i < u.appended.size(); ++i) {
      (void)AppendWithText(t, u.appended[i]);
      if (i % 10 == 9) (void)t.Commit();
    }
  };
  RunEverywhere(u);
}

TEST_F(FaultTest, RewriteThatChangesBothKeys) {
  Update u{"rewrite", {}, 17, "Rewritten subject"};
  u.run = [&](IndexedTable& t) {
    const std::string old = testing::ReadRecord(t, 17);
    std::string changed = old;
    testing::PutField(t.table(), &changed, "SUBJ", u.new_subj);
    testing::PutField(t.table(), &changed, "FROM", "Author of " + u.new_subj);
    (void)t.Rewrite(17, old, changed);
  };
  RunEverywhere(u);
}

}  // namespace
}  // namespace tov

namespace tov {
namespace {

// The engine over the in-memory Env: a table, its memo file and its index
// made, filled, searched and reopened without a byte on the disk.
TEST(MemEnvTest, TablesRunWithoutTheDisk) {
  vfs::MemEnv mem;
  const std::string base = "/nowhere/work";
  ASSERT_TRUE(testing::CreateWorkTable(base, &mem).ok());
  auto t = OpenTable(base, true, &mem);
  ASSERT_NE(t, nullptr);
  Status s = testing::AddTags(*t, base, {{"Subj", "UPPER(SUBJ)"}});
  ASSERT_TRUE(s.ok()) << s.message();
  for (int i = 0; i < 500 && s.ok(); ++i) s = AppendWithText(*t, "Subject " + std::to_string(i));
  ASSERT_TRUE(s.ok()) << s.message();
  s = t->Close();
  ASSERT_TRUE(s.ok()) << s.message();
  t = OpenTable(base, true, &mem);
  ASSERT_NE(t, nullptr);
  const int subj = t->TagNumber("SUBJ");
  ASSERT_GT(subj, 0);
  Cursor c(t.get(), subj);
  c.Seek("SUBJECT 417", /*partial=*/true);
  EXPECT_TRUE(c.found()) << c.status().message();
  ASSERT_TRUE(c.Valid());
  EXPECT_EQ(c.rec(), 418u);
  EXPECT_EQ(LoadMemo(*t, c.record(), "TEXT", 1024), Text("Subject 417"));
  s = t->Close();
  EXPECT_TRUE(s.ok()) << s.message();
  t.reset();
  EXPECT_EQ(Le32(mem.Contents(base + ".dbf"), 4), 500u);
  EXPECT_FALSE(mem.Exists(base + ".tjn"));
  EXPECT_FALSE(std::filesystem::exists("/nowhere"));
}

}  // namespace
}  // namespace tov
