/*
 * Runs the packet builder from argv to exit status. ParseArgs fills Options, or ends the run for
 * help, version or a bad command line, using kGoOn as the signal to go on. PackerMain then reads
 * the whole source tree before anything is written. It prints every warning and one line per area,
 * and either stops there under --check or writes the packet through WritePacket. Each failure is
 * printed as one "tovekpack:" line on stderr with exit status 1.
 */
#include "packer/run.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "packer/packet.h"
#include "packer/source.h"

namespace tov::packer {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

// The help text, printed on stdout for --help and after the reason on stderr for a wrong command
// line.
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
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx). "Поиск" is 10 bytes but 5
  // characters, so a width of 8 adds 3 blanks. Text already at or past the width is returned
  // unchanged.
  std::size_t chars = 0;
  for (char c : utf8) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return chars < width ? utf8 + std::string(width - chars, ' ') : utf8;
}

std::string Count(std::size_t n, const char* noun) {
  // Count(1, "area") gives "1 area" and Count(3, "area") gives "3 areas".
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

int Usage(const char* why) {
  std::fprintf(stderr, "tovekpack: %s\n\n%s", why, kUsage);
  return kExitUsage;
}

namespace fs = std::filesystem;

// Negative, so it cannot be mistaken for any exit status, all of which are 0 to 2.
constexpr int kGoOn = -1;

struct Options {
  bool force = false;
  bool check_only = false;
  fs::path source;
  fs::path output = ".";
};

// The command line into `options`; kGoOn, or the exit status when the run
// ends here (--help, --version, a wrong command line).
int ParseArgs(int argc, const char* const* argv, Options* options) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    // A null argv entry is treated as an empty argument, which then counts as a path.
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    // Help and version end the run at once, even if later arguments are wrong.
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (arg == "--version") {
      std::printf("tovekpack %s\n", TOV_VERSION);
      return kExitOk;
    } else if (arg == "--force") {
      options->force = true;
    } else if (arg == "--check") {
      options->check_only = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage(("unknown option " + std::string(arg)).c_str());
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty()) return Usage("no source folder given");
  // One path is the source. A second is the output folder, which otherwise stays ".".
  if (paths.size() > 2) return Usage("too many arguments");
  options->source = paths[0];
  if (paths.size() > 1) options->output = paths[1];
  return kGoOn;
}

int Failed(const Status& st) {
  std::fprintf(stderr, "tovekpack: %s\n", st.message().c_str());
  return kExitError;
}

}  // namespace

int PackerMain(int argc, const char* const* argv) {
  Options options;
  if (const int status = ParseArgs(argc, argv, &options); status != kGoOn) return status;

  SourceTree tree;
  Status st = ReadSourceTree(options.source, &tree);
  // Warnings are printed even when reading failed, since they were collected up to the fault.
  for (const std::string& w : tree.warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
  if (!st.ok()) return Failed(st);
  std::size_t count = 0;
  for (const auto& area : tree.areas) {
    // The identifier is left-aligned in 8 columns and the description is padded by characters, so
    // the snippet counts line up for Cyrillic descriptions too.
    std::printf("%-8s %s %s\n", area.id.c_str(), PadRight(area.descr_utf8, kAreaDescrWidth).c_str(),
                Count(area.snippets.size(), "snippet").c_str());
    count += area.snippets.size();
  }
  // --check ends after the sources are read and listed, before any folder is created or file
  // written.
  if (options.check_only) {
    std::printf("Sources are fine: %s in %s.\n", Count(count, "snippet").c_str(),
                Count(tree.areas.size(), "area").c_str());
    return kExitOk;
  }
  std::error_code ec;
  // A failure to create the folder is ignored here. WritePacket then reports the folder as "not a
  // folder".
  if (!fs::is_directory(options.output, ec)) fs::create_directories(options.output, ec);
  std::size_t packed = 0;
  st = WritePacket(tree, options.output, options.force, &packed);
  if (!st.ok()) return Failed(st);
  const fs::path table = options.output / kPacketName;
  std::printf("Wrote %s.dbf and .fpt: %s in %s, texts packed to %zu bytes.\n",
              table.string().c_str(), Count(count, "snippet").c_str(),
              Count(tree.areas.size(), "area").c_str(), packed);
  return kExitOk;
}

}  // namespace tov::packer
