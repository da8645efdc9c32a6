// Merging a 5,000-snippet packet with tovek00: into an empty base, and into a
// base whose area already holds 200,000 snippets. The two are timed side by
// side in one run; the report ends with records per second of each and the
// ratio of their times (the large base should take at most 1.5 times as long:
// the per-record open and close of the work table must not read the whole
// table or index).
//
//   updater_bench [--benchmark_repetitions=N]   (tovek00 must lie beside it)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/schema.h"
#include "config/settings.h"
#include "memo/memo.h"
#include "workarea/dbapi.h"

// posix_spawn gets this environment, so tovek00 runs with the benchmark's own variables.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Each run merges this many packet records; the count also converts times to records per second.
constexpr int kPacketRecords = 5000;
constexpr int kExistingSnippets = 200000;
constexpr const char* kArea = "CPP";

fs::path g_root;
fs::path g_tovek00;

// Field numbers 10 and 11 become FILENAME (8 characters) and AREA (52). Numbers above 11 return
// false, and all lower numbers are answered by WorkFieldProc.
bool PacketFieldProc(int FldNo, std::string& AField, char& AType, int& ALen, int& ADec) {
  if (FldNo == 10) {
    AField = "FILENAME", AType = 'C', ALen = 8, ADec = 0;
    return true;
  }
  if (FldNo == 11) {
    AField = "AREA", AType = 'C', ALen = 52, ADec = 0;
    return true;
  }
  if (FldNo > 11) return false;
  return tov::WorkFieldProc(FldNo, AField, AType, ALen, ADec);
}

// The line is repeated until the text reaches 600 bytes. For n = 0 each line is 28 bytes, so 22
// lines give 616 bytes.
void PutText(int n) {
  std::string text;
  while (text.size() < 600) text += "Snippet " + std::to_string(n) + " of the benchmark\r\n";
  std::memcpy(tov::Memo, text.data(), text.size());
  tov::Memo_Size = static_cast<std::uint16_t>(text.size());
  tov::WriteMemo("TEXT");
}

// The subject is (n * 7919) % 100003, so records that sit next to each other get keys that are far
// apart.
void FillSnippet(int n, bool with_text) {
  tov::FieldPut("FROM", "Author " + std::to_string(n % 97));
  tov::FieldPut("ADDR", "2:5020/" + std::to_string(n));
  tov::FieldPut("SUBJ", "Subject " + std::to_string((n * 7919) % 100003));
  tov::FieldPut("DATE", "19991231");
  if (with_text) PutText(n);
}

// Builds dir/READER.INI, dir/BASE (with `existing` snippets in the area) and
// the packet in dir.
void BuildDisk(const fs::path& dir, int existing) {
  // The fresh base gets its directories and READER.INI, and BaseDir is set before any table is
  // created in it.
  fs::create_directories(dir / "BASE");
  fs::create_directories(dir / "IMPORT");
  fs::create_directories(dir / "EXTRACT");
  std::ofstream(dir / "READER.INI", std::ios::binary)
      << "BaseDir = BASE\r\nImportDir = IMPORT\r\nExtractDir = EXTRACT\r\nListDir = WWW\r\n";
  tov::BaseDir = (dir / "BASE").string();
  const std::string main = tov::BaseDir + "\\TOVEK";
  tov::CreateDBF(main, 'F', tov::MainFieldProc);
  // With existing == 0 the main table stays empty and has no area record, so the merge has to
  // create the area itself.
  if (existing > 0) {
    tov::Use(main, "AREAS", true);
    tov::ClearRecord();
    tov::Append();
    tov::FieldPut("AREA", "C and C++");
    tov::FieldPut("FILENAME", kArea);
    tov::IntegerPut("MSGCOUNT", existing);
    tov::Replace();
    tov::Use("", "", false);
    tov::OpenWorkBase(kArea, "WORK");  // with both tags, as the programs open it
    for (int n = 0; n < existing; ++n) {
      tov::ClearRecord();
      tov::Append();
      // Only every 50th existing snippet gets a text, so 4,000 of the 200,000 carry one; every
      // packet record gets one.
      FillSnippet(n, n % 50 == 0);
      tov::Replace();
    }
    tov::Use("", "", false);
  }
  // The packet is written in dir itself, beside READER.INI. Each of its records names the area in
  // FILENAME and AREA.
  const std::string packet = (dir / "TOVEK00").string();
  tov::CreateDBF(packet, 'F', PacketFieldProc);
  tov::Use(packet, "NEW", true);
  for (int n = 0; n < kPacketRecords; ++n) {
    tov::ClearRecord();
    tov::Append();
    FillSnippet(n, true);
    tov::FieldPut("FILENAME", kArea);
    tov::FieldPut("AREA", "C and C++");
    tov::Replace();
  }
  tov::Use("", "", false);
}

// Runs tovek00 in cwd with stdin and stdout on /dev/null and waits for it. It returns its exit
// status, or -1 if the spawn fails or the child does not exit normally.
int RunTovek00(const fs::path& cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const fs::path old = fs::current_path();
  // The child inherits this process's working directory, so the directory is changed around the
  // spawn and restored right after it, before rc is checked.
  fs::current_path(cwd);
  std::string prog = g_tovek00.string();
  char* argv[] = {prog.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, environ);
  fs::current_path(old);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Merge(benchmark::State& state, int existing) {
  const fs::path templ = g_root / ("template" + std::to_string(existing));
  // The template for each size is built once under g_root and kept. Every iteration copies it to
  // work, untimed, so each merge starts from the same unmerged base.
  if (!fs::exists(templ)) BuildDisk(templ, existing);
  const fs::path work = g_root / "work";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(work);
    fs::copy(templ, work, fs::copy_options::recursive);
    state.ResumeTiming();
    if (RunTovek00(work) != 0) state.SkipWithError("tovek00 failed");
  }
  // Items per iteration are the packet records, which gives records per second.
  state.SetItemsProcessed(state.iterations() * kPacketRecords);
}

void BM_MergeIntoEmptyBase(benchmark::State& state) { Merge(state, 0); }
void BM_MergeIntoLargeArea(benchmark::State& state) { Merge(state, kExistingSnippets); }
BENCHMARK(BM_MergeIntoEmptyBase)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergeIntoLargeArea)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps the mean time of each benchmark for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Only plain iteration runs without errors are summed; aggregate rows from repetitions are
  // skipped. Each repetition adds one time under the same name, so sum / n is their mean.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        auto& [sum, n] = times_[run.benchmark_name()];
        sum += run.GetAdjustedRealTime();
        ++n;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Names are matched by prefix because benchmark_name() carries suffixes such as "/iterations:3".
  // Times are in milliseconds (the unit set for both benchmarks), hence the division by 1e3. For
  // example, 2,000 ms gives 2,500 records/s.
  void Summary() const {
    auto mean = [this](const std::string& prefix) {
      for (const auto& [name, v] : times_) {
        if (name.rfind(prefix, 0) == 0) return v.first / v.second;
      }
      return 0.0;
    };
    const double empty = mean("BM_MergeIntoEmptyBase");
    const double large = mean("BM_MergeIntoLargeArea");
    // Nothing is printed unless both benchmarks have at least one good run.
    if (empty <= 0 || large <= 0) return;
    std::printf("\nrecords/s into an empty base:        %.0f\n", kPacketRecords / (empty / 1e3));
    std::printf("records/s into an area of %d: %.0f\n", kExistingSnippets,
                kPacketRecords / (large / 1e3));
    std::printf("time ratio large/empty: %.2f (target at most 1.50)\n", large / empty);
  }

 private:
  std::map<std::string, std::pair<double, int>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Both startups run before Merge calls BuildDisk, which writes tables and memos in this process.
  tov::ConfigStartup();
  tov::MemoStartup();
  // tovek00 is looked for in the directory of this executable, whatever the current directory is.
  g_tovek00 = fs::canonical(fs::path("/proc/self/exe")).parent_path() / "tovek00";
  if (!fs::exists(g_tovek00)) {
    std::fprintf(stderr, "tovek00 not found beside the benchmark (%s)\n", g_tovek00.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/updater-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  g_root = tmpl;
  // Initialize removes the benchmark flags it recognises; any other argument is ignored.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  // The templates and the work copy are all under g_root, so removing it cleans up every disk the
  // run built.
  fs::remove_all(g_root);
  return 0;
}
