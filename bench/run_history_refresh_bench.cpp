// A full run history refresh of a changed gameprocess_log.txt (thousands of runs among
// Steam's other log lines, loaded, merged with the stored history, bound to the plans,
// saved, and tied to the launch snapshots) against the game-process log import alone
// over the same file in the same run, in two cases: a line appended (the refresh
// resumes where it read before) and the log replaced by a new file of the same lines
// and one more, as Steam rotating its log leaves it (the refresh reads it whole, as the
// import does). KELMAR_BENCH_MIB sets the size (100 by default),
// KELMAR_BENCH_ROUNDS the rounds (15, after one of each side to warm up). The two sides
// alternate, round after round, and the figure is the median of the rounds' ratios: on a
// shared machine one side can meet a busy neighbour, or the disk's write-back, that the
// other does not. The refresh pays what it must to be durable (its history written
// whole and flushed to disk); the import writes nothing. The refresh should stay within
// 1.5 times the import; for the replaced log the flush's share is printed beside it
// (the saved history's bytes alone written and flushed). Every refresh and every import
// must give the runs the log was written with, and after every refresh the saved
// history (read as text, not through the store) must hold each of those runs, with its
// process and exit code, and no other.
// Time limit in scripts/bench: 900 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: history-elsewhere KELMAR_BENCH_MIB=1
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "BenchSupport.h"
#include "async/MainThread.h"
#include "historyrefresh/LocalCompatibilityRefresh.h"
#include "history/SteamCompatibilityLogImporter.h"

namespace fs = std::filesystem;
namespace Store = kelmar::history::LocalCompatibilityStore;
namespace Importer = kelmar::history::SteamCompatibilityLogImporter;

namespace {

fs::path gRoot;
kelmar::historyrefresh::LocalCompatibilityRefresh::RefreshLocations gAt;
long gRuns = 0;
fs::path gSavedHistory;  // where the history is read back from
// The runs the log was written with: process id, then its app and exit code as a
// record stores them (Steam's unsigned code read as a signed 32-bit one).
std::map<std::int64_t, std::pair<std::uint64_t, std::int64_t>> gWritten;

class BenchAliasStore : public kelmar::historyrefresh::FailureReportAliasStore {
 public:
  fs::path url() const override { return gRoot / "pending-failure-reports.json"; }
  void recordRunKeyAliases(const std::map<std::string, std::string>&) override {}
  void recordLaunchAliases(const std::map<std::string, std::string>&, const std::set<std::string>&) override {}
};

fs::path gameProcessLog() { return gAt.steamPrefixURL / "drive_c/Program Files (x86)/Steam/logs/gameprocess_log.txt"; }

std::string refreshBenchStamp(long seconds) {
  const std::time_t t = 1'700'000'000 + seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "[%Y-%m-%d %H:%M:%S] ", &tm);
  return buf;
}

// About 12 KiB of Steam's other lines around every run.
void writeRefreshBenchLog(long mib) {
  fs::create_directories(gameProcessLog().parent_path());
  std::ofstream out(gameProcessLog(), std::ios::binary);
  std::mt19937_64 rng(11);
  long seconds = 0, written = 0, pid = 1000;
  const long target = mib << 20;
  while (written < target) {
    std::string block;
    const long app = 200 + static_cast<long>(rng() % 40);
    const std::string id = std::to_string(app);
    for (int i = 0; i < 150; ++i) {
      block += refreshBenchStamp(seconds) + "AppID " + id + " state changed : Fully Installed,App Running,Update Required,\n";
    }
    const long game = pid++;
    block += refreshBenchStamp(seconds + 2) + "AppID " + id + " adding PID " + std::to_string(game) +
             " as a tracked process \"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game" + id + "\\bin\\game.exe\" -windowed\n";
    const long length = 5 + static_cast<long>(rng() % 3000);
    const bool crashed = rng() % 5 == 0;
    block += refreshBenchStamp(seconds + length) + "AppID " + id + " no longer tracking PID " + std::to_string(game) +
             ", exit code " + (crashed ? "3221225477" : "0") + "\n";
    gWritten[game] = {static_cast<std::uint64_t>(app), crashed ? static_cast<std::int32_t>(3221225477u) : 0};
    seconds += length + 60;
    out << block;
    written += static_cast<long>(block.size());
    ++gRuns;
  }
}

void appendRefreshBenchLine() {
  std::ofstream out(gameProcessLog(), std::ios::binary | std::ios::app);
  out << refreshBenchStamp(0) << "AppID 200 state changed : Fully Installed,\n";
}

const auto kNow = std::chrono::system_clock::now();

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The log replaced: a new file (another inode) of the same lines and one more, moved
// over the old one.
void replaceRefreshBenchLog() {
  const fs::path replacement = gameProcessLog().string() + ".new";
  fs::copy_file(gameProcessLog(), replacement, fs::copy_options::overwrite_existing);
  {
    std::ofstream out(replacement, std::ios::binary | std::ios::app);
    out << refreshBenchStamp(0) << "AppID 200 state changed : Fully Installed,\n";
  }
  // On disk before it replaces the old one: a rename over a file makes the file system
  // write the new file's data with its next commit, so the refresh's own flush would
  // otherwise wait for the 100 MiB the bench just copied, a cost of the change.
  const int fd = ::open(replacement.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  fs::rename(replacement, gameProcessLog());
}

// The history the refresh saved, read as text, not through the store: every run the
// log was written with (the ones it still holds, when a spoiled run cut it), each once,
// with its app, process and exit code. The store writes each record's keys sorted, so
// a record's "exitCode", "processID" and "steamAppID" follow one another (no nested
// object of a record has one of them). A scan of the text, not a parse into a tree: the
// tree's thousands of allocations, freed, would be paid for by the timed round after.
bool savedHistoryHolds(const char* which) {
  static std::string text;
  text.clear();
  {
    std::ifstream in(gSavedHistory, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string what = std::string("the history saved by the ") + which + " refresh";
  if (!kelmar::bench::expectHolds(what + " is a document of records",
                                  text.starts_with("{\n  \"records\" : [") && text.ends_with("}\n")))
    return false;
  const auto valueAfter = [&](std::string_view key, std::size_t& at) -> std::optional<std::int64_t> {
    const std::size_t found = text.find(key, at);
    if (found == std::string::npos) return std::nullopt;
    at = found + key.size();
    return std::strtoll(text.c_str() + at, nullptr, 10);
  };
  std::map<std::int64_t, std::pair<std::uint64_t, std::int64_t>> saved;
  std::size_t records = 0;
  for (std::size_t at = 0;;) {
    const auto exit = valueAfter("\"exitCode\" : ", at);
    if (!exit) break;
    const auto pid = valueAfter("\"processID\" : ", at);
    const auto app = valueAfter("\"steamAppID\" : ", at);
    if (!pid || !app) break;
    ++records;
    saved[*pid] = {static_cast<std::uint64_t>(*app), *exit};
  }
  return kelmar::bench::expectAnswer(what + ": records", records, gWritten.size()) &&
         kelmar::bench::expectHolds(what + " holds each run the log was written with, its app and exit code",
                                    saved == gWritten);
}

// One refresh of a changed log, timed without the change and the save's notifications.
std::optional<double> timedRefresh(kelmar::async::RunLoopMainThread& main, bool replaced) {
  BenchAliasStore aliases;
  // A changed log: the short cut cannot answer.
  if (replaced) {
    replaceRefreshBenchLog();
  } else {
    appendRefreshBenchLine();
  }
  const auto start = Clock::now();
  const auto records = kelmar::historyrefresh::LocalCompatibilityRefresh::refreshFromSteamLogs(gAt, aliases, std::nullopt, kNow);
  const double seconds = secondsSince(start);
  main.drain();
  if (!kelmar::bench::expectAnswer("runs the refresh gave", static_cast<long>(records.size()), gRuns) ||
      !savedHistoryHolds(replaced ? "replaced log's" : "changed log's"))
    return std::nullopt;
  return seconds;
}

// The saved history's bytes written whole and flushed beside it (write, fsync, rename
// over a copy of their own); nothing when the write failed.
std::optional<double> timedDurableWrite() {
  std::ifstream in(gSavedHistory, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path temporary = gSavedHistory.parent_path() / ".durable-write.tmp";
  const fs::path copy = gSavedHistory.parent_path() / "durable-write-copy.json";
  const auto start = Clock::now();
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || bytes.empty()) return std::nullopt;
  bool written = true;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  written = written && ::fsync(fd) == 0;
  ::close(fd);
  written = written && ::rename(temporary.c_str(), copy.c_str()) == 0;
  const double seconds = secondsSince(start);
  if (!written) return std::nullopt;
  return seconds;
}

std::optional<double> timedImport() {
  const auto resolver = [](std::uint64_t, const std::string&, Importer::Date) {
    return kelmar::history::LocalCompatibilityBackend::unknown;
  };
  const auto start = Clock::now();
  const auto records = Importer::importRuns(gameProcessLog(), resolver, std::nullopt, "14.5", "arm64", kNow);
  const double seconds = secondsSince(start);
  if (!kelmar::bench::expectAnswer("runs the import gave", static_cast<long>(records.size()), gRuns)) return std::nullopt;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("TZ", "UTC", 1);
  tzset();
  kelmar::async::RunLoopMainThread main;
  kelmar::async::setMainThread(&main);
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 100);
  gRoot = fs::temp_directory_path() / ("kelmar-refresh-bench-" + std::to_string(::getpid()));
  gAt.bottleID = "steam";
  gAt.steamPrefixURL = gRoot / "bottles/steam";
  gAt.storeURL = gSavedHistory = gRoot / "compatibility/local-results.json";
  gAt.backendPlanStoreURL = gRoot / "compatibility/backend-plans.json";
  gAt.backendLaunchesURL = gRoot / "compatibility/backend-launches.json";
  gAt.logsDirectory = gRoot / "logs";
  gAt.snapshotsURL = gRoot / "compatibility/launch-snapshots.json";
  gAt.observedBackendsURL = gRoot / "compatibility/observed-backends.json";
  gAt.windowObservationsURL = gRoot / "compatibility/window-observations.json";
  gAt.wineMetalGLRecoveryURL = gRoot / "compatibility/winemetalgl-recovery.json";
  writeRefreshBenchLog(mib);
  // The refreshes save their history somewhere else than where it is read back, as a
  // refresh that never saved leaves it: whatever they return, no history is saved.
  if (kelmar::bench::spoiled("history-elsewhere")) gAt.storeURL = gRoot / "elsewhere/local-results.json";
  {
    // The stored history the timed refreshes merge with.
    BenchAliasStore aliases;
    kelmar::historyrefresh::LocalCompatibilityRefresh::refreshFromSteamLogs(gAt, aliases, std::nullopt, kNow);
    main.drain();
  }
  benchmark::Initialize(&argc, argv);  // takes the library's options CTest passes
  const std::size_t rounds = kelmar::bench::rounds(15);
  for (const bool replaced : {false, true}) {
    const bool warmed = timedRefresh(main, replaced) && timedImport();  // warm-up
    auto measured = kelmar::bench::alternatingRounds(
        warmed ? rounds : 0, [&] { return timedRefresh(main, replaced); }, [&] { return timedImport(); });
    const bool whole = warmed && measured.whole;
    kelmar::bench::printConditionsOnce();
    const std::string what = std::string("Refresh of a ") + (replaced ? "replaced " : "changed ") + std::to_string(mib) +
                             " MiB log with " + std::to_string(gRuns) + " runs" +
                             (replaced ? ", read whole," : ", a line appended,") + " against its import";
    const double ratio = whole ? measured.ratio() : 0;
    std::printf("%s, median of %zu rounds: %.4f s vs %.4f s, ratio %.3f (ours / baseline)\n", what.c_str(), rounds,
                kelmar::bench::median(measured.ours), kelmar::bench::median(measured.baseline), ratio);
    std::error_code error;
    std::printf("the saved history each refresh writes whole and flushes: %ju bytes\n",
                static_cast<std::uintmax_t>(fs::file_size(gSavedHistory, error)));
    if (!whole) kelmar::bench::checkFails("a refresh or an import gave an unexpected number of runs");
    // What the durability costs on this disk, for information: the saved history's
    // bytes alone written whole and flushed, against the import (each round's import
    // with a write after the rounds).
    if (replaced && whole) {
      std::vector<double> writes, shares;
      for (std::size_t i = 0; i < measured.baseline.size(); ++i) {
        const auto write = timedDurableWrite();
        if (!write) break;
        writes.push_back(*write);
        shares.push_back(*write / measured.baseline[i]);
      }
      if (!shares.empty())
        std::printf("for information: the saved history alone written whole and flushed (write, fsync, rename): "
                    "%.4f s, %.3f of the import (medians of %zu rounds)\n",
                    kelmar::bench::median(writes), kelmar::bench::median(shares), shares.size());
    }
    kelmar::bench::goal(what, ratio, 1.5);
  }
  kelmar::async::setMainThread(nullptr);
  fs::remove_all(gRoot);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
