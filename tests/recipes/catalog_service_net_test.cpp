// The catalog client over the real service transport and a loopback stand-in of the
// recipe service, which serves catalogs signed in the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "RecipeCatalogFixtures.h"
#include "account/KelmarServiceConfiguration.h"
#include "account/RuntimeComponentAppIdentity.h"
#include "account/ServiceHTTPTransport.h"
#include "platform/Bundle.h"
#include "recipes/CompatibilityRecipeClient.h"
#include "recipes/CompatibilityRecipeError.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

using namespace kelmar::recipes;
using namespace kelmar::recipes::testing;
using json = nlohmann::json;
using Code = CompatibilityRecipeError::Code;

namespace {


// The signed-in user's session, as far as the client sees it.
class StandInTokens final : public kelmar::account::AccessTokenProviding {
 public:
  std::optional<std::string> accessToken(kelmar::async::WallTime, std::stop_token) override {
    ++asked;
    return token;
  }
  std::optional<std::string> token = "token-123";
  int asked = 0;
};

// The recipe service: GET /api/v1/compatibility/recipes answers with `body` and `status`.
class RecipeService {
 public:
  RecipeService() {
    server_.server().Get("/api/v1/compatibility/recipes", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      response.status = status_;
      if (status_ >= 200 && status_ <= 299) response.set_content(body_, "application/json");
      else response.set_content("{\"catalog\":null}", "application/json");
    });
    server_.start();
  }
  std::string base() const { return server_.baseURL() + "api/"; }
  void serve(const json& body, int status = 200) { serve(body.dump(), status); }
  void serve(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    status_ = status;
  }
  void serve(const CompatibilityRecipeCatalogEnvelope& envelope) { serve(json{{"catalog", encode(envelope)}, {"notice", "x"}}); }
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  kelmar::testing::LoopbackServer server_;
  std::mutex mutex_;
  std::string body_ = "{}";
  int status_ = 200;
  std::vector<httplib::Request> requests_;
};

json revisionCatalog(std::int64_t revision) {
  json catalog = catalogJSON(revision, "2026-03-01T00:00:00Z", "2026-04-01T00:00:00Z");
  catalog["recipes"].push_back(recipeJSON("half-life", "220", json::array({backendAction("d3dmetal")})));
  return catalog;
}

struct ClientFixture {
  RecipeService service;
  std::shared_ptr<StandInTokens> tokens = std::make_shared<StandInTokens>();
  CompatibilityRecipeClient client{*kelmar::net::URL::parse(service.base()),
                                   std::make_shared<kelmar::account::ServiceHTTPTransport>(), tokens};
};

std::optional<Code> fetchError(const CompatibilityRecipeClient& client) {
  try {
    client.fetchCatalog();
    return std::nullopt;
  } catch (const CompatibilityRecipeError& error) {
    return error.recipeCode();
  }
}

}  // namespace

TEST(CatalogServiceClient, RequestAndAnswers) {
  ClientFixture f;
  SigningKey key;
  const auto envelope = signedEnvelope(key, revisionCatalog(4));
  f.service.serve(envelope);
  EXPECT_EQ(f.client.fetchCatalog(), envelope);

  const auto requests = f.service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.get_param_value("platform"), "macos");
  EXPECT_EQ(request.get_param_value("channel"), "stable");
  EXPECT_NE(request.target.find("?platform=macos&channel=stable"), std::string::npos) << request.target;
  EXPECT_EQ(request.get_header_value("Accept"), "application/json");
  EXPECT_EQ(request.get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(request.get_header_value("Authorization"), "Bearer token-123");
  const auto identity = kelmar::account::RuntimeComponentAppIdentity::current(kelmar::platform::Bundle::main());
  EXPECT_EQ(request.get_header_value("X-Kelmar-App-Version"), identity.version);
  EXPECT_EQ(request.get_header_value("X-Kelmar-App-Build"), identity.build);
  EXPECT_EQ(request.get_header_value_count("X-Kelmar-App-Version"), 1u);

  // No catalog, as null or as a missing key.
  f.service.serve(json{{"catalog", nullptr}});
  EXPECT_EQ(f.client.fetchCatalog(), std::nullopt);
  f.service.serve(json::object());
  EXPECT_EQ(f.client.fetchCatalog(), std::nullopt);

  // Statuses outside 2xx are invalidResponse, whatever the body; an empty 204 does not decode.
  for (int status : {404, 500, 403}) {
    f.service.serve(json{{"catalog", nullptr}}, status);
    EXPECT_EQ(fetchError(f.client), Code::invalidResponse) << status;
  }
  f.service.serve(std::string(), 204);
  EXPECT_THROW(f.client.fetchCatalog(), kelmar::Json::DecodingError);
  f.service.serve(json{{"catalog", {{"schemaVersion", 2}}}});
  EXPECT_THROW(f.client.fetchCatalog(), kelmar::Json::DecodingError);
  f.service.serve(json::array());
  EXPECT_THROW(f.client.fetchCatalog(), kelmar::Json::DecodingError);
}

TEST(CatalogServiceClient, NoTokenSendsNothing) {
  ClientFixture f;
  for (std::optional<std::string> token : {std::optional<std::string>(), std::optional<std::string>("")}) {
    f.tokens->token = token;
    EXPECT_EQ(fetchError(f.client), Code::authenticationRequired);
  }
  EXPECT_EQ(f.tokens->asked, 2);
  EXPECT_TRUE(f.service.requests().empty());
}
