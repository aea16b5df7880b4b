// scripts/bench stops each program at the time limit its header states, and counts a
// program that states none as missed: every program states one, in the form the script
// reads ("// Time limit in scripts/bench: N s", its first such line). Every program also
// states how bench.spoiled_checks spoils its check ("// Spoiled in bench.spoiled_checks:
// <how> [VARIABLE=value ...]"): a program without that row could meet its goals over a
// wrong answer unseen. And every program compares what it times with an expectation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(BenchTimeLimits, EveryProgramStatesItsLimitAsTheScriptReadsIt) {
  const std::regex limit(R"(^// Time limit in scripts/bench: ([0-9]+) s.*)");
  std::vector<std::string> programs;
  for (const auto& entry : std::filesystem::directory_iterator(KELMAR_BENCH_SOURCES)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with("_bench.cpp")) continue;
    programs.push_back(name);
    std::ifstream in(entry.path());
    std::string line;
    long seconds = 0;
    while (std::getline(in, line)) {
      if (std::smatch found; std::regex_match(line, found, limit)) {
        seconds = std::stol(found[1]);
        break;
      }
    }
    EXPECT_GT(seconds, 0) << name << " states no time limit";
  }
  EXPECT_GT(programs.size(), 20u);
}

TEST(BenchSpoiledChecks, EveryProgramStatesItsRow) {
  const std::regex row(R"(^// Spoiled in bench\.spoiled_checks: ([a-z][a-z-]*)((?: [A-Z_]+=[^ ]+)*)$)");
  const std::regex spoiledAs(R"re(spoiled\("([a-z-]+)"\))re");
  // A fixture's header may do the spoiling for the programs that share it.
  std::string headers;
  for (const auto& entry : std::filesystem::directory_iterator(KELMAR_BENCH_SOURCES)) {
    if (entry.path().extension() != ".h") continue;
    std::ifstream in(entry.path());
    headers.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::size_t programs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KELMAR_BENCH_SOURCES)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with("_bench.cpp")) continue;
    ++programs;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string searched = text + headers;
    std::string how;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (std::smatch found; std::regex_match(line, found, row)) {
        how = found[1];
        break;
      }
    }
    if (how.empty()) {
      ADD_FAILURE() << name << " states no row of bench.spoiled_checks";
      continue;
    }
    // The way it names is one the program spoils (in its own source, or a fixture's).
    bool spoils = false;
    for (std::sregex_iterator it(searched.begin(), searched.end(), spoiledAs), end; it != end && !spoils; ++it)
      spoils = (*it)[1] == how;
    EXPECT_TRUE(spoils) << name << " names \"" << how << "\" but never asks spoiled(\"" << how << "\")";
  }
  EXPECT_GT(programs, 20u);
}

// A timed call hands its answer to the fixture's expectation (GoalLines.h expectAnswer,
// expectHolds): a program whose source compares none times answers nobody looked at.
TEST(BenchExpectations, EveryProgramComparesItsTimedAnswer) {
  const std::regex compares(R"(kelmar::bench::expect(Answer|Holds)\()");
  std::size_t programs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KELMAR_BENCH_SOURCES)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with("_bench.cpp")) continue;
    ++programs;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(std::regex_search(text, compares)) << name << " compares no timed answer with its expectation";
  }
  EXPECT_GT(programs, 20u);
}

}  // namespace
