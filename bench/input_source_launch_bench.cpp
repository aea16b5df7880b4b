// One game start through the launch wrapper in its input-source mode, with the
// application's side answering at once, against the same start without the wrapper,
// both under Wine in one bottle and one run, and against one warm `wine cmd /c exit`.
// The wrapper's overhead (wrapped start minus direct start) is reported as a fraction
// of `wine cmd /c exit`. Its floor is the wrapper's own process, which Wine starts and
// ends as it does the game's: the wrapper alone, refusing an empty command line at
// once, is measured in the same rounds and printed beside the overhead. Beyond it the
// overhead holds the look that finds the answer, which the wrapper makes within
// milliseconds of its arrival, and the game's start as a child of a Windows process
// already running. The goal: the whole overhead (wrapped start minus direct start) at
// most 0.25 of one `wine cmd /c exit`. The floor alone can be above that; the goal line
// then says "missed (at its floor …)", as no change to the wrapper's own work meets it.
//
// The kinds of start alternate (direct, wrapped, command, the wrapper alone, then again,
// each round beginning one kind later), so a load that changes during the run weighs on
// each alike, and every figure is a median over the rounds. The overhead is a
// difference of starts, near zero and below it by noise: it is judged on its parts, met
// at or below its limit when every kind of start was measured in every round.
//
// KELMAR_BENCH_STARTS sets the starts of each kind (15 by default: the overhead above
// its floor is a few thousandths, and fewer rounds leave its median to the noise of
// single starts; CI runs 1).
// The stand-in game is the tests' input-source-game.exe, which exits at once. The
// answering host runs on a thread of this program: it lists the request folder every
// millisecond, accepts a request through the application's own parser and writes the
// answer atomically, as the input-source gate does (which polls every 100 ms). Every
// start must end with the game's own status 0.
// Time limit in scripts/bench: 900 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: game-removed KELMAR_BENCH_STARTS=1
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "OverheadReport.h"
#include "base/AtomicFile.h"
#include "base/ChildProcess.h"
#include "launch/D3D12On7GuardService.h"
#include "launch/InputSourceLaunchWrapper.h"

namespace fs = std::filesystem;
namespace Wrapper = kelmar::launch::InputSourceLaunchWrapper;

namespace {

const std::string kBenchToken = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
constexpr double kOverheadGoal = 0.25;

fs::path gFolder;
fs::path gBottle;
fs::path gRequests;

kelmar::ChildProcess::Environment wineEnvironment() {
  kelmar::ChildProcess::Environment environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (const auto eq = text.find('='); eq != std::string::npos) environment[text.substr(0, eq)] = text.substr(eq + 1);
  }
  environment["WINEPREFIX"] = gBottle.string();
  environment["WINEDEBUG"] = "-all";
  environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  environment["KELMAR_INPUT_SOURCE_GRANT"] = kBenchToken;
  environment["SteamAppId"] = "620";
  environment.erase("DISPLAY");  // nothing here opens a window
  return environment;
}

int run(const fs::path& executable, const std::vector<std::string>& arguments) {
  kelmar::ChildProcess::Options options;
  options.executable = executable;
  options.arguments = arguments;
  options.environment = wineEnvironment();
  return kelmar::ChildProcess::start(options).wait().code;
}

int wine(const std::vector<std::string>& arguments) {
  const auto [program, words] = kelmar::bench::wineCommand(arguments);
  return run(program, words);
}

// The application's side, answering every acceptable request with "ok".
void answerRequests(const std::atomic<bool>& stop) {
  while (!stop.load()) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(gRequests, ec)) {
      const fs::path path = entry.path();
      const std::string nonce = path.stem().string();
      if (path.extension() != ".req" || !Wrapper::validNonce(nonce)) continue;
      const auto body = kelmar::launch::D3D12On7GuardService::safeRead(path, Wrapper::kMaximumRequestBytes);
      if (!body || Wrapper::requestAppID(*body, nonce, kBenchToken) != 620u) continue;
      try {
        kelmar::AtomicFile::write(gRequests / (nonce + ".ack"), "ok\n");
        Wrapper::removeAnsweredRequest(path);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "answering failed: %s\n", error.what());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

const std::string kGame = R"(C:\game\input-source-game.exe)";

// The starts measured: each kind's wall-clock seconds, one entry per round made.
struct StartTimes {
  std::vector<double> direct, wrapped, command, wrapperAlone;
  long rounds = 0;
};
StartTimes gTimes;

// Runs `arguments` under Wine and gives its wall-clock seconds; absent (with the
// benchmark's error) when it does not end with `expected`.
std::optional<double> timedStart(benchmark::State& state, const std::vector<std::string>& arguments, const char* what,
                                 int expected = 0) {
  const auto start = std::chrono::steady_clock::now();
  const int status = wine(arguments);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (kelmar::bench::expectAnswer(std::string(what) + "'s exit status", status, expected)) return seconds;
  state.SkipWithError((std::string(what) + " ended with " + std::to_string(status)).c_str());
  return std::nullopt;
}

// The wrapper's status for a command line it refuses at once.
constexpr int kRefusedCommandLine = 120;

// One round: a direct start, a wrapped start, a command and the wrapper alone (refusing
// an empty command line at once, so its own start and end), one after the other, each
// round beginning one kind later than the last, so none always follows the same one.
void BM_AlternatingStarts(benchmark::State& state) {
  struct Kind {
    std::vector<std::string> arguments;
    const char* what;
    int expected;
  };
  const Kind kinds[] = {
      {{kGame}, "the game", 0},
      {{std::string(Wrapper::kWindowsExecutable), "--appid", "620", "--", kGame}, "the wrapped game", 0},
      {{"cmd", "/c", "exit"}, "wine cmd /c exit", 0},
      {{std::string(Wrapper::kWindowsExecutable)}, "the wrapper alone", kRefusedCommandLine},
  };
  std::vector<double>* totals[] = {&gTimes.direct, &gTimes.wrapped, &gTimes.command, &gTimes.wrapperAlone};
  for (auto _ : state) {
    double seconds[4] = {};
    bool made = true;
    for (std::size_t k = 0; made && k < 4; ++k) {
      const std::size_t kind = (k + static_cast<std::size_t>(gTimes.rounds)) % 4;
      const auto taken = timedStart(state, kinds[kind].arguments, kinds[kind].what, kinds[kind].expected);
      if (taken) seconds[kind] = *taken;
      made = taken.has_value();
    }
    if (!made) break;
    for (std::size_t kind = 0; kind < 4; ++kind) totals[kind]->push_back(seconds[kind]);
    ++gTimes.rounds;
  }
}

// The Windows builds of this build tree: <build>/bench/<this> beside <build>/windows/x86_64.
fs::path windowsFolder() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).parent_path().parent_path() / "windows" / "x86_64";
}

bool place(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) std::fprintf(stderr, "cannot place %s: %s\n", from.c_str(), error.message().c_str());
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  gFolder = fs::temp_directory_path() / ("kelmar-input-source-bench-" + std::to_string(::getpid()));
  gBottle = gFolder / "bottle";
  fs::create_directories(gBottle);
  const auto cleanUp = [] {
    run("/usr/lib/wine/wineserver64", {"-k"});
    std::error_code ec;
    fs::remove_all(gFolder, ec);
  };
  if (!kelmar::bench::seedBottleFromTemplate(gBottle) || wine({"cmd", "/c", "exit"}) != 0) {
    kelmar::bench::checkFails("wine could not make the bottle");
    cleanUp();
    return kelmar::bench::goalsStatus();
  }
  const fs::path root = Wrapper::directory(gBottle);
  gRequests = root / Wrapper::kRequestsFolder;
  fs::create_directories(gRequests);
  if (!place(windowsFolder() / "kelmar-input-source-launch.exe", root / Wrapper::kProgramName) ||
      !place(windowsFolder() / "fixtures/input-source-game.exe", gBottle / "drive_c/game/input-source-game.exe")) {
    kelmar::bench::checkFails("the wrapper or the stand-in game is missing from this build");
    cleanUp();
    return kelmar::bench::goalsStatus();
  }
  // The game gone from its folder after it was installed, as an uninstall leaves it:
  // no start of it may succeed.
  if (kelmar::bench::spoiled("game-removed")) fs::remove(gBottle / "drive_c/game/input-source-game.exe");
  // One server for the run, which ends by itself at most 60 s after its last client.
  run("/usr/lib/wine/wineserver64", {"-p60"});

  std::atomic<bool> stop{false};
  std::thread host(answerRequests, std::cref(stop));
  // A warm start of each, so the measured runs find the bottle's files in the cache.
  const bool ready = wine({kGame}) == 0 &&
                     wine({std::string(Wrapper::kWindowsExecutable), "--appid", "620", "--", kGame}) == 0;
  if (!ready) kelmar::bench::checkFails("the warm-up start failed");

  benchmark::Initialize(&argc, argv);
  // Rounds of starts; the time is the wall clock's, as the work is in other processes.
  const long starts = std::max(1L, kelmar::bench::sizeMiB("KELMAR_BENCH_STARTS", 15));
  benchmark::RegisterBenchmark("BM_AlternatingStarts", BM_AlternatingStarts)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(starts);
  kelmar::bench::RatioReporter reporter;
  if (ready) benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  stop = true;
  host.join();
  cleanUp();
  if (gTimes.rounds == 0) kelmar::bench::checkFails("no round of starts was made");
  if (!ready || gTimes.rounds == 0) return kelmar::bench::goalsStatus();

  // Each figure is the median over the rounds, and the overhead and its floor the
  // medians of each round's own: one slow start in a busy moment moves neither.
  using kelmar::bench::median;
  const double direct = median(gTimes.direct), wrapped = median(gTimes.wrapped), command = median(gTimes.command);
  const double alone = median(gTimes.wrapperAlone);
  std::vector<double> wholeOverhead, floorFraction, beyondFloor;
  for (std::size_t i = 0; i < gTimes.direct.size(); ++i) {
    const double unit = gTimes.command[i];
    wholeOverhead.push_back(unit > 0 ? (gTimes.wrapped[i] - gTimes.direct[i]) / unit : 0);
    floorFraction.push_back(unit > 0 ? gTimes.wrapperAlone[i] / unit : 0);
    beyondFloor.push_back(unit > 0 ? (gTimes.wrapped[i] - gTimes.direct[i] - gTimes.wrapperAlone[i]) / unit : 0);
  }
  reporter.printConditionsOnce();
  std::printf("medians of %ld rounds\n", gTimes.rounds);
  std::printf("game start through the wrapper vs without: %.3f s vs %.3f s, ratio %.3f (ours / baseline)\n", wrapped,
              direct, direct > 0 ? wrapped / direct : 0);
  // From the medians of the starts, for information; the goal line judges the median of
  // each round's own overhead.
  std::printf("%s, from the medians of the starts\n",
              kelmar::bench::overheadReport("wrapper overhead", wrapped, direct, "wine cmd /c exit", command).c_str());
  // The floor of any wrapper in front of a game: its own process, started and ended by
  // Wine; what the overhead holds beyond it is the request, the answer and the game's
  // start as a child.
  std::printf("floor: the wrapper's own start and end (an empty command line, refused at once): %.3f s, %.3f of one "
              "wine cmd /c exit; the overhead above it %.3f of one wine cmd /c exit\n",
              alone, median(floorFraction), median(beyondFloor));
  // A difference of starts, near zero and below it by noise: judged on its parts, every
  // kind of start measured in every round asked for.
  kelmar::bench::differenceGoal("wrapper overhead in front of a game start, of one wine cmd /c exit",
                                median(wholeOverhead), kOverheadGoal, {direct, wrapped, command, alone}, gTimes.rounds,
                                starts, "fraction", median(floorFraction));
  return kelmar::bench::goalsStatus();
}
