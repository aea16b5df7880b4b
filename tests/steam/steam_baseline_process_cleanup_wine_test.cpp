#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "steam/SteamBaselineProcessCleanup.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

extern char** environ;

namespace fs = std::filesystem;
namespace Cleanup = kelmar::steam::SteamBaselineProcessCleanup;
namespace WineTestKit = kelmar::testing::WineTestKit;

// Wine maps a game's executable from the prefix as data (Linux's lsof says "mem"), the
// way the ready window's process on macOS shows its executable as "txt". The readiness
// test must see it on this host too.
TEST(SteamBaselineProcessCleanupWine, WineProcessRunningAProgramFromThePrefix) {
  // Built beside this folder's test executables when the mingw-w64 compiler is there.
  const fs::path sleeper = kelmar::testing::binaryDir() / "tests" / "steam" / "prefix-sleeper.exe";
  if (!fs::exists(sleeper)) GTEST_SKIP() << "no mingw-w64 compiler to build the test program";
  kelmar::testing::TempDir temp;
  const fs::path prefix = temp / "prefix";
  WineTestKit::copyTemplatePrefix(prefix);
  fs::create_directories(prefix / "drive_c" / "game");
  fs::copy_file(sleeper, prefix / "drive_c" / "game" / "sleeper.exe");

  std::vector<std::string> envStorage{"WINEPREFIX=" + prefix.string(), "WINEDEBUG=" + std::string(kelmar::testing::WineTestKit::kWineDebug)};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("WINEPREFIX=", 0) != 0 && entry.rfind("WINEDEBUG=", 0) != 0) envStorage.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : envStorage) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = WineTestKit::wineBinary().string();
  std::string argument = "C:\\game\\sleeper.exe";
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  // The wrapper script execs Wine's loader, which keeps the process identifier.
  bool ready = false;
  for (int attempt = 0; attempt < 300 && !ready; ++attempt) {
    ready = Cleanup::processUsesPrefix(pid, prefix, Cleanup::processOpenFileNames);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const bool elsewhere = Cleanup::processUsesPrefix(pid, temp / "other", Cleanup::processOpenFileNames);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  WineTestKit::stopServer(prefix);
  EXPECT_TRUE(ready);
  EXPECT_FALSE(elsewhere);
}
