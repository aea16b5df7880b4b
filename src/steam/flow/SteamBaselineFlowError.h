#pragma once
// The failures of the Steam start flow, with their user-facing texts.
#include <cstdint>
#include <string>
#include <vector>

#include "base/Error.h"

namespace kelmar::steam {

class SteamBaselineFlowError : public Error {
 public:
  enum class Case {
    runtimeMissing,
    prefixRepairFailed,
    prefixInitializationFailed,
    installerFailedInIncompletePrefix,
    prefixIncomplete,
    // The host executes 64-bit code only: no bottle, however often rebuilt, can run
    // Windows Steam there.
    hostCannotRun32BitCode,
  };
  static constexpr std::string_view domain = "Kelmar.SteamBaselineFlowError";

  static SteamBaselineFlowError runtimeMissing(std::vector<std::string> searched);
  static SteamBaselineFlowError prefixRepairFailed(int32_t status);
  static SteamBaselineFlowError prefixInitializationFailed(int32_t status);
  static SteamBaselineFlowError installerFailedInIncompletePrefix(int32_t status);
  static SteamBaselineFlowError prefixIncomplete();
  static SteamBaselineFlowError hostCannotRun32BitCode();

  Case kase() const { return case_; }
  const std::vector<std::string>& searched() const { return searched_; }
  int32_t status() const { return status_; }
  // Every case but runtimeMissing and hostCannotRun32BitCode.
  bool isPrefixFailure() const { return case_ != Case::runtimeMissing && case_ != Case::hostCannotRun32BitCode; }
  // Looked up in the interface language at call time, except the installer's own text.
  std::string description() const override;
  std::string errorDescription() const { return description(); }
  bool operator==(const SteamBaselineFlowError& other) const {
    return case_ == other.case_ && searched_ == other.searched_ && status_ == other.status_;
  }

 private:
  SteamBaselineFlowError(Case c, std::vector<std::string> searched, int32_t status);
  Case case_;
  std::vector<std::string> searched_;
  int32_t status_ = 0;
};

}  // namespace kelmar::steam
