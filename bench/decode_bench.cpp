// Body decoding in memory beside memcpy of the same bytes, on two bodies of Lisa TEXT:
//   generated  Pascal made up here: lines of 20 to 60 bytes, indented 0 to 12 blanks
//   realistic  source text laid out as Lisa TEXT: every file under the folders named in
//              LPTCONV_BENCH_TEXT (separated by ':'), by default the corpus that
//              bench/make_corpus made in the build folder
// Each body is 64 MiB, beyond the caches, in whole 1024-byte pages. The decoders take it in the
// converter's 64 KiB read blocks and write into a 256 KiB buffer that is reused, as the converter's
// output buffer is; memcpy copies it into a buffer of its own size, out of cache as well. Prints
// bytes per second for each and, last, each decoder's share of memcpy on the same body.
#include <benchmark/benchmark.h>

#include <algorithm>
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

#include "crc32.h"
#include "decode.h"
#include "lisatext_fixture.h"

namespace {

constexpr std::size_t kBodyTarget = std::size_t{64} << 20;
constexpr std::size_t kReadBlock = std::size_t{64} * 1024;
constexpr std::size_t kOutBlock = std::size_t{256} * 1024;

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

[[noreturn]] void fail(const std::string& why) {
  (void)std::fprintf(stderr, "decode_bench: %s\n", why.c_str());
  std::exit(1);
}

/// Every line of every text file under the folders; a folder that cannot be read is an error,
/// so that no figure stands for less text than it says.
std::vector<std::string> realisticLines() {
  std::vector<std::string> lines;
  const char* named = std::getenv("LPTCONV_BENCH_TEXT");
  const std::string folders = named != nullptr ? named : LPTCONV_BENCH_DEFAULT_TEXT;
  std::istringstream list(folders);
  std::size_t files = 0;
  for (std::string folder; std::getline(list, folder, ':');) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator entries(folder, error);
    if (error) {
      fail("cannot read " + folder + ": " + error.message());
    }
    for (const auto& entry : entries) {
      if (!entry.is_regular_file(error)) {
        continue;
      }
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!in.good() && !in.eof()) {
        fail("cannot read " + entry.path().string());
      }
      if (text.find('\0') != std::string::npos) {
        continue;  // not text
      }
      ++files;
      for (std::string& line : linesOf(text)) {
        lines.push_back(std::move(line));
      }
    }
  }
  if (lines.empty()) {
    fail("no source text in " + folders);
  }
  (void)std::fprintf(stderr, "realistic: the text of %zu files in %s\n", files, folders.c_str());
  return lines;
}

std::vector<std::string> generatedLines() {
  constexpr int kLines = 20000;
  std::vector<std::string> lines;
  lines.reserve(kLines);
  for (int i = 0; i < kLines; ++i) {
    lines.push_back(std::string(static_cast<std::size_t>(i % 7) * 2, ' ') + "WRITELN('LINE " +
                    std::to_string(i) + "', " + std::string(static_cast<std::size_t>(i % 40), 'X') +
                    ");");
  }
  return lines;
}

/// The body bytes (no header) of `lines` laid out as one Lisa TEXT file, repeated or cut to
/// kBodyTarget bytes, a whole number of pages.
std::string bodyOf(const std::vector<std::string>& lines, const char* name) {
  const std::string once = lisatext::layout(lines).substr(lisatext::kPageSize);
  std::string all;
  all.reserve(kBodyTarget + once.size());
  while (all.size() < kBodyTarget) {
    all += once;
  }
  all.resize(kBodyTarget);
  const auto count = [&once](char code) {
    return static_cast<double>(std::count(once.begin(), once.end(), code));
  };
  const double lineCount = count('\r');
  (void)std::fprintf(stderr, "%s: %zu bytes of body; per line %.1f bytes, %.2f DLEs, %.1f NULs\n",
                     name, all.size(), static_cast<double>(once.size()) / lineCount,
                     count('\x10') / lineCount, count('\0') / lineCount);
  return all;
}

const std::string& body(const std::string& name) {
  static const std::map<std::string, std::string> bodies = {
      {"generated", bodyOf(generatedLines(), "generated")},
      {"realistic", bodyOf(realisticLines(), "realistic")},
  };
  return bodies.at(name);
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void countBytes(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

/// Decodes the whole body the way the converter does: input in read-sized blocks, output
/// into a buffer that is "written out" (reused) whenever it runs short.
void decodeAll(benchmark::State& state, const std::string& name, const DecodePath& path) {
  const std::span<const std::uint8_t> in = bytesOf(body(name));
  std::vector<std::uint8_t> out(kOutBlock);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    std::size_t used = 0;
    for (std::size_t pos = 0; pos < in.size();) {
      if (out.size() - used < kDecodeRoom) {
        benchmark::DoNotOptimize(out.data());
        used = 0;
      }
      const std::size_t end = std::min(in.size(), (pos / kReadBlock + 1) * kReadBlock);
      const Decoded step = path.decode(in.subspan(pos, end - pos), std::span(out).subspan(used));
      // A DLE at a block edge: the bench skips it and its count byte.
      pos += step.read + (step.stop == Stop::kCountByte ? 2 : 0);
      used += step.written;
    }
    benchmark::ClobberMemory();
  }
  countBytes(state, in.size());
}

void memcpyAll(benchmark::State& state, const std::string& name) {
  const std::string& in = body(name);
  std::vector<std::uint8_t> out(in.size());
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  countBytes(state, in.size());
}

/// The page's CRC-32 of each output, which its workers compute as they decode.
void crcAll(benchmark::State& state, const std::string& name) {
  const std::string& in = body(name);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
  }
  countBytes(state, in.size());
}

/// The console report, then each decoder's throughput as a share of memcpy's on its body.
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
    for (const auto& [name, rate] : rates_) {
      const std::size_t slash = name.find('/');
      const std::string copy = "memcpy" + name.substr(slash);
      if ((name.starts_with("decode") || name.starts_with("crc32")) && rates_.contains(copy) &&
          rates_[copy] > 0) {
        std::printf("%s / memcpy throughput: %.2f (%.0f vs %.0f MB/s)\n", name.c_str(),
                    rate / rates_[copy], rate / 1e6, rates_[copy] / 1e6);
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // The benchmarks registered here live until the program ends.
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
  for (const std::string name : {"realistic", "generated"}) {
    benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), memcpyAll, name)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("crc32/" + name).c_str(), crcAll, name)
        ->Unit(benchmark::kMillisecond);
    for (const DecodePath& path : decodePaths()) {
      benchmark::RegisterBenchmark((std::string("decode ") + path.name + "/" + name).c_str(),
                                   decodeAll, name, path)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
