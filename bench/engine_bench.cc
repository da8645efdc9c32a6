// Table engine benchmarks: appends to a work table with both index tags open
// (appends per second, cost of the last 10,000 appends against the first
// 10,000), the bytes read by opening a table with its index and seeking one
// key, for a small and a large table, and random Finds on each tag of a
// 100,000-record table (seeks per second; exact and partial keys; the
// subject tag has few duplicates, the author tag about twenty per key), as
// a reader that takes the shared locks and as the base's writer.
//
// bench/engine_compare.sh builds this file against an earlier commit's
// engine as well and runs both side by side.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/layout.h"
#include "workarea/dbapi.h"

namespace {

constexpr int kAppends = 100000;
constexpr int kSlice = 10000;

bool WorkProc(int n, std::string& name, char& type, int& len, int& dec) {
  if (n < 1 || n > static_cast<int>(tov::kWorkFieldCount)) return false;
  const tov::FieldDef& f = tov::WorkFields[n - 1];
  name = f.name, type = f.type, len = f.len, dec = f.dec;
  return true;
}

std::string ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tovbench-XXXXXX").string();
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

void AddRecord(int i) {
  tov::Append();
  tov::FieldPut("FROM", "Author " + std::to_string((i * 7919) % 5003));
  tov::FieldPut("SUBJ", "Subject " + std::to_string((i * 104729) % 99991) + " of the base");
  tov::Replace();
}

// Builds a work table of n records with both tags at dir/work.
void BuildTable(const std::string& base, int n, double* first_slice, double* last_slice) {
  tov::CreateDBF(base, 'F', WorkProc);
  tov::Use(base, "WORK", true);
  for (const tov::TagDef& tag : {tov::kWorkTags[1], tov::kWorkTags[0]}) {
    tov::IndexOn(base + ".cdx", tag.name, tag.expression, "", true, true);
  }
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    AddRecord(i);
    if ((i + 1) % kSlice == 0) {
      const auto now = std::chrono::steady_clock::now();
      const double secs = std::chrono::duration<double>(now - start).count();
      if (i + 1 == kSlice && first_slice) *first_slice = secs;
      if (i + 1 == n && last_slice) *last_slice = secs;
      start = now;
    }
  }
  tov::Use("", "", false);
}

void BM_AppendWithBothTags(benchmark::State& state) {
  for (auto _ : state) {
    const std::string dir = ScratchDir();
    double first = 0, last = 0;
    const auto t0 = std::chrono::steady_clock::now();
    BuildTable(dir + "/work", kAppends, &first, &last);
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["appends_per_sec"] = kAppends / total;
    state.counters["last10k_over_first10k"] = last / first;
    std::filesystem::remove_all(dir);
  }
}
BENCHMARK(BM_AppendWithBothTags)->Iterations(1)->Unit(benchmark::kSecond);

// Bytes this process has read from files so far (read and pread calls).
long long BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

void BM_OpenAndSeek(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string dir = ScratchDir();
  BuildTable(dir + "/work", n, nullptr, nullptr);
  long long bytes = 0;
  for (auto _ : state) {
    const long long before = BytesRead();
    tov::Use(dir + "/work", "WORK", true);
    tov::Index(dir + "/work.cdx", "SUBJ");
    tov::SetExact(false);
    tov::Find("SUBJECT 4242");
    benchmark::DoNotOptimize(tov::Found());
    tov::Use("", "", false);
    bytes = BytesRead() - before;
  }
  state.counters["bytes_read"] = static_cast<double>(bytes);
  state.counters["pages_512"] = static_cast<double>(bytes) / 512.0;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenAndSeek)->Arg(1000)->Arg(100000)->Iterations(3);

// The table of BM_Find, built once.
const std::string& SeekTable() {
  static const std::string base = [] {
    const std::string dir = ScratchDir();
    BuildTable(dir + "/work", kAppends, nullptr, nullptr);
    return dir + "/work";
  }();
  return base;
}

// Random Finds: range(0) 0 subject tag, 1 author tag; range(1) 1 exact
// keys, 0 partial ones (a prefix of a key); range(2) 1 as the base's
// writer (no shared locks), 0 as a reader.
void BM_Find(benchmark::State& state) {
  const bool author = state.range(0) == 1;
  const bool exact = state.range(1) == 1;
  const bool writer = state.range(2) == 1;
  const std::string& base = SeekTable();
#ifdef TOV_ENGINE_WITHOUT_SHARED_USE
  // An engine from before shared use (engine_compare.sh builds one) takes
  // no locks: its Finds are all the writer's.
  if (!writer) {
    state.SkipWithError("this engine has no shared use");
    return;
  }
#else
  tov::SetRecoveryOnOpen(writer);
#endif
  tov::Use(base, "WORK", true);
  tov::Index(base + ".cdx", author ? "FROM" : "SUBJ");
  tov::SetExact(exact);
  std::vector<std::string> keys;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 4096; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int n = static_cast<int>((seed >> 8) % kAppends);
    std::string key = author ? "AUTHOR " + std::to_string((n * 7919) % 5003)
                             : "SUBJECT " + std::to_string((n * 104729) % 99991) + " OF THE BASE";
    keys.push_back(exact ? key : key.substr(0, key.size() - (author ? 1 : 12)));
  }
  std::size_t i = 0;
  long found = 0;
  for (auto _ : state) {
    tov::Find(keys[i++ & 4095]);
    found += tov::Found() ? 1 : 0;
  }
  tov::Use("", "", false);
#ifndef TOV_ENGINE_WITHOUT_SHARED_USE
  tov::SetRecoveryOnOpen(false);
#endif
  state.counters["seeks_per_sec"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["found_share"] =
      static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Find)
    ->ArgNames({"author", "exact", "writer"})
    ->ArgsProduct({{0, 1}, {1, 0}, {0, 1}})
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
