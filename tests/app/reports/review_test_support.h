#pragma once
// A gateway model over fakes with a real pending report store in a temporary folder,
// and reports whose package folders exist there, for the review, send and close tests.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

#include "app/gateway/gateway_fixture.h"
#include "app/reports/FailureReportReview.h"
#include "app/reports/SteamDiagnosticsSessions.h"
#include "base/Uuid.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "platform/Workspace.h"
#include "reports/DiagnosticsFailureReportStore.h"
#include "support/DiagnosticsUploadPackageFixture.h"
#include "support/TestSupport.h"

namespace kelmar::app::reports::testing {

// Tests fill this by position, as in {session, 620, trigger, 0, true}, so the order of the fields
// matters to them.
struct ReportSpec {
  std::optional<std::string> session;
  // When empty, the report names no game at all.
  std::optional<std::uint64_t> appID;
  ::kelmar::reports::DiagnosticsFailureReportTrigger trigger =
      ::kelmar::reports::DiagnosticsFailureReportTrigger::steamLaunchTimeout;
  int minute = 0;  // creation time, minutes after the base date
  std::optional<bool> protectedStartupBlocker;
};

class ReviewFixture {
 public:
  // Uses temp_ and packagesRoot(), which works because temp_ is declared before store_.
  ReviewFixture() : store_(std::make_shared<::kelmar::reports::DiagnosticsFailureReportStore>(
                        temp_.path() / "diagnostics/pending-failure-reports.json", packagesRoot())) {}

  std::filesystem::path packagesRoot() const { return temp_.path() / "diagnostics/packages"; }
  std::shared_ptr<::kelmar::reports::DiagnosticsFailureReportStore> store() const { return store_; }
  gateway::testing::GatewayFixture& gateway() { return gateway_; }
  gateway::RuntimeGatewayModel& model() { return gateway_.model(); }

  // A pending report saved to the store, with a package folder holding the upload
  // fixture's files.
  Report addReport(const ReportSpec& spec) {
    Report report;
    // Fresh ids each time, so the same spec can be added twice and gives two separate reports.
    report.id = Uuid::random();
    report.uploadIdempotencyKey = Uuid::random();
    // Minute 2 gives 1,780,000,120 seconds, two minutes after the base; reports with equal minutes
    // share a creation time.
    report.createdAt = ::kelmar::reports::Date(std::chrono::seconds(1'780'000'000 + 60 * spec.minute));
    report.trigger = spec.trigger;
    // Holds the report's random id, so no two added reports share a dedupe key.
    report.dedupeKey = "launch:" + report.id;
    report.title = "Report " + std::to_string(spec.minute);
    report.steamSessionID = spec.session;
    report.protectedStartupBlocker = spec.protectedStartupBlocker;
    if (spec.appID) {
      ::kelmar::reports::DiagnosticsFailureReportGame game;
      game.steamAppID = *spec.appID;
      game.title = "Game " + std::to_string(*spec.appID);
      game.startedAt = report.createdAt;
      game.source = ::kelmar::reports::DiagnosticsFailureReportGame::Source::steamRun;
      report.game = game;
    }
    const auto folder = packagesRoot() / ("KelmarDiagnostics-" + report.id);
    // Written before the save, so the record never points at a folder that is not there yet.
    package_.write(folder);
    report.packagePath = folder.string();
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(store_->savePendingReport(report));
    return report;
  }

  // The store is always the fixture's, even if the caller set one; defaults and clock are filled
  // in only when left null. They point into the fixture, so the review must be destroyed before
  // it.
  std::unique_ptr<FailureReportReview> makeReview(FailureReportReview::Services services = {}) {
    services.store = store_;
    if (!services.defaults) services.defaults = &gateway_.defaults();
    if (!services.clock) services.clock = &gateway_.clock();
    auto review = std::make_unique<FailureReportReview>(model(), std::move(services));
    review->installInto(model());
    return review;
  }

  std::vector<std::string> pendingIDs() {
    std::vector<std::string> ids;
    // Loads from the store on each call, so the list shows deletions made since the last one.
    for (const auto& report : store_->loadPendingReports()) ids.push_back(report.id);
    return ids;
  }

  const kelmar::testing::DiagnosticsUploadPackageFixture& package() const { return package_; }

 private:
  // First in, last out: the folder outlives the store that writes to it.
  kelmar::testing::TempDir temp_;
  gateway::testing::GatewayFixture gateway_;
  kelmar::testing::DiagnosticsUploadPackageFixture package_;
  std::shared_ptr<::kelmar::reports::DiagnosticsFailureReportStore> store_;
};

// Diagnostics sessions over the fixture's clock and bottle that do their work at once,
// with no request services to stop and no run history.
inline void immediateSessions(SteamDiagnosticsSessions::Services& s, ReviewFixture& f) {
  s.clock = &f.gateway().clock();
  s.steamPrefixURL = f.gateway().bottle();
  s.stopRequestServices = [] {};
  // Both calls happen on the caller's thread, so the result is in place when runInBackground
  // returns.
  s.runInBackground = [](std::function<void()> work, std::function<void()> done) {
    work();
    done();
  };
  // Ignores the length of the delay and goes straight to the next step.
  s.delay = [](async::Seconds, std::function<void()> next) { next(); };
  s.closeWineMetalGLRecovery = [](const std::string&, std::chrono::system_clock::time_point) {};
  s.refreshRunHistory = [](const auto&, auto) { return std::vector<history::LocalCompatibilityRunRecord>{}; };
}

// Records the folders the file manager was asked to show.
class StandInWorkspace : public platform::Workspace {
 public:
  bool openURL(const std::string&) override { return false; }
  void openApplication(const std::filesystem::path&, const OpenConfiguration&, OpenCompletion completion) override {
    // Reports success at once, without an error; the completion may be empty.
    if (completion) completion(nullptr);
  }
  bool revealInFileManager(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    revealed_.push_back(path);
    changed_.notify_all();
    return true;
  }
  std::vector<std::filesystem::path> waitForReveals(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The count is checked before sleeping, so a reveal that came earlier is not missed. After 30
    // seconds the list is returned as it stands, and the caller's comparison then fails.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return revealed_.size() >= count; });
    return revealed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::filesystem::path> revealed_;
};

}  // namespace kelmar::app::reports::testing
