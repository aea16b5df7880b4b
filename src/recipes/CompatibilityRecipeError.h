#pragma once
// The recipe subsystem's own failures. They carry no user-facing text: callers log
// them and diagnostics record their labels.
#include <string>
#include <vector>

#include "base/Error.h"

namespace kelmar::recipes {

class CompatibilityRecipeError : public Error {
 public:
  enum class Code : long {
    launchOptionConflict,
    authenticationRequired,
    invalidResponse,
    invalidEnvelope,
    missingTrustedKey,
    invalidSignature,
    invalidDigest,
    invalidCatalog,
    catalogRollback,
    environmentMismatch,
    expired,
    steamRunning,
    environmentArchivePending,
    invalidManagedManifest,
    transactionRecoveryFailed,
  };
  static constexpr const char* kDomain = "Kelmar.CompatibilityRecipeError";

  explicit CompatibilityRecipeError(Code code, std::vector<std::string> arguments = {},
                                    std::exception_ptr underlying = nullptr);
  Code recipeCode() const { return code_; }
  // The launch-option arguments of launchOptionConflict.
  const std::vector<std::string>& arguments() const { return arguments_; }

  // The case name, without the arguments.
  std::string diagnosticsLabel() const;
  // A catalog is present but cannot be trusted: the recipes that ought to apply are unknown.
  bool leavesDesiredSetUnknown() const;
  bool abortsReconciliation() const;

  bool operator==(const CompatibilityRecipeError& other) const {
    return code_ == other.code_ && arguments_ == other.arguments_;
  }

 private:
  Code code_;
  std::vector<std::string> arguments_;
};

}  // namespace kelmar::recipes
