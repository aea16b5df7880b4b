// The mingw-w64 pipeline end to end: console-check.exe, built for each architecture by
// the same CMake run, runs under Debian's Wine in a copy of the template prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace WineTestKit = kelmar::testing::WineTestKit;
using kelmar::testing::TempDir;

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::string lowercase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

struct Invocation {
  std::vector<std::string> arguments;  // after the program
  int expectedStatus;
};

class ConsoleCheckUnderWine : public ::testing::TestWithParam<std::string> {};

TEST_P(ConsoleCheckUnderWine, PrintsArchitectureAndArgumentsAndExitsWithTheGivenStatus) {
  const std::string arch = GetParam();
  if (arch == "i686") KELMAR_SKIP_WITHOUT_32BIT_HOST();
  const auto program = WineTestKit::windowsFixtureDir(arch) / "console-check.exe";
  ASSERT_TRUE(std::filesystem::is_regular_file(program)) << program;

  TempDir temp;
  const auto prefix = temp / "prefix";
  WineTestKit::copyTemplatePrefix(prefix);

  const std::vector<Invocation> invocations = {
      {{}, 0},
      {{"--exit=42", "two words", "quote\"d", "", "ünïcødé ✓"}, 42},
      {{"first", "--exit=255"}, 255},
      {{"--exit=seven"}, 2},
  };
  for (const auto& invocation : invocations) {
    std::vector<std::string> command{program.string()};
    command.insert(command.end(), invocation.arguments.begin(), invocation.arguments.end());
    const auto result = WineTestKit::runWine(prefix, command);
    SCOPED_TRACE("arguments: " + std::to_string(invocation.arguments.size()) + "\nstdout:\n" + result.standardOutput +
                 "\nstderr:\n" + result.standardError);

    EXPECT_EQ(result.exitStatus, invocation.expectedStatus);
    // A copy that Wine thought out of date would be updated (slowly) on every test.
    EXPECT_EQ(result.standardError.find("has been updated"), std::string::npos);

    const auto out = lines(result.standardOutput);
    ASSERT_EQ(out.size(), 3 + command.size());
    EXPECT_EQ(out[0], "arch=" + arch);
    EXPECT_EQ(out[1], arch == "i686" ? "wow64=1" : "wow64=0");
    EXPECT_EQ(out[2], "argc=" + std::to_string(command.size()));
    // Wine hands the program the Windows form of the path it was started with.
    EXPECT_TRUE(out[3].rfind("argv[0]=", 0) == 0) << out[3];
    EXPECT_TRUE(lowercase(out[3]).ends_with("\\console-check.exe")) << out[3];
    for (size_t i = 1; i < command.size(); ++i) {
      EXPECT_EQ(out[3 + i], "argv[" + std::to_string(i) + "]=" + command[i]);
    }
  }

  WineTestKit::stopServer(prefix);
}

INSTANTIATE_TEST_SUITE_P(Architectures, ConsoleCheckUnderWine, ::testing::Values("x86_64", "i686"),
                         [](const auto& info) { return info.param; });

}  // namespace
