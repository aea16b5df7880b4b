// The log scanner over a real Wine log: a mingw-built game stand-in dies of an
// unhandled page fault under Debian's Wine with the process-id and exception channels
// on, and the scanner proves the fault's owner from the debugger-start trace line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "base/ChildProcess.h"
#include "evidence/SteamGameLogEvidenceScanner.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::evidence {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace Scanner = SteamGameLogEvidenceScanner;

struct FaultingRun {
  std::int32_t processID = 0;
  std::string log;  // Wine's debug output, as a session log holds it
};

FaultingRun runFaultingGame(const fs::path& prefix) {
  const fs::path program = Kit::windowsFixtureDir("x86_64") / "faulting-game.exe";
  EXPECT_TRUE(fs::is_regular_file(program)) << program;
  ChildProcess::Options options;
  options.executable = Kit::wineBinary();
  options.arguments = {program.string()};
  auto environment = ChildProcess::currentEnvironment();
  environment["WINEPREFIX"] = prefix.string();
  environment["WINEDEBUG"] = "+pid,+seh";
  environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  environment.erase("DISPLAY");  // the debugger then reports in text and ends
  options.environment = environment;
  options.standardOutput = ChildProcess::Stream::capture();
  options.standardError = ChildProcess::Stream::capture();
  ChildProcess child = ChildProcess::start(options);
  const auto exit = child.waitFor(std::chrono::seconds(300));
  if (!exit) child.terminate(std::chrono::seconds(0));
  EXPECT_TRUE(exit) << "the faulting game did not end";

  FaultingRun run;
  run.log = child.standardError();
  std::smatch pid;
  const std::string out = child.standardOutput();
  if (std::regex_search(out, pid, std::regex("faulting-game pid=([0-9]+)")))
    run.processID = static_cast<std::int32_t>(std::stol(pid[1]));
  return run;
}

TEST(SteamGameLogEvidenceWine, AnUnhandledPageFaultIsProvenAndCounted) {
  kelmar::testing::TempDir temp;
  const fs::path prefix = temp / "prefix";
  Kit::copyTemplatePrefix(prefix);
  const auto run = runFaultingGame(prefix);
  Kit::stopServer(prefix);
  ASSERT_NE(run.processID, 0) << run.log;
  SCOPED_TRACE("log:\n" + run.log.substr(0, 20000));

  // The log carries what the rules need: the fault line with its thread, and the
  // debugger-start trace line of that thread with the process id.
  const auto lines = Scanner::lines(run.log);
  const auto fault = std::find_if(lines.begin(), lines.end(),
                                  [](std::string_view l) { return l.starts_with("wine: Unhandled page fault"); });
  ASSERT_NE(fault, lines.end());
  const auto index = static_cast<std::size_t>(fault - lines.begin());
  EXPECT_EQ(Scanner::unhandledPageFaultOwner(index, lines), run.processID);

  const diagnostics::DiagnosticsRedactor redactor(temp.path().string(), "");
  const auto evidence = Scanner::evidence(run.log, {run.processID, run.processID + 4}, redactor);
  ASSERT_EQ(evidence.count(run.processID), 1u);
  const auto& e = evidence.at(run.processID);
  EXPECT_GE(e.hardErrorCount, 1);
  EXPECT_LE(e.excerpt.size(), Scanner::kExcerptLineLimit);
  EXPECT_TRUE(std::any_of(e.excerpt.begin(), e.excerpt.end(),
                          [](const std::string& l) { return l.starts_with("wine: Unhandled page fault"); }));
  // The prefix lies under the redactor's home folder, so no excerpt line names it.
  for (const auto& line : e.excerpt) EXPECT_EQ(line.find(temp.path().string()), std::string::npos) << line;
  // Other processes of the log (the debugger) are not listed, so they get nothing.
  EXPECT_EQ(evidence.size(), 1u);
}

}  // namespace
}  // namespace kelmar::evidence
