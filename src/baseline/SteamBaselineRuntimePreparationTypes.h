#pragma once
// What a runtime preparation hands its callers: the errors that end it with a message
// for the user, its result, and the progress the prepare script reports.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Error.h"
#include "baseline/SteamBaselineRuntime.h"
#include "localization/L10n.h"

namespace kelmar::baseline {

class SteamBaselineRuntimePreparationError : public Error {
 public:
  enum class Case {
    prepareScriptMissing = 1,
    prepareFailed = 2,
    preparedRuntimeNotFound = 3,
    runtimeUpdateRequiresStoppedSteam = 4,
  };

  static SteamBaselineRuntimePreparationError prepareScriptMissing(std::vector<std::string> searched);
  static SteamBaselineRuntimePreparationError prepareFailed(int32_t exitCode, std::filesystem::path logURL);
  static SteamBaselineRuntimePreparationError preparedRuntimeNotFound(std::vector<std::string> searched,
                                                                      std::filesystem::path logURL);
  // The root is for callers; the text does not show it.
  static SteamBaselineRuntimePreparationError runtimeUpdateRequiresStoppedSteam(std::string runtimeRoot);

  Case kase() const { return case_; }
  const std::vector<std::string>& searched() const { return searched_; }
  int32_t exitCode() const { return exitCode_; }
  const std::filesystem::path& logURL() const { return logURL_; }
  const std::string& runtimeRoot() const { return runtimeRoot_; }

  std::string description() const override;
  bool operator==(const SteamBaselineRuntimePreparationError& other) const {
    return case_ == other.case_ && searched_ == other.searched_ && exitCode_ == other.exitCode_ &&
           logURL_ == other.logURL_ && runtimeRoot_ == other.runtimeRoot_;
  }

 private:
  explicit SteamBaselineRuntimePreparationError(Case c);
  Case case_;
  std::vector<std::string> searched_;
  int32_t exitCode_ = 0;
  std::filesystem::path logURL_;
  std::string runtimeRoot_;
};

struct SteamBaselineRuntimePreparationResult {
  SteamBaselineRuntime runtime;
  // Present when the prepare script ran; absent when an existing runtime was reused.
  std::optional<std::filesystem::path> logURL;
};

// As the script wrote it: no range check, the step may exceed the total.
struct SteamBaselineRuntimePreparationProgress {
  int64_t currentStep = 0;
  int64_t totalSteps = 0;
  std::string message;  // never empty

  // The preparation stage (0 to 3) the message belongs to, for the Home screen's stage
  // display: the labels the preparer and the prepare script report, as reported or as
  // the gateway shows them (through L10n), compared exactly; any other text is the last
  // stage.
  int stage() const {
    static constexpr std::pair<std::string_view, int> kStages[] = {
        {"Verifying local components", 0}, {"Checking components", 0},          {"Installing Steam runtime", 1},
        {"Building Steam runtime", 1},     {"Preparing runtime", 1},            {"Preparing Windows Steam setup", 1},
        {"Repairing existing runtime", 1}, {"Copying local components", 2},
    };
    for (const auto& [label, stage] : kStages) {
      if (message == label || message == localization::L10n::tr(label)) return stage;
    }
    return 3;
  }

  bool operator==(const SteamBaselineRuntimePreparationProgress&) const = default;
};

}  // namespace kelmar::baseline
