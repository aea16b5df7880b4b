// A package made over a real Wine prefix whose user folder, game logs and their text
// hold what must never leave the machine (the login name in the log's path, another
// user's folder written escaped and with slashes, a bare web token, credentials in
// braces, a table of the forms logs write secrets in, and a crash reporter's UTF-16
// text), uploaded through the real
// client to a loopback stand-in of the service: the request carries the game logs, with
// names of any script, and none of those strings, and the redaction summary counts each
// form under its rule. A long game log is cut inside a key, and a smoke result grows when
// written again: neither leaks nor outgrows the bound, and the package folder holds what
// was sent, public digests and build ids included.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "WineTestKit.h"
#include "account/NetTestSupport.h"
#include "diagnostics/DiagnosticsLogReads.h"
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

// One secret as a log writes it: the line, the part that must not be sent, and the rule
// that counts it. A row may be checked alone (its value absent from the package folder
// and the request, whatever rule takes it), or be a public form that both keep.
struct PlantedForm {
  std::string line;
  std::string secret;
  const char* rule;
  enum class Check { absentAndCounted, absent, kept } check = Check::absentAndCounted;
};

constexpr const char* kSHA256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr const char* kSHA1 = "4f3c2b1a0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a";

const std::vector<PlantedForm>& plantedForms() {
  using Check = PlantedForm::Check;
  static const std::vector<PlantedForm> forms = {
      // By shape with no key, a digest key judged by its words, what only the last check
      // took (now taken when the package is written), and the public forms beside them.
      {"blob jLYQkA+eNH+uiG3GUHeV7HRcTD/LLrLHPhSTTIZ+4Fc= end", "HRcTD/LLrLH", "secret_shape", Check::absent},
      {"auth eyJhbGciOiJIUzI1NiJ9 . eyJzdWIiOiJwbGFudGVkODAifQ . SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c",
       "eyJzdWIiOiJwbGFudGVkODAifQ", "jwt", Check::absent},
      {"auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbG FudGVkODEifQ.SflKxwRJSMeKKF2QT4fwp MeJf36POk6yJV_adQssw5c", "FudGVkODEifQ",
       "jwt", Check::absent},
      {"shared_key=Pl4nTeDsHaReD82xQ9mZ4vR7tY2wK6jLbA", "Pl4nTeDsHaReD82", "secret_shape", Check::absent},
      {"sharedKey: Pl4nTeDsHaReDkEy83Q9mZ4vR7tY2wK6jL", "Pl4nTeDsHaReDkEy83", "secret_shape", Check::absent},
      {"signature=Pl4nTeDsIgNaTuRe84Q9mZ4vR7tY2wK6jL", "Pl4nTeDsIgNaTuRe84", "secret_shape", Check::absent},
      {"webhook signature: Pl4nTeDwEbHoOk85Q9mZ4vR7tY2wK6jL", "Pl4nTeDwEbHoOk85", "secret_shape", Check::absent},
      {R"({"auths":{"registry.example.net":{"auth":"a2VsbWFyODY6VmI2TmMxS2QzRmc1SGo3V3EwWXM="}}})",
       "a2VsbWFyODY6VmI2TmMxS2QzRmc1SGo3V3EwWXM", "secret_shape", Check::absent},
      {"charge sk_live_51PlAnTeD87xQ9mZ4vR7tY2wK6jL", "PlAnTeD87", "secret_shape", Check::absent},
      {"maps AIzaSyD9tSrke72PlanTeD88X84a7eZSW0jkFMBWY", "PlanTeD88", "secret_shape", Check::absent},
      {std::string("checksumSHA256=") + kSHA256, kSHA256, nullptr, Check::kept},
      {"load Z:/SteamLibrary/steamapps/common/HalfLife2/hl2/bin/ShaderApiDx9.dll",
       "Z:/SteamLibrary/steamapps/common/HalfLife2/hl2/bin/ShaderApiDx9.dll", nullptr, Check::kept},
      {"Engine/Binaries/Win64/UnrealEditor-Win64-DebugGame.exe", "Engine/Binaries/Win64/UnrealEditor-Win64-DebugGame.exe", nullptr,
       Check::kept},
      {"Build ID: 6f3c2b1a0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a", "6f3c2b1a0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a", nullptr, Check::kept},
      {"\"manifestDigest\" : \"sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a0b\"",
       "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a0b", nullptr, Check::kept},
      {std::string("d3d11.dll 0f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
       "0f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", nullptr, Check::kept},
      {std::string("libgame.so: ELF 64-bit LSB, BuildID[sha1]=") + kSHA1 + ", stripped", kSHA1, nullptr, Check::kept},
      {"Kelmar 1.4.0 (commit 5f3c2b1a0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a)", "5f3c2b1a0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a", nullptr,
       Check::kept},
      {"pipelineCacheUUID = 8f2c9a6e4b1d3f5a7c9e0b2d4f6a8c0e", "8f2c9a6e4b1d3f5a7c9e0b2d4f6a8c0e", nullptr, Check::kept},
      {"crash UECC-Windows-8F2C9A6E4B1D3F5A7C9E0B2D4F6A8C0E_0000 saved", "UECC-Windows-8F2C9A6E4B1D3F5A7C9E0B2D4F6A8C0E_0000",
       nullptr, Check::kept},
      {"symbols Game-Win64-Shipping.pdb 9E2C9A6E4B1D3F5A7C9E0B2D4F6A8C0E1", "9E2C9A6E4B1D3F5A7C9E0B2D4F6A8C0E1", nullptr,
       Check::kept},
      {"Authorization: Bearer plantedbearer01", "plantedbearer01", "authorization_bearer"},
      {"Proxy-Authorization: Basic cGxhbnRlZGJhc2ljMDI=", "cGxhbnRlZGJhc2ljMDI", "authorization_bearer"},
      {"Authorization: Token plantedtoken03", "plantedtoken03", "authorization_bearer"},
      {R"(send {"Authorization":"Bearer plantedjson04"})", "plantedjson04", "authorization_bearer"},
      {"GET /x?authorization=Bearer%20plantedquery05", "plantedquery05", "authorization_bearer"},
      {R"(Authorization: Bearer "plantedquoted06")", "plantedquoted06", "authorization_bearer"},
      {"authorization: plantedbare07 and more", "plantedbare07", "authorization_bearer"},
      {R"(Authorization: Digest username="plantedigest08", realm="x")", "plantedigest08", "authorization_bearer"},
      {"\"AccountName\"\t\t\"plantedaccount09\"", "plantedaccount09", "steam_account_hint"},
      {"\"PersonaName\"\t\t\"Planted Persona10\"", "Persona10", "steam_account_hint"},
      {R"(AccountName: "plantedaccount11")", "plantedaccount11", "steam_account_hint"},
      {"steamid=plantedsteamid12", "plantedsteamid12", "steam_account_hint"},
      {"AccountID 4242424213 logged on", "4242424213", "steam_account_id"},
      {"owner 76561198424242414", "76561198424242414", "steam_account_id"},
      {"[U:1:4242415]", "4242415", "steam_account_id"},
      {"GET /ISteamUser/v2/?key=0123456789abcdef0123456789abcd16&x=1", "0123456789abcdef0123456789abcd16",
       "credential_value"},
      {"q=%22refresh_token%22%3A%22plantedpjson17%22", "plantedpjson17", "credential_value"},
      {R"(log "{\"refresh_token\":\"plantedescaped18\"}")", "plantedescaped18", "credential_value"},
      {"\"password\"\t\t\"plantedvdfpass19\"", "plantedvdfpass19", "credential_value"},
      {"password=plantedpass20", "plantedpass20", "credential_value"},
      {"sessionToken: plantedsession21", "plantedsession21", "credential_value"},
      {R"(C:\Users\Planted Person22\AppData\Local\x.log)", "Person22", "windows_user_path"},
      {"Loading C:/users/plantedslash23/AppData", "plantedslash23", "windows_user_path"},
      {R"({"save":"Z:\\home\\plantedescaped24\\.wine"})", "plantedescaped24", "windows_user_path"},
      {"peer 2001:db8:85a3::8a2e:370:7325 up", "8a2e:370:7325", "ip_address"},
      {"link fe80::1ff:fe23:4567:8926%eth0", "fe23:4567:8926", "ip_address"},
      {"mapped ::ffff:192.0.2.27", "192.0.2.27", "ip_address"},
      {"ip 198.51.100.28", "198.51.100.28", "ip_address"},
      {"open %2Fhome%2Fplantedpct29%2Fdata", "plantedpct29", "users_path"},
      {"dir /home/plantedhome30/x", "plantedhome30", "users_path"},
      {"mail plantedmail31%40example.com", "plantedmail31", "email"},
      {"mail planted.mail32@example.org", "planted.mail32", "email"},
      {"see https://example.com/p?planted33=1", "planted33", "url"},
      {"bare eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbGFudGVkMzQifQ.c2lnMzQ", "eyJzdWIiOiJwbGFudGVkMzQifQ", "jwt"},
      {"uuid 123e4567-e89b-12d3-a456-426614174035", "426614174035", "uuid"},
      {"machine_id=plantedmachine36", "plantedmachine36", "machine_identifier"},
      {R"(who \u006belmarplanted)", "elmarplanted", "username"},
      // A credential word anywhere in a key, in every separator form.
      {"db_password=planteddbpass40", "planteddbpass40", "credential_value"},
      {"mysql_password: plantedmysql41", "plantedmysql41", "credential_value"},
      {R"("ProxyPassword"="plantedproxy42")", "plantedproxy42", "credential_value"},
      {R"(reg "DefaultPassword"="plantedwinreg43")", "plantedwinreg43", "credential_value"},
      {"aws_secret_access_key = plantedaws44", "plantedaws44", "credential_value"},
      {"auth_session=plantedauthsess45", "plantedauthsess45", "credential_value"},
      {"SessionKey: plantedsesskey46", "plantedsesskey46", "credential_value"},
      {"passphrase=plantedphrase47", "plantedphrase47", "credential_value"},
      {R"({"client_secret": "plantedclient48"})", "plantedclient48", "credential_value"},
      {"tool --db.password plantedcli49 --verbose", "plantedcli49", "credential_value"},
      {"Cookie: a=1; plantedcookie50=2", "plantedcookie50", "credential_value"},
      {"Set-Cookie: sid=x; Path=/; planted51=y", "planted51", "credential_value"},
      {"\"ConnectCache\"\n{\n\t\"7a2b9c\"\t\t\"plantedconnect52\"\n}", "plantedconnect52", "credential_value"},
      {"\"MTBF\"\t\t\"plantedmtbf53\"", "plantedmtbf53", "credential_value"},
      // Well-known secret formats with no key.
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPlantedKey54abcdefghijklmnopqrstuv planted@box", "PlantedKey54",
       "private_key"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAplantedpem55\nAAAABG5vbmUAAAAEbm9uZQ\n"
       "-----END OPENSSH PRIVATE KEY-----",
       "plantedpem55", "private_key"},
      {"push ghp_planted56abcdefghijklmnopqrstu", "planted56", "access_token"},
      {"push gho_planted57abcdefghijklmnopqrstu", "planted57", "access_token"},
      {"push github_pat_11planted58_abcdefghijklmnopqrstuvwxyz", "planted58", "access_token"},
      {"push glpat-planted59abcdefghijklmn", "planted59", "access_token"},
      {"bot xoxb-planted60-1234567890 and xoxp-planted61-0987654321", "planted6", "access_token"},
      {"aws AKIAPLANTED62XXXXXXX then ASIAPLANTED63YYYYYYY", "PLANTED6", "access_token"},
      {"fetch ftp://planteduser64:plantedpass64@files.example.net/x", "plantedpass64", "url_userinfo"},
      {"steam.exe -login plantedlogin65 plantedpw65 -silent", "planted", "steam_login"},
      {"spaced eyAiYWxnIjogIkhTMjU2IiB9.eyAic3ViIjogInBsYW50ZWQ2MiIgfQ.c2lnNjY", "eyAic3ViIjogInBsYW50ZWQ2MiIgfQ",
       "jwt"},
      {"broken ewoiYWxnIjoiSFMyNTYifQ.ewoic3ViIjoicGxhbnRlZDYzIn0.c2lnNjc", "ewoic3ViIjoicGxhbnRlZDYzIn0", "jwt"},
      {"wrapped eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbGFud\nGVkNjR3cmFwcGVkIn0.c2lnNjg", "GVkNjR3cmFwcGVkIn0", "jwt"},
      {"next=planted69%2540example.com", "planted69", "email"},
      // Rules in an order that cannot cut a match short.
      {"save C:/Users/John Plantedsurname70/AppData/Local", "Plantedsurname70", "windows_user_path"},
      {"m_unAccountID=39012371", "39012371", "steam_account_id"},
      {"nic 0a-1b-2c-3d-4e-72", "0a-1b-2c-3d-4e-72", "mac_address"},
      {"mail planted73@b\u00fccher.example", "planted73", "email"},
      // No rule's form: the second pass judges it by its shape.
      {"blob Zx9Qm2Lp8Rt4Vb6Nc1Kd3Fg5Hj7Wq0Ys74PlantedShape", "Ys74PlantedShape", "secret_shape"},
      // A key wherever it starts, short credential words ending a key, secrets with no key
      // on a command line, in a link, a cookie jar or a PuTTY key file, and the user's own
      // facts in other spellings, each checked alone; and the near misses that stay.
      {"npm //registry.npmjs.org/:_authToken=plantednpm91", "plantednpm91", "credential_value", Check::absent},
      {"cfg _password=plantedunder92", "plantedunder92", "credential_value", Check::absent},
      {R"(0024:trace:reg:NtSetValueKey (0x4c,L"DefaultPassword",L"plantedwinetrace93"))", "plantedwinetrace93",
       "credential_value", Check::absent},
      {"wifi pass=plantedpass94", "plantedpass94", "credential_value", Check::absent},
      {"\"LoginKey\"\t\t\"plantedloginkey95\"", "plantedloginkey95", "credential_value", Check::absent},
      {"X-Auth: plantedxauth96", "plantedxauth96", "credential_value", Check::absent},
      {"wlan psk=plantedpsk97 csrf=plantedcsrf97", "planted", "credential_value", Check::absent},
      {"refresh=plantedrefresh98", "plantedrefresh98", "credential_value", Check::absent},
      {"mysql -u root -pplantedmysql99 game", "plantedmysql99", "credential_value", Check::absent},
      {"curl -u bob:plantedcurl100 -o out", "plantedcurl100", "credential_value", Check::absent},
      {R"(net use \\srv\share plantednetuse101 /user:bob)", "plantednetuse101", "credential_value", Check::absent},
      {"join steam://connect/203.0.113.5:27015/plantedconnect102", "plantedconnect102", "credential_value",
       Check::absent},
      {".example.com\tTRUE\t/\tFALSE\t1767225600\tsid\tplantedcookiejar103", "plantedcookiejar103",
       "credential_value", Check::absent},
      {"Private-Lines: 1\nAAAAplantedputty104\nPrivate-MAC: 0a1b", "plantedputty104", "private_key", Check::absent},
      {std::string("who \0k\0e\0l\0m\0a\0r\0p\0l\0a\0n\0t\0e\0d\0 \0", 33), "e\\u0000l\\u0000m\\u0000a", "username",
       Check::absent},
      {"owner KELMAR~1 signed in", "KELMAR~1", "username", Check::absent},
      {"Server=db;User Id=planteddbuser105;Password=planteddbpw105;", "planteddbuser105", "steam_account_hint",
       Check::absent},
      {"nic 001a.2b3c.4d5e up", "001a.2b3c.4d5e", "mac_address", Check::absent},
      {"sent Bearer plantedbearer106abc", "plantedbearer106abc", "authorization_bearer", Check::absent},
      {"<login password=\"plantedxml107\"/>", "plantedxml107", "credential_value", Check::absent},
      {"cc -pthread -o game; docker run -p8080:80 img; mysql -P3306 -h db", "-pthread -o game; docker run -p8080:80",
       nullptr, Check::kept},
      {"refresh=60 pass: 2 use_auth=true passes=3 authority=ca author=bob", "refresh=60 pass: 2 use_auth=true passes=3",
       nullptr, Check::kept},
      {"WWW-Authenticate: Bearer realm=kelmar", "Bearer realm=kelmar", nullptr, Check::kept},
      {"build 1234.5678.9abc.def0 on 10.0.19041.1", "1234.5678.9abc.def0 on 10.0.19041.1", nullptr, Check::kept},
  };
  return forms;
}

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
                              "\n" + R"({access_token="plantedaccess",refresh_token="plantedrefresh"})" + "\n" +
                              [] {
                                std::string lines;
                                for (const auto& form : plantedForms()) lines += form.line + "\n";
                                return lines;
                              }();
  const fs::path devanagari = user / "AppData/LocalLow/Studio/\u0916\u0947\u0932/Player.log";
  const fs::path decomposed = user / "AppData/Local/Cafe\u0301/output_log.txt";
  writeDated(devanagari, planted, now - std::chrono::seconds(20));
  // A long game log of 262,940 bytes whose tail is cut after "pass" of a key: the
  // collection drops the partial line, so "word=<secret>" is never read as text.
  std::string longLog = std::string(791, 'x') + "\n" + "password=plantedtailcut89\n";
  const std::size_t tailCut = 792 + 4;
  longLog += std::string(262940 - longLog.size() - planted.size() - 1, 'z') + "\n" + planted;
  ASSERT_EQ(longLog.size(), 262940u);
  ASSERT_EQ(longLog.size() - tailCut, 262144u);
  writeDated(decomposed, longLog, now - std::chrono::seconds(10));
  // A crash reporter's text, written as UTF-16LE with a byte-order mark, that opens with
  // an IPv6 address.
  const std::string crashText = "::a1b2:c3d4:e5f6 peer\nmail crash.planted@example.com\ntoken=plantedcrash\n";
  std::string crashBytes = "\xFF\xFE";
  for (const char c : crashText) crashBytes += std::string{c, '\0'};
  writeDated(user / "AppData/Local/Studio/Saved/Crashes/UECC-Windows-1234/CrashReportClient.log", crashBytes,
             now - std::chrono::seconds(5));
  // Older logs of other games fill the walk's caps before the session's window is judged
  // unless the walk judges it first.
  for (int i = 0; i < 85; ++i)
    writeDated(user / ("AppData/LocalLow/Older/Game" + std::to_string(i) + "/Player.log"), "old\n",
               now - std::chrono::hours(48));

  diagnosticsources::DiagnosticsPackageInputs inputs;
  inputs.locations.sources.kelmarLogsDir = temp / "logs";
  // A smoke result whose pretty form is far larger than the file it came from.
  json smoke = json::array();
  for (int i = 0; i < 30000; ++i) smoke.push_back(json::array({i}));
  smoke.push_back("blob Zx9Qm2Lp8Rt4Vb6Nc1Kd3Fg5Hj7Wq0YsSmoke90");
  writeDated(temp / "smoke/run/result.json", smoke.dump(), now - std::chrono::seconds(3));
  inputs.locations.sources.smokeRootURL = temp / "smoke";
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
  std::int64_t secondPass = -1;
  client.upload(report, "access-token", {"device-hash"}, now, [&](std::int64_t, std::int64_t taken) { secondPass = taken; });
  // The package was written with the last check's shape rules: they take nothing more.
  EXPECT_EQ(secondPass, 0);

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json body = json::parse(requests[0].body);
  std::vector<std::string> gameLogs;
  for (const auto& file : body.at("files"))
    if (file.at("path").get<std::string>().starts_with("logs/games/")) gameLogs.push_back(file.at("path"));
  ASSERT_EQ(gameLogs.size(), 3u) << body.at("files").dump();
  const auto sentOne = [&](const std::string& name) {
    return std::any_of(gameLogs.begin(), gameLogs.end(), [&](const std::string& path) { return path.find(name) != std::string::npos; });
  };
  EXPECT_TRUE(sentOne("\u0916\u0947\u0932-Player.log")) << body.at("files").dump();
  EXPECT_TRUE(sentOne("Cafe\u0301-output_log.txt")) << body.at("files").dump();

  const std::string sent = requests[0].body + "\n" + body.dump();
  for (const std::string& secret : {std::string(kLogin), std::string("otheruser"), std::string("plantedaccess"),
                                   std::string("plantedrefresh"), std::string(kToken).substr(21, 20), home.string(),
                                   std::string("a1b2:c3d4"), std::string("crash.planted"), std::string("plantedcrash")})
    EXPECT_EQ(sent.find(secret), std::string::npos) << "the upload holds " << secret;
  // The crash text went as text: none of it with a NUL between its characters.
  const auto crash = std::find_if(body.at("files").begin(), body.at("files").end(), [](const json& file) {
    return file.at("path").get<std::string>().find("CrashReportClient") != std::string::npos;
  });
  ASSERT_NE(crash, body.at("files").end());
  EXPECT_EQ(crash->at("content").get<std::string>().find('\0'), std::string::npos);
  EXPECT_NE(crash->at("content").get<std::string>().find("<ip-address> peer"), std::string::npos);
  // The user's folder holds what was sent, once the upload's second redaction has read
  // it (the final check takes nothing more), and every sent file is within the bound.
  const diagnostics::DiagnosticsRedactor redactor(home.string(), kLogin);
  std::string packageText;
  for (const auto& entry : fs::recursive_directory_iterator(package.packageURL))
    if (entry.is_regular_file()) packageText += kelmar::testing::readFile(entry.path()) + "\n";
  for (const auto& file : body.at("files")) {
    const auto& content = file.at("content").get_ref<const std::string&>();
    EXPECT_LE(content.size(), 524288u) << file.at("path");
    const std::string path = file.at("path");
    if (path.starts_with("logs/") || path.starts_with("smoke/")) {
      const std::string written = kelmar::testing::readFile(package.packageURL / path);
      const bool asJSON = path.ends_with(".json");
      std::string again = (asJSON ? redactor.redactJSON(written) : redactor.redact(written)).text;
      again = asJSON ? diagnostics::DiagnosticsLogReads::boundedJSON(std::move(again), 524288)
                     : diagnostics::DiagnosticsLogReads::boundedTail(std::move(again), 524288);
      EXPECT_EQ(again, content) << path;
    }
  }
  EXPECT_EQ(sent.find("plantedtailcut89"), std::string::npos);
  EXPECT_EQ(packageText.find("plantedtailcut89"), std::string::npos);
  EXPECT_EQ(sent.find("YsSmoke90"), std::string::npos);
  // Each form is absent from the request, and counted under its rule (both game logs
  // hold every form, so each rule counts at least as many as its rows); a row checked
  // alone is absent from the package folder too, a public form kept in both.
  std::map<std::string, std::int64_t> rows;
  for (const auto& form : plantedForms()) {
    if (form.check == PlantedForm::Check::kept) {
      EXPECT_NE(sent.find(form.secret), std::string::npos) << "the upload lost " << form.secret << " of " << form.line;
      EXPECT_NE(packageText.find(form.secret), std::string::npos) << "the package lost " << form.secret << " of " << form.line;
      continue;
    }
    EXPECT_EQ(sent.find(form.secret), std::string::npos) << "the upload holds " << form.secret << " of " << form.line;
    if (form.check == PlantedForm::Check::absent) {
      EXPECT_EQ(packageText.find(form.secret), std::string::npos) << "the package holds " << form.secret << " of " << form.line;
      continue;
    }
    ++rows[form.rule];
  }
  // What the redactor and the shape rules took is in the package's summary.
  const auto& counted = package.redactionSummary.replacements;
  for (const auto& [rule, n] : rows) {
    const auto it = counted.find(rule);
    EXPECT_GE(it == counted.end() ? 0 : it->second, 2 * n) << rule;
  }
}

}  // namespace
}  // namespace kelmar::diagnosticsupload
