// The upload safety scanner: its direct rules and what they tolerate, the key/value
// rules over logs, the structural walk of JSON files, the redaction summary check and
// the fixed order of findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/Text.h"
#include "diagnostics/DiagnosticsRedactor.h"
#include "diagnostics/DiagnosticsUploadSafetyScanner.h"

namespace kelmar::diagnostics {

// A finding as a failure message shows it.
inline void PrintTo(const DiagnosticsUploadScanMatch& match, std::ostream* out) {
  *out << match.rule << " x" << match.count;
}

namespace {
namespace diagnostics_upload_scanner_test {

using Matches = std::vector<DiagnosticsUploadScanMatch>;
using DiagnosticsUploadSafetyScanner::scan;

Matches scanLog(const std::string& content) { return scan({}, {{"logs/kelmar/a.redacted.log", content, "text/x-log"}}); }
Matches scanJSON(const std::string& content, const std::string& path = "logs/kelmar/a.redacted.json") {
  return scan({}, {{path, content, "application/json"}});
}

struct Case {
  const char* content;
  Matches expected;
};

TEST(DiagnosticsUploadSafetyScanner, NothingGivesNothing) { EXPECT_TRUE(scan({}, {}).empty()); }

TEST(DiagnosticsUploadSafetyScanner, DirectRulesAndTheirAllowances) {
  const std::vector<Case> cases = {
      {"/Users/Shared/Logs /Users/$HOME/x /Users/<user>", {}},
      {"/Users/tester/x", {{"users_path", 1}}},
      {"/users/tester/x", {}},
      {"/home/<user>/x /home/$HOME /srv/home/x $HOME/.wine", {}},
      {"/home/alice/x and /root/.wine", {{"users_path", 2}}},
      {"C:\\Users\\<user>\\AppData Z:\\home\\<user>\\x", {}},
      {"c:\\users\\Tester and Z:\\home\\alice\\x", {{"windows_user_path", 2}}},
      {"1.2.3.4 and 123e4567-e89b-12d3-a456-426614174000", {{"ip_address", 1}, {"uuid", 1}}},
      {"steamid=<redacted-account> machine_id=<uuid> device_id_hash=<redacted-id>", {}},
      // The key names it, and the number is one on its own.
      {"steamid=76561198000000001", {{"steam_account_hint", 2}}},
      {"password=<redacted-token> password=\"<redacted-token>\" sessionToken: <redacted-token> tokenCount=5", {}},
      {"password=hunter2", {{"credential_value", 1}}},
      {"sessionToken: abc", {{"credential_value", 1}}},
      {"Authorization: Bearer \"abc\"", {{"authorization_bearer", 1}}},
      {"Authorization: Bearer <redacted-token>", {}},
      // The escaped path counts as written and once more unescaped.
      {R"(Z:\\home\\otheruser\\.wine and C:/users/otheruser/AppData)", {{"windows_user_path", 3}}},
      {R"(Z:\\home\\<user>\\.wine "C:\\Users\\<user>" C:/users/<user>/AppData)", {}},
      {"bare eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2ln", {{"jwt", 1}}},
      {"{access_token=<redacted-token>,refresh_token=<redacted-token>} [secret=<redacted-token>]", {}},
      {"user_name=<redacted-account>) machine_id=<redacted-id>.", {}},
      {"password=<redacted-token>x", {{"credential_value", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(scanLog(c.content), c.expected) << c.content;
}

// What the redactor leaves, the scan passes; what it would take, the scan finds.
TEST(DiagnosticsUploadSafetyScanner, TheScanAgreesWithARedaction) {
  const DiagnosticsRedactor redactor("/home/alice", "alice");
  const std::vector<std::string> planted = {
      R"({"path":"Z:\\home\\otheruser\\x"})", "Unity: C:/users/otheruser/AppData/LocalLow/x",
      "id eyJhbGciOiJub25lIn0.eyJzdWIiOiIxMjMifQ.", R"({access_token="abc",refresh_token="def"})",
      "c:\\Users\\Tester\\y", "password=p] sessionToken: 'q'}",
  };
  for (const auto& text : planted) {
    EXPECT_FALSE(scanLog(text).empty()) << text;
    const auto once = redactor.redact(text).text;
    EXPECT_EQ(scanLog(once), Matches{}) << once;
    EXPECT_EQ(scanLog(redactor.redact(once).text), Matches{}) << once;
  }
}

// The forms the redactor takes, the scan finds under the finding named, and passes once
// redacted: both read one table.
TEST(DiagnosticsUploadSafetyScanner, FindsEachFormTheRedactorTakes) {
  const DiagnosticsRedactor redactor("/home/alice", "alice");
  const std::vector<std::pair<std::string, const char*>> planted = {
      {"Proxy-Authorization: Basic dXNlcjpwYXNz", "authorization_bearer"},
      {"Authorization: Token abc", "authorization_bearer"},
      {R"(x {"Authorization":"Bearer abc"})", "authorization_bearer"},
      {"\"AccountName\"\t\t\"someone\"", "steam_account_hint"},
      {"\"PersonaName\"\t\t\"Some One\"", "steam_account_hint"},
      {"AccountID 123456789", "steam_account_hint"},
      {"?key=0123456789abcdef0123456789ABCDEF", "credential_value"},
      {R"(C:\Users\John Smith\x)", "windows_user_path"},
      {"peer 2001:db8::8a2e:370:7334", "ip_address"},
      {"fe80::1%eth0", "ip_address"},
      {"%2Fhome%2Fbob%2Fx", "users_path"},
      {"someone%40example.com", "email"},
      {"%22refresh_token%22%3A%22abc%22", "credential_value"},
      {R"({\"refresh_token\":\"abc\"})", "credential_value"},
      {R"(log "{\"password\": \"two words\"}")", "credential_value"},
      {R"({\"account_name\": \"Some One\"})", "steam_account_hint"},
      {"pass_word=hunter2 STEAM_LOGIN_SECURE=abc", "credential_value"},
      // Forms over lines as Steam's logs write them, each line after its own time stamp.
      {"[2026-12-31 12:00:01] Private-Lines: 1\n[2026-12-31 12:00:02] AAAAIPlanted+/=\n"
       "[2026-12-31 12:00:03] Private-MAC: 0a1b",
       "private_key"},
      {"[2026-12-31 12:00:01] \"ConnectCache\"\r\n[2026-12-31 12:00:02] {\r\n"
       "[2026-12-31 12:00:03] \t\"7a2b\"\t\t\"abc\"\r\n[2026-12-31 12:00:04] }",
       "credential_value"},
      {"[2026-12-31 12:00:01] t eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbGFud\n[2026-12-31 12:00:02] GVkIn0.c2ln", "jwt"},
  };
  for (const auto& [text, finding] : planted) {
    const auto found = scanLog(text);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const auto& m) { return m.rule == finding; }))
        << text << " not found under " << finding;
    EXPECT_EQ(scanLog(redactor.redact(text).text), Matches{}) << text;
  }
  for (const char* text : {"at 19:24:04.123 std::thread a::b", "100% of %s", "C:\\windows\\new"})
    EXPECT_EQ(scanLog(text), Matches{}) << text;
}

// The checks of shape need no list: a secret-shaped run outside our digest fields, and
// the login name, home folder or host name in any case or encoding. What they find,
// redactShapes takes out, and a scan after it finds nothing.
TEST(DiagnosticsUploadSafetyScanner, JudgesByShapeAndTakesWhatItFinds) {
  const DiagnosticsUploadSafetyScanner::KnownFacts facts{"alice", "/home/alice", "kelmar-box7"};
  struct ShapeCase {
    std::string content;
    Matches expected;
    std::string taken;  // the content after redactShapes
  };
  const std::string secret = "Zx9Qm2Lp8Rt4Vb6Nc1Kd3Fg5Hj7Wq0Ys";
  const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const std::vector<ShapeCase> cases = {
      {"blob " + secret + " end", {{"secret_shape", 1}}, "blob <redacted-token> end"},
      {"hex " + digest, {{"secret_shape", 1}}, "hex <redacted-token>"},
      {"sha256=" + digest + " digest: \"" + digest + "\"", {}, "sha256=" + digest + " digest: \"" + digest + "\""},
      {"id 123e4567-e89b-12d3-a456-426614174000-ok", {{"uuid", 1}}, "id 123e4567-e89b-12d3-a456-426614174000-ok"},
      {"D3D12CreateDevice_failed_with_code_887A0005_twice abcdefghijklmnopqrstuvwxyzabcdefgh", {}, ""},
      {"by ALICE at /HOME/Alice/x on Kelmar-Box7", {{"home_path", 1}, {"username", 1}, {"host_name", 1}},
       "by <user> at $HOME/x on <host>"},
      {"open %2Fhome%2Falice%2Fx", {{"users_path", 1}, {"home_path", 1}}, "open $HOME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    std::vector<DiagnosticsUploadFile> files = {{"logs/kelmar/a.redacted.log", c.content, "text/x-log"}};
    EXPECT_EQ(scan({}, files, facts), c.expected);
    std::map<std::string, std::string> metadata;
    DiagnosticsUploadSafetyScanner::redactShapes(metadata, files, facts);
    if (!c.taken.empty()) {
      EXPECT_EQ(files[0].content, c.taken);
    }
  }
  // A JSON file is walked: our digest fields keep their runs, any other value loses its.
  std::vector<DiagnosticsUploadFile> files = {
      {"runtime.json", R"({"componentSHA256":")" + digest + R"(","note":")" + secret + R"(","who":"alice"})",
       "application/json"}};
  EXPECT_EQ(scan({}, files, facts), (Matches{{"username", 1}, {"secret_shape", 1}}));
  std::map<std::string, std::string> metadata = {{"gameTitle", "Game of Alice"}};
  const auto taken = DiagnosticsUploadSafetyScanner::redactShapes(metadata, files, facts);
  EXPECT_EQ(taken, (std::map<std::string, std::int64_t>{{"secret_shape", 1}, {"username", 2}}));
  EXPECT_EQ(metadata.at("gameTitle"), "Game of <user>");
  EXPECT_EQ(nlohmann::json::parse(files[0].content),
            nlohmann::json::parse(R"({"componentSHA256":")" + digest + R"(","note":"<redacted-token>","who":"<user>"})"));
  EXPECT_EQ(scan(metadata, files, facts), Matches{});
}

// The shape rules' other forms of a secret, and their limits: a web token split by
// blanks, a standard base64 run (whose "+", "/" and "=" cut it into pieces too short to
// judge alone), a digest key judged by its words (none that names a secret), beside the
// near-misses that stay: paths, our own digests, build ids and the public forms a reader
// of a report needs. A pass over what a pass left changes nothing.
TEST(DiagnosticsUploadSafetyScanner, ShapesOfSecretsWithNoKeyAndWhatIsPublicBesideThem) {
  const DiagnosticsUploadSafetyScanner::KnownFacts facts{"alice", "/home/alice", "kelmar-box7"};
  const std::string random = "Zx9Qm2Lp8Rt4Vb6Nc1Kd3Fg5Hj7Wq0Ys";
  const std::string sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const std::string sha1 = "4f3c2b1a0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a";
  const std::string guid = "8F2C9A6E4B1D3F5A7C9E0B2D4F6A8C0E";
  struct Taken {
    std::string content;
    std::string secret;  // gone after the pass
    const char* finding;
  };
  const std::vector<Taken> taken = {
      {"key jLYQkA+eNH+uiG3GUHeV7HRcTD/LLrLHPhSTTIZ+4Fc= end", "TTIZ", "secret_shape"},
      {"blob zHQR1xfxRXmyqhAPu7NPpZP+rtJySLdi46tYBfB2Wiuc", "rtJySL", "secret_shape"},
      {"x 8/OHXCWwi+oGwodM+qTdF7LYQoRd6CpbxTmIiseAVKI5nM/J/MLaMc490Wa9zToz", "MLaMc4", "secret_shape"},
      {"auth eyJhbGciOiJIUzI1NiJ9 . eyJzdWIiOiJwbGFudGVkIn0 . SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c ok",
       "eyJzdWIiOiJwbGFudGVkIn0", "jwt"},
      {"auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbG FudGVkIn0.SflKxwRJSMeKKF2QT4fwp MeJf36POk6yJV_adQssw5c ok",
       "FudGVkIn0", "jwt"},
      {"auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbGFudGVkIn0. SflKxwRJSMeKKF2QT4fwp MeJf36POk6yJV_adQssw5c ok",
       "MeJf36POk6yJV", "jwt"},
      // Digest words inside another word, or beside a word that names a secret.
      {"shared_key=" + random, random, "secret_shape"},
      {"sharekey: " + random, random, "secret_shape"},
      {"sharedKey=" + random, random, "secret_shape"},
      {"signature=" + random, random, "secret_shape"},
      {"webhook signature: " + random, random, "secret_shape"},
      {"token hash: " + random, random, "secret_shape"},
      {R"({"hashKey":")" + random + R"("})", random, "secret_shape"},
      // A public form's context does not keep what has another shape.
      {"Kelmar 1.4.0 " + random, random, "secret_shape"},
      {"d3d11.dll " + random, random, "secret_shape"},
      {"UECC-Windows-" + random, random, "secret_shape"},
  };
  for (const auto& c : taken) {
    SCOPED_TRACE(c.content);
    std::vector<DiagnosticsUploadFile> files = {{"logs/kelmar/a.redacted.log", c.content, "text/x-log"}};
    const auto found = scan({}, files, facts);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const auto& m) { return m.rule == c.finding; }));
    std::map<std::string, std::string> metadata;
    DiagnosticsUploadSafetyScanner::redactShapes(metadata, files, facts);
    EXPECT_EQ(files[0].content.find(c.secret), std::string::npos) << files[0].content;
    EXPECT_NE(files[0].content.find("<redacted-token>"), std::string::npos) << files[0].content;
    const auto once = files;
    EXPECT_TRUE(DiagnosticsUploadSafetyScanner::redactShapes(metadata, files, facts).empty());
    EXPECT_EQ(files[0].content, once[0].content);
  }
  const std::vector<std::string> kept = {
      "/usr/lib/x86_64-linux-gnu/libGLX_nvidia.so.0 and /usr/lib/x86_64-linux-gnu/dri/radeonsi_dri.so",
      "load Engine/Binaries/Win64/UnrealEditor-Win64-DebugGame.exe",
      "open Z:/SteamLibrary/steamapps/common/HalfLife2/hl2/bin/ShaderApiDx9.dll",
      "C:/Program Files (x86)/Steam/steamapps/common/Cyberpunk 2077/bin/x64/Cyberpunk2077.exe",
      "drive_c/users/steamuser/AppData/LocalLow/IronGate/Valheim/Player.log",
      "Saved/Config/WindowsNoEditor/GameUserSettings.ini + Saved/Logs/FactoryGame.log",
      "game/drive_c/users/<user>/AppData/Local/TrialGame2/Saved/Logs/TrialGame2.log",
      "Binaries/ThirdParty/PhysX3/Win64/VS2015/PhysX3_x64.dll and D3D12/x64/Release/DXGI.dll",
      "C:/users/<user>/AppData/Roaming/EldenRing/1245620/ER0000.sl2",
      "/StreamingAssets/aa/StandaloneWindows64/catalog.json",
      "checksumSHA256=n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=",
      "\"checksumSHA256\" : \"" + sha256 + "\"",
      "\"manifestDigest\": \"sha256:" + sha256 + "\"",
      "componentTreeSHA256 " + sha256,
      "sha-256: " + sha256 + " md5=" + sha256.substr(0, 32),
      "BuildID[sha1]=" + sha1 + ", stripped",
      "Build ID: " + sha1,
      "buildid 14352001 manifest 5210845563482377063",
      "ETag: \"" + sha256 + "\"",
      "d3d11.dll " + sha256,
      "loaded C:\\windows\\system32\\dxgi.dll (" + sha256 + ")",
      "Kelmar 1.4.0 (commit " + sha1 + ")",
      "DXVK v2.3.1 " + sha1,
      "pipelineCacheUUID = " + Text::asciiLowercased(guid),
      "Crash folder UECC-Windows-" + guid + "_0000 written",
      "game.pdb " + guid + "1",
      "MODULE windows x86_64 " + guid + "2 Game-Win64-Shipping.pdb",
      "ew, that eyJ thing. eyes open",
      "eyJhbGciOiJIUzI1NiJ9 is a header. eyJ is how it starts.",
  };
  for (const auto& content : kept) {
    SCOPED_TRACE(content);
    std::vector<DiagnosticsUploadFile> files = {{"logs/kelmar/a.redacted.log", content, "text/x-log"}};
    EXPECT_EQ(scan({}, files, facts), Matches{});
    std::map<std::string, std::string> metadata;
    EXPECT_TRUE(DiagnosticsUploadSafetyScanner::redactShapes(metadata, files, facts).empty());
    EXPECT_EQ(files[0].content, content);
  }
  // In JSON, our digest fields keep theirs at any depth; a key naming a secret does not.
  std::vector<DiagnosticsUploadFile> files = {
      {"runtime.json",
       R"({"checksumSHA256":"n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=","manifestDigest":{"value":")" + sha256 +
           R"("},"pipelineCacheUUID":")" + Text::asciiLowercased(guid) + R"(","sharedSecretHash":")" + random + R"("})",
       "application/json"}};
  std::map<std::string, std::string> metadata;
  EXPECT_EQ(DiagnosticsUploadSafetyScanner::redactShapes(metadata, files, facts),
            (std::map<std::string, std::int64_t>{{"secret_shape", 1}}));
  EXPECT_EQ(nlohmann::json::parse(files[0].content),
            nlohmann::json::parse(R"({"checksumSHA256":"n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=","manifestDigest":{"value":")" +
                                  sha256 + R"("},"pipelineCacheUUID":")" + Text::asciiLowercased(guid) +
                                  R"(","sharedSecretHash":"<redacted-token>"})"));
}

// Whatever writes a file last bounds it: a JSON document the pass writes again goes
// compact when its pretty form would not fit, a text whose placeholders are longer than
// what they replaced is cut at a line start.
TEST(DiagnosticsUploadSafetyScanner, WhatThePassWritesStaysWithinTheUploadBound) {
  constexpr std::size_t kBound = 524288;
  const DiagnosticsUploadSafetyScanner::KnownFacts facts{"al", "/home/al", ""};
  nlohmann::json document = nlohmann::json::array();
  for (int i = 0; i < 60000; ++i) document.push_back(nlohmann::json::array({i}));
  document.push_back("Zx9Qm2Lp8Rt4Vb6Nc1Kd3Fg5Hj7Wq0Ys");
  const std::string compact = document.dump();
  ASSERT_LT(compact.size(), kBound);
  ASSERT_GT(document.dump(2).size(), kBound);
  std::string text;
  while (text.size() < kBound - 16) text += "al al al al al\n";
  std::vector<DiagnosticsUploadFile> files = {{"smoke/latest-result.redacted.json", compact, "application/json"},
                                              {"logs/kelmar/a.redacted.log", text, "text/x-log"}};
  std::map<std::string, std::string> metadata;
  const auto counts = DiagnosticsUploadSafetyScanner::redactShapes(metadata, files, facts);
  EXPECT_EQ(counts.at("secret_shape"), 1);
  for (const auto& file : files) EXPECT_LE(file.content.size(), kBound) << file.path;
  const auto json = nlohmann::json::parse(files[0].content);
  EXPECT_EQ(json.back(), "<redacted-token>");
  EXPECT_EQ(json.size(), document.size());
  EXPECT_TRUE(files[1].content.starts_with("[truncated to last 524288 bytes]\n<user> <user>"));
  // One file as the package builder writes it, held to its own bound.
  std::string one = compact;
  EXPECT_EQ(DiagnosticsUploadSafetyScanner::redactShapes(one, true, facts, compact.size()).at("secret_shape"), 1);
  EXPECT_LE(one.size(), compact.size());
}

// A log's file name comes from its path in the bottle, whose Windows user folder is the
// login name: the name part of a path counts, the folders of the package do not.
TEST(DiagnosticsUploadSafetyScanner, TheLoginNameInALogsFileName) {
  const auto file = [](const std::string& path) { return DiagnosticsUploadFile{path, "x", "text/x-log"}; };
  const std::vector<DiagnosticsUploadFile> files = {
      file("logs/games/03-game-drive_c-users-Alice-AppData-LocalLow-Studio-Player.log.redacted.log"),
      file("logs/games/04-game-drive_c-users-user-AppData-alice-x.redacted.log"), file("logs/games/05-malice.redacted.log")};
  EXPECT_EQ(scan({}, files, "alice"), (Matches{{"username", 2}}));
  EXPECT_EQ(scan({}, files), Matches{});
  EXPECT_EQ(scan({}, {file("logs/games/01-game-x.redacted.log"), file("logs/steam/02-x.redacted.log")}, "games"), Matches{});
}

TEST(DiagnosticsUploadSafetyScanner, AddressesAndLongRuns) {
  EXPECT_EQ(scanLog("a@b.co, x.y@z.org and a@b@c.com"), (Matches{{"email", 3}}));
  EXPECT_EQ(scanLog(".x@y.com @z.com ab@c.d"), (Matches{{"email", 1}}));
  std::string dotted;
  for (int i = 0; i < 262144; ++i) dotted += "a.";
  EXPECT_TRUE(scanLog(dotted + "@x").empty());
  EXPECT_EQ(scanLog(dotted + "a@x.org"), (Matches{{"email", 1}}));
}

TEST(DiagnosticsUploadSafetyScanner, MetadataIsScannedAndFindingsComeInRuleOrder) {
  EXPECT_EQ(scan({{"title", "see https://a.example/x"}}, {}), (Matches{{"url", 1}}));
  const auto matches = scan({{"who", "a@b.example"}},
                            {{"logs/kelmar/a.redacted.log", "password=x c@d.example e@f.example /Users/bob", "text/x-log"}});
  EXPECT_EQ(matches, (Matches{{"users_path", 1}, {"email", 3}, {"credential_value", 1}}));
}

TEST(DiagnosticsUploadSafetyScanner, JSONFilesAreWalkedNotMatchedAsText) {
  const std::vector<Case> cases = {
      {R"({"note":"password=hunter2"})", {}},
      {R"({"steamid":0,"password":"<redacted-token>","secret":false,"token":null,"hardwareUUID":"<uuid>"})", {}},
      {R"({"steamid":123})", {{"steam_account_hint", 1}}},
      {R"({"password":true})", {{"credential_value", 1}}},
      {R"({"credentials":{"apiKey":["<redacted-token>",7]}})", {{"credential_value", 1}}},
      // The walk finds the number, and so does the text rule that no key needs.
      {R"({"owner":76561198000000001,"n":7656119800000000})", {{"steam_account_hint", 2}}},
      {"not json", {{"structured_json_invalid", 1}}},
      {"{\"a\":1}\n{broken", {{"structured_json_invalid", 1}}},
      {"{\"a\":1}\n{\"b\":2}", {}},
      {R"({"redactionError":"invalid_structured_input"})", {{"structured_json_invalid", 1}}},
      {R"({"url":"https://a.example"})", {{"url", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(scanJSON(c.content), c.expected) << c.content;
  // The content type alone makes a file structured.
  EXPECT_TRUE(scan({}, {{"README.txt", R"({"note":"password=hunter2"})", "Application/JSON"}}).empty());
}

TEST(DiagnosticsUploadSafetyScanner, RedactionSummaryCounts) {
  const std::vector<Case> cases = {
      {R"({"replacements":{"email":2}})", {}},
      {R"({"replacements":{}})", {}},
      {R"({"other":1})", {}},
      {R"({"replacements":{"email":1.5}})", {{"structured_json_invalid", 1}}},
      {R"({"replacements":{"email":-1,"url":true}})", {{"structured_json_invalid", 1}}},
      {R"({"replacements":{"email":"2"}})", {{"structured_json_invalid", 1}}},
      {R"({"replacements":[1]})", {{"structured_json_invalid", 1}}},
      {R"({"replacements":{"email":9007199254740992}})", {{"structured_json_invalid", 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanJSON(c.content, "redaction.json"), c.expected) << c.content;
    EXPECT_TRUE(scanJSON(c.content, "other/redaction.json").empty()) << c.content;
  }
}

}  // namespace diagnostics_upload_scanner_test
}  // namespace
}  // namespace kelmar::diagnostics
