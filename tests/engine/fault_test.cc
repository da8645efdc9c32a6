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

#include "engine/cdx.h"
#include "engine_support.h"
#include "fs/test_env.h"
#include "util/str.h"

namespace tov {
namespace {

using engine::CdxFile;
using engine::IndexEntry;
using testing::Le16;
using testing::Le32;
using testing::ReadAll;
using testing::ScratchDir;
using testing::WorkProc;
using Fault = vfs::FaultEnv::Fault;
using Entries = testing::TagEntries;

constexpr int kRecords = 300;
// FROM C(25) at 1, ADDR C(35), SUBJ C(52) at 61 (see WorkProc).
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
  std::function<void()> run;
};

// Appends a record with its text as the updater does: a record whose text
// could not be stored is not appended.
void AppendWithText(const std::string& subj) {
  ClearRecord();
  Append();
  FieldPut("FROM", "Author of " + subj);
  FieldPut("SUBJ", subj);
  const std::string text = Text(subj);
  ClearEngineError();
  MemoSave("TEXT", text.data(), static_cast<std::int32_t>(text.size()));
  if (!EngineError().empty()) {
    CancelAppend();
    return;
  }
  Replace();
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetEngine();
    SetRecoveryOnOpen(true);  // this test process is the base's writer
    base_ = dir_ / "work";
    ASSERT_TRUE(CreateDBF(base_, 'F', WorkProc)) << EngineError();
    ASSERT_TRUE(Use(base_, "work", true)) << EngineError();
    ASSERT_TRUE(IndexOn(base_ + ".cdx", "Subj", "UPPER(SUBJ)", "", true, true)) << EngineError();
    ASSERT_TRUE(IndexOn(base_ + ".cdx", "From", "UPPER(FROM)", "", true, true)) << EngineError();
    for (int i = 0; i < kRecords; ++i) {
      AppendWithText("Subject " + std::to_string(1000 + (i * 37) % kRecords) +
                     std::string(30, 'x'));
    }
    ASSERT_TRUE(Use("", "", false)) << EngineError();
    for (const char* ext : {".dbf", ".fpt", ".cdx"}) saved_.emplace_back(ext, ReadAll(base_ + ext));
  }
  void TearDown() override {
    testing::ResetEngine();
    SetFileEnv(nullptr);
    SetRecoveryOnOpen(false);
  }

  void Restore() {
    for (const auto& [ext, bytes] : saved_) ASSERT_TRUE(testing::WriteAll(base_ + ext, bytes));
    std::filesystem::remove(base_ + ".tjn");
  }

  // Runs the update through `env` with the fault at write `at` (0: none);
  // returns the number of writes the env counted.
  long RunUpdate(const Update& u, vfs::FaultEnv* env, Fault fault, long at) {
    SetFileEnv(env);
    EXPECT_TRUE(Use(base_, "work", true)) << EngineError();
    env->Inject(fault, at);
    u.run();
    Flush();
    // The end of the run: a killed process writes nothing more (the env
    // drops it); any other closes its table.
    Use("", "", false);
    const long writes = env->writes();
    SetFileEnv(nullptr);
    ClearEngineError();
    return writes;
  }

  Entries Tag(const std::string& name) { return testing::ReadTagEntries(base_ + ".cdx", name); }

  // The writer's open after the fault, and every check of the table.
  void ExpectWholeTable(const Update& u, const std::string& when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(Use(base_, "work", true)) << EngineError();
    EXPECT_TRUE(EngineError().empty()) << EngineError();
    EXPECT_EQ(WriteRefusal(), "");
    ASSERT_TRUE(Use("", "", false)) << EngineError();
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
    ASSERT_TRUE(Use(base_, "work", true)) << EngineError();
    std::size_t next = 0;
    for (std::uint32_t rec = kRecords + 1; rec <= count; ++rec) {
      while (next < u.appended.size() && u.appended[next] != field(rec, kSubjAt, kSubjLen)) ++next;
      ASSERT_LT(next, u.appended.size()) << "record " << rec << " was never appended";
      const std::string& s = u.appended[next++];
      EXPECT_EQ(field(rec, kSubjAt, kSubjLen), s);
      EXPECT_EQ(field(rec, kFromAt, kFromLen), Cut("Author of " + s, kFromLen));
      Go(rec);
      std::string text(4096, '\0');
      std::int32_t got = static_cast<std::int32_t>(text.size());
      MemoLoad("TEXT", text.data(), got);
      EXPECT_EQ(text.substr(0, static_cast<std::size_t>(std::max(got, 0))), Text(s)) << rec;
    }
    if (u.rewritten != 0) {
      const std::string now = field(u.rewritten, kSubjAt, kSubjLen);
      const std::string old =
          RTrim(saved_[0].second.substr(header + (u.rewritten - 1) * len + kSubjAt, kSubjLen));
      EXPECT_TRUE(now == old || now == u.new_subj) << now;
    }
    // The table takes a further append.
    ClearEngineError();
    AppendWithText("After the fault");
    EXPECT_TRUE(Flush()) << EngineError();
    EXPECT_EQ(RecCount(), count + 1);
    Use("", "", false);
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
  u.run = [&] { AppendWithText(u.appended[0]); };
  RunEverywhere(u);
}

TEST_F(FaultTest, AppendsThatSplitPagesOfBothTags) {
  Update u{"thirty appends", {}};
  for (int i = 0; i < 30; ++i)
    u.appended.push_back("Batch " + std::to_string(i) + std::string(40, 'b'));
  u.run = [&] {
    for (const std::string& s : u.appended) AppendWithText(s);
  };
  RunEverywhere(u);
}

TEST_F(FaultTest, RewriteThatChangesBothKeys) {
  Update u{"rewrite", {}, 17, "Rewritten subject"};
  u.run = [&] {
    Go(17);
    FieldPut("SUBJ", u.new_subj);
    FieldPut("FROM", "Author of " + u.new_subj);
    Replace();
  };
  RunEverywhere(u);
}

}  // namespace
}  // namespace tov

namespace tov {
namespace {

// The work areas over the in-memory Env: a table, its memo file and its
// index made, filled, searched and reopened without a byte on the disk.
TEST(MemEnvTest, WorkAreasRunWithoutTheDisk) {
  testing::ResetEngine();
  vfs::MemEnv mem;
  SetFileEnv(&mem);
  const std::string base = "/nowhere/work";
  ASSERT_TRUE(CreateDBF(base, 'F', WorkProc)) << EngineError();
  ASSERT_TRUE(Use(base, "work", true)) << EngineError();
  ASSERT_TRUE(IndexOn(base + ".cdx", "Subj", "UPPER(SUBJ)", "", true, true)) << EngineError();
  for (int i = 0; i < 500; ++i) AppendWithText("Subject " + std::to_string(i));
  ASSERT_TRUE(Use("", "", false)) << EngineError();
  ASSERT_TRUE(Use(base, "work", true)) << EngineError();
  ASSERT_TRUE(SetTagTo("SUBJ"));
  Find("SUBJECT 417");
  EXPECT_TRUE(Found());
  EXPECT_EQ(RecNo(), 418u);
  std::string text(1024, '\0');
  std::int32_t got = static_cast<std::int32_t>(text.size());
  MemoLoad("TEXT", text.data(), got);
  EXPECT_EQ(text.substr(0, static_cast<std::size_t>(std::max(got, 0))), Text("Subject 417"));
  Use("", "", false);
  SetFileEnv(nullptr);
  EXPECT_EQ(Le32(mem.Contents(base + ".dbf"), 4), 500u);
  EXPECT_FALSE(mem.Exists(base + ".tjn"));
  EXPECT_FALSE(std::filesystem::exists("/nowhere"));
}

}  // namespace
}  // namespace tov
