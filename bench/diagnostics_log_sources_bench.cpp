// The log source collection of a run's package over a generated bottle (2,000 files in
// the user's AppData folders, KELMAR_BENCH_MIB of logs, 200 by default, and a crash dump
// near 256 MiB), warm, against one shell in the same run that walks the same AppData
// roots (`find <roots> > /dev/null`) and tails exactly the files the collection read
// (`xargs -0 tail -q -c 262144 > /dev/null`). The collection should stay within twice
// the shell; its peak resident size should grow by at most 12 MiB whatever the file
// sizes, which the printed growth lets one check. The two sides alternate over
// KELMAR_BENCH_ROUNDS rounds (9 by default), judged on the median of their ratios. The growth is measured after a first
// collection over a bottle of the same files at a few KiB each, so that it shows what the
// sizes cost and not the code and library data that any collection pages in once.
// Every timed collection must give the sources the bottle was made with, by name: each
// log (of the game logs the newest 16, the collection's limit) and the dump.
// Time limit in scripts/bench: 600 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: logs-removed KELMAR_BENCH_MIB=2
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DiagnosticsBottleFixture.h"
#include "MinidumpBuilder.h"
#include "diagnostics/SteamSessionLogFilter.h"
#include "diagnosticsources/DiagnosticsLogSources.h"

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr const char* kGameExe = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\BenchGame\\BenchGame.exe";
constexpr int kAppDataFiles = 2000;
constexpr int kGameLogs = 20;

struct Bottle {
  fs::path root;
  kelmar::diagnostics::DiagnosticsPackageSources sources;
  kelmar::history::DiagnosticsCompatibilityRunSnapshot run;
  std::vector<fs::path> appDataRoots;
  fs::path tailList;  // NUL-separated: the files the collection read
  std::string shell;
  // The sources the bottle was made to give, by the names a collection gives them.
  std::vector<std::string> expectedNames;
};
Bottle gBottle;

using kelmar::bench::steamStamp;
using kelmar::bench::writeSized;

// A bottle of 2,000 AppData files below `root`, `logBytes` of logs and a dump of about
// `dumpBytes`.
void makeBottle(Bottle& b, const fs::path& root, std::size_t logBytes, std::size_t dumpBytes) {
  b.root = root;
  b.sources.kelmarLogsDir = b.root / "logs";
  b.sources.steamPrefixURL = b.root / "bottle";
  const auto& prefix = b.sources.steamPrefixURL;
  const auto now = Clock::now();
  b.run.steamAppID = 4040;
  b.run.gameName = "Bench Game";
  b.run.executableName = "BenchGame.exe";
  b.run.executablePath = kGameExe;
  b.run.startedAt = now - std::chrono::hours(1);
  b.run.endedAt = now + std::chrono::hours(1);

  // 8 application logs, 14 Steam logs and the game logs share the log bytes.
  const std::vector<std::string> steamLogs = {
      "bootstrap_log.txt", "cef_log.txt",      "console_log.txt",   "console_log.previous.txt", "connection_log.txt",
      "content_log.txt",   "gameprocess_log.txt", "runprocess_log.txt", "service_log.txt",       "shader_log.txt",
      "steamui_login.txt", "steamui_update.txt",  "webhelper.txt"};
  const std::size_t logFiles = 8 + steamLogs.size() + 1 + kGameLogs;
  const std::size_t each = logBytes / logFiles;
  const std::string steamLine = steamStamp(now) + "Steam client line with some text in it\n";
  for (int i = 0; i < 8; ++i) {
    writeSized(b.sources.kelmarLogsDir / ("kelmar-" + std::to_string(i) + ".log"), each, "kelmar log line\n");
    b.expectedNames.push_back("kelmar/kelmar-" + std::to_string(i) + ".log");
  }
  for (const auto& name : steamLogs) {
    writeSized(prefix / "drive_c/Program Files (x86)/Steam/logs" / name, each, steamLine);
    b.expectedNames.push_back("steam/drive_c/Program Files (x86)/Steam/logs/" + name);
  }
  writeSized(prefix / "drive_c/Program Files (x86)/Common Files/Steam/service_log.txt", each, steamLine);
  b.expectedNames.push_back("steam/drive_c/Program Files (x86)/Common Files/Steam/service_log.txt");

  const auto user = prefix / "drive_c/users/steamuser/AppData";
  for (const char* folder : {"LocalLow", "Local", "Roaming"}) b.appDataRoots.push_back(user / folder);
  int files = 0;
  for (int i = 0; i < kGameLogs; ++i, ++files) {
    const fs::path log = user / ("LocalLow/Studio/BenchGame" + std::to_string(i) + "/Player.log");
    writeSized(log, each, "Unity player line\n");
    // A second apart, the last written the newest: the collection takes the newest
    // kRecentGameLogLimit.
    fs::last_write_time(log, std::chrono::file_clock::now() - std::chrono::seconds(kGameLogs - i));
    if (std::size_t(kGameLogs - i) <= kelmar::diagnosticsources::DiagnosticsPackageBuilder::kRecentGameLogLimit)
      b.expectedNames.push_back("game/drive_c/users/steamuser/AppData/LocalLow/Studio/BenchGame" + std::to_string(i) +
                                "/Player.log");
  }
  kelmar::diagnostics::testdumps::Minidump dump;
  dump.timestamp = std::uint32_t(Clock::to_time_t(now));
  dump.streams.push_back({6, kelmar::diagnostics::testdumps::exceptionStream(0xC0000005, 0x140001000)});
  dump.modules = {{0x140000000, 0x10000, kGameExe}};
  const auto dumpPath = user / "Local/CrashDumps/BenchGame.dmp";
  fs::create_directories(dumpPath.parent_path());
  {
    std::ofstream out(dumpPath, std::ios::binary);
    const auto bytes = dump.build();
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  // Written out (not sparse), as a real dump would be.
  {
    std::ofstream out(dumpPath, std::ios::binary | std::ios::app);
    const std::string block(1u << 20, '\x5a');
    for (std::size_t at = fs::file_size(dumpPath); at < dumpBytes; at += block.size())
      out.write(block.data(), std::streamsize(std::min(block.size(), dumpBytes - at)));
  }
  ++files;
  b.expectedNames.push_back("crash/dump");
  std::sort(b.expectedNames.begin(), b.expectedNames.end());
  for (; files < kAppDataFiles; ++files) {
    const auto folder = b.appDataRoots[std::size_t(files) % 3] / ("Vendor" + std::to_string(files % 50)) /
                        ("App" + std::to_string(files % 7));
    writeSized(folder / ("settings-" + std::to_string(files) + ".dat"), 512, "x");
  }
}

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// The display names of a collection's sources, in order.
std::vector<std::string> namesOf(const kelmar::diagnostics::CollectedLogSources& collected) {
  std::vector<std::string> names;
  for (const auto& source : collected.sources) names.push_back(source.displayName);
  std::sort(names.begin(), names.end());
  return names;
}

// A collection against what its bottle was made to give: every log it was written with
// and the dump, each once, and nothing else.
bool collectedAsMade(const Bottle& b, const kelmar::diagnostics::CollectedLogSources& collected) {
  const auto names = namesOf(collected);
  std::string missing;
  for (const auto& name : b.expectedNames)
    if (!std::binary_search(names.begin(), names.end(), name)) missing = name;
  return kelmar::bench::expectAnswer("sources collected", names.size(), b.expectedNames.size()) &&
         kelmar::bench::expectHolds("the collection gave the bottle's logs and dump" +
                                        (missing.empty() ? std::string() : ", not " + missing),
                                    names == b.expectedNames);
}

std::optional<double> timedCollection(const kelmar::diagnostics::DiagnosticsLogAdapterCatalog& catalog) {
  const auto start = Steady::now();
  const auto collected = kelmar::diagnosticsources::DiagnosticsPackageBuilder::collectLogSources(
      gBottle.sources, nullptr, &gBottle.run, nullptr, catalog, Clock::now());
  const double seconds = secondsSince(start);
  if (!collectedAsMade(gBottle, collected)) return std::nullopt;
  return seconds;
}

std::optional<double> timedShell() {
  const auto start = Steady::now();
  if (std::system(gBottle.shell.c_str()) != 0) return std::nullopt;
  return secondsSince(start);
}

// The files the collection read, from the display names it gave them, and the dump.
void writeTailList(const kelmar::diagnostics::CollectedLogSources& collected) {
  auto& b = gBottle;
  std::string list;
  for (const auto& source : collected.sources) {
    const auto& name = source.displayName;
    fs::path path = kelmar::bench::sourceFile(b.sources, name);
    if (name == "crash/dump") path = b.appDataRoots[1] / "CrashDumps/BenchGame.dmp";
    if (!path.empty()) list += path.string() + '\0';
  }
  b.tailList = b.root / "tail-list";
  std::ofstream(b.tailList, std::ios::binary) << list;
  b.shell = "find";
  for (const auto& root : b.appDataRoots) b.shell += " '" + root.string() + "'";
  b.shell += " > /dev/null && xargs -0 tail -q -c 262144 < '" + b.tailList.string() + "' > /dev/null";
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 200);
  const fs::path root = fs::temp_directory_path() / ("kelmar-diagnostics-bench-" + std::to_string(::getpid()));
  // Near the reader's limit.
  makeBottle(gBottle, root / "large", std::size_t(mib) << 20, 256ull * 1024 * 1024 - 4096);
  const kelmar::diagnostics::DiagnosticsLogAdapterCatalog catalog;
  // The code, ICU's data and the filter's expressions load once per process, whatever
  // the files: a collection over the same files at a few KiB each brings them in.
  {
    Bottle small;
    makeBottle(small, root / "small", 43 * 4096, 64 * 1024);
    (void)kelmar::diagnosticsources::DiagnosticsPackageBuilder::collectLogSources(small.sources, nullptr, &small.run, nullptr, catalog, Clock::now());
  }
  const long before = kelmar::bench::peakKiB();
  const auto warm = kelmar::diagnosticsources::DiagnosticsPackageBuilder::collectLogSources(gBottle.sources, nullptr, &gBottle.run, nullptr, catalog, Clock::now());
  const long after = kelmar::bench::peakKiB();
  writeTailList(warm);
  collectedAsMade(gBottle, warm);
  // The application's logs removed after the first collection, as a cleaner would:
  // later collections must no longer give what it gave.
  if (kelmar::bench::spoiled("logs-removed")) fs::remove_all(gBottle.sources.kelmarLogsDir);
  benchmark::Initialize(&argc, argv);  // takes the library's options CTest passes
  // The two sides alternate, each round starting with the other, and the figure is the
  // median of the rounds' ratios: the shell's starts of find, xargs and tail swing with
  // the machine's load, and one busy moment weighed on one side only.
  const std::size_t rounds = kelmar::bench::rounds(9);
  const bool warmed = timedCollection(catalog) && timedShell();  // both over a warm page cache
  auto measured = kelmar::bench::alternatingRounds(
      warmed ? rounds : 0, [&] { return timedCollection(catalog); }, [&] { return timedShell(); });
  const bool whole = warmed && measured.whole;
  kelmar::bench::printConditionsOnce();
  const std::string what = "Collection of " + std::to_string(warm.sources.size()) + " sources over " +
                           std::to_string(kAppDataFiles) + " AppData files, " + std::to_string(mib) +
                           " MiB of logs and a 256 MiB dump";
  const double ratio = whole ? measured.ratio() : 0;
  std::printf("%s, median of %zu rounds: %.4f s vs %.4f s, ratio %.3f (ours / baseline)\n", what.c_str(), rounds,
              kelmar::bench::median(measured.ours), kelmar::bench::median(measured.baseline), ratio);
  if (!whole) kelmar::bench::checkFails("a collection missed files or the shell failed");
  kelmar::bench::goal(what, ratio, 2);
  std::size_t textBytes = 0;
  for (const auto& source : warm.sources) textBytes += source.text.size();
  std::printf("peak resident size grew by %.1f MiB over the first collection of these sizes, %.1f MiB of it the "
              "collected texts\n",
              double(after - before) / 1024.0, double(textBytes) / (1024.0 * 1024.0));
  // A difference of two peaks, zero where the first collection had reached it already.
  kelmar::bench::differenceGoal("peak resident growth of the collection", double(after - before) / 1024.0, 12,
                                {double(before), double(after)}, 1, 1, "MiB");
  std::error_code error;
  fs::remove_all(root, error);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
