// Compound index costs: inserting 100,000 entries into two tags (the last
// 10,000 against the first 10,000: insertion must stay O(log n)), and opening
// a large index to seek one key (pages read, against the file's pages).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/layout.h"
#include "engine/cdx.h"
#include "engine/cdx_format.h"

namespace {

using tov::engine::CdxFile;
using tov::engine::IndexEntry;
using tov::engine::Status;

// kRecords is a whole multiple of kBlock, so the last block ends exactly at rec == kRecords and
// Build fills in both block times.
constexpr std::uint32_t kRecords = 100000;
constexpr std::uint32_t kBlock = 10000;

// The process id keeps concurrent runs from sharing a file, and the name keeps the insert and seek
// benchmarks on separate files.
std::string BenchPath(const char* name) {
  return "/tmp/cdx_bench_" + std::to_string(::getpid()) + "_" + name + ".cdx";
}

// Subjects and senders as a snippet base has them: a few hundred distinct
// words, many repeats, trailing blanks.
std::string Subject(std::uint32_t rec) {
  // The product wraps modulo 2^32 before the remainder, which scatters the subjects (rec 1 gives
  // "SNIPPET 35761 OF AREA") over at most 50,000 distinct keys.
  return "SNIPPET " + std::to_string(rec * 2654435761u % 50000) + " OF AREA";
}
// The remainder caps the senders at 700, so each repeats about 143 times over 100,000 records; rec
// 1 gives "AUTHOR 503".
std::string Sender(std::uint32_t rec) { return "AUTHOR " + std::to_string(rec * 40503u % 700); }

// Creates a fresh index with the first two work tags and inserts records 1 to kRecords into both.
// It returns false on the first failed call, and the block times are then left unset.
bool Build(const std::string& path, double* first_block_s, double* last_block_s) {
  std::unique_ptr<CdxFile> file;
  if (!CdxFile::Create(path, &file).ok()) return false;
  const tov::TagDef& from_tag = tov::kWorkTags[0];
  const tov::TagDef& subj_tag = tov::kWorkTags[1];
  if (!file->AddTag({from_tag.name, from_tag.expression, "", tov::layout::kFromWidth}).ok())
    return false;
  if (!file->AddTag({subj_tag.name, subj_tag.expression, "", tov::layout::kSubjWidth}).ok())
    return false;
  auto* from = file->Tag("FROM");
  auto* subj = file->Tag("SUBJ");
  // start is reset after every block, so each measured duration covers one block of 10,000 records
  // only.
  auto start = std::chrono::steady_clock::now();
  for (std::uint32_t rec = 1; rec <= kRecords; ++rec) {
    if (!from->Insert(Sender(rec), rec).ok() || !subj->Insert(Subject(rec), rec).ok()) {
      return false;
    }
    if (rec % kBlock == 0) {
      const auto now = std::chrono::steady_clock::now();
      const double seconds = std::chrono::duration<double>(now - start).count();
      if (rec == kBlock) *first_block_s = seconds;
      if (rec == kRecords) *last_block_s = seconds;
      start = now;
    }
  }
  return true;
}

void BM_Insert100kTwoTags(benchmark::State& state) {
  const std::string path = BenchPath("insert");
  double first = 0, last = 0, total_first = 0, total_last = 0;
  for (auto _ : state) {
    if (!Build(path, &first, &last)) {
      state.SkipWithError("index build failed");
      break;
    }
    total_first += first;
    total_last += last;
  }
  const double runs = static_cast<double>(state.iterations());
  // Per-run means in milliseconds; the iteration count is fixed at one, but the counters still
  // divide by it.
  state.counters["first_10k_ms"] = total_first / runs * 1e3;
  state.counters["last_10k_ms"] = total_last / runs * 1e3;
  // Both sums cover the same runs, so the ratio of the totals equals the ratio of the per-run
  // means.
  state.counters["last_over_first"] = total_last / total_first;
  // kIsRate divides by the elapsed time, and each record counts twice because it goes into two
  // tags.
  state.counters["inserts_per_s"] =
      benchmark::Counter(2.0 * kRecords * runs, benchmark::Counter::kIsRate);
  std::remove(path.c_str());
}
BENCHMARK(BM_Insert100kTwoTags)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenAndSeek(benchmark::State& state) {
  const std::string path = BenchPath("seek");
  double first = 0, last = 0;
  if (!Build(path, &first, &last)) {
    state.SkipWithError("index build failed");
    return;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  // The file's length in index pages, the denominator of read_share.
  const double file_pages = static_cast<double>(std::ftell(f)) / tov::engine::cdx::kPageSize;
  std::fclose(f);
  std::uint64_t reads = 0;
  std::uint32_t i = 0;
  for (auto _ : state) {
    std::unique_ptr<CdxFile> file;
    // The index is reopened every iteration, so page_reads counts only one open plus one seek, and
    // the value from the last iteration is the one reported.
    if (!CdxFile::Open(path, false, &file).ok()) {
      state.SkipWithError("open failed");
      break;
    }
    IndexEntry e;
    Status s;
    // ++i % kRecords + 1 steps through records 2, 3, … up to kRecords and then 1, so consecutive
    // iterations seek different subjects.
    benchmark::DoNotOptimize(file->Tag("SUBJ")->Seek(Subject(++i % kRecords + 1), false, &e, &s));
    reads = file->page_reads();
  }
  state.counters["pages_read"] = static_cast<double>(reads);
  state.counters["file_pages"] = file_pages;
  state.counters["read_share"] = static_cast<double>(reads) / file_pages;
  std::remove(path.c_str());
}
BENCHMARK(BM_OpenAndSeek)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
