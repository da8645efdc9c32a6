// IndexedTable and Cursor through their public interface: keys follow
// appends and rewrites, the index can be built again, a writer stopped
// mid-commit is repaired by the next writer and refused by readers, and
// cursors walk both ways in record and tag order, seek exact and partial
// keys among duplicates and step over deleted records and keys past the
// counted records.
#include "engine/indexed_table.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor.h"
#include "engine/journal.h"
#include "testing/testing.h"

namespace tov::engine {
namespace {

using testing::ReadAll;
using testing::ScratchDir;
using testing::WriteAll;

// A table of two fields, NAME C(8) and NOTE M, with tag NAME on UPPER(NAME).
class IndexedTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        Table::Create(dir_ / "t.dbf", dir_ / "t.fpt", {{"NAME", 'C', 8, 0}, {"NOTE", 'M', 10, 0}})
            .ok());
    Reopen();
    int number = 0;
    ASSERT_TRUE(t_->AddTag(dir_ / "t.cdx", "NAME", "UPPER(NAME)", true, &number).ok());
    ASSERT_EQ(number, 1);
  }

  void Reopen(bool repair = true) {
    t_.reset();
    OpenOptions o;
    o.dbf = dir_ / "t.dbf";
    o.memo = dir_ / "t.fpt";
    o.index = dir_ / "t.cdx";
    o.sole_writer = true;
    o.repair = repair;
    auto opened = IndexedTable::Open(o);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    t_ = std::move(opened.value());
  }

  std::string Image(const std::string& name, bool deleted = false) const {
    std::string image = t_->table().BlankRecord();
    if (deleted) image[0] = kDeletedFlag;
    image.replace(1, name.size(), name);
    return image;
  }

  // Appends one record per name; a leading '*' marks it deleted.
  void AppendAll(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      const bool deleted = !n.empty() && n[0] == '*';
      std::uint32_t rec = 0;
      ASSERT_TRUE(t_->Append(Image(deleted ? n.substr(1) : n, deleted), &rec).ok());
    }
  }

  static std::vector<std::uint32_t> Forward(Cursor& c) {
    std::vector<std::uint32_t> recs;
    for (c.SeekToFirst(); c.Valid(); c.Next()) recs.push_back(c.rec());
    EXPECT_TRUE(c.status().ok()) << c.status().message();
    return recs;
  }
  static std::vector<std::uint32_t> Backward(Cursor& c) {
    std::vector<std::uint32_t> recs;
    for (c.SeekToLast(); c.Valid(); c.Prev()) recs.push_back(c.rec());
    EXPECT_TRUE(c.status().ok()) << c.status().message();
    return recs;
  }

  ScratchDir dir_;
  std::unique_ptr<IndexedTable> t_;
};

TEST_F(IndexedTableTest, WalksBothWaysInEitherOrderWithDeletedShownOrHidden) {
  //          1      2      3       4      5       6      7
  AppendAll({"bob", "amy", "*bob", "cat", "bob", "*amy", "dan"});
  struct Case {
    int order;
    bool hide;
    std::vector<std::uint32_t> forward;
  };
  const Case kCases[] = {
      {0, false, {1, 2, 3, 4, 5, 6, 7}},
      {0, true, {1, 2, 4, 5, 7}},
      // duplicates in record order after their key
      {1, false, {2, 6, 1, 3, 5, 4, 7}},
      {1, true, {2, 1, 5, 4, 7}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE("order " + std::to_string(k.order) + (k.hide ? " hiding" : " showing"));
    Cursor c(t_.get(), k.order, k.hide);
    EXPECT_EQ(Forward(c), k.forward);
    std::vector<std::uint32_t> back = k.forward;
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(Backward(c), back);
  }
}

TEST_F(IndexedTableTest, SeeksExactAndPartialKeysAmongDuplicates) {
  //          1        2           3         4        5         6
  AppendAll({"smith", "smithson", "*smith", "smith", "smyth", "adams"});
  struct Case {
    const char* key;
    bool partial;
    bool hide;
    bool found;
    std::uint32_t rec;  // 0: the cursor is past the end
  };
  const Case kCases[] = {
      {"SMITH", false, false, true, 1},  // the first of three duplicates
      {"SMITH", false, true, true, 1},
      {"SMI", true, false, true, 1},    // a prefix of several keys
      {"SMI", false, false, false, 1},  // exact: lands after, not found
      {"SMITHS", true, false, true, 2},
      {"SMY", true, false, true, 5},
      {"ADAMS", false, false, true, 6},
      {"A", true, true, true, 6},
      {"B", true, false, false, 1},           // between keys: the next one
      {"ZZZ", true, false, false, 0},         // past the last key
      {"SMITHSONIAN", true, false, true, 2},  // cut to the key length
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(std::string(k.key) + (k.partial ? " partial" : " exact"));
    Cursor c(t_.get(), 1, k.hide);
    c.Seek(k.key, k.partial);
    EXPECT_TRUE(c.status().ok());
    EXPECT_EQ(c.found(), k.found);
    EXPECT_EQ(c.Valid(), k.rec != 0);
    if (k.rec != 0) {
      EXPECT_EQ(c.rec(), k.rec);
    }
  }
  // Hidden duplicates are stepped over: with record 1 deleted the seek lands
  // on the next shown "SMITH", record 4 (3 is deleted too).
  ASSERT_TRUE(t_->WritePart(1, 0, std::string(1, kDeletedFlag)).ok());
  Cursor c(t_.get(), 1, true);
  c.Seek("SMITH", false);
  EXPECT_TRUE(c.found());
  EXPECT_EQ(c.rec(), 4u);
  c.Next();
  EXPECT_EQ(c.rec(), 2u);  // SMITHSON
  c.Prev();
  EXPECT_EQ(c.rec(), 4u);
  c.Prev();
  EXPECT_EQ(c.rec(), 6u);  // ADAMS: the deleted SMITHs 3 and 1 are stepped over
  c.Prev();
  EXPECT_FALSE(c.Valid());
}

TEST_F(IndexedTableTest, StepsFromARecordItWasToldOfAndFromAGoto) {
  AppendAll({"bob", "amy", "cat", "amy"});
  Cursor c(t_.get(), 1);
  // GOTO a record, then walk its tag: 2 4 1 3 is the order.
  c.SeekToRecord(4);
  ASSERT_TRUE(c.Valid());
  c.Next();
  EXPECT_EQ(c.rec(), 1u);
  c.SeekToRecord(4);
  c.Prev();
  EXPECT_EQ(c.rec(), 2u);
  c.SeekToRecord(9);
  EXPECT_FALSE(c.Valid());
  EXPECT_TRUE(c.status().ok());
  // A record rewritten to a new key walks on from its new place.
  std::string old;
  ASSERT_TRUE(t_->table().ReadRecord(2, &old).ok());
  ASSERT_TRUE(t_->Rewrite(2, old, Image("cow")).ok());
  c.Assume(2, Image("cow"));
  c.Prev();
  EXPECT_EQ(c.rec(), 3u);  // CAT
  c.Assume(2, Image("cow"));
  c.Next();
  EXPECT_FALSE(c.Valid());
}

TEST_F(IndexedTableTest, RewritesMoveKeysAndTheRebuiltIndexAgrees) {
  AppendAll({"bob", "amy", "cat", "dan", "eve"});
  std::string old;
  ASSERT_TRUE(t_->table().ReadRecord(3, &old).ok());
  ASSERT_TRUE(t_->Rewrite(3, old, Image("abe")).ok());
  Cursor c(t_.get(), 1);
  c.Seek("CAT", false);
  EXPECT_FALSE(c.found());
  c.Seek("ABE", false);
  EXPECT_TRUE(c.found());
  EXPECT_EQ(c.rec(), 3u);
  const std::vector<std::uint32_t> before = Forward(c);
  EXPECT_EQ(before, (std::vector<std::uint32_t>{3, 2, 1, 4, 5}));

  // Built again from the table: the same walk, and the cursor still works
  // (it holds the tag by number, not by a pointer into the old file).
  ASSERT_TRUE(t_->RebuildIndex().ok());
  EXPECT_EQ(Forward(c), before);
  EXPECT_FALSE(ReadAll(dir_ / "t.cdx").empty());
  Reopen();
  Cursor fresh(t_.get(), t_->TagNumber("name"));
  EXPECT_EQ(Forward(fresh), before);
}

// An index that is missing or too damaged to open is built again from tags
// given by the caller, on a table opened read-only: the table stays as it
// was, the staged file goes, and the index built is the open one. A tag the
// table cannot key leaves the old file as it was.
TEST_F(IndexedTableTest, AMissingOrDamagedIndexIsBuiltAgainFromGivenTags) {
  AppendAll({"bob", "Amy", "cat", "*abe"});
  ASSERT_TRUE(t_->Close().ok());
  t_.reset();
  const std::string dbf = ReadAll(dir_ / "t.dbf");
  const struct {
    const char* name;
    bool present;
    std::string bytes;
  } kCases[] = {
      {"missing index", false, ""},
      {"damaged index", true, std::string(1024, '\xEE')},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove(dir_ / "t.cdx");
    if (k.present) {
      ASSERT_TRUE(WriteAll(dir_ / "t.cdx", k.bytes));
    }
    OpenOptions o;
    o.dbf = dir_ / "t.dbf";
    o.memo = dir_ / "t.fpt";
    o.read_only = true;
    auto opened = IndexedTable::Open(o);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    IndexedTable& t = **opened;
    EXPECT_NE(t.WriteRefusal(), "");

    RebuildOptions bad;
    bad.host_path = dir_ / "t.cdx";
    bad.tags = {{"NAME", "UPPER(NAME)"}, {"NOPE", "UPPER(NOSUCH)"}};
    EXPECT_FALSE(t.RebuildIndex(bad).ok());
    EXPECT_EQ(ReadAll(dir_ / "t.cdx"), k.bytes);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "t.cdx.new"));

    RebuildOptions r;
    r.host_path = dir_ / "t.cdx";
    r.tags = {{"NAME", "UPPER(NAME)"}, {"RAW", "NAME"}};
    r.staged_suffix = ".rebuilt";
    std::vector<std::uint32_t> progress;
    r.progress = [&](std::uint32_t rec, std::uint32_t count) {
      EXPECT_EQ(count, 4u);
      progress.push_back(rec);
    };
    const Status s = t.RebuildIndex(r);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(progress, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "t.cdx.rebuilt"));
    ASSERT_EQ(t.tags().size(), 2u);
    Cursor upper(&t, t.TagNumber("NAME"));
    EXPECT_EQ(Forward(upper), (std::vector<std::uint32_t>{4, 2, 1, 3}));
    Cursor raw(&t, t.TagNumber("RAW"));
    EXPECT_EQ(Forward(raw), (std::vector<std::uint32_t>{2, 4, 1, 3}));
    std::uint32_t rec = 0;
    EXPECT_FALSE(t.Append(t.table().BlankRecord(), &rec).ok());
    EXPECT_TRUE(t.Close().ok());
    opened = Status::NotFound("closed");
    EXPECT_EQ(ReadAll(dir_ / "t.dbf"), dbf);
  }
  // The writer opens the rebuilt index and keeps both tags.
  Reopen();
  EXPECT_TRUE(t_->open_warning().ok()) << t_->open_warning().message();
  EXPECT_EQ(t_->WriteRefusal(), "");
  AppendAll({"aaron"});
  Cursor c(t_.get(), t_->TagNumber("RAW"));
  EXPECT_EQ(Forward(c), (std::vector<std::uint32_t>{2, 5, 4, 1, 3}));
}

// A writer stopped in the middle of a commit (index pages written, record
// count not) leaves a key past the counted records: readers step over it,
// and the next writable open repairs the table.
TEST_F(IndexedTableTest, AWriterStoppedMidCommitLeavesNothingVisibleAndIsRepaired) {
  AppendAll({"bob", "amy"});
  ASSERT_TRUE(t_->Close().ok());
  const std::string journal = JournalPath(dir_ / "t.dbf");
  EXPECT_TRUE(ReadAll(journal).empty()) << "a clean close removes the dirty mark";
  t_.reset();
  // The writer: opens, appends, writes the index pages and stops before it
  // counts the record; no destructor runs.
  const pid_t pid = ::fork();
  if (pid == 0) {
    Reopen();
    std::uint32_t rec = 0;
    const bool ok = t_->Append(Image("abe"), &rec).ok() && t_->index()->Flush().ok();
    ::_exit(ok && rec == 3 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(ReadAll(journal).empty()) << "the dirty mark stays";

  Reopen(/*repair=*/false);
  EXPECT_NE(t_->WriteRefusal().find("unfinished"), std::string::npos) << t_->WriteRefusal();
  std::uint32_t rec = 0;
  EXPECT_FALSE(t_->Append(Image("x"), &rec).ok());
  Cursor reader(t_.get(), 1);
  EXPECT_EQ(Forward(reader), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(Backward(reader), (std::vector<std::uint32_t>{1, 2}));
  reader.Seek("ABE", false);
  EXPECT_FALSE(reader.found());
  EXPECT_EQ(reader.rec(), 2u);

  Reopen(/*repair=*/true);
  EXPECT_TRUE(t_->open_warning().ok()) << t_->open_warning().message();
  EXPECT_EQ(t_->WriteRefusal(), "");
  EXPECT_TRUE(ReadAll(journal).empty());
  Cursor c(t_.get(), 1);
  EXPECT_EQ(Forward(c), (std::vector<std::uint32_t>{2, 1}));
  ASSERT_TRUE(t_->Append(Image("cid"), &rec).ok());
  EXPECT_EQ(rec, 3u);
  EXPECT_EQ(Forward(c), (std::vector<std::uint32_t>{2, 1, 3}));
  ASSERT_TRUE(t_->Commit().ok());
  EXPECT_EQ(t_->table().committed_count(), 3u);
}

TEST_F(IndexedTableTest, AReaderAttachingItsOpenIndexAgainSeesAnotherWritersKeys) {
  AppendAll({"bob", "amy"});
  ASSERT_TRUE(t_->Commit().ok());
  OpenOptions o;
  o.dbf = dir_ / "t.dbf";
  o.memo = dir_ / "t.fpt";
  o.index = dir_ / "t.cdx";
  o.repair = false;
  auto opened = IndexedTable::Open(o);
  ASSERT_TRUE(opened.ok()) << opened.status().message();
  std::unique_ptr<IndexedTable> reader = std::move(opened.value());
  {
    IndexedTable::ReadLock lock(*reader, true);
    Cursor c(reader.get(), 1);
    EXPECT_EQ(Forward(c), (std::vector<std::uint32_t>{2, 1}));  // nodes now cached
  }
  // The writer renames bob to zed.
  ASSERT_TRUE(t_->Rewrite(1, Image("bob"), Image("zed")).ok());
  ASSERT_TRUE(t_->Commit().ok());
  // The same file named again stays open; its reads still see the writer's
  // committed keys.
  ASSERT_TRUE(reader->AttachIndex(dir_ / "t.cdx").ok());
  ASSERT_NE(reader->index(), nullptr);
  IndexedTable::ReadLock lock(*reader, true);
  Cursor c(reader.get(), 1);
  c.Seek("ZED", false);
  EXPECT_TRUE(c.found());
  EXPECT_EQ(c.rec(), 1u);
  c.Seek("BOB", false);
  EXPECT_FALSE(c.found());
  EXPECT_EQ(Forward(c), (std::vector<std::uint32_t>{2, 1}));
}

TEST_F(IndexedTableTest, MemosGoWithTheirRecordAndReadOnlyIndexesRefuseWrites) {
  AppendAll({"bob"});
  const Field& note = t_->table().fields()[1];
  std::uint32_t block = 0;
  ASSERT_TRUE(t_->StoreMemo(1, note, 0, "hello", &block).ok());
  ASSERT_NE(block, 0u);
  std::string image;
  ASSERT_TRUE(t_->table().ReadRecord(1, &image).ok());
  std::uint32_t pointed = 0;
  ASSERT_TRUE(t_->table().MemoBlock(image, note, &pointed).ok());
  EXPECT_EQ(pointed, block);
  std::string text;
  ASSERT_TRUE(t_->memo()->Read(block, 100, &text).ok());
  EXPECT_EQ(text, "hello");
  // Empty data clears the pointer and stores nothing.
  ASSERT_TRUE(t_->StoreMemo(1, note, block, "", &block).ok());
  EXPECT_EQ(block, 0u);
  ASSERT_TRUE(t_->table().ReadRecord(1, &image).ok());
  ASSERT_TRUE(t_->table().MemoBlock(image, note, &pointed).ok());
  EXPECT_EQ(pointed, 0u);

  // An index whose key this engine cannot evaluate is walked, never written.
  std::string cdx = ReadAll(dir_ / "t.cdx");
  const std::size_t at = cdx.find("UPPER(NAME)");
  ASSERT_NE(at, std::string::npos);
  cdx.replace(at, 11, "LOWER(NAME)");
  ASSERT_TRUE(WriteAll(dir_ / "t.cdx", cdx));
  Reopen();
  EXPECT_NE(t_->WriteRefusal(), "");
  EXPECT_FALSE(t_->tags()[0].key.has_value());
  std::uint32_t rec = 0;
  EXPECT_FALSE(t_->Append(Image("amy"), &rec).ok());
  EXPECT_FALSE(t_->RebuildIndex().ok());
  Cursor c(t_.get(), 1);
  c.SeekToRecord(1);
  c.Next();
  EXPECT_FALSE(c.Valid());
  EXPECT_TRUE(c.status().ok());
}

}  // namespace
}  // namespace tov::engine
