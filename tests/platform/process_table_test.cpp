#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/HostMemory.h"
#include "platform/HostRoot.h"
#include "platform/ProcessTable.h"
#include "steam/SpawnedProcess.h"
#include "support/TestSupport.h"
#include "support/ZombieChild.h"

namespace fs = std::filesystem;
namespace ProcessTable = kelmar::platform::ProcessTable;
namespace HostMemory = kelmar::platform::HostMemory;
using kelmar::platform::HostRoot::setRoot;
using kelmar::testing::SpawnedProcess;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

std::optional<ProcessTable::Process> find(const std::vector<ProcessTable::Process>& list, pid_t pid) {
  for (const auto& p : list) {
    if (p.pid == pid) return p;
  }
  return std::nullopt;
}

// True once `pid` sleeps in its nanosleep call, past its start. In a program's first
// milliseconds the kernel's resident count (summed lazily across processors since
// 6.2) may read 0 while the loader maps and unmaps; a listing of a small process table
// (the test's own) comes that soon.
bool sleepsInItsProgram(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (in >> number && (number == SYS_nanosleep || number == SYS_clock_nanosleep)) return true;
    std::this_thread::yield();
  }
  return false;
}

uint64_t nowMicros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

// The name comes from argv[0], never from the kernel's 15-character short name, and a
// Windows path (as Wine rewrites it) gives its last backslash component.
TEST(ProcessTable, ListsChildrenByArgv0WithStartTimeAndResidentSize) {
  TempDir temp;
  const fs::path helper = temp / "steamwebhelper.exe";
  fs::copy_file("/bin/sleep", helper);

  struct Case {
    std::string argv0;
    std::string name;
  };
  const std::vector<Case> cases = {
      {helper.string(), "steamwebhelper.exe"},
      {"C:\\Program Files (x86)\\Steam\\bin\\cef\\steamwebhelper.exe", "steamwebhelper.exe"},
      {"C:\\windows\\system32\\", "system32"},
      {"/opt/not\\windows", "not\\windows"},
      {"relative/dir/", "dir"},
  };
  const uint64_t before = nowMicros();
  std::vector<std::unique_ptr<SpawnedProcess>> children;
  for (const auto& c : cases) {
    children.push_back(std::make_unique<SpawnedProcess>(helper, std::vector<std::string>{c.argv0, "60"},
                                                        SpawnedProcess::Options{}));
    ASSERT_FALSE(children.back()->execFailed());
  }
  const uint64_t after = nowMicros();
  for (const auto& child : children) ASSERT_TRUE(sleepsInItsProgram(child->pid()));

  const auto list = ProcessTable::currentUserProcesses();
  ASSERT_TRUE(list);
  EXPECT_TRUE(std::is_sorted(list->begin(), list->end(), [](auto& a, auto& b) { return a.pid < b.pid; }));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].argv0);
    const auto row = find(*list, children[i]->pid());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, cases[i].name);
    EXPECT_EQ(ProcessTable::processName(children[i]->pid()), cases[i].name);
    EXPECT_GT(row->residentBytes, 0);
    ASSERT_TRUE(row->startTimeMicroseconds);
    // Boot time has whole seconds and start times clock ticks: allow a second either side.
    EXPECT_GE(*row->startTimeMicroseconds + 1'000'000, before);
    EXPECT_LE(*row->startTimeMicroseconds, after + 1'000'000);
  }
  // Read twice, a start time is the same to the microsecond (callers key on it).
  EXPECT_EQ(find(*ProcessTable::currentUserProcesses(), children[0]->pid())->startTimeMicroseconds,
            find(*list, children[0]->pid())->startTimeMicroseconds);

  // An ended, reaped child is gone from the table.
  const pid_t gone = children[0]->pid();
  children.erase(children.begin());
  EXPECT_FALSE(find(*ProcessTable::currentUserProcesses(), gone));
  EXPECT_FALSE(ProcessTable::processName(gone));
}

// Processes of other users are left out, including one that made itself
// non-dumpable (its /proc folder then shows root, whose status must be read).
// A child that has exited but is not yet reaped stays in /proc as a zombie; it runs
// nothing, so the table leaves it out (an orphaned zombie under an init that never
// reaps would otherwise look like a live process of its bottle for ever).
TEST(ProcessTable, LeavesOutZombies) {
  kelmar::testing::ZombieChild child;
  ASSERT_TRUE(child.started());
  const auto table = ProcessTable::currentUserProcesses();
  EXPECT_TRUE(ProcessTable::hasEnded(child.pid()));
  child.reap();
  ASSERT_TRUE(table);
  EXPECT_FALSE(find(*table, child.pid())) << "the zombie was listed";
  EXPECT_TRUE(find(*table, ::getpid())) << "the living test process is listed";
  // Gone, running or no process at all: none of them has ended in that sense.
  EXPECT_FALSE(ProcessTable::hasEnded(child.pid()));
  EXPECT_FALSE(ProcessTable::hasEnded(::getpid()));
  EXPECT_FALSE(ProcessTable::hasEnded(0));
}

// A process whose main thread has ended while another runs on still runs (orphaned Wine
// services whose USB library thread outlived them were seen so): its main thread's
// state (exiting, then a zombie) must not make it ended, nor hide its start-up record,
// which tells whose bottle it belongs to.
TEST(ProcessTable, AProcessWhoseMainThreadEndedRunsWhileAnotherThreadDoes) {
  int toParent[2];
  int hold[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(toParent[0]);
    ::close(hold[1]);
    static int report = toParent[1];
    static int wait = hold[0];
    static pthread_t mainThread = ::pthread_self();
    pthread_t other;
    // The other thread says when the main thread is gone, then waits for the parent.
    const auto body = [](void*) -> void* {
      ::pthread_join(mainThread, nullptr);
      char byte = 1;
      (void)!::write(report, &byte, 1);
      (void)!::read(wait, &byte, 1);
      ::_exit(0);
    };
    if (::pthread_create(&other, nullptr, body, nullptr) != 0) ::_exit(1);
    // The main thread alone ends (no unwinding through the test framework).
    ::syscall(SYS_exit, 0);
  }
  ::close(toParent[1]);
  ::close(hold[0]);
  char byte = 0;
  ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
  EXPECT_FALSE(ProcessTable::hasEnded(pid));
  // Its start-up record (the test program's, which it forked from) is still read,
  // through the thread that runs: alone, and with the arguments its listing row carries
  // (the main thread's own argument block reads empty).
  const auto own = ProcessTable::startupRecord(::getpid());
  ASSERT_TRUE(own);
  const auto listed = ProcessTable::currentUserProcesses();
  ASSERT_TRUE(listed);
  const auto row = find(*listed, pid);
  ASSERT_TRUE(row) << "a process that runs in another thread was left out";
  EXPECT_EQ(row->name, ProcessTable::nameFromArguments(own->arguments));
  EXPECT_EQ(row->arguments, own->arguments);
  EXPECT_GT(row->residentBytes, 0);
  for (const auto& record : {ProcessTable::startupRecord(pid), ProcessTable::startupRecord(pid, row->arguments),
                             ProcessTable::startupRecord(pid, std::string())}) {
    ASSERT_TRUE(record);
    EXPECT_EQ(record->executable, own->executable);
    EXPECT_EQ(record->arguments, own->arguments);
    EXPECT_EQ(record->environment, own->environment);
  }
  // Listed again (from what the first listing carried), it is the same row.
  const auto again = ProcessTable::currentUserProcesses();
  ASSERT_TRUE(again);
  ASSERT_TRUE(find(*again, pid));
  EXPECT_EQ(find(*again, pid)->arguments, own->arguments);
  EXPECT_EQ(find(*again, pid)->startTimeMicroseconds, row->startTimeMicroseconds);
  // Once the other thread ends too, the whole process has.
  ::close(hold[1]);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(ProcessTable::hasEnded(pid));
  ::waitpid(pid, nullptr, 0);
  ::close(toParent[0]);
}

TEST(ProcessTable, LeavesOutProcessesOfOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  auto startAs = [&](bool nonDumpable) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(1);
      if (nonDumpable) ::prctl(PR_SET_DUMPABLE, 0);
      (void)!::write(ready[1], "x", 1);
      ::pause();
      ::_exit(0);
    }
    char byte;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    return pid;
  };
  const pid_t plain = startAs(false);
  const pid_t hidden = startAs(true);
  const auto list = ProcessTable::currentUserProcesses();
  ::kill(plain, SIGKILL);
  ::kill(hidden, SIGKILL);
  ::waitpid(plain, nullptr, 0);
  ::waitpid(hidden, nullptr, 0);
  ASSERT_TRUE(list);
  EXPECT_FALSE(find(*list, plain));
  EXPECT_FALSE(find(*list, hidden));
  EXPECT_TRUE(find(*list, ::getpid()));
}

TEST(ProcessTable, StartupRecordHoldsExecutableArgumentsAndEnvironment) {
  TempDir temp;
  const fs::path game = temp / "game.exe";
  fs::copy_file("/bin/sleep", game);
  std::optional<SpawnedProcess> child;
  child.emplace(game, std::vector<std::string>{"game.exe", "60"},
                SpawnedProcess::Options{{"WINEPREFIX=/bottles/steam"}});
  const auto record = ProcessTable::startupRecord(child->pid());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->executable, fs::canonical(game).string());
  EXPECT_EQ(record->arguments, std::string("game.exe\0" "60\0", 12));
  EXPECT_NE((std::string(1, '\0') + record->environment).find(std::string("\0WINEPREFIX=/bottles/steam\0", 27)), std::string::npos);

  const pid_t pid = child->pid();
  child.reset();
  EXPECT_FALSE(ProcessTable::startupRecord(pid));
}

TEST(ProcessTable, NoTableUnderAHostRootWithoutProc) {
  TempDir root;
  setRoot(root.path());
  EXPECT_FALSE(ProcessTable::currentUserProcesses());
  EXPECT_FALSE(ProcessTable::startupRecord(::getpid()));
  setRoot({});
  EXPECT_TRUE(ProcessTable::currentUserProcesses());
}

namespace {

// A process folder of a stand-in /proc: its stat (short name, start ticks, virtual
// size), status (this user as owner), argument block, environment and executable link.
struct CarriedProcessFolder {
  fs::path folder;
  void write(const std::string& shortName, uint64_t startTicks, const std::string& arguments,
             const std::string& environment, uint64_t virtualBytes = 0) const {
    std::string stat = "4242 (" + shortName + ") S";
    for (int i = 1; i <= 18; ++i) stat += " 0";
    stat += " " + std::to_string(startTicks) + " " + std::to_string(virtualBytes) + " 25 0 0\n";
    writeFile(folder / "stat", stat);
    const std::string uid = std::to_string(::geteuid());
    writeFile(folder / "status", "Name:\t" + shortName + "\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\n");
    writeFile(folder / "cmdline", arguments);
    writeFile(folder / "environ", environment);
    std::error_code ignored;
    fs::remove(folder / "exe", ignored);
    fs::create_symlink("/opt/" + shortName, folder / "exe");
  }
};

}  // namespace

// What a process was started with is carried from one listing to the next while its
// start time and short name stay; a reused identifier (another start time), an exec or
// a rename (another short name), or a process that was gone in between is read again.
TEST(ProcessTable, CarriesStartupInformationUntilTheProcessChanges) {
  TempDir root;
  writeFile(root / "proc/stat", "cpu 0 0 0\nbtime 1700000000\n");
  const CarriedProcessFolder process{root / "proc/4242"};
  const auto listed = [] {
    const auto list = ProcessTable::currentUserProcesses();
    return list ? find(*list, 4242) : std::nullopt;
  };
  const auto environment = [](const std::optional<ProcessTable::Process>& row) {
    const auto record = ProcessTable::startupRecord(4242, row->arguments);
    return record ? record->environment : std::string("(none)");
  };
  setRoot(root.path());
  struct Step {
    const char* what;
    std::string shortName;
    uint64_t startTicks;
    std::string argv0, environ;
    std::string name, environment;  // as listed afterwards
  };
  const Step steps[] = {
      {"first reading", "first.exe", 100, "C:\\first.exe", "A=1", "first.exe", "A=1"},
      {"same start and short name: carried", "first.exe", 100, "C:\\changed.exe", "A=2", "first.exe", "A=1"},
      {"reused identifier: read again", "first.exe", 200, "C:\\reused.exe", "A=3", "reused.exe", "A=3"},
      {"exec or rename: read again", "renamed.exe", 200, "C:\\renamed.exe", "A=4", "renamed.exe", "A=4"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    process.write(step.shortName, step.startTicks, step.argv0 + std::string(1, '\0'), step.environ + std::string(1, '\0'));
    const auto row = listed();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, step.name);
    EXPECT_EQ(row->startTimeMicroseconds, 1700000000ull * 1'000'000u + step.startTicks * 1'000'000u / ::sysconf(_SC_CLK_TCK));
    EXPECT_EQ(row->residentBytes, 25 * ::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(environment(row), step.environment + std::string(1, '\0'));
  }
  // Gone for one listing, back with the same key: nothing of it was kept.
  fs::rename(root / "proc/4242", root / "proc/away");
  EXPECT_FALSE(listed());
  fs::rename(root / "proc/away", root / "proc/4242");
  process.write("renamed.exe", 200, std::string("C:\\back.exe\0", 12), std::string("A=5\0", 4));
  const auto back = listed();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "back.exe");
  EXPECT_EQ(environment(back), std::string("A=5\0", 4));
  // A caller without the listing's block gets a fresh reading.
  writeFile(root / "proc/4242/environ", std::string("A=6\0", 4));
  EXPECT_EQ(ProcessTable::startupRecord(4242)->environment, std::string("A=6\0", 4));
  EXPECT_EQ(environment(back), std::string("A=5\0", 4));
  setRoot({});
  EXPECT_TRUE(ProcessTable::currentUserProcesses());
}

// Caught midway through an exec (its new short name and memory, its argument block not
// there yet, so it reads empty), a process is listed under its short name for now and
// read again the next time, which sees the name its arguments give; a kernel thread,
// with no memory and never any arguments, is carried as before.
TEST(ProcessTable, AProcessCaughtMidwayThroughAnExecIsReadAgainUntilItsArgumentsAreThere) {
  TempDir root;
  writeFile(root / "proc/stat", "cpu 0 0 0\nbtime 1700000000\n");
  const CarriedProcessFolder process{root / "proc/4242"};
  const auto wanted = [](std::string_view name) { return name == "steamwebhelper.exe"; };
  const auto listed = [&] {
    const auto list = ProcessTable::currentUserProcesses(wanted);
    return list ? find(*list, 4242) : std::nullopt;
  };
  setRoot(root.path());
  process.write("steamwebhelper.", 300, "", "", 4096);
  EXPECT_FALSE(listed()) << "no arguments yet: its name is not known";
  process.write("steamwebhelper.", 300, std::string("C:\\steamwebhelper.exe\0", 22), "", 8192);
  const auto row = listed();
  ASSERT_TRUE(row) << "the arguments that arrived since are read";
  EXPECT_EQ(row->name, "steamwebhelper.exe");

  // Without memory (a kernel thread) the empty block is the process's own: carried, so
  // arguments written later under the same key are not read.
  process.write("kworker", 400, "", "", 0);
  const auto thread = ProcessTable::currentUserProcesses();
  ASSERT_TRUE(thread);
  ASSERT_TRUE(find(*thread, 4242));
  EXPECT_EQ(find(*thread, 4242)->name, "kworker");
  process.write("kworker", 400, std::string("later\0", 6), "", 0);
  EXPECT_EQ(find(*ProcessTable::currentUserProcesses(), 4242)->name, "kworker");
  setRoot({});
}

TEST(ProcessTable, NameFromArgumentBlock) {
  EXPECT_EQ(ProcessTable::nameFromArguments(std::string("/usr/lib/wine/wine64\0C:\\x.exe\0", 30)), "wine64");
  EXPECT_EQ(ProcessTable::nameFromArguments(std::string("\0second\0", 8)), std::nullopt);
  EXPECT_EQ(ProcessTable::nameFromArguments(""), std::nullopt);
  EXPECT_EQ(ProcessTable::nameFromArguments("/"), std::nullopt);
}

TEST(HostMemory, ReadsMeminfoWithAbsentPartsAsZero) {
  TempDir root;
  setRoot(root.path());
  EXPECT_FALSE(HostMemory::statistics());  // no meminfo at all
  EXPECT_FALSE(HostMemory::pressureLevel());
  EXPECT_EQ(HostMemory::thermalState(), 0);

  writeFile(root / "proc/meminfo", "MemTotal:       16000 kB\nSwapTotal:  100 kB\n");
  EXPECT_FALSE(HostMemory::statistics());  // no MemFree

  writeFile(root / "proc/meminfo",
            "MemTotal:       16000 kB\nMemFree:   2000 kB\nSwapTotal:  100 kB\nSwapFree:  40 kB\nZswapped:  8 kB\n");
  auto s = HostMemory::statistics();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->physicalBytes, 16000u * 1024);
  EXPECT_EQ(s->freeBytes, 2000u * 1024);
  EXPECT_EQ(s->swapUsedBytes, 60u * 1024);
  EXPECT_EQ(s->compressedBytes, 8u * 1024);

  writeFile(root / "proc/meminfo", "MemTotal:       16000 kB\nMemFree:   2000 kB\n");
  s = HostMemory::statistics();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->swapUsedBytes, 0u);
  EXPECT_EQ(s->compressedBytes, 0u);
  setRoot({});
  EXPECT_TRUE(HostMemory::statistics());
}

TEST(HostMemory, PressureLevelsFromStallFigures) {
  TempDir root;
  setRoot(root.path());
  struct Case {
    std::string text;
    std::optional<int32_t> level;
  };
  const std::vector<Case> cases = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", 1},
      {"some avg10=25.10 avg60=3.00 avg300=1.00 total=9\nfull avg10=2.00 avg60=0.00 avg300=0.00 total=0\n", 2},
      {"some avg10=60.00 avg60=3.00 avg300=1.00 total=9\nfull avg10=30.50 avg60=0.00 avg300=0.00 total=0\n", 4},
      {"garbage\n", std::nullopt},
  };
  for (const auto& c : cases) {
    writeFile(root / "proc/pressure/memory", c.text);
    EXPECT_EQ(HostMemory::pressureLevel(), c.level) << c.text;
  }
  setRoot({});
}

TEST(HostMemory, ThermalStateIsTheHighestTripPointReached) {
  TempDir root;
  setRoot(root.path());
  const fs::path zones = root / "sys/class/thermal";
  auto zone = [&](const std::string& name, int temp, std::vector<std::pair<std::string, int>> trips) {
    writeFile(zones / name / "temp", std::to_string(temp) + "\n");
    for (size_t i = 0; i < trips.size(); ++i) {
      writeFile(zones / name / ("trip_point_" + std::to_string(i) + "_type"), trips[i].first + "\n");
      writeFile(zones / name / ("trip_point_" + std::to_string(i) + "_temp"), std::to_string(trips[i].second) + "\n");
    }
  };
  zone("thermal_zone0", 50000, {{"passive", 80000}, {"critical", 100000}});
  EXPECT_EQ(HostMemory::thermalState(), 0);
  zone("thermal_zone1", 85000, {{"passive", 80000}, {"hot", 90000}, {"critical", 100000}});
  EXPECT_EQ(HostMemory::thermalState(), 1);
  zone("thermal_zone2", 101000, {{"active", 40000}, {"critical", 100000}});
  EXPECT_EQ(HostMemory::thermalState(), 3);
  setRoot({});
}

// A listing for some names only still follows every other process: one that was
// listed (and left out) under one program and then becomes a wanted one by an exec
// under the same identifier, as a child between its fork and its exec does, is listed
// by the next listing under its new name; a wanted process that has since ended and
// is waiting to be reaped is left out.
TEST(ProcessTable, AFilteredListingSeesAnExecAndAnEndUnderTheSameIdentifier) {
  TempDir temp;
  const fs::path helper = temp / "steamwebhelper.exe";
  fs::copy_file("/bin/sleep", helper);
  const auto wanted = [](std::string_view name) { return name == "steamwebhelper.exe"; };
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(go[1]);
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(1);
    const std::string path = helper.string();
    // It runs until the test ends it: a run of fixed length may end before a listing
    // on a loaded machine gets to it.
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("600"), nullptr};
    ::execv(path.c_str(), argv);
    ::_exit(127);
  }
  ::close(go[0]);
  // Ended and reaped however the test leaves.
  struct Reap {
    pid_t pid;
    bool reaped = false;
    ~Reap() {
      if (reaped) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid};
  // Before the exec: followed, not listed; twice, so the second reading is a carried one.
  for (int i = 0; i < 2; ++i) {
    const auto before = ProcessTable::currentUserProcesses(wanted);
    ASSERT_TRUE(before);
    EXPECT_FALSE(find(*before, pid));
    EXPECT_TRUE(find(*ProcessTable::currentUserProcesses(), pid)) << "the unfiltered listing has it";
  }
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ::close(go[1]);
  std::optional<ProcessTable::Process> listed;
  for (int attempt = 0; attempt < 2000 && !listed; ++attempt) {
    const auto after = ProcessTable::currentUserProcesses(wanted);
    ASSERT_TRUE(after);
    listed = find(*after, pid);
    for (const auto& process : *after) EXPECT_EQ(process.name, "steamwebhelper.exe");
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(listed) << "the exec went unseen";
  // Listed again from what the listing keeps: the same process, its size read afresh
  // (none at the very moment of its exec, then some as the program runs).
  std::optional<ProcessTable::Process> again;
  for (int attempt = 0; attempt < 2000 && !(again && again->residentBytes > 0); ++attempt) {
    again = find(*ProcessTable::currentUserProcesses(wanted), pid);
    ASSERT_TRUE(again);
    if (again->residentBytes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(again->startTimeMicroseconds, listed->startTimeMicroseconds);
  EXPECT_GT(again->residentBytes, 0);
  // Ended, not reaped yet: a zombie is left out.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(find(*ProcessTable::currentUserProcesses(wanted), pid));
  EXPECT_FALSE(find(*ProcessTable::currentUserProcesses(), pid));
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  reap.reaped = true;
  EXPECT_FALSE(find(*ProcessTable::currentUserProcesses(wanted), pid));
}
