// The catalog client over the real service transport and a loopback stand-in of the
// recipe service, which serves catalogs signed in the test; and the refresh that
// verifies and stores what it fetches.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "support/RecipeCatalogFixtures.h"
#include "account/KelmarServiceConfiguration.h"
#include "account/RuntimeComponentAppIdentity.h"
#include "account/ServiceHTTPTransport.h"
#include "async/Clock.h"
#include "platform/Bundle.h"
#include "recipes/CompatibilityRecipeClient.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeRefreshCoordinator.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

using namespace kelmar::recipes;
using namespace kelmar::recipes::testing;
using json = nlohmann::json;
using Code = CompatibilityRecipeError::Code;
using kelmar::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// The parse result is dereferenced unchecked, so pass only literals that parse.
Date at(const char* iso) { return *kelmar::Json::parseISO8601(iso); }
// Seventeen days before the expiry that revisionCatalog sets. The refresh test moves its clock by
// 900 seconds in all, so no catalog expires on the way.
const Date kCatalogStart = at("2026-03-15T00:00:00Z");


// The signed-in user's session, as far as the client sees it.
class StandInTokens final : public kelmar::account::AccessTokenProviding {
 public:
  std::optional<std::string> accessToken(kelmar::async::WallTime, std::stop_token) override {
    // Calls that hand out no token are counted too, which lets a test prove that the client asked
    // before it gave up.
    ++asked;
    return token;
  }
  // Tests overwrite this to stand for another session; an absent and an empty token both count as
  // signed out.
  std::optional<std::string> token = "token-123";
  int asked = 0;
};

// The recipe service: GET /api/v1/compatibility/recipes answers with `body` and `status`.
class RecipeService {
 public:
  RecipeService() {
    // httplib runs handlers on its own threads, so the reply and the recorded requests are touched
    // only under the mutex.
    server_.server().Get("/api/v1/compatibility/recipes", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      // Recorded before the status is looked at, so refused requests count as attempts as well.
      requests_.push_back(request);
      response.status = status_;
      // Outside 2xx the stored body is not sent. The substitute would read as "no catalog", so a
      // client that ignored the status would return nullopt instead of throwing, and the test
      // would notice.
      if (status_ >= 200 && status_ <= 299) response.set_content(body_, "application/json");
      else response.set_content("{\"catalog\":null}", "application/json");
    });
    // Started after the route is registered, so no request can arrive before its handler exists.
    server_.start();
  }
  // The route begins with /api/, so the base carries that segment; baseURL() has to end in a slash
  // for the two to join.
  std::string base() const { return server_.baseURL() + "api/"; }
  void serve(const json& body, int status = 200) { serve(body.dump(), status); }
  // Sends the text as it stands, which allows an empty or otherwise unparsable body. The answer
  // holds for every later request until the next call.
  void serve(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    status_ = status;
  }
  // The extra "notice" key shows that the client accepts keys beside "catalog" in the reply.
  void serve(const CompatibilityRecipeCatalogEnvelope& envelope) { serve(json{{"catalog", encode(envelope)}, {"notice", "x"}}); }
  // Returns a copy made under the lock, so a test can inspect it while the server goes on
  // recording.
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

// Catalogs from here differ in the revision only. Tests edit "half-life" and recipes[0] by name
// and position, so the single recipe has to stay.
json revisionCatalog(std::int64_t revision) {
  json catalog = catalogJSON(revision, "2026-03-01T00:00:00Z", "2026-04-01T00:00:00Z");
  catalog["recipes"].push_back(recipeJSON("half-life", "220", json::array({backendAction("d3dmetal")})));
  return catalog;
}

// The order of the members matters: the client's initializer reads the running service's base URL
// and shares `tokens`, so both must be constructed first. On the way out the client is destroyed
// before the server it talks to. Sharing the tokens lets a test change the session after the
// client is built.
struct ClientFixture {
  RecipeService service;
  std::shared_ptr<StandInTokens> tokens = std::make_shared<StandInTokens>();
  CompatibilityRecipeClient client{*kelmar::net::URL::parse(service.base()),
                                   std::make_shared<kelmar::account::ServiceHTTPTransport>(), tokens};
};

// nullopt means that the fetch returned, with or without a catalog. Only recipe errors become a
// code here.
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
  // The client is given no key, so this compares a decoded envelope; checking the signature is
  // left to the refresh.
  EXPECT_EQ(f.client.fetchCatalog(), envelope);

  const auto requests = f.service.requests();
  // An assertion that stops the test, because the next line indexes the first request.
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.get_param_value("platform"), "macos");
  EXPECT_EQ(request.get_param_value("channel"), "stable");
  // Checked on the raw target, since looking parameters up by name would not show their order.
  EXPECT_NE(request.target.find("?platform=macos&channel=stable"), std::string::npos) << request.target;
  EXPECT_EQ(request.get_header_value("Accept"), "application/json");
  EXPECT_EQ(request.get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(request.get_header_value("Authorization"), "Bearer token-123");
  // Read from the running bundle as the expected value, so the test does not depend on a
  // particular version or build.
  const auto identity = kelmar::account::RuntimeComponentAppIdentity::current(kelmar::platform::Bundle::main());
  EXPECT_EQ(request.get_header_value("X-Kelmar-App-Version"), identity.version);
  EXPECT_EQ(request.get_header_value("X-Kelmar-App-Build"), identity.build);
  // get_header_value returns a single value, so a header sent twice would show up only in the
  // count.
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
  // 204 lies within 2xx, so the status passes and it is the empty body that fails. The failure is
  // a decoding error, not invalidResponse.
  f.service.serve(std::string(), 204);
  EXPECT_THROW(f.client.fetchCatalog(), kelmar::Json::DecodingError);
  // An envelope that is present but incomplete is an error; it must not be taken for "no catalog".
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
  // One question per fetch: two fetches, two questions, no retry, and the request list below stays
  // empty.
  EXPECT_EQ(f.tokens->asked, 2);
  EXPECT_TRUE(f.service.requests().empty());
}

TEST(CatalogServiceRefresh, StoresWhatVerifiesAndRefusesTheRest) {
  ClientFixture f;
  SigningKey key;
  TempDir dir;
  const auto verifier = verifierFor(key);
  const CompatibilityRecipeCatalogStore store(dir / "recipes");
  kelmar::async::ManualClock clock(kCatalogStart);
  CompatibilityRecipeRefreshCoordinator coordinator(900, clock);
  // Forced by default, so the later steps need not wait out the 900 seconds; only the interval
  // steps pass false.
  auto refresh = [&](bool force = true) { coordinator.refreshIfNeeded(force, f.client, verifier, store); };
  // Goes through loadCached, so a revision is reported only if the stored envelope verifies again
  // at the clock's present time; -1 means nothing is cached.
  auto cachedRevision = [&] {
    const auto catalog = store.loadCached(verifier, clock.now());
    return catalog ? catalog->revision : -1;
  };

  const auto seven = signedEnvelope(key, revisionCatalog(7));
  f.service.serve(seven);
  // Unforced, yet it fetches, because no earlier attempt has started the interval.
  refresh(false);
  EXPECT_EQ(cachedRevision(), 7);
  // Compares the decoded envelope, so the layout of the file is free while every field has to
  // survive.
  EXPECT_EQ(decodeCompatibilityRecipeCatalogEnvelope(kelmar::Json::parse(kelmar::testing::readFile(store.cacheURL("prod")))),
            seven);
  EXPECT_EQ(coordinator.fetchGeneration(), 1);

  // Within 900 seconds of the last attempt nothing is fetched unless forced.
  f.service.serve(signedEnvelope(key, revisionCatalog(8)));
  clock.advance(kelmar::async::Seconds(899));
  refresh(false);
  EXPECT_EQ(f.service.requests().size(), 1u);
  // 899 + 1 = 900: the fetch is due at the boundary itself, not one second after it.
  clock.advance(kelmar::async::Seconds(1));
  refresh(false);
  EXPECT_EQ(f.service.requests().size(), 2u);
  EXPECT_EQ(cachedRevision(), 8);

  // Each refused envelope leaves the cache and the generation as they were.
  const std::string canonical = CompatibilityRecipeCanonicalJSON::data(revisionCatalog(9));
  // Signed over the canonical payload first. Payload and digest are then replaced together, so the
  // digest still matches and only the signature can give the change away.
  auto tampered = envelopeFor(key, canonical, 9);
  std::string bytes = canonical;
  bytes[bytes.find("half-life")] = 'H';
  tampered.payloadBase64 = base64(bytes);
  tampered.payloadSHA256 = kelmar::Sha256::hexOf(bytes);
  // `from` must occur in the canonical text: otherwise find returns npos and replace throws
  // std::out_of_range. Only the first occurrence changes.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = canonical;
    return text.replace(text.find(from), from.size(), to);
  };
  json withPath = revisionCatalog(9);
  withPath["recipes"][0]["actions"] =
      json::array({json{{"type", "wine.dll_override.native_file"}, {"path", "bin/x.dll"}, {"enabled", true}}});
  const std::string pathPayload = CompatibilityRecipeCanonicalJSON::data(withPath);
  std::string escapedSlash = pathPayload;
  // 9 is the length of "bin/x.dll". JSON reads "\/" as "/", so the parsed value is the same and
  // only the bytes differ.
  escapedSlash.replace(escapedSlash.find("bin/x.dll"), 9, "bin\\/x.dll");
  // Revision 6 is properly signed and fails on the floor alone. The last four are signed over
  // exactly the bytes they carry, so neither digest nor signature is at fault, only the form of
  // the payload.
  const std::vector<std::pair<const char*, CompatibilityRecipeCatalogEnvelope>> refused{
      {"revision 6 after 8", signedEnvelope(key, revisionCatalog(6))},
      {"a tampered byte", tampered},
      {"a reordered key", envelopeFor(key, replaced("\"channel\":\"stable\",\"environment\":\"prod\"",
                                                    "\"environment\":\"prod\",\"channel\":\"stable\""), 9)},
      {"a pretty-printed payload", envelopeFor(key, revisionCatalog(9).dump(2), 9)},
      {"a duplicate key", envelopeFor(key, replaced("{\"channel\":\"stable\",", "{\"channel\":\"stable\",\"channel\":\"stable\","), 9)},
      {"an escaped slash", envelopeFor(key, escapedSlash, 9)},
  };
  for (const auto& [name, envelope] : refused) {
    f.service.serve(envelope);
    // The refresh does not throw on a refused envelope; an escaping exception would end the test
    // here. The generation stays at 2, from revisions 7 and 8.
    refresh();
    EXPECT_EQ(cachedRevision(), 8) << name;
    EXPECT_EQ(coordinator.fetchGeneration(), 2) << name;
  }
  // What each of them fails with, checked by the verifier the refresh used.
  const std::vector<Code> expected{Code::invalidCatalog, Code::invalidSignature, Code::invalidCatalog,
                                   Code::invalidCatalog, Code::invalidCatalog,   Code::invalidCatalog};
  // Starts at 1 because revision 6 passes the verifier, which is handed no floor. The store
  // refuses that one, as checked after the loop.
  for (size_t i = 1; i < refused.size(); ++i) {
    try {
      verifier.verify(refused[i].second, clock.now());
      ADD_FAILURE() << refused[i].first;
    } catch (const CompatibilityRecipeError& error) {
      EXPECT_EQ(error.recipeCode(), expected[i]) << refused[i].first;
    }
  }
  EXPECT_THROW(store.enforceMonotonic(refused[0].second, "prod"), CompatibilityRecipeError);
  // The path with its slash as it is verifies.
  f.service.serve(envelopeFor(key, pathPayload, 9));
  refresh();
  EXPECT_EQ(cachedRevision(), 9);

  // The service withdraws the catalog: the cache goes, the floor stays.
  f.service.serve(json{{"catalog", nullptr}});
  refresh();
  EXPECT_FALSE(fs::exists(store.cacheURL("prod")));
  // The floor outlives the cache, so a withdrawal does not open the way for a revision below 9.
  EXPECT_TRUE(fs::exists(store.trustedRevisionURL("prod")));
  EXPECT_EQ(cachedRevision(), -1);
  EXPECT_TRUE(coordinator.reconcileIsPending());

  // A refusal of the service is a failed attempt, and no change.
  const auto generation = coordinator.fetchGeneration();
  f.service.serve(json::object(), 500);
  refresh();
  EXPECT_EQ(coordinator.fetchGeneration(), generation);
}
