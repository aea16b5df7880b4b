// The Wine operations against Debian's Wine through the stand-in runtime, each test in
// its own copy of the template prefix.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "core/WineError.h"
#include "core/WineRegistryFile.h"
#include "core/WineRegistrySnapshot.h"
#include "support/FixedWineRuntime.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::core {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
using WineRegistryFile::Section;

const std::string kWineTestKey = "HKEY_CURRENT_USER\\Software\\Kelmar\\WineTest";

class WineBottle : public ::testing::Test {
 protected:
  Kit::RunLogs wineLogs{kelmar::core::AppPaths::logsDir()};
  const std::string id = "wine-test";
  fs::path prefix;
  RuntimeLocator runtime{Kit::standInRuntimeRoot(), RuntimeManifest::runtime01()};

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    prefix = BottleManager::bottleURL(id);
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
  }
  void TearDown() override { Kit::stopServer(prefix); }

  std::vector<std::string> capture(const std::string& key) {
    const auto snapshots = WineRegistrySnapshot::capture({key}, std::nullopt, false, [&](const std::string& path) {
      return WineRunner::exportRegistryKey(path, id, runtime);
    });
    return snapshots.at(0).valueLines.value_or(std::vector<std::string>{"<absent>"});
  }
  std::map<std::string, std::string> values(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> out;
    for (const auto& line : lines) {
      if (auto value = WineRegistrySnapshot::valueOfLine(line)) out[value->first] = value->second;
    }
    return out;
  }
};

TEST_F(WineBottle, RunReturnsTheWindowsProgramsStatus) {
  EXPECT_EQ(WineRunner::run(id, {"cmd", "/c", "exit", "3"}, runtime, false, WineRunner::CommandPurpose::standard), 3)
      << wineLogs;
  EXPECT_EQ(WineRunner::run(id, {"cmd", "/c", "exit", "0"}, runtime, false, WineRunner::CommandPurpose::maintenance),
            0) << wineLogs;
  EXPECT_EQ(WineRunner::updatePrefix(id, runtime), 0) << wineLogs;
  EXPECT_EQ(WineRunner::initializePrefix(id, runtime), 0) << wineLogs;
}

// An installer that never exits, run for real in the bottle, ends at its (shortened)
// limit as a time-out.
TEST_F(WineBottle, AHungInstallerEndsAtItsLimitAsATimeOut) {
  const fs::path folder = prefix / "drive_c" / "hung";
  fs::create_directories(folder);
  fs::copy_file(Kit::windowsFixtureDir("x86_64") / "DXSETUP.exe", folder / "DXSETUP.exe");
  std::ofstream(folder / "dxsetup-hang").flush();
  WineRunner::ScopedTimeLimit shortened(WineRunner::RunKind::installer, 8);
  try {
    WineRunner::run(id, {"C:\\hung\\DXSETUP.exe", "/silent"}, runtime, false, WineRunner::CommandPurpose::maintenance);
    FAIL() << "the installer finished";
  } catch (const WineError& error) {
    EXPECT_EQ(error, WineError::timedOut("wine DXSETUP.exe /silent", 8));
  }
}

TEST_F(WineBottle, ImportedValuesComeBackThroughExportAndSnapshot) {
  const std::string tricky = "C:\\Games\\\"Quoted\" é";
  const std::string text = WineRegistryFile::content({Section{
      kWineTestKey,
      {WineRegistryValue("Path", tricky), WineRegistryValue::dword("LogPixels", 192),
       WineRegistryValue::multiString("Routes", {"C:\\G=dxmt", "D:\\H=d3dmetal"}), WineRegistryValue("", "unnamed")}}});
  ASSERT_EQ(WineRunner::importRegistryContent(text, id, runtime), 0) << wineLogs;

  // Read back by Wine's own tool, independently of the export below.
  const auto query = Kit::runWine(prefix, {"reg", "query", kWineTestKey, "/v", "LogPixels"});
  EXPECT_EQ(query.exitStatus, 0) << query.standardError;
  EXPECT_NE(query.standardOutput.find("0xc0"), std::string::npos) << query.standardOutput;

  const auto exported = WineRunner::exportRegistryKey(kWineTestKey, id, runtime);
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u) << *exported;

  const auto byName = values(capture(kWineTestKey));
  EXPECT_EQ(byName.at("Path"), "\"" + WineRegistryFile::escape(tricky) + "\"");
  EXPECT_EQ(byName.at("LogPixels"), "dword:000000c0");
  EXPECT_EQ(byName.at("Routes").rfind("hex(7):43,00,3a,00,5c,00,47,00", 0), 0u) << byName.at("Routes");
  EXPECT_EQ(byName.at(""), "\"unnamed\"");
}

TEST_F(WineBottle, SnapshotsPutKeysAndValuesBack) {
  ASSERT_EQ(WineRunner::importRegistryContent(
                WineRegistryFile::content({Section{kWineTestKey,
                                                   {WineRegistryValue("Keep", "1"), WineRegistryValue("Own", "2"),
                                                    WineRegistryValue::multiString("Long", {std::string(80, 'x')})}}}),
                id, runtime),
            0) << wineLogs;
  const auto before = capture(kWineTestKey);
  ASSERT_EQ(values(before).size(), 3u);

  // Changed, added and deleted values, then the whole key put back.
  ASSERT_EQ(WineRunner::importRegistryContent(
                WineRegistryFile::content({Section{kWineTestKey,
                                                   {WineRegistryValue("Keep", "changed"), WineRegistryValue("New", "3"),
                                                    WineRegistryValue::deleting("Long")}}}),
                id, runtime),
            0) << wineLogs;
  ASSERT_EQ(WineRunner::importRegistryContent(WineRegistryFile::restoreContent({{kWineTestKey, before}}), id, runtime), 0)
      << wineLogs;
  EXPECT_EQ(capture(kWineTestKey), before);

  // Only the owned value put back; the rest of the key stays as it is now.
  ASSERT_EQ(WineRunner::importRegistryContent(
                WineRegistryFile::content(
                    {Section{kWineTestKey, {WineRegistryValue("Own", "changed"), WineRegistryValue("Keep", "x")}}}),
                id, runtime),
            0) << wineLogs;
  ASSERT_EQ(
      WineRunner::importRegistryContent(WineRegistryFile::restoreValuesContent({kWineTestKey, before}, {"OWN"}), id, runtime),
      0) << wineLogs;
  const auto after = values(capture(kWineTestKey));
  EXPECT_EQ(after.at("Own"), "\"2\"");
  EXPECT_EQ(after.at("Keep"), "\"x\"");
}

TEST_F(WineBottle, MissingKeyIsAbsent) {
  const std::string missing = kWineTestKey + "\\Missing";
  {
    // reg answers a missing key with a message of its own (never silent): the export
    // takes that answer as it is. It runs once more only where Wine's own line of a
    // process that failed before it ran stands in the log (under load a process of the
    // session can print one beside reg's answer), never for reg's answer alone.
    Kit::RunLogs exportLogs{AppPaths::logsDir()};
    EXPECT_EQ(WineRunner::exportRegistryKey(missing, id, runtime), std::nullopt);
    const std::string logs = exportLogs.newLogs();
    EXPECT_NE(logs.find("argv=reg export " + missing + " "), std::string::npos) << logs;
    if (logs.find("runs once more") != std::string::npos) {
      EXPECT_TRUE(logs.find("failed to map the shared user data") != std::string::npos ||
                  logs.find("wine client error:") != std::string::npos)
          << logs;
    }
  }
  EXPECT_EQ(capture(missing), std::vector<std::string>{"<absent>"});
  // Putting the absent key back deletes what appeared since.
  ASSERT_EQ(WineRunner::importRegistryContent(
                WineRegistryFile::content({Section{missing, {WineRegistryValue("v", "1")}}}), id, runtime),
            0) << wineLogs;
  ASSERT_TRUE(WineRunner::exportRegistryKey(missing, id, runtime));
  ASSERT_EQ(WineRunner::importRegistryContent(WineRegistryFile::restoreContent({{missing, std::nullopt}}), id, runtime),
            0) << wineLogs;
  EXPECT_EQ(WineRunner::exportRegistryKey(missing, id, runtime), std::nullopt);
}

// Under load Debian's Wine has now and then ended a command with status 1 and not a
// word. Here a `wine` in front of the runtime's ends the first runs so, as the file
// beside it says, and runs the real one after: an export takes only reg's own answer,
// from its second run, and a second silent run is a failure, never a missing key.
TEST_F(WineBottle, AnExportThatEndedWithoutAWordIsNotAMissingKey) {
  ASSERT_EQ(WineRunner::importRegistryContent(
                WineRegistryFile::content({Section{kWineTestKey, {WineRegistryValue::dword("Kept", 5)}}}), id, runtime),
            0) << wineLogs;
  kelmar::testing::TempDir temp;
  const fs::path silentRuns = temp / "silent-runs";
  const fs::path wine = temp / "wine";
  kelmar::testing::writeFile(wine, "#!/bin/sh\n"
                                   "n=$(cat '" + silentRuns.string() + "')\n"
                                   "echo $((n - 1)) > '" + silentRuns.string() + "'\n"
                                   "if [ \"$n\" -gt 0 ]; then exit 1; fi\n"
                                   "exec '" + Kit::wineBinary().string() + "' \"$@\"\n");
  ASSERT_EQ(::chmod(wine.c_str(), 0755), 0);
  const kelmar::testing::FixedWineRuntime silentFirst(wine);
  const std::string missing = kWineTestKey + "\\Missing";

  const struct {
    const char* name;
    std::string key;
    int silent;
    std::optional<std::string> holds;  // absent: the key reads as absent
    bool fails;
  } cases[] = {
      {"an existing key", kWineTestKey, 1, "\"Kept\"=dword:00000005", false},
      {"a missing key", missing, 1, std::nullopt, false},
      {"two silent runs", kWineTestKey, 2, std::nullopt, true},
      {"two silent runs for a missing key", missing, 2, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kelmar::testing::writeFile(silentRuns, std::to_string(c.silent));
    if (c.fails) {
      try {
        WineRunner::exportRegistryKey(c.key, id, silentFirst);
        ADD_FAILURE() << "no failure" << wineLogs;
      } catch (const WineError& error) {
        EXPECT_EQ(error, WineError::registryExportFailed(c.key, 1));
      }
    } else {
      const auto exported = WineRunner::exportRegistryKey(c.key, id, silentFirst);
      EXPECT_EQ(exported.has_value(), c.holds.has_value()) << wineLogs;
      if (exported && c.holds) {
        EXPECT_NE(exported->find(*c.holds), std::string::npos) << *exported;
      }
    }
    // Every silent run came, and the export ran no more after its failure; a run of the
    // real wine may run once more itself, when its server ended as it connected.
    const int left = std::stoi(kelmar::testing::readFile(silentRuns));
    if (c.fails) {
      EXPECT_EQ(left, 0);
    } else {
      EXPECT_LE(left, -1);
    }
  }
}

// Whether a wineserver serves `prefix`: its working folder is the prefix's server
// folder, "server-<device>-<inode>" (in hexadecimal) under Wine's temporary folder.
bool serverRuns(const fs::path& prefix) {
  struct stat info {};
  if (::stat(prefix.c_str(), &info) != 0) return false;
  char name[96];
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::error_code linkError;
    if (fs::read_symlink(entry.path() / "cwd", linkError).filename() == name) return true;
  }
  return false;
}

// Whether the Windows program `name` (as in "ping") runs in `prefix`: its argv[0] is
// the name or a Windows path ending in "\\<name>.exe", and its environment names the
// prefix.
bool windowsProgramRuns(const fs::path& prefix, const std::string& name) {
  const std::string wanted = "WINEPREFIX=" + prefix.string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string commandLine, environment;
    try {
      commandLine = kelmar::testing::readFile(entry.path() / "cmdline");
      environment = kelmar::testing::readFile(entry.path() / "environ");
    } catch (...) {
      continue;
    }
    std::string argv0 = commandLine.substr(0, commandLine.find('\0'));
    for (char& ch : argv0) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string suffix = "\\" + name + ".exe";
    const bool named =
        argv0 == name || argv0 == name + ".exe" ||
        (argv0.size() > suffix.size() && argv0.compare(argv0.size() - suffix.size(), suffix.size(), suffix) == 0);
    if (!named) continue;
    environment.insert(0, 1, '\0');
    if (environment.find(std::string(1, '\0') + wanted + std::string(1, '\0')) != std::string::npos) return true;
  }
  return false;
}

TEST_F(WineBottle, KillServerIsConfirmedByWait) {
  // A program that runs on keeps the server up until the server is told to go.
  std::exception_ptr runError;
  std::jthread running([&] {
    try {
      WineRunner::run(id, {"cmd", "/c", "ping", "-n", "30", "127.0.0.1"}, runtime, false,
                      WineRunner::CommandPurpose::standard);
    } catch (...) {
      runError = std::current_exception();
    }
  });
  for (int i = 0; i < 600 && !windowsProgramRuns(prefix, "ping"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(windowsProgramRuns(prefix, "ping"));
  ASSERT_TRUE(serverRuns(prefix));

  EXPECT_NO_THROW(WineRunner::killServer(id, runtime, 12, std::nullopt));
  EXPECT_FALSE(serverRuns(prefix));
  EXPECT_FALSE(windowsProgramRuns(prefix, "ping"));  // the server took its processes with it
  running.join();
  EXPECT_FALSE(runError) << localizedDescription(runError);

  EXPECT_NO_THROW(WineRunner::stopServer(id, runtime, 12));
}

// wineserver ends on its own a few seconds after its last client, and a client that
// connects just then is dropped before anything ran. Here the server of the bottle is
// made to end that way at the command's first start (and, where `drops` says so, at its
// second): the operation gives the program's own answer, or today's answer to a failure
// when the second start is dropped too.
TEST_F(WineBottle, ACommandWhoseServerEndedAsItConnectedRunsOnceMore) {
  ASSERT_EQ(WineRunner::importRegistryContent(
                WineRegistryFile::content({Section{kWineTestKey, {WineRegistryValue::dword("Before", 1)}}}), id, runtime),
            0) << wineLogs;
  const auto valueOf = [&](const std::string& name) { return values(capture(kWineTestKey))[name]; };
  const struct {
    const char* name;
    int drops;
    std::function<void()> operation;
    int starts;
  } cases[] = {
      {"an export of an existing key", 1,
       [&] {
         const auto exported = WineRunner::exportRegistryKey(kWineTestKey, id, runtime);
         ASSERT_TRUE(exported) << "the key read as absent";
         EXPECT_NE(exported->find("\"Before\"=dword:00000001"), std::string::npos) << *exported;
       },
       2},
      {"an import", 1,
       [&] {
         EXPECT_EQ(WineRunner::importRegistryContent(
                       WineRegistryFile::content({Section{kWineTestKey, {WineRegistryValue::dword("After", 2)}}}), id, runtime),
                   0) << wineLogs;
       },
       2},
      {"a maintenance program", 1,
       [&] {
         EXPECT_EQ(WineRunner::runMaintenance(id, {"cmd", "/c", "exit", "4"}, runtime, std::nullopt), 4)
             << wineLogs;
       },
       2},
      {"a maintenance program dropped twice", 2,
       [&] {
         EXPECT_EQ(WineRunner::runMaintenance(id, {"cmd", "/c", "exit", "4"}, runtime, std::nullopt), 1)
             << wineLogs;
       },
       2},
      {"a program's own status 1", 0,
       [&] {
         EXPECT_EQ(WineRunner::runMaintenance(id, {"cmd", "/c", "exit", "1"}, runtime, std::nullopt), 1)
             << wineLogs;
       },
       1},
  };
  // A start that Wine itself ended before the command ran (its process could not map
  // the data it shares with its server, which a loaded machine now and then meets) is
  // run once more too, with a note in the run's log: such starts come on top.
  const std::string unmappedNote = "# Wine could not map the data it shares with its server; the command runs once more\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Kit::stopServer(prefix);
    (void)wineLogs.newLogs();
    int starts = 0;
    std::vector<std::unique_ptr<Kit::ServerEndsAtNextConnect>> ends;
    {
      WineRunner::ScopedBeforeStart hook([&] {
        if (starts++ < c.drops) ends.push_back(std::make_unique<Kit::ServerEndsAtNextConnect>(prefix));
      });
      c.operation();
    }
    const std::string logs = wineLogs.newLogs();
    EXPECT_EQ(starts, c.starts + static_cast<int>(kelmar::testing::occurrences(logs, unmappedNote))) << logs;
    for (auto& end : ends) EXPECT_TRUE(end->waitForDroppedClient(std::chrono::milliseconds(0)));
  }
  EXPECT_EQ(valueOf("After"), "dword:00000002");
}

}  // namespace
}  // namespace kelmar::core
