// The dcl tool: packs and unpacks through standard input and output, and
// fails with a message on a damaged stream.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "codec/codec_support.h"

namespace tov::codec::test {
namespace {

namespace fs = std::filesystem;

class DclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tov_dcl_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(fs::exists(Tool())) << "build the dcl target first";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Tool() { return std::string(TOV_BIN_DIR) + "/dcl"; }

  // Runs dcl with `args` from file `in` to file `out`; exit status, or -1.
  int Run(const std::string& args, const fs::path& in, const fs::path& out) {
    const std::string cmd = Tool() + " " + args + " < " + in.string() + " > " + out.string() +
                            " 2> " + (dir_ / "err").string();
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  void Write(const fs::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  std::string Err() const {
    std::ifstream f(dir_ / "err");
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

TEST_F(DclTest, PacksAndUnpacksAnySize) {
  for (const Bytes& text : {Bytes{}, SourceLikeText(100, 31), SourceLikeText(1000000, 32)}) {
    Write(dir_ / "text", text);
    ASSERT_EQ(Run("-c", dir_ / "text", dir_ / "stream"), 0) << Err();
    const Bytes stream = ReadFileBytes((dir_ / "stream").string());
    ASSERT_GE(stream.size(), 4u);
    EXPECT_EQ(stream[0], 0);
    EXPECT_EQ(stream[1], 6);
    EXPECT_TRUE(StormUnpack(stream).out == text) << "another decoder must read it too";
    ASSERT_EQ(Run("-d", dir_ / "stream", dir_ / "back"), 0) << Err();
    EXPECT_TRUE(ReadFileBytes((dir_ / "back").string()) == text);
  }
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
  const Case cases[] = {{"truncated", Bytes(stream.begin(), stream.end() - 3)},
                        {"bad header", bad_header},
                        {"empty", {}}};
  for (const auto& c : cases) {
    Write(dir_ / "stream", c.stream);
    EXPECT_EQ(Run("-d", dir_ / "stream", dir_ / "back"), 1) << c.name;
    EXPECT_NE(Err().find("damaged stream"), std::string::npos) << c.name << ": " << Err();
  }
}

TEST_F(DclTest, ABadCommandLineIsRefused) {
  Write(dir_ / "text", ToBytes("abc"));
  for (const char* args : {"", "-x", "-c -d"}) {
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
    EXPECT_EQ(Run(c.args, dir_ / "text", dir_ / "out"), 0) << c.args;
    const Bytes out = ReadFileBytes((dir_ / "out").string());
    EXPECT_NE(std::string(out.begin(), out.end()).find(c.out), std::string::npos) << c.args;
  }
}

}  // namespace
}  // namespace tov::codec::test
