// The feed and ticket client against the loopback component service, over the real
// service transport and URL session.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/ServiceHTTPTransport.h"
#include "net/URL.h"
#include "net/URLSession.h"
#include "async/Cancellation.h"
#include "async/Clock.h"
#include "components/DeviceIdentity.h"
#include "components/RuntimeComponentClient.h"
#include "components/RuntimeComponentStoreError.h"
#include "base/Json.h"
#include "base/Sha256.h"
#include "platform/HostRoot.h"
#include "support/ComponentService.h"
#include "support/TestSupport.h"

using namespace kelmar::components;
using kelmar::net::URL;
using kelmar::testing::ComponentService;
using ID = RuntimeComponentID;
using nlohmann::json;

namespace {

// Stands in for the session. `failure` is looked at before `token`, so a test that sets both gets
// the exception, and one that wants a token again must clear `failure` first. Tests change these
// fields through the fixture's shared pointer, also after a client has been built.
class FixedTokenProvider : public kelmar::account::AccessTokenProviding {
 public:
  std::optional<std::string> token = "token-123";
  std::exception_ptr failure;
  std::atomic<int> calls{0};
  std::optional<std::string> accessToken(kelmar::async::WallTime, std::stop_token) override {
    ++calls;
    if (failure) std::rethrow_exception(failure);
    return token;
  }
};

class FixedIdentity : public DeviceIdentityProviding {
 public:
  DeviceIdentity currentIdentity(std::stop_token) override { return {"device-hash-1"}; }
};

// Records what would be sent and answers with an empty feed.
class RecordingTransport : public kelmar::account::ServiceHTTPTransporting {
 public:
  mutable std::vector<kelmar::net::URLRequest> requests;
  kelmar::account::ServiceHTTPResponse data(const kelmar::net::URLRequest& request, std::stop_token) const override {
    requests.push_back(request);
    // Status 200 and a body that decodes are both needed: with another status or a malformed feed
    // `fetchComponents` would throw before the test could look at the recorded request.
    kelmar::account::ServiceHTTPResponse answer;
    answer.response.statusCode = 200;
    answer.body = R"({"platform":"macos","channel":"stable","components":[]})";
    return answer;
  }
};

// GoogleTest builds a new fixture for each test, so the request log, the scripted answers and the
// slept time start fresh. The clock is manual: waits of up to an hour are added up in `slept()`
// instead of being sat through.
class ComponentClient : public ::testing::Test {
 protected:
  ComponentService service;
  kelmar::async::ManualClock clock;
  std::shared_ptr<FixedTokenProvider> tokens = std::make_shared<FixedTokenProvider>();
  std::shared_ptr<kelmar::account::ServiceHTTPTransporting> transport =
      std::make_shared<kelmar::account::ServiceHTTPTransport>(kelmar::net::URLSession::shared(),
                                                              kelmar::account::ServiceStatusReactions{});

  // Builds a client on the fixture's clock, tokens and transport. Without `base` it talks to the
  // fixture's service; tests that start a service per case pass that one's URL. The time source
  // captures `this`, so the client must not outlive the fixture.
  RuntimeComponentClient client(std::string base = {}) {
    return RuntimeComponentClient(
        *URL::parse(base.empty() ? service.baseURL() : base), transport, tokens, std::make_shared<FixedIdentity>(),
        [] { return RuntimeComponentAppIdentity{"2.4.1", "77"}; }, 300, [this] { return clock.now(); },
        RuntimeComponentClient::sleepOn(clock));
  }

  static ComponentService::Release release(std::string id, std::string version, std::string key) {
    ComponentService::Release r;
    r.componentID = std::move(id);
    r.version = std::move(version);
    r.artifactKey = std::move(key);
    // Reads `r.artifactKey` because `key` has been moved from by now. Deriving the bytes from the
    // key gives releases with different keys different contents: key "a" yields the 10 bytes
    // "bytes of a".
    r.artifact = "bytes of " + r.artifactKey;
    return r;
  }
};

// Runs `f` and hands back the store error it throws, so that callers can compare it with
// EXPECT_EQ. Another standard exception, or none at all, is recorded as a non-fatal failure, and
// `invalidFeed()` is returned merely to have a value; no caller here expects that one, so the
// comparison fails as well. An exception not derived from std::exception passes through.
template <class F>
RuntimeComponentStoreError fetchStoreError(F&& f) {
  try {
    f();
  } catch (const RuntimeComponentStoreError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other error: " << e.what();
    return RuntimeComponentStoreError::invalidFeed();
  }
  ADD_FAILURE() << "no error";
  return RuntimeComponentStoreError::invalidFeed();
}

}  // namespace

TEST_F(ComponentClient, FeedRequestCarriesTokenAppIdentityAndQuery) {
  auto r = release("dxvk", "2.4", "dxvk-2.4.tar.xz");
  // Published in upper case and expected back in lower case, so later comparisons need not care
  // about case. The digest does not belong to the artifact's bytes: fetching the feed checks no
  // artifact.
  r.checksumSHA256 = std::string(64, 'A');
  service.addRelease(r);
  auto feed = client().fetchComponents("macos", "stable");
  EXPECT_EQ(feed.platform, "macos");
  EXPECT_EQ(feed.channel, "stable");
  ASSERT_EQ(feed.components.size(), 1u);
  EXPECT_EQ(feed.components[0].checksumSHA256, std::string(64, 'a'));

  auto requests = service.feedRequests();
  // Fatal on purpose, since `requests[0]` below would be out of bounds on an empty list.
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method, "GET");
  // Compared as raw text, which fixes the order of the parameters as well as their values.
  EXPECT_EQ(sent.rawQuery, "platform=macos&channel=stable");
  const std::vector<std::pair<std::string, std::string>> headers{
      {"Accept", "application/json"}, {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"},
      {"Authorization", "Bearer token-123"}, {"X-Kelmar-App-Version", "2.4.1"}, {"X-Kelmar-App-Build", "77"}};
  for (const auto& [name, value] : headers) EXPECT_EQ(sent.header(name), value) << name;
}

// Covers which faults in `metadata` a release survives. An ill-typed content digest, size or delta
// list is dropped field by field, while the release itself stays in the feed. Malformed
// `nwjsRuntime` facts are stricter and fail the whole feed, as the next test shows.
TEST_F(ComponentClient, FeedIsFlattenedInOrderWithLenientMetadata) {
  const std::string digest(64, 'b');
  auto seed = release("steam-baseline-seed", "2025.03", "seed.tar.xz");
  seed.sourceURL = "https://src.example.test/seed";
  // The content digest is lowercased on the way in, from 64 times 'C' to 'c', and the unknown
  // `futureKey` is passed over without an error.
  seed.metadata = json{{"contentSHA256", std::string(64, 'C')},
                       {"contentSizeBytes", 4096},
                       {"deltas", json::array({json{{"fromChecksumSHA256", "f1"},
                                                    {"fromContentSHA256", "f2"},
                                                    {"artifactKey", "seed.delta"},
                                                    {"sizeBytes", 12},
                                                    {"checksumSHA256", "d1"}}})},
                       {"futureKey", true}};
  auto gst = release("gstreamer", "1.24", "gst.tar.xz");
  // Each value has the wrong type: a number for the digest, and text for the size and the list.
  // All three come back unset or empty.
  gst.metadata = json{{"contentSHA256", 5}, {"contentSizeBytes", "big"}, {"deltas", "none"}};
  auto dxmt = release("dxmt", "0.6", "dxmt.tar.xz");
  // The delta has nothing but its `artifactKey`, and 1.5 is not a whole number of bytes, so
  // neither field survives.
  dxmt.metadata = json{{"deltas", json::array({json{{"artifactKey", "missing the rest"}}})}, {"contentSizeBytes", 1.5}};
  auto nwjs = release("nwjs", "0.113.0", "nwjs.tar.xz");
  nwjs.metadata = json{{"nwjsRuntime", {{"version", "0.113.0"}, {"componentTreeSHA256", digest}, {"executableSHA256", digest}}}};
  auto bare = release("webview2-runtime", "131.0", "wv2.exe");
  // A null `metadata` counts as having none; compare the array in the next test, which is an
  // error.
  bare.metadata = nullptr;
  // The service lists releases in the order they were added, and the indexes 0 to 4 below depend
  // on it.
  for (const auto& r : {seed, gst, dxmt, nwjs, bare}) service.addRelease(r);

  auto feed = client().fetchComponents("macos", "stable");
  ASSERT_EQ(feed.components.size(), 5u);
  const auto& s = feed.components[0];
  EXPECT_EQ(s.componentID, ID::steamBaselineSeed);
  EXPECT_EQ(s.version, "2025.03");
  EXPECT_EQ(s.runtimeSchemaVersion, 1);
  EXPECT_EQ(s.artifactKey, "seed.tar.xz");
  EXPECT_EQ(s.downloadURL, service.baseURL() + "artifacts/seed.tar.xz");
  EXPECT_EQ(s.sizeBytes, static_cast<int64_t>(seed.artifact.size()));
  // The release set no checksum of its own, so the service publishes the hash of the artifact's
  // bytes.
  EXPECT_EQ(s.checksumSHA256, ComponentService::sha256(seed.artifact));
  EXPECT_EQ(s.sourceURL, "https://src.example.test/seed");
  EXPECT_EQ(s.contentSHA256, std::string(64, 'c'));
  EXPECT_EQ(s.contentSizeBytes, 4096);
  // Short digests such as "f1" and "d1" come through unchanged: decoding a delta does not check
  // their length.
  EXPECT_EQ(s.deltas, (std::vector<RuntimeComponentSeedDelta>{{"f1", "f2", "seed.delta", 12, "d1"}}));

  const auto& g = feed.components[1];
  EXPECT_EQ(g.contentSHA256, std::nullopt);
  EXPECT_EQ(g.contentSizeBytes, std::nullopt);
  EXPECT_TRUE(g.deltas.empty());
  EXPECT_TRUE(feed.components[2].deltas.empty());  // one bad delta spoils the list
  EXPECT_EQ(feed.components[2].contentSizeBytes, std::nullopt);
  EXPECT_EQ(feed.components[3].nwjsRuntime, (NWJSRuntimeReleaseMetadata{"0.113.0", digest, digest}));
  const auto& w = feed.components[4];
  EXPECT_EQ(w.componentID, ID::webview2Runtime);
  EXPECT_FALSE(w.nwjsRuntime || w.contentSHA256 || w.contentSizeBytes || w.sourceURL);
  EXPECT_TRUE(w.deltas.empty());
}

TEST_F(ComponentClient, FeedsThatDoNotDecodeFailWhole) {
  struct Case {
    const char* what;
    std::function<void(ComponentService&)> shape;
  };
  // Each case breaks one thing. The first pairs a known component with an unknown one, to show
  // that the good release is not salvaged from a feed with a bad entry. The last two bodies fail
  // for different reasons: one is not JSON, the other lacks the `components` key.
  const std::vector<Case> cases{
      {"unknown component", [](auto& s) {
         s.addRelease(release("dxvk", "1", "a"));
         s.addRelease(release("dxvk-nvapi", "1", "b"));
       }},
      {"malformed NW.js facts", [](auto& s) {
         auto r = release("nwjs", "0.113.0", "n");
         r.metadata = json{{"nwjsRuntime", {{"version", "0.113.0"}}}};
         s.addRelease(r);
       }},
      {"metadata not an object", [](auto& s) {
         auto r = release("dxvk", "1", "a");
         r.metadata = json::array();
         s.addRelease(r);
       }},
      {"download URL not a URL", [](auto& s) {
         auto r = release("dxvk", "1", "a");
         r.downloadURL = "not a url";
         s.addRelease(r);
       }},
      {"size as text", [](auto& s) { s.setFeedBody(R"({"platform":"macos","channel":"stable","components":[
           {"componentID":"dxvk","version":"1","runtimeSchemaVersion":1,"artifactKey":"a",
            "downloadURL":"https://x.test/a","sizeBytes":"10","checksumSHA256":"ab"}]})"); }},
      {"not JSON", [](auto& s) { s.setFeedBody("<html>"); }},
      {"no components", [](auto& s) { s.setFeedBody(R"({"platform":"macos","channel":"stable"})"); }},
  };
  for (const auto& c : cases) {
    // A service per case keeps the releases and the request count of one case out of the next.
    ComponentService local;
    c.shape(local);
    auto fetching = client(local.baseURL());
    EXPECT_THROW(fetching.fetchComponents("macos", "stable"), kelmar::Json::DecodingError) << c.what;
    // One request means that a decoding failure is not retried, unlike a rate limit.
    EXPECT_EQ(local.feedRequests().size(), 1u) << c.what;
  }
}

// A `components` list that is present but empty is valid; leaving the key out is what fails, as in
// the test above.
TEST_F(ComponentClient, EmptyFeedIsNoError) {
  auto feed = client().fetchComponents("macos", "stable");
  EXPECT_TRUE(feed.components.empty());
}

TEST_F(ComponentClient, RateLimitedFeedIsAskedAtMostThreeTimes) {
  // Exactly three answers are scripted. A fourth request would get the ordinary feed and succeed,
  // so the expected error also shows that the client gave up in time.
  for (int i = 0; i < 3; ++i) service.enqueueFeedAnswer(ComponentService::withRetryAfter(429, "0"));
  auto error = fetchStoreError([&] { client().fetchComponents("macos", "stable"); });
  EXPECT_EQ(error, RuntimeComponentStoreError::downloadFailed("feed HTTP 429"));
  EXPECT_EQ(service.feedRequests().size(), 3u);
  // Three requests have two waits between them, with none after the last refusal. Each "0" is
  // raised to the minimum of one second, giving 2 × 1 = 2.0 seconds.
  EXPECT_EQ(clock.sleepCount(), 2);
  EXPECT_DOUBLE_EQ(clock.slept().count(), 2.0);
}

TEST_F(ComponentClient, RetryAfterIsClampedAndOnlyNumbersAreWaitedFor) {
  struct Case {
    std::string retryAfter;
    double wait;  // 0: fails at once
  };
  // Waits are held between 1 and 3600 seconds: 7200 becomes 3600 and -5 becomes 1. Surrounding
  // blanks and a plus sign are accepted. A date or a fraction is not read as a number of seconds,
  // so the client fails without asking again.
  const std::vector<Case> cases{{"7200", 3600}, {"-5", 1}, {" \t30\t ", 30}, {"+2", 2},
                                {"Wed, 21 Oct 2015 07:28:00 GMT", 0}, {"1.5", 0}, {"", 0}};
  for (const auto& c : cases) {
    ComponentService local;
    // Its own clock for each case, so `slept()` holds this case's wait and no earlier one.
    kelmar::async::ManualClock localClock;
    local.enqueueFeedAnswer(ComponentService::withRetryAfter(429, c.retryAfter));
    RuntimeComponentClient fetching(*URL::parse(local.baseURL()), transport, tokens, std::make_shared<FixedIdentity>(),
                                    {}, 300, {}, RuntimeComponentClient::sleepOn(localClock));
    if (c.wait > 0) {
      EXPECT_NO_THROW(fetching.fetchComponents("macos", "stable")) << c.retryAfter;
      // The refusal was the one scripted answer, so the second request gets the ordinary feed.
      EXPECT_EQ(local.feedRequests().size(), 2u) << c.retryAfter;
    } else {
      EXPECT_EQ(fetchStoreError([&] { fetching.fetchComponents("macos", "stable"); }),
                RuntimeComponentStoreError::downloadFailed("feed HTTP 429"))
          << c.retryAfter;
      EXPECT_EQ(local.feedRequests().size(), 1u) << c.retryAfter;
    }
    // Checked on both paths: a refusal that is not waited out must leave the clock at 0.
    EXPECT_DOUBLE_EQ(localClock.slept().count(), c.wait) << c.retryAfter;
  }
}

TEST_F(ComponentClient, OtherStatusesFailAtOnce) {
  for (int status : {503, 500, 404, 401, 403, 302}) {
    ComponentService local;
    // Every answer carries a usable Retry-After, so what stops the client from waiting is the
    // status alone: 429 is the one that leads to a retry.
    local.enqueueFeedAnswer(ComponentService::withRetryAfter(status, "5"));
    auto error = fetchStoreError([&] { client(local.baseURL()).fetchComponents("macos", "stable"); });
    EXPECT_EQ(error, RuntimeComponentStoreError::downloadFailed("feed HTTP " + std::to_string(status)));
    EXPECT_EQ(error.description(), "Runtime component download failed: feed HTTP " + std::to_string(status));
    EXPECT_EQ(local.feedRequests().size(), 1u);
  }
  // All clients in the loop sleep on the fixture's clock, so a single check covers every status.
  EXPECT_EQ(clock.sleepCount(), 0);
}

TEST_F(ComponentClient, CancelledWaitEndsTheFetch) {
  service.enqueueFeedAnswer(ComponentService::withRetryAfter(429, "10"));
  std::stop_source stop;
  // The caller is cancelled while the client waits out the rate limit.
  auto realSleep = RuntimeComponentClient::sleepOn(clock);
  // The injected sleep requests the stop and then starts the wait with the same token. That places
  // the cancellation after the 429 and before the wait ends on every run, with no second thread to
  // time. `stop` and `realSleep` are captured by reference and must outlive this client, hence
  // their declaration above it.
  RuntimeComponentClient fetching(*URL::parse(service.baseURL()), transport, tokens, std::make_shared<FixedIdentity>(),
                                  {}, 300, {}, [&](kelmar::async::Seconds d, std::stop_token token) {
                                    stop.request_stop();
                                    realSleep(d, token);
                                  });
  EXPECT_THROW(fetching.fetchComponents("macos", "stable", stop.get_token()), kelmar::CancellationError);
  // No second request follows the cancelled wait, and the ten seconds are not counted as slept.
  EXPECT_EQ(service.feedRequests().size(), 1u);
  EXPECT_EQ(clock.slept().count(), 0);
}

TEST_F(ComponentClient, NoUsableTokenSendsNothing) {
  // A token made of blanks is treated like a missing one; otherwise the service would be sent an
  // empty bearer value.
  for (std::optional<std::string> token : {std::optional<std::string>(), std::optional<std::string>("  \n\t ")}) {
    tokens->token = token;
    EXPECT_EQ(fetchStoreError([&] { client().fetchComponents("macos", "stable"); }),
              RuntimeComponentStoreError::authenticationRequired());
  }
  tokens->token = std::nullopt;
  // The provider's own error must reach the caller as it is. Turning a timeout into
  // `authenticationRequired` would tell a signed-in user to sign in.
  tokens->failure = std::make_exception_ptr(kelmar::net::URLError(kelmar::net::URLError::Code::timedOut));
  EXPECT_THROW(client().fetchComponents("macos", "stable"), kelmar::net::URLError);
  // Covers all three attempts above, as they share the fixture's service.
  EXPECT_TRUE(service.feedRequests().empty());

  // Needed because the provider throws while `failure` is set, whatever the token is.
  tokens->failure = nullptr;
  tokens->token = " padded ";  // given on as the provider gave it
  EXPECT_EQ(client().requireAccessToken(clock.now()), " padded ");
}

// The provider gives "token-123" while the service wants another one. A token that exists but is
// refused is thus reported as an HTTP failure of the feed; `authenticationRequired` is kept for
// having no token to send.
TEST_F(ComponentClient, ServiceRejectingTheTokenIsAFeedFailure) {
  service.requireAccessToken("other-token");
  EXPECT_EQ(fetchStoreError([&] { client().fetchComponents("macos", "stable"); }),
            RuntimeComponentStoreError::downloadFailed("feed HTTP 401"));
}

// The base URL must give the same endpoint with and without its trailing slash. Ordinary relative
// resolution would replace the last segment of "/prefix" and lose it. The recording transport
// keeps the requests local, so the host is never contacted.
TEST_F(ComponentClient, BasePathIsKept) {
  auto recording = std::make_shared<RecordingTransport>();
  RuntimeComponentClient withPath(*URL::parse("https://api.example.test/prefix/"), recording, tokens,
                                  std::make_shared<FixedIdentity>(), [] { return RuntimeComponentAppIdentity{"1", "2"}; });
  withPath.fetchComponents("macos", "stable channel");
  RuntimeComponentClient noSlash(*URL::parse("https://api.example.test/prefix"), recording, tokens,
                                 std::make_shared<FixedIdentity>(), [] { return RuntimeComponentAppIdentity{"1", "2"}; });
  noSlash.fetchComponents("macos", "stable");
  ASSERT_EQ(recording->requests.size(), 2u);
  // The space in the channel is encoded as %20, not as a plus sign.
  EXPECT_EQ(recording->requests[0].url, "https://api.example.test/prefix/v1/runtime/components?platform=macos&channel=stable%20channel");
  EXPECT_EQ(recording->requests[1].url, "https://api.example.test/prefix/v1/runtime/components?platform=macos&channel=stable");
  EXPECT_EQ(recording->requests[0].timeoutInterval, 20);
  // The feed has to be fresh, so it bypasses the local cache; the ticket request below is a POST
  // and keeps the default policy.
  EXPECT_EQ(recording->requests[0].cachePolicy, kelmar::net::URLRequest::CachePolicy::reloadIgnoringLocalCacheData);

  RuntimeComponentRelease r;
  r.componentID = ID::steamBaselineSeed;
  r.artifactKey = "seeds/base.tar.xz";
  r.checksumSHA256 = "ab";
  // Builds the request without sending it; the caller supplies the token and the device identity.
  auto ticket = withPath.makeDownloadTicketRequest(r, "tok", {"dev"});
  EXPECT_EQ(ticket.url, "https://api.example.test/prefix/v1/runtime/components/download-ticket");
  EXPECT_EQ(ticket.method, "POST");
  EXPECT_EQ(ticket.timeoutInterval, 20);
  EXPECT_EQ(ticket.cachePolicy, kelmar::net::URLRequest::CachePolicy::useProtocolCachePolicy);
  // Comparing parsed JSON leaves key order and escaping open, which is why the slash form is
  // checked on the raw text afterwards.
  EXPECT_EQ(json::parse(ticket.body), (json{{"deviceIdHash", "dev"},
                                             {"componentID", "steam-baseline-seed"},
                                             {"artifactKey", "seeds/base.tar.xz"},
                                             {"checksumSHA256", "ab"}}));
  EXPECT_NE(ticket.body.find("seeds\\/base"), std::string::npos);  // the platform encoder's slash form
}

// Follows a release from the feed into a ticket. The feed has to be fetched first because the
// request repeats its component, key and checksum, and the checksum sent is the lowercase form the
// feed decoding produced: 'D' is published, 'd' goes out.
TEST_F(ComponentClient, TicketExchange) {
  auto r = release("dxvk", "2.4", "dxvk-2.4.tar.xz");
  r.checksumSHA256 = std::string(64, 'D');
  service.addRelease(r);
  service.setTicketExpiresAt("2026-01-02T03:04:05.678Z");
  auto fetching = client();
  auto feed = fetching.fetchComponents("macos", "stable");
  // A reference into `feed`, which must stay alive for both exchanges below.
  const auto& dxvk = feed.components.at(0);

  auto ticket = fetching.requestDownloadTicket(dxvk, "token-123", {"device-hash-1"});
  EXPECT_EQ(ticket.componentID, ID::dxvk);
  EXPECT_EQ(ticket.artifactKey, "dxvk-2.4.tar.xz");
  EXPECT_EQ(ticket.downloadURL, service.baseURL() + "artifacts/dxvk-2.4.tar.xz?ticket=1");
  // The fraction of a second is kept as sent; the second exchange at the end covers a time without
  // one.
  EXPECT_EQ(ticket.expiresAt, "2026-01-02T03:04:05.678Z");

  auto sent = service.ticketRequests().at(0);
  EXPECT_EQ(json::parse(sent.body), (json{{"deviceIdHash", "device-hash-1"},
                                          {"componentID", "dxvk"},
                                          {"artifactKey", "dxvk-2.4.tar.xz"},
                                          {"checksumSHA256", std::string(64, 'd')}}));
  const std::vector<std::pair<std::string, std::string>> headers{
      {"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Authorization", "Bearer token-123"},
      {"X-Kelmar-App-Version", "2.4.1"}, {"X-Kelmar-App-Build", "77"}};
  for (const auto& [name, value] : headers) EXPECT_EQ(sent.header(name), value) << name;
  // The device hash travels in the body and is not repeated in this header.
  EXPECT_FALSE(sent.header("X-Kelmar-Device-ID-Hash").has_value());

  service.setTicketExpiresAt("2026-01-02T03:04:05Z");
  EXPECT_EQ(fetching.requestDownloadTicket(dxvk, "token-123", {"d"}).expiresAt, "2026-01-02T03:04:05Z");
}

// A refused ticket raises an error of its own type, which hands the status, the component and the
// parsed Retry-After to the caller. Even the 429 with "30" is thrown at once, so the decision to
// wait lies outside the exchange.
TEST_F(ComponentClient, TicketRefusalsCarryStatusComponentAndRetryAfter) {
  RuntimeComponentRelease unknown;
  unknown.componentID = ID::winemono;
  unknown.artifactKey = "not-published";
  struct Case {
    ComponentService::Answer answer;
    int status;
    std::optional<long long> retryAfter;
  };
  const std::vector<Case> cases{
      {ComponentService::status(404), 404, std::nullopt},
      {ComponentService::withRetryAfter(429, "30"), 429, 30},
      {ComponentService::withRetryAfter(503, "soon"), 503, std::nullopt},
      {ComponentService::status(500), 500, std::nullopt},
  };
  auto fetching = client();
  for (const auto& c : cases) {
    // One scripted answer is queued for each request, so none is left over for the unscripted
    // request after the loop.
    service.enqueueTicketAnswer(c.answer);
    try {
      fetching.requestDownloadTicket(unknown, "token-123", {"d"});
      ADD_FAILURE() << c.status;
    } catch (const RuntimeComponentTicketHTTPError& e) {
      EXPECT_EQ(e, RuntimeComponentTicketHTTPError(c.status, "winemono", c.retryAfter));
    }
  }
  // Without a scripted answer, the stand-in refuses an artifact it does not publish.
  try {
    fetching.requestDownloadTicket(unknown, "token-123", {"d"});
    ADD_FAILURE() << "ticket for an unknown artifact";
  } catch (const RuntimeComponentTicketHTTPError& e) {
    EXPECT_EQ(e.statusCode(), 404);
    EXPECT_EQ(e.retryAfter(), std::nullopt);
  }
  EXPECT_EQ(clock.sleepCount(), 0);  // the exchange never waits

  // Status 200 with a component the client does not know: the fault is in the body, so it surfaces
  // as a decoding error and not as a ticket HTTP error. The next answer has a known component but
  // lacks the remaining fields.
  service.enqueueTicketAnswer(ComponentService::status(200, R"({"ticket":{"componentID":"dxvk2","artifactKey":"a",
      "downloadURL":"https://x.test/a","expiresAt":"2026-01-01T00:00:00Z"}})"));
  EXPECT_THROW(fetching.requestDownloadTicket(unknown, "token-123", {"d"}), kelmar::Json::DecodingError);
  service.enqueueTicketAnswer(ComponentService::status(200, R"({"ticket":{"componentID":"dxvk"}})"));
  EXPECT_THROW(fetching.requestDownloadTicket(unknown, "token-123", {"d"}), kelmar::Json::DecodingError);
}

// The result tells whether a wait took place and a retry makes sense. Both false cases must return
// without touching the clock.
TEST_F(ComponentClient, WaitOutRateLimitOnlyFor429WithANumber) {
  auto fetching = client();
  EXPECT_FALSE(fetching.waitOutRateLimit(503, 10));
  EXPECT_FALSE(fetching.waitOutRateLimit(429, std::nullopt));
  EXPECT_EQ(clock.sleepCount(), 0);
  EXPECT_TRUE(fetching.waitOutRateLimit(429, 0));
  EXPECT_TRUE(fetching.waitOutRateLimit(429, 99999));
  // The same limits as for the feed apply: 0 is raised to 1 and 99999 is cut to 3600, together
  // 3601 seconds.
  EXPECT_DOUBLE_EQ(clock.slept().count(), 3601.0);
}

TEST(MachineDeviceIdentity, AnApplicationSpecificHashOfTheMachineID) {
  kelmar::testing::TempDir root;
  // The root is process-wide state. Pointing it at a temporary directory makes the provider read
  // the test's `etc/machine-id` instead of the host's.
  kelmar::platform::HostRoot::setRoot(root.path());
  MachineDeviceIdentityProvider provider;
  EXPECT_THROW(provider.currentIdentity(), DeviceIdentityError);  // no file

  const std::string id = "4c1d2e9a7b3f4e5d8c6b1a2f3e4d5c6b";
  // The file ends in a newline, yet the hash must equal the one computed further down from the
  // bare ID in upper case, so both the line ending and the letter case are normalised before
  // hashing.
  kelmar::testing::writeFile(root / "etc/machine-id", id + "\n");
  const std::string hash = provider.currentIdentity().deviceIdHash;
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find(id), std::string::npos);
  // Neither the ID nor its plain SHA-256 may come out, as either would let the value be matched
  // with what another program derives from the same machine ID.
  EXPECT_NE(hash, kelmar::Sha256::hexOf(id));
  EXPECT_NE(hash, kelmar::Sha256::hexOf(id + "\n"));
  EXPECT_EQ(provider.currentIdentity().deviceIdHash, hash);  // stable
  EXPECT_EQ(MachineDeviceIdentityProvider::deviceIdHash("4C1D2E9A7B3F4E5D8C6B1A2F3E4D5C6B"), hash);
  // Differs from the ID above in its last digit alone.
  EXPECT_NE(MachineDeviceIdentityProvider::deviceIdHash("4c1d2e9a7b3f4e5d8c6b1a2f3e4d5c6c"), hash);

  // Not a machine ID: a placeholder word, all zeros, and 31 digits where 32 are needed. The
  // provider has already succeeded on a good file, so these also show that it reads the file anew
  // on each call and does not fall back on an earlier hash.
  for (const char* bad : {"", "uninitialized", "00000000000000000000000000000000", "4c1d2e9a7b3f4e5d8c6b1a2f3e4d5c6"}) {
    kelmar::testing::writeFile(root / "etc/machine-id", bad);
    EXPECT_THROW(provider.currentIdentity(), DeviceIdentityError) << bad;
  }
  // Puts the default root back; later tests in this process would otherwise look inside a
  // directory that is gone.
  kelmar::platform::HostRoot::setRoot({});
}
