// A package made over a real Wine prefix whose user folder, game logs and their text
// hold what must never leave the machine (the login name in the log's path, another
// user's folder written escaped and with slashes, a bare web token, credentials in
// braces), uploaded through the real client to a loopback stand-in of the service: the
// request carries the game logs, with names of any script, and none of those strings.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "WineTestKit.h"
#include "account/NetTestSupport.h"
#include "diagnosticsources/DiagnosticsPackageBuilder.h"
#include "diagnosticsupload/DiagnosticsUploadClient.h"
#include "support/DiagnosticsUploadService.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

namespace kelmar::diagnosticsupload {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
using nlohmann::json;
using Clock = std::chrono::system_clock;

constexpr const char* kLogin = "kelmarplanted";
constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbGFudGVkIn0.cGxhbnRlZHNpZw";

void writeDated(const fs::path& url, const std::string& text, Clock::time_point when) {
  fs::create_directories(url.parent_path());
  kelmar::testing::writeFile(url, text);
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  const timeval times[2] = {{s, 0}, {s, 0}};
  ASSERT_EQ(::utimes(url.c_str(), times), 0);
}

TEST(DiagnosticsUploadWine, APackageOfARealPrefixUploadsNoneOfItsPlantedSecrets) {
  const kelmar::testing::TempDir temp;
  const fs::path prefix = temp / "prefix";
  Kit::copyTemplatePrefix(prefix);
  const fs::path home = temp / (std::string("home/") + kLogin);
  const Clock::time_point now = Clock::now();

  // Under Wine the Windows user folder is the login name.
  const fs::path user = prefix / "drive_c/users" / kLogin;
  const std::string planted = std::string("user ") + kLogin + " home " + home.string() + "\n" +
                              "Loading C:/users/otheruser/AppData/LocalLow/Studio/data\n" +
                              R"({"save":"Z:\\home\\otheruser2\\.wine\\save.dat"})" + "\n" + "session " + kToken +
                              "\n" + R"({access_token="plantedaccess",refresh_token="plantedrefresh"})" + "\n";
  const fs::path devanagari = user / "AppData/LocalLow/Studio/\u0916\u0947\u0932/Player.log";
  const fs::path decomposed = user / "AppData/Local/Cafe\u0301/output_log.txt";
  writeDated(devanagari, planted, now - std::chrono::seconds(20));
  writeDated(decomposed, planted, now - std::chrono::seconds(10));
  // Older logs of other games fill the walk's caps before the session's window is judged
  // unless the walk judges it first.
  for (int i = 0; i < 85; ++i)
    writeDated(user / ("AppData/LocalLow/Older/Game" + std::to_string(i) + "/Player.log"), "old\n",
               now - std::chrono::hours(48));

  diagnosticsources::DiagnosticsPackageInputs inputs;
  inputs.locations.sources.kelmarLogsDir = temp / "logs";
  inputs.locations.sources.steamPrefixURL = prefix;
  inputs.locations.outputRootURL = temp / "packages";
  inputs.locations.routesStoreURL = temp / "graphics-routes.json";
  inputs.locations.backendPlansURL = temp / "backend-plans.json";
  inputs.locations.componentLockURL = temp / "lock.json";
  inputs.steamStateLabel = "Stopped";
  inputs.now = now;
  inputs.steamSession = diagnostics::SteamDiagnosticsSession::started(
                            diagnostics::SteamDiagnosticsSession::Origin::userLaunch, now - std::chrono::minutes(1))
                            .ending(now);
  inputs.redactor = diagnostics::DiagnosticsRedactor(home.string(), kLogin);
  diagnosticsources::DiagnosticsPackageServices services;
  services.processSnapshot = [] { return std::optional<steam::SteamProcessSnapshot>(); };
  services.recipeEnvironment = [] { return std::string("prod"); };
  services.recipeStore = [&] { return recipes::CompatibilityRecipeCatalogStore(temp / "recipes"); };
  services.recipeVerifier = [] { return recipes::CompatibilityRecipeCatalogVerifier{"prod", {}}; };
  const auto package = diagnosticsources::DiagnosticsPackageBuilder::create(inputs, services);

  kelmar::testing::LoopbackServer server;
  kelmar::testing::DiagnosticsUploadService service(server);
  server.start();
  account::test::pointServiceAt(server.baseURL());
  account::ServiceStatusReactions reactions;
  reactions.announceUpdateRequired = [] {};
  reactions.recheckServedProject = [] {};
  DiagnosticsUploadClient client(*net::URL::parse(server.baseURL()),
                                 std::make_shared<account::ServiceHTTPTransport>(net::URLSession::shared(), reactions),
                                 [&] { return diagnostics::DiagnosticsRedactor(home.string(), kLogin); });
  DiagnosticsUploadReport report;
  report.uploadIdempotencyKey = "3F2504E0-4F89-41D3-9A0C-0305E82C3302";
  report.packagePath = package.packageURL;
  report.redactionReplacementCount = package.redactionSummary.totalReplacementCount();
  report.createdAt = now;
  report.trigger = "manual";
  report.confidence = "low";
  report.failureCategory = "unknown";
  report.includedLogCount = package.includedLogCount;
  report.hasSteamSessionID = true;
  client.upload(report, "access-token", {"device-hash"}, now, [](std::int64_t) {});

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json body = json::parse(requests[0].body);
  std::vector<std::string> gameLogs;
  for (const auto& file : body.at("files"))
    if (file.at("path").get<std::string>().starts_with("logs/games/")) gameLogs.push_back(file.at("path"));
  ASSERT_EQ(gameLogs.size(), 2u) << body.at("files").dump();
  const auto sentOne = [&](const std::string& name) {
    return std::any_of(gameLogs.begin(), gameLogs.end(), [&](const std::string& path) { return path.find(name) != std::string::npos; });
  };
  EXPECT_TRUE(sentOne("\u0916\u0947\u0932-Player.log")) << body.at("files").dump();
  EXPECT_TRUE(sentOne("Cafe\u0301-output_log.txt")) << body.at("files").dump();

  const std::string sent = requests[0].body + "\n" + body.dump();
  for (const std::string& secret : {std::string(kLogin), std::string("otheruser"), std::string("plantedaccess"),
                                   std::string("plantedrefresh"), std::string(kToken).substr(21, 20), home.string()})
    EXPECT_EQ(sent.find(secret), std::string::npos) << "the upload holds " << secret;
}

}  // namespace
}  // namespace kelmar::diagnosticsupload
