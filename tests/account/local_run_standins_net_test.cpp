// The local run's stand-ins as the application's own clients read them: the
// application-update endpoints on another stand-in's server force nothing by default
// and answer for the platform and channel asked about, and the sign-in service that
// confirms sign-ups at once answers a sign-up with a session.
#include <gtest/gtest.h>

#include <memory>

#include "account/AccountTestSupport.h"
#include "account/AppUpdatesClient.h"
#include "account/ServiceHTTPTransport.h"
#include "account/SupabaseAuthClient.h"
#include "account/signin_support.h"
#include "net/URL.h"
#include "support/AppUpdatesService.h"
#include "support/LoopbackServer.h"
#include "support/SignInService.h"

namespace kelmar::account {
namespace {

TEST(LocalRunStandIns, UpdateEndpointsForceNothingAndListTheReleasesGiven) {
  kelmar::testing::LoopbackServer server;
  kelmar::testing::AppUpdatesService updates(server);
  server.start();
  const AppUpdatesClient client(*net::URL::parse(server.baseURL()), std::make_shared<ServiceHTTPTransport>());

  const auto policy = client.fetchUpdatePolicy("macos", "beta", std::nullopt);
  EXPECT_EQ(policy.platform, "macos");
  EXPECT_EQ(policy.channel, "beta");
  EXPECT_FALSE(policy.minimumSupportedVersion);
  EXPECT_FALSE(policy.latest);
  EXPECT_TRUE(client.fetchReleases("macos", "stable", "en", 10).releases.empty());

  updates.setPolicyFields({{"minimumSupportedVersion", "9.0"}});
  updates.setReleases({{{"id", "r1"},
                        {"platform", "macos"},
                        {"channel", "stable"},
                        {"version", "1.3.0"},
                        {"title", "Kelmar 1.3"},
                        {"notesMarkdown", "- fixes"},
                        {"releasedAt", "2026-03-14T09:15:02Z"},
                        {"isCurrent", true},
                        {"isLatest", true},
                        {"isCritical", false}}});
  EXPECT_EQ(client.fetchUpdatePolicy("macos", "stable", std::nullopt).minimumSupportedVersion, "9.0");
  const auto feed = client.fetchReleases("macos", "stable", "en", 10);
  ASSERT_EQ(feed.releases.size(), 1u);
  EXPECT_EQ(feed.releases.front().version, "1.3.0");
  EXPECT_EQ(updates.requestedPaths().size(), 4u);
}

TEST(LocalRunStandIns, SignUpsConfirmedAtOnceAnswerWithASession) {
  kelmar::testing::SignInService service;
  service.confirmSignUpsAtOnce(true);
  const SupabaseAuthClient client(test::configuration(service.projectURL(), service.publishableKey()),
                                  std::make_shared<URLSessionSupabaseAuthHTTPTransport>());
  const auto now = test::at(1'900'000'000);
  const AuthSession session = client.signUpWithPassword("new@example.com", "a long road", now);
  EXPECT_FALSE(session.accessToken.empty());
  // The account can sign in again with its password.
  EXPECT_EQ(client.signInWithPassword("new@example.com", "a long road", now).userID, session.userID);
}

}  // namespace
}  // namespace kelmar::account
