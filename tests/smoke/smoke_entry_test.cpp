// The smoke entry as a child process: the application itself for the refusal and the
// missing runtime, and a program whose main() begins the same way for the values that
// must not switch the mode on.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/ChildProcess.h"
#include "core/AppPaths.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  // Stays -1 unless a child has really ended, so an outcome that was never filled in matches
  // neither 0, 1 nor 2.
  int status = -1;
  std::string standardOutput;
  std::string standardError;
};

// `program` with this process's environment (its fresh home) less every smoke variable,
// plus `variables`.
Outcome runWith(const fs::path& program, const std::map<std::string, std::string>& variables) {
  auto environment = kelmar::ChildProcess::currentEnvironment();
  // Settings from the shell that runs the tests would otherwise decide the outcome. Without the
  // two display variables the child is also independent of the desktop session it is started from.
  std::erase_if(environment, [](const auto& entry) {
    return entry.first.starts_with("KELMAR_SMOKE_") || entry.first.starts_with("KELMAR_ENABLE_") ||
           entry.first.starts_with("KELMAR_ALLOW_") || entry.first == "KELMAR_STEAM_BASELINE_ROOT" ||
           entry.first == "DISPLAY" || entry.first == "WAYLAND_DISPLAY";
  });
  // Added after the removal, so a test can set the very names that were just cleared.
  for (const auto& [name, value] : variables) environment[name] = value;
  kelmar::ChildProcess::Options options;
  options.executable = program;
  options.environment = environment;
  options.standardOutput = kelmar::ChildProcess::Stream::capture();
  options.standardError = kelmar::ChildProcess::Stream::capture();
  auto child = kelmar::ChildProcess::start(options);
  // The exit is awaited before the captured streams are read, so both texts are complete when they
  // are returned.
  const auto exit = child.wait();
  // A child ended by a signal has no exit status of its own, and comparing its code would mean
  // nothing.
  EXPECT_FALSE(exit.signalled);
  return {exit.code, child.standardOutput(), child.standardError()};
}

fs::path application() { return kelmar::testing::binaryDir() / "src/app/kelmar"; }
fs::path probe() { return kelmar::testing::binaryDir() / "tests/smoke/smoke_entry_probe"; }

TEST(SmokeEntry, TheSwitchAloneIsRefusedWithStatusTwo) {
  // The permission for production is given but the one for real Steam is not, and the first does
  // not stand in for the second.
  const auto outcome = runWith(application(), {{"KELMAR_ENABLE_STEAM_GATEWAY_SMOKE", "1"},
                                               {"KELMAR_SMOKE_ENV", "dev"},
                                               {"KELMAR_ALLOW_PROD_STEAM_SMOKE", "1"}});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.standardError, "Steam Gateway smoke refused: real Steam authorization is missing\n");
  EXPECT_EQ(outcome.standardOutput, "");
}

TEST(SmokeEntry, AMissingRuntimeWithoutPreparingFailsWithItsReport) {
  kelmar::testing::TempDir temp;
  // Neither directory exists yet, so the run has to create the whole path before it can write its
  // report.
  const fs::path report = temp / "reports/deep/result.json";
  const auto outcome = runWith(application(), {{"KELMAR_ENABLE_STEAM_GATEWAY_SMOKE", "1"},
                                               {"KELMAR_ALLOW_REAL_STEAM_SMOKE", "1"},
                                               {"KELMAR_SMOKE_PREPARE_IF_MISSING", "0"},
                                               {"KELMAR_SMOKE_REPORT_PATH", report.string()}});
  // Stops here on another status, because the report read below may then not exist.
  ASSERT_EQ(outcome.status, 1) << outcome.standardError;
  EXPECT_EQ(outcome.standardError,
            "Steam Gateway smoke failed: Steam Baseline runtime is missing and prepare-if-missing is disabled\n");
  EXPECT_EQ(outcome.standardOutput, "");
  const auto document = nlohmann::json::parse(kelmar::testing::readFile(report));
  EXPECT_EQ(document["status"], "failed");
  EXPECT_EQ(document["failure"], "Steam Baseline runtime is missing and prepare-if-missing is disabled");
  ASSERT_EQ(document["steps"].size(), 1u);
  EXPECT_EQ(document["steps"][0]["name"], "runtime");
  EXPECT_EQ(document["steps"][0]["status"], "missing");
  const std::string searched = document["steps"][0]["details"]["searched"];
  EXPECT_NE(searched.find("steam-baseline"), std::string::npos) << searched;
  // Lists with nothing in them are written as empty arrays, whereas the runtime and the prefix,
  // which were never determined, are left out of the document altogether. A reader of the report
  // has to expect both forms.
  EXPECT_EQ(document["launches"], nlohmann::json::array());
  EXPECT_EQ(document["lingeringProcesses"], nlohmann::json::array());
  EXPECT_FALSE(document.contains("runtime"));
  EXPECT_FALSE(document.contains("prefixPath"));
  EXPECT_TRUE(document.contains("endedAt"));
}

// A home where Kelmar runs (its instance lock held) is never driven: the run is refused
// before it touches anything, in the form of the guard's refusals.
TEST(SmokeEntry, AHomeWhereKelmarRunsRefusesTheRunWithStatusTwo) {
  // The child inherits this process's home, so both work out the same path; with another home the
  // lock would not stand in its way.
  const fs::path lock = kelmar::core::AppPaths::root() / "instance.lock";
  // `O_CLOEXEC` keeps the descriptor out of the child. An inherited copy would share this lock,
  // which would then last until the child had closed it too.
  const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  // `LOCK_NB` makes the test fail at once if something else holds the lock, instead of waiting for
  // it.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  kelmar::testing::TempDir temp;
  const fs::path report = temp / "result.json";
  const auto outcome = runWith(application(), {{"KELMAR_ENABLE_STEAM_GATEWAY_SMOKE", "1"},
                                               {"KELMAR_ALLOW_REAL_STEAM_SMOKE", "1"},
                                               {"KELMAR_SMOKE_PREPARE_IF_MISSING", "0"},
                                               {"KELMAR_SMOKE_REPORT_PATH", report.string()}});
  ::close(held);
  EXPECT_EQ(outcome.status, 2) << outcome.standardError;
  EXPECT_EQ(outcome.standardError, "Steam Gateway smoke refused: another Kelmar holds " + lock.string() + "\n");
  // The run was allowed and had a report path, so the missing file shows that the refusal comes
  // before any report is written.
  EXPECT_FALSE(fs::exists(report));
}

TEST(SmokeEntry, OnlyExactlyOneSwitchesTheModeOn) {
  // "01" and "1 " would both pass as 1 if the value were read as a number; the switch compares the
  // text exactly.
  for (const char* value : {"true", "01", "1 ", "", "0"}) {
    SCOPED_TRACE(std::string("\"") + value + "\"");
    const auto outcome = runWith(probe(), {{"KELMAR_ENABLE_STEAM_GATEWAY_SMOKE", value}});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.standardOutput, "started normally\n");
    EXPECT_EQ(outcome.standardError, "");
  }
  const auto off = runWith(probe(), {});
  EXPECT_EQ(off.standardOutput, "started normally\n");
  // Any refusal reason, not just the first row's, ends with status 2 before the start.
  const auto refused = runWith(probe(), {{"KELMAR_ENABLE_STEAM_GATEWAY_SMOKE", "1"},
                                         {"KELMAR_ALLOW_REAL_STEAM_SMOKE", "1"},
                                         {"KELMAR_SMOKE_ENV", "Prod"}});
  EXPECT_EQ(refused.status, 2);
  // The line that the probe prints after the entry is missing, so the entry ended the process and
  // did not return.
  EXPECT_EQ(refused.standardOutput, "");
  // The refused value is repeated as it was given, with its capital letter.
  EXPECT_EQ(refused.standardError, "Steam Gateway smoke refused: invalid smoke environment: Prod\n");
}

}  // namespace
