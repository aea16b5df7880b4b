// The resumable download against a real loopback artifact server. The server is raw
// sockets, not a framework, so that a test can send exactly the bytes a misbehaving
// server would: a 200 to a range request, a wrong Content-Range, a body cut off
// mid-way, more bytes than announced; over TLS and through a CONNECT proxy too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "account/AccessTokenProviding.h"
#include "account/ServiceHTTPTransport.h"
#include "base/Sha256.h"
#include "net/URL.h"
#include "async/Cancellation.h"
#include "async/Clock.h"
#include "components/DeviceIdentity.h"
#include "components/RuntimeComponentClient.h"
#include "components/RuntimeComponentDownloader.h"
#include "components/RuntimeComponentStore.h"
#include "components/RuntimeComponentStoreError.h"
#include "support/ConnectProxy.h"
#include "support/RawHTTPServer.h"
#include "support/TestSupport.h"

namespace kelmar::components {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// ---- the loopback artifact server (raw sockets: exact bytes, misbehaviour included)

using ArtifactServer = kelmar::testing::RawHTTPServer;
// Builds a handler that answers from the body it is given and honours a Range header: a request
// for bytes=1000- gets the rest of the content, which the resume tests need to end with a correct
// file after one request.
const auto serving = kelmar::testing::servingRanges;

// ---- the service side: token, identity, tickets

class FixedTokens : public account::AccessTokenProviding {
 public:
  // Ignores the time and the stop token, so the tests can compare the header with one fixed
  // "Bearer token-123".
  std::optional<std::string> accessToken(async::WallTime, std::stop_token) override { return "token-123"; }
};

class FixedIdentity : public DeviceIdentityProviding {
 public:
  DeviceIdentity currentIdentity(std::stop_token) override { return {"device-hash-1"}; }
};

// Writes a time as UTC in whole seconds, ending in Z, the form a ticket's expiresAt has. gmtime_r
// fills the caller's own struct, not a shared static one. The rules test relies on the Z being the
// last character.
std::string iso(async::WallTime t) {
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Answers ticket requests with a ticket for `artifactURL`, or a queued status.
class TicketTransport : public account::ServiceHTTPTransporting {
 public:
  std::string artifactURL;
  // Must be set before the first ticket is given out, since calling an empty std::function throws.
  // The fixture ties it to its manual clock, so that tickets and downloader agree on the time.
  std::function<async::WallTime()> now;
  // Status and headers for the next ticket requests, used up from the front, one each. Once the
  // queue is empty, requests get a good ticket again. It is mutable because data() is const.
  mutable std::deque<std::pair<int, std::vector<std::pair<std::string, std::string>>>> statuses;
  mutable std::atomic<int> requests{0};

  // Stands where the HTTP transport would be, so the service address in the client is not
  // contacted. The request is counted before the queue is looked at, so refused requests count
  // too.
  account::ServiceHTTPResponse data(const net::URLRequest&, std::stop_token) const override {
    ++requests;
    account::ServiceHTTPResponse answer;
    if (!statuses.empty()) {
      // Plain auto copies the pair. With a reference, pop_front would destroy the status and
      // headers that the next lines read.
      auto [status, headers] = statuses.front();
      statuses.pop_front();
      answer.response.statusCode = status;
      for (const auto& [n, v] : headers) answer.response.headers.set(n, v);
      return answer;
    }
    answer.response.statusCode = 200;
    // nlohmann::json turns a list of pairs that each begin with a string into an object, so this
    // is {"ticket": {...}}. The expiry lies an hour ahead of the test's clock, far beyond the 60 s
    // a ticket must have left to be used again.
    answer.body = nlohmann::json{{"ticket",
                                  {{"componentID", "dxvk"},
                                   {"artifactKey", "dxvk.tar.gz"},
                                   {"downloadURL", artifactURL},
                                   {"expiresAt", iso(now() + std::chrono::hours(1))}}}}
                      .dump();
    return answer;
  }
};

// Joins a loopback server for the artifact, an in-process ticket service and a manual clock. Time
// moves only when the downloader waits, so lists of waits can be compared exactly. The tests shape
// the server and tickets first, call download(), then read the file, the request log, sleeps and
// progress.
class ResumableDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    content = std::string(200'000, '\0');
    // The i / 13 term shifts the letters every 13 bytes, so the pattern repeats after 338 bytes,
    // not 26. Bytes written at the wrong offset therefore show: byte 0 is 'a' and byte 1000 is
    // 'e', so a whole body appended to a 1000-byte partial file cannot pass for the content.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    tickets->artifactURL = server.url("/artifacts/dxvk.tar.gz");
    tickets->now = [this] { return clock.now(); };
    release.componentID = RuntimeComponentID::dxvk;
    release.version = "2.7.1";
    release.artifactKey = "dxvk.tar.gz";
    // An ordinary component is fetched from the address in its ticket, not from this one. The
    // vendor test below replaces it, because there this address is the one that is judged.
    release.downloadURL = "https://cdn.example.test/dxvk.tar.gz";
    release.sizeBytes = static_cast<int64_t>(content.size());
    // This is not the digest of the content, and the downloads still succeed: comparing digests is
    // the store's work, not the downloader's. The store test puts the real digest here.
    release.checksumSHA256 = std::string(64, 'a');
    // Used for a request when no enqueued answer is left. A test that enqueues one bad answer thus
    // gets correct service from the next request on.
    server.setFallback(serving(content));
  }

  // Each call builds a new downloader around the same ticket service. Its lambdas capture the
  // fixture, so it must not outlive the test. The limit is in seconds of the manual clock.
  RuntimeComponentDownloader downloader(double stallLimit = 300) {
    return RuntimeComponentDownloader(RuntimeComponentClient(
        *net::URL::parse("http://service.invalid/"), tickets, std::make_shared<FixedTokens>(),
        std::make_shared<FixedIdentity>(), [] { return RuntimeComponentAppIdentity{"1.0", "1"}; }, stallLimit,
        [this] { return clock.now(); }, [this](async::Seconds s, std::stop_token stop) {
          // Records the wait and moves the clock instead of sleeping, so a stall of 300 s takes no
          // real time. The clock has to move, or the stall limit would not be reached and a server
          // that keeps failing would be asked for ever.
          sleeps.push_back(s.count());
          clock.advance(s);
          async::throwIfCancelled(stop);
        }));
  }

  // Passes no stop token. Progress reports are added to those of earlier calls in the same test,
  // as nothing clears the list here.
  void download(double stallLimit = 300) {
    downloader(stallLimit).downloadComponent(
        release, file, [this](int64_t n, std::optional<int64_t> e) { progress.emplace_back(n, e); });
  }

  ArtifactServer server;
  TempDir dir;
  // Initialised from dir, so it must be declared after it. The file does not exist until a test or
  // the downloader creates it.
  fs::path file = dir / ".part";
  async::ManualClock clock;
  // Shared with every client that downloader() builds, so a test can change the address or queue a
  // status at any time before the request.
  std::shared_ptr<TicketTransport> tickets = std::make_shared<TicketTransport>();
  RuntimeComponentRelease release;
  std::string content;
  std::vector<double> sleeps;
  std::vector<std::pair<int64_t, std::optional<int64_t>>> progress;
};

TEST(DownloadRules, RangesTicketsAndPlans) {
  using namespace RuntimeComponentDownload;
  // The parser takes the first number, and only from the exact form. A capital B, a second space,
  // an unknown range (*) and a number too big for int64_t (20 digits, where the largest has 19)
  // give no value. The last entry shows that a start of 0 is a value, not the lack of one.
  const std::pair<const char*, std::optional<int64_t>> ranges[] = {
      {"bytes 1048576-2097151/4194304", 1048576}, {"bytes */4194304", std::nullopt}, {"Bytes 5-9/10", std::nullopt},
      {"bytes  5-9/10", std::nullopt}, {"bytes 99999999999999999999-/1", std::nullopt}, {"bytes 0-0/1", 0}};
  for (const auto& [value, start] : ranges) EXPECT_EQ(contentRangeStart(std::string_view(value)), start) << value;

  const async::WallTime now = async::ManualClock().now();
  RuntimeComponentDownloadTicket ticket;
  // A ticket needs more than 60 s left: 61 is enough, exactly 60 is not. An expiry that cannot be
  // read counts as run out, so the cost is a new ticket and not a failed transfer.
  const std::pair<std::string, bool> expiries[] = {
      {iso(now + std::chrono::seconds(45)), false}, {iso(now + std::chrono::seconds(61)), true},
      {iso(now + std::chrono::seconds(60)), false}, {"tomorrow", false}, {"", false}};
  for (const auto& [expiresAt, reusable] : expiries) {
    ticket.expiresAt = expiresAt;
    EXPECT_EQ(isReusable(ticket, now), reusable) << expiresAt;
  }
  std::string fractional = iso(now + std::chrono::seconds(120));
  // Inserts before the final Z, so a time ending in ":00Z" becomes ":00.250Z". Fractions of a
  // second must be accepted as well.
  fractional.insert(fractional.size() - 1, ".250");
  ticket.expiresAt = fractional;
  EXPECT_TRUE(isReusable(ticket, now)) << fractional;

  // The whole 2xx range is success, 416 means the partial file cannot be continued, 429 and 5xx
  // are worth a wait, and the rest is final. The plan sees the status alone; a refused ticket that
  // was used before is handled apart from it, as a later test shows.
  const std::pair<int, DownloadRetryPlan> plans[] = {
      {200, DownloadRetryPlan::success}, {206, DownloadRetryPlan::success}, {299, DownloadRetryPlan::success},
      {416, DownloadRetryPlan::restart}, {429, DownloadRetryPlan::retry},   {500, DownloadRetryPlan::retry},
      {503, DownloadRetryPlan::retry},   {100, DownloadRetryPlan::fail},    {304, DownloadRetryPlan::fail},
      {401, DownloadRetryPlan::fail},    {404, DownloadRetryPlan::fail}};
  for (const auto& [status, plan] : plans) EXPECT_EQ(retryPlan(status), plan) << status;

  // At offset 0 no Range header is set, not even "bytes=0-", so the server answers with a plain
  // 200. With no headers of its own the request carries no credentials either.
  auto request = downloadRequest("https://x.test/a", 0, std::nullopt);
  EXPECT_TRUE(request.headers.fields().empty());
  EXPECT_EQ(request.timeoutInterval, 120);
}

TEST_F(ResumableDownload, AFreshDownloadCreatesTheFileAndSendsCredentialsWithoutARange) {
  download();
  EXPECT_EQ(readFile(file), content);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer token-123");
  EXPECT_EQ(requests[0].header("x-kelmar-device-id-hash"), "device-hash-1");
  EXPECT_FALSE(requests[0].header("range"));
  EXPECT_FALSE(requests[0].header("accept"));
  ASSERT_FALSE(progress.empty());
  // A fresh file gets no opening report of 0 bytes. A resumed one does get an opening report, with
  // the bytes already there.
  EXPECT_GT(progress.front().first, 0);
  EXPECT_EQ(progress.back(), std::make_pair(release.sizeBytes, std::optional<int64_t>(release.sizeBytes)));
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(ResumableDownload, AResumeAsksForTheRestAndAppendsIt) {
  writeFile(file, content.substr(0, 1000));
  download();
  EXPECT_EQ(readFile(file), content);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("range"), "bytes=1000-");
  ASSERT_GE(progress.size(), 2u);
  // The first report comes before any new byte and gives the 1000 bytes on disk, so a progress bar
  // starts where the last run ended. The total is the release size, not the length of the
  // remaining body.
  EXPECT_EQ(progress[0], std::make_pair(int64_t(1000), std::optional<int64_t>(release.sizeBytes)));
  for (size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GT(progress[i].first, 1000);
    EXPECT_EQ(progress[i].second, release.sizeBytes);
  }
}

// The size alone decides here: a file of release.sizeBytes bytes is taken as complete, before a
// ticket is asked for. One report still goes out, so the caller sees the end state.
TEST_F(ResumableDownload, AFileAlreadyCompleteSendsNothing) {
  writeFile(file, content);
  download();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(tickets->requests, 0);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0], std::make_pair(release.sizeBytes, std::optional<int64_t>(release.sizeBytes)));
}

// Each case starts with 1000 bytes on disk and gets one odd answer; any later request is served
// properly. A 206 without the right start and a 416 drop the partial file and ask again without a
// range after 2 s. A 200 is used at once as a whole new body. Retry-After is trimmed (" 7 " gives
// 7) and capped at 3600 s, and a date falls back to the usual 2 s.
TEST_F(ResumableDownload, EachFirstAnswerToAResumeIsJudgedByThePlan) {
  const std::string cr = "bytes 0-" + std::to_string(content.size() - 1) + "/" + std::to_string(content.size());
  struct Case {
    const char* name;
    std::string firstAnswer;
    std::vector<double> sleeps;
    std::optional<std::string> secondRange;  // absent: no second request
    // Tells two meanings of an empty secondRange apart. False: no second request may come. True:
    // one must come, and it must carry no Range header.
    bool secondHasNoRange = false;
  } cases[] = {
      {"206 at the wrong start", ArtifactServer::http(206, content, {{"Content-Range", cr}}), {2}, {}, true},
      {"206 without Content-Range", ArtifactServer::http(206, content.substr(1000)), {2}, {}, true},
      {"200 to a range request", ArtifactServer::http(200, content), {}, {}, false},
      {"416", ArtifactServer::http(416, ""), {2}, {}, true},
      {"429 with Retry-After", ArtifactServer::http(429, "slow down", {{"Retry-After", " 7 "}}), {7}, "bytes=1000-"},
      {"429 with a huge Retry-After", ArtifactServer::http(429, "", {{"Retry-After", "7200"}}), {3600}, "bytes=1000-"},
      {"429 with a date", ArtifactServer::http(429, "", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}), {2},
       "bytes=1000-"},
      {"503", ArtifactServer::http(503, "busy"), {2}, "bytes=1000-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file, content.substr(0, 1000));
    sleeps.clear();
    // The server's log grows over all cases, so each case counts from here. The file and the waits
    // are reset for the same reason.
    const size_t before = server.requests().size();
    server.enqueue([answer = c.firstAnswer](const ArtifactServer::Request&) { return answer; });
    download();
    EXPECT_EQ(readFile(file), content);
    EXPECT_EQ(sleeps, c.sleeps);
    auto requests = server.requests();
    ASSERT_GE(requests.size(), before + 1);
    EXPECT_EQ(requests[before].header("range"), "bytes=1000-");
    // An empty optional equals a missing header, so this one comparison covers both a second
    // request with a range and one without.
    if (c.secondRange || c.secondHasNoRange) {
      ASSERT_EQ(requests.size(), before + 2);
      EXPECT_EQ(requests[before + 1].header("range"), c.secondRange);
    } else {
      EXPECT_EQ(requests.size(), before + 1);
    }
  }
}

// The waits are 2, 5 and then 10 s each. After 31 of them 297 s have passed, still under the
// limit, so a 32nd request goes out; its wait brings the total to 307 s and ends the call.
TEST_F(ResumableDownload, A503LoopBacksOffThenStopsAtTheStallLimit) {
  server.setFallback([](const ArtifactServer::Request&) { return ArtifactServer::http(503, "busy"); });
  writeFile(file, content.substr(0, 500));
  try {
    download();
    // FAIL() records the failure and returns from the test; it does not throw, so the catch below
    // cannot swallow it.
    FAIL() << "expected a stall failure";
  } catch (const RuntimeComponentStoreError& e) {
    EXPECT_EQ(e.kase(), RuntimeComponentStoreError::Case::downloadFailed);
    // Waits of 2, 5 and then 10 s: the 33rd loop top is the first to see 300 s (307) pass.
    EXPECT_EQ(e.text(), "dxvk: no progress for 300 s after 32 attempts (HTTP 503)");
  }
  ASSERT_GE(sleeps.size(), 4u);
  EXPECT_EQ(std::vector<double>(sleeps.begin(), sleeps.begin() + 4), (std::vector<double>{2, 5, 10, 10}));
  EXPECT_EQ(server.requests().size(), 32u);
  // The body "busy" of the 503 must not be appended, and giving up must not delete what a later
  // call can resume from.
  EXPECT_EQ(readFile(file), content.substr(0, 500)) << "the partial file keeps its bytes";
}

// 404 and 410 say the artifact is gone and name just the component. Other final statuses are
// download failures that carry the number. The 403 is final because it meets a ticket on its first
// use; see the reused ticket below for the other case.
TEST_F(ResumableDownload, FinalStatusesEndTheCall) {
  struct Case {
    int status;
    RuntimeComponentStoreError::Case kase;
    std::string text;
  } cases[] = {
      {404, RuntimeComponentStoreError::Case::artifactNotFound, "dxvk"},
      {410, RuntimeComponentStoreError::Case::artifactNotFound, "dxvk"},
      {403, RuntimeComponentStoreError::Case::downloadFailed, "dxvk: HTTP 403"},
      {302, RuntimeComponentStoreError::Case::downloadFailed, "dxvk: HTTP 302"},  // no Location
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The handler holds its own copy of the status, as the server calls it later and on its own
    // terms.
    server.enqueue([s = c.status](const ArtifactServer::Request&) { return ArtifactServer::http(s, "an error page"); });
    try {
      download();
      // ADD_FAILURE goes on with the next case, where FAIL would leave the test and hide the
      // remaining results.
      ADD_FAILURE() << "expected a failure";
    } catch (const RuntimeComponentStoreError& e) {
      EXPECT_EQ(e.kase(), c.kase);
      EXPECT_EQ(e.text(), c.text);
    }
    // The file exists although the call failed: it is opened before the answer is known, and stays
    // empty.
    EXPECT_EQ(fs::file_size(file), 0u) << "an error body is never written";
  }
}

// The server sends 200001 bytes for a release of 200000. The limit comes from the release, not
// from what the server announces.
TEST_F(ResumableDownload, MoreBytesThanTheReleaseSizeStopTheTransfer) {
  server.setFallback([this](const ArtifactServer::Request&) { return ArtifactServer::http(200, content + "X"); });
  try {
    download();
    FAIL() << "expected the size cap";
  } catch (const RuntimeComponentStoreError& e) {
    EXPECT_EQ(e.text(), "dxvk: server sent more than " + std::to_string(content.size()) + " bytes");
  }
  // How much was written before the stop depends on how the bytes arrived, so no exact size is
  // expected. What is there must be a true beginning of the content.
  EXPECT_LE(fs::file_size(file), content.size());
  EXPECT_EQ(readFile(file), content.substr(0, fs::file_size(file)));
}

TEST_F(ResumableDownload, ADroppedConnectionResumesOnTheSameTicket) {
  server.enqueue([this](const ArtifactServer::Request&) {
    // The last argument is the announced length: 200000 bytes are promised and 70000 sent. The
    // client therefore sees a body cut short, not a complete small file.
    return ArtifactServer::http(200, content.substr(0, 70'000), {}, content.size());
  });
  download();
  EXPECT_EQ(readFile(file), content);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string resumed = requests[1].header("range").value_or("");
  // rfind with position 0 tests for a prefix. The exact offset is left open, since it depends on
  // how many of the 70000 bytes were written before the connection ended; it must just be above 0,
  // which proves a resume.
  EXPECT_EQ(resumed.rfind("bytes=", 0), 0u);
  EXPECT_GT(std::stoll(resumed.substr(6)), 0);
  EXPECT_EQ(sleeps, std::vector<double>{2});
  EXPECT_EQ(tickets->requests, 1) << "the ticket had an hour left";
}

// Three requests are played: a transfer cut short, a 403 for the resume on the same ticket, then
// normal service. Since the ticket was used before, the 403 is taken as a ticket run out, and a
// new one is fetched at once instead of failing the call.
TEST_F(ResumableDownload, AReusedTicketRefusedIsReplacedWithoutWaiting) {
  server.enqueue([this](const ArtifactServer::Request&) {
    return ArtifactServer::http(200, content.substr(0, 70'000), {}, content.size());
  });
  server.enqueue([](const ArtifactServer::Request&) { return ArtifactServer::http(403, "expired"); });
  download();
  EXPECT_EQ(readFile(file), content);
  EXPECT_EQ(tickets->requests, 2);
  EXPECT_EQ(sleeps, std::vector<double>{2}) << "only the dropped connection backs off";
}

TEST_F(ResumableDownload, TicketAnswersAreRetriedOrFinal) {
  // A Retry-After of 0 still waits 1 s, so a server cannot cause a tight loop. The 500 then waits
  // 5 s, not 2: the first refusal has already moved the back-off one step on.
  tickets->statuses = {{429, {{"Retry-After", "0"}}}, {500, {}}};
  download();
  EXPECT_EQ(sleeps, (std::vector<double>{1, 5}));
  EXPECT_EQ(readFile(file), content);

  for (auto [status, kase, text] : std::vector<std::tuple<int, RuntimeComponentStoreError::Case, std::string>>{
           {404, RuntimeComponentStoreError::Case::artifactNotFound, "dxvk"},
           {401, RuntimeComponentStoreError::Case::downloadFailed, "dxvk: ticket HTTP 401"}}) {
    // A complete file left by the download before would end the call without a ticket request, and
    // the queued status would not be seen.
    fs::remove(file);
    // Queues one refusal. Had the downloader tried again, it would have got a good ticket and
    // succeeded, and ADD_FAILURE would report it.
    tickets->statuses = {{status, {}}};
    try {
      download();
      ADD_FAILURE() << status;
    } catch (const RuntimeComponentStoreError& e) {
      EXPECT_EQ(e.kase(), kase);
      EXPECT_EQ(e.text(), text);
    }
  }
}

TEST_F(ResumableDownload, CredentialsDoNotFollowARedirectToAnotherHost) {
  // Same origin: kept. Another host (localhost is not 127.0.0.1 by name): dropped.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    fs::remove(file);
    const size_t before = server.requests().size();
    // Both names lead to the same server, so its log shows the second request in either case and
    // only the name in the address differs.
    const std::string target = server.url("/storage/dxvk.tar.gz", host);
    server.enqueue([target](const ArtifactServer::Request&) {
      return ArtifactServer::http(302, "moved", {{"Location", target}});
    });
    download();
    EXPECT_EQ(readFile(file), content);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before + 1].target, "/storage/dxvk.tar.gz");
    const bool sameHost = host == "127.0.0.1";
    // Compared in both directions: a client that dropped the headers on every redirect would fail
    // the first host, and one that kept them would fail the second.
    EXPECT_EQ(requests[before + 1].header("authorization").has_value(), sameHost);
    EXPECT_EQ(requests[before + 1].header("x-kelmar-device-id-hash").has_value(), sameHost);
  }
}

TEST_F(ResumableDownload, VendorDownloadsRefuseURLsThatAreNotBareHTTPS) {
  release.componentID = RuntimeComponentID::webview2Runtime;
  const std::string host = *RuntimeComponentID(RuntimeComponentID::webview2Runtime).vendorDownloadHosts()->begin();
  // After the loopback address, each entry breaks one rule: plain http, a port (even the default
  // 443), a query, a fragment, a user name, and a host that is not on the list.
  for (const std::string& url : {server.url("/artifacts/x"), "http://" + host + "/x", "https://" + host + ":443/x",
                                "https://" + host + "/x?y=1", "https://" + host + "/x#f",
                                "https://user@" + host + "/x", std::string("https://elsewhere.example.test/x")}) {
    SCOPED_TRACE(url);
    release.downloadURL = url;
    try {
      download();
      ADD_FAILURE() << "expected a refusal";
    } catch (const RuntimeComponentStoreError& e) {
      EXPECT_EQ(e.text(), "webview2-runtime: download URL is not an allowed vendor HTTPS URL");
    }
    // The address is judged before the file is opened, so unlike after an HTTP error not even an
    // empty file is left.
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(RuntimeComponentDownload::isAllowedVendorURL("https://" + host + "/x", {host}));
  // Host names are compared without regard to case. The cast to unsigned char is needed because
  // toupper is undefined for negative values.
  std::string upper = host;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(RuntimeComponentDownload::isAllowedVendorURL("https://" + upper + "/x", {host}));
}

TEST_F(ResumableDownload, ARestrictedTransferReturnsARefusedRedirectAndWritesNothing) {
  const std::string target = server.url("/elsewhere", "localhost");
  server.enqueue([target](const ArtifactServer::Request&) {
    return ArtifactServer::http(302, "moved body", {{"Location", target}});
  });
  // The open below has no O_CREAT, so the file must be there first.
  writeFile(file, "");
  int fd = ::open(file.c_str(), O_WRONLY);
  // The set of allowed hosts holds localhost, the very host the redirect points to. The refusal
  // must therefore come from the scheme or the port, not from the name. The first request goes
  // out, as the delegate applies the rule to redirects.
  RuntimeComponentDataDownloadDelegate delegate(fd, 0, release.sizeBytes, "webview2-runtime", false,
                                                std::set<std::string>{"localhost"}, {});
  auto response = delegate.download(RuntimeComponentDownload::downloadRequest(server.url("/a"), 0, std::nullopt));
  EXPECT_EQ(response.statusCode, 302);
  EXPECT_EQ(server.requests().size(), 1u) << "plain HTTP with a port is no allowed vendor URL";
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(ResumableDownload, CancellationBeforeTheTransferSendsNothing) {
  std::stop_source stop;
  stop.request_stop();
  // An empty progress callback is allowed. The stop shows as CancellationError, a type of its own,
  // so callers can tell it from a failed download.
  EXPECT_THROW(downloader().downloadComponent(release, file, {}, stop.get_token()), CancellationError);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ResumableDownload, CancellationDuringTheTransferIsACancellationAndKeepsTheBytes) {
  server.enqueue([this](const ArtifactServer::Request&) {
    return ArtifactServer::http(200, content.substr(0, 70'000), {}, content.size());
  });
  server.lingerMs = 1500;
  std::stop_source stop;
  // The stop is requested from inside the progress callback, so it comes once bytes have arrived.
  // The short body alone would lead to a retry; cancellation has to win, which the single request
  // below confirms.
  EXPECT_THROW(downloader().downloadComponent(
                   release, file, [&](int64_t, std::optional<int64_t>) { stop.request_stop(); }, stop.get_token()),
               CancellationError);
  EXPECT_GT(fs::file_size(file), 0u);
  // What was written stays on disk as a true beginning of the content, ready for a later resume.
  EXPECT_EQ(readFile(file), content.substr(0, fs::file_size(file)));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ResumableDownload, TheStallRuleHoldsOnTheRealClock) {
  // The only test on real time: no back-off waits, a limit of a fraction of a second.
  server.setFallback([](const ArtifactServer::Request&) { return ArtifactServer::http(500, ""); });
  // Built by hand because downloader() is tied to the manual clock. The wait function does
  // nothing, so requests follow each other until 0.3 s have passed.
  RuntimeComponentDownloader real(RuntimeComponentClient(
      *net::URL::parse("http://service.invalid/"), tickets, std::make_shared<FixedTokens>(),
      std::make_shared<FixedIdentity>(), [] { return RuntimeComponentAppIdentity{"1.0", "1"}; }, 0.3,
      [] { return std::chrono::system_clock::now(); }, [](async::Seconds, std::stop_token) {}));
  // Tickets must count from the same clock as the downloader, or their expiry would be judged
  // against another time.
  tickets->now = [] { return std::chrono::system_clock::now(); };
  const auto start = std::chrono::steady_clock::now();
  try {
    real.downloadComponent(release, file, {});
    FAIL() << "expected a stall failure";
  } catch (const RuntimeComponentStoreError& e) {
    // The limit of 0.3 s is printed in whole seconds as 0. The number of attempts depends on the
    // machine, so only the text around it is compared.
    EXPECT_EQ(e.text().rfind("dxvk: no progress for 0 s after ", 0), 0u) << e.text();
    EXPECT_NE(e.text().find("(HTTP 500)"), std::string::npos);
  }
  // Measured on the steady clock from before the call, this shows that the limit was waited out
  // and not cut short.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_GE(server.requests().size(), 2u);
}

// Proxy settings as libcurl reads them from the environment, replaced for one scope.
class ScopedProxyEnvironment {
 public:
  explicit ScopedProxyEnvironment(const std::string& httpsProxy) {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("https_proxy", httpsProxy.c_str(), 1);
  }
  // Sets back each variable, and removes those that were not there before: unset and empty are
  // kept apart by the optional.
  ~ScopedProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Through an HTTPS proxy the tunnel's "200 Connection established" comes before the
// artifact's own answer; it must not be taken for a server that ignored the range.
TEST_F(ResumableDownload, AResumeThroughAnHTTPSProxyKeepsThePartialFile) {
  TempDir tls;
  const auto identity = kelmar::testing::TestTLSIdentity::create(tls.path());
  ArtifactServer secure(identity);
  secure.setFallback(serving(content));
  kelmar::testing::ConnectProxy proxy;
  // Must be in place before the first transfer, and lasts until the end of the test, so that all
  // three transfers use the proxy.
  ScopedProxyEnvironment environment(proxy.url());
  tickets->artifactURL = secure.url("/artifacts/dxvk.tar.gz");
  // Built by hand so that the session can be given the test's certificate. The wait function just
  // records: any entry in sleeps means that a transfer was tried again.
  RuntimeComponentDownloader viaProxy(
      RuntimeComponentClient(*net::URL::parse("http://service.invalid/"), tickets, std::make_shared<FixedTokens>(),
                             std::make_shared<FixedIdentity>(), [] { return RuntimeComponentAppIdentity{"1.0", "1"}; },
                             300, [this] { return clock.now(); },
                             [this](async::Seconds s, std::stop_token) { sleeps.push_back(s.count()); }),
      RuntimeComponentSessionConfiguration{identity.certificate});

  // No partial file to speak of, a part, and all but the last byte. The last case asks for
  // "bytes=199999-" and gets one byte.
  for (const size_t kept : {size_t{0}, size_t{1000}, content.size() - 1}) {
    SCOPED_TRACE(kept);
    writeFile(file, content.substr(0, kept));
    const size_t before = secure.requests().size();
    viaProxy.downloadComponent(release, file, {});
    EXPECT_EQ(readFile(file), content);
    auto requests = secure.requests();
    // Had the proxy's 200 been taken for the artifact's answer, the partial file would have been
    // dropped. The one request with the expected range, and the correct file, show that it was
    // kept.
    ASSERT_EQ(requests.size(), before + 1) << "one transfer, no restart";
    EXPECT_EQ(requests.back().header("range"),
              kept ? std::optional<std::string>("bytes=" + std::to_string(kept) + "-") : std::nullopt);
  }
  EXPECT_TRUE(sleeps.empty());
  const auto tunnels = proxy.tunnels();
  ASSERT_EQ(tunnels.size(), 3u) << "every transfer went through the proxy";
  // The proxy notes the host and port it was asked to connect to, which must be those of the TLS
  // server.
  EXPECT_EQ(tunnels[0], "127.0.0.1:" + std::to_string(secure.port()));
}

// The store takes the digest from the bytes as the download writes them, not from a
// read-back; it is still the digest of the file's bytes, whatever the transfer did to
// the file: a resume after bytes already there, a restart when the server ignores the
// range or answers at the wrong start, a connection dropped and resumed.
TEST_F(ResumableDownload, TheStoreDigestsTheFileItsDownloadWrote) {
  release.checksumSHA256 = kelmar::Sha256::hexOf(content);
  const std::string cr = "bytes 0-" + std::to_string(content.size() - 1) + "/" + std::to_string(content.size());
  struct Case {
    const char* name;
    std::string existing;  // in the partial file before the call
    std::optional<std::string> firstAnswer;
    // Marks the case in which the download itself succeeds and the digest check must fail.
    bool wrongBytes = false;
  } cases[] = {
      {"fresh", "", std::nullopt},
      {"resumed", content.substr(0, 1000), std::nullopt},
      {"200 to a range request", content.substr(0, 1000), ArtifactServer::http(200, content)},
      {"206 at the wrong start", content.substr(0, 1000), ArtifactServer::http(206, content, {{"Content-Range", cr}})},
      {"dropped and resumed", "", ArtifactServer::http(200, content.substr(0, 70'000), {}, content.size())},
      // Bytes already there that the server never sends again are part of the digest.
      {"resumed after wrong bytes", std::string(1000, '!'), std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a new store and downloader, so no digest state carries over from the one
    // before.
    RuntimeComponentStore store(std::make_shared<RuntimeComponentDownloader>(downloader()), dir / "cache",
                                dir / "component-lock.json");
    const auto item = store.inspectCache(release);
    // Asks the store where it keeps the partial file, then puts the case's bytes there as an
    // interrupted run would have. The directory has to be made here because the store has not
    // written anything yet.
    const fs::path partial = RuntimeComponentStore::partialDownloadURL(item);
    fs::create_directories(partial.parent_path());
    if (!c.existing.empty()) writeFile(partial, c.existing);
    if (c.firstAnswer) server.enqueue([answer = *c.firstAnswer](const ArtifactServer::Request&) { return answer; });
    std::vector<RuntimeComponentUpdatePhase> phases;
    try {
      const fs::path placed = store.downloadToCache(item, 1, 1, 1, 1, 0, release.sizeBytes,
                                                    [&](const RuntimeComponentUpdateProgress& p) { phases.push_back(p.phase); });
      EXPECT_FALSE(c.wrongBytes) << "a file of wrong bytes was taken";
      EXPECT_EQ(readFile(placed), content);
    } catch (const RuntimeComponentStoreError& e) {
      ASSERT_TRUE(c.wrongBytes) << e.text();
      // The resume keeps the 1000 '!' bytes and appends the content from byte 1000 on. The file
      // has the right size of 200000 bytes, so nothing but the digest can reveal the mistake, and
      // the error must name the digest of exactly these bytes.
      std::string onDisk = c.existing + content.substr(c.existing.size());
      EXPECT_EQ(e, RuntimeComponentStoreError::checksumMismatch("dxvk", release.checksumSHA256,
                                                                kelmar::Sha256::hexOf(onDisk)));
      EXPECT_FALSE(fs::exists(item.targetURL));
    }
    // Holds for both outcomes. Keeping a wrong partial file would make every later call resume
    // from the same wrong bytes.
    EXPECT_FALSE(fs::exists(partial)) << "placed, or deleted as wrong";
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), RuntimeComponentUpdatePhase::verifying);
    // Clears the placed file, so the next case starts from an empty cache.
    fs::remove_all(dir / "cache");
  }
}

}  // namespace
}  // namespace kelmar::components
