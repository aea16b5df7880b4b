// URLs as the service layers read them: parts kept as written, the grammar's limits,
// and the comparisons and splitting that the sign-in links rely on.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>

#include "net/URL.h"
#include "support/TestSupport.h"

namespace kelmar::net {
namespace {

TEST(URLParsing, KeepsTheTextAndItsParts) {
  auto u = URL::parse("https://API.Example.com:8443/v1/?a=b#");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->absoluteString(), "https://API.Example.com:8443/v1/?a=b#");
  EXPECT_EQ(u->host(), "API.Example.com");
  EXPECT_EQ(u->port(), "8443");
  EXPECT_EQ(u->query(), "a=b");
  EXPECT_EQ(u->fragment(), "");  // an empty fragment is still present

  for (const char* bad : {"", "not a url", "http://h/a b", "https://h:x/", "http://h/%zz", ":nothing", "https://h/é"})
    EXPECT_FALSE(URL::parse(bad)) << bad;
  auto noHost = URL::parse("file:///tmp/x");
  ASSERT_TRUE(noHost);
  EXPECT_FALSE(noHost->host());
}

// Ports end at 65535, and the twenty-digit one would overflow a 64-bit integer, so it must be
// refused and not wrap round. Bracketed hosts are returned without their brackets. An address of
// nine groups is one too many, and the "v" form needs a hex version before the dot, which "v.x"
// and "vz.x" lack.
TEST(URLParsing, PortsAndIPLiteralsFollowTheGrammar) {
  struct Case {
    const char* text;
    bool valid;
    std::optional<std::string> host;
  } cases[] = {
      {"https://h:0/", true, "h"},
      {"https://h:65535/", true, "h"},
      {"https://h:65536/", false, {}},
      {"https://h:99999999999999999999/", false, {}},
      {"https://h:/", true, "h"},  // an empty port is allowed and reads as none
      {"http://[::1]:8080/", true, "::1"},
      {"http://[2001:db8::7]/", true, "2001:db8::7"},
      {"http://[::ffff:192.0.2.1]/", true, "::ffff:192.0.2.1"},
      {"http://[v7.a:b]/", true, "v7.a:b"},
      {"http://[zz]/", false, {}},
      {"http://[1:2:3:4:5:6:7:8:9]/", false, {}},
      {"http://[]/", false, {}},
      {"http://[::1]x/", false, {}},
      {"http://[v.x]/", false, {}},
      {"http://[vz.x]/", false, {}},
  };
  for (const auto& c : cases) {
    auto u = URL::parse(c.text);
    EXPECT_EQ(u.has_value(), c.valid) << c.text;
    // The host is compared only where a parse was expected, so a wrongly accepted URL is reported
    // once.
    if (u && c.valid) {
      EXPECT_EQ(u->host(), c.host) << c.text;
    }
  }
}

TEST(URLParsing, CharacterClassesIgnoreTheProcessLocale) {
  // Under a Latin-1 locale <cctype> counts 0xE9 as a letter and 0xB2 as a digit; the
  // grammar never does. Debian installs no such locale, so the test compiles one.
  kelmar::testing::TempDir locales;
  const std::string command = "localedef -i fr_FR -f ISO-8859-1 '" + (locales / "fr_FR.ISO-8859-1").string() +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef could not build a Latin-1 locale";
  ::setenv("LOCPATH", locales.path().c_str(), 1);
  // The C library searches LOCPATH when a locale is loaded, so the variable has to be set before
  // this call.
  ASSERT_TRUE(std::setlocale(LC_CTYPE, "fr_FR.ISO-8859-1"));
  // Proves that the locale is in force; otherwise the rejections below would say nothing about it.
  ASSERT_TRUE(std::isalnum(0xE9));
  // The byte 0xE9 is tried in the host, the path, the scheme and an IP literal.
  for (const char* text : {"https://caf\xE9.example/", "https://h/\xE9", "\xE9x://h/", "https://[\xE9::1]/"})
    EXPECT_FALSE(URL::parse(text)) << text;
  EXPECT_TRUE(URL::parse("https://cafe.example/"));
  // The locale belongs to the whole process, so later tests need the plain one back.
  std::setlocale(LC_CTYPE, "C");
}

TEST(URLParsing, AppendsPathsWithExactlyOneSlash) {
  for (const char* base : {"https://h/api", "https://h/api/"})
    EXPECT_EQ(URL::parse(base)->appendingPathComponent("v1/app/update-policy").absoluteString(),
              "https://h/api/v1/app/update-policy");
  EXPECT_EQ(URL::parse("https://h")->appendingPathComponent("v1/x").absoluteString(), "https://h/v1/x");
  // The old query must not survive. In the new one the space becomes %20 and the ampersand inside
  // the value %26, since a bare "&" would start another item.
  EXPECT_EQ(URL::parse("https://h/?old=1")
                ->appendingPathComponent("p")
                .replacingQueryItems({{"a", "x y&z"}, {"b", "1"}})
                .absoluteString(),
            "https://h/p?a=x%20y%26z&b=1");
}

// Scheme and host compare without regard to case, the path with it. A port or a host on one side
// only makes a difference, while user info, query and fragment are ignored.
TEST(URLComparison, SameEndpoint) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"kelmar://auth/callback", "KELMAR://Auth/callback?code=1#x", true},
      {"kelmar://auth/callback", "kelmar://auth/Callback", false},
      {"kelmar://auth/callback", "kelmar://auth:1/callback", false},
      {"kelmar://auth/callback", "kelmar://other/callback", false},
      {"kelmar://auth/callback", "other://auth/callback", false},
      {"kelmar:/callback", "kelmar://auth/callback", false},
      {"/callback", "/callback", true},
      {"kelmar://u@auth/callback", "kelmar://auth/callback", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(URL::parse(c.a)->sameEndpoint(*URL::parse(c.b)), c.same) << c.a << " vs " << c.b;
    // The comparison has to be symmetric, so each pair is also tried the other way round.
    EXPECT_EQ(URL::parse(c.b)->sameEndpoint(*URL::parse(c.a)), c.same) << c.b << " vs " << c.a;
  }
}

// A DNS host is made of dot-separated labels of letters, digits and inner hyphens. Empty labels
// fail, which also rules out a trailing dot, and so does percent-encoding, even where "%69" merely
// spells "i".
TEST(URLComparison, DNSHosts) {
  struct Case {
    const char* text;
    bool dns;
  } cases[] = {
      {"https://abc.supabase.co", true},        {"https://A-1.b2.example", true},
      {"https://ev%69l.example", false},        {"https://a!b.example", false},
      {"https://a_b.example", false},           {"https://-a.example", false},
      {"https://a-.example", false},            {"https://a..example", false},
      {"https://example.", false},              {"http://[::1]/", false},
      {"file:///x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(URL::parse(c.text)->hasDNSHost(), c.dns) << c.text;
  // A label may have at most 63 characters: 64 fail, and substr(1) drops one to reach the limit.
  std::string longLabel(64, 'a');
  EXPECT_FALSE(URL::parse("https://" + longLabel + ".example")->hasDNSHost());
  EXPECT_TRUE(URL::parse("https://" + longLabel.substr(1) + ".example")->hasDNSHost());
}

TEST(URLQueryItems, SplitInOrderKeepingEncodingAndValuelessItems) {
  // Five ampersands give six items. "b" has no "=" and so no value, "=v" has an empty name, the
  // second "a" is kept, and the final "&" leaves an empty item.
  auto items = URL::splitQueryItems("a=1&b&c=x%20y&=v&a=2&");
  std::vector<std::pair<std::string, std::optional<std::string>>> got;
  for (auto& item : items) got.emplace_back(item.name, item.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                     {"a", "1"}, {"b", std::nullopt}, {"c", "x%20y"}, {"", "v"}, {"a", "2"}, {"", std::nullopt}}));
  // No ampersand still means one piece, so empty text gives one item and not an empty list.
  EXPECT_EQ(URL::splitQueryItems("").size(), 1u);
}

}  // namespace
}  // namespace kelmar::net
