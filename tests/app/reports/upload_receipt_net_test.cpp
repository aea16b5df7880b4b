// Sending the report under review to the loopback stand-in of the upload service
// through the real upload client and service transport: an accepted upload recorded
// exactly once, also when the application ended before it was recorded; the service's
// privacy refusal with its labels; an HTTP failure; no token; and a send whose task
// never ran or was cancelled, which must still leave the uploading phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "async/MainThread.h"
#include "account/AccessTokenProviding.h"
#include "account/NetTestSupport.h"
#include "account/ServiceHTTPTransport.h"
#include "app/reports/review_test_support.h"
#include "base/CancellationError.h"
#include "components/DeviceIdentity.h"
#include "net/URLSession.h"
#include "support/DiagnosticsUploadService.h"
#include "support/LoopbackServer.h"

namespace kelmar::app::reports {
namespace {

using diagnostics::FailureReportPhase;
using nlohmann::json;
using testing::ReportSpec;
using testing::ReviewFixture;
using kelmar::testing::DiagnosticsUploadService;

const std::string kSession = "6D1B2A7E-0000-4000-8000-00000000000A";

// Plays the three outcomes of asking for a token: a token, none when signed out, and a
// cancellation. The call comes from the send's thread while the test reads the count, hence the
// atomic. The other two members are plain and have to be set before a send starts.
class FakeTokens : public account::AccessTokenProviding {
 public:
  std::optional<std::string> accessToken(async::WallTime, std::stop_token) override {
    // Counted before the possible throw, so a cancelled request counts as a call too.
    ++calls;
    if (throwCancellation) throw CancellationError();
    return token;
  }
  std::optional<std::string> token = "access-token-1";
  bool throwCancellation = false;
  std::atomic<int> calls{0};
};

// Counts how often the device identity is asked for, so a test can show that a send stopped before
// that step.
class FakeIdentity : public components::DeviceIdentityProviding {
 public:
  components::DeviceIdentity currentIdentity(std::stop_token) override {
    ++calls;
    return {"device-hash-1"};
  }
  std::atomic<int> calls{0};
};

// Runs the real review, upload client and transport against the loopback server and replaces only
// the token and identity providers. The server is declared before the service that is built on it.
// Each send gets a thread in workers_, and answers take effect only when the test drains the main
// thread.
class UploadReceiptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.start();
    // The server has to be started first, since its base URL is read here and again in services().
    account::test::pointServiceAt(server_.baseURL());
    reactions_.announceUpdateRequired = [] {};
    reactions_.recheckServedProject = [] {};
  }
  // Covers a test that leaves early through an ASSERT: destroying a thread that is still joinable
  // ends the whole process. Threads already joined stay in the list, hence the check.
  void TearDown() override {
    for (auto& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  // Builds a new client on each call but shares the token and identity fakes, so their counts add
  // up over all reviews of a test.
  FailureReportReview::Services services() {
    FailureReportReview::Services s;
    const auto& package = fixture_.package();
    // The redactor factory holds copies of the home and user names rather than the package
    // reference, so it doesn't depend on this function's locals when the send uses it later.
    s.uploadClient = std::make_shared<diagnosticsupload::DiagnosticsUploadClient>(
        *net::URL::parse(server_.baseURL()),
        std::make_shared<account::ServiceHTTPTransport>(net::URLSession::shared(), reactions_),
        [home = package.home, user = package.user] { return diagnostics::DiagnosticsRedactor(home, user); });
    s.tokenProvider = tokens_;
    s.deviceIdentityProvider = identity_;
    // A thread of the test's own, joined before the main thread runs the answer.
    s.runInBackground = [this](std::function<void()> job) { workers_.emplace_back(std::move(job)); };
    return s;
  }

  // Lets the send's worker finish and runs what it posted.
  void finishSend() {
    // Joining comes first. Only when the worker has ended is everything it posts in the queue;
    // draining earlier could find the queue empty and miss the answer.
    for (auto& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
    while (kelmar::testing::testMainThread().drain() > 0) {
    }
  }

  // A review with `report` selected.
  std::unique_ptr<FailureReportReview> reviewing(const Report& report) {
    auto review = fixture_.makeReview(services());
    review->reloadPendingFailureReport(false);
    // The selection's result is checked here, so a report that couldn't be selected fails at this
    // point and not as a puzzling phase later.
    EXPECT_TRUE(review->changePresentation([&](ReportPresentation& p) { return p.select(report); }));
    return review;
  }

  kelmar::testing::LoopbackServer server_;
  DiagnosticsUploadService service_{server_};
  account::ServiceStatusReactions reactions_;
  ReviewFixture fixture_;
  std::shared_ptr<FakeTokens> tokens_ = std::make_shared<FakeTokens>();
  std::shared_ptr<FakeIdentity> identity_ = std::make_shared<FakeIdentity>();
  std::vector<std::thread> workers_;
};

// Sends one report twice. The first answer is lost with the review, so the report stays pending;
// the second send is recorded, and one receipt and one dedupe key remain.
TEST_F(UploadReceiptTest, AnAcceptedUploadIsRecordedOnceAcrossARestartBeforeItWasRecorded) {
  const Report report = fixture_.addReport({kSession, 620});
  service_.script(201, {{"report", DiagnosticsUploadService::receipt("remote-1")}});
  {
    auto review = reviewing(report);
    review->uploadPendingFailureReport(report.id);
    // Joined without draining, unlike finishSend(): the request has been answered, but the step
    // that would record it is still waiting in the queue.
    for (auto& worker : workers_) worker.join();
    // The application ends with the service's answer posted but not yet handled.
    review.reset();
    // The gateway is made anew before the drain, so the waiting answer runs after its review has
    // gone. It must not write a receipt or remove the report.
    fixture_.gateway().make();
    while (kelmar::testing::testMainThread().drain() > 0) {
    }
  }
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_FALSE(fixture_.store()->hasUploadReceipt("remote-1"));
  EXPECT_EQ(fixture_.pendingIDs(), std::vector<std::string>{report.id});

  auto review = reviewing(report);
  review->uploadPendingFailureReport(report.id);
  finishSend();

  // The service answered the repeated idempotency key with the first receipt.
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The review was destroyed between the two sends, so the key can't have lived in it alone. A new
  // key on the second send would look like a different upload to the service.
  EXPECT_EQ(json::parse(requests[0].body)["uploadIdempotencyKey"], json::parse(requests[1].body)["uploadIdempotencyKey"]);
  EXPECT_EQ(review->reportPresentation().phase,
            (FailureReportPhase{FailureReportPhase::Accepted{report.id, "remote-1"}}));
  // Acceptance leaves the receipt and the dedupe key in the store, and removes both the pending
  // entry and the package on disk.
  EXPECT_TRUE(fixture_.store()->hasUploadReceipt("remote-1"));
  EXPECT_EQ(fixture_.store()->uploadedDedupeKeys(), std::set<std::string>{report.dedupeKey});
  EXPECT_TRUE(fixture_.pendingIDs().empty());
  EXPECT_FALSE(std::filesystem::exists(report.packageURL()));
  // Nothing private of the package reached the service.
  for (const auto& secret : {fixture_.package().home, fixture_.package().email, fixture_.package().token}) {
    EXPECT_EQ(requests[1].body.find(secret), std::string::npos) << secret;
  }

  // Closing settles once more without writing and goes back to rest.
  const int version = fixture_.model().state().diagnosticsReportStateVersion();
  EXPECT_TRUE(review->closeFailureReport(report.id, FailureReportCloseIntent::later));
  EXPECT_EQ(review->reportPresentation().phase, FailureReportPhase{});
  // Closing raises the state version by exactly one, while the number of uploaded keys stays the
  // same.
  EXPECT_EQ(fixture_.model().state().diagnosticsReportStateVersion(), version + 1);
  EXPECT_EQ(fixture_.store()->uploadedDedupeKeys().size(), 1u);
}

// The HTTP status decides the outcome: a 422 is a refusal even when its receipt says "Accepted",
// as in the second case. The blank message of the 503 counts as none, so the general sentence with
// the code is used.
TEST_F(UploadReceiptTest, TheServicesAnswersBecomeThePhaseAndItsText) {
  const struct {
    const char* name;
    int status;
    json body;
    FailureReportPhase::Value phase;
  } cases[] = {
      {"refused with findings", 422,
       {{"report", DiagnosticsUploadService::receipt("remote-2", "blocked",
                                                     json::array({{{"rule", "email"}, {"count", 2}},
                                                                  {{"rule", "uuid"}, {"count", 1}}}))}},
       FailureReportPhase::Rejected{"", "The privacy check blocked this upload because private identifiers were still "
                                        "present: email x2, identifier x1."}},
      {"refused without findings", 422, {{"report", DiagnosticsUploadService::receipt("remote-3", "Accepted")}},
       FailureReportPhase::Rejected{"", "The privacy check blocked this upload. Recreate the support report and try "
                                        "again."}},
      {"busy", 503, {{"error", {{"message", " "}}}},
       FailureReportPhase::Failed{"", "Could not send support report. HTTP 503."}},
  };
  for (const auto& c : cases) {
    const Report report = fixture_.addReport({std::nullopt, 620 + static_cast<std::uint64_t>(c.status)});
    service_.script(c.status, c.body);
    auto review = reviewing(report);
    review->uploadPendingFailureReport(report.id);
    finishSend();
    // The table leaves the report id empty because the report is added only inside the loop.
    // Whichever alternative the expected phase holds gets the id here.
    FailureReportPhase::Value expected = c.phase;
    if (auto* rejected = std::get_if<FailureReportPhase::Rejected>(&expected)) rejected->reportID = report.id;
    if (auto* failed = std::get_if<FailureReportPhase::Failed>(&expected)) failed->reportID = report.id;
    EXPECT_EQ(review->reportPresentation().phase, FailureReportPhase{expected}) << c.name;
    const auto pending = fixture_.pendingIDs();
    // Looked up rather than compared as a whole list, because refused and failed reports of
    // earlier cases stay pending in the shared fixture.
    EXPECT_NE(std::find(pending.begin(), pending.end(), report.id), pending.end()) << c.name;
    review.reset();
  }
  // None of the three answers may mark a report as uploaded, or it would be taken for one already
  // sent.
  EXPECT_TRUE(fixture_.store()->uploadedDedupeKeys().empty());
}

TEST_F(UploadReceiptTest, SignedOutFailsBeforeTheIdentityOrTheServiceIsAsked) {
  const Report report = fixture_.addReport({kSession, 620});
  // Without a token the send stops at its first step, before the device identity is read and
  // before a request is made.
  tokens_->token.reset();
  auto review = reviewing(report);
  review->uploadPendingFailureReport(report.id);
  review->uploadPendingFailureReport(report.id);  // a second press while the first runs
  finishSend();
  // One call for two presses: the second finds the report already uploading and starts nothing.
  EXPECT_EQ(tokens_->calls.load(), 1);
  EXPECT_EQ(identity_->calls.load(), 0);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ(review->reportPresentation().phase,
            (FailureReportPhase{
                FailureReportPhase::Failed{report.id, "Sign in again before sending this support report."}}));
}

// The last field of the spec marks the report as that of a protected game, and the refusal comes
// before the token is asked for.
TEST_F(UploadReceiptTest, AProtectedGamesReportIsRefusedWithoutAnyCall) {
  const Report report = fixture_.addReport({kSession, 620, {}, 0, true});
  auto review = reviewing(report);
  review->uploadPendingFailureReport(report.id);
  // An id that matches no report has to be ignored. The phase checked below is still the one set
  // by the call before.
  review->uploadPendingFailureReport("00000000-0000-4000-8000-000000000000");
  finishSend();
  // No job was ever handed to the background, so the refusal is decided on the calling thread.
  EXPECT_TRUE(workers_.empty());
  EXPECT_EQ(tokens_->calls.load(), 0);
  EXPECT_EQ(review->reportPresentation().phase,
            (FailureReportPhase{
                FailureReportPhase::Failed{report.id, "Diagnostic reports aren't sent for games with anti-cheat."}}));
}

// A send must end the uploading phase even if its job never gets to report a result. Otherwise the
// report would stay stuck and could not be sent again.
TEST_F(UploadReceiptTest, ASendThatNeverRanOrWasCancelledLeavesTheUploadingPhase) {
  const struct {
    const char* name;
    bool dropJob;
    bool cancelToken;
  } cases[] = {
      {"task dropped unrun", true, false},
      {"task cancelled", false, true},
  };
  for (const auto& c : cases) {
    const Report report = fixture_.addReport({std::nullopt, 700});
    tokens_->throwCancellation = c.cancelToken;
    auto services = this->services();
    // Clearing the function destroys the job and what it captured without running it. The review
    // has to learn of the failed send from that destruction alone.
    if (c.dropJob) services.runInBackground = [](std::function<void()> job) { job = nullptr; };
    auto review = fixture_.makeReview(std::move(services));
    review->reloadPendingFailureReport(false);
    review->changePresentation([&](ReportPresentation& p) { p.select(report); });
    review->uploadPendingFailureReport(report.id);
    // This holds for the dropped job as well, although it is already destroyed by now: the failure
    // arrives as a posted step and shows only after the drain in finishSend().
    ASSERT_TRUE(review->reportPresentation().phase.uploading()) << c.name;
    finishSend();
    const auto* failed = std::get_if<FailureReportPhase::Failed>(&review->reportPresentation().phase.value);
    ASSERT_NE(failed, nullptr) << c.name;
    EXPECT_EQ(failed->reportID, report.id) << c.name;
    // Both cases end with the text of a cancellation, so a job dropped unrun reads the same as one
    // that was cancelled.
    EXPECT_EQ(failed->message, localizedDescription(std::make_exception_ptr(CancellationError()))) << c.name;
    // The same report may be sent again.
    EXPECT_TRUE(review->changePresentation([&](ReportPresentation& p) { return p.beginUpload(report.id, 0); }));
    review.reset();
  }
  // Neither way of ending reached the service; the cancellation came while the token was being
  // asked for.
  EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
}  // namespace kelmar::app::reports
