// The dcl tool: packs and unpacks through standard input and output, and
// fails with a message on a damaged stream.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "codec/codec_support.h"
#include "testing/testing.h"

namespace tov::codec::test {
namespace {

namespace fs = std::filesystem;

// Fixture that runs the built dcl binary through the shell, with standard input and standard
// output bound to files in a scratch folder and standard error captured in the file "err" there,
// so each test can check exit status, output bytes and messages.
class DclTest : public ::testing::Test {
 protected:
  // A missing binary fails every test here with this hint, rather than with a confusing
  // exit-status mismatch.
  void SetUp() override { ASSERT_TRUE(fs::exists(Tool())) << "build the dcl target first"; }

  static std::string Tool() { return std::string(TOV_BIN_DIR) + "/dcl"; }

  // Runs dcl with `args` from file `in` to file `out`; exit status, or -1.
  int Run(const std::string& args, const fs::path& in, const fs::path& out) {
    const std::string cmd = Tool() + " " + args + " < " + in.string() + " > " + out.string() +
                            " 2> " + (dir_ / "err").string();
    // std::system returns a wait status, not the exit code; a child killed by a signal maps to -1,
    // which matches none of the expected 0, 1 or 2.
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  void Write(const fs::path& p, const Bytes& b) {
    ASSERT_TRUE(testing::WriteAll(p.string(), std::string(b.begin(), b.end()))) << p;
  }
  std::string Err() const { return testing::ReadAll((dir_ / "err").string()); }

  testing::ScratchDir scratch_;
  // Initialised from scratch_, which is declared above and so is constructed first; swapping the
  // two declarations would read an unconstructed member.
  fs::path dir_ = scratch_.path();
};

TEST_F(DclTest, PacksAndUnpacksAnySize) {
  // Empty, small and one-million-byte texts; even the empty text must give at least the 2 header
  // bytes plus an end code, hence the 4-byte minimum below.
  for (const Bytes& text : {Bytes{}, SourceLikeText(100, 31), SourceLikeText(1000000, 32)}) {
    Write(dir_ / "text", text);
    ASSERT_EQ(Run("-c", dir_ / "text", dir_ / "stream"), 0) << Err();
    const Bytes stream = ReadFileBytes((dir_ / "stream").string());
    ASSERT_GE(stream.size(), 4u);
    // Header byte 0 is literal mode 0 (binary) and byte 1 is 6 (4096-byte dictionary): the
    // defaults dcl is expected to use.
    EXPECT_EQ(stream[0], 0);
    EXPECT_EQ(stream[1], 6);
    EXPECT_TRUE(StormUnpack(stream).out == text) << "another decoder must read it too";
    ASSERT_EQ(Run("-d", dir_ / "stream", dir_ / "back"), 0) << Err();
    EXPECT_TRUE(ReadFileBytes((dir_ / "back").string()) == text);
  }
}

TEST_F(DclTest, EveryLevelWritesAStreamOthersRead) {
  const Bytes text = SourceLikeText(200000, 34);
  Write(dir_ / "text", text);
  std::size_t fastest = 0, smallest = 0;
  for (const char* level : {"-1", "-2", "-3"}) {
    ASSERT_EQ(Run(std::string("-c ") + level, dir_ / "text", dir_ / "stream"), 0) << Err();
    const Bytes stream = ReadFileBytes((dir_ / "stream").string());
    EXPECT_TRUE(StormUnpack(stream).out == text) << level;
    (level[1] == '1' ? fastest : smallest) = stream.size();
  }
  EXPECT_LE(smallest, fastest) << "the highest level packs smallest";
}

TEST_F(DclTest, ADamagedStreamFailsWithAMessage) {
  const Bytes text = SourceLikeText(5000, 33);
  const Bytes stream = Pack(text).out;
  struct Case {
    const char* name;
    Bytes stream;
  };
  Bytes bad_header = stream;
  bad_header[0] = 7;
  // The stream is cut 3 bytes short; the header gets literal mode 7, which is neither 0 nor 1; and
  // the stream is empty.
  const Case cases[] = {{"truncated", Bytes(stream.begin(), stream.end() - 3)},
                        {"bad header", bad_header},
                        {"empty", {}}};
  for (const auto& c : cases) {
    Write(dir_ / "stream", c.stream);
    // A damaged stream must exit with status 1 and "damaged stream" on standard error.
    EXPECT_EQ(Run("-d", dir_ / "stream", dir_ / "back"), 1) << c.name;
    EXPECT_NE(Err().find("damaged stream"), std::string::npos) << c.name << ": " << Err();
  }
}

TEST_F(DclTest, ABadCommandLineIsRefused) {
  Write(dir_ / "text", ToBytes("abc"));
  // Refused: no mode, unknown switch, both modes, levels outside 1 to 3, a level with -d, and two
  // levels; each must exit 2 with a usage text on standard error.
  for (const char* args : {"", "-x", "-c -d", "-c -0", "-c -4", "-c -12", "-d -1", "-c -1 -2"}) {
    EXPECT_EQ(Run(args, dir_ / "text", dir_ / "out"), 2) << args;
    EXPECT_NE(Err().find("usage"), std::string::npos) << args;
  }
}

TEST_F(DclTest, HelpAndVersionAnswerOnStandardOutput) {
  Write(dir_ / "text", ToBytes("abc"));
  const struct {
    const char* args;
    std::string out;
  } cases[] = {{"--help", "usage: dcl -c"},
               {"--version", std::string("dcl ") + TOV_VERSION + "\n"}};
  for (const auto& c : cases) {
    // Unlike errors, help and version exit 0 and print to standard output; only a substring is
    // checked.
    EXPECT_EQ(Run(c.args, dir_ / "text", dir_ / "out"), 0) << c.args;
    const Bytes out = ReadFileBytes((dir_ / "out").string());
    EXPECT_NE(std::string(out.begin(), out.end()).find(c.out), std::string::npos) << c.args;
  }
}

}  // namespace
}  // namespace tov::codec::test
