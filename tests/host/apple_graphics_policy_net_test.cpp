// The Apple graphics policy over the real service transport and a loopback service.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account/AppUpdatesClient.h"
#include "account/ServiceHTTPTransport.h"
#include "host/AppleGraphicsPolicy.h"
#include "support/LoopbackServer.h"

namespace kelmar::host {
namespace {

using nlohmann::json;

TEST(ApplePolicyService, FetchesOverTheTransportAndJudgesTheStatus) {
  testing::LoopbackServer service;
  std::string query;
  // The handler captures this by reference, so changing it later alters the next answer without
  // registering the route again.
  int status = 200;
  service.server().Get("/api/v1/runtime/apple-graphics-policy", [&](const httplib::Request& req, httplib::Response& res) {
    // Keeps the raw query with its question mark, so the order of the parameters is checked too. A
    // request without a query would make substr throw.
    query = req.target.substr(req.target.find('?'));
    res.status = status;
    res.set_content(json{{"policy",
                          {{"environment", "prod"},
                           {"platform", "macos"},
                           {"channel", "stable"},
                           {"revision", 2},
                           {"minimumVersion", "2.0"},
                           {"recommendedVersion", "2.1"},
                           {"officialDownloadURL", "https://developer.example.com/gptk"},
                           {"releaseLabel", "GPTK 2.1"},
                           {"publishedAt", "2025-06-01T12:00:00.250Z"}}}}
                        .dump(),
                    "application/json");
  });
  service.start();
  // The base address already ends in "api", and the client appends the rest of the path that the
  // handler is registered for.
  AppleGraphicsPolicyClient client(*net::URL::parse(service.baseURL() + "api"),
                                   std::make_shared<account::ServiceHTTPTransport>());
  EXPECT_EQ(client.fetchPolicy(8.0).recommendedVersion, "2.1");
  EXPECT_EQ(query, "?platform=macos&channel=stable");

  // A valid body under an error status is still a failure.
  status = 500;
  // The error is caught by hand because its status code has to be read. FAIL covers the case where
  // the call returns normally.
  try {
    client.fetchPolicy(std::nullopt);
    FAIL();
  } catch (const account::AppUpdatesClientError& error) {
    EXPECT_EQ(error.statusCode(), 500);
  }
}

}  // namespace
}  // namespace kelmar::host
