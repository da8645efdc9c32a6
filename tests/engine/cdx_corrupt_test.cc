// Damaged index files: each case starts from a valid file, breaks one thing
// and expects the exact failure (naming the file and the page), never a crash
// or a hang; a write into a damaged tree leaves the file as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "engine/cdx.h"
#include "engine/cdx_format.h"

namespace tov::engine {
namespace {

// Reads the whole file as bytes. A missing file gives an empty string, because the stream iterator
// ends at once.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Reads a little-endian 32-bit value: the bytes 00 06 00 00 at `at` give 0x600. The string must
// hold at least at+4 bytes.
std::uint32_t LE32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Writes v little-endian over four bytes that already exist in the string, so the file image keeps
// its size.
void PutLE32(std::string* s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

// Child pointers inside interior entries are written big-endian. The expected messages report the
// broken value, such as mid+3, read back in that order.
void PutBE32(std::string* s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * (3 - i)));
}

// Formats the value in upper-case hex with a 0x prefix, the same form the index's error messages
// use for page offsets.
std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// Root() reads FROM's root offset as the first four little-endian bytes of this header.
constexpr std::uint32_t kFromHeader = 0x600;  // first tag created
// This must match the key length FROM is created with, because Decode uses it to split node bytes
// into entries.
constexpr std::size_t kFromKeyLen = 25;

// Decodes the page at `offset` of a file image. A decode error is recorded as a test failure, and
// the node is returned as far as it was filled.
cdx::Node Decode(const std::string& file, std::uint32_t offset) {
  cdx::Node node;
  EXPECT_TRUE(cdx::DecodeNode(reinterpret_cast<const unsigned char*>(file.data()) + offset, offset,
                              kFromKeyLen, ' ', "x", &node)
                  .ok());
  return node;
}

// A valid file: tags FROM (3 levels) and SUBJ.
class CdxCorruptTest : public ::testing::Test {
 protected:
  // Built once for the whole suite, because 3000 inserts into two tags are slow. Since 31 and 3001
  // share no factor, rec*31 % 3001 gives 3000 distinct keys in scattered order: rec 1 gives 31,
  // rec 100 gives 99. The file object is destroyed before the image is read, and the temporary
  // file is then removed.
  static void SetUpTestSuite() {
    valid_ = new std::string;
    const std::string path = ::testing::TempDir() + "cdx_valid_" + std::to_string(::getpid());
    std::unique_ptr<CdxFile> file;
    ASSERT_TRUE(CdxFile::Create(path, &file).ok());
    TagInfo from{"FROM", "UPPER(FROM)", "", kFromKeyLen};
    TagInfo subj{"SUBJ", "UPPER(SUBJ)", "", 52};
    ASSERT_TRUE(file->AddTag(from).ok());
    ASSERT_TRUE(file->AddTag(subj).ok());
    for (std::uint32_t rec = 1; rec <= 3000; ++rec) {
      const std::string key = "NAME " + std::to_string(rec * 31 % 3001);
      ASSERT_TRUE(file->Tag("FROM")->Insert(key, rec).ok());
      ASSERT_TRUE(file->Tag("SUBJ")->Insert(key, rec).ok());
    }
    file.reset();
    *valid_ = ReadAll(path);
    std::remove(path.c_str());
  }
  static void TearDownTestSuite() { delete valid_; }

  // The process id in the name keeps test binaries that run at the same time from sharing a file.
  void SetUp() override {
    path_ = ::testing::TempDir() + "cdx_broken_" + std::to_string(::getpid()) + ".cdx";
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Root of FROM, its first child (interior), and the first two leaves.
  std::uint32_t Root() const { return LE32(*valid_, kFromHeader); }
  // Descends through the first child of each interior node to the leftmost leaf, then follows
  // `which` right-sibling links. FirstLeaf(1) is the second leaf.
  std::uint32_t FirstLeaf(std::size_t which) const {
    cdx::Node node = Decode(*valid_, Root());
    while (!node.leaf()) node = Decode(*valid_, node.entries.front().child);
    for (std::size_t i = 0; i < which; ++i) node = Decode(*valid_, node.right);
    return node.offset;
  }

  // Walks FROM both ways and seeks; returns the first failure.
  Status Exercise(CdxFile* file) {
    // The empty loop bodies only drive the cursor. Each call stores its status in s, so a walk
    // that stops early on damage leaves the error in s.
    CdxTag* tag = file->Tag("FROM");
    IndexEntry e;
    Status s;
    for (bool more = tag->First(&e, &s); more; more = tag->Next(&e, &s)) {
    }
    if (!s.ok()) return s;
    for (bool more = tag->Last(&e, &s); more; more = tag->Prev(&e, &s)) {
    }
    if (!s.ok()) return s;
    tag->Seek("NAME 1500", false, &e, &s);
    return s;
  }

  // The valid image is shared by all tests. Each case copies it before breaking it, so one case's
  // damage never reaches another.
  static std::string* valid_;
  std::string path_;
};

std::string* CdxCorruptTest::valid_ = nullptr;

// Confirms the shape the damage cases rely on: the root and its first child are both interior. It
// also confirms that the unbroken copy walks cleanly, so any failure in a later case comes from
// its damage.
TEST_F(CdxCorruptTest, ValidFileHasThreeLevels) {
  const cdx::Node root = Decode(*valid_, Root());
  ASSERT_FALSE(root.leaf());
  EXPECT_FALSE(Decode(*valid_, root.entries.front().child).leaf());
  WriteAll(path_, *valid_);
  std::unique_ptr<CdxFile> file;
  ASSERT_TRUE(CdxFile::Open(path_, false, &file).ok());
  EXPECT_TRUE(Exercise(file.get()).ok());
}

// Each case must be caught by Open itself, before any walk.
TEST_F(CdxCorruptTest, DamageFoundOnOpen) {
  struct Case {
    const char* what;
    std::function<void(std::string*)> do_break;
    std::string message;
  };
  const Case cases[] = {
      {"file shorter than the directory", [](std::string* f) { f->resize(1000); },
       "too short for a compound index (1000 bytes)"},
      {"directory root not on a page boundary",
       [](std::string* f) { PutLE32(f, cdx::kHdrRoot, 0x401); },
       "index page at 0x401: node pointer outside the file"},
      {"directory root past the end", [](std::string* f) { PutLE32(f, cdx::kHdrRoot, 0x7FFFFE00); },
       "index page at 0x7FFFFE00: node pointer outside the file"},
      {"directory root inside its own header",
       [](std::string* f) { PutLE32(f, cdx::kHdrRoot, 0x200); },
       "index page at 0x200: node pointer outside the file"},
      {"tag header offset not on a page boundary",
       [](std::string* f) { (*f)[0x400 + cdx::kLeafData] = 0x01; },  // FROM: 0x600 -> 0x601
       "index page at 0x601: tag FROM: header outside the file"},
      {"tag key length 0", [](std::string* f) { (*f)[kFromHeader + cdx::kHdrKeyLen] = 0; },
       "index page at 0x600: tag FROM: key length 0"},
      {"tag key length beyond the maximum",
       [](std::string* f) { (*f)[kFromHeader + cdx::kHdrKeyLen] = static_cast<char>(241); },
       "index page at 0x600: tag FROM: key length 241"},
      {"directory leaf with bad entry width",
       [](std::string* f) { (*f)[0x400 + cdx::kLeafEntryBytes] = 0; },
       "index page at 0x400: leaf entry width 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string broken = *valid_;
    c.do_break(&broken);
    WriteAll(path_, broken);
    std::unique_ptr<CdxFile> file;
    const Status s = CdxFile::Open(path_, false, &file);
    // The check must give a corruption status and not some other error code. rfind(prefix, 0) == 0
    // is a prefix test: the message must start with the file's path and ": ".
    ASSERT_EQ(s.code(), Status::Code::kCorruption) << s.ToString();
    EXPECT_EQ(s.message().rfind(path_ + ": ", 0), 0u) << s.message();
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    // A failed Open hands back no file object.
    EXPECT_EQ(file, nullptr);
  }
}

// This damage passes Open and shows up only while Exercise walks or seeks FROM.
TEST_F(CdxCorruptTest, DamageFoundWhileWalking) {
  const std::uint32_t root = Root();
  const cdx::Node root_node = Decode(*valid_, root);
  const std::uint32_t mid = root_node.entries.front().child;
  const std::uint32_t leaf0 = FirstLeaf(0);
  const std::uint32_t leaf1 = FirstLeaf(1);
  // Offset within a node of the first interior entry's child pointer. It takes the last four bytes
  // of the first entry after the node header: kNodeHeaderSize + InteriorEntrySize(25) - 4.
  const std::size_t entry = cdx::kNodeHeaderSize + cdx::InteriorEntrySize(kFromKeyLen) - 4;
  struct Case {
    const char* what;
    std::function<void(std::string*)> do_break;
    std::string message;
  };
  const Case cases[] = {
      {"child pointer not on a page boundary",
       [&](std::string* f) { PutBE32(f, root + entry, mid + 3); },
       "index page at " + Hex(mid + 3) + ": node pointer outside the file"},
      {"child pointer past the end", [&](std::string* f) { PutBE32(f, root + entry, 0x10000000); },
       "index page at 0x10000000: node pointer outside the file"},
      {"child pointer back to the root", [&](std::string* f) { PutBE32(f, mid + entry, root); },
       "levels (a loop in the child pointers)"},
      {"root of a tag outside the file",
       [&](std::string* f) { PutLE32(f, kFromHeader, 0xFFFFFFFF); },
       "index page at 0xFFFFFFFF: node pointer outside the file"},
      {"sibling chain loops back",
       [&](std::string* f) { PutLE32(f, leaf1 + cdx::kNodeRight, leaf0); },
       ": loop in the sibling chain"},
      {"right sibling of a leaf is interior",
       [&](std::string* f) { PutLE32(f, leaf0 + cdx::kNodeRight, mid); },
       "index page at " + Hex(leaf0) + ": right sibling of a leaf is not a leaf"},
      {"left sibling outside the file",
       [&](std::string* f) { PutLE32(f, leaf1 + cdx::kNodeLeft, 0x12345); },
       "index page at 0x12345: node pointer outside the file"},
      {"leaf key count beyond the node",
       [&](std::string* f) { (*f)[leaf1 + cdx::kNodeCount] = static_cast<char>(200); },
       "index page at " + Hex(leaf1) + ": leaf key count 200 too large"},
      {"interior key count 0", [&](std::string* f) { (*f)[mid + cdx::kNodeCount] = 0; },
       "index page at " + Hex(mid) + ": interior key count 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string broken = *valid_;
    c.do_break(&broken);
    WriteAll(path_, broken);
    std::unique_ptr<CdxFile> file;
    // The file opens without error even though its pages are broken, because the damage lies in
    // pages that are only read during the walk.
    const Status open = CdxFile::Open(path_, true, &file);
    ASSERT_TRUE(open.ok()) << open.ToString();
    const Status s = Exercise(file.get());
    ASSERT_EQ(s.code(), Status::Code::kCorruption) << s.ToString();
    EXPECT_EQ(s.message().rfind(path_ + ": ", 0), 0u) << s.message();
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    // The other tag is not touched by the damage.
    IndexEntry e;
    Status ss;
    // SUBJ has its own pages, so its first entry must still be found after FROM's pages are
    // broken.
    EXPECT_TRUE(file->Tag("SUBJ")->First(&e, &ss)) << ss.ToString();
  }
}

// Points the root's first child far outside the file. "AAAA" and "A" sort before every "NAME" key,
// so both the insert and the remove descend through that broken pointer.
TEST_F(CdxCorruptTest, WritesIntoDamagedTreeChangeNothing) {
  const std::uint32_t root = Root();
  const std::size_t entry = cdx::kNodeHeaderSize + cdx::InteriorEntrySize(kFromKeyLen) - 4;
  std::string broken = *valid_;
  PutBE32(&broken, root + entry, 0x10000000);  // first child of the root
  WriteAll(path_, broken);
  std::unique_ptr<CdxFile> file;
  ASSERT_TRUE(CdxFile::Open(path_, true, &file).ok());
  const Status ins = file->Tag("FROM")->Insert("AAAA", 5000);
  EXPECT_EQ(ins.code(), Status::Code::kCorruption);
  const Status rem = file->Tag("FROM")->Remove("A", 1);
  EXPECT_EQ(rem.code(), Status::Code::kCorruption);
  file.reset();
  // After close the bytes must equal the damaged image exactly, so neither failed call wrote any
  // page.
  EXPECT_EQ(ReadAll(path_), broken);
}

}  // namespace
}  // namespace tov::engine
