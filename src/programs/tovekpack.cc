// tovekpack: builds an update packet (TOVEK00.dbf/.fpt) from a folder of
// snippet sources. See examples/README.md for the source format.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "packer/packet.h"
#include "packer/source.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: tovekpack [--force] [--check] <source-dir> [<output-dir>]\n"
    "\n"
    "Builds the update packet TOVEK00.dbf and TOVEK00.fpt in <output-dir> (default:\n"
    "the current folder) from the snippet sources in <source-dir>: one subfolder\n"
    "per area with an AREA.txt (\"Id:\" and \"Description:\") and one .txt file per\n"
    "snippet (header lines From:, Addr:, Subj:, Date: YYYY-MM-DD, Added:, Project:,\n"
    "Attachment:, an empty line, then the text). Sources are UTF-8; the packet\n"
    "holds code page 866 with CR LF line breaks and implode-packed texts.\n"
    "\n"
    "  --force    replace a packet that is already in <output-dir>\n"
    "  --check    read and check the sources only; write nothing\n"
    "  -h, --help show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 done, 1 a source or the packet has a fault (the message names\n"
    "the file and line), 2 wrong command line.\n";

// Pads UTF-8 text with blanks to `width` characters (not bytes).
std::string PadRight(const std::string& utf8, std::size_t width) {
  std::size_t chars = 0;
  for (char c : utf8) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return chars < width ? utf8 + std::string(width - chars, ' ') : utf8;
}

std::string Count(std::size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

int Usage(const char* why) {
  std::fprintf(stderr, "tovekpack: %s\n\n%s", why, kUsage);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  bool force = false;
  bool check_only = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (arg == "--version") {
      std::printf("tovekpack %s\n", TOV_VERSION);
      return kExitOk;
    } else if (arg == "--force") {
      force = true;
    } else if (arg == "--check") {
      check_only = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage(("unknown option " + std::string(arg)).c_str());
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty()) return Usage("no source folder given");
  if (paths.size() > 2) return Usage("too many arguments");
  const fs::path source = paths[0];
  const fs::path output = paths.size() > 1 ? fs::path(paths[1]) : fs::path(".");

  tov::packer::SourceTree tree;
  tov::Status st = tov::packer::ReadSourceTree(source, &tree);
  for (const std::string& w : tree.warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
  if (!st.ok()) {
    std::fprintf(stderr, "tovekpack: %s\n", st.message().c_str());
    return kExitError;
  }
  std::size_t count = 0;
  for (const auto& area : tree.areas) {
    std::printf("%-8s %s %s\n", area.id.c_str(),
                PadRight(area.descr_utf8, tov::packer::kAreaDescrWidth).c_str(),
                Count(area.snippets.size(), "snippet").c_str());
    count += area.snippets.size();
  }
  if (check_only) {
    std::printf("Sources are fine: %s in %s.\n", Count(count, "snippet").c_str(),
                Count(tree.areas.size(), "area").c_str());
    return kExitOk;
  }
  std::error_code ec;
  if (!fs::is_directory(output, ec)) fs::create_directories(output, ec);
  std::size_t packed = 0;
  st = tov::packer::WritePacket(tree, output, force, &packed);
  if (!st.ok()) {
    std::fprintf(stderr, "tovekpack: %s\n", st.message().c_str());
    return kExitError;
  }
  const fs::path table = output / tov::packer::kPacketName;
  std::printf("Wrote %s.dbf and .fpt: %s in %s, texts packed to %zu bytes.\n",
              table.string().c_str(), Count(count, "snippet").c_str(),
              Count(tree.areas.size(), "area").c_str(), packed);
  return kExitOk;
}
