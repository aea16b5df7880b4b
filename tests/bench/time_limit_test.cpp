// scripts/bench stops each program at the time limit its header states, and counts a
// program that states none as missed: every program states one, in the form the script
// reads ("// Time limit in scripts/bench: N s", its first such line).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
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

}  // namespace
