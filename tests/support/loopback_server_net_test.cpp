// The loopback HTTP server that net-tier tests build their stand-in services on.
#include <gtest/gtest.h>

#include <string>

#include "support/LoopbackServer.h"

using kelmar::testing::LoopbackServer;

namespace {

TEST(LoopbackServer, ServesHandlersAddedBeforeAndAfterStartOnItsOwnPort) {
  LoopbackServer a, b;
  a.server().Get("/before", [](const httplib::Request&, httplib::Response& res) { res.set_content("a", "text/plain"); });
  a.start();
  b.start();
  a.server().Get("/after", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("X-Probe"), "text/plain");
  });

  EXPECT_GT(a.port(), 0);
  EXPECT_NE(a.port(), b.port());
  EXPECT_EQ(a.baseURL(), "http://127.0.0.1:" + std::to_string(a.port()) + "/");

  httplib::Client client("127.0.0.1", a.port());
  auto before = client.Get("/before");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 200);
  EXPECT_EQ(before->body, "a");
  auto after = client.Get("/after", {{"X-Probe", "p"}});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "p");
  auto missing = httplib::Client("127.0.0.1", b.port()).Get("/before");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(LoopbackServer, StopsListeningAndToleratesRepeatedStop) {
  int port = 0;
  {
    LoopbackServer server;
    server.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.start();
    port = server.port();
    server.stop();
    server.stop();
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(2));
    EXPECT_FALSE(client.Get("/"));
  }
  LoopbackServer neverStarted;  // destroyed without start()
}

}  // namespace
