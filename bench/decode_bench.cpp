// Body decoding in memory beside memcpy of the same bytes, in the converter's block sizes.
// Prints bytes per second for each and, last, their ratios.
//
// The text is real source laid out as Lisa TEXT: every file under the folders named in
// LPTCONV_BENCH_TEXT (separated by ':'), or, when none is readable, generated Pascal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "decode.h"
#include "lisatext_fixture.h"

namespace {

constexpr std::size_t kBodyTarget = std::size_t{32} << 20;  // beyond the caches, like a file
constexpr std::size_t kBlock = std::size_t{128} * 1024;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

std::vector<std::string> sourceLines() {
  std::vector<std::string> lines;
  const char* folders = std::getenv("LPTCONV_BENCH_TEXT");
  std::istringstream list(folders != nullptr ? folders : "");
  for (std::string folder; std::getline(list, folder, ':');) {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
      if (!entry.is_regular_file(error)) {
        continue;
      }
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      for (std::string& line : linesOf(text)) {
        lines.push_back(std::move(line));
      }
    }
  }
  if (lines.empty()) {
    for (int i = 0; i < 20000; ++i) {
      lines.push_back(std::string(static_cast<std::size_t>(i % 7) * 2, ' ') + "WRITELN('LINE " +
                      std::to_string(i) + "', " +
                      std::string(static_cast<std::size_t>(i % 40), 'X') + ");");
    }
  }
  return lines;
}

/// The body bytes (no header) of the source text laid out as one Lisa TEXT file, repeated to
/// kBodyTarget bytes.
const std::string& body() {
  static const std::string bytes = [] {
    const std::string file = lisatext::layout(sourceLines());
    const std::string once = file.substr(lisatext::kPageSize);
    std::string all;
    while (all.size() < kBodyTarget) {
      all += once;
    }
    (void)std::fprintf(stderr, "decoding %zu bytes of Lisa TEXT body\n", all.size());
    return all;
  }();
  return bytes;
}

std::span<const std::uint8_t> bodyBytes() {
  return {reinterpret_cast<const std::uint8_t*>(body().data()), body().size()};
}

/// Decodes the whole body the way the converter does: input in read-sized blocks, output
/// into a buffer that is "written out" (reused) whenever it runs short.
void decodeAll(benchmark::State& state, const DecodePath& path) {
  const std::span<const std::uint8_t> in = bodyBytes();
  std::vector<std::uint8_t> out(kBlock);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    std::size_t used = 0;
    for (std::size_t pos = 0; pos < in.size();) {
      if (out.size() - used < kDecodeRoom) {
        benchmark::DoNotOptimize(out.data());
        used = 0;
      }
      const std::size_t end = std::min(in.size(), (pos / kBlock + 1) * kBlock);
      const Decoded step = path.decode(in.subspan(pos, end - pos), std::span(out).subspan(used));
      pos += step.read == 0 ? 2 : step.read;  // a DLE at a block edge: the bench skips it
      used += step.written;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(in.size()));
}

void memcpyAll(benchmark::State& state) {
  const std::span<const std::uint8_t> in = bodyBytes();
  std::vector<std::uint8_t> out(kBlock);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    for (std::size_t pos = 0; pos < in.size(); pos += kBlock) {
      const std::size_t size = std::min(kBlock, in.size() - pos);
      std::memcpy(out.data(), in.data() + pos, size);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(in.size()));
}

/// The console report, then each decoder's throughput as a share of memcpy's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto counter = run.counters.find("bytes_per_second");
      if (counter != run.counters.end() && run.run_type == Run::RT_Iteration) {
        rates_[run.benchmark_name()] = counter->second.value;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double copy = rates_["memcpy"];
    for (const auto& [name, rate] : rates_) {
      if (copy > 0 && name != "memcpy") {
        std::printf("%s / memcpy throughput: %.2f (%.0f vs %.0f MB/s)\n", name.c_str(), rate / copy,
                    rate / 1e6, copy / 1e6);
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("memcpy", memcpyAll)->Unit(benchmark::kMillisecond);
  for (const DecodePath& path : decodePaths()) {
    benchmark::RegisterBenchmark((std::string("decode ") + path.name).c_str(), decodeAll, path)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
