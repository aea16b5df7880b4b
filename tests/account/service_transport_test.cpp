// The service transport over scripted sessions: answers that are not HTTP, and which
// requests count as service requests when hosts are missing.
#include <gtest/gtest.h>

#include "account/NetTestSupport.h"
#include "account/ServiceHTTPTransport.h"

namespace kelmar::account {
namespace {

TEST(ServiceTransportAnswers, AnAnswerThatIsNotHTTPIsRefusedWithoutReactions) {
  struct FileLikeSession final : net::URLSession {
    // An empty second member stands for an answer without an HTTP response; the transport throws,
    // and the body that came with it does not reach the caller.
    net::URLSessionResponse data(const net::URLRequest&, std::stop_token) override { return {"bytes", std::nullopt}; }
  } session;
  test::pointServiceAt("https://api.example.com/");
  int reactions = 0;
  // Both reactions raise one counter, so 0 at the end rules out either.
  ServiceHTTPTransport transport(session, {[&] { ++reactions; }, [&] { ++reactions; }});
  net::URLRequest r;
  r.url = "https://api.example.com/v1/x";
  try {
    transport.data(r);
    ADD_FAILURE();
  } catch (const ServiceClientError& e) {
    EXPECT_EQ(e, ServiceClientError::invalidResponse());
  }
  EXPECT_EQ(reactions, 0);
}

TEST(ServiceTransportAnswers, ARequestWithoutHostIsAServiceRequestOnlyForAServiceWithoutHost) {
  struct Recording final : net::URLSession {
    std::vector<net::URLRequest> sent;
    // Records each request as it leaves the transport, after any headers have been added.
    net::URLSessionResponse data(const net::URLRequest& r, std::stop_token) override {
      sent.push_back(r);
      return {"", net::HTTPURLResponse{r.url, 200, {}}};
    }
  } session;
  ServiceHTTPTransport transport(session, {});
  net::URLRequest r;
  r.url = "relative/path";
  test::pointServiceAt("https://api.example.com/");
  transport.data(r);
  // The same transport serves both calls, so the service address is read for each request and not
  // kept from construction. With no host on either side the two count as equal, and the headers go
  // out.
  test::pointServiceAt("file:///srv/api/");
  transport.data(r);
  ASSERT_EQ(session.sent.size(), 2u);
  EXPECT_FALSE(session.sent[0].headers.contains(kAppVersionHeader));
  EXPECT_TRUE(session.sent[1].headers.contains(kAppVersionHeader));
}

}  // namespace
}  // namespace kelmar::account
