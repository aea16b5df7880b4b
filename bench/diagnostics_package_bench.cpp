// A whole diagnostic package of a run (KELMAR_BENCH_MIB of logs, 200 by default, and 40
// crash dumps of 3 MiB, the size winedbg writes for a small game) against one shell in
// the same run that tails exactly the files the package's collection read
// (`xargs -0 tail -q -c 262144 > out`) and reads the 12 examined dumps whole
// (`cat > /dev/null`). The package should stay within three times the shell (its
// redaction is work the shell does not do). Then a 256 MiB dump joins the dumps: the
// peak resident size of one more package should grow by no more than the texts read.
// Every timed package must hand the classifier the texts the fixture was made to give:
// each log (the game logs up to the collection's limit) and a summary per dump of the
// run up to the summaries' limit.
// Time limit in scripts/bench: 600 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: logs-removed KELMAR_BENCH_MIB=2
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DiagnosticsBottleFixture.h"
#include "MinidumpBuilder.h"
#include "diagnosticsources/DiagnosticsLogSources.h"
#include "diagnosticsources/DiagnosticsClassifierNeighbours.h"
#include "diagnosticsources/DiagnosticsCrashDumps.h"
#include "diagnosticsources/DiagnosticsGraphicsAPIEvidence.h"
#include "diagnosticsources/DiagnosticsPackageBuilder.h"

namespace fs = std::filesystem;
namespace diagnostics = kelmar::diagnostics;
using Clock = std::chrono::system_clock;

namespace {

constexpr const char* kGameExe = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\BenchGame\\BenchGame.exe";
constexpr int kDumps = 40;
constexpr std::size_t kDumpBytes = 3u << 20;
constexpr int kGameLogs = 20;

struct Fixture {
  fs::path root;
  kelmar::diagnosticsources::DiagnosticsPackageInputs inputs;
  kelmar::diagnosticsources::DiagnosticsPackageServices services;
  std::vector<fs::path> dumps;  // newest first
  std::string shell;
};
Fixture gFixture;
// The texts the fixture was made to give a package (see makeFixture).
std::int64_t gExpectedLogs = 0;

void writeDump(const fs::path& path, std::size_t bytes, Clock::time_point at) {
  diagnostics::testdumps::Minidump dump;
  dump.timestamp = std::uint32_t(Clock::to_time_t(at));
  dump.streams.push_back({6, diagnostics::testdumps::exceptionStream(0xC0000005, 0x140001000)});
  dump.modules = {{0x140000000, 0x10000, kGameExe}};
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  const auto header = dump.build();
  out.write(header.data(), std::streamsize(header.size()));
  const std::string block(1u << 20, '\x5a');
  for (std::size_t at = header.size(); at < bytes; at += block.size())
    out.write(block.data(), std::streamsize(std::min(block.size(), bytes - at)));
}

void makeFixture(long mib) {
  auto& f = gFixture;
  f.root = fs::temp_directory_path() / ("kelmar-package-bench-" + std::to_string(::getpid()));
  auto& sources = f.inputs.locations.sources;
  sources.kelmarLogsDir = f.root / "logs";
  sources.steamPrefixURL = f.root / "bottle";
  f.inputs.locations.outputRootURL = f.root / "packages";
  f.inputs.locations.routesStoreURL = f.root / "graphics-routes.json";
  f.inputs.locations.backendPlansURL = f.root / "backend-plans.json";
  f.inputs.locations.componentLockURL = f.root / "lock.json";
  f.inputs.steamStateLabel = "Stopped";
  f.inputs.redactor = diagnostics::DiagnosticsRedactor::forCurrentUser();
  const auto now = Clock::now();
  kelmar::history::DiagnosticsCompatibilityRunSnapshot run;
  run.steamAppID = 4040;
  run.gameName = "Bench Game";
  run.executableName = "BenchGame.exe";
  run.executablePath = kGameExe;
  run.startedAt = now - std::chrono::hours(1);
  run.endedAt = now + std::chrono::hours(1);
  f.inputs.compatibilityRun = run;

  const std::vector<std::string> steamLogs = {"bootstrap_log.txt", "console_log.txt", "connection_log.txt",
                                              "content_log.txt",   "service_log.txt", "webhelper.txt"};
  const std::size_t each = std::size_t(mib) * 1024 * 1024 / (8 + steamLogs.size() + kGameLogs);
  const std::string steamLine = kelmar::bench::steamStamp(now) + "Steam client line: content update check finished for depot 228988, no changes\n";
  {
    namespace Builder = kelmar::diagnosticsources::DiagnosticsPackageBuilder;
    // Every application and Steam log, the newest game logs up to the collection's
    // limit, and a summary of each dump of the run up to the summaries' limit.
    gExpectedLogs = 8 + std::int64_t(steamLogs.size()) +
                    std::int64_t(std::min<std::size_t>(kGameLogs, Builder::kRecentGameLogLimit)) +
                    std::int64_t(std::min<std::size_t>(kDumps, Builder::kCrashSummaryLimit));
  }
  for (int i = 0; i < 8; ++i)
    kelmar::bench::writeSized(sources.kelmarLogsDir / ("kelmar-" + std::to_string(i) + ".log"), each, "2026-03-05 14:07:09.123 [gateway] Steam state changed: running, 3 processes, webhelper ready\n");
  for (const auto& name : steamLogs)
    kelmar::bench::writeSized(sources.steamPrefixURL / "drive_c/Program Files (x86)/Steam/logs" / name, each, steamLine);
  const fs::path user = sources.steamPrefixURL / "drive_c/users/steamuser/AppData";
  for (int i = 0; i < kGameLogs; ++i)
    kelmar::bench::writeSized(user / ("LocalLow/Studio/BenchGame" + std::to_string(i) + "/Player.log"), each,
                              "Unity player: Loaded scene 'Level01' in 0.134 s, GfxDevice: creating device client\n");
  for (int i = 0; i < kDumps; ++i) {
    const fs::path dump = user / ("Local/CrashDumps/BenchGame-" + std::to_string(i) + ".dmp");
    writeDump(dump, kDumpBytes, now);
    fs::last_write_time(dump, std::chrono::file_clock::from_sys(now - std::chrono::seconds(kDumps - i)));
    f.dumps.insert(f.dumps.begin(), dump);
  }

  f.services.processSnapshot = [] { return std::optional<kelmar::steam::SteamProcessSnapshot>(); };
  f.services.recipeEnvironment = [] { return std::string("prod"); };
  f.services.recipeStore = [] { return kelmar::recipes::CompatibilityRecipeCatalogStore(gFixture.root / "recipes"); };
  f.services.recipeVerifier = [] { return kelmar::recipes::CompatibilityRecipeCatalogVerifier{"prod", {}}; };
  f.services.runtimeProbes = kelmar::diagnosticsources::DiagnosticsPackageBuilder::RuntimeProbes::standard();
}

// One package of the run, made and taken away again; `seconds`, where given, gets the
// time of its making alone (taking it away is the benchmark's own work).
diagnostics::DiagnosticsPackageResult package(double* seconds = nullptr) {
  gFixture.inputs.now = Clock::now();
  const auto start = std::chrono::steady_clock::now();
  auto result = kelmar::diagnosticsources::DiagnosticsPackageBuilder::create(gFixture.inputs, gFixture.services);
  if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code error;
  fs::remove_all(result.packageURL, error);
  return result;
}

// The files the collection read, tailed, and the 12 newest dumps read whole.
void writeShell() {
  auto& f = gFixture;
  const auto collected = kelmar::diagnosticsources::DiagnosticsPackageBuilder::collectLogSources(
      f.inputs.locations.sources, nullptr, &*f.inputs.compatibilityRun, nullptr, f.inputs.logAdapterCatalog, Clock::now());
  std::string list;
  for (const auto& source : collected.sources) {
    const fs::path path = kelmar::bench::sourceFile(f.inputs.locations.sources, source.displayName);
    if (!path.empty()) list += path.string() + '\0';
  }
  std::ofstream(f.root / "tail-list", std::ios::binary) << list;
  f.shell = "xargs -0 tail -q -c 262144 < '" + (f.root / "tail-list").string() + "' > '" + (f.root / "out").string() + "'";
  f.shell += " && cat";
  for (std::size_t i = 0; i < 12 && i < f.dumps.size(); ++i) f.shell += " '" + f.dumps[i].string() + "'";
  f.shell += " > /dev/null";
}

bool packagedAsMade(const diagnostics::DiagnosticsPackageResult& result) {
  return kelmar::bench::expectAnswer("logs the package included", result.includedLogCount, gExpectedLogs);
}

// The seconds of one package, or nothing when it did not hand over what the fixture was
// made to give.
std::optional<double> timedPackage() {
  double seconds = 0;
  if (!packagedAsMade(package(&seconds))) return std::nullopt;
  return seconds;
}

std::optional<double> timedShell() {
  return kelmar::bench::secondsOf([] { return std::system(gFixture.shell.c_str()) == 0; });
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Where the package's time goes: the texts' redaction and their classification, the two
// passes of expressions over every tail that the shell does not make.
void breakdown() {
  const auto& f = gFixture;
  const auto collected = kelmar::diagnosticsources::DiagnosticsPackageBuilder::collectLogSources(
      f.inputs.locations.sources, nullptr, &*f.inputs.compatibilityRun, nullptr, f.inputs.logAdapterCatalog, Clock::now());
  std::vector<diagnostics::DiagnosticsLogSource> inputs;
  std::size_t bytes = 0;
  const double redaction = secondsOf([&] {
    for (const auto& source : collected.sources) {
      bytes += source.text.size();
      inputs.push_back({source.displayName, f.inputs.redactor.redact(source.text).text, source.capturedAt, source.runLinesOnly});
    }
  });
  const auto attribution = diagnostics::DiagnosticsRunAttribution::of(*f.inputs.compatibilityRun, Clock::now());
  const double classification = secondsOf([&] {
    (void)diagnostics::DiagnosticsClassifier::classify(kelmar::diagnosticsources::standardClassifierTables(), inputs, &attribution,
                                                       std::nullopt, nullptr, false);
  });
  std::printf("of the package: %.1f MiB of tails redacted in %.3f s and classified in %.3f s\n",
              double(bytes) / (1024.0 * 1024.0), redaction, classification);
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 200);
  makeFixture(mib);
  writeShell();
  kelmar::bench::settleWrites();
  // ICU data, the classifier's tables and the redactor's expressions load once.
  packagedAsMade(package());
  // The application's logs removed after the first package, as a cleaner would: later
  // packages must no longer include what it included.
  if (kelmar::bench::spoiled("logs-removed")) fs::remove_all(gFixture.inputs.locations.sources.kelmarLogsDir);
  benchmark::Initialize(&argc, argv);
  // The two sides alternate, each round starting with the other, and the goal is judged
  // on the median of the rounds' ratios: the machine's pace, which drifts over a run,
  // then moves both sides of a round alike.
  (void)timedShell();
  kelmar::bench::alternatingRatioGoal("Package of a run over " + std::to_string(mib) + " MiB of logs and " +
                                          std::to_string(kDumps) + " dumps of 3 MiB",
                                      kelmar::bench::rounds(21), timedPackage, timedShell, 3);

  breakdown();

  // A dump at the reader's limit joins the others.
  writeDump(gFixture.inputs.locations.sources.steamPrefixURL / "drive_c/users/steamuser/AppData/Local/CrashDumps/Huge.dmp",
            256ull * 1024 * 1024 - 4096, Clock::now());
  kelmar::bench::settleWrites();
  const long before = kelmar::bench::peakKiB();
  const auto result = package();
  const long after = kelmar::bench::peakKiB();
  packagedAsMade(result);
  const double bound = double(result.includedLogCount) * 262144.0 / (1024.0 * 1024.0);
  std::printf("with a 256 MiB dump: %lld logs, peak resident size grew by %.1f MiB (the tails read: %.1f MiB)\n",
              static_cast<long long>(result.includedLogCount), double(after - before) / 1024.0, bound);
  kelmar::bench::goalHolds("peak resident growth with a 256 MiB dump bounded by the tails read",
                           double(after - before) / 1024.0 <= bound);
  std::error_code error;
  fs::remove_all(gFixture.root, error);
  return kelmar::bench::goalsStatus();
}
