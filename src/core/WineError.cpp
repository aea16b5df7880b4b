/*
 * Builds the errors of the Wine layer and turns them into text. The named factories fill the same
 * three fields, a case, a text and a status, and what the last two mean depends on the case, so
 * description() must pick its wording by case first. Failures to start a child go through
 * launchFailure, which sorts them into one of two cases.
 */
#include "core/WineError.h"

#include <cmath>

#include "core/RosettaSupport.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::core {

WineError::WineError(Case c, std::string text, int32_t status)
    : Error("Kelmar.WineError", static_cast<long>(c)), case_(c), text_(std::move(text)), status_(status) {}

WineError WineError::bottleNotFound(std::string id) { return {Case::bottleNotFound, std::move(id), 0}; }
WineError WineError::prefixUpdateFailed(int32_t status) { return {Case::prefixUpdateFailed, {}, status}; }
WineError WineError::processFailedToStart(std::string message) { return {Case::processFailedToStart, std::move(message), 0}; }
WineError WineError::registryExportFailed(std::string keyPath, int32_t status) {
  return {Case::registryExportFailed, std::move(keyPath), status};
}
WineError WineError::serverStopFailed(int32_t status) { return {Case::serverStopFailed, {}, status}; }
WineError WineError::rosettaMissing() { return {Case::rosettaMissing, {}, 0}; }
// The limit is rounded up, so 0.2 seconds is kept as 1 rather than 0 and 2.5 as 3. It must be
// finite and fit int32_t once rounded, because the cast is undefined otherwise.
WineError WineError::timedOut(std::string step, double seconds) {
  return {Case::timedOut, std::move(step), static_cast<int32_t>(std::ceil(seconds))};
}

// The Rosetta test has to come first: processFailedToStart takes the text of whatever exception is
// left, so it would hide that case in a general message.
WineError WineError::launchFailure(const std::exception_ptr& error) {
  if (RosettaSupport::isBadCPUTypeError(error)) return rosettaMissing();
  return processFailedToStart(localizedDescription(error));
}

std::string WineError::description() const {
  switch (case_) {
    case Case::bottleNotFound: return "Bottle not found: \"" + text_ + "\"";
    case Case::prefixUpdateFailed: return "Wine prefix update failed, exit code: " + std::to_string(status_);
    case Case::processFailedToStart: return "Failed to start wine process: " + text_;
    case Case::registryExportFailed:
      return "Failed to read registry key " + text_ + ", exit code: " + std::to_string(status_);
    case Case::serverStopFailed:
      return L10n::tr(
          "Kelmar couldn't close the previous Wine session, so Steam didn't start. Try again. If this keeps happening, "
          "restart your computer.");
    case Case::rosettaMissing: return L10n::tr("Kelmar needs Apple Rosetta to run Windows Steam.");
    // The step label stays out of this message; code that logs it reads text().
    case Case::timedOut:
      return L10n::format("A Wine step did not finish within %@ seconds.", {std::to_string(status_)});
  }
  return {};
}

}  // namespace kelmar::core
