#pragma once
// The guarded state machine behind a failure report's review-and-send panel: which
// pending report is selected and what is happening to it. Every operation checks that
// the current phase allows the move and otherwise changes nothing, so a selection is
// never swapped while its package is prepared or its upload runs or is unrecorded, an
// upload begins only for the selected report, and answers for another report are
// ignored. A value on the main thread, with no locking of its own.
//
// `Report` is the pending report record: a value with equality and a text `id`.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelmar::diagnostics {

// What a failure report's sending shows: the report model's upload state, defined here
// beside the phases it is read from.
namespace FailureReportUploadState {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Preparing {
  bool operator==(const Preparing&) const = default;
};
struct Uploading {
  std::int64_t redactionReplacementCount = 0;
  std::int64_t secondPassCount = 0;  // of them, the places the upload's last check took
  bool operator==(const Uploading&) const = default;
};
struct Accepted {
  std::string localReportID;  // the report's id
  std::string remoteReportID;
  bool operator==(const Accepted&) const = default;
};
struct Rejected {
  std::string message;
  bool operator==(const Rejected&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
using State = std::variant<Idle, Preparing, Uploading, Accepted, Rejected, Failed>;
}  // namespace FailureReportUploadState

struct FailureReportPhase {
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Preparing {
    bool operator==(const Preparing&) const = default;
  };
  struct Uploading {
    std::string reportID;
    std::int64_t redactionReplacementCount = 0;
    std::int64_t secondPassCount = 0;
    bool operator==(const Uploading&) const = default;
  };
  struct Accepted {
    std::string reportID;
    std::string remoteReportID;
    bool operator==(const Accepted&) const = default;
  };
  struct Rejected {
    std::string reportID;
    std::string message;
    bool operator==(const Rejected&) const = default;
  };
  struct Failed {
    std::optional<std::string> reportID;
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  using Value = std::variant<Idle, Preparing, Uploading, Accepted, Rejected, Failed>;

  Value value = Idle{};
  bool operator==(const FailureReportPhase&) const = default;

  // Idle, rejected and failed: the selection may change and new work may begin.
  bool isResting() const {
    return std::holds_alternative<Idle>(value) || std::holds_alternative<Rejected>(value) ||
           std::holds_alternative<Failed>(value);
  }
  const Uploading* uploading() const { return std::get_if<Uploading>(&value); }

  // The upload state shown for this phase (an accepted upload names the local report).
  FailureReportUploadState::State uploadState() const {
    return std::visit(
        [](const auto& phase) -> FailureReportUploadState::State {
          using T = std::decay_t<decltype(phase)>;
          if constexpr (std::is_same_v<T, Idle>) return FailureReportUploadState::Idle{};
          else if constexpr (std::is_same_v<T, Preparing>) return FailureReportUploadState::Preparing{};
          else if constexpr (std::is_same_v<T, Uploading>) return FailureReportUploadState::Uploading{phase.redactionReplacementCount, phase.secondPassCount};
          else if constexpr (std::is_same_v<T, Accepted>) return FailureReportUploadState::Accepted{phase.reportID, phase.remoteReportID};
          else if constexpr (std::is_same_v<T, Rejected>) return FailureReportUploadState::Rejected{phase.message};
          else return FailureReportUploadState::Failed{phase.message};
        },
        value);
  }
};

template <class Report>
struct FailureReportPresentation {
  std::optional<Report> selected;
  FailureReportPhase phase;

  bool operator==(const FailureReportPresentation&) const = default;

  bool adopt(Report report) { return select(std::optional<Report>(std::move(report))); }

  bool select(std::optional<Report> report) {
    if (!phase.isResting()) return false;
    selected = std::move(report);
    phase = {FailureReportPhase::Idle{}};
    return true;
  }

  bool dismiss(std::optional<Report> selecting) { return select(std::move(selecting)); }

  bool beginPreparing() {
    if (!phase.isResting()) return false;
    phase = {FailureReportPhase::Preparing{}};
    return true;
  }

  // An absent report keeps the selection made before preparing began.
  bool finishPreparing(std::optional<Report> selecting) {
    if (!std::holds_alternative<FailureReportPhase::Preparing>(phase.value)) return false;
    if (selecting) selected = std::move(selecting);
    phase = {FailureReportPhase::Idle{}};
    return true;
  }

  // From idle, or as a retry after the same report was rejected or failed.
  bool beginUpload(const std::string& reportID, std::int64_t redactionReplacementCount) {
    if (!selected || selected->id != reportID) return false;
    const auto* rejected = std::get_if<FailureReportPhase::Rejected>(&phase.value);
    const auto* failed = std::get_if<FailureReportPhase::Failed>(&phase.value);
    const bool allowed = std::holds_alternative<FailureReportPhase::Idle>(phase.value) ||
                         (rejected && rejected->reportID == reportID) ||
                         (failed && failed->reportID && *failed->reportID == reportID);
    if (!allowed) return false;
    phase = {FailureReportPhase::Uploading{reportID, redactionReplacementCount}};
    return true;
  }

  void updateUploadProgress(const std::string& reportID, std::int64_t redactionReplacementCount,
                            std::int64_t secondPassCount = 0) {
    if (isUploading(reportID))
      phase = {FailureReportPhase::Uploading{reportID, redactionReplacementCount, secondPassCount}};
  }

  bool accept(const std::string& reportID, std::string remoteReportID) {
    if (!isUploading(reportID)) return false;
    phase = {FailureReportPhase::Accepted{reportID, std::move(remoteReportID)}};
    return true;
  }

  void rejectUpload(const std::string& reportID, std::string message) {
    if (isUploading(reportID)) phase = {FailureReportPhase::Rejected{reportID, std::move(message)}};
  }

  // The selection is not looked at: only the upload that runs may fail.
  void failUpload(const std::string& reportID, std::string message) {
    if (isUploading(reportID)) phase = {FailureReportPhase::Failed{reportID, std::move(message)}};
  }

  // Refused on this side before it started (a protected game's report).
  void refuseUpload(const std::string& reportID, std::string message) {
    if (selected && selected->id == reportID && phase.isResting())
      phase = {FailureReportPhase::Failed{reportID, std::move(message)}};
  }

  bool settleAccepted(bool ifRecorded) {
    if (!ifRecorded || !std::holds_alternative<FailureReportPhase::Accepted>(phase.value)) return false;
    phase = {FailureReportPhase::Idle{}};
    return true;
  }

  // (reportID, remoteReportID) while an accepted upload is not yet recorded.
  std::optional<std::pair<std::string, std::string>> unsettledReceipt() const {
    const auto* accepted = std::get_if<FailureReportPhase::Accepted>(&phase.value);
    if (!accepted) return std::nullopt;
    return std::make_pair(accepted->reportID, accepted->remoteReportID);
  }

 private:
  bool isUploading(const std::string& reportID) const {
    const auto* uploading = phase.uploading();
    return uploading && uploading->reportID == reportID;
  }
};

}  // namespace kelmar::diagnostics
