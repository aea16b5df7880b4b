/*
 * Gives each recipe failure a text label and sorts the codes into two groups that callers branch
 * on. The constructor builds the message from the label, while the arguments stay out of it and
 * are read separately.
 */
#include "recipes/CompatibilityRecipeError.h"

#include <array>

namespace kelmar::recipes {

namespace {
// Indexed by the value of Code, so the order must match the enum: steamRunning is 11 and finds the
// twelfth label. A code past the end makes at() throw std::out_of_range while the error is being
// built.
constexpr std::array<const char*, 15> kLabels{
    "launchOptionConflict", "authenticationRequired", "invalidResponse", "invalidEnvelope", "missingTrustedKey",
    "invalidSignature",     "invalidDigest",          "invalidCatalog",  "catalogRollback", "environmentMismatch",
    "expired",              "steamRunning",           "environmentArchivePending", "invalidManagedManifest",
    "transactionRecoveryFailed"};

std::string label(CompatibilityRecipeError::Code code) { return kLabels.at(static_cast<size_t>(code)); }
}  // namespace

CompatibilityRecipeError::CompatibilityRecipeError(Code code, std::vector<std::string> arguments,
                                                   std::exception_ptr underlying)
    : Error(kDomain, static_cast<long>(code), "Compatibility recipe error: " + label(code), std::move(underlying)),
      code_(code),
      arguments_(std::move(arguments)) {}

std::string CompatibilityRecipeError::diagnosticsLabel() const { return label(code_); }

bool CompatibilityRecipeError::leavesDesiredSetUnknown() const {
  switch (code_) {
    case Code::invalidEnvelope:
    case Code::missingTrustedKey:
    case Code::invalidSignature:
    case Code::invalidDigest:
    case Code::invalidCatalog:
    case Code::catalogRollback:
    case Code::environmentMismatch: return true;
    default: return false;
  }
}

// isolatingEachSteamUser rethrows these instead of moving on to the next account.
bool CompatibilityRecipeError::abortsReconciliation() const {
  switch (code_) {
    case Code::steamRunning:
    case Code::environmentArchivePending:
    case Code::invalidManagedManifest:
    case Code::transactionRecoveryFailed: return true;
    default: return false;
  }
}

}  // namespace kelmar::recipes
