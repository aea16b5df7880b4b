// Steam app run attribution and the launch profile binding digest, both read from a
// game's graphics backend plan.
#include <gtest/gtest.h>

#include "base/Json.h"
#include "base/Sha256.h"
#include "graphics/plans/LaunchProfileBinding.h"
#include "history/RunRecordFixtures.h"
#include "evidence/SteamAppRunAttribution.h"

namespace kelmar::history {
namespace {

using graphics::plans::GraphicsBackendPlan;
using testing::t;
namespace Attribution = evidence::SteamAppRunAttribution;
using evidence::AttributedRunState;
namespace LaunchProfileBinding = graphics::plans::LaunchProfileBinding;
using Host = evidence::SteamGameWindowSampler::HostProcess;
using Observation = evidence::SteamGameWindowObservation;

// Sets the three plan fields that attribution is tried with here: the app id, the executable names
// and the install root. An empty root and an absent one are separate inputs, and both mean that no
// install folder is known.
GraphicsBackendPlan attributionPlan(std::uint64_t app, std::vector<std::string> exes, std::optional<std::string> root) {
  GraphicsBackendPlan plan;
  plan.steamAppID = app;
  plan.analysis.executableNames = std::move(exes);
  plan.installRootPath = std::move(root);
  return plan;
}

// A host path inside the bottle, while the process lines below carry Windows paths. The two share
// no usable prefix, so the last folder name, "Game", is what links a plan to a process.
const char* const kGameRoot = "/bottle/drive_c/Program Files (x86)/Steam/steamapps/common/Game";
// The path contains spaces, is not quoted and is followed by an argument, so the executable cannot
// be found by cutting the line at its first space.
std::string gameLine(const std::string& folder, const std::string& exe) {
  return "C:\\Program Files (x86)\\Steam\\steamapps\\common\\" + folder + "\\" + exe + " -windowed";
}

TEST(SteamAppAttribution, InstallFolderAndHostProcesses) {
  EXPECT_EQ(Attribution::installDirectoryName(attributionPlan(1, {}, kGameRoot)), "Game");
  // A trailing slash must not produce an empty folder name.
  EXPECT_EQ(Attribution::installDirectoryName(attributionPlan(1, {}, std::string(kGameRoot) + "/")), "Game");
  EXPECT_FALSE(Attribution::installDirectoryName(attributionPlan(1, {}, "")));
  EXPECT_FALSE(Attribution::installDirectoryName(attributionPlan(1, {}, std::nullopt)));

  // Keyed by process id and deliberately listed out of order; the map sorts the ids, so 10 comes
  // before 20 however the rows are written.
  const std::map<std::int32_t, std::string> lines = {
      {30, gameLine("OtherGame", "Game.exe")},                                  // same name, other game's folder
      {20, "C:\\PROGRAM FILES (X86)\\STEAM\\STEAMAPPS\\COMMON\\GAME\\GAME.EXE"},  // upper case
      {10, gameLine("Game", "Launcher.exe")},
      {40, gameLine("Game", "unrelated.exe")},
      {50, "C:\\windows\\system32\\services.exe"},
  };
  // Both the name and the folder have to match, ignoring case. "game.exe" accepts 20 and
  // "Launcher.exe" accepts 10, while 30 fails on its folder, 40 on its name and 50 on both.
  const auto plan = attributionPlan(220, {"game.exe", "Launcher.exe"}, kGameRoot);
  const auto hosts = Attribution::hostProcesses(plan, lines);
  // Stops the test on a wrong count, because the next lines index into the list.
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].processID, 10);
  EXPECT_EQ(hosts[1].processID, 20);
  // Without an install folder the executable name alone chooses.
  EXPECT_EQ(Attribution::hostProcesses(attributionPlan(220, {"game.exe"}, ""), lines).size(), 2u);
  // A plan without executable names has no host processes.
  EXPECT_TRUE(Attribution::hostProcesses(attributionPlan(220, {}, std::nullopt), lines).empty());
}

TEST(SteamAppAttribution, ExitedHostsToApps) {
  // Plans 1 and 2 share an executable name but differ in folder, plan 3 has no folder and plan 4
  // has no executable names.
  const std::vector<GraphicsBackendPlan> plans = {attributionPlan(1, {"Game.exe"}, kGameRoot),
                                                  attributionPlan(2, {"game.exe"}, "/x/steamapps/common/Other"),
                                                  attributionPlan(3, {"game.exe"}, std::nullopt),
                                                  attributionPlan(4, {}, kGameRoot)};
  // The host's folder "game" fits plan 1 and rules out plan 2. Plan 3 has no folder to compare, so
  // the name is enough, and plan 4 has no name that could match.
  EXPECT_EQ(Attribution::appIDs({Host{5, "GAME.exe", "game"}}, plans), (std::vector<std::uint64_t>{1, 3}));
  // With no folder on the host's side nothing can rule out plan 2, so the name alone yields 1, 2
  // and 3.
  EXPECT_EQ(Attribution::appIDs({Host{5, "Game.exe", std::nullopt}}, plans), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_TRUE(Attribution::appIDs({}, plans).empty());
}

TEST(SteamAppAttribution, RunStateOfALaunch) {
  const auto plan = attributionPlan(220, {"Game.exe"}, kGameRoot);
  // The two command lines are identical, so only windows, observations and the baseline can tell
  // process 10 from process 20.
  const std::map<std::int32_t, std::string> lines = {{10, gameLine("Game", "Game.exe")}, {20, gameLine("Game", "Game.exe")}};
  // The observation times in the cases lie on both sides of 100, which decides whether a sighting
  // belongs to this launch.
  const auto launched = t(100);
  const auto now = t(200);
  using State = AttributedRunState;
  struct Case {
    const char* name;
    // The processes that have a window at the moment of the call, and those that were already
    // running before the launch and therefore cannot belong to it.
    std::set<std::int32_t> windowed, baseline;
    std::vector<Observation> observations;
    State expected;
  };
  // Baseline processes are removed first, even if they have windows. Among the rest a window makes
  // the state Running, and without one the lowest id is waited for. A remembered window that
  // opened at 120 gives that time as the start, but one that opened at 20 predates the launch at
  // 100, so a window still present counts from now, 200.
  const std::vector<Case> cases = {
      {"no window yet", {}, {}, {}, {State::Waiting{10}}},
      {"the second has a window now", {20}, {}, {}, {State::Running{20, now}}},
      {"both ran before the launch", {10, 20}, {10, 20}, {}, {State::NotRunning{}}},
      {"baseline process dropped", {}, {10}, {}, {State::Waiting{20}}},
      {"observed window after the launch", {}, {}, {{"game.EXE", 10, t(90), t(150), t(120)}}, {State::Running{10, t(120)}}},
      {"observation last seen before the launch", {}, {}, {{"Game.exe", 10, t(10), t(90), t(20)}}, {State::Waiting{10}}},
      {"first window before the launch, window now", {10}, {}, {{"Game.exe", 10, t(10), t(150), t(20)}}, {State::Running{10, now}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Attribution::state(plan, lines, c.windowed, c.observations, c.baseline, launched, now), c.expected);
  }
  // With no process at all the answer is NotRunning; Waiting needs a live process to wait for.
  EXPECT_EQ(Attribution::state(plan, {}, {}, {}, {}, launched, now), State{State::NotRunning{}});
}

// Fills both fingerprints. The fingerprint's install root differs from the plan's own root, so the
// digest text shows which of the two is used.
GraphicsBackendPlan boundPlan() {
  GraphicsBackendPlan plan = attributionPlan(220, {"Game.exe"}, kGameRoot);
  graphics::plans::SteamGameAnalysisFingerprint analysis;
  analysis.schemaVersion = 1;
  analysis.graphicsAnalyzerVersion = 3;
  analysis.antiCheatPatternVersion = 2;
  analysis.steamAppID = 220;
  analysis.installRootPath = "/games/Game";
  analysis.manifestPath = "/steamapps/appmanifest_220.acf";
  analysis.manifestSize = 812;
  // The second file has no size, which exercises the rule that absent members are left out, and
  // its path has a slash that must be escaped.
  analysis.candidateFiles = {{"Game.exe", 1024, 1700000000}, {"bin/x.dll", std::nullopt, 5}};
  graphics::plans::SteamGameAntiCheatFingerprint antiCheat;
  antiCheat.schemaVersion = 1;
  antiCheat.patternVersion = 2;
  antiCheat.componentDigest = "abc";
  // A zero count is still written to the text; only absent values are dropped.
  antiCheat.componentCount = 0;
  plan.analysisFingerprint = analysis;
  plan.antiCheatFingerprint = antiCheat;
  return plan;
}

TEST(LaunchProfileBindingDigest, DigestOfTheTwoFingerprints) {
  const auto plan = boundPlan();
  const auto digest = LaunchProfileBinding::digest(plan);
  ASSERT_TRUE(digest);
  // Compact, sorted keys, absent members left out, slashes escaped; no separator.
  const std::string text =
      R"({"antiCheatPatternVersion":2,"candidateFiles":[{"modifiedAtSeconds":1700000000,"relativePath":"Game.exe","size":1024},)"
      R"({"modifiedAtSeconds":5,"relativePath":"bin\/x.dll"}],"graphicsAnalyzerVersion":3,"installRootPath":"\/games\/Game",)"
      R"("manifestPath":"\/steamapps\/appmanifest_220.acf","manifestSize":812,"schemaVersion":1,"steamAppID":220})"
      R"({"componentCount":0,"componentDigest":"abc","patternVersion":2,"schemaVersion":1})";
  // The expected text is spelled out by hand rather than serialized, so a change in key order,
  // spacing or escaping fails here. Such a change would give every plan a new digest, and digests
  // computed earlier would stop matching.
  EXPECT_EQ(*digest, Sha256::hexOf(text));
  EXPECT_EQ(digest->size(), 64u);
  EXPECT_EQ(digest->find_first_not_of("0123456789abcdef"), std::string::npos);

  auto other = plan;  // fields beyond the fingerprints do not count
  other.steamAppID = 9;
  other.installRootPath = "/elsewhere";
  EXPECT_EQ(LaunchProfileBinding::digest(other), digest);

  // An empty root is written as a member with an empty string, while an absent one leaves the key
  // out, so the two texts differ.
  auto emptyRoot = plan;
  emptyRoot.analysisFingerprint->installRootPath = "";
  auto noRoot = plan;
  noRoot.analysisFingerprint->installRootPath = std::nullopt;
  EXPECT_NE(LaunchProfileBinding::digest(emptyRoot), LaunchProfileBinding::digest(noRoot));

  // The file list is hashed in the order given and is not sorted first, so whoever fills it has to
  // keep a stable order.
  auto reordered = plan;
  std::swap(reordered.analysisFingerprint->candidateFiles[0], reordered.analysisFingerprint->candidateFiles[1]);
  EXPECT_NE(LaunchProfileBinding::digest(reordered), digest);

  // Both fingerprints are required. If either is missing there is no digest, rather than a digest
  // of the remaining half.
  auto noAnalysis = plan;
  noAnalysis.analysisFingerprint.reset();
  auto noAntiCheat = plan;
  noAntiCheat.antiCheatFingerprint.reset();
  EXPECT_FALSE(LaunchProfileBinding::digest(noAnalysis));
  EXPECT_FALSE(LaunchProfileBinding::digest(noAntiCheat));
}

}  // namespace
}  // namespace kelmar::history
