// The shared test main and helpers: every test of the suite relies on them keeping the
// process away from the real account and giving it a main thread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "async/MainThread.h"
#include "base/ChildProcess.h"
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
}

TEST(TestMain, PointsTheBundleAtTheBuildTree) {
  EXPECT_EQ(env("KELMAR_BUNDLE_DIR"), kelmar::testing::bundleDir());
  EXPECT_EQ(binaryDir(), kelmar::testing::binaryDir());
  EXPECT_TRUE(fs::exists(sourceDir() / "tests" / "support" / "TestSupport.h"));
}

// A descendant that detaches itself (as wineserver does) and keeps a processor busy
// after the test ended still counts in the line KELMAR_TEST_RUSAGE asks for.
TEST(TestMain, RecordsTheProcessorTimeOfDetachedDescendantsWhenAsked) {
  constexpr auto kBusy = std::chrono::milliseconds(400);
  if (std::getenv("KELMAR_TEST_RUSAGE_PROBE")) {
    if (::fork() == 0) {
      if (::fork() == 0) {
        // Its own processor time, whatever the load: wall time could pass unused.
        timespec used{};
        do ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
        while (std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec) < kBusy);
      }
      ::_exit(0);
    }
    return;
  }
  TempDir dir;
  const fs::path record = dir / "rusage.txt";
  const std::string name = "TestMain.RecordsTheProcessorTimeOfDetachedDescendantsWhenAsked";
  const std::string command = "KELMAR_TEST_RUSAGE='" + record.string() + "' KELMAR_TEST_RUSAGE_PROBE=1 '" +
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
