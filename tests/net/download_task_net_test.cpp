// The download task over the one URL session: a real loopback server for the body,
// statuses and redirects, and a session of the test's own to show the task sends
// nothing past the session it is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "async/Cancellation.h"
#include "net/URLDownloadTask.h"
#include "net/URLSession.h"
#include "support/LoopbackServer.h"

namespace kelmar::net {
namespace {

namespace fs = std::filesystem;

// Keeps what the task reports and checks the order as it arrives: writes come before the finish,
// the finish before the completion, and completion happens once. A null error after completion
// means success.
struct Recorder final : URLDownloadTaskDelegate {
  struct Write {
    int64_t bytes;
    int64_t total;
    std::optional<int> status;
  };
  std::vector<Write> writes;
  std::optional<std::string> finishedBody;
  fs::path finishedAt;
  std::optional<HTTPURLResponse> response;
  bool finished = false;
  bool completed = false;
  std::exception_ptr error;

  void didWriteData(int64_t bytes, int64_t total, std::optional<int> status) override {
    EXPECT_FALSE(finished);
    writes.push_back({bytes, total, status});
  }
  void didFinishDownloading(const fs::path& location, const std::optional<HTTPURLResponse>& answer) override {
    EXPECT_FALSE(completed);
    finished = true;
    finishedAt = location;
    // The body is read inside the callback because the file at this location is gone once the run
    // has returned, as the first test checks.
    std::ifstream in(location, std::ios::binary);
    finishedBody = std::string(std::istreambuf_iterator<char>(in), {});
    response = answer;
  }
  void didComplete(std::exception_ptr failure) override {
    EXPECT_FALSE(completed) << "completes once";
    completed = true;
    error = failure;
  }
};

class DownloadTask : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads body_ through the fixture when a request arrives. body_ is declared before
    // server_, so it is destroyed after it and outlives the handler.
    server_.server().Get("/file", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/octet-stream");
    });
    server_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not found", "text/plain");
    });
    server_.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/file");
      res.set_content("redirect body", "text/plain");
    });
    server_.start();
  }
  // Paths come without a leading slash, as in "file" for the route "/file"; the base URL has to
  // end in one.
  URLRequest request(const std::string& path) {
    URLRequest r;
    r.url = server_.baseURL() + path;
    return r;
  }
  const std::string body_ = [] {
    std::string b(3 << 20, '\0');
    // Bytes run 0, 131, 6 (262 - 256) and so on, repeating after 256 since 131 is odd. A lost or
    // shifted piece therefore shows up in the comparison, which 3 MiB of one value would hide.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 131);
    return b;
  }();
  testing::LoopbackServer server_;
};

TEST_F(DownloadTask, BodyStatusesAndRedirectsReachTheDelegate) {
  struct Case {
    const char* path;
    int status;
    std::string body;
  };
  // A 404 is an answer and not a failure: its body is delivered and the error stays null. The
  // redirect is followed, so "moved" expects the status and body of "file".
  const Case cases[] = {{"file", 200, body_}, {"missing", 404, "not found"}, {"moved", 200, body_}};
  for (const auto& c : cases) {
    Recorder recorder;
    URLDownloadTask::run(request(c.path), recorder);
    // The run has finished by the time it returns, so the recorder can be read without waiting.
    ASSERT_TRUE(recorder.completed) << c.path;
    EXPECT_FALSE(recorder.error) << c.path;
    ASSERT_TRUE(recorder.finishedBody) << c.path;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
    EXPECT_TRUE(*recorder.finishedBody == c.body) << c.path;
    ASSERT_TRUE(recorder.response) << c.path;
    EXPECT_EQ(recorder.response->statusCode, c.status) << c.path;
    // The reported URL is the one that answered last: "moved" has status 200 and so expects
    // "file", while "missing" expects its own path.
    EXPECT_EQ(recorder.response->url, server_.baseURL() + (c.status == 200 ? "file" : c.path)) << c.path;
    // Cumulative counts, each write with the final answer's status (never the redirect's).
    ASSERT_FALSE(recorder.writes.empty()) << c.path;
    int64_t sum = 0;
    for (const auto& w : recorder.writes) {
      sum += w.bytes;
      EXPECT_EQ(w.total, sum) << c.path;
      EXPECT_EQ(w.status, c.status) << c.path;
    }
    EXPECT_EQ(sum, static_cast<int64_t>(c.body.size())) << c.path;
    EXPECT_FALSE(fs::exists(recorder.finishedAt)) << "the temporary file goes unless the delegate moved it";
  }
}

TEST_F(DownloadTask, FailuresAndCancellationCompleteWithTheirError) {
  Recorder refused;
  URLRequest r;
  // The test relies on port 9 of the loopback address having no listener, so the connection is
  // refused.
  r.url = "http://127.0.0.1:9/nothing-listens";
  URLDownloadTask::run(r, refused);
  ASSERT_TRUE(refused.completed);
  EXPECT_FALSE(refused.finished);
  ASSERT_TRUE(refused.error);
  // rethrow_exception always throws, so the check in the handler cannot be skipped unnoticed;
  // another exception type would escape and fail the test.
  try {
    std::rethrow_exception(refused.error);
  } catch (const URLError& error) {
    EXPECT_EQ(error.urlCode(), URLError::Code::cannotConnectToHost);
  }

  std::stop_source stop;
  // Stopped before the run begins, so the outcome does not depend on timing. The same request
  // succeeds in the test above.
  stop.request_stop();
  Recorder cancelled;
  URLDownloadTask::run(request("file"), cancelled, stop.get_token());
  ASSERT_TRUE(cancelled.completed);
  EXPECT_FALSE(cancelled.finished);
  EXPECT_THROW(std::rethrow_exception(cancelled.error), CancellationError);
}

TEST(DownloadTaskSession, TheTaskSendsThroughTheSessionItIsGiven) {
  // A session that answers itself: nothing may bypass it.
  struct Answering final : URLSession {
    std::vector<std::string> urls;
    URLSessionResponse data(const URLRequest& request, std::stop_token) override {
      urls.push_back(request.url);
      URLSessionResponse response;
      response.body = "font bytes";
      response.http = HTTPURLResponse{request.url, 200, {}};
      return response;
    }
  } session;
  Recorder recorder;
  URLRequest r;
  // Names under .invalid never resolve, so a request that went around the given session could not
  // produce this body.
  r.url = "https://fonts.invalid/Twemoji.Mozilla.ttf";
  URLDownloadTask::run(r, recorder, {}, session);
  EXPECT_EQ(session.urls, std::vector<std::string>{r.url});
  EXPECT_FALSE(recorder.error);
  EXPECT_EQ(recorder.finishedBody, "font bytes");
  // The ten bytes of "font bytes" arrive as a single write, even though this session hands over
  // the whole body at once.
  ASSERT_EQ(recorder.writes.size(), 1u);
  EXPECT_EQ(recorder.writes[0].total, 10);
  EXPECT_EQ(recorder.writes[0].status, 200);
}

}  // namespace
}  // namespace kelmar::net
