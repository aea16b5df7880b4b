// The failure log classifier over 30 sources of 256 KiB (Steam client logs, Wine
// session logs and game logs) against the least regex work that finds the same lines:
// its 25 patterns joined into one alternation and run in one pass over the same
// sources by `grep -E -i -c`, whose automaton tries all the patterns at once, written
// in its syntax (a rule that asks for parts in any order within a line, through
// lookaheads, is the alternation of their orders). The pass must count exactly the
// lines the sources were written to match, and the classifier's evidence must be those
// lines, each under the rule its kind was written for, as many as its limits report
// (the first 80 read, 40 of them reported). Goal: at most
// 1.5 (the noise tests, shutdown windows, attribution, votes and compaction cost less
// than half the regex work).
// Spoiled in bench.spoiled_checks: hits-unmatched KELMAR_BENCH_SOURCE_KIB=4
// Time limit in scripts/bench: 600 s (stopped there, it counts as missed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchSupport.h"
#include "diagnostics/DiagnosticsClassifier.h"
#include "diagnosticsources/DiagnosticsClassifierNeighbours.h"

namespace {

using namespace kelmar::diagnostics;
using namespace kelmar::diagnosticsources;
namespace fs = std::filesystem;

constexpr std::size_t kSources = 30;
std::size_t gSourceBytes = 256 * 1024;

std::vector<DiagnosticsLogSource> gSources;
std::size_t gHitLines = 0;  // lines written to match a rule

// The lines written to match a rule, each with the rule it was written for. A spoiled
// run writes them so that no rule takes them, as rules that stopped matching would.
struct Hit {
  const char* text;
  const char* rule;
};
const Hit kHits[] = {{"Vulkan device error while presenting frame ", "vulkan_or_metal_error"},
                     {"connection refused by peer ", "network_error"},
                     {"winegstreamer decoder error on stream ", "gstreamer_decoder"}};
const char* const kUnmatched = "connection accepted by peer ";

// One line of a kind of log; now and then one the rules take.
std::string line(std::size_t kind, std::size_t n) {
  const std::string number = std::to_string(n);
  if (n % 60 == 7) {  // under 80 a source, so no source stops early
    if (kelmar::bench::spoiled("hits-unmatched")) return kUnmatched + number;
    return std::string(kHits[(n / 60) % 3].text) + number;  // each rule in turn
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
    for (std::size_t n = s * 100000; source.text.size() < gSourceBytes; ++n) {
      source.text += line(s % 3, n) + "\n";
      gHitLines += n % 60 == 7;
    }
    gSources.push_back(std::move(source));
  }
}

// The evidence the sources were written to give: each item one of the hit lines of the
// source it names, under the rule written for its kind, and as many as the limits let
// through of the hit lines read.
void checkEvidence(const DiagnosticsClassification& result) {
  const std::size_t expected = std::min({gHitLines, DiagnosticsClassifier::kReadEvidenceLimit,
                                         DiagnosticsClassifier::kReportedEvidenceLimit});
  if (!kelmar::bench::expectAnswer("lines of evidence the classifier reported", result.evidence.size(), expected)) return;
  std::set<std::string> rules;
  for (const auto& item : result.evidence) {
    const auto source = std::find_if(gSources.begin(), gSources.end(), [&](const auto& s) { return s.name == item.source; });
    const Hit* hit = std::find_if(std::begin(kHits), std::end(kHits), [&](const Hit& h) { return item.line.starts_with(h.text); });
    const bool written = source != gSources.end() && source->text.find(item.line + "\n") != std::string::npos;
    if (!kelmar::bench::expectHolds("the classifier gave evidence the sources were written to give, not " + item.rule +
                                        " in " + item.source + ": " + item.line,
                                    written && hit != std::end(kHits) && item.rule == hit->rule))
      return;
    rules.insert(item.rule);
  }
  // The hit lines take each rule in turn, so the evidence reported holds every one.
  std::set<std::string> written;
  for (const Hit& hit : kHits) written.insert(hit.rule);
  std::string found;
  for (const auto& rule : rules) found += (found.empty() ? "" : ", ") + rule;
  kelmar::bench::expectHolds("the evidence holds each rule the hit lines were written for, not only " + found,
                             rules == written);
}

void BM_Classify(benchmark::State& state) {
  const auto& tables = standardClassifierTables();
  DiagnosticsClassification result;
  for (auto _ : state) {
    result = DiagnosticsClassifier::classify(tables, gSources, nullptr, std::nullopt, nullptr, false);
    benchmark::DoNotOptimize(result.evidence.data());
    state.PauseTiming();
    checkEvidence(result);
    state.ResumeTiming();
  }
}

// The sources as files, the joined pattern and the command over them.
fs::path gFolder;
std::string gGrep;

// The part of `text` from `at` up to its group's closing parenthesis (at depth 0).
size_t groupEnd(const std::string& text, size_t at) {
  int depth = 0;
  for (size_t i = at; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '[') {
      for (++i; i < text.size() && text[i] != ']'; ++i)
        if (text[i] == '\\') ++i;
    } else if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      if (depth == 0) return i;
      --depth;
    }
  }
  return std::string::npos;
}

// An ICU pattern of the rules in grep's extended syntax, matching the same lines of
// the sources; empty when a construct has no counterpart here.
std::string extendedPattern(std::string pattern) {
  const std::string anyInLine = "[^\\r\\n]";
  if (pattern.rfind("(?i)", 0) != 0) return {};  // grep runs with -i
  pattern.erase(0, 4);
  // "(?=[^\r\n]{0,N}A)(?=[^\r\n]{0,N}B)...[^\r\n]{0,N}": A and B in any order.
  if (pattern.rfind("(?=", 0) == 0) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (pattern.compare(at, 3, "(?=") == 0) {
      const size_t end = groupEnd(pattern, at + 3);
      if (end == std::string::npos) return {};
      std::string part = pattern.substr(at + 3, end - at - 3);
      if (part.rfind(anyInLine + "{0,", 0) != 0) return {};
      part.erase(0, part.find('}') + 1);
      parts.push_back(extendedPattern("(?i)" + part));
      if (parts.back().empty()) return {};
      at = end + 1;
    }
    if (pattern.compare(at, anyInLine.size(), anyInLine) != 0) return {};
    std::sort(parts.begin(), parts.end());
    std::string orders;
    do {
      std::string order;
      for (const auto& part : parts) order += (order.empty() ? "(" : ").*(") + part;
      orders += (orders.empty() ? "(" : "|(") + order + "))";
    } while (std::next_permutation(parts.begin(), parts.end()));
    return orders;
  }
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (pattern.compare(i, anyInLine.size(), anyInLine) == 0) {
      out += '.';  // the sources hold no carriage return
      i += anyInLine.size() - 1;
    } else if (pattern.compare(i, 3, "(?:") == 0) {
      out += '(';
      i += 2;
    } else if (pattern.compare(i, 4, "(?<!") == 0 || pattern.compare(i, 3, "(?!") == 0) {
      // A class that must not stand before (after) the match: another character, or
      // the line's start (end).
      const bool before = pattern[i + 2] == '<';
      const size_t open = i + (before ? 4 : 3), end = groupEnd(pattern, open);
      const std::string inner = pattern.substr(open, end - open);
      if (end == std::string::npos || inner.size() < 3 || inner.front() != '[' || inner.back() != ']') return {};
      const std::string other = "[^" + inner.substr(1);
      out += before ? "(^|" + other + ")" : "(" + other + "|$)";
      i = end;
    } else if (pattern.compare(i, 2, "(?") == 0) {
      return {};
    } else if ((c == '?' && i > 0 && (pattern[i - 1] == '+' || pattern[i - 1] == '*' || pattern[i - 1] == '?')) ) {
      // A lazy quantifier matches the same lines as the greedy one.
    } else if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[++i];
      if (e == 'd') out += "[0-9]";
      else if (e == 's') out += "[[:space:]]";
      else if (e == 'b' || e == 'w' || e == '.' || e == '(' || e == ')' || e == '[' || e == ']' || e == '\\' ||
               e == '-' || e == '/' || e == '{' || e == '}' || e == '+' || e == '*' || e == '?' || e == '|')
        out += std::string("\\") + e;
      else return {};
    } else if (pattern.compare(i, 5, "[^\\s]") == 0) {
      out += "[^[:space:]]";
      i += 4;
    } else {
      out += c;
    }
  }
  return out;
}

void writeBaselineInputs() {
  gFolder = fs::temp_directory_path() / ("kelmar-classifier-bench-" + std::to_string(::getpid()));
  fs::create_directories(gFolder);
  std::ofstream patterns(gFolder / "patterns");
  for (const auto& pattern : DiagnosticsClassifier::rulePatterns(standardClassifierTables())) {
    const std::string extended = extendedPattern(pattern);
    if (extended.empty()) {
      std::fprintf(stderr, "no extended form of %s\n", pattern.c_str());
      std::exit(1);
    }
    patterns << extended << "\n";
  }
  patterns.close();
  gGrep = "LC_ALL=C grep -E -i -c -h -f '" + (gFolder / "patterns").string() + "'";
  for (std::size_t s = 0; s < gSources.size(); ++s) {
    const fs::path file = gFolder / ("source-" + std::to_string(s) + ".log");
    std::ofstream(file, std::ios::binary) << gSources[s].text;
    gGrep += " '" + file.string() + "'";
  }
}

// The lines of every source that the patterns match, as grep counts them.
std::size_t grepMatches() {
  FILE* pipe = ::popen(gGrep.c_str(), "r");
  if (!pipe) return 0;
  std::size_t total = 0;
  char line[64];
  while (std::fgets(line, sizeof line, pipe)) total += std::strtoul(line, nullptr, 10);
  return ::pclose(pipe) == 0 ? total : 0;
}

void BM_RegexBaseline(benchmark::State& state) {
  for (auto _ : state) {
    if (!kelmar::bench::expectAnswer("lines grep matched", grepMatches(), gHitLines))
      state.SkipWithError("grep found other lines than the sources' hits");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* kib = std::getenv("KELMAR_BENCH_SOURCE_KIB")) gSourceBytes = std::size_t(std::max(1L, std::atol(kib))) * 1024;
  makeSources();
  writeBaselineInputs();
  (void)DiagnosticsClassifier::classify(standardClassifierTables(), {gSources.front()}, nullptr, std::nullopt, nullptr,
                                        false);
  benchmark::RegisterBenchmark("classifier/classify", BM_Classify)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("classifier/grep_combined", BM_RegexBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratioGoal("Classification of 30 sources of " + std::to_string(gSourceBytes / 1024) +
                          " KiB against its 25 patterns in one grep -E pass",
                      "classifier/classify", "classifier/grep_combined", 1.5);
  std::error_code error;
  fs::remove_all(gFolder, error);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
