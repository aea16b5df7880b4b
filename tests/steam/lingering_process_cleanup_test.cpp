#include <gtest/gtest.h>
#include <linux/sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "steam/LingeringProcessCleanup.h"
#include "steam/SpawnedProcess.h"
#include "support/TestSupport.h"
#include "support/ZombieChild.h"

namespace fs = std::filesystem;
namespace Cleanup = kelmar::steam::SteamBaselineProcessCleanup;
using kelmar::steam::SteamProcessMonitor::ProcessRow;
using kelmar::steam::WineProcessScope::Info;
using kelmar::testing::SpawnedProcess;
using kelmar::testing::TempDir;

namespace {

ProcessRow row(int32_t pid, std::string command) { return ProcessRow{pid, "00:01", 1, std::move(command), 1u}; }

// A process table made up for one test: rows, what each was started with, and its
// open files.
struct FakeTable {
  std::optional<std::vector<ProcessRow>> rows = std::vector<ProcessRow>{};
  std::map<int32_t, Info> infos;
  std::map<int32_t, std::string> openFiles;
  std::set<int32_t> dead;
  std::map<int32_t, int> openFileCalls;

  Cleanup::ProcessSources sources() {
    Cleanup::ProcessSources s;
    s.rows = [this] { return rows; };
    s.info = [this](int32_t pid) -> std::optional<Info> {
      auto it = infos.find(pid);
      return it == infos.end() ? std::nullopt : std::optional<Info>(it->second);
    };
    s.openFiles = [this](int32_t pid) -> std::optional<std::string> {
      ++openFileCalls[pid];
      auto it = openFiles.find(pid);
      return it == openFiles.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    s.isAlive = [this](int32_t pid) { return !dead.count(pid); };
    return s;
  }
};

std::vector<int32_t> pids(const std::vector<ProcessRow>& rows) {
  std::vector<int32_t> out;
  for (const auto& r : rows) out.push_back(r.pid);
  return out;
}

}  // namespace

class CleanupMatching : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(runtime / "wine/bin");
    fs::create_directories(prefix / "drive_c/game");
    kelmar::testing::writeFile(runtime / "wine/bin/wine64", "");
    kelmar::testing::writeFile(prefix / "drive_c/game/game.exe", "");
    kelmar::testing::writeFile(temp / "elsewhere/lib.so", "");
  }
  Info inPrefix(std::string exe = "/usr/bin/wine64") { return Info{std::move(exe), {"x"}, prefix.string()}; }
  Info inOther(std::string exe = "/usr/bin/wine64") { return Info{std::move(exe), {"x"}, (temp / "other").string()}; }
  std::string textMapping(int32_t pid, const fs::path& file) {
    return "p" + std::to_string(pid) + "\nftxt\nn" + file.string() + "\n";
  }

  TempDir temp;
  fs::path runtime = temp / "runtime";
  fs::path prefix = temp / "bottles/steam";
};

TEST_F(CleanupMatching, CandidatesAreWindowsProgramsAndWineExecutables) {
  FakeTable t;
  t.rows = std::vector<ProcessRow>{row(10, "Game.EXE"), row(11, "winecfg"), row(12, "wineserver"), row(13, "bash"),
                                   row(14, "steam.exe"), row(15, "wine64-preloader"), row(16, "exe")};
  for (int32_t pid = 10; pid <= 16; ++pid) t.infos[pid] = inPrefix();
  t.infos[14] = inOther();
  const auto match = Cleanup::matchingProcesses(runtime, prefix, false, t.sources());
  EXPECT_EQ(pids(match.rows), (std::vector<int32_t>{10, 12, 15}));
  EXPECT_FALSE(match.uncertain);
  EXPECT_TRUE(t.openFileCalls.empty());  // WINEPREFIX decided every one
}

TEST_F(CleanupMatching, UnknownLiveProcessesMakeTheScanUncertain) {
  FakeTable t;
  // 20: no info, open files unreadable, alive -> uncertain. 21: same but dead.
  // 22: no info, open files show nothing of a server -> unknown, alive -> uncertain.
  t.rows = std::vector<ProcessRow>{row(21, "a.exe")};
  t.dead = {21};
  EXPECT_FALSE(Cleanup::matchingProcesses(runtime, prefix, false, t.sources()).uncertain);
  t.rows->push_back(row(20, "b.exe"));
  EXPECT_TRUE(Cleanup::matchingProcesses(runtime, prefix, false, t.sources()).uncertain);
  t.rows = std::vector<ProcessRow>{row(22, "c.exe")};
  t.openFiles[22] = "p22\nf1\nn/dev/null\n";
  EXPECT_TRUE(Cleanup::matchingProcesses(runtime, prefix, false, t.sources()).uncertain);
  // A table that cannot be read: nothing matched, uncertain.
  t.rows = std::nullopt;
  const auto none = Cleanup::matchingProcesses(runtime, prefix, false, t.sources());
  EXPECT_TRUE(none.rows.empty());
  EXPECT_TRUE(none.uncertain);
}

// The running check also counts processes that run from the runtime or map its (or
// the prefix's) files, and reads each process's open files once per scan.
TEST_F(CleanupMatching, RunningCheckProtectsTheRuntime) {
  FakeTable t;
  t.rows = std::vector<ProcessRow>{row(30, "steam.exe"), row(31, "x.exe"), row(32, "y.exe"), row(33, "z.exe"),
                                   row(34, "w.exe")};
  t.infos[30] = inOther((runtime / "wine/bin/wine64").string());  // other prefix, runtime's executable
  t.infos[31] = inOther();
  t.openFiles[31] = textMapping(31, runtime / "wine/bin/wine64");  // maps the runtime
  t.infos[32] = Info{"/usr/bin/wine64", {"x"}, std::nullopt};
  t.openFiles[32] = textMapping(32, prefix / "drive_c/game/game.exe");  // maps a prefix file
  t.infos[33] = inOther();
  t.openFiles[33] = "p33\nf4\nn" + (runtime / "wine/bin/wine64").string() + "\n";  // open as data only
  t.infos[34] = inOther();
  t.openFiles[34] = textMapping(34, temp / "elsewhere/lib.so");

  auto match = Cleanup::matchingProcesses(runtime, prefix, true, t.sources());
  EXPECT_EQ(pids(match.rows), (std::vector<int32_t>{30, 31, 32}));
  EXPECT_FALSE(match.uncertain);
  for (const auto& [pid, calls] : t.openFileCalls) EXPECT_EQ(calls, 1) << pid;
  EXPECT_FALSE(t.openFileCalls.count(30));
  EXPECT_TRUE(Cleanup::hasRunningSteamProcesses(runtime, prefix, t.sources()));

  // Without the runtime protection only membership counts.
  EXPECT_TRUE(Cleanup::matchingProcesses(runtime, prefix, false, t.sources()).rows.empty());

  // Open files needed but unreadable for a live process: cannot be ruled out.
  t.rows = std::vector<ProcessRow>{row(35, "v.exe")};
  t.infos[35] = inOther();
  kelmar::async::ManualClock clock;
  EXPECT_TRUE(Cleanup::hasRunningSteamProcesses(runtime, prefix, t.sources(), &clock));
  t.dead = {35};
  EXPECT_FALSE(Cleanup::hasRunningSteamProcesses(runtime, prefix, t.sources()));
}

TEST_F(CleanupMatching, RunningCheckWithoutAPrefix) {
  FakeTable t;
  t.rows = std::vector<ProcessRow>{row(40, "wineserver")};
  t.openFiles[40] = "p40\nf3\nn/dev/null\n";
  // No info: unknown, alive -> true.
  kelmar::async::ManualClock clock;
  EXPECT_TRUE(Cleanup::hasRunningSteamProcesses(runtime, std::nullopt, t.sources(), &clock));
  // With info it is foreign to no prefix; its open files show nothing of the runtime.
  t.infos[40] = inOther();
  EXPECT_FALSE(Cleanup::hasRunningSteamProcesses(runtime, std::nullopt, t.sources()));
  // Nothing of the runtime or prefix on disk: the open files are not even read.
  t.openFileCalls.clear();
  EXPECT_FALSE(Cleanup::hasRunningSteamProcesses(temp / "no-runtime", std::nullopt, t.sources()));
  EXPECT_TRUE(t.openFileCalls.empty());
  // No table: true.
  t.rows = std::nullopt;
  EXPECT_TRUE(Cleanup::hasRunningSteamProcesses(runtime, std::nullopt, t.sources()));
}

// Another bottle's program that is ending cannot have its open files listed for a
// moment while it is still alive: the running check looks again, a pause apart, and
// answers from what it then sees; only one that stays unplaced keeps the answer.
TEST_F(CleanupMatching, RunningCheckLooksAgainAtAProcessItCannotPlace) {
  enum class Then { listed, gone, unreadable };
  const struct {
    const char* name;
    Then then;
    bool running;
    int pauses;
  } cases[] = {
      {"listed after a pause, nothing of the runtime", Then::listed, false, 1},
      {"gone after a pause", Then::gone, false, 1},
      {"never placed", Then::unreadable, true, Cleanup::kUncertainRescans},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTable t;
    t.rows = std::vector<ProcessRow>{row(50, "winedevice.exe")};
    t.infos[50] = inOther();
    kelmar::async::ManualClock clock;
    auto sources = t.sources();
    sources.openFiles = [&](int32_t pid) -> std::optional<std::string> {
      if (clock.sleepCount() == 0 || c.then != Then::listed) return std::nullopt;
      return textMapping(pid, temp / "elsewhere/lib.so");
    };
    sources.isAlive = [&](int32_t) { return clock.sleepCount() == 0 || c.then != Then::gone; };
    EXPECT_EQ(Cleanup::hasRunningSteamProcesses(runtime, prefix, sources, &clock), c.running);
    EXPECT_EQ(clock.sleepCount(), c.pauses);
  }

  // A process of the prefix, and a table that cannot be read, answer at once.
  FakeTable t;
  t.rows = std::vector<ProcessRow>{row(51, "steam.exe"), row(52, "x.exe")};
  t.infos[51] = inPrefix();
  t.infos[52] = inOther();  // unreadable open files
  kelmar::async::ManualClock clock;
  EXPECT_TRUE(Cleanup::hasRunningSteamProcesses(runtime, prefix, t.sources(), &clock));
  t.rows = std::nullopt;
  EXPECT_TRUE(Cleanup::hasRunningSteamProcesses(runtime, prefix, t.sources(), &clock));
  EXPECT_EQ(clock.sleepCount(), 0);
}

TEST_F(CleanupMatching, DescriptionsInPidOrderWithTheTableName) {
  FakeTable t;
  t.rows = std::vector<ProcessRow>{row(812, "wineserver"), row(77, "steam.exe"), row(78, "Other.exe"),
                                   row(90, "Game.EXE")};
  t.infos[812] = inPrefix();
  t.infos[77] = inPrefix();
  t.infos[78] = inOther();
  t.infos[90] = inPrefix();
  EXPECT_EQ(Cleanup::runningSteamProcessDescriptions(runtime, prefix, t.sources()),
            (std::vector<std::string>{"77 steam.exe", "90 Game.EXE", "812 wineserver"}));
  t.rows = std::nullopt;
  EXPECT_TRUE(Cleanup::runningSteamProcessDescriptions(runtime, prefix, t.sources()).empty());
}

namespace {

// Records every signal and pause with the time of a manual clock.
struct Recorder {
  kelmar::async::ManualClock clock;
  std::vector<std::tuple<int32_t, int, double>> signals;  // pid, signal, seconds since start
  double at() const { return std::chrono::duration<double>(clock.slept()).count(); }
  // Seams over `table` that pause on this clock and record signals instead of sending.
  Cleanup::TerminationSeams seams(FakeTable& table) {
    Cleanup::TerminationSeams s;
    s.sources = table.sources();
    s.clock = &clock;
    s.signal = [this](int32_t pid, int signal) { signals.emplace_back(pid, signal, at()); };
    return s;
  }
};


}  // namespace

TEST_F(CleanupMatching, TerminationReChecksOwnershipAndNeverSignalsItself) {
  FakeTable t;
  const int32_t self = ::getpid();
  t.rows = std::vector<ProcessRow>{row(self, "kelmar.exe"), row(50, "a.exe"), row(51, "b.exe")};
  t.infos[self] = inPrefix();
  t.infos[50] = inPrefix();
  t.infos[51] = inPrefix();
  Recorder r;
  Cleanup::TerminationSeams seams = r.seams(t);
  // 51's identifier is handed to a process of another bottle between scan and signal.
  int infoCalls51 = 0;
  seams.sources.info = [&](int32_t pid) -> std::optional<Info> {
    if (pid == 51 && ++infoCalls51 >= 2) return inOther();
    return t.infos.at(pid);
  };

  EXPECT_FALSE(Cleanup::terminateLingeringSteamProcesses(runtime, prefix, seams));
  // 50 ignores everything: TERM, TERM, KILL, KILL, half a second apart.
  EXPECT_EQ(r.signals, (std::vector<std::tuple<int32_t, int, double>>{
                           {50, SIGTERM, 0.0}, {50, SIGTERM, 0.5}, {50, SIGKILL, 1.0}, {50, SIGKILL, 1.5}}));
  EXPECT_EQ(r.clock.sleepCount(), 4);
}

TEST_F(CleanupMatching, TerminationWithNothingToEndDoesNotPause) {
  FakeTable t;
  t.rows = std::vector<ProcessRow>{row(60, "steam.exe")};
  t.infos[60] = inOther();
  Recorder r;
  Cleanup::TerminationSeams seams = r.seams(t);
  EXPECT_TRUE(Cleanup::terminateLingeringSteamProcesses(runtime, prefix, seams));
  EXPECT_TRUE(r.signals.empty());
  EXPECT_EQ(r.clock.sleepCount(), 0);

  // A table that cannot be read: no signal, no pause, false.
  t.rows = std::nullopt;
  EXPECT_FALSE(Cleanup::terminateLingeringSteamProcesses(runtime, prefix, seams));
  EXPECT_EQ(r.clock.sleepCount(), 0);
}

// Another bottle's program that ends just as the stop looks (its executable link gone,
// its open files closed, not yet a zombie) cannot be placed for a moment: the stop
// looks again a pause later and answers true once it is gone. One that stays unplaced
// still keeps the answer false, after the further looks.
TEST_F(CleanupMatching, AProcessPassingThroughItsEndDoesNotKeepTheStopUnconfirmed) {
  struct Case {
    const char* what;
    int unplacedScans;  // scans that meet the ending process before it is gone
    bool confirmed;
    int pauses;
  };
  // The first scan is the signal pass's, which finds nothing to signal; the second is
  // the final one.
  constexpr int last = Cleanup::kUncertainRescans;
  for (const Case c : {Case{"gone by the final scan", 1, true, 0}, Case{"gone at the next look", 2, true, 1},
                       Case{"gone at the last look", 1 + last, true, last}, Case{"never gone", 1000, false, last}}) {
    SCOPED_TRACE(c.what);
    FakeTable t;
    t.rows = std::vector<ProcessRow>{row(90, "wineboot.exe"), row(91, "other.exe")};
    t.infos[91] = inOther();
    Recorder r;
    Cleanup::TerminationSeams seams = r.seams(t);
    int scans = 0;
    seams.sources.rows = [&]() -> std::optional<std::vector<ProcessRow>> {
      if (++scans > c.unplacedScans) t.rows = std::vector<ProcessRow>{row(91, "other.exe")};
      return t.rows;
    };
    EXPECT_EQ(Cleanup::terminateLingeringSteamProcesses(runtime, prefix, seams), c.confirmed);
    EXPECT_TRUE(r.signals.empty());
    EXPECT_EQ(r.clock.sleepCount(), c.pauses);
  }
}

// What a stop counts as left running: only processes told to be the bottle's. One whose
// bottle cannot be told (a wineserver of another prefix without WINEPREFIX, whose
// server folder lies elsewhere) keeps the clean-up from answering true, but is never
// named as the bottle's, so it alone cannot fail a stop with nothing to name.
TEST_F(CleanupMatching, WhatTheCleanUpLeavesNamesOnlyTheBottlesProcesses) {
  FakeTable t;
  t.rows = std::vector<ProcessRow>{row(70, "wineserver"), row(71, "other.exe")};
  t.openFiles[70] = "p70\nf3\nn/dev/null\n";
  t.infos[71] = inOther();
  Recorder r;
  Cleanup::TerminationSeams seams = r.seams(t);

  EXPECT_FALSE(Cleanup::terminateLingeringSteamProcesses(runtime, prefix, seams));
  t.openFileCalls.clear();
  EXPECT_TRUE(Cleanup::endLingeringSteamProcesses(runtime, prefix, seams).empty());
  EXPECT_GE(t.openFileCalls[70], 2) << "asked again after the clean-up";
  EXPECT_TRUE(r.signals.empty());

  // A process of the bottle that outlives every signal is named, and only it.
  t.rows->push_back(row(72, "steam.exe"));
  t.infos[72] = inPrefix();
  EXPECT_EQ(Cleanup::endLingeringSteamProcesses(runtime, prefix, seams), (std::vector<std::string>{"72 steam.exe"}));
  EXPECT_EQ(r.signals.size(), 4u);

  // Once it is gone and only the unknown one is left, nothing is.
  t.dead.insert(72);
  t.rows->pop_back();
  EXPECT_TRUE(Cleanup::endLingeringSteamProcesses(runtime, prefix, seams).empty());
}

// A clock whose pauses last until every child that was sent a signal it cannot
// survive has been reaped, so each scan sees the table as it is after the pass.
class ReapingClock : public kelmar::async::Clock {
 public:
  kelmar::async::WallTime now() const override { return manual.now(); }
  kelmar::async::MonoTime monotonicNow() const override { return manual.monotonicNow(); }
  bool sleep(kelmar::async::Seconds duration, std::stop_token stop) override {
    for (auto* child : doomed) EXPECT_TRUE(child->waitForEnd()) << child->pid();
    return manual.sleep(duration, stop);
  }
  kelmar::async::ManualClock manual;
  std::set<SpawnedProcess*> doomed;
};

TEST_F(CleanupMatching, TerminationOfRealProcessesByTheirPrefix) {
  // A bottle folder that does not exist: every process without a WINEPREFIX (other
  // programs on this machine) is then foreign at once, so only ours can match.
  const fs::path bottle = temp / "absent-bottle";
  const fs::path game = temp / "game.exe";
  fs::copy_file("/bin/sleep", game);
  const std::string mine = "WINEPREFIX=" + bottle.string();
  SpawnedProcess polite(game, {"C:\\games\\game.exe", "60"}, {{mine}});
  SpawnedProcess stubborn(game, {game.string(), "60"}, {{mine}, true});
  SpawnedProcess elsewhere(game, {game.string(), "60"}, {{"WINEPREFIX=" + (temp / "other").string()}});
  SpawnedProcess notAProgram("/bin/sleep", {"sleep", "60"}, {{mine}});

  ReapingClock clock;
  std::vector<std::tuple<int32_t, int, double>> signals;
  Cleanup::TerminationSeams seams;
  seams.clock = &clock;
  std::map<pid_t, SpawnedProcess*> children{{polite.pid(), &polite},
                                            {stubborn.pid(), &stubborn},
                                            {elsewhere.pid(), &elsewhere},
                                            {notAProgram.pid(), &notAProgram}};
  seams.signal = [&](int32_t pid, int signal) {
    signals.emplace_back(pid, signal, std::chrono::duration<double>(clock.manual.slept()).count());
    auto it = children.find(pid);
    ASSERT_NE(it, children.end()) << "signalled a process that is not ours: " << pid;
    if (signal == SIGKILL || !it->second->ignoresTerm()) clock.doomed.insert(it->second);
    ::kill(pid, signal);
  };

  EXPECT_EQ(Cleanup::runningSteamProcessDescriptions(runtime, bottle),
            (std::vector<std::string>{std::to_string(polite.pid()) + " game.exe",
                                      std::to_string(stubborn.pid()) + " game.exe"}));
  ASSERT_LT(polite.pid(), stubborn.pid());  // table order is pid order
  EXPECT_TRUE(Cleanup::terminateLingeringSteamProcesses(runtime, bottle, seams));
  EXPECT_EQ(signals, (std::vector<std::tuple<int32_t, int, double>>{{polite.pid(), SIGTERM, 0.0},
                                                                    {stubborn.pid(), SIGTERM, 0.0},
                                                                    {stubborn.pid(), SIGTERM, 0.5},
                                                                    {stubborn.pid(), SIGKILL, 1.0}}));
  EXPECT_EQ(polite.endingSignal(), SIGTERM);
  EXPECT_EQ(stubborn.endingSignal(), SIGKILL);
  EXPECT_FALSE(elsewhere.ended());
  EXPECT_FALSE(notAProgram.ended());
  EXPECT_TRUE(Cleanup::runningSteamProcessDescriptions(runtime, bottle).empty());
  EXPECT_TRUE(Cleanup::processIsAlive(elsewhere.pid()));
  EXPECT_FALSE(Cleanup::processIsAlive(polite.pid()));
}

// A Wine service whose main thread ended while a library thread runs on (a zombie
// main thread, "Zsl" in ps, seen after Steam stops): its main thread shows no
// arguments, executable or environment, yet the process runs, is the bottle's, and is
// ended with the rest.
TEST_F(CleanupMatching, AProcessWhoseMainThreadEndedIsPlacedAndEnded) {
  const fs::path bottle = temp / "absent-bottle";
  // The main thread leaves through the exit system call (ctypes lets go of the
  // interpreter's lock during the call), the other thread sleeps on.
  const std::string script =
      "import ctypes, os, threading, time\n"
      "threading.Thread(target=lambda: [time.sleep(60) for _ in iter(int, 1)]).start()\n"
      "time.sleep(0.05)\n"
      "ctypes.CDLL(None).syscall(60 if os.uname().machine == 'x86_64' else 93, 0)\n";
  SpawnedProcess service("/usr/bin/python3", {"C:\\windows\\system32\\winedevice.exe", "-c", script},
                         {{"WINEPREFIX=" + bottle.string()}});
  ASSERT_FALSE(service.execFailed());
  // Its main thread's state turns to a zombie's while the process runs on.
  const std::string mainStat = "/proc/" + std::to_string(service.pid()) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool zombieMain = false;
  while (!zombieMain && !service.ended() && std::chrono::steady_clock::now() < deadline) {
    const std::string stat = kelmar::testing::readFile(mainStat);
    const size_t close = stat.rfind(')');
    zombieMain = close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
    if (!zombieMain) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(zombieMain) << "the main thread did not end alone";
  ASSERT_FALSE(service.ended());

  EXPECT_EQ(Cleanup::runningSteamProcessDescriptions(runtime, bottle),
            (std::vector<std::string>{std::to_string(service.pid()) + " winedevice.exe"}));
  ReapingClock clock;
  Cleanup::TerminationSeams seams;
  seams.clock = &clock;
  seams.signal = [&](int32_t pid, int signal) {
    ASSERT_EQ(pid, service.pid()) << "signalled a process that is not ours";
    clock.doomed.insert(&service);
    ::kill(pid, signal);
  };
  EXPECT_TRUE(Cleanup::terminateLingeringSteamProcesses(runtime, bottle, seams));
  EXPECT_EQ(service.endingSignal(), SIGTERM);
  EXPECT_TRUE(Cleanup::runningSteamProcessDescriptions(runtime, bottle).empty());
}

namespace {

// A child that waits for a signal; with `identifier`, started under that process
// identifier (clone3 with set_tid, which needs CAP_SYS_ADMIN): -1 when it cannot be.
pid_t startWaitingChild(pid_t identifier = 0) {
  clone_args args{};
  args.exit_signal = SIGCHLD;
  if (identifier > 0) {
    args.set_tid = reinterpret_cast<uint64_t>(&identifier);
    args.set_tid_size = 1;
  }
  const long pid = ::syscall(SYS_clone3, &args, sizeof args);
  if (pid == 0) {
    // Whatever the test process blocks or handles, this one dies of the first signal.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (;;) ::pause();
  }
  return static_cast<pid_t>(pid);
}

}  // namespace

// The identifier of a process found in the scan passes to another process of the same
// bottle while ownership is re-checked: the signal was meant for the first one only.
TEST_F(CleanupMatching, TheSignalNeverReachesAProcessThatTookTheIdentifierDuringTheReCheck) {
  const pid_t first = startWaitingChild();
  ASSERT_GT(first, 0);
  FakeTable table;
  table.rows = std::vector<ProcessRow>{row(first, "game.exe")};
  table.infos[first] = inPrefix();
  Cleanup::TerminationSeams seams;
  seams.sources = table.sources();
  pid_t second = -1;
  int infoCalls = 0;
  seams.sources.info = [&](int32_t pid) -> std::optional<Info> {
    if (++infoCalls == 2) {  // the re-check before the first signal
      ::kill(first, SIGKILL);
      ::waitpid(first, nullptr, 0);
      second = startWaitingChild(first);
      table.rows = std::vector<ProcessRow>{};
    }
    return table.infos.at(pid);
  };
  kelmar::async::ManualClock clock;
  seams.clock = &clock;

  Cleanup::terminateLingeringSteamProcesses(runtime, prefix, seams);
  if (second < 0) GTEST_SKIP() << "this process may not choose a child's identifier";
  ASSERT_EQ(second, first);
  int status = 0;
  EXPECT_EQ(::waitpid(second, &status, WNOHANG), 0) << "the new holder of the identifier was signalled";
  ::kill(second, SIGKILL);
  ::waitpid(second, nullptr, 0);
}

// A process that has ended but was not reaped yet answers signal 0; it is not alive, so
// it cannot make a scan uncertain while its parent has still to collect it.
TEST(CleanupLiveness, AZombieIsNotAlive) {
  kelmar::testing::ZombieChild child;
  ASSERT_TRUE(child.started());
  EXPECT_EQ(::kill(child.pid(), 0), 0);
  EXPECT_FALSE(Cleanup::processIsAlive(child.pid()));
  child.reap();
  EXPECT_FALSE(Cleanup::processIsAlive(child.pid()));
  EXPECT_TRUE(Cleanup::processIsAlive(::getpid()));
}
