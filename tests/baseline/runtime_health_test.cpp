// The health check without a prepared runtime (no folder, an empty folder), its codec
// and placeholder, and the `wine --version` probe over stand-in wine scripts: one that
// hangs, one that floods its error stream, one that prints only white space, one that
// fails.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "base/Json.h"
#include "baseline/SteamBaselineRuntimeHealth.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace doctor = kelmar::baseline::SteamBaselineRuntimeDoctor;
using kelmar::baseline::SteamBaselineRuntime;
using kelmar::baseline::SteamBaselineRuntimeDoctorCheckState;
using kelmar::baseline::SteamBaselineRuntimeDoctorReport;
using kelmar::components::RuntimeComponentBehind;
using kelmar::components::RuntimeComponentID;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using State = SteamBaselineRuntimeDoctorCheckState;

namespace {

// The tests in this file depend on whether a fingerprint is there, not on its values.
kelmar::baseline::SteamBaselineRuntimeFingerprint someFingerprint() {
  return {4, std::string(64, 'a'), std::nullopt, std::nullopt, "0.90", "2.8", std::nullopt, std::nullopt};
}

// Rosetta is present and no component is behind, so by default what a report complains about comes
// from the folders passed in. `withFingerprint` decides whether the seed row can exist at all.
doctor::Inputs inputsAt(const fs::path& root, const fs::path& bottle, bool withFingerprint = true) {
  doctor::Inputs in;
  in.runtimeRoot = root;
  in.steamPrefixURL = bottle;
  in.rosettaIsInstalled = true;
  in.componentsBehind = std::vector<RuntimeComponentBehind>{};
  // Captures by value, because the function is called by inspect() after this helper has returned.
  in.requiredFingerprint = [withFingerprint]() -> std::optional<kelmar::baseline::SteamBaselineRuntimeFingerprint> {
    if (!withFingerprint) return std::nullopt;
    return someFingerprint();
  };
  return in;
}

// Keeps the order of the rows and drops ids and details, so the tests below address rows by
// position: 0 is Rosetta, 1 Wine, 6 the seed, 7 Steam and 10 Wine Mono.
std::vector<std::pair<std::string, State>> valuesOf(const SteamBaselineRuntimeDoctorReport& report) {
  std::vector<std::pair<std::string, State>> out;
  for (const auto& c : report.checks) out.emplace_back(c.value, c.state);
  return out;
}

// Only the wine script is created. The D3DMetal and GStreamer paths in the returned record point
// at nothing, which is enough for the probe since it just runs the binary.
SteamBaselineRuntime scriptedWine(const fs::path& root, const std::string& body) {
  const fs::path wine = root / "wine/bin/wine";
  writeFile(wine, "#!/bin/sh\n" + body + "\n");
  // The probe needs the execute bit; the end of WineVersionProbeOutcomes takes it away and gets no
  // version.
  fs::permissions(wine, fs::perms::owner_all);
  return {root, wine, root / "wine/lib/external/D3DMetal.framework/D3DMetal", root / "wine/lib/GStreamer.framework"};
}

}  // namespace

TEST(RuntimeHealth, WithoutARuntimeFolderTheMissingPiecesAreWarnings) {
  TempDir dir;
  const auto report = doctor::inspect(nullptr, inputsAt(dir / "runtime/steam-baseline", dir / "bottle"));
  EXPECT_EQ(report.runtimeRootPath, (dir / "runtime/steam-baseline").string());
  ASSERT_EQ(report.searchedWinePaths.size(), 4u);
  EXPECT_EQ(report.searchedWinePaths.front(), (dir / "runtime/steam-baseline/wine/bin/wine").string());
  // Eleven rows in fixed order. With no runtime folder, absence means that setup has not happened
  // yet, so everything but Rosetta is a warning.
  EXPECT_EQ(valuesOf(report), (std::vector<std::pair<std::string, State>>{
                                  {"Ready", State::ok},
                                  {"Not prepared", State::warning},
                                  {"Missing", State::warning},
                                  {"Waiting for Steam setup", State::warning},
                                  {"Waiting for Steam setup", State::warning},
                                  {"Waiting for Steam setup", State::warning},
                                  {"Not prepared", State::warning},
                                  {"Steam.exe missing", State::warning},
                                  {"Component missing", State::warning},
                                  {"Component missing", State::warning},
                                  {"Component missing", State::warning}}));
  // Only failures are counted, so ten warnings still give 0.
  EXPECT_EQ(report.failureCount(), 0u);
  EXPECT_EQ(report.checks[7].detail, (dir / "bottle/drive_c/Program Files (x86)/Steam/Steam.exe").string());
  EXPECT_FALSE(report.checks[10].detail);  // no runtime: the Wine Mono snapshot has no root
}

TEST(RuntimeHealth, AnEmptyRuntimeFolderTurnsTheSamePiecesIntoFailures) {
  TempDir dir;
  // The existing folder is what separates this from the test above: a runtime that is there but
  // lacks its pieces is broken, not merely waiting for setup.
  fs::create_directories(dir / "steam-baseline");
  auto in = inputsAt(dir / "steam-baseline", dir / "bottle");
  // Rosetta is reported as a failure whatever the state of the folder, and is the first of the
  // seven counted below.
  in.rosettaIsInstalled = false;
  const auto report = doctor::inspect(nullptr, in);
  const auto values = valuesOf(report);
  ASSERT_EQ(values.size(), 11u);
  EXPECT_EQ(values[0], (std::pair<std::string, State>{"Missing", State::failure}));
  EXPECT_EQ(report.checks[0].detail, "Kelmar needs Apple Rosetta to run Windows Steam.");
  EXPECT_EQ(values[1], (std::pair<std::string, State>{"Missing", State::failure}));
  for (int i = 2; i <= 5; ++i) EXPECT_EQ(values[i].second, State::failure) << i;
  EXPECT_EQ(values[6], (std::pair<std::string, State>{"Needs repair", State::failure}));
  // Rosetta, Wine, the four rows 2 to 5 and the seed row: 1 + 1 + 4 + 1 = 7. Steam and the three
  // components therefore do not count as failures even here.
  EXPECT_EQ(report.failureCount(), 7u);

  // No required fingerprint: ten checks, no seed row.
  const auto without = doctor::inspect(nullptr, inputsAt(dir / "steam-baseline", dir / "bottle", false));
  // The row is left out altogether rather than shown empty, so every later row moves up by one.
  // Code should look rows up by id, as the next lines do.
  EXPECT_EQ(without.checks.size(), 10u);
  EXPECT_FALSE(without.check("runtime-seed-currentness"));
  EXPECT_TRUE(without.check("windows-steam-install"));
  EXPECT_FALSE(without.check("no-such-check"));
}

TEST(RuntimeHealth, LoadingPlaceholderAndTheJSONForm) {
  // A fixed report to show until a real one arrives. Its single row is a warning, so the failure
  // count stays 0 while loading.
  const auto& loading = SteamBaselineRuntimeDoctorReport::loading();
  EXPECT_EQ(loading.failureCount(), 0u);
  ASSERT_EQ(loading.checks.size(), 1u);
  EXPECT_EQ(loading.checks[0].id, "runtime-doctor");
  EXPECT_EQ(loading.checks[0].title, "Setup check");
  EXPECT_EQ(loading.checks[0].value, "Loading");
  EXPECT_EQ(loading.checks[0].state, State::warning);
  const auto json = kelmar::baseline::encode(loading);
  EXPECT_EQ(json["generatedAt"].get<double>(), -63114076800.0);
  // Absent optionals leave their key out instead of writing null, and decoding must turn the
  // missing key back into nullopt for the round trip to compare equal.
  EXPECT_FALSE(json["checks"][0].contains("detail"));
  EXPECT_FALSE(json["checks"][0].contains("behind"));
  EXPECT_EQ(kelmar::baseline::decodeSteamBaselineRuntimeDoctorReport(json), loading);

  SteamBaselineRuntimeDoctorReport report;
  report.generatedAt = kelmar::Json::fromReferenceSeconds(800000000);
  report.runtimeRootPath = "/r";
  report.searchedWinePaths = {"/r/wine/bin/wine"};
  // The two rows cover both optionals: this one has `behind` and no detail, the next a detail and
  // no `behind`.
  report.checks.push_back({"runtime-seed-currentness", "Runtime seed version", "Behind latest", State::warning, std::nullopt,
                           std::vector<RuntimeComponentBehind>{{RuntimeComponentID::dxvk, "2.8", "2.9"}}});
  report.checks.push_back({"rosetta", "Apple Rosetta", "Missing", State::failure, "why", std::nullopt});
  const auto encoded = kelmar::baseline::encode(report);
  EXPECT_EQ(encoded["checks"][0]["state"], "warning");
  EXPECT_EQ(encoded["checks"][0]["behind"].size(), 1u);
  EXPECT_EQ(kelmar::baseline::decodeSteamBaselineRuntimeDoctorReport(encoded), report);

  // Each round starts from a fresh copy, so exactly one key is missing at a time and each is shown
  // to be required by itself.
  for (const char* key : {"generatedAt", "runtimeRootPath", "searchedWinePaths", "checks"}) {
    auto broken = encoded;
    broken.erase(key);
    EXPECT_THROW(kelmar::baseline::decodeSteamBaselineRuntimeDoctorReport(broken), kelmar::Json::DecodingError) << key;
  }
  auto badState = encoded;
  // An unknown state must be refused, not read as some default state.
  badState["checks"][1]["state"] = "fine";
  EXPECT_THROW(kelmar::baseline::decodeSteamBaselineRuntimeDoctorReport(badState), kelmar::Json::DecodingError);
}

TEST(RuntimeHealth, WineVersionProbeOutcomes) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> expected;
  };
  // The first case loses its outer blanks but keeps the inner one. In the failing case a usable
  // line is printed first, so the exit status 3 alone must discard it. `exec` makes the sleeper
  // the very process the probe started, so ending that process ends the sleep.
  const Case cases[] = {
      {"prints its version", "echo '  wine-8.0 (stand-in)  '", "wine-8.0 (stand-in)"},
      // Far more than a pipe holds, on the stream nobody wants: it must not stall stdout.
      {"floods its error stream", "head -c 4000000 /dev/zero >&2; echo wine-flood-1.0", "wine-flood-1.0"},
      {"prints only white space", "printf ' \\n\\t\\r\\n'", std::nullopt},
      {"fails", "echo wine-8.0; exit 3", std::nullopt},
      // Hangs: ended at the time limit.
      {"hangs", "exec sleep 300", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto runtime = scriptedWine(dir / "steam-baseline", c.script);
    // The limit is one second, so the hanging script costs about that and not its 300 seconds.
    EXPECT_EQ(doctor::wineVersion(runtime, 1.0), c.expected) << c.name;
  }
  TempDir dir;
  const auto runtime = scriptedWine(dir / "steam-baseline", "echo x");
  // Readable and writable but not executable: the probe must answer with no version.
  fs::permissions(runtime.wineBinaryURL(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(doctor::wineVersion(runtime, 1.0)) << "not executable";
}

TEST(RuntimeHealth, AnOutputFloodIsReadBoundedAndIsNoVersion) {
  TempDir dir;
  // 256 MiB on standard output: read and discarded past a few kilobytes.
  const auto runtime =
      scriptedWine(dir / "steam-baseline", "head -c 268435456 /dev/zero | tr '\\0' 'x'; echo; echo wine-8.0");
  // The peak never goes down, so it has to be read before and after the probe. RUSAGE_SELF leaves
  // out child processes, so the memory of `head` and `tr` is not counted.
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  // `tr` turns the zero bytes into letters, so the output is real text and not blank. The genuine
  // version line after the flood must not be picked up. The long limit leaves time to drain all
  // 256 MiB.
  EXPECT_EQ(doctor::wineVersion(runtime, 60.0), std::nullopt);
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  // The bound is 64 × 1024 = 65536 KiB, while keeping the whole output would add 262144 KiB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L * 1024);
}

TEST(RuntimeHealth, AnErrorStreamFloodIsNotKeptInMemory) {
  TempDir dir;
  // 256 MiB on standard error; the probe must not hold it.
  const auto runtime = scriptedWine(dir / "steam-baseline", "head -c 268435456 /dev/zero >&2; echo wine-flood-2.0");
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  // `echo` runs only after `head` has written everything, so the version can arrive only if
  // standard error is drained to its end.
  EXPECT_EQ(doctor::wineVersion(runtime, 60.0), "wine-flood-2.0");
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is the peak in KiB; holding the stream would raise it by 256 MiB or more.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L * 1024);
}

TEST(RuntimeHealth, AProbeWithoutTextShowsTheWineFileName) {
  TempDir dir;
  const auto runtime = scriptedWine(dir / "steam-baseline", "exec sleep 300");
  auto in = inputsAt(runtime.rootURL(), dir / "bottle");
  // Replaces the default probe to shorten its limit to half a second; the script sleeps far
  // longer, so the probe yields no text.
  in.wineVersionProvider = [](const SteamBaselineRuntime& r) { return doctor::wineVersion(r, 0.5); };
  const auto report = doctor::inspect(&runtime, in);
  ASSERT_TRUE(report.check("patched-wine"));
  // A silent probe is not a fault of the runtime: the binary exists, so the row stays ok and falls
  // back to the last part of its path.
  EXPECT_EQ(report.check("patched-wine")->value, "wine");
  EXPECT_EQ(report.check("patched-wine")->state, State::ok);
  EXPECT_EQ(report.check("patched-wine")->detail, runtime.wineBinaryURL().string());
}

TEST(RuntimeHealth, InspectionInTheBackgroundProbesOffTheMainThread) {
  TempDir dir;
  const auto runtime = scriptedWine(dir / "steam-baseline", "echo wine-8.0");
  kelmar::async::RunLoopMainThread main;
  kelmar::async::WorkerPool workers(1);
  // Optional, so that "never probed" (nullopt) differs from "probed off the main thread" (false);
  // the comparison with false below fails for nullopt.
  std::optional<bool> probedOnMain;
  std::optional<SteamBaselineRuntimeDoctorReport> delivered;
  bool deliveredOnMain = false;
  auto in = inputsAt(runtime.rootURL(), dir / "bottle");
  // These lambdas refer to locals of the test, which stay alive because runUntil() waits for the
  // delivery before the test goes on.
  in.wineVersionProvider = [&](const SteamBaselineRuntime& r) {
    probedOnMain = main.isCurrent();
    return doctor::wineVersion(r);
  };
  doctor::inspectInBackground(runtime, in, workers, main, [&](SteamBaselineRuntimeDoctorReport report) {
    deliveredOnMain = main.isCurrent();
    delivered = std::move(report);
  });
  // The report is delivered on this thread, so the test has to run its loop instead of blocking.
  // Two minutes is only a ceiling; the wait ends as soon as `delivered` is set.
  ASSERT_TRUE(main.runUntil([&] { return delivered.has_value(); }, std::chrono::minutes(2)));
  EXPECT_EQ(probedOnMain, false);
  EXPECT_TRUE(deliveredOnMain);
  EXPECT_EQ(delivered->check("patched-wine")->value, "wine-8.0");
}
