// The update-policy client's requests and its reading of the documents, over a
// recording transport.
#include <gtest/gtest.h>

#include "account/AppUpdatesClient.h"
#include "base/Json.h"

namespace kelmar::account {
namespace {

using nlohmann::json;

// Answers with whatever status and body the test last set, and keeps a copy of each request in
// call order. The answer repeats until it is changed, so a test can make several calls against one
// setting.
class RecordingTransport final : public ServiceHTTPTransporting {
 public:
  int status = 200;
  std::string body;
  // Mutable because data() is const in the interface yet has to record.
  mutable std::vector<net::URLRequest> requests;
  ServiceHTTPResponse data(const net::URLRequest& request, std::stop_token) const override {
    requests.push_back(request);
    return {body, net::HTTPURLResponse{request.url, status, {}}};
  }
};

// Leaves out sizeBytes and downloadURL, which a release may lack. Tests add or spoil single keys
// on top of this valid base.
json release(std::string id = "r1") {
  return {{"id", id},          {"platform", "macos"}, {"channel", "stable"}, {"version", "1.2.0"},
          {"title", "Kelmar"}, {"notesMarkdown", "*"}, {"releasedAt", "2026-03-14T09:15:02Z"},
          {"isCurrent", false}, {"isLatest", true},    {"isCritical", false}};
}

// Enough for a successful decode: the release keys and supabaseAuth may be absent, but platform
// and channel are given.
json policy() { return {{"platform", "macos"}, {"channel", "stable"}}; }

class AppUpdatesClientTest : public ::testing::Test {
 protected:
  // Sets the body before the call, since the transport answers at once. The status is left alone,
  // so one set earlier still applies.
  AppUpdatePolicy fetch(const json& document, std::optional<double> timeout = std::nullopt) {
    transport_->body = document.dump();
    return client_.fetchUpdatePolicy("macos", "stable", timeout);
  }
  // Declared before client_, because members are initialized in declaration order and the client
  // is built from this pointer. Both then share one transport.
  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  AppUpdatesClient client_{*net::URL::parse("https://api.example.com/base"), transport_};
};

TEST_F(AppUpdatesClientTest, RequestsCarryPathQueryAndTimeLimit) {
  fetch(policy());
  fetch(policy(), 2);
  // The feed call does not go through fetch(), so its body is set by hand. An empty releases array
  // is a valid feed.
  transport_->body = json{{"platform", "macos"}, {"channel", "stable"}, {"releases", json::array()}}.dump();
  auto feed = client_.fetchReleases("macos", "stable", "pt-BR", 10);
  EXPECT_TRUE(feed.releases.empty());

  // Stops the test here on a wrong count, as the indexing below would otherwise run past the end.
  ASSERT_EQ(transport_->requests.size(), 3u);
  const auto& first = transport_->requests[0];
  // The service path is appended to the base URL's own path, so "/base" survives.
  EXPECT_EQ(first.url, "https://api.example.com/base/v1/app/update-policy?platform=macos&channel=stable");
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(first.headers.value("Accept"), "application/json");
  EXPECT_FALSE(first.headers.contains("Authorization"));
  // No limit was passed for this call, so the default of 15 seconds applies; the second call's 2
  // replaces it.
  EXPECT_EQ(first.timeoutInterval, 15.0);
  EXPECT_EQ(first.cachePolicy, net::URLRequest::CachePolicy::reloadIgnoringLocalCacheData);
  EXPECT_EQ(transport_->requests[1].timeoutInterval, 2.0);
  EXPECT_EQ(transport_->requests[2].url,
            "https://api.example.com/base/v1/app/releases?platform=macos&channel=stable&locale=pt-BR&limit=10");
  EXPECT_EQ(transport_->requests[2].timeoutInterval, 15.0);
}

TEST_F(AppUpdatesClientTest, StatusOutsideTwoHundredsFails) {
  for (int status : {200, 299}) {
    transport_->status = status;
    EXPECT_NO_THROW(fetch(policy())) << status;
  }
  // 199 and 300 sit just outside the accepted range. The body remains a valid policy, so the
  // status alone causes the failure, and the error carries it.
  for (int status : {199, 300, 304, 404, 426, 500}) {
    transport_->status = status;
    try {
      fetch(policy());
      ADD_FAILURE() << status;
    } catch (const AppUpdatesClientError& e) {
      EXPECT_EQ(e, AppUpdatesClientError::httpStatus(status));
    }
  }
}

TEST_F(AppUpdatesClientTest, LatestReleaseIsTheFirstPresentOfThree) {
  // Keys are added from lowest to highest precedence: requiredRelease wins over latest, and
  // latestRelease then wins over both.
  auto p = policy();
  p["latest"] = release("plain");
  p["requiredRelease"] = release("required");
  EXPECT_EQ(fetch(p).latest->id, "required");
  p["latestRelease"] = release("latest-release");
  EXPECT_EQ(fetch(p).latest->id, "latest-release");
  EXPECT_FALSE(fetch(policy()).latest);
  p["latest"] = json{{"id", "broken"}};  // read even when another one is chosen
  EXPECT_ANY_THROW(fetch(p));
}

TEST_F(AppUpdatesClientTest, ServedProjectIsReadLeniently) {
  auto p = policy();
  p["supabaseAuth"] = {{"environment", "prod"}, {"url", "https://a.supabase.co"}, {"publishableKey", "k"}};
  EXPECT_EQ(fetch(p).supabaseAuth, (ServedSupabaseAuth{"prod", "https://a.supabase.co", "k"}));
  // Null, an empty object, a missing publishableKey and a number each leave the field empty, while
  // the rest of the policy still decodes.
  for (json bad : {json(), json::object(), json{{"environment", "prod"}, {"url", "https://a.supabase.co"}}, json(3)}) {
    p["supabaseAuth"] = bad;
    auto decoded = fetch(p);
    EXPECT_FALSE(decoded.supabaseAuth) << bad.dump();
    EXPECT_EQ(decoded.platform, "macos");
  }
  // No such leniency for channel: its absence fails the whole document.
  auto noChannel = policy();
  noChannel.erase("channel");
  EXPECT_THROW(fetch(noChannel), Json::DecodingError);
}

TEST_F(AppUpdatesClientTest, ReleaseFields) {
  // Times with and without fractional seconds must both parse, here to the same instant.
  auto withFraction = release();
  withFraction["releasedAt"] = "2026-03-14T09:15:02.000Z";
  auto p = policy();
  p["latest"] = withFraction;
  auto a = fetch(p).latest->releasedAt;
  p["latest"] = release();
  EXPECT_EQ(fetch(p).latest->releasedAt, a);

  // A date without a time is refused, and the error carries the text as it was served.
  auto dateOnly = release();
  dateOnly["releasedAt"] = "2026-03-14";
  p["latest"] = dateOnly;
  try {
    fetch(p);
    ADD_FAILURE();
  } catch (const ServiceClientError& e) {
    EXPECT_EQ(e, ServiceClientError::invalidExpiration("2026-03-14"));
  }

  auto big = release();
  // Larger than 32 bits can hold (4,294,967,295 at most), so a narrower size field would fail
  // here. The unknown key below must be ignored.
  big["sizeBytes"] = 5'000'000'000LL;
  big["downloadURL"] = "https://dl.example.com/Kelmar.dmg";
  big["unknownKey"] = {1, 2};
  p["latest"] = big;
  // Copied out because the policy that fetch() returns is a temporary, gone at the end of this
  // statement.
  auto r = *fetch(p).latest;
  EXPECT_EQ(r.sizeBytes, 5'000'000'000LL);
  EXPECT_EQ(r.downloadURL->absoluteString(), "https://dl.example.com/Kelmar.dmg");

  // An optional field may be absent, but a present one of the wrong form fails the document: 1.5
  // is not rounded, "12" is not parsed, and 1 does not pass for true.
  for (auto [key, value] : std::vector<std::pair<std::string, json>>{
           {"sizeBytes", 1.5}, {"sizeBytes", "12"}, {"downloadURL", "not a url"}, {"isCritical", 1}, {"title", nullptr}}) {
    auto broken = release();
    broken[key] = value;
    p["latest"] = broken;
    EXPECT_ANY_THROW(fetch(p)) << key << "=" << value.dump();
  }
}

TEST_F(AppUpdatesClientTest, FeedDocument) {
  // The inner braces become a JSON array, since the library makes an object just from pairs that
  // start with a string, and these elements are objects.
  json feed = {{"platform", "linux?"}, {"channel", "beta"}, {"releases", {release("a"), release("b")}}};
  transport_->body = feed.dump();
  auto decoded = client_.fetchReleases("macos", "stable", "en", 10);
  EXPECT_EQ(decoded.platform, "linux?");  // answered values are returned as they stand
  ASSERT_EQ(decoded.releases.size(), 2u);
  EXPECT_EQ(decoded.releases[1].id, "b");
  EXPECT_FALSE(decoded.latest);

  // A missing list is an error, unlike the empty one accepted earlier.
  feed.erase("releases");
  transport_->body = feed.dump();
  EXPECT_ANY_THROW(client_.fetchReleases("macos", "stable", "en", 10));
  // One incomplete entry fails the whole feed; it is not skipped.
  feed["releases"] = {release("a"), json{{"id", "no-title"}}};
  transport_->body = feed.dump();
  EXPECT_ANY_THROW(client_.fetchReleases("macos", "stable", "en", 10));
}

}  // namespace
}  // namespace kelmar::account
