/*
 * Pins down how a profile turns a session's optional fields into the name, address, detail line
 * and initials that are shown. Most cases start from a session, while the name and initials tables
 * call the text rules directly. The last test compares snapshots by value.
 */
#include <gtest/gtest.h>

#include "account/AccountTestSupport.h"
#include "account/KelmarAccountProfile.h"

namespace kelmar::account {
namespace {

// Builds through the session constructor, so the fallbacks and trimming under test run instead of
// being bypassed.
KelmarAccountProfile profile(std::optional<std::string> email, std::optional<KelmarAccountProvider> provider,
                             std::optional<std::string> displayName = std::nullopt,
                             std::optional<std::string> pending = std::nullopt) {
  auto s = test::session("user-1");
  s.email = std::move(email);
  s.provider = provider;
  s.displayName = std::move(displayName);
  s.pendingEmail = std::move(pending);
  return KelmarAccountProfile(s);
}

TEST(KelmarAccountProfile, PendingAddressIsNeverShown) {
  // The two addresses differ in letter case alone and still count as the same one, so the address
  // is withheld and the name falls back to the provider's label, whose words give "AS".
  auto p = profile("New@Example.com", KelmarAccountProvider::apple, std::nullopt, "new@example.COM");
  EXPECT_EQ(p.email, "");
  EXPECT_EQ(p.name, "Apple sign-in");
  EXPECT_EQ(p.identityDetail(), "Apple sign-in");
  EXPECT_TRUE(p.needsAppleEmail());
  EXPECT_EQ(p.initials(), "AS");
  EXPECT_FALSE(p.isEmailVerified);
}

TEST(KelmarAccountProfile, NamesAndDetails) {
  // A display name of blanks counts as none, so the name comes from the part before the @:
  // "first.last_name" splits at the dot and the underscore into three words, and the initials take
  // the first two.
  auto fromAddress = profile("  first.last_name@example.com ", KelmarAccountProvider::google, "   ");
  EXPECT_EQ(fromAddress.email, "first.last_name@example.com");
  EXPECT_EQ(fromAddress.name, "First Last Name");
  EXPECT_EQ(fromAddress.identityDetail(), "first.last_name@example.com \u00B7 Signed in with Google");
  EXPECT_EQ(fromAddress.initials(), "FL");
  EXPECT_FALSE(fromAddress.needsAppleEmail());

  auto noProvider = profile(std::nullopt, std::nullopt);
  EXPECT_EQ(noProvider.provider, KelmarAccountProvider::email);
  EXPECT_EQ(noProvider.name, "Kelmar User");
  EXPECT_EQ(noProvider.identityDetail(), "Signed in with email");

  auto google = profile(std::nullopt, KelmarAccountProvider::google);
  EXPECT_EQ(google.name, "Kelmar User");
  EXPECT_EQ(google.initials(), "KU");
  EXPECT_EQ(google.identityDetail(), "Signed in with Google");

  EXPECT_EQ(profile("x@y.z", KelmarAccountProvider::email, " Ada Lovelace ").name, "Ada Lovelace");
}

TEST(KelmarAccountProfile, NameFromAddress) {
  struct Case {
    const char* address;
    const char* name;
  };
  // Empty pieces are dropped, and with no piece left the generic name stands in. Leading @ signs
  // are skipped, so "@@bob@x" gives "Bob". Capitalizing a sharp s yields two letters, hence
  // "SSig".
  for (const auto& c : {Case{"ABC-def@x.y", "Abc Def"}, Case{"", "Kelmar User"}, Case{"@@", "Kelmar User"},
                        Case{"..@x.y", "Kelmar User"}, Case{"jane+tag@x.y", "Jane Tag"},
                        Case{"\xC3\x9F" "ig@x", "SSig"}, Case{"@@bob@x", "Bob"}}) {
    EXPECT_EQ(KelmarAccountProfile::nameFrom(c.address), c.name) << c.address;
  }
}

TEST(KelmarAccountProfile, Initials) {
  struct Case {
    const char* name;
    const char* initials;
  };
  // Unlike the name rule above, a plus sign does not split here: "jane+doe smith" is two words and
  // gives "JS", not "JD". Separators alone give "?".
  for (const auto& c : {Case{"a.b.c", "AB"}, Case{"._-@ ", "?"}, Case{"jane+doe smith", "JS"}, Case{"\xC3\x9F" "x", "SS"}}) {
    KelmarAccountProfile p("u", c.name, "", KelmarAccountProvider::email, false);
    EXPECT_EQ(p.initials(), c.initials) << c.name;
  }
}

TEST(KelmarAccountSnapshot, Equality) {
  KelmarAccountProfile a("u", "n", "e", KelmarAccountProvider::email, true);
  KelmarAccountProfile b = a;
  // The copies differ in this one flag, so the inequality below shows that it takes part in the
  // comparison.
  b.isEmailVerified = false;
  EXPECT_NE(KelmarAccountSnapshot::signedIn(a), KelmarAccountSnapshot::signedIn(b));
  EXPECT_EQ(KelmarAccountSnapshot::signedIn(a), KelmarAccountSnapshot::signedIn(a));
  EXPECT_EQ(KelmarAccountSnapshot::signedOut(), KelmarAccountSnapshot::signedOut());
  EXPECT_NE(KelmarAccountSnapshot::signedOut(), KelmarAccountSnapshot::signedIn(a));
}

}  // namespace
}  // namespace kelmar::account
