// The client's production token provider over the real secret store.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "account/ServiceHTTPTransport.h"
#include "net/URL.h"
#include "components/RuntimeComponentClient.h"
#include "components/RuntimeComponentStoreError.h"

using namespace kelmar::components;

namespace {

// Keeps each request it is handed and answers with a default-constructed response, so an empty
// list proves that the client stopped before sending.
class RecordingSignedInTransport : public kelmar::account::ServiceHTTPTransporting {
 public:
  // Mutable because `data` is const in the transport interface, yet has to record.
  mutable std::vector<kelmar::net::URLRequest> requests;
  kelmar::account::ServiceHTTPResponse data(const kelmar::net::URLRequest& request, std::stop_token) const override {
    requests.push_back(request);
    return {};
  }
};

}  // namespace

TEST(RuntimeComponentClientDefaults, SignedOutUserSendsNothing) {
  auto transport = std::make_shared<RecordingSignedInTransport>();
  // `standard` takes just a base URL and a transport; the token provider is the one it picks
  // itself, which here finds no session.
  auto client = RuntimeComponentClient::standard(*kelmar::net::URL::parse("https://api.example.test/"), transport);
  try {
    client.fetchComponents("macos", "stable");
    FAIL() << "fetched without a session";
  } catch (const RuntimeComponentStoreError& e) {
    EXPECT_EQ(e, RuntimeComponentStoreError::authenticationRequired());
    EXPECT_EQ(e.description(), "Sign in to Kelmar before downloading runtime components.");
  }
  // The error must come before any traffic, so the feed request is not sent without a token.
  EXPECT_TRUE(transport->requests.empty());
  EXPECT_EQ(client.stallLimit(), 300);
}
