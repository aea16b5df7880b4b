// Resolution of the service settings and the sign-in project from overrides, bundle
// keys and defaults.
#include <gtest/gtest.h>

#include "account/AccountTestSupport.h"
#include "account/KelmarServiceConfiguration.h"
#include "account/SupabaseAuthConfiguration.h"

namespace kelmar::account {
namespace {

using nlohmann::json;
using test::makeBundle;

// Settings come in as an override map and a bundle written for the one call, so the expected
// values do not depend on the variables of the machine running the tests.
class ServiceConfigurationTest : public ::testing::Test {
 protected:
  KelmarServiceConfiguration resolve(const ConfigurationOverrides& overrides, const json& info) {
    // The counter gives each call its own bundle directory (b0.app, b1.app and so on), so a table
    // of cases in one test never reuses the information file of an earlier row.
    return KelmarServiceConfiguration::current(overrides, makeBundle(dir_, info, "b" + std::to_string(n_++) + ".app"));
  }
  kelmar::testing::TempDir dir_;
  int n_ = 0;
};

TEST_F(ServiceConfigurationTest, DefaultsWithoutAnySource) {
  auto c = resolve({}, json::object());
  EXPECT_EQ(c.appEnvironment, "prod");
  EXPECT_EQ(c.apiBaseURL.absoluteString(), "https://api.kelmar.app/");
  EXPECT_EQ(c.legalSiteBaseURL.absoluteString(), "https://kelmar.app/");
  EXPECT_EQ(c.authEmailFrom, "no-reply@mail.kelmar.app");
  // The recipe key settings have no default and stay empty, unlike the URLs and the sender
  // address.
  EXPECT_FALSE(c.compatibilityRecipeKeyID);
  EXPECT_FALSE(c.compatibilityRecipePublicKeyBase64);
  EXPECT_EQ(c.privacyPolicyURL().absoluteString(), "https://kelmar.app/privacy/");
  EXPECT_EQ(c.specifiedCommercialTransactionsURL().absoluteString(),
            "https://kelmar.app/legal/specified-commercial-transactions/");
}

TEST_F(ServiceConfigurationTest, SourcesAreConsultedInOrder) {
  struct Case {
    const char* name;
    ConfigurationOverrides overrides;
    json info;
    std::string expectedAPI;
  };
  // The source is picked first and parsed afterwards. A blank value, an unexpanded $(...)
  // placeholder or a number counts as absent, so the search moves on to the next source. Text that
  // is present but no URL ends the search: "not a url" as an override leads straight to the
  // built-in default even though the bundle key holds a good URL.
  const Case cases[] = {
      {"bundle key", {}, {{"KelmarAPIBaseURL", "https://bundle.example/api/"}}, "https://bundle.example/api/"},
      {"override beats bundle",
       {{"KELMAR_API_BASE_URL", "https://override.example/"}},
       {{"KelmarAPIBaseURL", "https://bundle.example/"}},
       "https://override.example/"},
      {"blank override falls through",
       {{"KELMAR_API_BASE_URL", " \n\t"}},
       {{"KelmarAPIBaseURL", "https://bundle.example/"}},
       "https://bundle.example/"},
      {"unexpanded placeholder is ignored", {}, {{"KelmarAPIBaseURL", "$(KELMAR_API_BASE_URL)"}}, "https://api.kelmar.app/"},
      {"surrounding space is trimmed", {}, {{"KelmarAPIBaseURL", "  https://t.example/ \n"}}, "https://t.example/"},
      {"unparseable override gives the default, not the bundle key",
       {{"KELMAR_API_BASE_URL", "not a url"}},
       {{"KelmarAPIBaseURL", "https://bundle.example/"}},
       "https://api.kelmar.app/"},
      {"number counts as absent", {}, {{"KelmarAPIBaseURL", 42}}, "https://api.kelmar.app/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.overrides, c.info).apiBaseURL.absoluteString(), c.expectedAPI) << c.name;
  }
}

TEST_F(ServiceConfigurationTest, EnvironmentSelectsDefaultsAndKeepsItsCapitals) {
  // The name is trimmed and matched without regard to case, so "DeV" selects the development
  // defaults, yet the stored value keeps its spelling.
  auto dev = resolve({}, {{"KelmarAppEnvironment", "  DeV \n"}});
  EXPECT_EQ(dev.appEnvironment, "DeV");
  EXPECT_EQ(dev.legalSiteBaseURL.absoluteString(), "https://dev.kelmar.app/");
  EXPECT_EQ(dev.authEmailFrom, "noreply@mail.app.supabase.io");

  // A name without defaults of its own takes the production ones while still being reported as
  // given.
  auto staging = resolve({}, {{"KelmarAppEnvironment", "staging"}});
  EXPECT_EQ(staging.appEnvironment, "staging");
  EXPECT_EQ(staging.legalSiteBaseURL.absoluteString(), "https://kelmar.app/");
  EXPECT_EQ(staging.authEmailFrom, "no-reply@mail.kelmar.app");

  // Each setting is looked up separately, so one may come from an override and its partner from
  // the bundle.
  auto keys = resolve({{"KELMAR_COMPATIBILITY_RECIPE_KEY_ID", "k1"}},
                      {{"KelmarCompatibilityRecipePublicKeyBase64", " AAAA "}});
  EXPECT_EQ(keys.compatibilityRecipeKeyID, "k1");
  EXPECT_EQ(keys.compatibilityRecipePublicKeyBase64, "AAAA");
}

TEST(ServiceConfigurationOverrides, OnlyDevelopmentBuildsReadTheEnvironment) {
  ConfigurationOverrides environment{{"KELMAR_APP_ENV", "dev"}};
  // The flag alone decides: when it is false even a filled map is dropped, and when it is true the
  // map passes through unchanged.
  EXPECT_TRUE(KelmarServiceConfiguration::environmentOverrides(environment, false).empty());
  EXPECT_EQ(KelmarServiceConfiguration::environmentOverrides(environment, true), environment);
}

TEST(ServiceConfigurationProcess, IsResolvedOnceFromTheMainBundle) {
  auto first = KelmarServiceConfiguration::current();
  EXPECT_EQ(first, KelmarServiceConfiguration::current());
  // The build tree's bundle carries the generated information file.
  EXPECT_TRUE(platform::Bundle::main().infoString("KelmarAPIBaseURL"));
}

// ---- the sign-in project

class SupabaseConfigurationTest : public ServiceConfigurationTest {
 protected:
  // The served project is optional so that tests of the other sources can leave it out. The "s"
  // prefix keeps these bundles apart from the "b" ones that resolve makes in the same folder.
  std::optional<SupabaseAuthConfiguration> resolveAuth(const ConfigurationOverrides& overrides, const json& info,
                                                       std::optional<ServedSupabaseAuth> served = std::nullopt) {
    return SupabaseAuthConfiguration::current(overrides, makeBundle(dir_, info, "s" + std::to_string(n_++) + ".app"),
                                              served);
  }
  const json bundleProject_ = {{"KelmarSupabaseURL", "https://bundle.supabase.co"},
                               {"KelmarSupabasePublishableKey", "sb_publishable_bundlekey"}};
  // The capital letter and the trailing slash show whether the validated form is used: the
  // expected URL has neither. The environment is the default one, so the project applies unless a
  // bundle names another.
  const ServedSupabaseAuth served_{"prod", "https://Served.supabase.co/", "sb_publishable_servedkey1"};
};

TEST_F(SupabaseConfigurationTest, ValidServedProjectBeatsTheBundleKeys) {
  auto c = resolveAuth({}, bundleProject_, served_);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->supabaseURL.absoluteString(), "https://served.supabase.co");
  EXPECT_EQ(c->publishableKey, "sb_publishable_servedkey1");
}

TEST_F(SupabaseConfigurationTest, OverrideURLIgnoresTheServedProjectEntirely) {
  // The key falls back to the bundle, not to the served project, although the served one is valid
  // here. The override's host also lies outside supabase.co, so the host rule for served projects
  // does not bind an override.
  auto c = resolveAuth({{"KELMAR_SUPABASE_URL", "https://override.example"}}, bundleProject_, served_);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->supabaseURL.absoluteString(), "https://override.example");
  EXPECT_EQ(c->publishableKey, "sb_publishable_bundlekey");
}

TEST_F(SupabaseConfigurationTest, ServedProjectOfAnotherEnvironmentIsIgnored) {
  json info = bundleProject_;
  // The served project names prod, so a bundle set to dev makes its validation fail, and both URL
  // and key then come from the bundle.
  info["KelmarAppEnvironment"] = "dev";
  auto c = resolveAuth({}, info, served_);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->supabaseURL.absoluteString(), "https://bundle.supabase.co");
  EXPECT_EQ(c->publishableKey, "sb_publishable_bundlekey");
}

// There is no built-in sign-in project to fall back on. An unparseable URL therefore gives no
// configuration at all, where the API address would take its default.
TEST_F(SupabaseConfigurationTest, MissingPiecesGiveNoConfiguration) {
  EXPECT_FALSE(resolveAuth({}, {{"KelmarSupabaseURL", "https://x.supabase.co"}}));
  EXPECT_FALSE(resolveAuth({}, {{"KelmarSupabasePublishableKey", "k"}}));
  EXPECT_FALSE(resolveAuth({}, {{"KelmarSupabaseURL", "not a url"}, {"KelmarSupabasePublishableKey", "k"}}));
}

TEST_F(SupabaseConfigurationTest, SecondBundleKeysAndRedirectDefaults) {
  // The placeholder under the first name counts as absent, which lets the second name supply the
  // URL. The short key "key" is accepted, so the prefix and length rules for served keys do not
  // apply to bundle keys.
  auto c = resolveAuth({}, {{"KelmarSupabaseURL", "$(SUPABASE_URL)"},
                            {"SUPABASE_URL", "https://second.supabase.co"},
                            {"SUPABASE_PUBLISHABLE_KEY", "key"}});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->supabaseURL.absoluteString(), "https://second.supabase.co");
  EXPECT_EQ(c->redirectURL.absoluteString(), "kelmar://auth/callback");
  EXPECT_EQ(c->emailConfirmationRedirectURL.absoluteString(), "kelmar://auth/callback");
  EXPECT_EQ(c->recoveryRedirectURL.absoluteString(), "kelmar://auth/recovery");

  json info = bundleProject_;
  // Setting the confirmation address moves that one redirect only; the general redirect keeps its
  // default.
  info["KelmarAuthEmailConfirmationRedirectURL"] = "https://kelmar.app/confirmed";
  auto confirmation = resolveAuth({}, info);
  ASSERT_TRUE(confirmation);
  EXPECT_EQ(confirmation->redirectURL.absoluteString(), "kelmar://auth/callback");
  EXPECT_EQ(confirmation->emailConfirmationRedirectURL.absoluteString(), "https://kelmar.app/confirmed");
}

}  // namespace
}  // namespace kelmar::account
