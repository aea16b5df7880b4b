// The whole launch preparation before a Steam start, on an unchanged bottle with
// installed games, against one warm `wine cmd /c exit` in the same bottle, in the same
// run. It also counts the Wine processes one preparation starts (through the runtime's
// `wine` script). On an unchanged bottle the preparation needs one; the goal is a
// ratio of at most that one plus one, whatever the count measured, so a preparation
// that starts more processes than it needs misses it. A preparation must succeed and
// start the processes it needs.
// One wineserver serves the whole run: it is started with a bounded persist time and
// ended at the end, so it never outlives the run. The first process of that server
// boots its session (wineboot, services, the desktop), which takes seconds of both
// processors of a small machine: nothing is timed until that boot has ended. The two
// sides then alternate over KELMAR_BENCH_ROUNDS rounds (9 by default), each starting
// with the other, judged on the median of their ratios. KELMAR_BENCH_GAMES sets the
// number of games (20 by default).
// Time limit in scripts/bench: 900 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: runtime-removed KELMAR_BENCH_GAMES=2
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "BenchSupport.h"
#include "base/ChildProcess.h"
#include "core/BottleManager.h"
#include "core/WineRuntimeLocating.h"
#include "launch/preparation/GraphicsBackendSteamLaunchCoordinator.h"

namespace fs = std::filesystem;

namespace {

// The Wine processes a preparation on an unchanged bottle needs.
constexpr size_t kWineProcessesNeeded = 1;
const fs::path kDebianX64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
fs::path gFolder;
fs::path gBottle;
fs::path gWineCount;

// The runtime the preparation hands to the Wine layer: a `wine` script that notes each
// start and runs Debian's Wine.
class CountingWineRuntime : public kelmar::core::WineRuntimeLocating {
 public:
  explicit CountingWineRuntime(fs::path wine) : wine_(std::move(wine)) {}
  fs::path wineBinary() const override { return wine_; }
  std::vector<fs::path> dxvkDLLs() const override { return {}; }
  kelmar::core::MoltenVKRuntime moltenVKRuntime() const override { return {}; }
  std::map<std::string, std::string> wineEnvironmentOverrides() const override { return {}; }
  std::unique_ptr<kelmar::core::WineRuntimeLocating> clone() const override {
    return std::make_unique<CountingWineRuntime>(*this);
  }

 private:
  fs::path wine_;
};
std::optional<CountingWineRuntime> gRuntime;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

int run(const fs::path& executable, const std::vector<std::string>& arguments) {
  kelmar::ChildProcess::Options options;
  options.executable = executable;
  options.arguments = arguments;
  options.environment = kelmar::bench::consoleWineEnvironment(gBottle);
  return kelmar::ChildProcess::start(options).wait().code;
}

int wine(const std::vector<std::string>& arguments) {
  const auto [program, words] = kelmar::bench::wineCommand(arguments);
  return run(program, words);
}

size_t wineStarts() {
  std::ifstream in(gWineCount);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

void prepare() {
  kelmar::launch::GraphicsBackendSteamLaunchCoordinator::prepareForSteamLaunch("steam", gBottle, nullptr, *gRuntime,
                                                                               true, std::chrono::system_clock::now());
}

// Whether a process of this bottle's session still boots it: a wineboot.exe started
// with the bottle's WINEPREFIX.
bool sessionBooting() {
  const std::string prefix = "WINEPREFIX=" + gBottle.string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    const std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (command.find("wineboot.exe") == std::string::npos) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(environ, variable, '\0');)
      if (variable == prefix) return true;
  }
  return false;
}

// Waits (at most two minutes) until the session of the run's server has booted.
bool waitForTheBoot() {
  for (int tick = 0; tick < 1200; ++tick) {
    if (!sessionBooting()) return true;
    ::usleep(100'000);
  }
  return false;
}

std::optional<double> timedPreparation() {
  return kelmar::bench::secondsOf([] {
    try {
      prepare();
      return true;
    } catch (const std::exception& error) {
      kelmar::bench::checkFails(std::string("a preparation failed: ") + error.what());
      return false;
    }
  });
}

std::optional<double> timedWineCmdExit() {
  return kelmar::bench::secondsOf([] {
    if (wine({"cmd", "/c", "exit"}) == 0) return true;
    kelmar::bench::checkFails("wine cmd /c exit failed");
    return false;
  });
}

void makeLibrary(size_t count) {
  const fs::path steam = gBottle / "drive_c/Program Files (x86)/Steam";
  for (size_t i = 1; i <= count; ++i) {
    const std::string id = std::to_string(1000 + i), name = "Game " + std::to_string(i);
    write(steam / "steamapps" / ("appmanifest_" + id + ".acf"),
          "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"name\"\t\t\"" + name +
              "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + name + "\"\n\t\"buildid\"\t\t\"" +
              std::to_string(9000 + i) + "\"\n}\n");
    fs::create_directories(steam / "steamapps/common" / name / "bin");
    std::error_code ec;
    fs::copy_file(kDebianX64 / "notepad.exe", steam / "steamapps/common" / name / "bin/Game.exe", ec);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* configured = std::getenv("KELMAR_BENCH_GAMES");
  const size_t count = configured && *configured ? std::strtoul(configured, nullptr, 10) : 20;
  gFolder = fs::temp_directory_path() / ("kelmar-steam-launch-bench-" + std::to_string(::getpid()));
  // The application's folders (bottles, compatibility records) live in the run's folder.
  for (const auto& [name, sub] : std::map<std::string, std::string>{
           {"HOME", ""}, {"XDG_DATA_HOME", ".local/share"}, {"XDG_CONFIG_HOME", ".config"},
           {"XDG_CACHE_HOME", ".cache"}, {"XDG_STATE_HOME", ".local/state"}}) {
    fs::create_directories(gFolder / sub);
    ::setenv(name.c_str(), (gFolder / sub).c_str(), 1);
  }
  ::setenv("WINEDEBUG", "-all", 1);
  gBottle = kelmar::core::BottleManager::bottleURL("steam");
  gWineCount = gFolder / "wine-starts";
  write(gFolder / "runtime/bin/wine", kelmar::bench::wineLoaderScript("echo >> '" + gWineCount.string() + "'\n"));
  fs::permissions(gFolder / "runtime/bin/wine", fs::perms::owner_all, fs::perm_options::add);
  write(gFolder / "runtime/bin/wineserver", "#!/bin/sh\nexec /usr/lib/wine/wineserver64 \"$@\"\n");
  fs::permissions(gFolder / "runtime/bin/wineserver", fs::perms::owner_all, fs::perm_options::add);
  gRuntime.emplace(gFolder / "runtime/bin/wine");

  fs::create_directories(gBottle);
  if (!kelmar::bench::seedBottleFromTemplate(gBottle) || wine({"cmd", "/c", "exit"}) != 0) {
    kelmar::bench::checkFails("wine could not make the bottle");
    return kelmar::bench::goalsStatus();
  }
  makeLibrary(count);
  // The first preparation brings the bottle into shape; the server then writes the
  // registry out, so every measured preparation finds an unchanged bottle on disk.
  try {
    prepare();
  } catch (const std::exception& error) {
    kelmar::bench::checkFails(std::string("the first preparation failed: ") + error.what());
    return kelmar::bench::goalsStatus();
  }
  run("/usr/lib/wine/wineserver64", {"-w"});
  // One server for the run, which ends by itself at most 60 s after its last client.
  run("/usr/lib/wine/wineserver64", {"-p60"});
  // The runtime's Wine gone after the bottle was prepared, as a broken update leaves it:
  // no preparation may succeed.
  if (kelmar::bench::spoiled("runtime-removed")) fs::remove(gFolder / "runtime/bin/wine");
  const size_t before = wineStarts();
  try {
    prepare();
  } catch (const std::exception& error) {
    kelmar::bench::checkFails(std::string("a preparation failed: ") + error.what());
  }
  const size_t starts = wineStarts() - before;
  // Fewer starts than it needs: the preparation did not do its work (no Wine ran).
  kelmar::bench::expectHolds("a preparation started " + std::to_string(starts) + " Wine processes, at least the " +
                                 std::to_string(kWineProcessesNeeded) + " it needs",
                             starts >= kWineProcessesNeeded);
  if (!waitForTheBoot()) kelmar::bench::checkFails("the session of the run's Wine server did not boot in two minutes");

  benchmark::Initialize(&argc, argv);  // takes the library's options CTest passes
  std::printf("Wine processes per preparation: %zu (it needs %zu)\n", starts, kWineProcessesNeeded);
  kelmar::bench::alternatingRatioGoal(
      "Steam launch preparation over " + std::to_string(count) +
          " games vs wine cmd /c exit, one more than the Wine processes it needs",
      kelmar::bench::rounds(9), timedPreparation, timedWineCmdExit, double(kWineProcessesNeeded + 1));
  benchmark::Shutdown();

  run("/usr/lib/wine/wineserver64", {"-k"});
  std::error_code ec;
  fs::remove_all(gFolder, ec);
  return kelmar::bench::goalsStatus();
}
