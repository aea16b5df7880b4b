// The smoke settings read from the environment and the guard's verdicts, as tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "smoke/SmokeConfig.h"
#include "smoke/SteamGatewaySmokeAuthorizationPolicy.h"

namespace kelmar::smoke {
namespace {

namespace fs = std::filesystem;

// Takes the environment by value and adds a fixed TMPDIR, so the default report path is the same
// on each machine that runs the tests. emplace keeps an entry that already exists, so a TMPDIR
// given by the caller would win.
SmokeEnvironment withTemp(SmokeEnvironment environment) {
  environment.emplace("TMPDIR", "/run/user/1000/tmp");
  return environment;
}

TEST(SmokeSettings, DefaultsAndTheirReadings) {
  // With TMPDIR as the one entry, the expectations up to the table are the defaults. Rows below
  // whose text cannot be read expect these same values back.
  const auto config = SmokeConfig::fromEnvironment(withTemp({}));
  EXPECT_EQ(config.reportURL, fs::path("/run/user/1000/tmp/kelmar-steam-gateway-smoke-result.json"));
  EXPECT_FALSE(config.forcePrepare);
  // The two kinds of switch read opposite texts. forcePrepare starts off and needs exactly "1", so
  // "true" leaves it off. prepareIfMissing and relaunch start on and go off at "0"; "false" leaves
  // the first on, and an empty text leaves the second on.
  EXPECT_TRUE(config.prepareIfMissing);
  EXPECT_TRUE(config.relaunch);
  EXPECT_EQ(config.launchTimeoutSeconds, 120);
  EXPECT_EQ(config.stopTimeoutSeconds, 45);
  // Thirteen samples one second apart span 12 seconds. The count is not independent of the
  // interval: the row that sets the interval to 12 and no count expects 3.
  EXPECT_EQ(config.sampleCount, 13);
  EXPECT_EQ(config.sampleIntervalSeconds, 1);
  // Unset and empty are kept apart for the commit: unset is nullopt here, while the row with an
  // empty value expects an empty string. An empty report path, by contrast, falls back to the
  // default.
  EXPECT_EQ(config.gitCommit, std::nullopt);
  EXPECT_EQ(config.prepareScriptURL, std::nullopt);

  // Each row sets one variable and states what must then hold. A predicate is used instead of an
  // expected value because the rows look at fields of different types, and some at two fields,
  // since the sample count and the interval affect each other.
  struct Case {
    const char* variable;
    // The whole text must be a number: "5s" and " 5" give the default, "+20" gives 20. For
    // seconds, a finite figure out of range is clamped ("-1e300" becomes -86400), but "1e999"
    // overflows a double and gives the default 120. For the count, the largest 64-bit value still
    // parses and is capped at 86401, while twenty nines do not fit and give 13.
    const char* value;
    std::function<bool(const SmokeConfig&)> holds;
  } cases[] = {
      {"KELMAR_SMOKE_FORCE_PREPARE", "1", [](auto& c) { return c.forcePrepare; }},
      {"KELMAR_SMOKE_FORCE_PREPARE", "true", [](auto& c) { return !c.forcePrepare; }},
      {"KELMAR_SMOKE_PREPARE_IF_MISSING", "0", [](auto& c) { return !c.prepareIfMissing; }},
      {"KELMAR_SMOKE_PREPARE_IF_MISSING", "false", [](auto& c) { return c.prepareIfMissing; }},
      {"KELMAR_SMOKE_RELAUNCH", "0", [](auto& c) { return !c.relaunch; }},
      {"KELMAR_SMOKE_RELAUNCH", "", [](auto& c) { return c.relaunch; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "abc", [](auto& c) { return c.launchTimeoutSeconds == 120; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "7.5", [](auto& c) { return c.launchTimeoutSeconds == 7.5; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "-3", [](auto& c) { return c.launchTimeoutSeconds == -3; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "0", [](auto& c) { return c.launchTimeoutSeconds == 0; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "+20", [](auto& c) { return c.launchTimeoutSeconds == 20; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "inf", [](auto& c) { return c.launchTimeoutSeconds == 120; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "-infinity", [](auto& c) { return c.launchTimeoutSeconds == 120; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "nan", [](auto& c) { return c.launchTimeoutSeconds == 120; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "1e999", [](auto& c) { return c.launchTimeoutSeconds == 120; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", " 5", [](auto& c) { return c.launchTimeoutSeconds == 120; }},
      // Held to a day either way, and a figure too small for a double is 0.
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "9223372036854775807",
       [](auto& c) { return c.launchTimeoutSeconds == 86400; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "86400.5", [](auto& c) { return c.launchTimeoutSeconds == 86400; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "-1e300", [](auto& c) { return c.launchTimeoutSeconds == -86400; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "1e-400", [](auto& c) { return c.launchTimeoutSeconds == 0; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "-0.00000000000000000000000000000000000000000000000000000000000000000000000"
                                              "00000000000000000000000000000000000000000000000000000000000000000000000"
                                              "00000000000000000000000000000000000000000000000000000000000000000000000"
                                              "00000000000000000000000000000000000000000000000000000000000000000000000"
                                              "00000000000000000000000000000000000000000000000000000000000000000000000"
                                              "1",
       [](auto& c) { return c.launchTimeoutSeconds == 0; }},
      {"KELMAR_SMOKE_STOP_TIMEOUT_SECONDS", "1e308", [](auto& c) { return c.stopTimeoutSeconds == 86400; }},
      {"KELMAR_SMOKE_SAMPLE_INTERVAL_SECONDS", "1e308", [](auto& c) { return c.sampleIntervalSeconds == 86400; }},
      {"KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS", "5s", [](auto& c) { return c.launchTimeoutSeconds == 120; }},
      {"KELMAR_SMOKE_STOP_TIMEOUT_SECONDS", "nan", [](auto& c) { return c.stopTimeoutSeconds == 45; }},
      {"KELMAR_SMOKE_STOP_TIMEOUT_SECONDS", "2.25", [](auto& c) { return c.stopTimeoutSeconds == 2.25; }},
      {"KELMAR_SMOKE_SAMPLE_COUNT", "1", [](auto& c) { return c.sampleCount == 13 && c.sampleIntervalSeconds == 1; }},
      {"KELMAR_SMOKE_SAMPLE_COUNT", "40", [](auto& c) { return c.sampleCount == 40; }},
      {"KELMAR_SMOKE_SAMPLE_COUNT", "+40", [](auto& c) { return c.sampleCount == 40; }},
      {"KELMAR_SMOKE_SAMPLE_COUNT", "4.0", [](auto& c) { return c.sampleCount == 13; }},
      {"KELMAR_SMOKE_SAMPLE_COUNT", "99999999999999999999", [](auto& c) { return c.sampleCount == 13; }},
      // At most one day of sampling: 86,400 s / interval, and the first sample.
      {"KELMAR_SMOKE_SAMPLE_COUNT", "9223372036854775807", [](auto& c) { return c.sampleCount == 86401; }},
      {"KELMAR_SMOKE_SAMPLE_INTERVAL_SECONDS", "0.2", [](auto& c) { return c.sampleIntervalSeconds == 1; }},
      {"KELMAR_SMOKE_SAMPLE_INTERVAL_SECONDS", "12", [](auto& c) { return c.sampleCount == 3; }},
      {"KELMAR_SMOKE_SAMPLE_INTERVAL_SECONDS", "inf",
       [](auto& c) { return c.sampleIntervalSeconds == 1 && c.sampleCount == 13; }},
      {"KELMAR_SMOKE_GIT_COMMIT", "", [](auto& c) { return c.gitCommit == std::string(); }},
      {"KELMAR_SMOKE_GIT_COMMIT", "abc123", [](auto& c) { return c.gitCommit == std::string("abc123"); }},
      // A byte that is not UTF-8 is read as U+FFFD.
      {"KELMAR_SMOKE_GIT_COMMIT", "abc\xff" "12\xc3", [](auto& c) { return c.gitCommit == std::string("abc\uFFFD12\uFFFD"); }},
      {"KELMAR_SMOKE_REPORT_PATH", "/work/out/r\xe9sult.json",
       [](auto& c) { return c.reportURL == fs::path("/work/out/r\uFFFDsult.json"); }},
      // An empty path names no file: the default one is used.
      {"KELMAR_SMOKE_REPORT_PATH", "",
       [](auto& c) { return c.reportURL == fs::path("/run/user/1000/tmp/kelmar-steam-gateway-smoke-result.json"); }},
      {"KELMAR_STEAM_BASELINE_PREPARE_SCRIPT", "/opt/prepare.sh",
       [](auto& c) { return c.prepareScriptURL == fs::path("/opt/prepare.sh"); }},
      {"KELMAR_SMOKE_REPORT_PATH", "/work/out/result.json",
       [](auto& c) { return c.reportURL == fs::path("/work/out/result.json"); }},
      {"KELMAR_SMOKE_REPORT_PATH", "out/result.json",
       [](auto& c) { return c.reportURL == fs::current_path() / "out/result.json"; }},
  };
  for (const auto& c : cases) {
    // A failing predicate would print just "false", so the trace names the variable and value of
    // the row.
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    // Each row builds a fresh environment, so no row sees another's setting. withTemp matters for
    // the empty report path, whose expected default lies under the fixed TMPDIR.
    EXPECT_TRUE(c.holds(SmokeConfig::fromEnvironment(withTemp({{c.variable, c.value}}))));
  }
  // Both settings together: the interval of 30 is kept as given, and the requested count of 2 is
  // raised to 3, which makes the run span 60 seconds.
  const auto both = SmokeConfig::fromEnvironment(
      {{"KELMAR_SMOKE_SAMPLE_COUNT", "2"}, {"KELMAR_SMOKE_SAMPLE_INTERVAL_SECONDS", "30"}});
  EXPECT_EQ(both.sampleCount, 3);
  EXPECT_EQ(both.sampleIntervalSeconds, 30);
  // Rows for the upper limit on the count, which depends on the interval and so needs both
  // variables in each row.
  struct Bounded {
    const char* count;
    const char* interval;
    int64_t expected;
  };
  // The limit is 86400 / interval + 1. An interval of 86400 gives 2, so here the limit wins over
  // the raise to 3 seen above. An interval of 12 gives 7201, and a request for exactly 7201 is
  // left alone, as is 86401 at one second.
  for (const auto& b : {Bounded{"100000", "86400", 2}, Bounded{"9223372036854775807", "12", 7201},
                        Bounded{"7201", "12", 7201}, Bounded{"86401", "1", 86401}}) {
    SCOPED_TRACE(std::string(b.count) + " every " + b.interval + " s");
    EXPECT_EQ(SmokeConfig::fromEnvironment({{"KELMAR_SMOKE_SAMPLE_COUNT", b.count},
                                            {"KELMAR_SMOKE_SAMPLE_INTERVAL_SECONDS", b.interval}})
                  .sampleCount,
              b.expected);
  }
}

// The folder comes from the first usable variable in the order TMPDIR, XDG_RUNTIME_DIR,
// XDG_CACHE_HOME. The third row shows that an empty TMPDIR counts as unset, so the search moves on
// to "/c" instead of returning an empty path.
TEST(SmokeSettings, TheReportFolderIsTheUsersOwnNeverTheSharedOne) {
  struct Case {
    SmokeEnvironment environment;
    fs::path folder;
  } cases[] = {
      {{{"TMPDIR", "/t"}, {"XDG_RUNTIME_DIR", "/r"}, {"XDG_CACHE_HOME", "/c"}}, "/t"},
      {{{"XDG_RUNTIME_DIR", "/r"}, {"XDG_CACHE_HOME", "/c"}}, "/r"},
      {{{"TMPDIR", ""}, {"XDG_CACHE_HOME", "/c"}}, "/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(SmokeSettings::perUserTemporaryFolder(c.environment), c.folder);
  // With none of the three variables the result depends on the user running the test, so just its
  // last component is checked, and that it differs from the system's temporary folder.
  const fs::path fallback = SmokeSettings::perUserTemporaryFolder({});
  EXPECT_EQ(fallback.filename(), ".cache");
  EXPECT_NE(fallback, fs::temp_directory_path());
}

// The fraction is cut towards zero, not rounded down: -3.7 gives "-3", and -0.5 gives "0" without
// a minus sign. 1e20 is beyond a 64-bit integer, whose limit is about 9.2e18, so the conversion
// must not pass through one.
TEST(SmokeSettings, WholeSecondsDropTheFraction) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{20, "20"}, {7.9, "7"}, {0, "0"}, {-0.5, "0"}, {-3.7, "-3"}, {1e20, "100000000000000000000"}};
  for (const auto& c : cases) EXPECT_EQ(SmokeSettings::wholeSeconds(c.seconds), c.text) << c.seconds;
}

// The general permission is decided first and must be exactly "1": "true" is refused like no entry
// at all. An absent KELMAR_SMOKE_ENV is treated as dev, but an empty one is invalid, and names are
// case-sensitive, so "Prod" is refused. Dev then goes with a debug build and prod with a release
// build, prod also needing its own permission.
TEST(SmokeGuard, TheRowsDecideInOrder) {
  using Kind = SteamGatewaySmokeBuildKind;
  struct Case {
    SmokeEnvironment environment;
    Kind kind;
    // One field drives both checks below: whether the run is allowed, and the exact reason text.
    std::optional<std::string> refusal;  // absent: allowed
  } cases[] = {
      {{}, Kind::debug, "real Steam authorization is missing"},
      {{{"KELMAR_ALLOW_REAL_STEAM_SMOKE", "true"}, {"KELMAR_SMOKE_ENV", "dev"}}, Kind::debug,
       "real Steam authorization is missing"},
      {{{"KELMAR_ALLOW_REAL_STEAM_SMOKE", "1"}, {"KELMAR_SMOKE_ENV", "prod"}, {"KELMAR_ALLOW_PROD_STEAM_SMOKE", "1"}},
       Kind::release, std::nullopt},
      {{{"KELMAR_ALLOW_REAL_STEAM_SMOKE", "1"}, {"KELMAR_SMOKE_ENV", "prod"}}, Kind::release,
       "Production Steam authorization is missing"},
      {{{"KELMAR_ALLOW_REAL_STEAM_SMOKE", "1"}}, Kind::release, "Dev smoke cannot run a Release build"},
      {{{"KELMAR_ALLOW_REAL_STEAM_SMOKE", "1"}}, Kind::debug, std::nullopt},
      {{{"KELMAR_ALLOW_REAL_STEAM_SMOKE", "1"}, {"KELMAR_SMOKE_ENV", "dev"}}, Kind::debug, std::nullopt},
      {{{"KELMAR_ALLOW_REAL_STEAM_SMOKE", "1"}, {"KELMAR_SMOKE_ENV", "prod"}, {"KELMAR_ALLOW_PROD_STEAM_SMOKE", "1"}},
       Kind::debug, "Production smoke cannot run a Debug build"},
      {{{"KELMAR_ALLOW_REAL_STEAM_SMOKE", "1"}, {"KELMAR_SMOKE_ENV", "Prod"}}, Kind::debug,
       "invalid smoke environment: Prod"},
      {{{"KELMAR_ALLOW_REAL_STEAM_SMOKE", "1"}, {"KELMAR_SMOKE_ENV", ""}}, Kind::release, "invalid smoke environment: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal.value_or("allowed"));
    const auto verdict = SteamGatewaySmokeAuthorizationPolicy::assess(c.environment, c.kind);
    EXPECT_EQ(verdict.isAllowed, !c.refusal);
    // Compares the optionals whole, so an allowed verdict must carry no reason. The text must
    // match to the last character, including the space that ends the message for an empty
    // environment name.
    EXPECT_EQ(verdict.reason, c.refusal);
  }
  // Ties the kind reported for this binary to the build flag. A single build exercises one side of
  // the conditional, so both configurations must be run to cover it.
  EXPECT_EQ(SteamGatewaySmokeBuildKinds::current,
            BuildConfiguration::developmentBuild ? SteamGatewaySmokeBuildKind::debug : SteamGatewaySmokeBuildKind::release);
}

}  // namespace
}  // namespace kelmar::smoke
