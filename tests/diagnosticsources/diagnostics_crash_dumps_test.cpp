// Crash dump collection over dump files built byte by byte: the limits of four summaries
// and twelve examined dumps, what is skipped without counting (an empty file, a FIFO, no
// minidump), the artefact kinds and the summary document.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "MinidumpBuilder.h"
#include "TestSupport.h"
#include "diagnosticsources/DiagnosticsCrashDumps.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using RunSnapshot = history::DiagnosticsCompatibilityRunSnapshot;
using Date = diagnostics::DiagnosticsDate;

constexpr std::uint32_t kStart = 1'700'000'000;

RunSnapshot dumpRun() {
  RunSnapshot snapshot;
  snapshot.steamAppID = 4242;
  snapshot.executablePath = "C:\\Steam\\steamapps\\common\\G\\G.exe";
  snapshot.startedAt = Date(std::chrono::seconds(kStart));
  snapshot.endedAt = Date(std::chrono::seconds(kStart + 600));
  return snapshot;
}

std::string dump(const char* game, std::uint32_t created) {
  diagnostics::testdumps::Minidump built;
  built.timestamp = created;
  built.streams.push_back({6, diagnostics::testdumps::exceptionStream(0xC0000005, 0x140001000)});
  built.streams.push_back({15, diagnostics::testdumps::miscInfoStream(2, kStart + 1)});
  built.modules = {{0x140000000, 0x10000, std::string("C:\\Steam\\steamapps\\common\\") + game + "\\" + game + ".exe"}};
  return built.build();
}

// Writes the dump and dates it `age` seconds before the run's end, so newer files sort first.
fs::path place(const fs::path& path, const std::string& bytes, int age) {
  writeFile(path, bytes);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  return path;
}

TEST(DiagnosticsCrashDumps, KeepsTheFourNewestOfTheRunWithoutTruncation) {
  const TempDir dir;
  std::vector<fs::path> candidates;
  for (int i = 0; i < 20; ++i) {
    candidates.push_back(place(dir / ("crashdumps/" + std::to_string(i) + ".dmp"), dump("G", kStart + 10 + i), 100 - i));
  }
  const auto snapshot = dumpRun();
  const auto result = crashSummaries(candidates, &snapshot, nullptr, dir.path(), snapshot.endedAt.value());
  ASSERT_EQ(result.sources.size(), 4u);
  EXPECT_FALSE(result.truncated);
  EXPECT_EQ(result.unattributed, 0);
  EXPECT_GT(result.sources[0].capturedAt, result.sources[3].capturedAt);
  const auto document = nlohmann::json::parse(result.sources[0].text);
  EXPECT_EQ(document["source"], "crash-dumps");
  EXPECT_EQ(document["rawDumpUploaded"], false);
  EXPECT_EQ(document["fault"], "0xC0000005 at G.exe+0x1000");
  EXPECT_EQ(document["dumpSizeBytes"], fs::file_size(candidates[19]));
  EXPECT_EQ(document["faultingModule"], "G.exe");
  EXPECT_EQ(result.sources[0].displayName, "crash/dump");
  EXPECT_EQ(result.sources[0].destinationSubdirectory, "crash");
  EXPECT_FALSE(result.sources[0].readMetadata);
}

TEST(DiagnosticsCrashDumps, TwelveForeignDumpsExhaustTheExamination) {
  const TempDir dir;
  std::vector<fs::path> candidates;
  for (int i = 0; i < 12; ++i) candidates.push_back(place(dir / ("dumps/other" + std::to_string(i) + ".dmp"), dump("Other", kStart + 10), i));
  candidates.push_back(place(dir / "dumps/own.dmp", dump("G", kStart + 10), 50));
  const auto snapshot = dumpRun();
  const auto result = crashSummaries(candidates, &snapshot, nullptr, dir.path(), snapshot.endedAt.value());
  EXPECT_TRUE(result.sources.empty());
  EXPECT_TRUE(result.truncated);
  EXPECT_EQ(result.unattributed, 12);
}

TEST(DiagnosticsCrashDumps, SkipsWhatIsNoReadableDumpWithoutCountingIt) {
  const TempDir dir;
  fs::create_directories(dir / "dumps");
  std::vector<fs::path> candidates = {place(dir / "dumps/empty.dmp", "", 1),
                                      place(dir / "dumps/text.dmp", "not a minidump at all, just text", 2),
                                      dir / "dumps/missing.dmp", dir / "dumps/fifo.dmp"};
  ASSERT_EQ(::mkfifo((dir / "dumps/fifo.dmp").c_str(), 0600), 0);
  fs::create_directories(dir / "dumps/folder.dmp");
  candidates.push_back(dir / "dumps/folder.dmp");
  const auto snapshot = dumpRun();
  const auto result = crashSummaries(candidates, &snapshot, nullptr, dir.path(), snapshot.endedAt.value());
  EXPECT_TRUE(result.sources.empty());
  EXPECT_FALSE(result.truncated);
  EXPECT_EQ(result.unattributed, 0);
}

TEST(DiagnosticsCrashDumps, ArtefactKindsIgnoreCase) {
  EXPECT_EQ(crashArtifactKind("/b/Game/Crashpad/reports/x.dmp"), "crashpad");
  EXPECT_EQ(crashArtifactKind("/b/Game/Saved/Crashes/x.dmp"), "unreal-crashes");
  EXPECT_EQ(crashArtifactKind("/b/Game/Crashes/x.dmp"), "engine-crashes");
  EXPECT_EQ(crashArtifactKind("/b/Game/CrashDumps/x.dmp"), "crash-dumps");
  EXPECT_EQ(crashArtifactKind("/b/Game/dumps/x.dmp"), "crash-dumps");
  EXPECT_EQ(crashArtifactKind("/b/Game/x.dmp"), "unknown");
}

TEST(DiagnosticsCrashDumps, ADocumentWithoutAFaultingModuleNamesTheAddress) {
  diagnostics::MinidumpSummary summary;
  summary.exceptionCode = 0x80000003;
  summary.exceptionAddress = 0xABC;
  const auto document = nlohmann::json::parse(encodeSummary(summary, "unknown", 64).value());
  EXPECT_FALSE(document.contains("faultingModule"));
  EXPECT_FALSE(document.contains("faultingOffset"));
  EXPECT_EQ(document["fault"], "0x80000003 at 0xABC");
  EXPECT_EQ(document["moduleCount"], 0);
  EXPECT_EQ(document["truncated"], false);
}

}  // namespace
}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
