// The service transport against a real loopback server: which requests carry the
// version headers, the reactions to 401 and 426, inactivity time limits, cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "account/NetTestSupport.h"
#include "account/ServiceHTTPTransport.h"
#include "async/Cancellation.h"
#include "async/MainThread.h"
#include "account/RuntimeComponentAppIdentity.h"
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

namespace kelmar::account {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers every path with the request's version headers in the body.
void echoHeaders(httplib::Server& server, int status = 200) {
  // An absent header reads as an empty string here, so the third part tells a missing build header
  // from an empty one. With neither version header in the request the body is "||nobuild".
  server.Get(".*", [status](const httplib::Request& req, httplib::Response& res) {
    std::string body = req.get_header_value(kAppVersionHeader) + "|" + req.get_header_value(kAppBuildHeader) + "|" +
                       (req.has_header(kAppBuildHeader) ? "build" : "nobuild");
    res.status = status;
    res.set_content(body, "text/plain");
  });
}

// Each test gets its own server, and the service address is set to that server's "api/" path
// before the test body runs. Tests then add their handlers to the running server.
class ServiceTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.start();
    test::pointServiceAt(service_.baseURL() + "api/");
  }
  net::URLRequest get(const std::string& url) {
    net::URLRequest r;
    r.url = url;
    return r;
  }
  // The first callback counts reactions to 401, the second those to 426. Both write to the
  // fixture's counters, so several transports made in one test add to the same totals, and none
  // may be used after the fixture is gone.
  ServiceHTTPTransport countingTransport() {
    return ServiceHTTPTransport(net::URLSession::shared(), {[this] { ++rechecks_; }, [this] { ++announcements_; }});
  }
  std::string expectedHeaders() {
    auto id = RuntimeComponentAppIdentity::current(platform::Bundle::main());
    return id.version + "|" + id.build + "|build";
  }

  kelmar::testing::LoopbackServer service_;
  std::atomic<int> rechecks_{0};
  std::atomic<int> announcements_{0};
};

TEST_F(ServiceTransportTest, VersionHeadersGoOnlyToTheServicesHost) {
  echoHeaders(service_.server());
  kelmar::testing::LoopbackServer otherPort;
  echoHeaders(otherPort.server());
  otherPort.start();
  auto transport = countingTransport();

  EXPECT_EQ(transport.data(get(service_.baseURL() + "api/v1/x")).body, expectedHeaders());
  // Same host, another port and path: still the service.
  EXPECT_EQ(transport.data(get(otherPort.baseURL() + "elsewhere")).body, expectedHeaders());
  // Another host name for the same machine is another host.
  auto other = transport.data(get("http://localhost:" + std::to_string(service_.port()) + "/api/v1/x"));
  // Both header values are empty and the build header is absent, so nothing was added; the status
  // 200 shows that the request was still sent and answered.
  EXPECT_EQ(other.body, "||nobuild");
  EXPECT_EQ(other.response.statusCode, 200);
}

TEST_F(ServiceTransportTest, AGivenVersionHeaderIsLeftAloneWithoutAddingTheBuild) {
  echoHeaders(service_.server());
  auto request = get(service_.baseURL() + "api/v1/x");
  request.headers.set(kAppVersionHeader, "9.9");
  // One given header switches off both additions: the version stays "9.9" and the middle part is
  // empty, so the caller's version is not paired with the application's own build.
  EXPECT_EQ(countingTransport().data(request).body, "9.9||nobuild");
  EXPECT_FALSE(request.headers.contains(kAppBuildHeader));  // the caller's request is not changed
}

TEST_F(ServiceTransportTest, ReactionsToUnauthorisedAndUpgradeRequired) {
  service_.server().Get("/api/401", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content("{\"error\":\"expired\"}", "application/json");
  });
  service_.server().Get("/api/426", [](const httplib::Request&, httplib::Response& res) {
    res.status = 426;
    res.set_content("upgrade", "text/plain");
  });
  auto transport = countingTransport();
  auto withCredentials = [&](std::string path) {
    auto r = get(service_.baseURL() + path);
    r.headers.set("authorization", "Bearer t");  // looked up without regard to case
    return r;
  };

  auto unauthorised = transport.data(withCredentials("api/401"));
  EXPECT_EQ(unauthorised.response.statusCode, 401);
  EXPECT_EQ(unauthorised.body, "{\"error\":\"expired\"}");
  EXPECT_EQ(rechecks_, 1);
  // The same 401 without an authorization header asks for no recheck, so the count stays at 1.
  transport.data(get(service_.baseURL() + "api/401"));
  EXPECT_EQ(rechecks_, 1);

  EXPECT_EQ(transport.data(get(service_.baseURL() + "api/426")).body, "upgrade");
  transport.data(withCredentials("api/426"));
  // A 426 is announced with or without credentials: one for the plain request and one for the
  // request that carries them makes 2.
  EXPECT_EQ(announcements_, 2);
  EXPECT_EQ(rechecks_, 1);

  // Answers from another host start nothing.
  std::string otherHost = "http://localhost:" + std::to_string(service_.port()) + "/";
  auto r = get(otherHost + "api/401");
  r.headers.set("Authorization", "Bearer t");
  EXPECT_EQ(transport.data(r).response.statusCode, 401);
  EXPECT_EQ(transport.data(get(otherHost + "api/426")).response.statusCode, 426);
  EXPECT_EQ(rechecks_, 1);
  EXPECT_EQ(announcements_, 2);
}

TEST_F(ServiceTransportTest, UpgradeRequiredIsPostedOnTheMainThread) {
  service_.server().Get("/api/426", [](const httplib::Request&, httplib::Response& res) { res.status = 426; });
  std::vector<bool> onMainThread;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kAppUpdateRequiredNotification, [&](const platform::Notification& n) {
        onMainThread.push_back(async::mainThread().isCurrent());
        EXPECT_FALSE(n.object);
      });
  // A transport built without callbacks uses its own reaction to 426, which is the notification
  // observed here.
  std::thread worker([&] { ServiceHTTPTransport().data(get(service_.baseURL() + "api/426")); });
  // The main thread is blocked during this join, so the transport has to queue the notification
  // and return; waiting for the observer to run would hang both threads.
  worker.join();
  EXPECT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return !onMainThread.empty(); }, 5000ms));
  kelmar::testing::testMainThread().drain();
  // The queue has been drained by now, so a second post would show up as a second element.
  // Comparing the whole vector checks the number of posts and their thread together.
  EXPECT_EQ(onMainThread, std::vector<bool>{true});
}

TEST_F(ServiceTransportTest, TimeLimitIsAnInactivityLimit) {
  service_.server().Get("/api/silent", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(2500ms);
    res.set_content("late", "text/plain");
  });
  // Two seconds in all, but never more than 0.3 seconds without a byte.
  service_.server().Get("/api/drip", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      // The offset counts the bytes written so far. Seven bytes at 300 ms each take about 2.1
      // seconds, twice the limit of 1 second, so a limit on the whole request would fail here
      // while one that restarts with each byte does not.
      if (offset >= 7) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(300ms);
      sink.write("x", 1);
      return true;
    });
  });
  auto transport = countingTransport();

  auto silent = get(service_.baseURL() + "api/silent");
  silent.timeoutInterval = 1;
  auto start = Clock::now();
  try {
    transport.data(silent);
    ADD_FAILURE() << "no time-out";
  } catch (const net::URLError& e) {
    EXPECT_EQ(e.urlCode(), net::URLError::Code::timedOut);
  }
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, 900ms);
  // The handler sleeps for 2.5 seconds, so ending before 2 seconds shows that the limit of 1
  // second ended the wait, not the answer. The lower bound leaves 100 ms of slack.
  EXPECT_LT(waited, 2000ms);

  auto drip = get(service_.baseURL() + "api/drip");
  drip.timeoutInterval = 1;
  // The test server compresses chunked answers (and so holds them back) when allowed.
  drip.headers.set("Accept-Encoding", "identity");
  EXPECT_EQ(transport.data(drip).body, "xxxxxxx");
}

TEST_F(ServiceTransportTest, CancellingEndsTheRequestAtOnce) {
  service_.server().Get("/api/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(2000ms);
    res.set_content("late", "text/plain");
  });
  std::stop_source stop;
  std::exception_ptr failure;
  auto start = Clock::now();
  std::thread worker([&] {
    try {
      countingTransport().data(get(service_.baseURL() + "api/slow"), stop.get_token());
    } catch (...) {
      // An exception leaving the thread function would end the program. It is kept here and read
      // only after the join, which is why it needs no lock.
      failure = std::current_exception();
    }
  });
  std::this_thread::sleep_for(200ms);
  stop.request_stop();
  worker.join();
  EXPECT_LT(Clock::now() - start, 1500ms);
  EXPECT_TRUE(async::isCancellation(failure));
}

TEST_F(ServiceTransportTest, SendsMethodBodyAndHeadersAndReturnsTheAnswersHeaders) {
  service_.server().Post("/api/upload", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Echo-Type", req.get_header_value("Content-Type"));
    res.set_content(req.body, "application/octet-stream");
  });
  auto r = get(service_.baseURL() + "api/upload");
  r.method = "POST";
  // The explicit length keeps the zero byte and what follows it; built from the bare literal, the
  // string would end after "a".
  r.body = std::string("a\0b", 3);
  r.headers.set("Content-Type", "application/x-kelmar");
  auto answer = countingTransport().data(r);
  EXPECT_EQ(answer.response.statusCode, 201);
  EXPECT_EQ(answer.body, r.body);
  EXPECT_EQ(answer.response.headers.value("x-echo-type"), "application/x-kelmar");
}

TEST_F(ServiceTransportTest, FailuresOfTheSessionPassUnchanged) {
  // The port is read while the server still runs; after the stop a connection to it is expected to
  // be refused.
  int port = service_.port();
  service_.stop();
  try {
    countingTransport().data(get("http://127.0.0.1:" + std::to_string(port) + "/api/x"));
    ADD_FAILURE();
  } catch (const net::URLError& e) {
    EXPECT_EQ(e.urlCode(), net::URLError::Code::cannotConnectToHost);
  }
}

}  // namespace
}  // namespace kelmar::account
