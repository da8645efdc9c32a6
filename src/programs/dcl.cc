// dcl: packs or unpacks an implode stream between standard input and output,
// so that a memo's text can be checked by hand.
//   dcl -c < text > stream    binary literals, 4096-byte dictionary
//   dcl -d < stream > text
//   dcl --help | --version
// Exit status 0 on success; 1 with a message on standard error when the
// stream is damaged or a file cannot be read or written; 2 for a bad command
// line.
#include <cstdio>
#include <cstring>

#include "codec/implode.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::size_t ReadStdin(std::uint8_t* buf, std::size_t size, void*) {
  return std::fread(buf, 1, size, stdin);
}

std::size_t WriteStdout(const std::uint8_t* buf, std::size_t size, void*) {
  return std::fwrite(buf, 1, size, stdout);
}

tov::codec::ImplodeWork g_implode_work;
tov::codec::ExplodeWork g_explode_work;

constexpr char kUsage[] =
    "usage: dcl -c < text > stream   (pack)\n"
    "       dcl -d < stream > text   (unpack)\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Usage();
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("dcl %s\n", TOV_VERSION);
    return kExitOk;
  }
  const bool pack = std::strcmp(argv[1], "-c") == 0;
  if (!pack && std::strcmp(argv[1], "-d") != 0) return Usage();

  const int result =
      pack ? tov::codec::Implode(ReadStdin, WriteStdout, nullptr, g_implode_work,
                                 tov::codec::LiteralMode::kBinary, tov::codec::kMaxDictionarySize)
           : tov::codec::Explode(ReadStdin, WriteStdout, nullptr, g_explode_work);
  const bool read_failed = std::ferror(stdin) != 0;
  const bool write_failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (read_failed) {
    std::fputs("dcl: cannot read standard input\n", stderr);
    return kExitFailed;
  }
  if (write_failed || result == tov::codec::kOutputFull) {
    std::fputs("dcl: cannot write standard output\n", stderr);
    return kExitFailed;
  }
  if (result != tov::codec::kOk) {
    std::fprintf(stderr, "dcl: damaged stream: %s\n", tov::codec::ResultText(result));
    return kExitFailed;
  }
  return kExitOk;
}
