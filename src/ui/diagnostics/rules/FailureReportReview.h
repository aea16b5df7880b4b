#pragma once
// What the failure report review sheet says about one report and how it behaves in each
// upload state: the title and metadata line, the summary and "what happened" texts, the
// exit-code words, the status values, the state shown, its buttons and its keys. Pure
// functions of the report, the upload state and the protected-startup flag; texts are
// looked up unless said otherwise.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reports/DiagnosticsFailureReport.h"
#include "ui/design/KelmarIcons.h"
#include "ui/presentation/SteamGatewayModels.h"

namespace kelmar::ui::diagnostics {

struct FailureReportReview {
  reports::DiagnosticsFailureReport report;
  reports::DiagnosticsFailureReportUploadState::State uploadState;
  bool forceProtectedStartupBlocker = false;

  bool isProtectedStartupBlocker() const;
  std::string headerTitle() const;
  // `now` decides "Today"; the clock time is always 24-hour digits.
  std::string headerMeta(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
  std::string createdLabel(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
  std::string timeLabel() const;
  static std::string durationLabel(double seconds);
  std::string summaryText() const;
  std::string whatHappened() const;
  // An English key, not yet looked up.
  std::optional<std::string> relatedComponent() const;
  std::optional<reports::DiagnosticsFailureReportGame> gameResult() const;
  std::optional<std::int32_t> failedExitCode() const;
  static std::string exitCodeLabel(std::int32_t code);
  // An English key.
  static std::optional<std::string> exitCodeMeaning(std::int32_t code);
  // Word for word from the upload flow.
  std::optional<std::string> statusMessage() const;
  HealthState statusPillState() const;
  KelmarPrototypeIconKind statusIcon() const;

  // ---- The sheet -----------------------------------------------------------------
  enum class Body { sending, success, blocked, review };
  enum class Action { upload, later, revealPackage, done };
  enum class ButtonKind { primary, neutral, link };
  struct Button {
    std::string title;  // English key; the button looks it up
    ButtonKind kind = ButtonKind::primary;
    int minWidth = 0;
    bool enabled = true;
    Action action = Action::done;
    bool operator==(const Button&) const = default;
  };

  Body body() const;
  bool isAccepted() const;
  bool isBusy() const;
  bool showsReviewActions() const;
  bool showsHeader() const { return body() != Body::success; }
  bool showsOptOut() const { return report.game.has_value() && showsReviewActions(); }
  // Left to right; a flexible space stands before the first button but "Show in Files".
  std::vector<Button> footerButtons() const;
  // What Return and Escape do in the current state.
  std::optional<Action> returnAction(bool returnSendsReport) const;
  std::optional<Action> escapeAction() const;
  // The button the sheet gives the keyboard to when it opens: Return's, so Return does
  // what it would do without the focus, else Escape's (never one that sends unasked);
  // none in a state whose buttons are all disabled.
  std::optional<Action> focusAction(bool returnSendsReport) const;
  // The sending body's two lines.
  std::string sendingTitle() const;
  std::string sendingCounts() const;
  std::string successDetail() const;
};

}  // namespace kelmar::ui::diagnostics
