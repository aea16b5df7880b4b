// The mingw-w64 pipeline end to end: console-check.exe, built for each architecture by
// the same CMake run, runs under Debian's Wine in a copy of the template prefix, in the
// environment the application gives a Wine child, under each locale a caller may have.
#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/WineRunner.h"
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

struct CallerLocale {
  std::string name;
  std::map<std::string, std::string> variables;
};

// The locales the application may be started under: none (as `env -i` gives), C, C
// forced by LC_ALL over a UTF-8 LANG, C.UTF-8, and a UTF-8 language locale when the
// host has one.
std::vector<CallerLocale> callerLocales() {
  std::vector<CallerLocale> locales{{"no locale", {}},
                                    {"LANG=C", {{"LANG", "C"}}},
                                    {"LC_ALL=C over LANG=C.UTF-8", {{"LANG", "C.UTF-8"}, {"LC_ALL", "C"}}},
                                    {"LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}}};
  for (const char* name : {"en_US.UTF-8", "de_DE.UTF-8", "en_GB.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8"}) {
    if (const locale_t installed = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0))) {
      ::freelocale(installed);
      locales.push_back({std::string("LANG=") + name, {{"LANG", name}}});
      break;
    }
  }
  return locales;
}

// This process's environment without any locale variable, then `locale`'s.
kelmar::core::WineRunner::Environment callerEnvironment(const CallerLocale& locale) {
  auto environment = kelmar::core::WineRunner::currentProcessEnvironment();
  for (auto it = environment.begin(); it != environment.end();)
    it = it->first == "LANG" || it->first == "LANGUAGE" || it->first.rfind("LC_", 0) == 0 ? environment.erase(it)
                                                                                           : std::next(it);
  for (const auto& [name, value] : locale.variables) environment[name] = value;
  return environment;
}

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
  for (const auto& locale : callerLocales()) {
    SCOPED_TRACE("caller locale: " + locale.name);
    const auto environment = kelmar::core::WineRunner::wineProcessEnvironment(
        callerEnvironment(locale), {{"WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}}, prefix.string());
    for (const auto& invocation : invocations) {
      std::vector<std::string> command{program.string()};
      command.insert(command.end(), invocation.arguments.begin(), invocation.arguments.end());
      const auto result = WineTestKit::runWineWithEnvironment(command, environment);
      SCOPED_TRACE("arguments: " + std::to_string(invocation.arguments.size()) + "\nstdout:\n" + result.standardOutput +
                   "\nstderr:\n" + result.standardError);

      EXPECT_EQ(result.exitStatus, invocation.expectedStatus) << result.standardError;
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
      // Non-ASCII arguments arrive as they were given, whatever the caller's locale.
      for (size_t i = 1; i < command.size(); ++i) {
        EXPECT_EQ(out[3 + i], "argv[" + std::to_string(i) + "]=" + command[i]);
      }
    }
  }

  WineTestKit::stopServer(prefix);
}

INSTANTIATE_TEST_SUITE_P(Architectures, ConsoleCheckUnderWine, ::testing::Values("x86_64", "i686"),
                         [](const auto& info) { return info.param; });

}  // namespace
