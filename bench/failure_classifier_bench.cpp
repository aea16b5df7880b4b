// The failure log classifier over 30 sources of 256 KiB (Steam client logs, Wine
// session logs and game logs) against the regex work it cannot avoid: the same 25 ICU
// patterns, compiled once, run with uregex_find over the same lines, each line until
// its first match. Goal: at most 1.5 (the noise tests, shutdown windows, attribution,
// votes and compaction cost less than half the regex work).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unicode/uregex.h>
#include <unicode/unistr.h>

#include "BenchSupport.h"
#include "diagnostics/DiagnosticsClassifier.h"
#include "diagnosticsources/DiagnosticsClassifierNeighbours.h"

namespace {

using namespace kelmar::diagnostics;

constexpr std::size_t kSources = 30;
std::size_t gSourceBytes = 256 * 1024;

std::vector<DiagnosticsLogSource> gSources;

// One line of a kind of log; now and then one the rules take.
std::string line(std::size_t kind, std::size_t n) {
  const std::string number = std::to_string(n);
  if (n % 60 == 7) {  // under 80 a source, so no source stops early
    static const char* hits[] = {"Vulkan device error while presenting frame ", "connection refused by peer ",
                                 "winegstreamer decoder error on stream "};
    return std::string(hits[n % 3]) + number;
  }
  switch (kind) {
    case 0:
      return "[2026-01-31 12:" + std::to_string(10 + n % 50) + ":" + std::to_string(10 + n % 49) +
             "] CAppInfoCacheReadFromDiskThread took " + number + " milliseconds to initialize";
    case 1:
      return "0020:0024:warn:seh:dispatch_exception code=80000003 flags=0 addr=00000001" + number +
             " ip=00006FFFFF" + number;
    default:
      return "Loaded scene 'Level" + number + "' in " + std::to_string(n % 97) +
             " ms; shader variants warmed up, textures streamed at LOD 0";
  }
}

void makeSources() {
  static const char* names[] = {"steam/content_log.txt", "kelmar/wine-session.log", "games/Player.log"};
  for (std::size_t s = 0; s < kSources; ++s) {
    DiagnosticsLogSource source;
    source.name = std::string(names[s % 3]) + "." + std::to_string(s);
    for (std::size_t n = s * 100000; source.text.size() < gSourceBytes; ++n) source.text += line(s % 3, n) + "\n";
    gSources.push_back(std::move(source));
  }
}

void BM_Classify(benchmark::State& state) {
  const auto& tables = standardClassifierTables();
  for (auto _ : state) {
    auto result = DiagnosticsClassifier::classify(tables, gSources, nullptr, std::nullopt, nullptr, false);
    if (result.evidence.empty()) state.SkipWithError("nothing classified");
    benchmark::DoNotOptimize(result.evidence.data());
  }
}

struct CompiledPatterns {
  std::vector<URegularExpression*> expressions;
  CompiledPatterns() {
    for (const auto& pattern : DiagnosticsClassifier::rulePatterns(standardClassifierTables())) {
      const auto text = icu::UnicodeString::fromUTF8(pattern);
      UErrorCode status = U_ZERO_ERROR;
      expressions.push_back(uregex_open(text.getBuffer(), text.length(), 0, nullptr, &status));
      if (U_FAILURE(status)) std::abort();
    }
  }
  ~CompiledPatterns() {
    for (auto* expression : expressions) uregex_close(expression);
  }
};

void BM_RegexBaseline(benchmark::State& state) {
  const CompiledPatterns patterns;
  std::size_t matched = 0;
  for (auto _ : state) {
    matched = 0;
    for (const auto& source : gSources) {
      const auto text = icu::UnicodeString::fromUTF8(source.text);
      const UChar* units = text.getBuffer();
      int32_t start = 0;
      for (int32_t at = 0; at <= text.length(); ++at) {
        if (at < text.length() && units[at] != u'\n') continue;
        for (auto* expression : patterns.expressions) {
          UErrorCode status = U_ZERO_ERROR;
          uregex_setText(expression, units + start, at - start, &status);
          if (uregex_find(expression, 0, &status)) {
            ++matched;
            break;
          }
        }
        start = at + 1;
      }
    }
    benchmark::DoNotOptimize(matched);
  }
  if (matched == 0) state.SkipWithError("nothing matched");
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* kib = std::getenv("KELMAR_BENCH_SOURCE_KIB")) gSourceBytes = std::size_t(std::max(1L, std::atol(kib))) * 1024;
  makeSources();
  (void)DiagnosticsClassifier::classify(standardClassifierTables(), {gSources.front()}, nullptr, std::nullopt, nullptr,
                                        false);
  benchmark::RegisterBenchmark("classifier/classify", BM_Classify)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("classifier/uregex_find", BM_RegexBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("Classification of 30 sources of " + std::to_string(gSourceBytes / 1024) +
                          " KiB against its 25 patterns alone (goal: at most 1.5)",
                      "classifier/classify", "classifier/uregex_find");
  benchmark::Shutdown();
  return 0;
}
