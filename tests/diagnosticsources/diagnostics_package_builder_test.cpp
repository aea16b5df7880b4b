// Whole packages from a fixture bottle: the tree and the keys of each document, the
// numbering and names of the log files, the README, a tree free of the user's home
// path, login name, e-mail address and tokens, and the folder removed when a write
// fails half way, the redactor throws or the build is cancelled. The recipe catalog's
// trust record survives a package even when it cannot be decoded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <stop_token>

#include "TestSupport.h"
#include "support/RecipeCatalogFixtures.h"
#include "base/AtomicFile.h"
#include "base/CancellationError.h"
#include "base/Json.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsLogReads.h"
#include "diagnostics/DiagnosticsUploadPackageReader.h"
#include "diagnostics/DiagnosticsUploadSafetyScanner.h"
#include "diagnosticsources/DiagnosticsGraphicsAPIEvidence.h"
#include "diagnosticsources/DiagnosticsPackageBuilder.h"
#include "diagnosticsources/DiagnosticsPackageManifest.h"
#include "diagnosticsources/DiagnosticsPackageWriting.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::TempDir;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;
using nlohmann::json;
using Clock = std::chrono::system_clock;

constexpr const char* kLogin = "kelmartester";
constexpr const char* kEmail = "kelmar.tester@example.org";
constexpr const char* kToken = "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXRva2Vu.ZmFrZXNpZ25hdHVyZQ";

class DiagnosticsPackageBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / ("home/" + std::string(kLogin));
    const std::string personal = "user " + std::string(kLogin) + " at " + home_.string() + "/Games mail " + kEmail +
                                 " " + kToken + "\n";
    writeFile(dir_ / "logs/kelmar-1.log", "start\n" + personal);
    const fs::path bottle = dir_ / "bottle";
    writeFile(bottle / "drive_c/Program Files (x86)/Steam/logs/content_log.txt", "content " + personal);
    writeFile(dir_ / "smoke/run-1/result.json", "{\"ok\":false,\"home\":\"" + home_.string() + "\"}");
    writeFile(dir_ / "rebuild.json", "{\"reason\":\"test\",\"path\":\"" + home_.string() + "/x\"}");
    recipes_ = dir_ / "recipes";
    writeFile(recipes_ / "trusted-revision-prod.json", "{not json");

    inputs_.locations.sources.kelmarLogsDir = dir_ / "logs";
    inputs_.locations.sources.steamPrefixURL = bottle;
    inputs_.locations.sources.smokeRootURL = dir_ / "smoke";
    inputs_.locations.outputRootURL = dir_ / "packages";
    inputs_.locations.rebuildRecordURL = dir_ / "rebuild.json";
    inputs_.locations.routesStoreURL = dir_ / "graphics-routes.json";
    inputs_.locations.backendPlansURL = dir_ / "backend-plans.json";
    inputs_.locations.componentLockURL = dir_ / "runtime-components.lock.json";
    inputs_.steamStateLabel = "Stopped";
    inputs_.now = Clock::now();
    inputs_.redactor = diagnostics::DiagnosticsRedactor(home_.string(), kLogin);

    services_.processSnapshot = [] { return std::optional<steam::SteamProcessSnapshot>(); };
    services_.runtimeProbes.wineVersion = [](const fs::path&) { return std::optional<std::string>("wine-9.0\n"); };
    services_.runtimeProbes.audioOutput = [] { return std::optional<DiagnosticsAudioOutput>(); };
    services_.runtimeProbes.memory = [] { return std::optional<steam::SystemMemorySnapshot>(); };
    services_.runtimeProbes.bottleVolumeAvailableBytes = [] { return std::optional<std::int64_t>(12345); };
    services_.recipeEnvironment = [] { return std::string("prod"); };
    services_.recipeStore = [this] { return recipes::CompatibilityRecipeCatalogStore(recipes_); };
    services_.recipeVerifier = [] { return recipes::CompatibilityRecipeCatalogVerifier{"prod", {}}; };
    services_.write = [](const fs::path& url, std::string_view bytes) { AtomicFile::write(url, bytes); };
  }

  std::vector<std::string> tree(const fs::path& root) const {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      entries.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  TempDir dir_;
  fs::path home_;
  fs::path recipes_;
  DiagnosticsPackageInputs inputs_;
  DiagnosticsPackageServices services_;
};

TEST_F(DiagnosticsPackageBuilderTest, PackageTreeDocumentsAndReadme) {
  const diagnostics::DiagnosticsPackageResult result = create(inputs_, services_);
  const std::string folder = result.packageURL.filename().string();
  EXPECT_EQ(result.packageURL.parent_path(), inputs_.locations.outputRootURL);
  EXPECT_EQ(folder.rfind("KelmarDiagnostics-" + compactTimestamp(inputs_.now) + "-", 0), 0u) << folder;
  EXPECT_EQ(folder.size(), std::string("KelmarDiagnostics-20260305T140709Z-").size() + 36);
  EXPECT_EQ(folder.find_first_of("ABCDEF", 35), std::string::npos) << "the UUID is lower-cased";

  EXPECT_EQ(tree(result.packageURL), (std::vector<std::string>{
                                          "README.txt",
                                          "classification.json",
                                          "crash/",
                                          "environment-rebuild.json",
                                          "graphics-managed.json",
                                          "logs/",
                                          "logs/games/",
                                          "logs/kelmar/",
                                          "logs/kelmar/01-kelmar-kelmar-1.log.redacted.log",
                                          "logs/steam/",
                                          "logs/steam/02-steam-drive_c-Program-Files-x86-Steam-logs-content_log.txt.redacted.txt",
                                          "manifest.json",
                                          "recipe-catalog.json",
                                          "redaction.json",
                                          "runtime.json",
                                          "runtime/",
                                          "smoke/",
                                          "smoke/latest-result.redacted.json",
                                          "steam-session.json",
                                      }));
  EXPECT_EQ(result.includedLogCount, 3);  // two logs and the smoke result
  EXPECT_FALSE(result.protectedStartupBlocker);

  const std::string readme = readFile(result.packageURL / "README.txt");
  EXPECT_EQ(readme.size(), 1061u);
  EXPECT_EQ(std::count(readme.begin(), readme.end(), '\n'), 15);

  struct Document {
    const char* name;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Document> documents = {
      {"manifest.json",
       {"schemaVersion", "packageID", "createdAt", "kelmarVersion", "kelmarBuild", "macOSVersion", "architecture",
        "localOnly", "uploadEnabled", "rawLogsIncluded", "artifactScanTruncated", "logCollection",
        "unattributedCrashDumps", "sessionScoped", "activeSession", "compatibilityRunScoped", "backendPlanIncluded",
        "redactionReplacementCount"},
       {"sessionID", "compatibilityGameName", "backendPlanPolicy"}},
      {"runtime.json",
       {"steamBaselineReady", "dxmtComponentAvailable", "dxmtMissingFiles", "dxvkComponentAvailable", "dxvkMissingFiles",
        "gptkReady", "crossoverReady", "runtimeManifestPresent", "directXRedist", "bottleVolumeAvailableBytes"},
       {"wineVersion", "wineBinary", "defaultAudioOutput", "systemAtPackage"}},
      {"steam-session.json",
       {"activeSession", "state", "runtimeOperation", "processCount", "totalResidentBytes", "nwjsPreparationFailures",
        "nwjsPassThroughs"},
       {"sessionID", "failureMessage", "sampledAt", "window", "launchWatchdog", "nwjsComponent", "steamInstall"}},
      {"graphics-managed.json", {"manifestPresent", "appDefaults", "routes", "modLoaderProxies"},
       {"schemaVersion", "webView2", "dxmtPlaceholders"}},
      {"classification.json", {"primaryCategory", "evidence"}, {}},
      {"redaction.json", {"replacements"}, {}},
      {"recipe-catalog.json", {"state", "environment", "desiredSetUnknown"}, {"trustedRevision", "recipeCount"}},
  };
  for (const Document& document : documents) {
    SCOPED_TRACE(document.name);
    const std::string text = readFile(result.packageURL / document.name);
    const json value = Json::parse(text);
    EXPECT_EQ(Json::write(value, {Json::Style::pretty, false}), text) << "pretty-printed with sorted keys";
    for (const auto& key : document.present) EXPECT_TRUE(value.contains(key)) << key;
    for (const auto& key : document.absent) EXPECT_FALSE(value.contains(key)) << key;
  }
  const json manifestValue = Json::parse(readFile(result.packageURL / "manifest.json"));
  EXPECT_EQ(manifestValue.at("redactionReplacementCount"), json(result.redactionSummary.totalReplacementCount()));
  EXPECT_GT(result.redactionSummary.totalReplacementCount(), 0);
  const auto reads = manifestValue.at("logCollection").at("includedReads");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].at("logIndex"), json(1));
  EXPECT_EQ(reads[1].at("logIndex"), json(2));
  EXPECT_EQ(Json::parse(readFile(result.packageURL / "recipe-catalog.json")).at("state"), json("noCatalog"));
}

TEST_F(DiagnosticsPackageBuilderTest, NoFileHoldsTheUsersHomeLoginMailOrToken) {
  const diagnostics::DiagnosticsPackageResult result = create(inputs_, services_);
  const std::vector<std::string> secrets = {home_.string(), kLogin, kEmail, "c2VjcmV0LXRva2Vu"};
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(result.packageURL)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string text = readFile(entry.path());
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << entry.path() << " holds " << secret;
  }
  EXPECT_GE(files, 10u);
}

// The upload's last check judges by shape what no rule of the redactor names; the
// package is written with the same rules, in its sources and its documents, so the
// user's own copy holds no more than an upload sends and that check finds nothing left.
TEST_F(DiagnosticsPackageBuilderTest, TheUsersCopyLosesWhatTheUploadsLastCheckTakes) {
  const std::vector<std::string> shaped = {"Zx9Qm2Lp8Rt4Vb6Nc1Kd3Fg5Hj7Wq0YsBuilder", "sk_live_51PlAnTeDxQ9mZ4vR7tY2wK6jL",
                                           "jLYQkA+eNH+uiG3GUHeV7HRcTD/LLrLHPhSTTIZ+4Fc="};
  std::string log = "by KELMARTESTER\n";
  for (const auto& secret : shaped) log += "value " + secret + "\n";
  writeFile(dir_ / "logs/kelmar-2.log", log);
  inputs_.failureMessage = "Steam stopped: " + shaped[0];
  const diagnostics::DiagnosticsPackageResult result = create(inputs_, services_);
  for (const auto& entry : fs::recursive_directory_iterator(result.packageURL)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = readFile(entry.path());
    for (const std::string& secret : shaped) EXPECT_EQ(text.find(secret), std::string::npos) << entry.path() << " holds " << secret;
    EXPECT_EQ(Text::asciiLowercased(text).find(kLogin), std::string::npos) << entry.path();
  }
  EXPECT_EQ(result.redactionSummary.replacements.at("secret_shape"), 3);
  EXPECT_NE(readFile(result.packageURL / "steam-session.json").find("Steam stopped: <redacted-token>"), std::string::npos);
  auto files = diagnostics::DiagnosticsUploadPackageReader::uploadFiles(result.packageURL, inputs_.redactor);
  std::map<std::string, std::string> metadata;
  EXPECT_EQ(diagnostics::DiagnosticsUploadSafetyScanner::redactShapes(
                metadata, files, {inputs_.redactor.username(), inputs_.redactor.homeDirectory(), inputs_.redactor.hostName()}),
            (std::map<std::string, std::int64_t>{}));
}

// Redaction rewrites a source: placeholders outgrow what they replace, and a JSON
// document comes back pretty-printed. Each package file stays within the tail limit
// after its last rewrite, so the upload reads every one.
TEST_F(DiagnosticsPackageBuilderTest, EachSourceStaysWithinItsBoundAfterItsLastRewrite) {
  std::string addresses;
  while (addresses.size() + 11 <= diagnostics::DiagnosticsLogReads::kPerFileByteLimit) addresses += "ip 1.2.3.4\n";
  writeFile(inputs_.locations.sources.steamPrefixURL / "drive_c/users/steamuser/AppData/LocalLow/Studio/G/Player.log",
            addresses);
  std::string values = R"({"values":[)";
  while (values.size() < 240 * 1024) values += "0,";
  values += "0]}";
  writeFile(dir_ / "smoke/run-1/result.json", values);

  const diagnostics::DiagnosticsPackageResult result = create(inputs_, services_);
  const std::string log =
      readFile(result.packageURL / "logs/games/03-game-drive_c-users-steamuser-AppData-LocalLow-Studio-G-Player.log.redacted.log");
  EXPECT_LE(log.size(), diagnostics::DiagnosticsLogReads::kPerFileByteLimit);
  EXPECT_EQ(log.rfind("[truncated to last 262144 bytes]\nip <ip-address>\n", 0), 0u) << log.substr(0, 80);
  const std::string smoke = readFile(result.packageURL / "smoke/latest-result.redacted.json");
  EXPECT_LE(smoke.size(), diagnostics::DiagnosticsLogReads::kPerFileByteLimit);
  EXPECT_EQ(json::parse(smoke), json::parse(values));
  EXPECT_NO_THROW(diagnostics::DiagnosticsUploadPackageReader::uploadFiles(result.packageURL, inputs_.redactor));

  // A document that cannot fit even compactly is left out with a note of its size.
  const std::string note = diagnostics::DiagnosticsLogReads::boundedJSON(values, 1000);
  EXPECT_EQ(json::parse(note), json::parse(R"({"omittedReason":"larger_than_file_limit_after_redaction","redactedByteCount":)" +
                                           std::to_string(values.size()) + "}"));
}

// Under Wine the Windows user folder is the login name: a game log's file name, made
// from its path in the bottle, is redacted like its text.
TEST_F(DiagnosticsPackageBuilderTest, NoFileNameHoldsTheLoginName) {
  writeFile(inputs_.locations.sources.steamPrefixURL /
                ("drive_c/users/" + std::string(kLogin) + "/AppData/LocalLow/Studio/Ember/Player.log"),
            "started\n");
  const diagnostics::DiagnosticsPackageResult result = create(inputs_, services_);
  std::vector<std::string> gameLogs;
  for (const auto& entry : fs::recursive_directory_iterator(result.packageURL)) {
    const std::string relative = fs::relative(entry.path(), result.packageURL).string();
    EXPECT_EQ(relative.find(kLogin), std::string::npos) << relative;
    if (relative.starts_with("logs/games/")) gameLogs.push_back(relative);
  }
  EXPECT_EQ(gameLogs, (std::vector<std::string>{
                          "logs/games/03-game-drive_c-users-user-AppData-LocalLow-Studio-Ember-Player.log.redacted.log"}));
}

TEST_F(DiagnosticsPackageBuilderTest, AnUndecodableTrustRecordSurvivesAPackage) {
  // A cached catalog that verifies, so the package's snapshot reaches the rollback check
  // against the trust record.
  const recipes::testing::SigningKey key;
  const auto day = std::chrono::hours(24);
  const auto catalog = recipes::testing::catalogJSON(7, Json::encodeDateISO(inputs_.now - day).get<std::string>(),
                                                     Json::encodeDateISO(inputs_.now + day).get<std::string>());
  recipes::CompatibilityRecipeCatalogStore(recipes_).save(recipes::testing::signedEnvelope(key, catalog), "prod");
  services_.recipeVerifier = [&key] { return recipes::testing::verifierFor(key); };
  const diagnostics::DiagnosticsPackageResult result = create(inputs_, services_);
  EXPECT_EQ(Json::parse(readFile(result.packageURL / "recipe-catalog.json")).at("state"), json("active"));
  EXPECT_EQ(readFile(recipes_ / "trusted-revision-prod.json"), "{not json");
}

TEST_F(DiagnosticsPackageBuilderTest, AFailedBuildLeavesNoFolder) {
  struct Case {
    const char* label;
    std::function<void(DiagnosticsPackageServices&, std::stop_source&)> arrange;
    bool cancellation;
  };
  const std::vector<Case> cases = {
      {"a write failing half way",
       [](DiagnosticsPackageServices& s, std::stop_source&) {
         s.write = [](const fs::path& url, std::string_view bytes) {
           if (url.filename() == "graphics-managed.json") throw std::runtime_error("disk full");
           AtomicFile::write(url, bytes);
         };
       },
       false},
      {"the first log write failing",
       [](DiagnosticsPackageServices& s, std::stop_source&) {
         s.write = [](const fs::path& url, std::string_view) {
           throw std::runtime_error("refused " + url.string());
         };
       },
       false},
      {"a thrown redactor",
       [](DiagnosticsPackageServices& s, std::stop_source&) {
         s.redact = [](std::string_view, bool) -> diagnostics::DiagnosticsRedactionResult { throw std::runtime_error("redactor"); };
       },
       false},
      {"cancelled before it starts", [](DiagnosticsPackageServices&, std::stop_source& stop) { stop.request_stop(); }, true},
      {"cancelled after the process sample",
       [](DiagnosticsPackageServices& s, std::stop_source& stop) {
         s.processSnapshot = [&stop] {
           stop.request_stop();
           return std::optional<steam::SteamProcessSnapshot>();
         };
       },
       true},
      {"cancelled during the runtime probes",
       [](DiagnosticsPackageServices& s, std::stop_source& stop) {
         s.runtimeProbes.bottleVolumeAvailableBytes = [&stop] {
           stop.request_stop();
           return std::optional<std::int64_t>();
         };
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DiagnosticsPackageServices services = services_;
    std::stop_source stop;
    c.arrange(services, stop);
    DiagnosticsPackageInputs inputs = inputs_;
    inputs.stop = stop.get_token();
    inputs.locations.outputRootURL = dir_ / "failed" / c.label;
    if (c.cancellation)
      EXPECT_THROW(create(inputs, services), CancellationError);
    else
      EXPECT_THROW(create(inputs, services), std::runtime_error);
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(inputs.locations.outputRootURL, ec) || fs::is_empty(inputs.locations.outputRootURL, ec));
  }
}

TEST_F(DiagnosticsPackageBuilderTest, ARunAndAProtectedPlanAddTheirDocumentsAndTheProtectionInput) {
  history::DiagnosticsCompatibilityRunSnapshot run;
  run.sourceRecordID = "record-7";
  run.steamAppID = 620;
  run.gameName = "Portal 2";
  run.executableName = "portal2.exe";
  run.executablePath = home_.string() + "/portal2.exe";
  run.startedAt = inputs_.now - std::chrono::minutes(5);
  run.endedAt = inputs_.now - std::chrono::minutes(1);
  run.reportKey = "compatibility:620:record-7";
  DiagnosticsBackendPlanSnapshot plan;
  plan.steamAppID = 620;
  plan.gameName = "Portal 2";
  plan.recommendedBackend = "dxmt";
  plan.isProtectedGame = true;
  plan.protectionConfidence = "high";
  plan.overridePolicy = "blocked_protected_game";
  struct Case {
    bool isProtected;
    std::int64_t inputs;
  };
  for (const Case& c : std::vector<Case>{{true, 4}, {false, 3}}) {
    SCOPED_TRACE(c.isProtected);
    DiagnosticsPackageInputs inputs = inputs_;
    inputs.compatibilityRun = run;
    plan.isProtectedGame = c.isProtected;
    inputs.backendPlan = plan;
    const auto result = create(inputs, services_);
    EXPECT_EQ(result.protectedStartupBlocker, c.isProtected);
    EXPECT_EQ(result.includedLogCount, c.inputs);
    const json runDocument = Json::parse(readFile(result.packageURL / "compatibility-run.json"));
    EXPECT_FALSE(runDocument.contains("reportKey"));
    EXPECT_EQ(runDocument.at("executablePath").get<std::string>().find(kLogin), std::string::npos);
    const json planDocument = Json::parse(readFile(result.packageURL / "backend-plan.json"));
    EXPECT_EQ(planDocument.at("isProtectedGame"), json(c.isProtected));
    const json manifestDocument = Json::parse(readFile(result.packageURL / "manifest.json"));
    EXPECT_EQ(manifestDocument.at("compatibilitySourceRecordID"), json("record-7"));
    EXPECT_EQ(manifestDocument.at("backendPlanRecommendedBackend"), json("dxmt"));
    EXPECT_EQ(manifestDocument.at("backendPlanProtectedGame"), json(c.isProtected));
  }
}

// The run's document holds the Direct3D findings of the run's own Unity player log, read
// from the sources as collected, beside the sources' redaction.
TEST_F(DiagnosticsPackageBuilderTest, TheRunDocumentHoldsTheGraphicsFindingsOfItsPlayerLog) {
  writeFile(inputs_.locations.sources.steamPrefixURL / "drive_c/users/steamuser/AppData/LocalLow/Studio/Ember/Player.log",
            "Mono path[0] = 'C:/Program Files (x86)/Steam/steamapps/common/Ember/Ember_Data/Managed'\n"
            "Version:  Direct3D 11.0 [level 11.1]\n");
  history::DiagnosticsCompatibilityRunSnapshot run;
  run.steamAppID = 4040;
  run.gameName = "Ember";
  run.executableName = "Ember.exe";
  run.executablePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Ember\\Ember.exe";
  run.startedAt = inputs_.now - std::chrono::minutes(5);
  run.endedAt = inputs_.now + std::chrono::minutes(1);
  DiagnosticsPackageInputs inputs = inputs_;
  inputs.compatibilityRun = run;
  const auto result = create(inputs, services_);
  const json runDocument = Json::parse(readFile(result.packageURL / "compatibility-run.json"));
  const json& found = runDocument.at("graphicsAPIEvidence");
  ASSERT_EQ(found.size(), 1u) << runDocument.dump();
  EXPECT_EQ(found[0].at("source"), json("unity-player-log"));
  EXPECT_EQ(found[0].at("kind"), json(std::string(library::rawValue(DiagnosticsGraphicsAPIEvidence::Kind::reportedAPI))));
}

TEST_F(DiagnosticsPackageBuilderTest, TwoPackagesInOneSecondGetTheirOwnFolders) {
  const auto first = create(inputs_, services_);
  const auto second = create(inputs_, services_);
  EXPECT_NE(first.packageURL, second.packageURL);
  EXPECT_TRUE(fs::exists(first.packageURL / "README.txt"));
  EXPECT_TRUE(fs::exists(second.packageURL / "README.txt"));
}

// A package is built out of sight and gets its name only once whole: while its files are
// written nothing in the folder reads as a package, and the standard writer's files are
// all there under the name afterwards. The hidden folder a killed build left is removed
// by a later build once a day old; a younger one (a build under way) stays.
TEST_F(DiagnosticsPackageBuilderTest, APackageGetsItsNameOnlyWhenWhole) {
  const fs::path root = inputs_.locations.outputRootURL;
  fs::create_directories(root);
  const fs::path killed = root / ".KelmarDiagnostics-20260101-000000-dead.unfinished";
  const fs::path underWay = root / ".KelmarDiagnostics-20260101-000001-busy.unfinished";
  fs::create_directories(killed / "logs");
  fs::create_directories(underWay);
  writeFile(killed / "logs" / "01-half.redacted.log", "half");
  fs::last_write_time(killed, fs::file_time_type::clock::now() - std::chrono::hours(25));
  std::size_t writes = 0, visible = 0;
  const auto standardWrite = DiagnosticsPackageServices::standard().write;
  services_.write = [&](const fs::path& url, std::string_view bytes) {
    ++writes;
    for (const auto& entry : fs::directory_iterator(root))
      if (entry.path().filename().string().starts_with(kPackageFolderPrefix)) ++visible;
    standardWrite(url, bytes);
  };
  const auto result = create(inputs_, services_);
  EXPECT_GT(writes, 10u);
  EXPECT_EQ(visible, 0u);
  EXPECT_TRUE(result.packageURL.filename().string().starts_with(kPackageFolderPrefix));
  EXPECT_EQ(readFile(result.packageURL / "README.txt"), std::string(readmeText()));
  EXPECT_NO_THROW(Json::parse(readFile(result.packageURL / "manifest.json")));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{underWay.filename().string(), result.packageURL.filename().string()}));
}

}  // namespace
}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
