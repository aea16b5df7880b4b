// The text redactor's ordered rules: what each replaces, what it leaves, and how the
// order keeps a later rule from counting what an earlier one took.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "diagnostics/DiagnosticsRedactor.h"

#include <unistd.h>

namespace kelmar::diagnostics {
namespace {

using Counts = std::map<std::string, std::int64_t>;

struct RedactorCase {
  std::string input;
  std::string expected;
  Counts counts;
};

void expectRedacts(const DiagnosticsRedactor& redactor, const std::vector<RedactorCase>& cases) {
  for (const auto& c : cases) {
    const auto result = redactor.redact(c.input);
    EXPECT_EQ(result.text, c.expected) << c.input;
    EXPECT_EQ(result.summary.replacements, c.counts) << c.input;
  }
}

TEST(DiagnosticsRedactorRules, PathsMailUrlsAndCredentials) {
  const DiagnosticsRedactor redactor("/Users/tester", "");
  expectRedacts(redactor, {
      {"", "", {}},
      {"nothing to see", "nothing to see", {}},
      {"open /Users/tester/Library/Logs", "open $HOME/Library/Logs", {{"home_path", 1}}},
      {"/Users/other/x", "$HOME/x", {{"users_path", 1}}},
      {"file:///Users/other/x", "file://$HOME/x", {{"file_home_path", 1}}},
      {"C:\\users\\Tester\\AppData", "C:\\users\\<user>\\AppData", {{"windows_user_path", 1}}},
      {"c:\\Users\\Tester\\AppData", "c:\\Users\\<user>\\AppData", {{"windows_user_path", 1}}},
      {"mail Some.One@Example.COM now", "mail <email> now", {{"email", 1}}},
      {"get https://host.example/p?token=abc&x=1 done", "get <redacted-url> done", {{"url", 1}}},
      {"Authorization: Bearer abc.def", "Authorization: Bearer <redacted-token>", {{"authorization_bearer", 1}}},
      {"Authorization: Bearer \"abc\"", "Authorization: Bearer <redacted-token>", {{"authorization_bearer", 1}}},
      {"\"password\": \"two words\" next", "password=<redacted-token> next", {{"credential_value", 1}}},
      {"password=\"never closed", "password=<redacted-token>", {{"credential_value", 1}}},
      {"sessionToken: \"abc\"", "sessionToken: \"<redacted-token>\"", {{"credential_value", 1}}},
      {"tokenCount=5 token_type=bearer expires_at=3600", "tokenCount=5 token_type=bearer expires_at=3600", {}},
      {"sessionToken=<redacted-token>", "sessionToken=<redacted-token>", {}},
  });
}

TEST(DiagnosticsRedactorRules, AccountsAddressesIdentifiersAndTheLoginName) {
  const DiagnosticsRedactor redactor("", "user");
  expectRedacts(redactor, {
      {"id 76561198000000001 end", "id <redacted-account> end", {{"steam_account_id", 1}}},
      {"x76561198000000001 765611980000000012", "x76561198000000001 765611980000000012", {}},
      {"[U:1:0] [U:1:42]", "[U:1:0] [U:1:<redacted-account>]", {{"steam_account_id", 1}}},
      {"userdata/12345/config", "userdata/<redacted-account>/config", {{"steam_account_id", 1}}},
      {"--account 12345", "--account <redacted-account>", {{"steam_account_id", 1}}},
      {"AccountName=someone", "AccountName=<redacted-account>", {{"steam_account_hint", 1}}},
      {"version 1.2.3.4 or 1.2.3", "version <ip-address> or 1.2.3", {{"ip_address", 1}}},
      {"id 123e4567-E89B-12d3-a456-426614174000", "id <uuid>", {{"uuid", 1}}},
      {"machine_id=abc", "machine_id=<redacted-id>", {{"machine_identifier", 1}}},
      {"User logged in", "<user> logged in", {{"username", 1}}},
      {"username user_1 <user>", "username user_1 <user>", {}},
  });
  EXPECT_EQ(redactor.redact("User and USER").summary.totalReplacementCount(), 2);
}

// The redactor passes an ASCII text over every rule whose words it lacks in any case; a
// text with a character outside ASCII runs every case-insensitive rule. So the same
// text behind a non-ASCII first line is the full run's answer for it: both must agree,
// for each text alone and for all of them in one.
TEST(DiagnosticsRedactorRules, SkippingRulesAnASCIITextCannotMeetChangesNothing) {
  const DiagnosticsRedactor redactor("/home/alice", "Alice");
  // One trigger a text, in several cases, so that each rule's words are tried alone.
  std::vector<std::string> texts = {
      "nothing to see here: 14:07:09.123 [gateway] state changed",
      "FILE:///home/bob/x", "File:///Users/carol/y", "/Users/dave/Library", "/home/erin/x", "/root and /rooted",
      "C:\\USERS\\frank\\AppData", "d:\\Home\\gina\\x", "mail Some.One@Example.COM now", "see HTTPS://x.example/z",
      "AUTHORIZATION: Bearer abc.def", "Access_Token=xyz", "REFRESH-token: 'q'", "Session-ID = s1", "SteamLoginSecure=z",
      "SteamRememberLogin=y", "Set-Cookie: a=b;", "COOKIES=c", "PassWD=p", "Password: p", "API_KEY: k", "ApiKey=j",
      "Client-Secret=\"s\"", "PRIVATE_KEY=v", "my_to-ken: hidden", "x-Secret2=v", "Cookie_Jar=y", "passwordHash: z",
      "AUTHORIZATION_header=w", "tokenCount: 3", "secretType=x", "SteamID: 5", "AccountName=bob", "Account_Name=bob",
      "Persona_Name=\"x y\"", "PersonaName=x", "user-name: q", "UserName=q", "id 76561198000000002",
      "[U:1:12345] [U:1:0]", "--ACCOUNT 42", "--account=\"77\"", "Kelmar-Managed-NWJS/Profiles/12",
      "UserData\\123\\x", "ip 10.0.0.1", "1.2.3 and 999.1.1.1.5", "uuid 123e4567-E89B-12d3-a456-426614174000 x",
      "Machine-ID: abc", "MACHINEID=a", "DEVICE_ID_HASH=d", "Device-Id: e", "hardwareUUID=h", "Hardware_UUID: g",
      "Install-Id: i", "INSTALLID=j", "hello ALICE", "alice_ and <alice> and alice.", "/home/alice/x", "/HOME/ALICE/y",
      "\"key\": \"unterminated",
      // Marks that are no encoding before one that is, of either kind, and the other way.
      "50% done, a\\b, then %2Fhome%2Fbob%2Fx", "a\\b 50% then \\u002Fhome\\u002Fbob", "%%2Fhome%2Fbob",
      "%2Fhome%2Fbob 50% a\\b", "ends in a mark %4", "ends in a mark \\",
      // Times of day before and after an address, and colons of every other kind.
      "[12:00:00] up, then fe80::1 at 19:24:04", "12:00:00.123 12:34:56:78:9a:bc", "12:00:00 1:2:3:4:5 x",
      "1.2.3.4:5:6 12:00:00", "12:00:00 c0a8:1:2", "std::thread 12:00:00", "a:b:c 12:00:00 x::y",
      // A drive's colon after others, and a slash with no colon before it.
      "12:00:00 / then C:/users/bob/x", "12:00:00 \\ then d:\\Users\\bob\\x", "a/b 12:00 c\\d",
      // Keys whose word is spelt only once digits, "_" and "-" are dropped, beside runs
      // that spell none, and keys that end at quotes rather than a colon.
      "Level01 x86_64 Api1To-ken=v", "Pass_word_Hash2: z", "Se_cret-Key2: y", "Cook-ie_Jar=y",
      "autho_ri-zation_Header: x", "api to_ken=v",
      "\"SessionToken\"\t\t\"abc\"", "\"My_Se-cret\"  \"abc\"",
      // Keys after "_", short words ending a key, and the forms with no key.
      "_password=x", "x:_Token=y", "Pass=a", "X-AUTH: b", "LoginKey=c", "use_auth=true", "MySQL -pabc",
      "CURL -u a:b", "NET USE \\\\s\\x p /USER:u", "STEAM://CONNECT/h:1/p", ".x\tTRUE\t/\tFALSE\t1\tn\tv",
      "Private-Lines: 1\nAAAA", "USER ID=bob;", "001A.2B3C.4D5E", "BEARER abc123def456ghi", "ALICE~1",
      std::string("a\0L\0i\0c\0E", 9), "L\"DefaultPassword\",L\"abc\"",
      // Listed keys spelt with other separators, and values between escaped quotes.
      "Ses_sion=a", "STEAM_LOGIN_SECURE=b", "steam-remember-login: c", "Pass_Word=d", "Client.Secret=e",
      R"({\"password\": \"a b\"})", R"({\"AccountID\": \"7\"})",
  };
  std::string all;
  for (const auto& text : texts) all += text + "\n";
  texts.push_back(all);
  const std::string lead = "\u00e9\n";
  for (const auto& text : texts) {
    const auto screened = redactor.redact(text);
    const auto full = redactor.redact(lead + text);
    ASSERT_TRUE(full.text.starts_with(lead)) << text;
    EXPECT_EQ(screened.text, full.text.substr(lead.size())) << text;
    EXPECT_EQ(screened.summary, full.summary) << text;
  }
}

// The screen of a long ASCII text reads several places at a time: a key spelt only once
// digits, "_" and "-" are dropped, and a dotted address, are found wherever they stand
// (a text's first and last places, across a block's end, several in one run, one run
// after another), as the full run finds them; and runs that spell no key stay.
TEST(DiagnosticsRedactorRules, TheScreenFindsKeysAndAddressesAtEveryPlaceOfALongText) {
  const DiagnosticsRedactor redactor("/home/alice", "alice");
  const std::vector<std::string> items = {
      "to1ken: v", "My_To-ken=v", "x9se_cret: v", "Coo-k1ie=v", "pass_word2: v", "a-u-t-h-o-r-i-z-a-t-i-o-n: v",
      "Level01 x86_64 d3d11 0x7fab: v", "tok_en_2\"", "\"s3cret\"  \"abc\"", "abc1tok-en=v",
      "1.2.3.4", "10.0.0.1:27015", ".1.2.3.4.", "1..2.3.4 5.6.7", "v1.2.3.4", "0.134 s, 09.123 and 1.2.3",
  };
  std::vector<std::string> texts;
  for (const auto& item : items) {
    for (std::size_t before = 0; before < 34; ++before) {
      const std::string pad = std::string(before, before % 3 == 0 ? 'q' : before % 3 == 1 ? ' ' : '7');
      texts.push_back(pad + item);
      texts.push_back(pad + item + " tail");
      texts.push_back(pad + item + "\n" + pad + item);
    }
  }
  const std::string lead = "\u00e9\n";
  for (const auto& text : texts) {
    const auto screened = redactor.redact(text);
    const auto full = redactor.redact(lead + text);
    ASSERT_TRUE(full.text.starts_with(lead)) << text;
    EXPECT_EQ(screened.text, full.text.substr(lead.size())) << text;
    EXPECT_EQ(screened.summary, full.summary) << text;
  }
}

// Windows user folders as JSON and VDF escape them and as Unity writes them, and a
// web token with no key before it.
TEST(DiagnosticsRedactorRules, EscapedAndSlashedWindowsUserPathsAndBareTokens) {
  const DiagnosticsRedactor redactor("", "");
  expectRedacts(redactor, {
      {R"("Z:\\home\\otheruser\\.wine")", R"("Z:\\home\\<user>\\.wine")", {{"windows_user_path", 1}}},
      {R"(path "C:\\Users\\Other User")", R"(path "C:\\Users\\<user>")", {{"windows_user_path", 1}}},
      {"C:/users/otheruser/AppData/LocalLow/Studio/Player.log", "C:/users/<user>/AppData/LocalLow/Studio/Player.log",
       {{"windows_user_path", 1}}},
      {"C:\\users/otheruser\\x", "C:\\users/<user>\\x", {{"windows_user_path", 1}}},
      // The drive's colon and slash after colons and slashes that are none.
      {"12:00:00 a/b c\\d : / then C:/users/otheruser/x", "12:00:00 a/b c\\d : / then C:/users/<user>/x",
       {{"windows_user_path", 1}}},
      {"at 12:00 a\\b c/d x:\\users\\otheruser", "at 12:00 a\\b c/d x:\\users\\<user>", {{"windows_user_path", 1}}},
      {"C:\\users\\<user>\\x C:/users/<user>/x C:\\users\\<user>", "C:\\users\\<user>\\x C:/users/<user>/x C:\\users\\<user>",
       {}},
      {"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl here", "token <redacted-token> here", {{"jwt", 1}}},
      {"unsigned eyJhbGciOiJub25lIn0.eyJzdWIiOiIxMjMifQ.", "unsigned <redacted-token>", {{"jwt", 1}}},
      {"access_token=eyJhbGciOiJub25lIn0.eyJzdWIiOiIxMjMifQ.x", "access_token=<redacted-token>", {{"credential_value", 1}}},
      {"keyeyJhbGciOiJub25lIn0.eyJzdWIiOiIxMjMifQ.x eyJonly.notatoken", "keyeyJhbGciOiJub25lIn0.eyJzdWIiOiIxMjMifQ.x eyJonly.notatoken",
       {}},
  });
}

// Credentials, keys and addresses in the forms logs write them: any authorization scheme
// and quoting, Steam's key-value files, query strings, IPv6, and what hides behind
// percent-encoding or JSON escapes. Each is counted under the rule named.
TEST(DiagnosticsRedactorRules, SecretsInTheFormsLogsWriteThem) {
  const DiagnosticsRedactor redactor("/home/alice", "alice");
  expectRedacts(redactor, {
      {"Proxy-Authorization: Basic dXNlcjpwYXNz", "Proxy-Authorization: Basic <redacted-token>",
       {{"authorization_bearer", 1}}},
      {"Authorization: Token abc def", "Authorization: Token <redacted-token>", {{"authorization_bearer", 1}}},
      {"Authorization: s3cr3t-value", "Authorization: <redacted-token>", {{"authorization_bearer", 1}}},
      {R"(req {"Authorization":"Bearer abc.def","x":1})", R"(req {"Authorization":"Bearer <redacted-token>","x":1})",
       {{"authorization_bearer", 1}}},
      {"authorization=Bearer%20abc123&n=1", "authorization=Bearer%20<redacted-token>", {{"authorization_bearer", 1}}},
      {"Authorization:", "Authorization:", {}},
      {"\"AccountName\"\t\t\"someone\"", "AccountName=<redacted-account>", {{"steam_account_hint", 1}}},
      {"\"PersonaName\"\t\t\"Some One\"", "PersonaName=<redacted-account>", {{"steam_account_hint", 1}}},
      {"\"password\"\t\"hunter2\"", "password=<redacted-token>", {{"credential_value", 1}}},
      {"AccountID 123456789 logged on", "AccountID <redacted-account> logged on", {{"steam_account_id", 1}}},
      {"\"AccountID\"\t\t\"42\"", "\"AccountID\"\t\t\"<redacted-account>\"", {{"steam_account_id", 1}}},
      {"GET /ISteamUser/v2/?key=0123456789ABCDEF0123456789abcdef&steamids=1",
       "GET /ISteamUser/v2/?key=<redacted-token>&steamids=1", {{"credential_value", 1}}},
      {"key=0123456789abcdef (short key=abc)", "key=0123456789abcdef (short key=abc)", {}},
      {R"(C:\Users\John Smith\AppData)", R"(C:\Users\<user>\AppData)", {{"windows_user_path", 1}}},
      {R"(C:\Users\John Smith)", R"(C:\Users\<user>)", {{"windows_user_path", 1}}},
      {R"(C:\Users\bob: denied)", R"(C:\Users\<user>: denied)", {{"windows_user_path", 1}}},
      {R"(c:\users\Tester and Z:\home\other\x)", R"(c:\users\<user> Z:\home\<user>\x)", {{"windows_user_path", 2}}},
      {"peer 2001:db8:85a3::8a2e:370:7334 up", "peer <ip-address> up", {{"ip_address", 1}}},
      {"2001:0db8:0000:0000:0000:ff00:0042:8329", "<ip-address>", {{"ip_address", 1}}},
      {"fe80::1%eth0 and ::ffff:192.168.0.1", "<ip-address> and <ip-address>", {{"ip_address", 2}}},
      {"at 19:24:04 19:24:04.123 std::thread a::b x::y::z", "at 19:24:04 19:24:04.123 std::thread a::b x::y::z", {}},
      {"open %2Fhome%2Fbob%2Fx now", "open $HOME now", {{"users_path", 1}}},
      {"to someone%40example.com", "to <email>", {{"email", 1}}},
      {"q=%7B%22refresh_token%22%3A%22abc%22%7D", "<redacted-token>", {{"credential_value", 1}}},
      {R"(log "{\"refresh_token\":\"abc\"}")", R"(log "{refresh_token=<redacted-token>}")", {{"credential_value", 1}}},
      {R"(who \u0061lice)", R"(who <user>)", {{"username", 1}}},
      // JSON inside a JSON string, its quotes escaped, with blanks after its separators:
      // the value runs to its escaped closing quote, or to the end of the string holding it.
      {R"(log "{\"password\": \"two words\"}")", R"(log "{password=<redacted-token>}")", {{"credential_value", 1}}},
      {R"({\"access_token\" : \"a\\\"b c\", \"n\": 1})", R"({access_token=<redacted-token>, \"n\": 1})",
       {{"credential_value", 1}}},
      {R"({\"account_name\": \"Some One\", \"machine_id\": \"a b\"})",
       R"({account_name=<redacted-account>, machine_id=<redacted-id>})",
       {{"steam_account_hint", 1}, {"machine_identifier", 1}}},
      {R"({\"sessionToken\": \"a b\", \"AccountID\": 42})", R"({\"sessionToken\": <redacted-token>, \"AccountID\": <redacted-account>})",
       {{"credential_value", 1}, {"steam_account_id", 1}}},
      {R"(msg="{\"password\": \"abc def" next)", R"(msg="{password=<redacted-token>" next)", {{"credential_value", 1}}},
      {R"({\"tokenCount\": 5, \"note\": \"a b\"} \"password\" and \"secret\", \"kept\")",
       R"({\"tokenCount\": 5, \"note\": \"a b\"} \"password\" and \"secret\", \"kept\")", {}},
      {"100% done, %d items, C:\\windows\\new", "100% done, %d items, C:\\windows\\new", {}},
  });
}

// The address rules are looked for only in the runs of characters an address can be
// made of, and there only in runs their expressions can match: every text gives what the
// two expressions give applied to the whole text, one after the other, wherever the
// address stands (at the text's ends, beside letters, digits, times of day, a zone, a
// port, characters outside ASCII, digits of another script).
TEST(DiagnosticsRedactorRules, AddressesAreFoundAsAWholeTextSearchFindsThem) {
  const DiagnosticsRedactor redactor("/home/alice", "alice");
  std::vector<std::unique_ptr<icu::RegexPattern>> addresses;
  for (const auto& expression : DiagnosticsRedactor::fixedExpressions()) {
    if (expression.rule != "ip_address") continue;
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    addresses.emplace_back(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression.pattern), 0, error, status));
    ASSERT_TRUE(U_SUCCESS(status)) << expression.pattern;
  }
  ASSERT_EQ(addresses.size(), 2u);
  const auto wholeTextSearch = [&](const std::string& text) {
    auto unicode = icu::UnicodeString::fromUTF8(text);
    for (const auto& pattern : addresses) {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(unicode, status));
      unicode = matcher->replaceAll(u"<ip-address>", status);
    }
    std::string out;
    return unicode.toUTF8String(out);
  };
  const std::vector<std::string> texts = {
      "fe80::1",
      "::1",
      "2001::1",
      "peer 10::20:30 up, 1::2:3:4 and 123::",
      "10.0.0.1",
      "[12:00:00] peer fe80::1%en0 at 19:24:04.123",
      "[fe80::1%en0]:8080, 2001:db8::8a2e:370:7334/64 and 1:2:3:4:5:6:7:8",
      "1:2:3:4:5 1:2:3:4:5:6 a:b c:d:e 12:34:56:78 abc:def:123",
      "x_fe80::1 fe80::1_x fe80::1-x fe80::1.x .fe80::1 ::ffff:192.168.0.1.",
      "::ffff:192.168.0.1 64:ff9b::10.0.0.1 1:2:3:4:5:6:1.2.3.4",
      "ip 10.0.0.1. 1.2.3.4.5 v1.2.3.4 1.2.3 999.1.2.3 10.0.0.1:27015",
      "é10.0.0.1é K10.0.0.1 fe80::1é éfe80::1 fe80::1K",
      "host ١٠.٠.٠.١ up, ١.2.3.4 and 1.2.3.٤",
      "12:00:00 12:00:00.000 2026-12-29T12:00:00.123Z std::thread a::b x::y::z ::",
  };
  for (const auto& text : texts) EXPECT_EQ(redactor.redact(text).text, wholeTextSearch(text)) << text;
}

// What the redactor wrote stays as it is on a second pass, counted nowhere: the upload
// redacts every package file again.
TEST(DiagnosticsRedactorRules, ASecondPassLeavesWhatTheFirstWrote) {
  const DiagnosticsRedactor redactor("/home/alice", "alice");
  const std::vector<std::string> texts = {
      R"({access_token="abc",refresh_token="def"})",
      "{access_token=abc, refresh_token=def}",
      "[password=x] (secret: y). sessionToken=\"z\"}",
      "user_name=bob account_name=\"someone\"} machine_id=abc) device_id=def.",
      "C:\\users\\alice\\x Z:\\\\home\\\\bob\\\\y C:/users/carol/z",
      "Authorization: Bearer abc.def token eyJhbGciOiJub25lIn0.eyJzdWIiOiIxMjMifQ.",
      "alice at /home/alice/x, mail a@b.example, https://x.example/y 10.0.0.1 76561198000000002",
      "\"AccountName\"\t\t\"bob\" fe80::1 %2Fhome%2Fbob C:\\Users\\John Smith\\x Proxy-Authorization: Basic abc",
      "{\\\"token\\\":\\\"abc\\\"} AccountID 77 key=0123456789abcdef0123456789abcdef",
      // What follows a value stays after its placeholder, and is no part of it then.
      "<user password=\"abc\"/> <x token='def'/>) [secret=\"g\"]. {password=\"h\"}",
      "password=\"abc\"x refresh=76561198000000001 pass: 10.0.0.1 db_pass=https://x.example/y",
      // Placeholders whose edges meet a rule that ran before them.
      "userdata/22222222token=1 e/alice/home/x \"x@y.o\"steamid\":765611980000000012",
      // The forms with no key, and the keys wherever they start.
      "mysql -pabc; curl -u a:b; net use \\\\s\\x p /user:u; steam://connect/h:1/p _password=x :_token=y",
      "NtSetValueKey (L\"DefaultPassword\",L\"abc\") X-Auth: z LoginKey=q Server=a;User Id=bob;",
      std::string("mac 001a.2b3c.4d5e Bearer abc123def456ghi ALICE~1 a\0l\0i\0c\0e", 59),
      ".example.com\tTRUE\t/\tFALSE\t1767225600\tsid\tabc\nPrivate-Lines: 1\nAAAAkey\nPrivate-MAC: x",
      // Listed keys spelt otherwise, and values between escaped quotes.
      R"(pass_word=x STEAM_LOGIN_SECURE="y" {\"password\": \"a b\", \"sessionToken\": \"c d\"} {\"AccountID\": \"7\")",
  };
  for (const auto& text : texts) {
    const auto first = redactor.redact(text);
    EXPECT_NE(first.text, text);
    const auto second = redactor.redact(first.text);
    EXPECT_EQ(second.text, first.text) << text;
    EXPECT_EQ(second.summary.replacements, Counts{}) << text;
  }
  const std::string written = "{access_token=<redacted-token>,refresh_token=<redacted-token>}";
  EXPECT_EQ(redactor.redact(written), (DiagnosticsRedactionResult{written, {}}));
  // A placeholder keeps what followed the value it took, and a quoted value takes the
  // letters glued to it; a key glued to what a later rule took, and a quote closing a
  // value before a key, stay as they were read: each counted once.
  expectRedacts(redactor, {
      {"<user password=\"abc\"/>", "<user password=<redacted-token>/>", {{"credential_value", 1}}},
      {"password=\"abc\"x next", "password=<redacted-token> next", {{"credential_value", 1}}},
      {"userdata/22222222token=1", "userdata/<redacted-account>token=1", {{"steam_account_id", 1}}},
      {"{\"a\":\"x@y.o\"steamid\":abc, \"b\":1}", "{\"a\":\"x@y.o\"steamid=<redacted-account>, \"b\":1}",
       {{"steam_account_hint", 1}}},
  });
}

// A credential word anywhere in a key, in each separator form; the attributes of one
// (counts, expiry, type) keep their values.
TEST(DiagnosticsRedactorRules, ACredentialWordAnywhereInAKey) {
  const DiagnosticsRedactor redactor("", "");
  expectRedacts(redactor, {
      {"db_password=abc", "db_password=<redacted-token>", {{"credential_value", 1}}},
      // A listed key after "_" is the listed rule's.
      {"mysql_password: abc", "mysql_password=<redacted-token>", {{"credential_value", 1}}},
      {R"("DefaultPassword"="abc")", R"("DefaultPassword"="<redacted-token>")", {{"credential_value", 1}}},
      {"aws_secret_access_key = abc", "aws_secret_access_key = <redacted-token>", {{"credential_value", 1}}},
      {"auth_session=abc SessionKey: def", "auth_session=<redacted-token> SessionKey: <redacted-token>",
       {{"credential_value", 2}}},
      {"passphrase=abc db.pwd=def", "passphrase=<redacted-token> db.pwd=<redacted-token>", {{"credential_value", 2}}},
      {"\"MTBF\"\t\t\"12345\"", "\"MTBF\"\t\t\"<redacted-token>\"", {{"credential_value", 1}}},
      {"run --password abc --db-token=def -v", "run --password <redacted-token> --db-token=<redacted-token> -v",
       {{"credential_value", 2}}},
      {"tokenCount=5 passwordLength: 8 cookieExpiresAt=9 secretType=a passwordRequired=true",
       "tokenCount=5 passwordLength: 8 cookieExpiresAt=9 secretType=a passwordRequired=true", {}},
      {"Cookie: a=1; b=2; c=3", "Cookie: <redacted-token>", {{"credential_value", 1}}},
      {"Set-Cookie: sid=x; Path=/\nnext", "Set-Cookie: <redacted-token>\nnext", {{"credential_value", 1}}},
      {"\"ConnectCache\"\n{\n\t\"7a2b\"\t\t\"abc\"\n}", "\"ConnectCache\"\n{<redacted-token>}", {{"credential_value", 1}}},
  });
}

// A listed key read by its letters, as the JSON walk reads it: spelt with other
// separators than the listed rule's, its value goes and its key stays as written. A digit
// or an attribute's word makes another key of it.
TEST(DiagnosticsRedactorRules, AListedKeySpeltWithOtherSeparators) {
  const DiagnosticsRedactor redactor("", "");
  expectRedacts(redactor, {
      {"pass_word=hunter2", "pass_word=<redacted-token>", {{"credential_value", 1}}},
      {"PASS-WORD: hunter2", "PASS-WORD: <redacted-token>", {{"credential_value", 1}}},
      {"STEAM_LOGIN_SECURE=7656119x Steam-Remember-Login: y",
       "STEAM_LOGIN_SECURE=<redacted-token> Steam-Remember-Login: <redacted-token>", {{"credential_value", 2}}},
      {"\"steam_login_secure\"\t\t\"abc\"", "\"steam_login_secure\"\t\t\"<redacted-token>\"", {{"credential_value", 1}}},
      {"api.key=abc private.key='d e'", "api.key=<redacted-token> private.key='<redacted-token>'", {{"credential_value", 2}}},
      {"pass_word%3Dhunter2", "<redacted-token>", {{"credential_value", 1}}},
      // Near misses: a digit in the key, an attribute of one, a key that is no listed one.
      {"session2=a pass_word2=b pass_word_length=8 steam_login_secure_expiry=3 pass_count=2 ses_sions=4",
       "session2=a pass_word2=b pass_word_length=8 steam_login_secure_expiry=3 pass_count=2 ses_sions=4", {}},
  });
}

// A key begins after any character that is no letter or digit, "_" among them; a key
// inside a longer word, or one naming an attribute, keeps its value.
TEST(DiagnosticsRedactorRules, AKeyWhereverItStarts) {
  const DiagnosticsRedactor redactor("", "");
  expectRedacts(redactor, {
      {"_password=abc", "_password=<redacted-token>", {{"credential_value", 1}}},
      {"x:_token=abc", "x:_token=<redacted-token>", {{"credential_value", 1}}},
      {"//registry.npmjs.org/:_authToken=abc", "//registry.npmjs.org/:_authToken=<redacted-token>",
       {{"credential_value", 1}}},
      {"m_steamid=bob", "m_steamid=<redacted-account>", {{"steam_account_hint", 1}}},
      {"_dbPassword: abc", "_dbPassword: <redacted-token>", {{"credential_value", 1}}},
      {".db_secret_key=abc", ".db_secret_key=<redacted-token>", {{"credential_value", 1}}},
      {"9_session=abc", "9_session=<redacted-token>", {{"credential_value", 1}}},
      // Near misses: a key glued to letters or digits, an attribute of one.
      {"_tokenCount=3 _passwordLength: 8 x_token_type=bearer __init__: done",
       "_tokenCount=3 _passwordLength: 8 x_token_type=bearer __init__: done", {}},
      {"mytoken9 session2=a", "mytoken9 session2=a", {}},
  });
}

// Wine's trace of a registry write separates a wide-string key from its value by a
// comma; a quoted list keeps its next item.
TEST(DiagnosticsRedactorRules, ARegistryTraceKeyAndItsValue) {
  const DiagnosticsRedactor redactor("", "");
  expectRedacts(redactor, {
      {R"(trace:reg:NtSetValueKey (0x4c,L"DefaultPassword",L"abc"))",
       R"(trace:reg:NtSetValueKey (0x4c,L"DefaultPassword",L"<redacted-token>"))", {{"credential_value", 1}}},
      {R"(NtSetValueKey (L"DefaultPassword","two words"))", R"(NtSetValueKey (L"DefaultPassword","<redacted-token>"))",
       {{"credential_value", 1}}},
      {R"(RegSetValueExW (L"AutoLoginKey" , L"abc"))", R"(RegSetValueExW (L"AutoLoginKey" , L"<redacted-token>"))",
       {{"credential_value", 1}}},
      {R"(NtSetValueKey (L"Password",L"abc"))", R"(NtSetValueKey (L"Password=<redacted-token>))",
       {{"credential_value", 1}}},
      // Near misses: a quoted list, a key that is no wide string, a value that is no string.
      {R"(["password","next"] {"secret", "kept"})", R"(["password","next"] {"secret", "kept"})", {}},
      {R"(NtSetValueKey (L"DefaultPassword",4,0x1))", R"(NtSetValueKey (L"DefaultPassword",4,0x1))", {}},
  });
}

// Short credential words name one as a key's whole or its last words, split as written;
// after "pass", "auth" and "refresh" a number or a boolean is a setting.
TEST(DiagnosticsRedactorRules, ShortCredentialWordsEndingAKey) {
  const DiagnosticsRedactor redactor("", "");
  expectRedacts(redactor, {
      {"pass=abc", "pass=<redacted-token>", {{"credential_value", 1}}},
      {"db_pass: abc", "db_pass: <redacted-token>", {{"credential_value", 1}}},
      {"wifi.psk=abc", "wifi.psk=<redacted-token>", {{"credential_value", 1}}},
      {"X-Auth: abc", "X-Auth: <redacted-token>", {{"credential_value", 1}}},
      {"HTTPAuth=abc", "HTTPAuth=<redacted-token>", {{"credential_value", 1}}},
      {"LoginKey=abc login_key: def", "LoginKey=<redacted-token> login_key: <redacted-token>", {{"credential_value", 2}}},
      {"refresh=abc csrf=def", "refresh=<redacted-token> csrf=<redacted-token>", {{"credential_value", 2}}},
      {"XAuth=abc xauth: def", "XAuth=<redacted-token> xauth: <redacted-token>", {{"credential_value", 2}}},
      {"\"LoginKey\"\t\t\"abc\"", "\"LoginKey\"\t\t\"<redacted-token>\"", {{"credential_value", 1}}},
      {"run --pass abc --psk 12", "run --pass <redacted-token> --psk <redacted-token>", {{"credential_value", 2}}},
      // A plain number or a boolean after "pass", "auth" and "refresh".
      {"refresh=60 pass: 2 use_auth=true auth=\"false\" --refresh 30 renderPass=0x7f00 Pass=-1.5",
       "refresh=60 pass: 2 use_auth=true auth=\"false\" --refresh 30 renderPass=0x7f00 Pass=-1.5", {}},
      // Words that only begin with one, and attributes of one.
      {"passes=3 passcount=4 pass_required=yes authority=ca author=bob bypass=x oauth=y compass=z",
       "passes=3 passcount=4 pass_required=yes authority=ca author=bob bypass=x oauth=y compass=z", {}},
      {"auth_expiry=soon pass_type=two refreshed=now", "auth_expiry=soon pass_type=two refreshed=now", {}},
  });
}

// A secret with no key before it: on a command line, in a link, in a cookie jar, in a
// PuTTY key file; each form has its near misses that stay.
TEST(DiagnosticsRedactorRules, SecretsWithNoKeyBeforeThem) {
  const DiagnosticsRedactor redactor("", "");
  expectRedacts(redactor, {
      {"mysql -u root -pabc db", "mysql -u root -p<redacted-token> db", {{"credential_value", 1}}},
      {"/usr/bin/mariadb --host=db -p'two words' x", "/usr/bin/mariadb --host=db -p<redacted-token> x",
       {{"credential_value", 1}}},
      {"MYSQLDUMP.EXE -P3306 -pabc", "MYSQLDUMP.EXE -P3306 -p<redacted-token>", {{"credential_value", 1}}},
      {"gcc -pthread -o x; docker run -p8080:80 img; ssh -p2222 h; mysql -P3306 -p",
       "gcc -pthread -o x; docker run -p8080:80 img; ssh -p2222 h; mysql -P3306 -p", {}},
      // A command's first "-p" is its password; another command on the line is none.
      {"mysql -u root -p db; gcc -pthread | curl -u a:b -o x; tar -pcf t; mysql -pabc -pdef",
       "mysql -u root -p db; gcc -pthread | curl -u a:<redacted-token> -o x; tar -pcf t; mysql -p<redacted-token> -pdef",
       {{"credential_value", 2}}},
      {"mysql_config --cflags -pipe", "mysql_config --cflags -pipe", {}},
      {"curl -u bob:abc -o out", "curl -u bob:<redacted-token> -o out", {{"credential_value", 1}}},
      {"curl.exe -s --user \"bob:abc\" x", "curl.exe -s --user \"bob:<redacted-token>\" x", {{"credential_value", 1}}},
      {"curl -ubob:abc", "curl -ubob:<redacted-token>", {{"credential_value", 1}}},
      {"curl -u bob -A a:b --user-agent x:y", "curl -u bob -A a:b --user-agent x:y", {}},
      {R"(net use \\srv\share abc /user:bob)", R"(net use \\srv\share <redacted-token> /user:bob)",
       {{"credential_value", 1}}},
      {R"(NET USE Z: \\srv\share "two words" /USER:dom\bob)", R"(NET USE Z: \\srv\share <redacted-token> /USER:dom\bob)",
       {{"credential_value", 1}}},
      {R"(net use \\srv\share * /user:bob; net use \\srv\share /user:bob x)",
       R"(net use \\srv\share * /user:bob; net use \\srv\share /user:bob x)", {}},
      {"steam://connect/game.example:27015/abc", "steam://connect/game.example:27015/<redacted-token>",
       {{"credential_value", 1}}},
      {"steam://connect/game.example:27015 steam://run/440", "steam://connect/game.example:27015 steam://run/440", {}},
      {".example.com\tTRUE\t/\tFALSE\t1767225600\tsid\tabc\n#HttpOnly_x.example\tFALSE\t/a\tTRUE\t0\tn\tv w\n",
       ".example.com\tTRUE\t/\tFALSE\t1767225600\tsid\t<redacted-token>\n"
       "#HttpOnly_x.example\tFALSE\t/a\tTRUE\t0\tn\t<redacted-token>\n",
       {{"credential_value", 2}}},
      {".example.com\tTRUE\t/\tFALSE\tnever\tsid\tabc\n.example.com\tTRUE\t/\tFALSE\t1767225600\tsid\n"
       "a\tyes\t/\tno\t1\tb\tc",
       ".example.com\tTRUE\t/\tFALSE\tnever\tsid\tabc\n.example.com\tTRUE\t/\tFALSE\t1767225600\tsid\n"
       "a\tyes\t/\tno\t1\tb\tc",
       {}},
      {"PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\nPublic-Lines: 1\r\nAAAAC3NzaC1\r\n"
       "Private-Lines: 2\r\nAAAAIPriv+ate/One=\r\nAAAAtwo\r\nPrivate-MAC: 0a1b\r\n",
       "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\nPublic-Lines: 1\r\nAAAAC3NzaC1\r\n"
       "Private-Lines: 2\r\n<redacted-key>\r\nPrivate-MAC: 0a1b\r\n",
       {{"private_key", 1}}},
      {"Private-Lines: 1\nAAAAlast", "Private-Lines: 1\n<redacted-key>", {{"private_key", 1}}},
      {"Private-Lines: 2 of the file", "Private-Lines: 2 of the file", {}},
  });
}

// The user's own facts in other spellings: the login as UTF-16 inside UTF-8 text and as
// a Windows short name, a connection string's user, a dotted MAC address, and a bare
// bearer token of a credential's shape.
TEST(DiagnosticsRedactorRules, TheUsersOwnFactsInOtherSpellings) {
  using namespace std::string_literals;
  const DiagnosticsRedactor redactor("", "johnsmith");
  expectRedacts(redactor, {
      {"who \0j\0o\0h\0n\0s\0m\0i\0t\0h\0 \0"s, "who \0<user>\0 \0"s, {{"username", 1}}},
      {"\0J\0O\0H\0N\0S\0M\0I\0T\0H\0.\0j\0o\0h\0n\0s\0m\0i\0t\0h\0y"s,
       "\0<user>\0.\0j\0o\0h\0n\0s\0m\0i\0t\0h\0y"s, {{"username", 1}}},
      {"C:\\Users\\JOHNSM~1\\AppData and JOHNSM~1 and johns~12", "C:\\Users\\<user>\\AppData and <user> and <user>",
       {{"windows_user_path", 1}, {"username", 2}}},
      {"C:\\PROGRA~1\\x JOHNSM~ JOHNSM~1x johnsmithy", "C:\\PROGRA~1\\x JOHNSM~ JOHNSM~1x johnsmithy", {}},
      {"Server=db;User Id=dbuser;Password=pw;", "Server=db;User Id=<redacted-account>;Password=<redacted-token>;",
       {{"credential_value", 1}, {"steam_account_hint", 1}}},
      {"\"Data Source=x; USER ID = Some One ;\"", "\"Data Source=x; USER ID = <redacted-account> ;\"",
       {{"steam_account_hint", 1}}},
      {"uid=1000(x) gid=1000(x) userid_count=3", "uid=1000(x) gid=1000(x) userid_count=3", {}},
      {"mac 001a.2b3c.4d5e up, 001A.2B3C.4D5E.", "mac <mac-address> up, <mac-address>.", {{"mac_address", 2}}},
      {"1234.5678.9abc.def0 v001a.2b3c.4d5e 001a.2b3c.4d5e7 10.0.19041.1 1.2.3.4-x 2026.1231.15",
       "1234.5678.9abc.def0 v001a.2b3c.4d5e 001a.2b3c.4d5e7 10.0.19041.1 <ip-address>-x 2026.1231.15",
       {{"ip_address", 1}}},
      {"sent Bearer abc123def456ghi now", "sent Bearer <redacted-token> now", {{"authorization_bearer", 1}}},
      {"bearer AbcdefghijKLMNOPqrstUV", "bearer <redacted-token>", {{"authorization_bearer", 1}}},
      {"WWW-Authenticate: Bearer realm=\"api\", error=\"invalid_token\" Bearer token expired Bearer abcdefghijklmnopqrstuvwxyz",
       "WWW-Authenticate: Bearer realm=\"api\", error=\"invalid_token\" Bearer token expired Bearer abcdefghijklmnopqrstuvwxyz",
       {}},
  });
}

// Secrets whose format names them need no key; percent-encoding is read up to three
// levels deep.
TEST(DiagnosticsRedactorRules, WellKnownSecretFormats) {
  const DiagnosticsRedactor redactor("", "");
  expectRedacts(redactor, {
      {"ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 me@box", "ssh-rsa <redacted-key>", {{"private_key", 1}}},
      {"a\n-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\nabc\n-----END RSA PRIVATE KEY-----\nb",
       "a\n-----BEGIN RSA PRIVATE KEY-----<redacted-key>-----END RSA PRIVATE KEY-----\nb", {{"private_key", 1}}},
      {"-----BEGIN PRIVATE KEY-----\nMIIEcut", "-----BEGIN PRIVATE KEY-----<redacted-key>-----END PRIVATE KEY-----",
       {{"private_key", 1}}},
      {"ghp_0123456789abcdefghijABCD gho_0123456789abcdefghijABCD", "<redacted-token> <redacted-token>",
       {{"access_token", 2}}},
      {"github_pat_11ABCDEFG0123456789_abcdefghij glpat-abcdefghij0123456789",
       "<redacted-token> <redacted-token>", {{"access_token", 2}}},
      {"xoxb-1234567890-abc xoxp-1234567890-def", "<redacted-token> <redacted-token>", {{"access_token", 2}}},
      {"AKIAIOSFODNN7EXAMPLE ASIAIOSFODNN7EXAMPLE AKIAshort", "<redacted-token> <redacted-token> AKIAshort",
       {{"access_token", 2}}},
      {"ftp://user:pass@host.example/x sftp://me@h/", "ftp://<redacted-token>@host.example/x sftp://<redacted-token>@h/",
       {{"url_userinfo", 2}}},
      {"steam.exe -login alice hunter2 -silent", "steam.exe -login <redacted-account> <redacted-token> -silent",
       {{"steam_login", 1}}},
      {"steam.exe -login alice -silent", "steam.exe -login <redacted-account> -silent", {{"steam_login", 1}}},
      {"t eyAiYWxnIjogIkhTMjU2IiB9.eyAic3ViIjogInBsYW50ZWQ2MiIgfQ.c2ln x", "t <redacted-token> x", {{"jwt", 1}}},
      {"t ewoiYWxnIjoiSFMyNTYifQ.ewoic3ViIjoicGxhbnRlZDYzIn0. x", "t <redacted-token> x", {{"jwt", 1}}},
      {"t eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbGFud\nGVkNjR3cmFwcGVkIn0.c2ln\nnext", "t <redacted-token>\nnext",
       {{"jwt", 1}}},
      {"ewer.ewer.x new.news.x", "ewer.ewer.x new.news.x", {}},
      {"next=a.b%2540example.com", "<email>", {{"email", 1}}},
      {"next=a.b%252540example.com", "<email>", {{"email", 1}}},
  });
}

// The rules see a text's first byte and never cut one another's match short.
TEST(DiagnosticsRedactorRules, OrderAndTheFirstByte) {
  const DiagnosticsRedactor redactor("", "", "kelmar-box7");
  expectRedacts(redactor, {
      {"C:/Users/John Smith/AppData/x", "C:/Users/<user>/AppData/x", {{"windows_user_path", 1}}},
      {"::abcd peer", "<ip-address> peer", {{"ip_address", 1}}},
      {"2001:db8::1 peer", "<ip-address> peer", {{"ip_address", 1}}},
      {"m_unAccountID=39012347", "m_unAccountID=<redacted-account>", {{"steam_account_id", 1}}},
      {"mac 0a-1B-2c-3d-4e-5f and 0a-1b-2c", "mac <mac-address> and 0a-1b-2c", {{"mac_address", 1}}},
      {"on KELMAR-BOX7.local and kelmar-box7", "on <host>.local and <host>", {{"host_name", 2}}},
      {"mail jan@b\u00fccher.example", "mail <email>", {{"email", 1}}},
  });
  EXPECT_EQ(DiagnosticsRedactor("", "", "vm").redact("vm.max_map_count").text, "vm.max_map_count");
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(DiagnosticsRedactor::forCurrentUser().hostName(), std::string(host) == "localhost" ? "" : host);
}

// A dashed MAC address is a whole run of seventeen: found at either end of a text, after
// the dates and times a log's lines begin with, and beside a non-ASCII letter; a date, a
// longer run or one glued to a letter, '_' or '-' is none (six pairs of digits are one).
TEST(DiagnosticsRedactorRules, ADashedMACAmongTheDatesOfALog) {
  const DiagnosticsRedactor redactor("", "", "");
  expectRedacts(redactor, {
      {"0a-1b-2c-3d-4e-5f", "<mac-address>", {{"mac_address", 1}}},
      {"up 0A-1B-2C-3D-4E-5F", "up <mac-address>", {{"mac_address", 1}}},
      {"2026-03-05 14:07:09.123 [net] 0a-1b-2c-3d-4e-5f up\n2026-03-05 14:07:10 ok",
       "2026-03-05 14:07:09.123 [net] <mac-address> up\n2026-03-05 14:07:10 ok", {{"mac_address", 1}}},
      {"26-03-05-14-07-09 (0a-1b-2c-3d-4e-5f)", "<mac-address> (<mac-address>)", {{"mac_address", 2}}},
      {"\u00e90a-1b-2c-3d-4e-5f\u00e9", "\u00e9<mac-address>\u00e9", {{"mac_address", 1}}},
      {"2026-03-05 14:07:09 26-12-31", "2026-03-05 14:07:09 26-12-31", {}},
      {"0a-1b-2c-3d-4e-5f-6a x0a-1b-2c-3d-4e-5f 0a-1b-2c-3d-4e-5f_ -0a-1b-2c-3d-4e-5f",
       "0a-1b-2c-3d-4e-5f-6a x0a-1b-2c-3d-4e-5f 0a-1b-2c-3d-4e-5f_ -0a-1b-2c-3d-4e-5f", {}},
      {"0a-1b-2c-3d-4e-5g 0a-1b-2c-3d-4e", "0a-1b-2c-3d-4e-5g 0a-1b-2c-3d-4e", {}},
  });
}

// A form that runs over lines, as each collected log writes it: bare, with Steam's time
// stamp before every line (each line's own time), and so with CRLF line ends. Each form
// stands between two lines of the log, which stay as written, stamp and all; its secret
// goes, into the rule's placeholder, and a second pass changes nothing. The near misses
// stay whole in every layout.
TEST(DiagnosticsRedactorRules, FormsOverLinesThatEachCarryALogPrefix) {
  struct Form {
    std::vector<std::string> lines;
    std::vector<std::string> secrets;  // none is left; empty for a near miss
    std::string placeholder;
    Counts counts;
  };
  const std::vector<Form> forms = {
      {{"PuTTY-User-Key-File-3: ssh-ed25519", "Encryption: none", "Public-Lines: 1", "AAAAC3NzaC1lZDI1NTE5",
        "Private-Lines: 2", "AAAAIPlantedPuttyOne+/=", "AAAAplantedputtytwo", "Private-MAC: 0a1b2c"},
       {"PlantedPuttyOne", "plantedputtytwo"}, "<redacted-key>", {{"private_key", 1}}},
      {{"\"InstallConfigStore\"", "{", "\t\"ConnectCache\"", "\t{", "\t\t\"7a2b9c01\"\t\t\"plantedconnect01\"",
        "\t\t\"8b3c0d12\"\t\t\"plantedconnect02\"", "\t}", "\t\"Other\"\t\t\"kept\"", "}"},
       {"plantedconnect01", "plantedconnect02", "7a2b9c01"}, "{<redacted-token>}", {{"credential_value", 1}}},
      // A web token wrapped in its payload, at its payload's start, and in its header.
      {{"auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbGFud", "GVkand0d3JhcHBlZCJ9.c2lnbmF0dXJlcGxhbnRlZA"},
       {"eyJzdWIiOiJwbGFud", "GVkand0d3JhcHBlZCJ9", "c2lnbmF0dXJlcGxhbnRlZA"}, "auth <redacted-token>", {{"jwt", 1}}},
      {{"auth eyJhbGciOiJIUzI1NiJ9.", "eyJzdWIiOiJwbGFudGVkc3RhcnQifQ.c2lnc3RhcnQ"},
       {"eyJhbGciOiJIUzI1NiJ9", "eyJzdWIiOiJwbGFudGVkc3RhcnQifQ", "c2lnc3RhcnQ"}, "auth <redacted-token>", {{"jwt", 1}}},
      {{"auth eyJhbGciOiJI", "UzI1NiJ9.eyJzdWIiOiJwbGFudGVkaGVhZCJ9.c2lnaGVhZA"},
       {"eyJhbGciOiJI", "eyJzdWIiOiJwbGFudGVkaGVhZCJ9", "c2lnaGVhZA"}, "auth <redacted-token>", {{"jwt", 1}}},
      // Key material in a PEM block (OpenSSH's own among them), and an OpenSSH key line.
      {{"-----BEGIN OPENSSH PRIVATE KEY-----", "b3BlbnNzaC1rZXktdjEAAAAABG5vbmU", "plantedopensshbody",
        "-----END OPENSSH PRIVATE KEY-----"},
       {"b3BlbnNzaC1rZXktdjEAAAAABG5vbmU", "plantedopensshbody"},
       "-----BEGIN OPENSSH PRIVATE KEY-----<redacted-key>-----END OPENSSH PRIVATE KEY-----", {{"private_key", 1}}},
      {{"-----BEGIN RSA PRIVATE KEY-----", "MIIEowIBAAKCAQEAplantedrsa", "-----END RSA PRIVATE KEY-----"},
       {"MIIEowIBAAKCAQEAplantedrsa"}, "-----BEGIN RSA PRIVATE KEY-----<redacted-key>-----END RSA PRIVATE KEY-----",
       {{"private_key", 1}}},
      {{"key ssh-ed25519 AAAAC3NzaC1lZDI1NTE5plantedline me@box"}, {"plantedline", "me@box"},
       "key ssh-ed25519 <redacted-key>", {{"private_key", 1}}},
      // A value on the line after its key, under a listed key, a credential-like one, an
      // authorization header and an account number's key.
      {{"password:", "  plantednextpass"}, {"plantednextpass"}, "password=<redacted-token>", {{"credential_value", 1}}},
      {{"SessionKey:", "plantednextkey"}, {"plantednextkey"}, "SessionKey:", {{"credential_value", 1}}},
      {{"Authorization:", "Bearer plantednextbearer"}, {"plantednextbearer"}, "Bearer <redacted-token>",
       {{"authorization_bearer", 1}}},
      {{"AccountID:", "39012347"}, {"39012347"}, "<redacted-account>", {{"steam_account_id", 1}}},
      // Near misses: base64-looking lines after no "Private-Lines:" or after one that is no
      // field, a block of another name, dotted names after a piece that looks like a
      // token's header.
      {{"Public-Lines: 1", "AAAAC3NzaC1lZDI1NTE5", "AAAAB3NzaC1yc2EAAAADAQAB"}, {}, "", {}},
      {{"Private-Lines: 2 of the file", "AAAAB3NzaC1yc2EAAAADAQAB"}, {}, "", {}},
      {{"\"ConnectCacheHint\"", "{", "\t\"7a2b9c01\"\t\t\"kept01\"", "}", "\"Accounts\"", "{", "\t\"k\"\t\t\"kept02\"", "}"},
       {}, "", {}},
      {{"type eyJhbGciOiJIUzI1NiJ9", "org.kelmar.app.x"}, {}, "", {}},
      {{"ewer.ewer.x", "new.news.x", "com.example.eyJhbGciOiJI.x"}, {}, "", {}},
  };
  struct Layout {
    const char* name;
    std::string (*prefix)(int line);
    const char* lineEnd;
  };
  const auto bare = [](int) { return std::string(); };
  const auto stamped = [](int line) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[2026-12-31 12:%02d:%02d] ", line / 3, (line * 7) % 60);
    return std::string(stamp);
  };
  const auto stampedToTheMillisecond = [](int line) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "[2026-12-31 23:59:%02d.%03d] ", line, line * 37);
    return std::string(stamp);
  };
  const std::vector<Layout> layouts = {{"bare", bare, "\n"},
                                       {"stamped", stamped, "\n"},
                                       {"stamped CRLF", stamped, "\r\n"},
                                       {"stamped to the millisecond", stampedToTheMillisecond, "\n"}};
  const DiagnosticsRedactor redactor("", "");
  for (const auto& layout : layouts) {
    for (const auto& form : forms) {
      std::vector<std::string> lines = {"before the form"};
      lines.insert(lines.end(), form.lines.begin(), form.lines.end());
      lines.push_back("after the form");
      std::vector<std::string> written;
      std::string text;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        written.push_back(layout.prefix(static_cast<int>(i)) + lines[i]);
        text += written.back() + layout.lineEnd;
      }
      SCOPED_TRACE(::testing::Message() << layout.name << ":\n" << text);
      const auto result = redactor.redact(text);
      EXPECT_EQ(result.summary.replacements, form.counts);
      if (form.secrets.empty()) {
        EXPECT_EQ(result.text, text);
      }
      for (const auto& secret : form.secrets) EXPECT_EQ(result.text.find(secret), std::string::npos) << secret;
      EXPECT_NE(result.text.find(form.placeholder), std::string::npos) << form.placeholder;
      EXPECT_TRUE(result.text.starts_with(written.front() + layout.lineEnd)) << result.text;
      EXPECT_TRUE(result.text.ends_with(layout.lineEnd + written.back() + layout.lineEnd)) << result.text;
      const auto again = redactor.redact(result.text);
      EXPECT_EQ(again.text, result.text);
      EXPECT_EQ(again.summary.replacements, Counts{});
    }
  }
}

TEST(DiagnosticsRedactorRules, AnyLoginNameIsALiteral) {
  // Characters that mean something to the pattern engine stay literal.
  const DiagnosticsRedactor redactor("", "a.b+(c)\\E");
  EXPECT_EQ(redactor.redact("x a.b+(c)\\E y aXb+(c)\\E").text, "x <user> y aXb+(c)\\E");
}

}  // namespace
}  // namespace kelmar::diagnostics
