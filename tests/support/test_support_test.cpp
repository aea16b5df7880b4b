// The shared test main and helpers: every test of the suite relies on them keeping the
// process away from the real account and giving it a main thread.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "async/MainThread.h"
#include "base/ChildProcess.h"
#include "support/TestMainHooks.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::testing;

namespace {

fs::path env(const char* name) {
  const char* value = std::getenv(name);
  return value ? fs::path(value) : fs::path();
}

TEST(TestMain, PointsHomeAndXdgFoldersAtAFreshTemporaryFolder) {
  const fs::path home = env("HOME");
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home.parent_path().filename().string().rfind("kelmar-test-", 0), 0u) << home;
  EXPECT_EQ(home.parent_path().parent_path(), fs::temp_directory_path());
  const std::pair<const char*, const char*> expected[] = {
      {"XDG_DATA_HOME", ".local/share"},
      {"XDG_CONFIG_HOME", ".config"},
      {"XDG_CACHE_HOME", ".cache"},
      {"XDG_STATE_HOME", ".local/state"},
  };
  for (const auto& [name, relative] : expected) {
    EXPECT_EQ(env(name), home / relative) << name;
    EXPECT_TRUE(fs::is_directory(env(name))) << name;
    EXPECT_TRUE(fs::is_empty(env(name))) << name;
  }
  // The runtime folder is the process's own and closed to others, as Qt requires.
  const fs::path runtime = env("XDG_RUNTIME_DIR");
  EXPECT_EQ(runtime, home.parent_path() / "runtime");
  EXPECT_TRUE(fs::is_directory(runtime));
  EXPECT_EQ(fs::status(runtime).permissions(), fs::perms::owner_all);
}

TEST(TestMain, PointsTheBundleAtTheBuildTree) {
  EXPECT_EQ(env("KELMAR_BUNDLE_DIR"), kelmar::testing::bundleDir());
  EXPECT_EQ(binaryDir(), kelmar::testing::binaryDir());
  EXPECT_TRUE(fs::exists(sourceDir() / "tests" / "support" / "TestSupport.h"));
}

// The QML engine's compiled files are kept once for the build folder, beside (not in)
// the process's own HOME, so the next test process loads them instead of compiling.
TEST(TestMain, KeepsOneQmlDiskCacheForTheBuildTree) {
  const fs::path cache = env("QML_DISK_CACHE_PATH");
  EXPECT_EQ(cache.parent_path(), binaryDir() / "qml-disk-cache");
  EXPECT_TRUE(cache.filename().string().starts_with(fs::read_symlink("/proc/self/exe").filename().string() + "-"))
      << cache;
  EXPECT_TRUE(fs::is_directory(cache)) << cache;
  const fs::path processRoot = env("HOME").parent_path();
  EXPECT_NE(std::mismatch(processRoot.begin(), processRoot.end(), cache.begin(), cache.end()).first, processRoot.end())
      << cache << " lies in " << processRoot;
}

// QML compiled against one build of a program's C++ types must not serve another build:
// the cache folder follows the program file, and a new build's folder replaces the
// earlier builds' folders of that program only.
TEST(TestMain, TheQmlDiskCacheBelongsToOneBuildOfTheProgram) {
  TempDir root;
  const std::string program = fs::read_symlink("/proc/self/exe").filename().string();
  writeFile(root.path() / (program + "-1-2-3.000000004") / "old.qmlc", "stale");
  writeFile(root.path() / ("other_" + program + "-1-2-3.000000004") / "kept.qmlc", "kept");
  const fs::path cache = detail::programQmlCache(root.path());
  EXPECT_EQ(detail::programQmlCache(root.path()), cache);
  writeFile(cache / "entry.qmlc", "fresh");
  EXPECT_EQ(detail::programQmlCache(root.path()), cache);
  EXPECT_TRUE(fs::exists(cache / "entry.qmlc"));
  EXPECT_FALSE(fs::exists(root.path() / (program + "-1-2-3.000000004")));
  EXPECT_TRUE(fs::exists(root.path() / ("other_" + program + "-1-2-3.000000004") / "kept.qmlc"));
}

// A descendant that detaches itself (as wineserver does) and keeps a processor busy
// after the test ended still counts in the line KELMAR_TEST_RUSAGE asks for.
TEST(TestMain, RecordsTheProcessorTimeOfDetachedDescendantsWhenAsked) {
  constexpr auto kBusy = std::chrono::milliseconds(400);
  if (std::getenv("KELMAR_TEST_RUSAGE_PROBE")) {
    // The detached one holds the pipe's write end until it ends. The tests' process
    // waits for that: in a PID namespace of its own, whatever is left when it ends is
    // stopped with it.
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    if (::fork() == 0) {
      if (::fork() == 0) {
        // Its own processor time, whatever the load: wall time could pass unused.
        timespec used{};
        do ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
        while (std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec) < kBusy);
      }
      ::_exit(0);
    }
    ::close(done[1]);
    char c;
    while (::read(done[0], &c, 1) > 0) {
    }
    ::close(done[0]);
    return;
  }
  // Run afresh, and as a case of the case server, which makes the namespaces for it.
  for (const bool served : {false, true}) {
    SCOPED_TRACE(served ? "served" : "run afresh");
    TempDir dir;
    const fs::path record = dir / "rusage.txt";
    const std::string name = "TestMain.RecordsTheProcessorTimeOfDetachedDescendantsWhenAsked";
    const std::string client = served ? "'" + (binaryDir() / "tests/support/kelmar-case-client").string() + "' " : "";
    const std::string command = "KELMAR_TEST_RUSAGE='" + record.string() + "' KELMAR_TEST_RUSAGE_PROBE=1 " + client + "'" +
                                fs::read_symlink("/proc/self/exe").string() + "' --gtest_filter=" + name + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::istringstream line(readFile(record));
    std::string program, filter;
    double wall = 0, user = 0, system = 0;
    ASSERT_TRUE(line >> program >> filter >> wall >> user >> system) << readFile(record);
    EXPECT_EQ(program, fs::read_symlink("/proc/self/exe").filename().string());
    EXPECT_EQ(filter, name);
    EXPECT_GE(user + system, 0.9 * std::chrono::duration<double>(kBusy).count());
    EXPECT_GE(wall, user + system - 0.2);
    std::string rest;
    EXPECT_FALSE(line >> rest) << "one line a run";
  }
}

TEST(TestMain, InstallsARunLoopMainThreadOnTheTestThread) {
  auto& main = testMainThread();
  EXPECT_EQ(kelmar::async::installedMainThread(), &main);
  EXPECT_TRUE(main.isCurrent());

  bool ranOnMain = false;
  std::thread worker([&] {
    EXPECT_FALSE(main.isCurrent());
    main.post([&] { ranOnMain = main.isCurrent(); });
  });
  worker.join();
  EXPECT_TRUE(main.runUntil([&] { return ranOnMain; }, std::chrono::seconds(5)));
}

TEST(TempDir, IsRemovedWithReadOnlyContentAndLinksLeftUntouched) {
  fs::path kept = TempDir().path();  // a separate folder a link points at
  TempDir outside;
  writeFile(outside / "target/file", "keep");
  fs::path removed;
  {
    TempDir temp;
    removed = temp.path();
    EXPECT_TRUE(fs::is_directory(removed));
    writeFile(temp / "a/b/file.txt", "x");
    fs::create_directory_symlink(outside / "target", temp / "a/link");
    ::chmod((temp / "a/b").c_str(), 0500);
    ::chmod((temp / "a").c_str(), 0500);
  }
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(readFile(outside / "target/file"), "keep");
  EXPECT_EQ(fs::status(outside / "target").permissions() & fs::perms::owner_write, fs::perms::owner_write);
}

// True once `pid` runs `program` (its start copies this process first): the argument
// block it shows is then the program's.
bool runs(pid_t pid, const std::string& arguments) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    if (std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == arguments) return true;
    std::this_thread::yield();
  }
  return false;
}

// A process is the test's own when its environment names the test process's folder:
// what the test starts inherits HOME; a process of another test names only its own.
TEST(TestMain, TellsItsOwnProcessesFromOthers) {
  const fs::path root = env("HOME").parent_path();
  struct Case {
    const char* what;
    std::optional<kelmar::ChildProcess::Environment> environment;
    bool own;
  };
  const Case cases[] = {
      {"started with this process's environment", std::nullopt, true},
      {"a Wine program of a prefix in a TempDir", kelmar::ChildProcess::Environment{{"WINEPREFIX", (root / "tmp/kelmar-x/prefix").string()}}, true},
      {"naming no folder of the test", kelmar::ChildProcess::Environment{{"PATH", "/usr/bin:/bin"}}, false},
      {"another test's folder of a longer name", kelmar::ChildProcess::Environment{{"HOME", root.string() + "x/home"}}, false},
      {"the test's folder in a value not a location", kelmar::ChildProcess::Environment{{"NOTE", "at " + root.string() + "/home"}}, false},
  };
  for (const auto& c : cases) {
    kelmar::ChildProcess::Options options;
    options.executable = "/bin/sleep";
    options.arguments = {"600"};
    options.environment = c.environment;
    auto child = kelmar::ChildProcess::start(options);
    ASSERT_TRUE(runs(child.pid(), std::string("/bin/sleep\0" "600\0", 15))) << c.what;
    EXPECT_EQ(isOwnProcess(child.pid()), c.own) << c.what;
    (void)child.terminate(std::chrono::seconds(5));
    EXPECT_FALSE(isOwnProcess(child.pid())) << c.what << ", once it has ended";
  }
  EXPECT_FALSE(isOwnProcess(1));
  EXPECT_FALSE(isOwnProcess(0));
}

// A Wine service whose main thread ended while a library thread runs on shows no
// environment through its main thread; it is still the test's own, so a Wine test's
// listing keeps it and the clean-up under test can find it.
TEST(TestMain, APartlyEndedProcessIsStillItsOwn) {
  kelmar::ChildProcess::Options options;
  options.executable = "/usr/bin/python3";
  // The main thread leaves through the exit system call (ctypes lets go of the
  // interpreter's lock during the call), the other thread sleeps on.
  options.arguments = {"-c",
                       "import ctypes, os, threading, time\n"
                       "threading.Thread(target=lambda: [time.sleep(60) for _ in iter(int, 1)]).start()\n"
                       "time.sleep(0.05)\n"
                       "ctypes.CDLL(None).syscall(60 if os.uname().machine == 'x86_64' else 93, 0)\n"};
  auto child = kelmar::ChildProcess::start(options);
  const std::string stat = "/proc/" + std::to_string(child.pid()) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool mainEnded = false;
  while (!mainEnded && std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(stat);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = line.rfind(')');
    mainEnded = close != std::string::npos && line.compare(close, 3, ") Z") == 0;
    if (!mainEnded) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(mainEnded) << "the main thread did not end alone";
  EXPECT_TRUE(isOwnProcess(child.pid()));
  (void)child.terminate(std::chrono::seconds(5));
  EXPECT_FALSE(isOwnProcess(child.pid()));
}

// This program run again as a probe of one of its cases: `role` in the probe's
// environment, descriptor 3 its report pipe, stdout and stderr to /dev/null. With
// `ownNamespaces` false, the test main is told to make none.
struct Probe {
  pid_t pid = -1;
  int report = -1;
  std::string readReport() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  // Its wait status.
  int wait() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (report >= 0) ::close(report);
    report = -1;
    return status;
  }
};

constexpr const char* kProbeRole = "KELMAR_TEST_MAIN_PROBE";

Probe startProbe(const std::string& testCase, const std::string& role, bool ownNamespaces) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int report = ::fcntl(pipe[1], F_DUPFD, 10);
    ::dup2(report, 3);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv(kProbeRole, role.c_str(), 1);
    if (ownNamespaces) {
      ::unsetenv("KELMAR_TEST_NO_NAMESPACES");
    } else {
      ::setenv("KELMAR_TEST_NO_NAMESPACES", "1", 1);
    }
    const std::string filter = "--gtest_filter=" + testCase;
    ::execl("/proc/self/exe", "probe", filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe[1]);
  if (pid < 0) {
    ::close(pipe[0]);
    throw std::runtime_error("fork");
  }
  return Probe{pid, pipe[0]};
}

void report(const std::string& text) {
  ASSERT_EQ(::write(3, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Covers `program` with a file that is no program, in this process's own mount
// namespace (nothing outside it sees the cover), until it goes.
class CoveredProgram {
 public:
  explicit CoveredProgram(const fs::path& program) : program_(program) {
    writeFile(cover_.path() / "not-a-program", "");
    if (::mount((cover_.path() / "not-a-program").c_str(), program_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      throw std::system_error(errno, std::generic_category(), "cover " + program_.string());
    }
  }
  ~CoveredProgram() { ::umount2(program_.c_str(), MNT_DETACH); }
  CoveredProgram(const CoveredProgram&) = delete;
  CoveredProgram& operator=(const CoveredProgram&) = delete;

 private:
  TempDir cover_;
  fs::path program_;
};

// Every test process has a process table of its own: what it lists in /proc is what
// it started, never a process of the machine or of another test, so the code under
// test that lists every process sees only the test's. Its first process is the small
// case client, as a served case's is; where that cannot be started, a fork of the
// program itself. Without the namespaces (where the kernel refuses them, or
// KELMAR_TEST_NO_NAMESPACES=1) it sees the machine's.
TEST(TestMain, GivesTheTestProcessATableOfItsOwnProcesses) {
  const std::string self = "TestMain.GivesTheTestProcessATableOfItsOwnProcesses";
  if (std::getenv(kProbeRole)) {
    std::ostringstream listing;
    listing << "own " << kelmar::testing::detail::ownProcessTable() << " " << kelmar::testing::detail::ownMountNamespace()
            << "\n";
    for (const auto& [pid, command] : kelmar::testing::detail::listedProcesses()) listing << pid << " " << command << "\n";
    return report(listing.str());
  }
  // A process of this test, outside the probe's namespace.
  kelmar::ChildProcess::Options options;
  options.executable = "/bin/sleep";
  options.arguments = {"86399.25"};
  auto outside = kelmar::ChildProcess::start(options);
  ASSERT_TRUE(runs(outside.pid(), std::string("/bin/sleep\0" "86399.25\0", 20)));
  const fs::path client = fs::canonical(binaryDir() / "tests/support/kelmar-case-client");
  const struct {
    const char* what;
    bool own;
    bool clientStarts;
    std::string firstProcess;  // PID 1's command line, with own namespaces
  } rows[] = {
      {"own namespaces", true, true, client.string() + " --kelmar-case-init"},
      {"none", false, true, ""},
      {"own namespaces, the client cannot be started", true, false, "probe --gtest_filter=" + self},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::optional<CoveredProgram> covered;
    if (!row.clientStarts) {
      // Covering it for the probe alone takes a mount namespace of this test's own.
      if (!kelmar::testing::detail::ownMountNamespace()) continue;
      covered.emplace(client);
    }
    Probe probe = startProbe(self, "list", row.own);
    const std::string listing = probe.readReport();
    const int status = probe.wait();
    covered.reset();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(listing.rfind(row.own ? "own 1 1\n" : "own 0 0\n", 0), 0u) << listing;
    EXPECT_EQ(listing.find("sleep 86399.25") == std::string::npos, row.own) << listing;
    EXPECT_NE(listing.find("probe --gtest_filter=" + self), std::string::npos) << listing;
    if (row.own) {
      // PID 1 (the namespace's reaper) and the tests' process; nothing else.
      EXPECT_NE(listing.find("\n1 " + row.firstProcess + " \n"), std::string::npos) << listing;
      EXPECT_NE(listing.find("\n2 probe --gtest_filter=" + self + " \n"), std::string::npos) << listing;
      EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3) << listing;
    }
  }
  (void)outside.terminate(std::chrono::seconds(5));
}

// The processes above the tests' own (the namespace's PID 1 and the one ctest started)
// end as the tests' process did: its exit status, or the signal that ended it, so ctest
// sees a crash as a crash; ctest's SIGTERM (at a time-out) reaches the tests' process.
TEST(TestMain, EndsAsTheTestsProcessEnds) {
  const std::string self = "TestMain.EndsAsTheTestsProcessEnds";
  if (const char* role = std::getenv(kProbeRole)) {
    // Its folder first: a probe that never returns leaves it to this test.
    report(env("HOME").parent_path().string() + "\n");
    const std::string what = role;
    if (what == "exit") {
      std::fflush(nullptr);
      ::_exit(3);
    }
    if (what == "signal") ::raise(SIGUSR1);
    if (what == "wait") {
      report("waiting\n");
      for (;;) ::pause();
    }
    return;
  }
  struct Case {
    const char* role;
    bool exited;
    int value;
  };
  const Case cases[] = {{"exit", true, 3}, {"signal", false, SIGUSR1}, {"wait", false, SIGTERM}, {"pass", true, 0}};
  for (const bool own : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.role) + (own ? ", own namespaces" : ", none"));
      Probe probe = startProbe(self, c.role, own);
      const auto readLine = [&probe] {
        std::string line;
        for (char ch; ::read(probe.report, &ch, 1) == 1 && ch != '\n';) line.push_back(ch);
        return line;
      };
      const fs::path folder = readLine();
      if (std::string(c.role) == "wait") {
        ASSERT_EQ(readLine(), "waiting");
        ::kill(probe.pid, SIGTERM);
      }
      const int status = probe.wait();
      ASSERT_EQ(folder.filename().string().rfind("kelmar-test-", 0), 0u) << folder;
      std::error_code ec;
      fs::remove_all(folder, ec);
      if (c.exited) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.value) << status;
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.value) << status;
      }
    }
  }
}

TEST(Files, WriteCreatesParentsAndReadReturnsTheExactBytes) {
  TempDir temp;
  const std::string bytes("line\r\n\0binary\xff", 14);
  writeFile(temp / "x/y/z.bin", bytes);
  EXPECT_EQ(readFile(temp / "x/y/z.bin"), bytes);
  writeFile(temp / "x/y/z.bin", "short");
  EXPECT_EQ(readFile(temp / "x/y/z.bin"), "short");
  EXPECT_THROW(readFile(temp / "missing"), std::runtime_error);
}

}  // namespace

// Every Wine run of the tests keeps the error channel of virtual memory on
// (WineTestKit::kWineDebug): with Wine's messages all off, a process that could not map
// the data it shares with its server fails silently with 1, and neither runner can tell
// it from the program's own failure to run it once more. This check keeps the tests'
// WINEDEBUG values on the one constant.
TEST(TestWineRuns, SetWineDebugOnlyThroughTheTestKitsValue) {
  const std::set<std::string> allowed = {
      "tests/host/presets_test.cpp",          // not a Wine run: a preset's settings read back
      "tests/support/test_support_test.cpp",  // this check's own examples
  };
  std::vector<std::string> found;
  const fs::path tests = sourceDir() / "tests";
  for (const auto& entry : fs::recursive_directory_iterator(tests)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    const std::string relative = entry.path().lexically_relative(sourceDir()).string();
    if (allowed.count(relative)) continue;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      // A value given to the name as a literal ("WINEDEBUG=-all", {"WINEDEBUG", "-all"},
      // environment["WINEDEBUG"] = "-all") that turns every channel off and the error
      // channel of virtual memory not back on.
      if (line.find("WINEDEBUG") == std::string::npos) continue;
      static const std::regex literal(R"re("WINEDEBUG(?:=|"\s*,\s*"|"\]\s*=\s*")([^"]*)")re");
      std::smatch value;
      if (std::regex_search(line, value, literal) && value[1].str().find("-all") != std::string::npos &&
          value[1].str().find("err+virtual") == std::string::npos)
        found.push_back(relative + ":" + std::to_string(number) + ": " + line);
    }
  }
  for (const auto& place : found) ADD_FAILURE() << place;
}

// The scripts run with pipefail, where a pipe into a reader that ends early (grep -q at
// its first match, head) fails whenever the writer meets the broken pipe: fuzz/run once
// counted a built fuzz target as missing that way. They read a whole output first
// (grep -q <<<"$(command)"). This check keeps every script of the tree that way.
TEST(TreeScripts, PipeNothingIntoAReaderThatEndsEarly) {
  // Each with its reason.
  const std::set<std::string> allowed = {
      // In the case script it writes, which runs without pipefail.
      "tests/support/scripts/test-verdict-check:27",
  };
  static const std::regex early(R"(\|\s*(grep\s+(-[A-Za-z]*q[A-Za-z]*|--quiet|-m\s*1)|head)\b)");
  std::vector<std::string> found;
  for (const char* folder : {"scripts", "fuzz", ".ci", "tests/support/scripts", "cmake"}) {
    for (const auto& entry : fs::recursive_directory_iterator(sourceDir() / folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      std::string line;
      std::getline(in, line);
      if (!line.starts_with("#!") || line.find("sh") == std::string::npos) continue;
      const std::string relative = entry.path().lexically_relative(sourceDir()).string();
      for (int number = 2; std::getline(in, line); ++number) {
        const std::string place = relative + ":" + std::to_string(number);
        if (line.find('|') == std::string::npos || allowed.count(place)) continue;
        std::string code = line.substr(0, line.find(" #"));
        code.erase(0, code.find_first_not_of(" \t"));
        if (!code.starts_with("#") && std::regex_search(code, early)) found.push_back(place + ": " + line);
      }
    }
  }
  for (const auto& place : found) ADD_FAILURE() << place;
}
