// The stand-in runtime's Wine loader (scripts/stand-in-wine): what it hands Debian's
// loader for each kind of command, and how it starts it. The script runs as it stands
// but for its loader, which here is a recorder of the arguments it was given and of
// the personality it runs with.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::testing;

namespace {

constexpr const char* kLoaderLine = "loader=/usr/lib/wine/wine64\n";

class StandInLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string script = readFile(sourceDir() / "tests/support/scripts/stand-in-wine");
    const auto at = script.find(kLoaderLine);
    ASSERT_NE(at, std::string::npos) << "the script names its loader in one line of its own";
    script.replace(at, std::string(kLoaderLine).size(), "loader=" + (temp_ / "loader").string() + "\n");
    writeExecutable(temp_ / "wine", script);
    writeExecutable(temp_ / "loader",
                    "#!/bin/sh\ncat /proc/self/personality >\"$RECORD.personality\"\n"
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"$RECORD\"\n");
    // A prefix with three of Wine's own programs in its system32 folder.
    for (const char* name : {"reg.exe", "wineboot.exe", "msiexec.exe"}) {
      writeFile(temp_ / "prefix/drive_c/windows/system32" / name, "MZ");
    }
    fs::create_directories(temp_ / "unmade");
  }

  static void writeExecutable(const fs::path& path, const std::string& text) {
    writeFile(path, text);
    fs::permissions(path, fs::perms::owner_all);
  }

  // The arguments the loader was given, one a line; the prefix is none, or a folder
  // below the test's own.
  std::string loaderArguments(const std::vector<std::string>& arguments, const std::optional<std::string>& prefix) {
    std::vector<std::string> words{(temp_ / "wine").string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment{"PATH=/usr/bin:/bin", "RECORD=" + (temp_ / "record").string()};
    if (prefix) environment.push_back("WINEPREFIX=" + (temp_ / *prefix).string());
    std::vector<char*> argv, envp;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    fs::remove(temp_ / "record");
    fs::remove(temp_ / "record.personality");
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return "(not started)";
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(ended with " + std::to_string(status) + ")";
    return readFile(temp_ / "record");
  }

  // Whether the last loader ran without address-space randomisation (the kernel's
  // ADDR_NO_RANDOMIZE, which /proc/self/personality shows in hexadecimal).
  bool loaderRanUnrandomised() {
    constexpr unsigned long kAddrNoRandomize = 0x0040000;
    const fs::path record = temp_ / "record.personality";
    return fs::exists(record) && (std::stoul(readFile(record), nullptr, 16) & kAddrNoRandomize) != 0;
  }

  TempDir temp_;
};

// Every command, whichever way it goes, starts the loader unrandomised: Debian's loader
// has no preloader, and a heap the kernel placed at random can take the page Wine maps
// its shared data at.
TEST_F(StandInLoader, RunsWinesOwnProgramsNamedAloneFromSystem32AndAllElseUnchangedEachUnrandomised) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> prefix;
    std::string loaderGets;
  };
  const Case cases[] = {
      // Wine's own programs, with their arguments as they were (spaces and quotes kept).
      {{"reg", "import", "C:\\a b\\x.reg"}, "prefix", "C:\\windows\\system32\\reg.exe\nimport\nC:\\a b\\x.reg\n"},
      {{"reg", "add", "HKCU\\A", "/d", "say \"hi\""}, "prefix",
       "C:\\windows\\system32\\reg.exe\nadd\nHKCU\\A\n/d\nsay \"hi\"\n"},
      {{"wineboot", "-k"}, "prefix", "C:\\windows\\system32\\wineboot.exe\n-k\n"},
      {{"msiexec"}, "prefix", "C:\\windows\\system32\\msiexec.exe\n"},
      // A name the prefix lacks, a name with its extension, paths and options.
      {{"notatool", "x"}, "prefix", "notatool\nx\n"},
      {{"reg.exe", "query"}, "prefix", "reg.exe\nquery\n"},
      {{"REG", "query"}, "prefix", "REG\nquery\n"},
      {{"C:\\Program Files\\Steam\\steam.exe", "-silent"}, "prefix", "C:\\Program Files\\Steam\\steam.exe\n-silent\n"},
      {{"/opt/game/game.exe"}, "prefix", "/opt/game/game.exe\n"},
      {{"system32\\reg"}, "prefix", "system32\\reg\n"},
      {{"--version"}, "prefix", "--version\n"},
      {{}, "prefix", ""},
      // No prefix named, or one that Wine has not made yet.
      {{"reg", "query"}, std::nullopt, "reg\nquery\n"},
      {{"wineboot", "--update"}, "unmade", "wineboot\n--update\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream name;
    for (const auto& word : c.arguments) name << '[' << word << ']';
    const std::string what = name.str() + " in " + c.prefix.value_or("(none)");
    EXPECT_EQ(loaderArguments(c.arguments, c.prefix), c.loaderGets) << what;
    EXPECT_TRUE(loaderRanUnrandomised()) << what;
  }
}

}  // namespace
