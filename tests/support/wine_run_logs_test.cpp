// The Wine kit's RunLogs, which a failed Wine test prints: only the logs of the runs
// since it was made, each once, in the order the runs ended, a flooding log cut to its
// start and its end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace {

namespace fs = std::filesystem;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using kelmar::testing::WineTestKit::RunLogs;

std::string streamed(const RunLogs& logs) {
  std::ostringstream out;
  out << logs;
  return out.str();
}

// A log whose last write was `secondsAgo` ago.
void writeLog(const fs::path& path, const std::string& text, int secondsAgo) {
  writeFile(path, text);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

TEST(WineRunLogs, ShowEachNewRunOnceInTheOrderTheRunsEnded) {
  TempDir logs;
  writeLog(logs / "20261220T070000Z-bottle-00000000.log", "before the test\n", 60);
  const RunLogs runs(logs.path());
  // Within one second the names do not tell which run ended first.
  writeLog(logs / "20261220T070100Z-bottle-AAAAAAAA.log", "reg export\n", 1);
  writeLog(logs / "20261220T070100Z-bottle-BBBBBBBB.log", "reg import\nwine: failed\n", 2);
  writeFile(logs / "KelmarLog.txt", "not a run log\n");

  const std::string first = streamed(runs);
  EXPECT_EQ(first.find("before the test"), std::string::npos) << first;
  EXPECT_EQ(first.find("not a run log"), std::string::npos) << first;
  const size_t import = first.find("--- run log 20261220T070100Z-bottle-BBBBBBBB.log\nreg import\nwine: failed\n");
  const size_t exported = first.find("--- run log 20261220T070100Z-bottle-AAAAAAAA.log\nreg export\n");
  ASSERT_NE(import, std::string::npos) << first;
  ASSERT_NE(exported, std::string::npos) << first;
  EXPECT_LT(import, exported) << first;

  // A later failure shows only what ran after the one before it.
  EXPECT_NE(streamed(runs).find("no Wine run log written"), std::string::npos);
  writeLog(logs / "20261220T070200Z-bottle-CCCCCCCC.log", "wineboot -k\n", 0);
  const std::string next = streamed(runs);
  EXPECT_NE(next.find("wineboot -k"), std::string::npos) << next;
  EXPECT_EQ(next.find("reg import"), std::string::npos) << next;
}

TEST(WineRunLogs, AFloodingLogKeepsItsStartAndItsEnd) {
  TempDir logs;
  const RunLogs runs(logs.path());
  const std::string header = "# Kelmar Wine invocation\nprogram=reg\n";
  const std::string tail = "wine client error:0: write: Broken pipe\n";
  writeFile(logs / "20261220T070000Z-bottle-00000000.log",
            header + std::string(200 * 1024, 'x') + "\n" + tail);
  const std::string text = streamed(runs);
  EXPECT_NE(text.find(header), std::string::npos);
  EXPECT_NE(text.find("bytes left out"), std::string::npos);
  EXPECT_TRUE(text.ends_with(tail)) << text.substr(text.size() - 200);
  EXPECT_LT(text.size(), 20u * 1024);
}

}  // namespace
