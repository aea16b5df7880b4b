// The failure report presentation's guarded transitions: what each phase allows, the
// retry of the same report, and answers for another report being ignored.
#include <gtest/gtest.h>

#include <functional>

#include "diagnostics/FailureReportPresentation.h"

namespace kelmar::diagnostics {
namespace {

// The smallest report these tests need. Operations name a report by its id string, and the
// defaulted equality compares both fields, so whole presentations can be compared with EXPECT_EQ.
struct Report {
  std::string id;
  std::string title;
  bool operator==(const Report&) const = default;
};

using Presentation = FailureReportPresentation<Report>;
using Phase = FailureReportPhase;

const Report kA{"A", "first"}, kB{"B", "second"};

// Builds a state directly instead of reaching it through transitions, so a case can start from a
// mismatch such as kA selected while the phase is a rejection of "B".
Presentation withPhase(std::optional<Report> selected, Phase::Value phase) { return {std::move(selected), {std::move(phase)}}; }

// An upload may start when the given id is the selected report's and the phase is either idle or a
// rejection or failure carrying that same id. A failure with no id therefore allows no retry, even
// for the selected report.
TEST(FailureReportPresentation, BeginUploadOnlyForTheSelectedReportAtRest) {
  struct Case {
    const char* name;
    Presentation before;
    std::string reportID;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"idle, selected", withPhase(kA, Phase::Idle{}), "A", true},
      {"nothing selected", withPhase(std::nullopt, Phase::Idle{}), "A", false},
      {"another report", withPhase(kA, Phase::Idle{}), "B", false},
      {"preparing", withPhase(kA, Phase::Preparing{}), "A", false},
      {"uploading the same", withPhase(kA, Phase::Uploading{"A", 1}), "A", false},
      {"accepted", withPhase(kA, Phase::Accepted{"A", "r"}), "A", false},
      {"rejected, retry", withPhase(kA, Phase::Rejected{"A", "m"}), "A", true},
      {"rejected another", withPhase(kA, Phase::Rejected{"B", "m"}), "A", false},
      {"failed, retry", withPhase(kA, Phase::Failed{"A", "m"}), "A", true},
      {"failed without id", withPhase(kA, Phase::Failed{std::nullopt, "m"}), "A", false},
  };
  for (const auto& c : cases) {
    auto p = c.before;
    EXPECT_EQ(p.beginUpload(c.reportID, 7), c.allowed) << c.name;
    // A permitted start replaces only the phase, which takes the id and the 7 passed in. A refused
    // one must leave the whole state equal to what it was, not merely return false.
    EXPECT_EQ(p, c.allowed ? withPhase(c.before.selected, Phase::Uploading{c.reportID, 7}) : c.before) << c.name;
  }
}

TEST(FailureReportPresentation, SelectionChangesOnlyAtRest) {
  struct Case {
    Phase::Value phase;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {Phase::Idle{}, true}, {Phase::Rejected{"A", "m"}, true}, {Phase::Failed{"A", "m"}, true},
      {Phase::Preparing{}, false}, {Phase::Uploading{"A", 1}, false}, {Phase::Accepted{"A", "r"}, false},
  };
  for (const auto& c : cases) {
    // The numbers pick adopt, select, dismiss and beginPreparing, in that order. Each runs on a
    // freshly built state, so one operation's effect can't reach the next.
    for (auto operation : {0, 1, 2, 3}) {
      auto p = withPhase(kA, c.phase);
      const auto before = p;
      const bool answered = operation == 0   ? p.adopt(kB)
                            : operation == 1 ? p.select(std::nullopt)
                            : operation == 2 ? p.dismiss(kB)
                                             : p.beginPreparing();
      EXPECT_EQ(answered, c.allowed) << operation;
      // Preparing keeps kA selected. The other three end idle, which drops an earlier rejection or
      // failure together with its message. The report given to dismiss ends up as the selection,
      // just as with adopt.
      if (!c.allowed) EXPECT_EQ(p, before) << operation;
      else if (operation == 3) EXPECT_EQ(p, withPhase(kA, Phase::Preparing{}));
      else EXPECT_EQ(p, withPhase(operation == 1 ? std::nullopt : std::optional<Report>(kB), Phase::Idle{})) << operation;
    }
  }
}

TEST(FailureReportPresentation, PreparingEndsOnlyByFinishing) {
  auto p = withPhase(kA, Phase::Idle{});
  // Finishing without a preparation under way is refused, and kB isn't taken as the selection.
  EXPECT_FALSE(p.finishPreparing(kB));
  ASSERT_TRUE(p.beginPreparing());
  EXPECT_FALSE(p.beginPreparing());
  EXPECT_TRUE(p.finishPreparing(std::nullopt));
  EXPECT_EQ(p, withPhase(kA, Phase::Idle{}));  // the earlier selection stays
  ASSERT_TRUE(p.beginPreparing());
  EXPECT_TRUE(p.finishPreparing(kB));
  EXPECT_EQ(p, withPhase(kB, Phase::Idle{}));
}

TEST(FailureReportPresentation, AnswersForAnotherReportAreIgnored) {
  auto p = withPhase(kA, Phase::Idle{});
  ASSERT_TRUE(p.beginUpload("A", 1));
  p.updateUploadProgress("B", 9);
  p.failUpload("B", "x");
  p.rejectUpload("B", "x");
  p.refuseUpload("A", "x");  // an upload runs
  EXPECT_FALSE(p.accept("B", "r"));
  // Comparing the whole state shows that the 9 sent for "B" did not overwrite the 1 recorded for
  // "A".
  EXPECT_EQ(p, withPhase(kA, Phase::Uploading{"A", 1}));
  p.updateUploadProgress("A", 5);
  EXPECT_EQ(p, withPhase(kA, Phase::Uploading{"A", 5}));

  // A failure of the upload that runs counts even when the selection is another one.
  auto q = withPhase(kB, Phase::Uploading{"A", 1});
  q.failUpload("A", "lost");
  // The failure is matched against the id in the uploading phase. The selection stays kB, and the
  // failure keeps the id "A".
  EXPECT_EQ(q, withPhase(kB, Phase::Failed{"A", "lost"}));

  // Outside uploading, progress changes nothing.
  auto idle = withPhase(kA, Phase::Idle{});
  idle.updateUploadProgress("A", 3);
  EXPECT_EQ(idle, withPhase(kA, Phase::Idle{}));
}

TEST(FailureReportPresentation, RejectRetryAndAnotherSelection) {
  auto p = withPhase(kA, Phase::Idle{});
  ASSERT_TRUE(p.beginUpload("A", 1));
  p.rejectUpload("A", "privacy");
  EXPECT_EQ(p, withPhase(kA, Phase::Rejected{"A", "privacy"}));
  // The retry runs on a copy, so p is still rejected when the next step selects another report.
  auto retry = p;
  EXPECT_TRUE(retry.beginUpload("A", 2));
  ASSERT_TRUE(p.select(kB));
  EXPECT_EQ(p, withPhase(kB, Phase::Idle{}));
  // Selecting kB cleared the rejection, so "A" is now refused because it is not selected, while
  // "B" can start from idle.
  EXPECT_FALSE(p.beginUpload("A", 1));
  EXPECT_TRUE(p.beginUpload("B", 1));
}

TEST(FailureReportPresentation, RefusalAndSettling) {
  auto p = withPhase(kA, Phase::Rejected{"B", "m"});
  p.refuseUpload("B", "no");  // not the selected report
  EXPECT_EQ(p, withPhase(kA, Phase::Rejected{"B", "m"}));
  // A refusal is checked against the selection, not against the id in the old rejection. It
  // replaces that rejection with a failure carrying "A", which is what lets the upload below
  // begin.
  p.refuseUpload("A", "anti-cheat");
  EXPECT_EQ(p, withPhase(kA, Phase::Failed{"A", "anti-cheat"}));

  ASSERT_TRUE(p.beginUpload("A", 1));
  EXPECT_EQ(p.unsettledReceipt(), std::nullopt);
  ASSERT_TRUE(p.accept("A", "remote-1"));
  // The receipt pairs the local report id with the remote one. It exists once the upload is
  // accepted, and the selection is locked until it is settled.
  EXPECT_EQ(p.unsettledReceipt(), std::make_pair(std::string("A"), std::string("remote-1")));
  EXPECT_FALSE(p.select(kB));
  // Settling with false returns false and keeps the accepted phase, so the receipt is still there
  // for a later attempt. Settling with true returns to idle, after which there is nothing left to
  // settle.
  EXPECT_FALSE(p.settleAccepted(false));
  EXPECT_EQ(p.unsettledReceipt(), std::make_pair(std::string("A"), std::string("remote-1")));
  EXPECT_TRUE(p.settleAccepted(true));
  EXPECT_EQ(p, withPhase(kA, Phase::Idle{}));
  EXPECT_FALSE(p.settleAccepted(true));
}

// What the panel shows while a report is prepared, sent, refused, retried and settled:
// each step's upload state, read from the phase the operation left.
TEST(FailureReportPresentation, EachStepShowsItsUploadState) {
  namespace Upload = FailureReportUploadState;
  Presentation p;
  // The steps share one presentation and depend on their order: "retried" works only because
  // "rejected" left the phase carrying "A". The operations' return values are dropped, so a
  // refused transition shows up as a wrong upload state.
  const struct {
    const char* step;
    std::function<void(Presentation&)> operation;
    Upload::State shown;
  } steps[] = {
      {"created", [](Presentation&) {}, Upload::Idle{}},
      {"preparing", [](Presentation& q) { q.beginPreparing(); }, Upload::Preparing{}},
      {"prepared", [](Presentation& q) { q.finishPreparing(kA); }, Upload::Idle{}},
      {"uploading", [](Presentation& q) { q.beginUpload("A", 3); }, Upload::Uploading{3}},
      {"progress", [](Presentation& q) { q.updateUploadProgress("A", 9); }, Upload::Uploading{9}},
      {"rejected", [](Presentation& q) { q.rejectUpload("A", "blocked"); }, Upload::Rejected{"blocked"}},
      {"retried", [](Presentation& q) { q.beginUpload("A", 9); }, Upload::Uploading{9}},
      {"failed", [](Presentation& q) { q.failUpload("A", "offline"); }, Upload::Failed{"offline"}},
      {"refused", [](Presentation& q) { q.refuseUpload("A", "protected"); }, Upload::Failed{"protected"}},
      {"sent again", [](Presentation& q) { q.beginUpload("A", 2); }, Upload::Uploading{2}},
      {"accepted", [](Presentation& q) { q.accept("A", "remote-7"); }, Upload::Accepted{"A", "remote-7"}},
      {"settled", [](Presentation& q) { q.settleAccepted(true); }, Upload::Idle{}},
  };
  for (const auto& step : steps) {
    step.operation(p);
    EXPECT_EQ(p.phase.uploadState(), step.shown) << step.step;
  }
}

}  // namespace
}  // namespace kelmar::diagnostics
