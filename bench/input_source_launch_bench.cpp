// One game start through the launch wrapper in its input-source mode, with the
// application's side answering at once, against the same start without the wrapper,
// both under Wine in one bottle and one run, and against one warm `wine cmd /c exit`.
// The wrapper's overhead (wrapped start minus direct start) is reported as a fraction
// of `wine cmd /c exit`. Its floor is the wrapper's own Windows process start, about
// one such command, plus the first 25 ms poll that finds the answer. The first
// measurement (one start each, on a shared machine under heavy load) gave 1.23, so the
// goal is an overhead of at most 1.5 of one `wine cmd /c exit`.
//
// KELMAR_BENCH_STARTS sets the starts of each kind (5 by default; CI runs 1).
// The stand-in game is the tests' input-source-game.exe, which exits at once. The
// answering host runs on a thread of this program: it lists the request folder every
// millisecond, accepts a request through the application's own parser and writes the
// answer atomically, as the input-source gate does (which polls every 100 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "base/AtomicFile.h"
#include "base/ChildProcess.h"
#include "launch/D3D12On7GuardService.h"
#include "launch/InputSourceLaunchWrapper.h"

namespace fs = std::filesystem;
namespace Wrapper = kelmar::launch::InputSourceLaunchWrapper;

namespace {

const std::string kBenchToken = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
constexpr double kOverheadGoal = 1.5;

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

int wine(const std::vector<std::string>& arguments) { return run("/usr/lib/wine/wine64", arguments); }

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

void BM_GameDirect(benchmark::State& state) {
  for (auto _ : state) {
    if (const int status = wine({kGame}); status != 0) {
      state.SkipWithError(("the game ended with " + std::to_string(status)).c_str());
    }
  }
}

void BM_GameThroughWrapper(benchmark::State& state) {
  for (auto _ : state) {
    if (const int status = wine({std::string(Wrapper::kWindowsExecutable), "--appid", "620", "--", kGame}); status != 0) {
      state.SkipWithError(("the wrapped game ended with " + std::to_string(status)).c_str());
    }
  }
}

void BM_WineCmdExit(benchmark::State& state) {
  for (auto _ : state) {
    if (const int status = wine({"cmd", "/c", "exit"}); status != 0) {
      state.SkipWithError(("wine cmd /c exit ended with " + std::to_string(status)).c_str());
    }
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
  if (wine({"cmd", "/c", "exit"}) != 0) {
    std::fprintf(stderr, "wine could not make the bottle\n");
    cleanUp();
    return 1;
  }
  const fs::path root = Wrapper::directory(gBottle);
  gRequests = root / Wrapper::kRequestsFolder;
  fs::create_directories(gRequests);
  if (!place(windowsFolder() / "kelmar-input-source-launch.exe", root / Wrapper::kProgramName) ||
      !place(windowsFolder() / "fixtures/input-source-game.exe", gBottle / "drive_c/game/input-source-game.exe")) {
    cleanUp();
    return 1;
  }
  // One server for the run, which ends by itself at most 60 s after its last client.
  run("/usr/lib/wine/wineserver64", {"-p60"});

  std::atomic<bool> stop{false};
  std::thread host(answerRequests, std::cref(stop));
  // A warm start of each, so the measured runs find the bottle's files in the cache.
  const bool ready = wine({kGame}) == 0 &&
                     wine({std::string(Wrapper::kWindowsExecutable), "--appid", "620", "--", kGame}) == 0;
  if (!ready) std::fprintf(stderr, "the warm-up start failed\n");

  benchmark::Initialize(&argc, argv);
  // Starts of each kind; the time is the wall clock's, as the work is in other processes.
  const long starts = std::max(1L, kelmar::bench::sizeMiB("KELMAR_BENCH_STARTS", 5));
  const struct {
    const char* name;
    void (*function)(benchmark::State&);
  } measured[] = {{"BM_GameDirect", BM_GameDirect},
                  {"BM_GameThroughWrapper", BM_GameThroughWrapper},
                  {"BM_WineCmdExit", BM_WineCmdExit}};
  for (const auto& m : measured) {
    benchmark::RegisterBenchmark(m.name, m.function)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(starts);
  }
  kelmar::bench::RatioReporter reporter;
  if (ready) benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  stop = true;
  host.join();
  cleanUp();
  if (!ready) return 1;

  reporter.printRatio("game start through the wrapper vs without", "BM_GameThroughWrapper", "BM_GameDirect");
  const double cmdExit = reporter.seconds("BM_WineCmdExit");
  const double overhead = reporter.seconds("BM_GameThroughWrapper") - reporter.seconds("BM_GameDirect");
  const double fraction = cmdExit > 0 ? overhead / cmdExit : 0;
  std::printf("wrapper overhead: %.3f s, %.3f of one wine cmd /c exit (%.3f s); goal: at most %.1f (%s)\n", overhead,
              fraction, cmdExit, kOverheadGoal, fraction <= kOverheadGoal ? "met" : "not met");
  return 0;
}
