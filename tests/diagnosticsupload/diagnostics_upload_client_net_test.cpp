// The upload client against a loopback stand-in of the service, through the real
// service transport: a fixture package read, redacted, scanned and POSTed; the checks
// that stop an upload before any byte is sent; the answers it turns into receipts and
// failures.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "account/NetTestSupport.h"
#include "base/Json.h"
#include "diagnosticsupload/DiagnosticsUploadClient.h"
#include "support/DiagnosticsUploadPackageFixture.h"
#include "support/DiagnosticsUploadService.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

namespace kelmar::diagnosticsupload {
namespace {

using diagnostics::DiagnosticsUploadClientError;
using Case = DiagnosticsUploadClientError::Case;
using nlohmann::json;
using testing::DiagnosticsUploadService;

using Game = DiagnosticsUploadReport::Game;

Game game(Game::Source source, std::string title = "T", std::optional<std::int64_t> exitCode = std::nullopt,
          std::optional<double> durationSeconds = std::nullopt) {
  Game g;
  g.source = source;
  g.steamAppID = 620;
  g.title = std::move(title);
  g.executableName = "game.exe";
  g.backend = "dxvk";
  g.exitCode = exitCode;
  g.durationSeconds = durationSeconds;
  return g;
}

Date at(std::int64_t millisecondsSince1970) { return Date(std::chrono::milliseconds(millisecondsSince1970)); }

class DiagnosticsUploadClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.start();
    // The loopback is the service, so the transport watches its answers.
    account::test::pointServiceAt(server_.baseURL());
    fixture_.write(package_.path());
    reactions_.announceUpdateRequired = [this] { ++updateRequired_; };
    reactions_.recheckServedProject = [] {};
  }

  DiagnosticsUploadClient client() {
    return DiagnosticsUploadClient(*net::URL::parse(server_.baseURL()),
                                   std::make_shared<account::ServiceHTTPTransport>(net::URLSession::shared(), reactions_),
                                   [this] { return diagnostics::DiagnosticsRedactor(fixture_.home, fixture_.user); });
  }

  DiagnosticsUploadReport report() const {
    DiagnosticsUploadReport r;
    r.uploadIdempotencyKey = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    r.packagePath = package_.path();
    r.redactionReplacementCount = 2;
    r.createdAt = at(1772388245123);  // 2026-03-01T18:04:05.123Z
    r.trigger = "steam_launch_timeout";
    r.confidence = "high";
    r.failureCategory = "graphics_backend_failure";
    r.includedLogCount = 4;
    r.hasSteamSessionID = true;
    return r;
  }

  DiagnosticsUploadReceipt upload(const DiagnosticsUploadReport& r, std::vector<std::int64_t>* prepared = nullptr) {
    return client().upload(r, "access-" + fixture_.token, {"device-hash-1"}, at(1772388300000),
                           [prepared](std::int64_t n, std::int64_t) {
                             if (prepared) prepared->push_back(n);
                           });
  }

  DiagnosticsUploadClientError uploadFailure(const DiagnosticsUploadReport& r, std::vector<std::int64_t>* prepared = nullptr) {
    try {
      upload(r, prepared);
    } catch (const DiagnosticsUploadClientError& e) {
      return e;
    }
    ADD_FAILURE() << "the upload did not fail";
    return DiagnosticsUploadClientError::invalidResponse();
  }

  testing::LoopbackServer server_;
  DiagnosticsUploadService service_{server_};
  testing::TempDir package_;
  testing::DiagnosticsUploadPackageFixture fixture_;
  account::ServiceStatusReactions reactions_;
  std::atomic<int> updateRequired_{0};
};

TEST_F(DiagnosticsUploadClientTest, SendsTheRedactedPackageOnce) {
  auto r = report();
  r.game = game(Game::Source::steamRun, "\xC4\x86wier\xC4\x87 \xC5\x8Ckami by " + fixture_.email, -1, 12.9);
  std::vector<std::int64_t> prepared;
  const auto receipt = upload(r, &prepared);
  EXPECT_EQ(receipt, (DiagnosticsUploadReceipt{"remote-1", "accepted", "clean", {}, 2048, "2027-01-16T00:00:00Z"}));
  EXPECT_EQ(prepared, (std::vector<std::int64_t>{14}));

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].authorization, "Bearer access-" + fixture_.token);
  EXPECT_EQ(requests[0].contentType, "application/json");
  EXPECT_EQ(requests[0].accept, "application/json");
  EXPECT_EQ(requests[0].path, "/v1/diagnostics/upload");
  const json body = json::parse(requests[0].body);
  EXPECT_EQ(body["deviceIdHash"], "device-hash-1");
  EXPECT_EQ(body["consentConfirmed"], true);
  EXPECT_EQ(body["packageSchemaVersion"], "1");
  EXPECT_EQ(body["uploadIdempotencyKey"], "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  EXPECT_EQ(body["protectedStartupBlocker"], false);
  EXPECT_EQ(body["metadata"], json::parse(R"({
      "reportKind":"pending_failure_report","createdAt":"2026-03-01T18:04:05.123Z",
      "uploadedAt":"2026-03-01T18:05:00.000Z","trigger":"steam_launch_timeout","confidence":"high",
      "failureCategory":"graphics_backend_failure","includedLogCount":"4","redactionReplacementCount":"14",
      "steamSessionScoped":"true","steamAppID":"620","gameTitle":"\u0106wier\u0107 \u014Ckami by <email>",
      "gameExecutableName":"game.exe","backend":"dxvk","gameExitCode":"-1","gameDurationSeconds":"12"})"));
  ASSERT_EQ(body["files"].size(), 10u);
  EXPECT_EQ(body["files"][0], json::parse(R"({"path":"README.txt","content":"Diagnostic package of <user>\n",
      "contentType":"text/plain"})"));

  // Nothing private of the test user is in what went out (the token is in the header only).
  const std::string sent = body.dump();
  for (const auto& secret : {fixture_.home, fixture_.user, fixture_.email, fixture_.token, fixture_.steamID, fixture_.machineID})
    EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
}

// A package written before its files passed the shape rules: the last check writes a
// JSON file again, and what it sends stays within the bound every file was read under
// (the smoke result's pretty form is more than twice the bound).
TEST_F(DiagnosticsUploadClientTest, WhatTheLastCheckWritesAgainIsSentWithinTheBound) {
  json smoke = json::array();
  for (int i = 0; i < 60000; ++i) smoke.push_back(json::array({i}));
  smoke.push_back("blob Zx9Qm2Lp8Rt4Vb6Nc1Kd3Fg5Hj7Wq0YsOlder");
  ASSERT_GT(smoke.dump(2).size(), 2u * 524288u);
  testing::writeFile(package_ / "smoke/latest-result.redacted.json", smoke.dump());
  upload(report());
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json body = json::parse(requests[0].body);
  bool sawSmoke = false;
  for (const auto& file : body.at("files")) {
    const auto& content = file.at("content").get_ref<const std::string&>();
    EXPECT_LE(content.size(), 524288u) << file.at("path");
    if (file.at("path") != "smoke/latest-result.redacted.json") continue;
    sawSmoke = true;
    const json sent = json::parse(content);
    EXPECT_EQ(sent.size(), smoke.size());
    EXPECT_EQ(sent.back(), "blob <redacted-token>");
  }
  EXPECT_TRUE(sawSmoke);
}

TEST_F(DiagnosticsUploadClientTest, StopsBeforeSending) {
  auto blocker = report();
  blocker.canUpload = false;
  blocker.uploadIdempotencyKey.reset();
  EXPECT_EQ(uploadFailure(blocker), DiagnosticsUploadClientError::protectedStartupBlocker());

  auto noKey = report();
  noKey.uploadIdempotencyKey.reset();
  noKey.packagePath = package_ / "missing";  // never read
  EXPECT_EQ(uploadFailure(noKey), DiagnosticsUploadClientError::missingUploadIdempotencyKey());

  auto missing = report();
  missing.packagePath = package_ / "missing";
  EXPECT_EQ(uploadFailure(missing), DiagnosticsUploadClientError::missingPackage());

  // A protected game's package is refused after it was read, before the scan.
  testing::TempDir protectedPackage;
  fixture_.write(protectedPackage.path(), R"("isProtectedGame":true)");
  testing::writeFile(protectedPackage / "logs/kelmar/leak.redacted.log", "Authorization: Bearer \"leak\"");
  auto protectedReport = report();
  protectedReport.packagePath = protectedPackage.path();
  std::vector<std::int64_t> prepared;
  EXPECT_EQ(uploadFailure(protectedReport, &prepared), DiagnosticsUploadClientError::protectedStartupBlocker());
  EXPECT_EQ(prepared.size(), 1u);

  // An anti-cheat classification blocks a game's report only.
  testing::TempDir antiCheat;
  fixture_.write(antiCheat.path());
  testing::writeFile(antiCheat / "classification.json", R"({"evidence":[{"category":"anti_cheat_or_drm"}]})");
  auto gameReport = report();
  gameReport.packagePath = antiCheat.path();
  gameReport.game = game(Game::Source::launchScope);
  EXPECT_EQ(uploadFailure(gameReport), DiagnosticsUploadClientError::protectedStartupBlocker());

  // What the second pass cannot redact stops the upload with the scan's findings.
  // (A JSON file that does not parse is sent as the redactor's error document.)
  testing::writeFile(package_ / "logs/kelmar/leak.redacted.json", "{\"token\": \"leak\"");
  EXPECT_EQ(uploadFailure(report()), DiagnosticsUploadClientError::localSafetyScanFailed({{"structured_json_invalid", 1}}));

  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(DiagnosticsUploadClientTest, AnswersBecomeReceiptsOrFailures) {
  auto r = report();
  r.game = game(Game::Source::launchScope);
  std::filesystem::remove(package_ / "redaction.json");
  std::vector<std::int64_t> prepared;

  service_.script(422, {{"report", DiagnosticsUploadService::receipt("r-422", "blocked", json::array({{{"rule", "email"}, {"count", 1}}}))}});
  const auto refused = upload(r, &prepared);
  EXPECT_EQ(refused.status, "blocked");
  EXPECT_EQ(refused.scanMatches, (std::vector<diagnostics::DiagnosticsUploadScanMatch>{{"email", 1}}));
  // Without a summary the report's own count is shown and sent.
  EXPECT_EQ(prepared, (std::vector<std::int64_t>{2}));
  const json first = json::parse(service_.requests()[0].body);
  EXPECT_EQ(first["metadata"]["redactionReplacementCount"], "2");
  EXPECT_FALSE(first["metadata"].contains("steamAppID"));
  EXPECT_EQ(first["metadata"].size(), 9u);

  // A repeated key gets the first receipt again.
  EXPECT_EQ(upload(r), refused);

  auto other = r;
  other.uploadIdempotencyKey = "00000000-0000-4000-8000-000000000001";
  service_.script(503, {{"error", {{"message", "  busy  "}}}});
  EXPECT_EQ(uploadFailure(other), DiagnosticsUploadClientError::httpStatus(503, "  busy  "));
  service_.script(500, {{"error", {{"message", " \n "}}}});
  EXPECT_EQ(uploadFailure(other), DiagnosticsUploadClientError::httpStatus(500, std::nullopt));
  service_.script(426, "upgrade");
  EXPECT_EQ(uploadFailure(other), DiagnosticsUploadClientError::httpStatus(426, std::nullopt));
  EXPECT_EQ(updateRequired_.load(), 1);
  // A 422 that is no receipt fails with the decoder's error.
  service_.script(422, {{"error", {{"message", "invalid"}}}});
  EXPECT_THROW(upload(other), kelmar::Json::DecodingError);
  service_.script(201, {{"report", {{"id", "x"}}}});
  EXPECT_THROW(upload(other), kelmar::Json::DecodingError);
}

}  // namespace
}  // namespace kelmar::diagnosticsupload
