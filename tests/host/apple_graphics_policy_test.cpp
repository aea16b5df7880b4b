// The Apple graphics policy request, its answer's envelope and fields, and the scoped
// cache file.
#include <gtest/gtest.h>

#include "account/AppUpdatesClient.h"
#include "base/Json.h"
#include "host/AppleGraphicsPolicy.h"
#include "support/TestSupport.h"

namespace kelmar::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Answers a fixed status and body and keeps the requests it was given.
class RecordingTransport final : public account::ServiceHTTPTransporting {
 public:
  // Status and body are plain members, so a test can change them between two fetches on the same
  // transport.
  int status = 200;
  std::string body;
  // Mutable because data() is const in the interface. There is no lock around it, so fetches have
  // to come from one thread at a time.
  mutable std::vector<net::URLRequest> requests;
  // An error status is returned as an ordinary answer and not thrown, which leaves the judgement
  // to the client. The stop token is ignored.
  account::ServiceHTTPResponse data(const net::URLRequest& request, std::stop_token) const override {
    requests.push_back(request);
    account::ServiceHTTPResponse answer;
    answer.body = body;
    answer.response.statusCode = status;
    answer.response.url = request.url;
    return answer;
  }
};

// A complete, valid policy that tests copy and then spoil in one place. Its date has whole
// seconds, so it survives the cache file unchanged and can be compared with the saved JSON.
json policyJSON() {
  return {{"environment", "prod"},
          {"platform", "macos"},
          {"channel", "stable"},
          {"revision", 7},
          {"minimumVersion", "2.0"},
          {"recommendedVersion", "2.1"},
          {"officialDownloadURL", "https://developer.example.com/games/gptk"},
          {"releaseLabel", "Game Porting Toolkit 2.1"},
          {"publishedAt", "2025-06-01T12:00:00Z"}};
}

class PolicyClient : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so no recorded request or body carries over from
  // another one.
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  // Makes a new client on each call but keeps the shared transport, so requests from several calls
  // collect in one list. The base must parse, since the result is dereferenced unchecked.
  AppleGraphicsPolicy fetch(const std::string& base = "https://api.example.com/api",
                            std::optional<double> timeout = std::nullopt) {
    return AppleGraphicsPolicyClient(*net::URL::parse(base), transport).fetchPolicy(timeout);
  }
  // Wraps the policy in the envelope the client expects. Tests that need a different outer shape
  // set the body themselves.
  void answer(const json& policy) { transport->body = json{{"policy", policy}}.dump(); }
};

TEST_F(PolicyClient, RequestShape) {
  answer(policyJSON());
  // All three bases must lead to the same address: a trailing slash is not doubled, and the base's
  // own query "old=1" is replaced rather than kept.
  for (const std::string base : {"https://api.example.com/api", "https://api.example.com/api/",
                                 "https://api.example.com/api?old=1"}) {
    fetch(base);
    EXPECT_EQ(transport->requests.back().url,
              "https://api.example.com/api/v1/runtime/apple-graphics-policy?platform=macos&channel=stable")
        << base;
  }
  const auto& request = transport->requests.back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.headers.value("Accept"), "application/json");
  // The policy is asked for without credentials.
  EXPECT_FALSE(request.headers.contains("Authorization"));
  // The requests so far passed no timeout, so this is the client's default; the next fetch shows
  // that a given value replaces it.
  EXPECT_EQ(request.timeoutInterval, 15.0);
  fetch("https://api.example.com/api", 8.0);
  EXPECT_EQ(transport->requests.back().timeoutInterval, 8.0);
}

TEST_F(PolicyClient, DecodesThePolicyAndIgnoresUnknownKeys) {
  json policy = policyJSON();
  // Unknown keys are tried both inside the policy and beside it in the envelope, so the service
  // can add fields without breaking the client.
  policy["extra"] = true;
  transport->body = json{{"policy", policy}, {"beside", 1}}.dump();
  const auto p = fetch();
  EXPECT_EQ(p.environment, "prod");
  EXPECT_EQ(p.revision, 7);
  EXPECT_EQ(p.minimumVersion, "2.0");
  EXPECT_EQ(p.recommendedVersion, "2.1");
  EXPECT_EQ(p.officialDownloadURL.absoluteString(), "https://developer.example.com/games/gptk");
  EXPECT_EQ(p.releaseLabel, "Game Porting Toolkit 2.1");
  EXPECT_EQ(p.publishedAt, *Json::parseISO8601("2025-06-01T12:00:00Z"));
}

TEST_F(PolicyClient, DateForms) {
  // Fractions of a second and a numeric offset are both accepted. Only acceptance is checked here,
  // not the resulting moment.
  for (const char* text : {"2025-06-01T12:00:00.250Z", "2025-06-01T12:00:00+02:00"}) {
    json policy = policyJSON();
    policy["publishedAt"] = text;
    answer(policy);
    EXPECT_NO_THROW(fetch()) << text;
  }
  json policy = policyJSON();
  // A date without a time is refused with its own error, which carries the offending text, unlike
  // a missing key, which is a decoding error.
  policy["publishedAt"] = "2025-06-01";
  answer(policy);
  try {
    fetch();
    FAIL();
  } catch (const account::ServiceClientError& error) {
    EXPECT_EQ(error, account::ServiceClientError::invalidExpiration("2025-06-01"));
  }
}

TEST_F(PolicyClient, StatusAndShapeFailures) {
  answer(policyJSON());
  // The body stays valid throughout, so the status alone causes the failure. 199 and 300 are the
  // nearest values outside the 2xx range.
  for (int status : {404, 500, 199, 300}) {
    transport->status = status;
    try {
      fetch();
      FAIL() << status;
    } catch (const account::AppUpdatesClientError& error) {
      EXPECT_EQ(error, account::AppUpdatesClientError::httpStatus(status));
    }
  }
  // Without this reset the shape cases below would fail on the status before decoding was reached.
  transport->status = 200;
  for (const char* key : {"releaseLabel", "revision", "publishedAt", "officialDownloadURL"}) {
    json policy = policyJSON();
    policy.erase(key);
    answer(policy);
    EXPECT_THROW(fetch(), Json::DecodingError) << key;
  }
  json wrongType = policyJSON();
  // A number sent as a string is not converted.
  wrongType["revision"] = "7";
  answer(wrongType);
  EXPECT_THROW(fetch(), Json::DecodingError);
  transport->body = policyJSON().dump();  // no envelope
  EXPECT_THROW(fetch(), Json::DecodingError);
}

class PolicyCache : public ::testing::Test {
 protected:
  // Must stay above the file path, because members are initialized in the order of declaration and
  // the path is built from this folder.
  testing::TempDir temp;
  // The fixture does not create the "updates" folder, so saving has to do it.
  fs::path file = temp / "updates/apple-graphics-policy-cache.json";
  AppleGraphicsPolicy policy = AppleGraphicsPolicy::decodeAnswer(policyJSON());

  // Each call gives a new store on the same path, so a policy is saved by one object and loaded by
  // another, through the file.
  AppleGraphicsPolicyCacheStore store(const std::string& environment, const std::string& api) {
    account::KelmarServiceConfiguration configuration{environment, *net::URL::parse(api),
                                                      *net::URL::parse("https://kelmar.app/"), "x@kelmar.app",
                                                      std::nullopt, std::nullopt};
    return {file, configuration};
  }
};

TEST_F(PolicyCache, SavedFileIsScopedToEnvironmentAndServiceAddress) {
  EXPECT_EQ(store("prod", "https://api.kelmar.app/").loadPolicy(), std::nullopt) << "no file";
  // Loading does not look at the age of the file: a fetch time in 2019 is still accepted below.
  store("Prod", "https://api.kelmar.app/").savePolicy(policy, *Json::parseISO8601("2019-01-01T00:00:00Z"));
  // The environment is compared without regard to case and the address without its trailing slash.
  EXPECT_EQ(store("prod", "https://api.kelmar.app").loadPolicy(), policy) << "years old, other case, no slash";
  EXPECT_EQ(store("dev", "https://api.kelmar.app/").loadPolicy(), std::nullopt);
  // Letter case in the address does count. A file of another scope reads as no policy, not as an
  // error.
  EXPECT_EQ(store("prod", "https://API.kelmar.app/").loadPolicy(), std::nullopt);

  const json saved = Json::parse(testing::readFile(file));
  // The scope is written just as it was given; differences are evened out when loading compares,
  // not when saving writes.
  EXPECT_EQ(saved["environment"], "Prod");
  EXPECT_EQ(saved["apiBaseURL"], "https://api.kelmar.app/");
  EXPECT_EQ(saved["fetchedAt"], "2019-01-01T00:00:00Z");
  EXPECT_EQ(saved["policy"], policyJSON());
  // The space before the colon is part of the file's format, and the JSON library's own indented
  // dump does not write one.
  EXPECT_NE(testing::readFile(file).find("\"environment\" : \"Prod\""), std::string::npos) << "pretty, sorted";
}

TEST_F(PolicyCache, FractionalSecondsAreDroppedInTheFile) {
  json withFraction = policyJSON();
  withFraction["publishedAt"] = "2025-06-01T12:00:00.250Z";
  store("prod", "https://a/").savePolicy(AppleGraphicsPolicy::decodeAnswer(withFraction),
                                         *Json::parseISO8601("2025-06-02T00:00:00Z"));
  EXPECT_EQ(Json::parse(testing::readFile(file))["policy"]["publishedAt"], "2025-06-01T12:00:00Z");
  // The loaded date is 250 milliseconds earlier than the saved one, so a policy with a fraction
  // does not compare equal after a round trip.
  EXPECT_EQ(store("prod", "https://a/").loadPolicy()->publishedAt, *Json::parseISO8601("2025-06-01T12:00:00Z"));
}

TEST_F(PolicyCache, BrokenFilesThrowAndStay) {
  // Missing keys, text that is not JSON, and a file with the right scope but an empty policy. All
  // of them throw, whereas an absent file or a foreign scope gives no policy.
  for (const char* text : {"{}", "not json", R"({"policy":{},"fetchedAt":"2025-01-01T00:00:00Z","environment":"prod","apiBaseURL":"https://a/"})"}) {
    testing::writeFile(file, text);
    EXPECT_ANY_THROW(store("prod", "https://a/").loadPolicy()) << text;
    // A failed load neither deletes nor rewrites the file.
    EXPECT_EQ(testing::readFile(file), text);
  }
  // A folder that cannot be made: the error is thrown.
  testing::writeFile(temp / "blocked", "a file");
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // permissions the test runs with.
  AppleGraphicsPolicyCacheStore blocked(temp / "blocked/updates/cache.json", {"prod", *net::URL::parse("https://a/"),
                                        *net::URL::parse("https://kelmar.app/"), "x", std::nullopt, std::nullopt});
  EXPECT_ANY_THROW(blocked.savePolicy(policy, {}));
}

}  // namespace
}  // namespace kelmar::host
