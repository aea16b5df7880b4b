/*
 * Builds the errors that end a runtime preparation and turns each into the sentence shown to the
 * user. A factory function picks the case and fills in just the details that case carries, so the
 * other fields keep their defaults: empty strings, lists and paths, and exit code 0. The text is
 * made when description() is called, from the stored case and details, so callers can still
 * compare errors or read the details themselves.
 */
#include "baseline/SteamBaselineRuntimePreparationTypes.h"

#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::baseline {
namespace {

// The separator goes in before an entry once there is text, so "/a" and "/b" give "/a, /b", and an
// empty list gives an empty string.
std::string joinedPaths(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) {
    if (!out.empty()) out += ", ";
    out += path;
  }
  return out;
}

}  // namespace

// The case number doubles as the error code, so prepareFailed is reported as code 2; renumbering
// the enumeration changes the codes callers see.
SteamBaselineRuntimePreparationError::SteamBaselineRuntimePreparationError(Case c)
    : Error("Kelmar.SteamBaselineRuntimePreparationError", static_cast<long>(c)), case_(c) {}

SteamBaselineRuntimePreparationError SteamBaselineRuntimePreparationError::prepareScriptMissing(
    std::vector<std::string> searched) {
  SteamBaselineRuntimePreparationError e(Case::prepareScriptMissing);
  e.searched_ = std::move(searched);
  return e;
}

SteamBaselineRuntimePreparationError SteamBaselineRuntimePreparationError::prepareFailed(int32_t exitCode,
                                                                                         std::filesystem::path logURL) {
  SteamBaselineRuntimePreparationError e(Case::prepareFailed);
  e.exitCode_ = exitCode;
  e.logURL_ = std::move(logURL);
  return e;
}

SteamBaselineRuntimePreparationError SteamBaselineRuntimePreparationError::preparedRuntimeNotFound(
    std::vector<std::string> searched, std::filesystem::path logURL) {
  SteamBaselineRuntimePreparationError e(Case::preparedRuntimeNotFound);
  e.searched_ = std::move(searched);
  e.logURL_ = std::move(logURL);
  return e;
}

SteamBaselineRuntimePreparationError SteamBaselineRuntimePreparationError::runtimeUpdateRequiresStoppedSteam(
    std::string runtimeRoot) {
  SteamBaselineRuntimePreparationError e(Case::runtimeUpdateRequiresStoppedSteam);
  e.runtimeRoot_ = std::move(runtimeRoot);
  return e;
}

std::string SteamBaselineRuntimePreparationError::description() const {
  switch (case_) {
    case Case::prepareScriptMissing:
      return L10n::format("Windows Steam setup helper is missing. Searched: %@", {joinedPaths(searched_)});
    case Case::prepareFailed:
      // Arguments must stand in the order of the placeholders: exit code 7 becomes "7" and fills
      // the first, the log path the second.
      return L10n::format("Windows Steam setup failed with exit code %@. Log: %@",
                          {std::to_string(exitCode_), logURL_.string()});
    case Case::preparedRuntimeNotFound:
      return L10n::format("Windows Steam setup finished, but no valid setup was found. Searched: %@. Log: %@",
                          {joinedPaths(searched_), logURL_.string()});
    case Case::runtimeUpdateRequiresStoppedSteam:
      return L10n::tr("Steam is still running. Stop Steam before updating the Windows Steam setup.");
  }
  // Reached only by a value outside the enumeration; with no default label the compiler can still
  // warn about a new case without a text.
  return {};
}

}  // namespace kelmar::baseline
