// Which runtime a managed NW.js launch really ran on: Steam's process log of a bottle in
// the application's bottles folder, the game in that same bottle, the executable's
// digest against the game folder and the managed components; and the observation of a
// running launch over given process tables, window owners and attributions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "base/AtomicFile.h"
#include "base/Sha256.h"
#include "core/AppPaths.h"
#include "graphics/plans/PlanFixtures.h"
#include "nwjs/NWJSRuntimeLaunchCommit.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace nwprofile = kelmar::nwjs::NWJSRuntimeProfile;
namespace Prep = kelmar::nwjs::NWJSRuntimeLaunchPreparation;
namespace InstallState = kelmar::nwjs::GameLaunchInstallState;
using kelmar::library::SteamInstalledGame;
using kelmar::nwjs::RuntimeSelection;
using kelmar::testing::LogLines;
using kelmar::testing::writeFile;
using Date = std::chrono::system_clock::time_point;

namespace {

// Takes fractional seconds, so kLaunch + 0.4 is a moment inside the launch second. The cast to the
// clock's own tick drops whatever is finer than that tick.
Date utcSeconds(double value) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(value)));
}

// Steam writes its log in local time; these tests read it in UTC.
class UTCZone {
 public:
  // The old value is copied into a string before setenv, because the pointer from getenv may not
  // survive the change. tzset makes the C library read the new zone.
  UTCZone() {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Puts the process-wide zone back, so that tests running later in the same process see the one
  // they started with. A TZ that was never set is unset again, which is not the same as setting it
  // to an empty string.
  ~UTCZone() {
    if (previous_) setenv("TZ", previous_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at construction; an empty string inside it means TZ was set but
  // blank.
  std::optional<std::string> previous_;
};

// 2026-12-15 12:00:00 UTC
constexpr double kLaunch = 1797336000;

// Gives each test its own bottle under the application's real bottles folder, with app 42
// installed in it. A test writes Steam's process log, then asks which runtime the launch ran on.
// The bottle is found by name, so the folder has to lie where the application looks for it.
class NWJSObservedRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps test processes that run side by side apart, and the counter keeps
    // successive tests in one process apart, for example observed-4711-0 and then observed-4711-1.
    name = "observed-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    bottle = kelmar::core::AppPaths::bottlesDir() / name;
    steam = bottle / "drive_c/Program Files (x86)/Steam";
    // The installdir value must match the folder under steamapps/common that receives Game.exe
    // below: the attribution accepts a game's own runtime only inside that folder.
    writeFile(steam / "steamapps/appmanifest_42.acf",
              "\"AppState\"\n{\n\t\"appid\"\t\t\"42\"\n\t\"name\"\t\t\"Tale\"\n\t\"StateFlags\"\t\t\"4\"\n"
              "\t\"installdir\"\t\t\"Tale\"\n}\n");
    // These bytes are what the digest check in the first test hashes, so the two strings must stay
    // equal.
    writeFile(steam / "steamapps/common/Tale/Game.exe", "MZ bundled runtime");
    gameExe = R"(C:\Program Files (x86)\Steam\steamapps\common\Tale\Game.exe)";
  }
  // The recipe manifest lies outside the bottle and is shared by the tests. If it stayed behind,
  // its retained policy would still be there for a later test that expects none. Most tests never
  // write it, so a missing file is not an error.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(bottle, ignored);
    fs::remove(kelmar::core::AppPaths::compatibilityRecipeManifestURL(), ignored);
  }

  void writeLog(const std::string& text) { writeFile(steam / "logs/gameprocess_log.txt", text); }
  // Builds one line of the log, such as [2026-12-15 12:00:01] AppID 42 adding PID 7 as a tracked
  // process "C:\Tools\Other.exe" --x. The time has whole seconds and no zone, which is why the
  // fixture fixes TZ. The trailing --x stands for the program's arguments, outside the quoted
  // path.
  static std::string start(const char* at, std::uint64_t app, int pid, const std::string& exe) {
    return std::string("[") + at + "] AppID " + std::to_string(app) + " adding PID " + std::to_string(pid) +
           " as a tracked process \"" + exe + "\" --x\n";
  }

  // Asks about app 42 in this test's bottle only. No test here passes a fallback, so the game must
  // come from the bottle's own app manifest.
  std::optional<RuntimeSelection> attribute(double launchedAt, const std::optional<SteamInstalledGame>& fallback = {}) {
    return kelmar::nwjs::observedRuntimeSelection(42, utcSeconds(launchedAt), fallback, name);
  }

  static inline int counter = 0;
  // As a member it is in force before SetUp and until after TearDown, so both the log lines and
  // the times in the messages are read in UTC.
  UTCZone zone;
  std::string name;
  fs::path bottle;
  fs::path steam;
  std::string gameExe;
};

TEST_F(NWJSObservedRuntime, TheGamesOwnRuntimeFromTheFirstTrackedStartSinceTheLaunchSecond) {
  // The launch is at 12:00:00.4 but the log knows only 12:00:00, so the comparison has to use the
  // launch's whole second. PID 7, one second earlier, falls outside it and PID 8 is the first that
  // counts.
  writeLog(start("2026-12-15 11:59:59", 42, 7, gameExe) + start("2026-12-15 12:00:00", 42, 8, gameExe));
  const auto selection = attribute(kLaunch + 0.4);
  ASSERT_TRUE(selection.has_value()) << "a start 0.4 s before the launch, in the same second, counts";
  const auto* bundled = std::get_if<RuntimeSelection::GameBundled>(&selection->value);
  ASSERT_NE(bundled, nullptr);
  // The path is returned in its Windows form as logged, while the digest is taken from the file it
  // resolves to in the bottle.
  EXPECT_EQ(bundled->executablePath, gameExe);
  EXPECT_EQ(bundled->executableSHA256, kelmar::Sha256::hexOf("MZ bundled runtime"));

  LogLines log;
  writeLog(start("2026-12-15 11:59:59", 42, 7, gameExe));
  EXPECT_FALSE(attribute(kLaunch).has_value()) << "a start in the previous second does not";
  EXPECT_TRUE(log.contains("42: no tracked process for this AppID since 2026-12-15 12:00:00 +0000"));
}

TEST_F(NWJSObservedRuntime, TheGameIsLookedUpInTheBottleThatWasNamed) {
  // The Steam preset's bottle lists the same app in another folder; the attribution must
  // not use it for a launch in this bottle.
  const fs::path steamBottle = kelmar::core::AppPaths::bottlesDir() / "steam";
  // With Elsewhere as the install directory, the logged Tale\Game.exe would lie outside the game's
  // folder. A lookup in the wrong bottle would therefore give no selection and fail the test.
  writeFile(steamBottle / "drive_c/Program Files (x86)/Steam/steamapps/appmanifest_42.acf",
            "\"AppState\"\n{\n\t\"appid\"\t\t\"42\"\n\t\"name\"\t\t\"Tale\"\n\t\"StateFlags\"\t\t\"4\"\n"
            "\t\"installdir\"\t\t\"Elsewhere\"\n}\n");
  writeLog(start("2026-12-15 12:00:01", 42, 7, gameExe));
  const auto selection = attribute(kLaunch);
  std::error_code ignored;
  // Removed before the assertions, since a failing ASSERT leaves the test at once and TearDown
  // deletes only this test's own bottle.
  fs::remove_all(steamBottle, ignored);
  ASSERT_TRUE(selection.has_value());
  EXPECT_TRUE(std::holds_alternative<RuntimeSelection::GameBundled>(selection->value));
}

TEST_F(NWJSObservedRuntime, AManagedComponentOfARetainedPolicy) {
  const std::string exeBytes = "MZ managed runtime";
  // The last field is the digest of the same bytes that are written as nw.exe below, so the
  // installed component matches its policy.
  const auto policy = *nwprofile::PolicyID::fromRelease(kelmar::components::NWJSRuntimeReleaseMetadata{
      "0.120.0", std::string(64, 'a'), kelmar::Sha256::hexOf(exeBytes)});
  const auto folder = nwprofile::componentDirectoryName(policy);
  writeFile(nwprofile::Layout{bottle}.componentURL(policy) / "nw.exe", exeBytes);
  // The guest path of the file just written through its host path. Both must name the same
  // component folder, or the logged executable would not resolve to it.
  const std::string managedExe = std::string(nwprofile::managedRootGuestPath) + "\\" + folder + "\\nw.exe";
  writeLog(start("2026-12-15 12:00:01", 42, 7, managedExe));

  LogLines log;
  EXPECT_FALSE(attribute(kLaunch).has_value()) << "no manifest: the release policy is not retained";
  EXPECT_TRUE(log.contains(" is neither a known component nor inside "));

  // An entry that names the policy is what retains it. The log and the component stay as they
  // were, so the manifest alone turns the refusal above into a managed selection.
  kelmar::recipes::CompatibilityRecipeManagedManifest manifest;
  kelmar::recipes::CompatibilityRecipeManagedEntry entry;
  entry.appID = 42;
  entry.steamUserID = "5678";
  entry.runtimePolicy = policy;
  entry.backupFileName = "backup.vdf";
  manifest.entries = {entry};
  kelmar::AtomicFile::write(kelmar::core::AppPaths::compatibilityRecipeManifestURL(),
                            kelmar::recipes::CompatibilityRecipeManagedManifestCodec::encode(manifest));
  const auto selection = attribute(kLaunch);
  ASSERT_TRUE(selection.has_value());
  const auto* managed = std::get_if<RuntimeSelection::Managed>(&selection->value);
  ASSERT_NE(managed, nullptr);
  EXPECT_EQ(managed->policyID, policy.rawValue);
  EXPECT_EQ(managed->componentDirectoryName, folder);
}

TEST_F(NWJSObservedRuntime, EachWayOfGivingUpSaysWhy) {
  const std::string outside = R"(C:\Tools\Other.exe)";
  // The file really exists, so this case is refused for its place and not for being missing.
  writeFile(bottle / "drive_c/Tools/Other.exe", "MZ other");
  writeFile(steam / "steamapps/common/Tale/linked.exe.target", "MZ");
  // The link's target is a regular file inside the game folder, so the refusal shows that links
  // are not followed.
  fs::create_symlink(steam / "steamapps/common/Tale/linked.exe.target", steam / "steamapps/common/Tale/Linked.exe");
  fs::create_directories(steam / "steamapps/common/Tale/Folder.exe");
  struct Case {
    std::string log;
    std::string reason;
  };
  const std::string root = R"(C:\Program Files (x86)\Steam\steamapps\common\Tale)";
  // The empty log is a readable file without a start, unlike the deleted log further down, which
  // gives a different reason.
  const std::vector<Case> cases = {
      {"", "42: no tracked process for this AppID since 2026-12-15 12:00:00 +0000"},
      {start("2026-12-15 12:00:01", 42, 7, outside), "42: " + outside + " is neither a known component nor inside " + root},
      {start("2026-12-15 12:00:01", 42, 7, R"(E:\Games\Game.exe)"), "42: cannot resolve E:\\Games\\Game.exe inside the bottle"},
      {start("2026-12-15 12:00:01", 42, 7, root + "\\Missing.exe"), " is not a regular file"},
      {start("2026-12-15 12:00:01", 42, 7, root + "\\Linked.exe"), " is not a regular file"},
      {start("2026-12-15 12:00:01", 42, 7, root + "\\Folder.exe"), " is not a regular file"},
  };
  for (const auto& c : cases) {
    // A new collector for each case, because the last three share one reason and an earlier line
    // could otherwise satisfy a later check.
    LogLines log;
    writeLog(c.log);
    EXPECT_FALSE(attribute(kLaunch).has_value()) << c.reason;
    EXPECT_TRUE(log.contains(c.reason)) << c.reason;
  }

  LogLines log;
  EXPECT_FALSE(kelmar::nwjs::observedRuntimeSelection(42, utcSeconds(kLaunch), {}, "no-such-bottle").has_value());
  EXPECT_TRUE(log.contains("42: no bottle for no-such-bottle"));
  fs::remove(steam / "logs/gameprocess_log.txt");
  EXPECT_FALSE(attribute(kLaunch).has_value());
  EXPECT_TRUE(log.contains("42: gameprocess_log.txt is unreadable"));
  // The log is restored first, so that the missing app manifest is the only thing left to stop the
  // attribution.
  writeLog(start("2026-12-15 12:00:01", 42, 7, gameExe));
  fs::remove(steam / "steamapps/appmanifest_42.acf");
  EXPECT_FALSE(attribute(kLaunch).has_value());
  EXPECT_TRUE(log.contains("42: the game is not installed, or has no install directory"));
}

// A scan that succeeds is final: when it does not list the app, the game counts as not installed
// even though a fallback was given. The differing names, Tale and Fallback, show which of the two
// records came back.
TEST(NWJSGameLaunchInstallState, TheFallbackOnlyWhenTheScanFails) {
  SteamInstalledGame tale;
  tale.appID = 42;
  tale.name = "Tale";
  SteamInstalledGame other;
  other.appID = 7;
  SteamInstalledGame fallback;
  fallback.appID = 42;
  fallback.name = "Fallback";
  const InstallState::Scan failing = []() -> std::vector<SteamInstalledGame> { throw std::runtime_error("unreadable"); };
  EXPECT_EQ(InstallState::current(42, fallback, failing), fallback);
  EXPECT_EQ(InstallState::current(42, std::nullopt, failing), std::nullopt);
  EXPECT_EQ(InstallState::current(42, fallback, [&] { return std::vector{other}; }), std::nullopt);
  EXPECT_EQ(InstallState::current(42, fallback, [&] { return std::vector{other, tale}; }), tale);
}

// ---- the observation of a running launch

class NWJSLaunchObservation : public ::testing::Test {
 protected:
  // Sets up a launch of app 42 with an approved managed runtime, and replaces the sources the
  // observation reads. The lambdas read the fixture's members when called, so a test can change
  // the process table, window owners or log answer after this has run.
  void SetUp() override {
    namespace Fixtures = kelmar::graphics::plans::testing;
    launch.game.appID = 42;
    launch.game.name = "Tale";
    launch.plan = Fixtures::minimalPlan(42, "Tale");
    launch.plan.analysis.executableNames = {"Game.exe", "nw.exe"};
    launch.plan.installRootPath = "/b/drive_c/Program Files (x86)/Steam/steamapps/common/Tale";
    launch.executable = R"(C:\kelmar-managed-nwjs\nwjs-win-x64-0.112.0-sdk\nw.exe)";
    // managed() copies launch.executable, so the executable has to be set before this line.
    launch.approved.runtimeSelection = managed(std::string(64, 'e'));
    // Process 3 was already running before the launch, so it can never count as the launched game.
    launch.baselineProcessIDs = {3};
    sources.commandLines = [this] { return commandLines; };
    sources.windowOwners = [this] { return windowOwners; };
    sources.windowObservationsURL = temp / "window-observations.json";
    sources.now = [] { return utcSeconds(kLaunch + 5); };
    sources.runtimeSelection = [this](std::uint64_t appID, Date at, const std::optional<SteamInstalledGame>& game,
                                      const std::string& bottle) {
      // Each question to the log is recorded, so tests can check its arguments and also that it
      // was not asked at all.
      asked.push_back({appID, at, game ? game->name : "", bottle});
      return logged;
    };
  }

  // Selections made here differ only in their digest, which leaves it as the one thing a
  // comparison can turn on.
  RuntimeSelection managed(const std::string& digest) const {
    return RuntimeSelection{RuntimeSelection::Managed{nwprofile::PolicyID::nwjsSDK0112().rawValue,
                                                      nwprofile::kBuiltInComponentDirectoryName, std::nullopt,
                                                      launch.executable, digest}};
  }

  std::optional<RuntimeSelection> observe() {
    // The trailing slash leaves the path with an empty filename, yet the bottle's name must still
    // come out as second. The 0.7 s must be dropped before the log is asked, as its times are
    // whole seconds.
    return Prep::observed(launch, temp / "bottles/second/", utcSeconds(kLaunch + 0.7), sources);
  }

  struct Asked {
    std::uint64_t appID;
    Date at;
    std::string game;
    std::string bottle;
  };

  kelmar::testing::TempDir temp;
  Prep::Launch launch;
  Prep::ObservationSources sources;
  std::map<std::int32_t, std::string> commandLines;
  std::set<std::int32_t> windowOwners;
  std::optional<RuntimeSelection> logged;
  std::vector<Asked> asked;
  // The first quoted part is the approved executable. The game's folder and Game.exe follow only
  // as arguments, so the line also mentions the bundled runtime without running it.
  const std::string managedLine = "\"" + std::string(R"(C:\kelmar-managed-nwjs\nwjs-win-x64-0.112.0-sdk\nw.exe)") +
                                  "\" --nwapp=\"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Tale\" "
                                  "\"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Tale\\Game.exe\"";
};

TEST_F(NWJSLaunchObservation, TheApprovedManagedRuntimeRunningWithAWindow) {
  commandLines = {{40, managedLine}};
  windowOwners = {40};
  logged = managed(std::string(64, 'E'));  // digests compare without regard to case
  const auto selection = observe();
  ASSERT_TRUE(selection.has_value());
  EXPECT_EQ(selection, logged);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].appID, 42u);
  EXPECT_EQ(asked[0].at, utcSeconds(kLaunch)) << "the start time rounded down to whole seconds";
  EXPECT_EQ(asked[0].game, "Tale");
  EXPECT_EQ(asked[0].bottle, "second") << "the bottle folder's last component";
}

TEST_F(NWJSLaunchObservation, NothingUntilItIsTheApprovedRuntimeRunning) {
  struct Case {
    const char* name;
    std::map<std::int32_t, std::string> lines;
    std::set<std::int32_t> windows;
    std::optional<RuntimeSelection> logged;
    bool asksTheLog;
  };
  const std::string bundledLine = "\"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Tale\\Game.exe\"";
  const auto bundled = RuntimeSelection{RuntimeSelection::GameBundled{"C:\\x\\Game.exe", std::string(64, 'b')}};
  auto otherManaged = managed(std::string(64, 'e'));
  // The digest still equals the approved one, so only the component folder's name can cause the
  // refusal.
  std::get<RuntimeSelection::Managed>(otherManaged.value).componentDirectoryName = "nwjs-older";
  // In the first four cases the log would give an acceptable answer, so the process and window
  // tables must refuse by themselves, before the log is asked. In the last three the tables are
  // satisfied and the log's answer decides.
  const std::vector<Case> cases = {
      {"no window yet (waiting)", {{40, managedLine}}, {}, managed(std::string(64, 'e')), false},
      {"not running", {}, {}, managed(std::string(64, 'e')), false},
      {"a process that ran before the launch", {{3, managedLine}}, {3}, managed(std::string(64, 'e')), false},
      {"the game's own runtime runs", {{40, bundledLine}}, {40}, managed(std::string(64, 'e')), false},
      {"Steam's log names the game's own runtime", {{40, managedLine}}, {40}, bundled, true},
      {"Steam's log names another component", {{40, managedLine}}, {40}, otherManaged, true},
      {"Steam's log names nothing", {{40, managedLine}}, {40}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    commandLines = c.lines;
    windowOwners = c.windows;
    logged = c.logged;
    // Without this the questions of earlier cases would add up and the count below would be wrong.
    asked.clear();
    EXPECT_FALSE(observe().has_value()) << c.name;
    EXPECT_EQ(asked.size(), c.asksTheLog ? 1u : 0u) << c.name;
  }
}

}  // namespace
