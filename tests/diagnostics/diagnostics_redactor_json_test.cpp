// The redactor's host home folders, its JSON walk (one document and JSON Lines), the
// invalid-input document, account numbers in JSON and in package paths, and the one
// maker for the current user.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/Error.h"
#include "diagnostics/DiagnosticsRedactor.h"

namespace kelmar::diagnostics {
namespace {
namespace diagnostics_redactor_json_test {

using Counts = std::map<std::string, std::int64_t>;

struct Case {
  const char* input;
  const char* expected;
  Counts counts;
};

TEST(DiagnosticsRedactorHostHomes, HomeFoldersOfThisHostAreUserFolders) {
  const DiagnosticsRedactor redactor("/home/tester", "");
  const std::vector<Case> cases = {
      {"open /home/tester/.local/share", "open $HOME/.local/share", {{"home_path", 1}}},
      {"/home/alice/x", "$HOME/x", {{"users_path", 1}}},
      {"file:///home/alice/x", "file://$HOME/x", {{"file_home_path", 1}}},
      {"FILE:///root/.wine", "file://$HOME/.wine", {{"file_home_path", 1}}},
      {"cd /root/.wine and /root", "cd $HOME/.wine and $HOME", {{"users_path", 2}}},
      {"/rootfs /srv/root/x /srv/home/x /homes", "/rootfs /srv/root/x /srv/home/x /homes", {}},
      {"Z:\\home\\alice\\drive", "Z:\\home\\<user>\\drive", {{"windows_user_path", 1}}},
      {"z:\\HOME\\alice", "z:\\HOME\\<user>", {{"windows_user_path", 1}}},
  };
  for (const auto& c : cases) {
    const auto result = redactor.redact(c.input);
    EXPECT_EQ(result.text, c.expected) << c.input;
    EXPECT_EQ(result.summary.replacements, c.counts) << c.input;
  }
}

TEST(DiagnosticsRedactorJSON, KeysMarkWholeValuesAndStringsGetTheTextRules) {
  const DiagnosticsRedactor redactor("/Users/tester", "");
  const auto result = redactor.redactJSON(
      R"({"steamid":123,"enabled":true,"nested":{"password":["a",5,false]},"path":"/Users/tester/x/y"})");
  EXPECT_EQ(result.text,
            "{\n"
            "  \"enabled\" : true,\n"
            "  \"nested\" : {\n"
            "    \"password\" : [\n"
            "      \"<redacted-token>\",\n"
            "      0,\n"
            "      false\n"
            "    ]\n"
            "  },\n"
            "  \"path\" : \"$HOME/x/y\",\n"
            "  \"steamid\" : 0\n"
            "}");
  EXPECT_EQ(result.summary.replacements,
            (Counts{{"steam_account_hint", 1}, {"credential_value", 2}, {"home_path", 1}}));
}

TEST(DiagnosticsRedactorJSON, SensitivityTableAndPlaceholders) {
  const DiagnosticsRedactor redactor("", "");
  const std::vector<Case> cases = {
      // Placeholders, false, zero and null stay uncounted.
      {R"({"token":"<redacted-token>","secret":false,"apiKey":0,"cookie":null})",
       R"({"apiKey":0,"cookie":null,"secret":false,"token":"<redacted-token>"})", {}},
      {R"({"sessionToken":"x","tokenCount":5})", R"({"sessionToken":"<redacted-token>","tokenCount":5})",
       {{"credential_value", 1}}},
      {R"({"sessionid":"x","session":"y"})", R"({"session":"<redacted-token>","sessionid":"<redacted-id>"})",
       {{"credential_value", 1}, {"machine_identifier", 1}}},
      // The uuid rule's own placeholder under an identifier key is what a first pass wrote.
      {R"({"sessionID":"<uuid>","installId":"<uuid>","token":"<uuid>"})",
       R"({"installId":"<uuid>","sessionID":"<uuid>","token":"<redacted-token>"})", {{"credential_value", 1}}},
      {R"({"Device-ID":{"a":[1.5,true]}})", R"({"Device-ID":{"a":[0,false]}})", {{"machine_identifier", 2}}},
      {R"({"Persona_Name":"Someone"})", R"({"Persona_Name":"<redacted-account>"})", {{"steam_account_hint", 1}}},
      // An account number is one under any key; its neighbours are not.
      {R"({"owner":76561198000000001,"n":[76561197000000000,76561202999999999]})", R"({"n":[0,0],"owner":0})",
       {{"steam_account_id", 3}}},
      {R"({"n":[76561196999999999,76561203000000000,7656119800000000]})",
       R"({"n":[76561196999999999,76561203000000000,7656119800000000]})", {}},
      {R"("see https://example.com/a")", R"("see <redacted-url>")", {{"url", 1}}},
      // A header or login secret named by a short word is a credential key as in text; a
      // word that only begins with one is none.
      {R"({"X-Auth":"a","LoginKey":"b","wifi_psk":"c","pass":7,"author":"d","passes":3,"authority":"e"})",
       R"({"LoginKey":"<redacted-token>","X-Auth":"<redacted-token>","author":"d","authority":"e","pass":0,"passes":3,"wifi_psk":"<redacted-token>"})",
       {{"credential_value", 4}}},
  };
  for (const auto& c : cases) {
    const auto lines = std::string(c.input) + "\n" + c.input;  // compact through JSON Lines
    const auto result = redactor.redactJSON(lines);
    EXPECT_EQ(result.text, std::string(c.expected) + "\n" + c.expected) << c.input;
    Counts doubled;
    for (const auto& [rule, n] : c.counts) doubled[rule] = 2 * n;
    EXPECT_EQ(result.summary.replacements, doubled) << c.input;
  }
}

TEST(DiagnosticsRedactorJSON, JSONLinesAndInvalidInput) {
  const DiagnosticsRedactor redactor("", "");
  const Counts invalid = {{"invalid_structured_input", 1}};
  const std::string error = R"({"redactionError":"invalid_structured_input"})";

  auto lines = redactor.redactJSON("{\"b\":\"x/y\",\"a\":1}\r\n\n  \r{\"c\":\"a@b.example\"}\xE2\x80\xA8[1]");
  EXPECT_EQ(lines.text, "{\"a\":1,\"b\":\"x/y\"}\n{\"c\":\"<email>\"}\n[1]");
  EXPECT_EQ(lines.summary.replacements, (Counts{{"email", 1}}));

  EXPECT_EQ(redactor.redactJSON("{\"a\":\"x\"}\n").text, "{\n  \"a\" : \"x\"\n}");
  EXPECT_EQ(redactor.redactJSON("42").text, "42");
  for (const char* bad : {"", "   \n", "not json", "{\"a\":1}\n{broken", "[1,2"}) {
    const auto result = redactor.redactJSON(bad);
    EXPECT_EQ(result.text, error) << bad;
    EXPECT_EQ(result.summary.replacements, invalid) << bad;
  }
  // The error document is the redactor's own output: a pass keeps it as written.
  EXPECT_EQ(redactor.redactJSON(error), (DiagnosticsRedactionResult{error, {}}));
  // Text that is not UTF-8 never passes through.
  EXPECT_EQ(redactor.redactJSON("{\"a\":\"\xFF\"}").text, error);
}

TEST(DiagnosticsRedactorAddresses, FoundFromTheAtSignAsTheEngineFindsThem) {
  const DiagnosticsRedactor redactor("", "");
  const std::vector<Case> cases = {
      {"x a@b.co y@z.org", "x <email> <email>", {{"email", 2}}},
      {"a@b@c.com", "a@<email>", {{"email", 1}}},
      {"@x.com ab@c.d a..b@c.de", "@x.com ab@c.d <email>", {{"email", 1}}},
      {"\"Ab%+x@C.DE\" and \xC5\xBF@x.com", "\"<email>\" and <email>", {{"email", 2}}},
      {"a@b.cc@d.ee", "<email>@d.ee", {{"email", 1}}},
  };
  for (const auto& c : cases) {
    const auto result = redactor.redact(c.input);
    EXPECT_EQ(result.text, c.expected) << c.input;
    EXPECT_EQ(result.summary.replacements, c.counts) << c.input;
  }
  // A long run of address characters with no address in it is no work to speak of.
  const std::string letters(524288, 'a');
  EXPECT_EQ(redactor.redact(letters).text, letters);
  std::string dotted;
  for (int i = 0; i < 262144; ++i) dotted += "a.";
  EXPECT_EQ(redactor.redact(dotted + "@x").text, dotted + "@x");
}

TEST(DiagnosticsRedactorCredentialLike, ManyValuesInOneTextKeepTheirQuotes) {
  const DiagnosticsRedactor redactor("", "");
  std::string input, expected;
  for (int i = 0; i < 2000; ++i) {
    input += "a_token=x" + std::to_string(i) + " bSecret: 'y' cookieJar=\"z z\" tokenCount=3\n";
    expected += "a_token=<redacted-token> bSecret: '<redacted-token>' cookieJar=\"<redacted-token>\" tokenCount=3\n";
  }
  const auto result = redactor.redact(input);
  EXPECT_EQ(result.text, expected);
  EXPECT_EQ(result.summary.replacements, (Counts{{"credential_value", 6000}}));
}

TEST(DiagnosticsRedactorPaths, SteamIDsInPackagePaths) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"logs/games/76561198000000001.redacted.log", "logs/games/redacted-account.redacted.log"},
      {"logs/games/7656119800000000.redacted.log", "logs/games/7656119800000000.redacted.log"},
      {"logs/games/765611980000000011.redacted.log", "logs/games/765611980000000011.redacted.log"},
      {"logs/games/a76561198000000001.redacted.log", "logs/games/a76561198000000001.redacted.log"},
      {"76561198000000001/76561202999999999", "redacted-account/redacted-account"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(DiagnosticsRedactor::redactingSteamIDs(path), expected);
}

TEST(DiagnosticsRedactionSummary, JSONForm) {
  EXPECT_EQ(encode(DiagnosticsRedactionSummary{}).dump(), R"({"replacements":{}})");
  const DiagnosticsRedactionSummary summary{{{"email", 2}, {"url", 1}}};
  EXPECT_EQ(encode(summary).dump(), R"({"replacements":{"email":2,"url":1}})");
  EXPECT_EQ(decodeRedactionSummary(encode(summary)), summary);
  EXPECT_EQ(summary.totalReplacementCount(), 3);
  for (const char* bad : {R"({})", R"({"replacements":[]})", R"({"replacements":{"email":1.5}})",
                          R"({"replacements":{"email":"2"}})"})
    EXPECT_THROW(decodeRedactionSummary(nlohmann::json::parse(bad)), kelmar::Error) << bad;
}

TEST(DiagnosticsRedactorMaker, ForCurrentUserTakesHomeAndLoginName) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const auto redactor = DiagnosticsRedactor::forCurrentUser();
  EXPECT_EQ(redactor.username(), entry->pw_name);
  const char* home = std::getenv("HOME");
  EXPECT_EQ(redactor.homeDirectory(), home && *home ? std::string(home) : std::string(entry->pw_dir));
}

}  // namespace diagnostics_redactor_json_test
}  // namespace
}  // namespace kelmar::diagnostics
