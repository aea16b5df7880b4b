// The upload package reader over real package folders (allow-list, second redaction
// pass, counts merged into the summary and manifest, account numbers in paths, links
// left out, limits) and the package policy's decisions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "diagnostics/DiagnosticsUploadPackagePolicy.h"
#include "diagnosticsources/DiagnosticsPackageWriting.h"
#include "diagnostics/DiagnosticsUploadPackageReader.h"
#include "diagnostics/DiagnosticsUploadSafetyScanner.h"
#include "support/DiagnosticsUploadPackageFixture.h"
#include "support/TestSupport.h"

namespace kelmar::diagnostics {
namespace {
namespace diagnostics_upload_package_test {

namespace Reader = DiagnosticsUploadPackageReader;
using Case = DiagnosticsUploadClientError::Case;
using nlohmann::json;
using testing::TempDir;
using testing::writeFile;

const DiagnosticsUploadFile& fileAt(const std::vector<DiagnosticsUploadFile>& files, const std::string& path) {
  for (const auto& f : files)
    if (f.path == path) return f;
  throw std::runtime_error("no file " + path);
}

Case failure(const std::filesystem::path& folder, const DiagnosticsRedactor& redactor = {"", ""}) {
  try {
    Reader::uploadFiles(folder, redactor);
  } catch (const DiagnosticsUploadClientError& e) {
    return e.kase();
  }
  ADD_FAILURE() << "no DiagnosticsUploadClientError";
  return Case::invalidResponse;
}

TEST(DiagnosticsUploadPackageReader, ReadsRedactsAndMergesAFixturePackage) {
  TempDir dir;
  const testing::DiagnosticsUploadPackageFixture fixture;
  fixture.write(dir.path());
  const DiagnosticsRedactor redactor(fixture.home, fixture.user);
  const auto files = Reader::uploadFiles(dir.path(), redactor);

  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "README.txt", "backend-plan.json", "classification.json", "crash/steam.redacted.json",
                       "logs/games/redacted-account.redacted.json", "logs/games/\xC4\x86wier\xC4\x87-\xC5\x8Ckami.redacted.log",
                       "logs/kelmar/session.redacted.log", "logs/steam/console.redacted.LOG", "manifest.json",
                       "redaction.json"}));
  EXPECT_EQ(fileAt(files, "README.txt").content, "Diagnostic package of <user>\n");
  EXPECT_EQ(fileAt(files, "README.txt").contentType, "text/plain");
  EXPECT_EQ(fileAt(files, "logs/kelmar/session.redacted.log").content,
            "open $HOME/.local/share/Kelmar\nmail <email>\naccess_token=<redacted-token>\nsteam <redacted-account>\n"
            "machine_id=<redacted-id>\n");
  EXPECT_EQ(fileAt(files, "logs/kelmar/session.redacted.log").contentType, "text/x-log");
  EXPECT_EQ(fileAt(files, "logs/steam/console.redacted.LOG").content, "steam console <redacted-account>\n");
  EXPECT_EQ(fileAt(files, "logs/games/redacted-account.redacted.json").contentType, "application/json");
  EXPECT_EQ(json::parse(fileAt(files, "logs/games/redacted-account.redacted.json").content),
            json::parse(R"({"owner":0,"deviceId":"<redacted-id>","path":"$HOME/x"})"));

  // Second pass: home 2, e-mail 1, token 1, Steam ID 3, machine ID 2, login name 2.
  const auto summary = json::parse(fileAt(files, "redaction.json").content);
  EXPECT_EQ(summary["replacements"], json::parse(R"({"email":4,"home_path":2,"credential_value":1,
      "steam_account_id":3,"machine_identifier":2,"username":2})"));
  EXPECT_EQ(fileAt(files, "redaction.json").content.find("{\n  \"replacements\" : {"), 0u);
  EXPECT_EQ(json::parse(fileAt(files, "manifest.json").content)["redactionReplacementCount"], 14);
  EXPECT_EQ(Reader::redactionReplacementCount(files), 14);

  // Nothing that was planted survives, and the scan agrees.
  for (const auto& f : files)
    for (const auto& secret : {fixture.home, fixture.user, fixture.email, fixture.token, fixture.steamID, fixture.machineID})
      EXPECT_EQ(f.content.find(secret), std::string::npos) << f.path << " holds " << secret;
  EXPECT_TRUE(DiagnosticsUploadSafetyScanner::scan({}, files).empty());
}

TEST(DiagnosticsUploadPackageReader, AllowList) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"manifest.json", true}, {"README.txt", true}, {"readme.txt", false},
      {"smoke/latest-result.redacted.json", true}, {"runtime/runtime-manifest.redacted.json", true},
      {"logs/kelmar/a.redacted.log", true}, {"logs/games/a.redacted.TXT", true}, {"logs/steam/a.redacted.Json", true},
      {"logs/games/\xC4\x86wier\xC4\x87_\xC5\x8Ckami-2.redacted.log", true}, {"logs/games/a b.redacted.log", false},
      {"logs/kelmar/a.log", false}, {"logs/other/a.redacted.log", false}, {"logs/kelmar/sub/a.redacted.log", false},
      {"logs/kelmar/a.redacted.xml", false}, {"crash/a.redacted.json", true}, {"crash/a.redacted.txt", false},
      {"crash/sub/a.redacted.json", false}, {"logs/kelmar/a.redacted.log\n", false},
      // Marks as the package builder keeps them: a Devanagari vowel sign, a decomposed accent.
      {"logs/games/03-game-\u0916\u0947\u0932-Player.log.redacted.log", true},
      {"logs/games/04-game-Cafe\u0301-Player.log.redacted.log", true},
  };
  for (const auto& [path, allowed] : cases) EXPECT_EQ(Reader::isAllowedUploadPath(path), allowed) << path;
}

// Every name the package builder can give a log is one the upload takes.
TEST(DiagnosticsUploadPackageReader, TheWritersNamesAreTheReadersNames) {
  for (const char* name : {"game/drive_c/users/u/AppData/LocalLow/\u0916\u0947\u0932/Player.log",
                           "game/drive_c/users/u/AppData/Local/Cafe\u0301/output_log.txt",
                           "game/\u0645\u0644\u0641\u0651/x.log", "steam/content_log.txt"}) {
    const std::string path = "logs/games/03-" + diagnosticsources::DiagnosticsPackageBuilder::safeFileName(name) + ".redacted.log";
    EXPECT_TRUE(Reader::isAllowedUploadPath(path)) << path;
  }
}

// The login name leaves a log's file name, and the redaction summary leaves as its counts:
// its rule names are no credential or account keys, and nothing is counted twice.
TEST(DiagnosticsUploadPackageReader, NamesAndCountsSurviveTheSecondPass) {
  TempDir dir;
  writeFile(dir / "logs/games/03-game-drive_c-users-alice-AppData-LocalLow-Studio-Player.log.redacted.log",
            "{access_token=<redacted-token>,refresh_token=<redacted-token>}\n");
  const std::string summary = R"({"replacements":{"authorization_bearer":3,"credential_value":4,"username":5}})";
  writeFile(dir / "redaction.json", summary);
  writeFile(dir / "manifest.json", R"({"redactionReplacementCount":12})");
  const auto files = Reader::uploadFiles(dir.path(), {"/home/alice", "alice"});
  const auto& log = fileAt(files, "logs/games/03-game-drive_c-users-user-AppData-LocalLow-Studio-Player.log.redacted.log");
  EXPECT_EQ(log.content, "{access_token=<redacted-token>,refresh_token=<redacted-token>}\n");
  EXPECT_EQ(json::parse(fileAt(files, "redaction.json").content), json::parse(summary));
  EXPECT_EQ(json::parse(fileAt(files, "manifest.json").content)["redactionReplacementCount"], 12);
  EXPECT_EQ(Reader::redactionReplacementCount(files), 12);
  EXPECT_EQ(DiagnosticsUploadSafetyScanner::scan({}, files, "alice"), std::vector<DiagnosticsUploadScanMatch>{});
}

TEST(DiagnosticsUploadPackageReader, FailuresAndLimits) {
  TempDir dir;
  EXPECT_EQ(failure(dir / "missing"), Case::missingPackage);
  std::filesystem::create_directories(dir / "empty");
  EXPECT_EQ(failure(dir / "empty"), Case::noUploadableFiles);
  writeFile(dir / "skipped/logs/kelmar/a.log", "x");
  EXPECT_EQ(failure(dir / "skipped"), Case::noUploadableFiles);

  for (int i = 0; i < 64; ++i) writeFile(dir / ("many/logs/kelmar/" + std::to_string(i) + ".redacted.log"), "x");
  EXPECT_EQ(Reader::uploadFiles(dir / "many", {"", ""}).size(), 64u);
  writeFile(dir / "many/logs/kelmar/64.redacted.log", "x");
  try {
    Reader::uploadFiles(dir / "many", {"", ""});
    ADD_FAILURE() << "65 files were accepted";
  } catch (const DiagnosticsUploadClientError& e) {
    EXPECT_EQ(e, DiagnosticsUploadClientError::tooManyFiles(65));
  }

  writeFile(dir / "large/README.txt", std::string(524288, 'a'));
  EXPECT_EQ(Reader::uploadFiles(dir / "large", {"", ""}).front().content.size(), 524288u);
  writeFile(dir / "large/logs/games/76561198012345678.redacted.log", std::string(524289, 'a'));
  try {
    Reader::uploadFiles(dir / "large", {"", ""});
    ADD_FAILURE() << "an oversized file was accepted";
  } catch (const DiagnosticsUploadClientError& e) {
    EXPECT_EQ(e, DiagnosticsUploadClientError::fileTooLarge("logs/games/76561198012345678.redacted.log"));
  }

  writeFile(dir / "binary/README.txt", "\xFF\xFE not text");
  EXPECT_THROW(Reader::uploadFiles(dir / "binary", {"", ""}), Error);
}

TEST(DiagnosticsUploadPackageReader, NothingReplacedLeavesTheBookkeeping) {
  TempDir dir;
  writeFile(dir / "manifest.json", R"({"redactionReplacementCount":3})");
  writeFile(dir / "redaction.json", R"({"replacements":{}})");
  const auto files = Reader::uploadFiles(dir.path(), {"", ""});
  EXPECT_EQ(json::parse(fileAt(files, "manifest.json").content)["redactionReplacementCount"], 3);
  EXPECT_EQ(Reader::redactionReplacementCount(files), 0);
  EXPECT_EQ(Reader::redactionReplacementCount({{"manifest.json", "{}", "application/json"}}), std::nullopt);
  EXPECT_EQ(Reader::redactionReplacementCount({{"redaction.json", "[]", "application/json"}}), std::nullopt);
}

TEST(DiagnosticsUploadPackagePolicy, Decisions) {
  using DiagnosticsUploadPackagePolicy::evaluate;
  struct PolicyCase {
    const char* path;
    const char* content;
    bool blockedForGame;
    bool blockedWithoutGame;
  };
  const std::vector<PolicyCase> cases = {
      {"backend-plan.json", R"({"isProtectedGame":false,"overridePolicy":"none"})", false, false},
      {"backend-plan.json", R"({"isProtectedGame":true})", true, true},
      {"backend-plan.json", R"({"isProtectedGame":"true"})", false, false},
      {"backend-plan.json", R"({"overridePolicy":"blocked_protected_game"})", true, true},
      {"manifest.json", R"({"backendPlanProtectedGame":true})", true, true},
      {"classification.json", R"({"primaryCategory":"anti_cheat_or_drm"})", true, false},
      {"classification.json", R"({"evidence":[{"category":"media_failure"},{"category":"anti_cheat_or_drm"}]})", true, false},
      {"classification.json", R"({"evidence":[{"category":"anti_cheat_or_drm"},3]})", false, false},
      {"classification.json", "[]", true, true},
      {"manifest.json", "not json", true, true},
      {"README.txt", "not json", false, false},
  };
  for (const auto& c : cases) {
    const std::vector<DiagnosticsUploadFile> files = {{c.path, c.content, "application/json"}};
    EXPECT_EQ(evaluate(files, true).isBlocked, c.blockedForGame) << c.path << " " << c.content;
    EXPECT_EQ(evaluate(files, false).isBlocked, c.blockedWithoutGame) << c.path << " " << c.content;
    EXPECT_EQ(evaluate(files, true).protectedStartupBlocker, c.blockedForGame);
  }
  // The first of two files with one path counts.
  EXPECT_FALSE(evaluate({{"backend-plan.json", "{}", ""}, {"backend-plan.json", R"({"isProtectedGame":true})", ""}}, true)
                   .isBlocked);
}

TEST(DiagnosticsUploadRecords, ScanMatchDecodingAndErrorEquality) {
  EXPECT_EQ(json::parse(R"({"rule":"email","count":2})").get<DiagnosticsUploadScanMatch>(),
            (DiagnosticsUploadScanMatch{"email", 2}));
  for (const char* bad : {R"({"rule":"email"})", R"({"rule":"email","count":1.5})", R"({"rule":"email","count":"2"})",
                          R"({"count":2})"})
    EXPECT_THROW(json::parse(bad).get<DiagnosticsUploadScanMatch>(), Error) << bad;
  EXPECT_NE(DiagnosticsUploadClientError::httpStatus(500, std::nullopt), DiagnosticsUploadClientError::httpStatus(500, ""));
  EXPECT_EQ(DiagnosticsUploadClientError::httpStatus(500, "x"), DiagnosticsUploadClientError::httpStatus(500, "x"));
  EXPECT_NE(DiagnosticsUploadClientError::missingPackage(), DiagnosticsUploadClientError::noUploadableFiles());
}

}  // namespace diagnostics_upload_package_test
}  // namespace
}  // namespace kelmar::diagnostics
