// Our implode codec against StormLib's implode/explode and libdynamite's
// explode, side by side in one run, on a corpus of source texts.
//
// Corpus: every regular file under /usr/include of 1 to 60 KB once its line
// ends are CR LF, by sorted path, every k-th so that about kCorpusTarget files
// are taken. The same machine gives the same corpus.
//
// Each benchmark packs or unpacks the whole corpus once per iteration, text
// by text, as the memo module does. Reported: packed bytes, packed/original
// ratio, MB/s of original text (process CPU time, so that other load on the
// machine weighs less); at the end a table of ours against StormLib. Our
// implode runs at its default level ("ours") and at the faster levels 1 and 2
// (dcl -c -1, -2).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "codec/implode.h"

extern "C" {
#include <libdynamite.h>
// StormLib's PKWARE-compatible entry points (exported, not in its header).
unsigned int implode(unsigned int (*read_buf)(char*, unsigned int*, void*),
                     void (*write_buf)(char*, unsigned int*, void*), char* work_buf, void* param,
                     unsigned int* type, unsigned int* dsize);
unsigned int explode(unsigned int (*read_buf)(char*, unsigned int*, void*),
                     void (*write_buf)(char*, unsigned int*, void*), char* work_buf, void* param);
}

namespace {

constexpr std::size_t kMinText = 1024;
constexpr std::size_t kMaxText = 60 * 1024;
constexpr std::size_t kCorpusTarget = 300;
constexpr std::size_t kStormWorkSize = 65536;  // more than either of its work areas
constexpr unsigned kStormBinary = 0;
constexpr double kMega = 1e6;

using Bytes = std::vector<std::uint8_t>;

Bytes ToCrLf(const std::string& s) {
  Bytes out;
  out.reserve(s.size() + s.size() / 16);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out.push_back('\r');
    out.push_back(static_cast<std::uint8_t>(s[i]));
  }
  return out;
}

std::vector<Bytes> BuildCorpus() {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/usr/include", ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Bytes> texts;
  for (const auto& p : paths) {
    std::ifstream f(p, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Bytes t = ToCrLf(s);
    if (t.size() >= kMinText && t.size() <= kMaxText) texts.push_back(std::move(t));
  }
  const std::size_t step = std::max<std::size_t>(1, texts.size() / kCorpusTarget);
  std::vector<Bytes> corpus;
  for (std::size_t i = 0; i < texts.size(); i += step) corpus.push_back(std::move(texts[i]));
  return corpus;
}

const std::vector<Bytes>& Corpus() {
  static const std::vector<Bytes> corpus = BuildCorpus();
  return corpus;
}

std::size_t CorpusBytes() {
  std::size_t n = 0;
  for (const auto& t : Corpus()) n += t.size();
  return n;
}

// ---- Memory-to-memory adapters

struct Io {
  const std::uint8_t* in = nullptr;
  std::size_t in_len = 0;
  std::size_t in_pos = 0;
  Bytes* out = nullptr;
};

std::size_t OurRead(std::uint8_t* buf, std::size_t size, void* ctx) {
  auto* io = static_cast<Io*>(ctx);
  const std::size_t n = std::min(size, io->in_len - io->in_pos);
  if (n > 0) std::memcpy(buf, io->in + io->in_pos, n);
  io->in_pos += n;
  return n;
}
std::size_t OurWrite(const std::uint8_t* buf, std::size_t size, void* ctx) {
  auto* io = static_cast<Io*>(ctx);
  io->out->insert(io->out->end(), buf, buf + size);
  return size;
}
unsigned int StormRead(char* buf, unsigned int* size, void* ctx) {
  return static_cast<unsigned int>(OurRead(reinterpret_cast<std::uint8_t*>(buf), *size, ctx));
}
void StormWrite(char* buf, unsigned int* size, void* ctx) {
  OurWrite(reinterpret_cast<std::uint8_t*>(buf), *size, ctx);
}
std::size_t DynRead(void* buf, std::size_t size, void* ctx) {
  return OurRead(static_cast<std::uint8_t*>(buf), size, ctx);
}
std::size_t DynWrite(void* buf, std::size_t size, void* ctx) {
  return OurWrite(static_cast<const std::uint8_t*>(buf), size, ctx);
}

tov::codec::ImplodeWork g_implode_work;
tov::codec::ExplodeWork g_explode_work;
char g_storm_work[kStormWorkSize];

enum class Coder { kOurs, kOursLevel1, kOursLevel2, kStorm, kDynamite };

void Pack(Coder coder, const Bytes& text, Bytes& out) {
  out.clear();
  Io io{text.data(), text.size(), 0, &out};
  if (coder != Coder::kStorm) {
    const int level = coder == Coder::kOursLevel1   ? 1
                      : coder == Coder::kOursLevel2 ? 2
                                                    : tov::codec::kDefaultLevel;
    const int r = tov::codec::Implode(OurRead, OurWrite, &io, g_implode_work,
                                      tov::codec::LiteralMode::kBinary,
                                      tov::codec::kMaxDictionarySize, level);
    if (r != tov::codec::kOk) std::abort();
  } else {
    unsigned type = kStormBinary, dsize = tov::codec::kMaxDictionarySize;
    implode(StormRead, StormWrite, g_storm_work, &io, &type, &dsize);
  }
}

void Unpack(Coder coder, const Bytes& stream, Bytes& out) {
  out.clear();
  Io io{stream.data(), stream.size(), 0, &out};
  switch (coder) {
    case Coder::kOurs:
    case Coder::kOursLevel1:
    case Coder::kOursLevel2:
      if (tov::codec::Explode(OurRead, OurWrite, &io, g_explode_work) != tov::codec::kOk) {
        std::abort();
      }
      break;
    case Coder::kStorm:
      explode(StormRead, StormWrite, g_storm_work, &io);
      break;
    case Coder::kDynamite:
      dynamite_explode(DynRead, DynWrite, &io);
      break;
  }
}

// Streams packed by StormLib: the common input of every decoder.
const std::vector<Bytes>& StormStreams() {
  static const std::vector<Bytes> streams = [] {
    std::vector<Bytes> s(Corpus().size());
    for (std::size_t i = 0; i < s.size(); ++i) Pack(Coder::kStorm, Corpus()[i], s[i]);
    return s;
  }();
  return streams;
}

void BM_Implode(benchmark::State& state, Coder coder) {
  Bytes out;
  out.reserve(kMaxText * 2);
  std::size_t packed = 0;
  for (auto _ : state) {
    packed = 0;
    for (const auto& t : Corpus()) {
      Pack(coder, t, out);
      packed += out.size();
    }
    benchmark::DoNotOptimize(packed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CorpusBytes()));
  state.counters["bytes"] = static_cast<double>(packed);
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(CorpusBytes());
  state.counters["files"] = static_cast<double>(Corpus().size());
}

void BM_Explode(benchmark::State& state, Coder coder) {
  Bytes out;
  out.reserve(kMaxText * 2);
  // Every decoder must give the corpus back; checked once, outside the timing.
  for (std::size_t i = 0; i < Corpus().size(); ++i) {
    Unpack(coder, StormStreams()[i], out);
    if (out != Corpus()[i]) {
      state.SkipWithError("decoded text differs from the original");
      return;
    }
  }
  for (auto _ : state) {
    for (const auto& s : StormStreams()) {
      Unpack(coder, s, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CorpusBytes()));
}

BENCHMARK_CAPTURE(BM_Implode, ours, Coder::kOurs)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Implode, stormlib, Coder::kStorm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Implode, ours_level1, Coder::kOursLevel1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Implode, ours_level2, Coder::kOursLevel2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Explode, ours, Coder::kOurs)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Explode, stormlib, Coder::kStorm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Explode, libdynamite, Coder::kDynamite)->Unit(benchmark::kMillisecond);

// Console output as usual, plus the side-by-side table at the end.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      Row row;
      const double seconds = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      row.mb_per_s = static_cast<double>(CorpusBytes()) / seconds / kMega;
      auto it = r.counters.find("bytes");
      if (it != r.counters.end()) row.bytes = it->second.value;
      rows_[r.benchmark_name()] = row;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double total = static_cast<double>(CorpusBytes());
    std::printf("\nCorpus: %zu texts, %.0f bytes (CR LF)\n", Corpus().size(), total);
    std::printf("%-26s %10s %8s %9s\n", "coder", "bytes", "ratio", "MB/s");
    for (const auto& [name, row] : rows_) {
      if (row.bytes > 0) {
        std::printf("%-26s %10.0f %8.4f %9.2f\n", name.c_str(), row.bytes, row.bytes / total,
                    row.mb_per_s);
      } else {
        std::printf("%-26s %10s %8s %9.2f\n", name.c_str(), "-", "-", row.mb_per_s);
      }
    }
    auto get = [this](const char* n) { return rows_.count(n) ? rows_[n] : Row{}; };
    const Row io = get("BM_Implode/ours"), is = get("BM_Implode/stormlib");
    const Row eo = get("BM_Explode/ours"), es = get("BM_Explode/stormlib");
    const Row ed = get("BM_Explode/libdynamite");
    if (io.bytes > 0 && is.bytes > 0) {
      std::printf("implode size ours/StormLib:  %.4f (target <= 0.975)\n", io.bytes / is.bytes);
      std::printf("implode speed ours/StormLib: %.2fx (target >= 1.0x)\n",
                  io.mb_per_s / is.mb_per_s);
    }
    if (eo.mb_per_s > 0 && es.mb_per_s > 0) {
      std::printf("explode speed ours/StormLib: %.2fx (target >= 3.0x)\n",
                  eo.mb_per_s / es.mb_per_s);
    }
    if (eo.mb_per_s > 0 && ed.mb_per_s > 0) {
      std::printf("explode speed ours/libdynamite: %.2fx\n", eo.mb_per_s / ed.mb_per_s);
    }
  }

 private:
  struct Row {
    double bytes = 0;
    double mb_per_s = 0;
  };
  std::map<std::string, Row> rows_;
};

// ---- Interleaved comparison
//
// The figures above come from runs one after another, so load that comes and
// goes on a shared machine tilts their ratios. Here ours and StormLib take
// turns, round by round (the order swapped every round), and the medians of
// their times and of the per-round ratios are printed.

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// CPU seconds for `passes` passes of `job` over the corpus.
template <typename Job>
double TimePasses(int passes, Job job) {
  const double t0 = CpuSeconds();
  for (int p = 0; p < passes; ++p) job();
  return (CpuSeconds() - t0) / passes;
}

void CompareInterleaved(const char* what, int rounds, int passes, double target,
                        const std::function<void()>& ours, const std::function<void()>& storm) {
  std::vector<double> t_ours, t_storm, ratios;
  ours();  // warm caches and tables
  storm();
  for (int r = 0; r < rounds; ++r) {
    double a, b;
    if (r % 2 == 0) {
      a = TimePasses(passes, ours);
      b = TimePasses(passes, storm);
    } else {
      b = TimePasses(passes, storm);
      a = TimePasses(passes, ours);
    }
    t_ours.push_back(a);
    t_storm.push_back(b);
    ratios.push_back(b / a);
  }
  const double total = static_cast<double>(CorpusBytes());
  const double mo = total / Median(t_ours) / kMega, ms = total / Median(t_storm) / kMega;
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "%s, %d interleaved rounds: ours %.1f MB/s, StormLib %.1f MB/s (medians); "
      "ratio median %.2fx, range %.2fx-%.2fx (target >= %.1fx)\n",
      what, rounds, mo, ms, Median(ratios), ratios.front(), ratios.back(), target);
}

void RunInterleaved() {
  Bytes out;
  out.reserve(kMaxText * 2);
  auto explode_with = [&out](Coder coder) {
    return [&out, coder] {
      for (const auto& s : StormStreams()) {
        Unpack(coder, s, out);
        benchmark::DoNotOptimize(out.data());
      }
    };
  };
  auto implode_with = [&out](Coder coder) {
    return [&out, coder] {
      for (const auto& t : Corpus()) {
        Pack(coder, t, out);
        benchmark::DoNotOptimize(out.data());
      }
    };
  };
  std::printf("\n");
  CompareInterleaved("explode", 15, 4, 3.0, explode_with(Coder::kOurs),
                     explode_with(Coder::kStorm));
  CompareInterleaved("implode", 5, 1, 1.0, implode_with(Coder::kOurs), implode_with(Coder::kStorm));
}

}  // namespace

int main(int argc, char** argv) {
  // --no_interleaved: only the Google Benchmark runs.
  bool interleaved_off = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no_interleaved") == 0) {
      interleaved_off = true;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (Corpus().empty()) {
    std::fprintf(stderr, "codec_bench: no texts of 1-60 KB under /usr/include\n");
    return 1;
  }
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (!interleaved_off) RunInterleaved();
  benchmark::Shutdown();
  return 0;
}
