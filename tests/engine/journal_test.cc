// Updates of a table and its index cut short at every index page write of
// their commit (the dirty mark stays), then repaired by the writer's next
// open: every tag holds exactly one entry per counted record, with the
// record's key, and the table has no record past its count. Also the
// journal file itself: round trip, and intent journals of an earlier version
// that are cut short, stale or of another table.
#include "engine/journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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
using engine::JournalEntry;
using testing::Le16;
using testing::Le32;
using testing::MakeRecord;
using testing::OpenTable;
using testing::PutField;
using testing::ReadAll;
using testing::ReadRecord;
using testing::ScratchDir;

using Entries = testing::TagEntries;

constexpr int kRecords = 400;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_ / "work";
    ASSERT_TRUE(testing::CreateWorkTable(base_, &env_).ok());
    auto t = Open(true);
    ASSERT_NE(t, nullptr);
    Status s = testing::AddTags(*t, base_, {{"Subj", "UPPER(SUBJ)"}, {"From", "UPPER(FROM)"}});
    ASSERT_TRUE(s.ok()) << s.message();
    // Long keys of many records: inserts and removals split and join pages.
    for (int i = 0; i < kRecords && s.ok(); ++i) {
      std::uint32_t rec = 0;
      s = t->Append(
          MakeRecord(t->table(), {{"FROM", "Author " + std::to_string(i % 7)},
                                  {"SUBJ", "Subject " + std::to_string(1000 + (i * 37) % kRecords) +
                                               std::string(30, 'x')}}),
          &rec);
    }
    ASSERT_TRUE(s.ok()) << s.message();
    s = t->Close();
    ASSERT_TRUE(s.ok()) << s.message();
  }

  // The table through the test's Env, as the base's writer (which repairs
  // on open) or as a reader.
  std::unique_ptr<IndexedTable> Open(bool writer) { return OpenTable(base_, writer, &env_); }

  std::string Journal() const { return base_ + ".tjn"; }

  // Every entry of a tag as the index file holds it (none skipped).
  Entries Tag(const std::string& name) { return testing::ReadTagEntries(base_ + ".cdx", name); }

  // What each tag must hold for the table as it is on disk, in key order.
  Entries Expected(const std::string& field) {
    Entries out;
    const std::string dbf = ReadAll(base_ + ".dbf");
    const std::uint32_t count = Le32(dbf, 4);
    const std::uint16_t header = Le16(dbf, 8);
    const std::uint16_t len = Le16(dbf, 10);
    // FROM C(25) then ADDR C(35) then SUBJ C(52) (see WorkFields).
    const std::size_t at = field == "FROM" ? 1 : 1 + 25 + 35;
    const std::size_t width = field == "FROM" ? 25 : 52;
    for (std::uint32_t rec = 1; rec <= count; ++rec) {
      out.emplace_back(RTrim(Upper(dbf.substr(header + (rec - 1) * len + at, width))), rec);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  void ExpectConsistent(const char* when) {
    const std::string dbf = ReadAll(base_ + ".dbf");
    const std::uint32_t count = Le32(dbf, 4);
    EXPECT_EQ(dbf.size(), Le16(dbf, 8) + std::size_t{count} * Le16(dbf, 10) + 1) << when;
    EXPECT_EQ(dbf.back(), '\x1A') << when;
    EXPECT_EQ(Tag("SUBJ"), Expected("SUBJ")) << when;
    EXPECT_EQ(Tag("FROM"), Expected("FROM")) << when;
  }

  // Runs `update` with every index write from number limit + 1 on failing;
  // then, as a process stopped there would, leaves the table without any
  // further write, and opens it again. Returns true when the update was cut
  // short.
  template <typename Update>
  bool CutShortAndReopen(long limit, Update update) {
    auto t = Open(true);
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return false;
    env_.Inject(vfs::FaultEnv::Fault::kBrokenDisk, limit + 1, ".cdx");
    const Status result = update(*t);
    const bool cut = !result.ok();
    if (cut && !std::filesystem::exists(Journal())) {
      // The failed update was repaired at once, with no index page write.
      ExpectConsistent("repaired at once");
    } else if (cut) {
      // Nothing more is written to a table whose update failed half-way and
      // could not be repaired.
      const std::string old = ReadRecord(*t, 1);
      std::string changed = old;
      PutField(t->table(), &changed, "FROM", "refused");
      const Status refused = t->Rewrite(1, old, changed);
      EXPECT_NE(refused.message().find("cut short"), std::string::npos) << refused.message();
    }
    (void)t->Close();  // a table cut short keeps its dirty mark
    t.reset();
    env_.Inject(vfs::FaultEnv::Fault::kNone, 0);
    t = Open(true);
    EXPECT_NE(t, nullptr);
    if (t != nullptr) {
      EXPECT_TRUE(t->open_warning().ok()) << t->open_warning().message();
      const Status closed = t->Close();
      EXPECT_TRUE(closed.ok()) << closed.message();
    }
    t.reset();
    EXPECT_FALSE(std::filesystem::exists(Journal())) << "limit " << limit;
    return cut;
  }

  vfs::FaultEnv env_{vfs::Env::Default()};
  ScratchDir dir_;
  std::string base_;
};

std::string FieldOnDisk(const std::string& dbf_path, std::uint32_t rec, std::size_t at,
                        std::size_t width) {
  const std::string dbf = ReadAll(dbf_path);
  return RTrim(dbf.substr(Le16(dbf, 8) + (rec - 1) * Le16(dbf, 10) + at, width));
}

// Appends the record the tests below append, and commits it.
Status AppendAndCommit(IndexedTable& t) {
  std::uint32_t rec = 0;
  Status s =
      t.Append(MakeRecord(t.table(), {{"FROM", "Appended"}, {"SUBJ", "AAA first in order"}}), &rec);
  return s.ok() ? t.Commit() : s;
}

// A rewrite whose keys change in both tags, stopped after every number of
// index page writes: the repaired index follows the record on disk.
TEST_F(JournalTest, RewriteCutShortAnywhereIsFinishedByTheNextOpen) {
  bool cut = true;
  for (long limit = 0; cut; ++limit) {
    const std::string subj = "Rewritten " + std::to_string(limit);
    cut = CutShortAndReopen(limit, [&](IndexedTable& t) {
      const std::string old = ReadRecord(t, 17);
      std::string changed = old;
      PutField(t.table(), &changed, "SUBJ", subj);
      PutField(t.table(), &changed, "FROM", "Author of " + subj);
      return t.Rewrite(17, old, changed);
    });
    const std::string when = "limit " + std::to_string(limit);
    ExpectConsistent(when.c_str());
    EXPECT_EQ(FieldOnDisk(base_ + ".dbf", 17, 1 + 25 + 35, 52), subj) << when;
  }
}

// An append stopped after every number of index page writes is rolled back:
// the table counts the records it had, ends after them, and no tag holds
// the record; the next append then gets that record number.
TEST_F(JournalTest, AppendCutShortAnywhereIsRolledBackByTheNextOpen) {
  const std::string before = ReadAll(base_ + ".dbf");
  bool cut = true;
  for (long limit = 0; cut; ++limit) {
    const std::string when = "limit " + std::to_string(limit);
    cut = CutShortAndReopen(limit, AppendAndCommit);
    ExpectConsistent(when.c_str());
    const std::string after = ReadAll(base_ + ".dbf");
    if (cut) {
      EXPECT_EQ(Le32(after, 4), std::uint32_t{kRecords}) << when;
      // Only the date of the last update may differ.
      EXPECT_EQ(after.substr(4), before.substr(4)) << when;
    } else {
      EXPECT_EQ(Le32(after, 4), std::uint32_t{kRecords + 1}) << when;
      EXPECT_EQ(FieldOnDisk(base_ + ".dbf", kRecords + 1, 1, 25), "Appended");
    }
  }
}

// A process that is not the base's writer (the lister) meets an append that
// another process has not finished: its open changes no byte of the table,
// the index or the journal, it sees the counted records only, in record
// order and in both tags, and it refuses to write. The writer's next open
// then rolls the append back.
TEST_F(JournalTest, AReaderLeavesAnUnfinishedAppendAlone) {
  auto writer = Open(true);
  ASSERT_NE(writer, nullptr);
  // The first tag gets the key, the second does not.
  env_.Inject(vfs::FaultEnv::Fault::kBrokenDisk, 2, ".cdx");
  EXPECT_FALSE(AppendAndCommit(*writer).ok());
  (void)writer->Close();  // the dirty mark stays
  writer.reset();
  env_.Inject(vfs::FaultEnv::Fault::kNone, 0);
  ASSERT_TRUE(std::filesystem::exists(Journal()));
  const std::string dbf = ReadAll(base_ + ".dbf");
  const std::string cdx = ReadAll(base_ + ".cdx");
  const std::string tjn = ReadAll(Journal());

  auto reader = Open(false);
  ASSERT_NE(reader, nullptr);
  for (const char* tag : {"", "SUBJ", "FROM"}) {
    const int order = *tag ? reader->TagNumber(tag) : 0;
    ASSERT_EQ(order == 0, *tag == '\0') << tag;
    IndexedTable::ReadLock lock(*reader, order != 0);
    Cursor c(reader.get(), order);
    int seen = 0;
    for (c.SeekToFirst(); c.Valid(); c.Next()) {
      EXPECT_NE(RTrim(testing::GetField(reader->table(), c.record(), "FROM")), "Appended") << tag;
      ++seen;
    }
    EXPECT_TRUE(c.status().ok()) << c.status().message();
    EXPECT_EQ(seen, kRecords) << "tag " << tag;
  }
  const std::string old = ReadRecord(*reader, 1);
  std::string changed = old;
  PutField(reader->table(), &changed, "FROM", "refused");
  const Status refused = reader->Rewrite(1, old, changed);
  EXPECT_NE(refused.message().find("unfinished"), std::string::npos) << refused.message();
  EXPECT_NE(reader->WriteRefusal().find("unfinished"), std::string::npos);
  reader.reset();
  EXPECT_EQ(ReadAll(base_ + ".dbf"), dbf);
  EXPECT_EQ(ReadAll(base_ + ".cdx"), cdx);
  EXPECT_EQ(ReadAll(Journal()), tjn);

  writer = Open(true);
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(writer->Close().ok());
  writer.reset();
  EXPECT_FALSE(std::filesystem::exists(Journal()));
  ExpectConsistent("after the writer's open");
}

// Journals written by hand: an append whose header count was written (the
// process stopped before removing the journal) stays; one cut short while
// written, or of a table with another record length, changes nothing.
TEST_F(JournalTest, CompleteStaleAndForeignJournalsChangeNothing) {
  const std::string dbf = ReadAll(base_ + ".dbf");
  const std::string cdx = ReadAll(base_ + ".cdx");
  const std::uint16_t len = Le16(dbf, 10);
  const std::string image = dbf.substr(Le16(dbf, 8) + (kRecords - 1) * std::size_t{len}, len);
  JournalEntry counted{JournalEntry::Kind::kAppend, kRecords, kRecords - 1, image};
  JournalEntry foreign{JournalEntry::Kind::kRewrite, 3, kRecords, image + "x"};
  std::string whole;
  ASSERT_TRUE(engine::WriteJournal(Journal(), counted).ok());
  whole = ReadAll(Journal());
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"append already counted", whole},
      {"journal cut short", whole.substr(0, whole.size() - 1)},
      {"empty journal", ""},
      {"hash does not match", whole.substr(0, 30) + "?" + whole.substr(31)},
  };
  // The writer opens the table and closes it again.
  auto open_and_close = [&](const char* what) {
    auto t = Open(true);
    ASSERT_NE(t, nullptr) << what;
    const Status closed = t->Close();
    EXPECT_TRUE(closed.ok()) << what << ": " << closed.message();
  };
  for (const auto& c : cases) {
    testing::WriteAll(Journal(), c.bytes);
    open_and_close(c.name);
    EXPECT_FALSE(std::filesystem::exists(Journal())) << c.name;
    EXPECT_EQ(ReadAll(base_ + ".dbf"), dbf) << c.name;
    EXPECT_EQ(ReadAll(base_ + ".cdx"), cdx) << c.name;
  }
  ASSERT_TRUE(engine::WriteJournal(Journal(), foreign).ok());
  open_and_close("foreign journal");
  EXPECT_EQ(ReadAll(base_ + ".dbf"), dbf);
  EXPECT_EQ(ReadAll(base_ + ".cdx"), cdx);
}

TEST(JournalFile, RoundTripAndPath) {
  ScratchDir dir;
  const std::string path = dir / "t.tjn";
  const JournalEntry cases[] = {
      {JournalEntry::Kind::kRewrite, 7, 9, std::string("\0* old image \x1A", 15)},
      {JournalEntry::Kind::kAppend, 0xFFFFFFFFu, 0xFFFFFFFEu, std::string(0xFFFF, 'r')},
  };
  for (const JournalEntry& want : cases) {
    ASSERT_TRUE(engine::WriteJournal(path, want).ok());
    JournalEntry got;
    bool exists = false;
    bool complete = false;
    ASSERT_TRUE(engine::ReadJournal(path, &got, &exists, &complete).ok());
    EXPECT_TRUE(exists && complete);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.rec, want.rec);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.image, want.image);
  }
  ASSERT_TRUE(engine::RemoveJournal(path).ok());
  JournalEntry got;
  bool exists = true;
  bool complete = true;
  ASSERT_TRUE(engine::ReadJournal(path, &got, &exists, &complete).ok());
  EXPECT_FALSE(exists || complete);
  EXPECT_TRUE(engine::RemoveJournal(path).ok());
  EXPECT_EQ(engine::JournalPath("/a.b/CPP.DBF"), "/a.b/CPP.tjn");
  EXPECT_EQ(engine::JournalPath("/a.b/cpp"), "/a.b/cpp.tjn");
}

}  // namespace
}  // namespace tov
