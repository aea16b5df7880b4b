// The diagnostics redactor over KELMAR_BENCH_MIB (50 by default) of mixed Steam, Wine
// and game log text, whole, as a package file is redacted, against perl in the same run
// (`perl -0777 -p`, the whole text at once) applying the redactor's own fixed
// expressions (every rule of its table) in order, written out from the table. Goal: at
// most 2. The literal home folder, the credential-like pass, the login name and the host
// name have no fixed expression; the redactor with no home folder and no login name is
// reported beside it, and so the share of those two; the credential-like pass runs in
// both of the redactor's figures. Every timed
// redaction must leave none of the secrets planted in the log, an IPv4 address among
// them (and, with the home folder and login name, neither of those).
// Time limit in scripts/bench: 600 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: other-user KELMAR_BENCH_MIB=1
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "BenchSupport.h"
#include "diagnostics/DiagnosticsRedactor.h"

namespace fs = std::filesystem;
using kelmar::diagnostics::DiagnosticsRedactor;

namespace {

struct Fixture {
  fs::path root;
  fs::path input;
  fs::path script;
  std::string text;
  std::string perl;
};
Fixture gFixture;

// Lines as the three kinds of log write them, with something for every rule now and then.
std::string mixedLog(std::size_t bytes) {
  const char* lines[] = {
      "[2026-03-01 18:04:05] Startup - updater built Jan 10 2026 12:00:00\n",
      "[2026-03-01 18:04:06] Loaded client from C:\\Program Files (x86)\\Steam\\steamclient64.dll\n",
      "[2026-03-01 18:04:06] CM connection to 162.254.197.36:27017 established\n",
      "0024:err:module:import_dll Library d3dcompiler_47.dll (needed by L\"C:\\\\users\\\\benchuser\\\\game.exe\") not found\n",
      "0030:fixme:ntdll:NtQuerySystemInformation info_class SYSTEM_PERFORMANCE_INFORMATION\n",
      "Initialize engine version: 2021.3.16f1 (4016570cf34f) path /home/benchuser/.local/share/Kelmar/bottles/steam\n",
      "GfxDevice: creating device client; threaded=1; jobified=0\n",
      "Uploading crash to https://crash.example.com/submit?token=abc123&user=76561198012345678\n",
      "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload.sig\n",
      "steamid=76561198012345678 persona_name=\"Bench User\" contact bench.user@example.org\n",
      "config userdata/12345678/config/localconfig.vdf machine_id=7c9e6679-7425-40de-944b-e07fc1f90ae7\n",
      "LogTemp: Display: frame 1234 took 16.6 ms, access_token=deadbeefcafe sessionToken: \"xyz\"\n",
      "file:///Users/someone/Library/Logs/Kelmar/run.log benchuser logged in\n",
  };
  std::string text;
  text.reserve(bytes + 256);
  for (std::size_t i = 0; text.size() < bytes; ++i) text += lines[(i * 7) % (sizeof lines / sizeof *lines)];
  return text;
}

// A replacement as perl reads it: the first group, and every other character literal.
std::string perlReplacement(const std::string& replacement) {
  std::string out;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    if (replacement.compare(i, 2, "$1") == 0) {
      out += "${1}";
      ++i;
    } else {
      if (std::string("$@\\#").find(replacement[i]) != std::string::npos) out += '\\';
      out += replacement[i];
    }
  }
  return out;
}

// What the log holds that no redacted text may: the fixed rules' secrets, and the user's
// home folder and login name where the redactor knows them.
const char* const kSecrets[] = {"abc123", "76561198012345678", "eyJhbGciOiJIUzI1NiJ9", "bench.user@example.org",
                                "7c9e6679-7425-40de-944b-e07fc1f90ae7", "deadbeefcafe", "162.254.197.36"};

void checkRedacted(const std::string& text, bool knowsUser, const char* which) {
  std::vector<std::string> left;
  for (const char* secret : kSecrets)
    if (text.find(secret) != std::string::npos) left.push_back(secret);
  if (knowsUser && text.find("benchuser") != std::string::npos) left.push_back("benchuser");
  kelmar::bench::expectHolds(std::string(which) + " left " + (left.empty() ? "nothing" : left.front()) + " in the text",
                             left.empty());
}

void redacting(benchmark::State& state, const DiagnosticsRedactor& redactor, bool knowsUser, const char* which) {
  std::string text;
  for (auto _ : state) {
    text = redactor.redact(gFixture.text).text;
    benchmark::DoNotOptimize(text.size());
    state.PauseTiming();
    checkRedacted(text, knowsUser, which);
    state.ResumeTiming();
  }
}

void BM_Redactor(benchmark::State& state) {
  // A redactor told another user than the log's, as one made for the wrong account is.
  const bool other = kelmar::bench::spoiled("other-user");
  const DiagnosticsRedactor redactor(other ? "/home/otheruser" : "/home/benchuser", other ? "otheruser" : "benchuser");
  redacting(state, redactor, true, "the redactor with all rules");
}

void BM_RedactorFixedRulesOnly(benchmark::State& state) {
  const DiagnosticsRedactor redactor("", "");
  redacting(state, redactor, false, "the redactor with its fixed rules");
}

void BM_Perl(benchmark::State& state) {
  for (auto _ : state)
    if (std::system(gFixture.perl.c_str()) != 0) state.SkipWithError("perl failed");
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 50);
  auto& f = gFixture;
  f.root = fs::temp_directory_path() / ("kelmar-redactor-bench-" + std::to_string(::getpid()));
  fs::create_directories(f.root);
  f.text = mixedLog(static_cast<std::size_t>(mib) << 20);
  f.input = f.root / "input.log";
  std::ofstream(f.input, std::ios::binary) << f.text;
  std::string script;
  for (const auto& expression : DiagnosticsRedactor::fixedExpressions())
    script += "s#" + expression.pattern + "#" + perlReplacement(expression.replacement) + "#g" +
              (expression.caseInsensitive ? "i" : "") + ";\n";
  f.script = f.root / "rules.pl";
  std::ofstream(f.script) << script;
  f.perl = "perl -0777 -p '" + f.script.string() + "' < '" + f.input.string() + "' > /dev/null";

  benchmark::RegisterBenchmark("redactor/all-rules", BM_Redactor)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("redactor/no-home-no-login", BM_RedactorFixedRulesOnly)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("perl/rules-2-8-10-16", BM_Perl)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratioGoal("Redacting " + std::to_string(mib) + " MiB of mixed logs, all rules", "redactor/all-rules",
                     "perl/rules-2-8-10-16", 2);
  reporter.printRatio("The same without the home folder and login name rules (the credential-like pass still runs)",
                      "redactor/no-home-no-login", "perl/rules-2-8-10-16");
  std::error_code error;
  fs::remove_all(f.root, error);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
