// Compound index files against a model: random inserts, removals and seeks go
// to a tag and to an ordered set, compared after every step; the tree's shape
// (greatest entries in parents, sibling chains on every level, depth) is
// checked from the raw pages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/cdx.h"
#include "engine/cdx_format.h"

namespace tov::engine {
namespace {

using Entry = std::pair<std::string, std::uint32_t>;
using Model = std::set<Entry>;

// The pid and a per-process serial give each call a new name, so no two tests share a file, within
// one run or across parallel runs.
std::string TempPath(const std::string& name) {
  static int serial = 0;
  return ::testing::TempDir() + "cdx_tree_" + std::to_string(::getpid()) + "_" +
         std::to_string(serial++) + "_" + name;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file in binary mode so no byte is translated. A file that cannot be opened
  // gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t LE32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  // Little-endian: the bytes from at+3 down to at are shifted in, so 00 04 00 00 gives 0x400.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Checks the tree of the tag whose header is at header_offset: each interior
// entry equals its child's last entry, the nodes of every level form one
// sibling chain left to right, all leaves are at one depth, only the root has
// the root bit. Returns the depth (1 = a root leaf).
int CheckShape(const std::string& path, std::uint32_t header_offset, std::size_t key_len,
               char pad) {
  const std::string file = ReadAll(path);
  // Pages are kPageSize each, so the file must be a whole number of them.
  EXPECT_EQ(file.size() % cdx::kPageSize, 0u);
  std::vector<cdx::Node> level;
  cdx::Node root;
  // Failures are recorded with EXPECT, so one bad page does not stop the rest of the shape check.
  // The page offset and the path go into any decode message.
  auto decode = [&](std::uint32_t offset, cdx::Node* node) {
    EXPECT_LE(offset + cdx::kPageSize, file.size());
    const Status s = cdx::DecodeNode(reinterpret_cast<const unsigned char*>(file.data()) + offset,
                                     offset, key_len, pad, path, node);
    EXPECT_TRUE(s.ok()) << s.ToString();
  };
  // The first four bytes of a tag header hold its root page's offset, little-endian. The directory
  // test reads 0xA00 there for SUBJ.
  decode(LE32(file, header_offset), &root);
  EXPECT_TRUE(root.root());
  level.push_back(root);
  int depth = 1;
  // There is one pass per level. The children of all the level's nodes, taken in entry order, form
  // the level below from left to right.
  while (!level.front().leaf()) {
    std::vector<cdx::Node> below;
    for (const cdx::Node& node : level) {
      for (const cdx::NodeEntry& e : node.entries) {
        cdx::Node child;
        decode(e.child, &child);
        EXPECT_FALSE(child.root());
        EXPECT_FALSE(child.entries.empty());
        // Returns here so that back() is never called on an empty entry list.
        if (child.entries.empty()) return depth;
        EXPECT_EQ(child.entries.back().key, e.key);
        EXPECT_EQ(child.entries.back().rec, e.rec);
        below.push_back(std::move(child));
      }
    }
    for (std::size_t i = 0; i < below.size(); ++i) {
      EXPECT_EQ(below[i].leaf(), below.front().leaf()) << "leaves at different depths";
      // The chain crosses parent boundaries: the last child of one parent must link to the first
      // child of the next.
      EXPECT_EQ(below[i].left, i == 0 ? cdx::kNoPage : below[i - 1].offset);
      EXPECT_EQ(below[i].right, i + 1 == below.size() ? cdx::kNoPage : below[i + 1].offset);
    }
    level = std::move(below);
    ++depth;
  }
  return depth;
}

// Random keys over a small alphabet (Latin, code page 866 letters, blanks),
// cut at random lengths: many shared prefixes, trailing blanks and equal keys.
class KeyMaker {
 public:
  KeyMaker(std::size_t key_len, unsigned seed) : key_len_(key_len), rng_(seed) {
    // Eleven bytes, one of them a blank. Blanks inside keys and blank padding of short keys give
    // keys that differ only in pad bytes.
    const std::string alphabet = "AB Z\x80\x8F\xA0\xE0\xF0\xF1\xF7";
    for (int i = 0; i < 300; ++i) {
      std::string k;
      // Lengths run from 0 to key_len, so some keys are empty and some fill the tag exactly.
      const std::size_t len = Pick(key_len + 1);
      for (std::size_t j = 0; j < len; ++j) k += alphabet[Pick(alphabet.size())];
      pool_.push_back(k);
    }
  }
  std::size_t Pick(std::size_t n) {
    // Uniform over 0..n−1, so n must be at least 1.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  // There are only 300 pool keys, so equal keys under different records are common.
  const std::string& Key() { return pool_[Pick(pool_.size())]; }
  // Cuts the key to key_len and pads it with blanks, the form in which the tag returns keys and
  // the model must hold them.
  std::string Padded(const std::string& k) const {
    std::string p = k.substr(0, key_len_);
    p.resize(key_len_, ' ');
    return p;
  }

 private:
  std::size_t key_len_;
  std::mt19937 rng_;
  std::vector<std::string> pool_;
};

// it == model.end() means the model has nothing there, so the tag must report nothing. Otherwise
// key and record must both match. ASSERT only leaves this function, so callers check
// HasFatalFailure.
void ExpectEntry(bool got, const IndexEntry& entry, Model::const_iterator it, const Model& model,
                 const Status& s, const char* what) {
  ASSERT_TRUE(s.ok()) << what << ": " << s.ToString();
  if (it == model.end()) {
    EXPECT_FALSE(got) << what << " found rec " << entry.rec;
    return;
  }
  ASSERT_TRUE(got) << what << " found nothing";
  EXPECT_EQ(entry.key, it->first) << what;
  EXPECT_EQ(entry.rec, it->second) << what;
}

void ExpectWalks(CdxTag* tag, const Model& model) {
  IndexEntry e;
  Status s;
  auto it = model.begin();
  // ++it runs only after Next, so it stays in step with the entry just read. The Status is checked
  // after the loop because an error ends the walk just as the end does.
  for (bool more = tag->First(&e, &s); more; more = tag->Next(&e, &s), ++it) {
    ASSERT_NE(it, model.end()) << "walk longer than the model";
    ASSERT_EQ(e.key, it->first);
    ASSERT_EQ(e.rec, it->second);
  }
  ASSERT_TRUE(s.ok()) << s.ToString();
  ASSERT_EQ(it, model.end()) << "walk shorter than the model";
  // The backward walk uses the same scheme from Last with Prev, against the model in reverse.
  auto rit = model.rbegin();
  for (bool more = tag->Last(&e, &s); more; more = tag->Prev(&e, &s), ++rit) {
    ASSERT_NE(rit, model.rend()) << "backward walk longer than the model";
    ASSERT_EQ(e.key, rit->first);
    ASSERT_EQ(e.rec, rit->second);
  }
  ASSERT_TRUE(s.ok()) << s.ToString();
  ASSERT_EQ(rit, model.rend()) << "backward walk shorter than the model";
}

// Only the name, the expression and the key length are set.
TagInfo MakeTag(const std::string& name, std::uint16_t key_len) {
  TagInfo info;
  info.name = name;
  info.expression = "UPPER(" + name + ")";
  info.key_len = key_len;
  return info;
}

// The parameter is the tag's key length.
class CdxModelTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CdxModelTest, MatchesOrderedSetAfterEveryStep) {
  const std::size_t key_len = GetParam();
  const std::string path = TempPath("model.cdx");
  std::unique_ptr<CdxFile> file;
  ASSERT_TRUE(CdxFile::Create(path, &file).ok());
  ASSERT_TRUE(file->AddTag(MakeTag("KEY", static_cast<std::uint16_t>(key_len))).ok());
  // Looking up "key" must find the tag added as KEY; lookups ignore case.
  CdxTag* tag = file->Tag("key");
  ASSERT_NE(tag, nullptr);

  // Seeding with the key length makes each instantiation replay the same sequence.
  KeyMaker keys(key_len, static_cast<unsigned>(key_len));
  Model model;
  std::uint32_t next_rec = 1;
  // Enough keys for three or more levels at every key length.
  const int inserts = key_len <= 8 ? 9000 : key_len <= 25 ? 5000 : 3000;
  auto step = [&](bool insert_only) {
    const std::size_t dice = keys.Pick(10);
    // Dice 0 to 6 insert; the first phase and an empty model also always insert. Dice 7 and 8
    // remove an entry that is present, and 9 removes one that cannot be there.
    if (insert_only || dice < 7 || model.empty()) {
      // New records mostly, sometimes an old record number under another key.
      const std::uint32_t rec = dice == 0 && next_rec > 1
                                    ? static_cast<std::uint32_t>(keys.Pick(next_rec - 1) + 1)
                                    : next_rec++;
      const std::string key = keys.Padded(keys.Key());
      // emplace fails only for an equal key and record pair, and the tag must then refuse with
      // kInvalidArgument. The same key under another record must be accepted.
      const bool fresh = model.emplace(key, rec).second;
      const Status s = tag->Insert(key, rec);
      if (fresh) {
        ASSERT_TRUE(s.ok()) << s.ToString();
      } else {
        ASSERT_EQ(s.code(), Status::Code::kInvalidArgument);
      }
      return;
    }
    if (dice < 9) {
      auto it = std::next(model.begin(), static_cast<std::ptrdiff_t>(keys.Pick(model.size())));
      const Entry gone = *it;
      model.erase(it);
      const Status s = tag->Remove(gone.first, gone.second);
      ASSERT_TRUE(s.ok()) << s.ToString();
      IndexEntry e;
      Status ss;
      // After a removal, an exact seek for the removed key must land on the first remaining entry
      // with that key or a greater one. Record 0 sorts before every record number in use.
      ExpectEntry(tag->Seek(gone.first, false, &e, &ss), e, model.lower_bound({gone.first, 0}),
                  model, ss, "seek after remove");
      return;
    }
    // Every record used so far is below next_rec, so next_rec + 5 names no entry and the remove
    // must give kNotFound.
    const Status s = tag->Remove(keys.Padded(keys.Key()), next_rec + 5);
    ASSERT_EQ(s.code(), Status::Code::kNotFound);
  };
  auto check = [&]() {
    const std::string key = keys.Padded(keys.Key());
    IndexEntry e;
    Status s;
    ExpectEntry(tag->Seek(key, false, &e, &s), e, model.lower_bound({key, 0}), model, s, "seek");
    // The prefix is up to three bytes of an unpadded pool key and may be empty. The expected hit
    // is the first entry not below the prefix filled out with NULs. That is the smallest key
    // starting with the prefix, or else the next greater key.
    const std::string prefix = keys.Key().substr(0, 3);
    ExpectEntry(
        tag->Seek(prefix, true, &e, &s), e,
        model.lower_bound({std::string(prefix) + std::string(key_len - prefix.size(), '\0'), 0}),
        model, s, "partial seek");
    ExpectEntry(tag->First(&e, &s), e, model.begin(), model, s, "first");
    ExpectEntry(tag->Last(&e, &s), e, model.empty() ? model.end() : std::prev(model.end()), model,
                s, "last");
  };

  // The first phase only inserts, so the tree reaches full depth before any removal.
  for (int i = 0; i < inserts; ++i) {
    step(true);
    check();
    // ASSERTs inside the lambdas only leave the lambda, so this stops the loop after the first
    // fatal one.
    if (::testing::Test::HasFatalFailure()) return;
  }
  ExpectWalks(tag, model);
  // The pages are flushed first because CheckShape reads the file itself.
  ASSERT_TRUE(file->Flush().ok());
  // 0x600 is the only tag's header; the directory's two header pages and its leaf come before it.
  EXPECT_GE(CheckShape(path, 0x600, key_len, ' '), 3);
  for (int i = 0; i < inserts; ++i) {
    step(false);
    check();
    if (::testing::Test::HasFatalFailure()) return;
    // A full walk in both directions runs every thousand steps.
    if (i % 1000 == 0) ExpectWalks(tag, model);
  }
  ExpectWalks(tag, model);
  ASSERT_TRUE(file->Flush().ok());
  CheckShape(path, 0x600, key_len, ' ');

  // The file as another process sees it.
  file.reset();
  // false opens the file read-only. The reopened file must give the same walks.
  ASSERT_TRUE(CdxFile::Open(path, false, &file).ok());
  tag = file->Tag("KEY");
  ASSERT_NE(tag, nullptr);
  ExpectWalks(tag, model);

  // Emptied completely and filled again: freed pages are reused.
  file.reset();
  ASSERT_TRUE(CdxFile::Open(path, true, &file).ok());
  tag = file->Tag("KEY");
  // Removes every entry the model holds.
  for (const Entry& e : model) ASSERT_TRUE(tag->Remove(e.first, e.second).ok());
  ExpectWalks(tag, Model{});
  ASSERT_TRUE(file->Flush().ok());
  // With every entry gone, the tree is a single root leaf again, depth 1.
  EXPECT_EQ(CheckShape(path, 0x600, key_len, ' '), 1);
  const std::size_t emptied_size = ReadAll(path).size();
  Model refill;
  for (auto it = model.begin(); it != model.end() && refill.size() < 300; ++it) {
    ASSERT_TRUE(tag->Insert(it->first, it->second).ok());
    refill.insert(*it);
  }
  ExpectWalks(tag, refill);
  ASSERT_TRUE(file->Flush().ok());
  // 300 entries need no more pages than the emptied file already has. An unchanged size shows
  // freed pages were reused, not appended.
  EXPECT_EQ(ReadAll(path).size(), emptied_size);
  EXPECT_GE(CheckShape(path, 0x600, key_len, ' '), 2);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, CdxModelTest, ::testing::Values(8, 25, 52, 69),
                         [](const auto& param_info) {
                           // The instantiations are named Key8, Key25, Key52 and Key69.
                           return "Key" + std::to_string(param_info.param);
                         });

TEST(CdxTreeTest, AppendsInRecordOrderBuildDeepTrees) {
  // Ascending keys, one record each, as appends to a table produce them; and
  // many equal keys ordered by record number.
  const std::string path = TempPath("append.cdx");
  std::unique_ptr<CdxFile> file;
  ASSERT_TRUE(CdxFile::Create(path, &file).ok());
  ASSERT_TRUE(file->AddTag(MakeTag("SEQ", 10)).ok());
  ASSERT_TRUE(file->AddTag(MakeTag("SAME", 20)).ok());
  CdxTag* seq = file->Tag("SEQ");
  CdxTag* same = file->Tag("SAME");
  Model seq_model, same_model;
  for (std::uint32_t rec = 1; rec <= 12000; ++rec) {
    char key[16];
    // rec × 7 mod 12007 climbs by 7 and wraps back, which gives long ascending runs. 12007 is not
    // a multiple of 7, so records below 12007 get distinct keys. For example, rec 1715 gives
    // 00012005 and rec 1716 gives 00000005.
    std::snprintf(key, sizeof key, "%08u", rec * 7 % 12007);
    // The tag pads the 8-character key to its length of 10, which is why the model adds two
    // blanks.
    ASSERT_TRUE(seq->Insert(key, rec).ok());
    seq_model.emplace(std::string(key) + "  ", rec);
    // Every third record takes one word and the rest take another. That leaves two keys with
    // thousands of records each, which must stay in record order.
    const std::string word = rec % 3 == 0 ? "\x8F\xE0\xA8\xA2\xA5\xE2" : "SAME KEY";
    ASSERT_TRUE(same->Insert(word, rec).ok());
    same_model.emplace(word + std::string(20 - word.size(), ' '), rec);
  }
  ExpectWalks(seq, seq_model);
  ExpectWalks(same, same_model);
  // Tags are created in order SEQ, SAME: headers at 0x600 and 0xC00.
  ASSERT_TRUE(file->Flush().ok());
  EXPECT_GE(CheckShape(path, 0x600, 10, ' '), 3);
  EXPECT_GE(CheckShape(path, 0xC00, 20, ' '), 3);
  std::remove(path.c_str());
}

TEST(CdxTreeTest, SeekExactAndPrefix) {
  const std::string path = TempPath("seek.cdx");
  std::unique_ptr<CdxFile> file;
  ASSERT_TRUE(CdxFile::Create(path, &file).ok());
  ASSERT_TRUE(file->AddTag(MakeTag("NAME", 8)).ok());
  CdxTag* tag = file->Tag("NAME");
  // Rows are inserted unpadded, and ASM appears under records 3 and 1, so seeks must find record 1
  // first.
  const std::pair<const char*, std::uint32_t> rows[] = {
      {"ASM", 3}, {"ASM", 1}, {"ASMX", 2}, {"C", 4}, {"CPP", 5}, {"", 6}, {"\x80\xE0", 7}};
  for (const auto& [key, rec] : rows) ASSERT_TRUE(tag->Insert(key, rec).ok());
  // A seek gives the first entry not below the key. AS finds ASM, and ASMXXXXXXXXX lies above
  // ASMX, so C follows. CPPZ matches no key and gives the 0x80 key, which sorts after every Latin
  // key. 0xFF is above every key, so it finds nothing.
  const struct {
    const char* key;
    bool partial;
    const char* found;  // null: past the end
    std::uint32_t rec;
  } cases[] = {
      {"ASM", false, "ASM     ", 1},
      {"ASM", true, "ASM     ", 1},
      {"AS", false, "ASM     ", 1},
      {"ASMX", true, "ASMX    ", 2},
      {"ASM ", false, "ASM     ", 1},
      {"C", false, "C       ", 4},
      {"CP", true, "CPP     ", 5},
      {"CPPZ", true, "\x80\xE0      ", 7},
      {"", true, "        ", 6},
      {"", false, "        ", 6},
      {"\x80", true, "\x80\xE0      ", 7},
      {"\xFF", true, nullptr, 0},
      {"ASMXXXXXXXXX", false, "C       ", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.partial ? " partial" : " exact"));
    IndexEntry e;
    Status s;
    const bool got = tag->Seek(c.key, c.partial, &e, &s);
    // A miss is not an error: s stays ok and only the returned bool is false.
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(got, c.found != nullptr);
    if (got) {
      EXPECT_EQ(e.key, c.found);
      EXPECT_EQ(e.rec, c.rec);
    }
  }
  std::remove(path.c_str());
}

TEST(CdxTreeTest, DirectoryHoldsTagsSortedAndUpperCase) {
  const std::string path = TempPath("dir.cdx");
  std::unique_ptr<CdxFile> file;
  ASSERT_TRUE(CdxFile::Create(path, &file).ok());
  // Tags are created in mixed case and out of order; the directory must list them upper-cased and
  // sorted.
  for (const char* name : {"Subj", "FROM", "AreaID", "AreaDescr"}) {
    ASSERT_TRUE(file->AddTag(MakeTag(name, 12)).ok()) << name;
  }
  TagInfo with_for = MakeTag("Audio", 10);
  with_for.expression = "roomname";
  with_for.filter = "TRIM(UPPER(facility))==\"AUDIO\"";
  ASSERT_TRUE(file->AddTag(with_for).ok());
  // subj clashes with Subj because names are compared regardless of case.
  const Status dup = file->AddTag(MakeTag("subj", 5));
  EXPECT_EQ(dup.code(), Status::Code::kInvalidArgument);
  for (const auto& bad :
       {MakeTag("", 5), MakeTag("ELEVENCHARS", 5), MakeTag("ZERO", 0), MakeTag("LONG", 241)}) {
    EXPECT_EQ(file->AddTag(bad).code(), Status::Code::kInvalidArgument) << bad.name;
  }
  // One entry is inserted so that First on the reopened FROM tag has something to find.
  ASSERT_TRUE(file->Tag("FROM")->Insert("SOMEONE", 1).ok());

  // The same checks run on the file as created and after reopening it read-only.
  for (bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened" : "as created");
    if (reopened) {
      file.reset();
      ASSERT_TRUE(CdxFile::Open(path, false, &file).ok());
    }
    const auto& tags = file->Tags();
    const std::vector<std::string> names = {"AREADESCR", "AREAID", "AUDIO", "FROM", "SUBJ"};
    ASSERT_EQ(tags.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(tags[i].name, names[i]);
    // tags[2] is AUDIO in sorted order. Its expression and filter come back exactly as given, in
    // lower case.
    EXPECT_EQ(tags[2].expression, "roomname");
    EXPECT_EQ(tags[2].filter, "TRIM(UPPER(facility))==\"AUDIO\"");
    EXPECT_EQ(tags[3].expression, "UPPER(FROM)");
    EXPECT_EQ(tags[3].filter, "");
    EXPECT_EQ(tags[3].key_len, 12);
    ASSERT_NE(file->Tag("areaid"), nullptr);
    // info() gives the stored name in upper case, whatever case the lookup used.
    EXPECT_EQ(file->Tag("areaid")->info().name, "AREAID");
    EXPECT_EQ(file->Tag("NOSUCH"), nullptr);
    IndexEntry e;
    Status s;
    ASSERT_TRUE(file->Tag("From")->First(&e, &s));
    EXPECT_EQ(e.rec, 1u);
  }

  // The bytes FoxPro writes in the headers.
  const std::string raw = ReadAll(path);
  ASSERT_EQ(raw.size() % cdx::kPageSize, 0u);
  // The directory's root page sits at 0x400, right after its two header pages, and starts 03 00
  // like the example root leaf in cdx_node_test.
  EXPECT_EQ(LE32(raw, 0), 0x400u);
  EXPECT_EQ(static_cast<unsigned char>(raw[cdx::kHdrOptions]), 0xE0);
  EXPECT_EQ(static_cast<unsigned char>(raw[cdx::kHdrKeyLen]), 10);
  EXPECT_EQ(raw.substr(0x400, 2), std::string("\x03\x00", 2));
  EXPECT_EQ(static_cast<unsigned char>(raw[0x600 + cdx::kHdrOptions]), 0x60);  // SUBJ
  // The expression keeps the case it was given (Subj), though the name is upper-cased. Its 12
  // bytes are 11 characters and a NUL.
  EXPECT_EQ(raw.substr(0x600 + cdx::kHdrPool, 12), std::string("UPPER(Subj)\0", 12));
  // SUBJ's root follows its two header pages: 0x600 + 0x400.
  EXPECT_EQ(LE32(raw, 0x600), 0xA00u);
  // The directory and four tags come before it at 0x600 bytes each: two header pages and a root
  // leaf.
  const std::size_t audio = 0x600 * 5;  // fifth tag created
  EXPECT_EQ(static_cast<unsigned char>(raw[audio + cdx::kHdrOptions]), 0x68);
  // The FOR expression starts at pool position 9, after roomname's 8 bytes and its NUL. Its length
  // counts its own NUL too.
  EXPECT_EQ(raw[audio + cdx::kHdrForExprPos], 9);
  EXPECT_EQ(static_cast<std::size_t>(raw[audio + cdx::kHdrForExprLen]), with_for.filter.size() + 1);
  EXPECT_EQ(raw.substr(audio + cdx::kHdrPool, 9 + with_for.filter.size() + 1),
            "roomname" + std::string(1, '\0') + with_for.filter + std::string(1, '\0'));
  std::remove(path.c_str());
}

TEST(CdxTreeTest, ReadOnlyOpenNeverWrites) {
  const std::string path = TempPath("ro.cdx");
  std::unique_ptr<CdxFile> file;
  ASSERT_TRUE(CdxFile::Create(path, &file).ok());
  ASSERT_TRUE(file->AddTag(MakeTag("A", 6)).ok());
  ASSERT_TRUE(file->Tag("A")->Insert("KEY", 1).ok());
  file.reset();
  const std::string before = ReadAll(path);
  ASSERT_TRUE(CdxFile::Open(path, false, &file).ok());
  // Every write on a read-only open is refused with kNotSupported, adding a tag included.
  EXPECT_EQ(file->Tag("A")->Insert("OTHER", 2).code(), Status::Code::kNotSupported);
  EXPECT_EQ(file->Tag("A")->Remove("KEY", 1).code(), Status::Code::kNotSupported);
  EXPECT_EQ(file->AddTag(MakeTag("B", 6)).code(), Status::Code::kNotSupported);
  IndexEntry e;
  Status s;
  EXPECT_TRUE(file->Tag("A")->First(&e, &s));
  file.reset();
  // Reading and closing leave every byte as it was.
  EXPECT_EQ(ReadAll(path), before);
  std::remove(path.c_str());
}

TEST(CdxTreeTest, CursorMovesStayRightAcrossChanges) {
  // Walk forward and backward while entries around the cursor, and the
  // cursor's own entry, are inserted and removed: each move must give the
  // neighbour of the entry it is given in the index as it is now.
  const std::string path = TempPath("cursor.cdx");
  std::unique_ptr<CdxFile> file;
  ASSERT_TRUE(CdxFile::Create(path, &file).ok());
  ASSERT_TRUE(file->AddTag(MakeTag("K", 12)).ok());
  CdxTag* tag = file->Tag("K");
  KeyMaker keys(12, 99);
  Model model;
  for (std::uint32_t rec = 1; rec <= 3000; ++rec) {
    const std::string key = keys.Padded(keys.Key());
    ASSERT_TRUE(tag->Insert(key, rec).ok());
    model.emplace(key, rec);
  }
  std::uint32_t next_rec = 5000;
  IndexEntry e;
  Status s;
  ASSERT_TRUE(tag->First(&e, &s));
  for (int step = 0; step < 4000; ++step) {
    // The direction flips every 500 steps: forward for steps 0 to 499, backward for 500 to 999,
    // and so on.
    const bool forward = (step / 500) % 2 == 0;
    const std::size_t dice = keys.Pick(4);
    if (dice == 0) {  // the current entry goes away
      // The cursor's own entry is removed, so the next move starts from an entry no longer in the
      // index.
      ASSERT_TRUE(tag->Remove(e.key, e.rec).ok());
      model.erase({e.key, e.rec});
    } else if (dice == 1) {  // a new entry somewhere
      const std::string key = keys.Padded(keys.Key());
      ASSERT_TRUE(tag->Insert(key, next_rec).ok());
      model.emplace(key, next_rec++);
    } else if (dice == 2) {  // a neighbour with the same key
      ASSERT_TRUE(tag->Insert(e.key, next_rec).ok());
      model.emplace(e.key, next_rec++);
    }
    // at is taken after the change, so the expected neighbour is computed in the index as it now
    // is.
    const Entry at{e.key, e.rec};
    const bool got = forward ? tag->Next(&e, &s) : tag->Prev(&e, &s);
    ASSERT_TRUE(s.ok()) << s.ToString();
    Model::const_iterator want;
    if (forward) {
      // Next must give the first entry strictly above at. Prev must give the last entry strictly
      // below it, or nothing when no entry is below.
      want = model.upper_bound(at);
    } else {
      want = model.lower_bound(at);
      want = want == model.begin() ? model.end() : std::prev(want);
    }
    ExpectEntry(got, e, want, model, s, forward ? "next" : "prev");
    if (::testing::Test::HasFatalFailure()) return;
    if (!got) {
      // After a move off an end, e is reloaded with the entry at that end, so the next removal or
      // move starts from an existing entry.
      ASSERT_TRUE(forward ? tag->Last(&e, &s) : tag->First(&e, &s));
    }
  }
  ExpectWalks(tag, model);
  std::remove(path.c_str());
}

TEST(CdxTreeTest, DescendingTagsAreReadButNeverChanged) {
  const std::string path = TempPath("desc.cdx");
  std::unique_ptr<CdxFile> file;
  ASSERT_TRUE(CdxFile::Create(path, &file).ok());
  ASSERT_TRUE(file->AddTag(MakeTag("A", 6)).ok());
  for (std::uint32_t rec = 1; rec <= 3; ++rec) {
    ASSERT_TRUE(file->Tag("A")->Insert("K" + std::to_string(rec), rec).ok());
  }
  TagInfo desc = MakeTag("D", 6);
  desc.descending = true;
  // Creating a descending tag is refused, so the test gets one by patching the header below.
  EXPECT_EQ(file->AddTag(desc).code(), Status::Code::kNotSupported);
  file.reset();
  std::string raw = ReadAll(path);
  // Sets the order byte in tag A's header, whose header is at 0x600.
  raw[0x600 + cdx::kHdrOrder] = 1;
  {
    // The block closes the stream, so the bytes are written before Open.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << raw;
  }
  ASSERT_TRUE(CdxFile::Open(path, true, &file).ok());
  ASSERT_EQ(file->Tags().size(), 1u);
  EXPECT_TRUE(file->Tags()[0].descending);
  CdxTag* tag = file->Tag("A");
  // The entries come back in the order they were stored, in both directions.
  ExpectWalks(tag, {{"K1    ", 1}, {"K2    ", 2}, {"K3    ", 3}});
  EXPECT_EQ(tag->Insert("K4", 4).code(), Status::Code::kNotSupported);
  EXPECT_EQ(tag->Remove("K1", 1).code(), Status::Code::kNotSupported);
  file.reset();
  // The file stays untouched even though it was opened for writing.
  EXPECT_EQ(ReadAll(path), raw);
  std::remove(path.c_str());
}

TEST(CdxTreeTest, OpenAndSeekReadAFewPages) {
  const std::string path = TempPath("big.cdx");
  {
    std::unique_ptr<CdxFile> file;
    ASSERT_TRUE(CdxFile::Create(path, &file).ok());
    ASSERT_TRUE(file->AddTag(MakeTag("FROM", 25)).ok());
    ASSERT_TRUE(file->AddTag(MakeTag("SUBJ", 52)).ok());
    // SUBJ gets all 25000 records and FROM only the first 100, so SUBJ's tree is the deep one.
    for (std::uint32_t rec = 1; rec <= 25000; ++rec) {
      const std::string key = "KEY " + std::to_string(rec * 7919 % 25013);
      if (rec <= 100) {
        ASSERT_TRUE(file->Tag("FROM")->Insert(key, rec).ok());
      }
      ASSERT_TRUE(file->Tag("SUBJ")->Insert(key, rec).ok());
    }
  }
  // More than 400 pages, so reading them all would exceed the page bound below.
  ASSERT_GT(ReadAll(path).size(), 400 * cdx::kPageSize);
  // The second tag's header is at 0xC00.
  const int depth = CheckShape(path, 0xC00, 52, ' ');
  std::unique_ptr<CdxFile> file;
  ASSERT_TRUE(CdxFile::Open(path, false, &file).ok());
  IndexEntry e;
  Status s;
  ASSERT_TRUE(file->Tag("SUBJ")->Seek("KEY 12345", false, &e, &s));
  // The ten-byte prefix ends in a blank, which shows the exact key was found and not a longer one
  // starting with KEY 12345.
  EXPECT_EQ(e.key.substr(0, 10), "KEY 12345 ");
  // Directory header (2 pages) and leaf, two tag headers (2 pages each), one
  // node per level of the tree.
  EXPECT_LE(file->page_reads(), 7u + static_cast<unsigned>(depth));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tov::engine
