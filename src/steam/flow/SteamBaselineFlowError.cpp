/*
 * Makes the start flow's errors through named factories and turns them into user-facing text. The
 * constructor is private, so the factories decide which data goes with which case: the searched
 * places with a missing runtime, an exit status with the three failures that have one, and an
 * empty list and 0 elsewhere. description() reads only the data that its case carries.
 */
#include "steam/flow/SteamBaselineFlowError.h"

#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::steam {

// The case's position in the enum becomes the error code, from 0 for runtimeMissing to 5 for
// hostCannotRun32BitCode. Inserting a case in the middle would shift the codes after it.
SteamBaselineFlowError::SteamBaselineFlowError(Case c, std::vector<std::string> searched, int32_t status)
    : Error(domain, static_cast<long>(c)), case_(c), searched_(std::move(searched)), status_(status) {}

SteamBaselineFlowError SteamBaselineFlowError::runtimeMissing(std::vector<std::string> searched) {
  return SteamBaselineFlowError(Case::runtimeMissing, std::move(searched), 0);
}
SteamBaselineFlowError SteamBaselineFlowError::prefixRepairFailed(int32_t status) {
  return SteamBaselineFlowError(Case::prefixRepairFailed, {}, status);
}
SteamBaselineFlowError SteamBaselineFlowError::prefixInitializationFailed(int32_t status) {
  return SteamBaselineFlowError(Case::prefixInitializationFailed, {}, status);
}
SteamBaselineFlowError SteamBaselineFlowError::installerFailedInIncompletePrefix(int32_t status) {
  return SteamBaselineFlowError(Case::installerFailedInIncompletePrefix, {}, status);
}
SteamBaselineFlowError SteamBaselineFlowError::prefixIncomplete() {
  return SteamBaselineFlowError(Case::prefixIncomplete, {}, 0);
}
SteamBaselineFlowError SteamBaselineFlowError::hostCannotRun32BitCode() {
  return SteamBaselineFlowError(Case::hostCannotRun32BitCode, {}, 0);
}

std::string SteamBaselineFlowError::description() const {
  switch (case_) {
    case Case::runtimeMissing: {
      std::string joined;
      // The separator goes before each item but the first: "a" and "b" give "a, b", and an empty
      // list gives an empty text.
      for (size_t i = 0; i < searched_.size(); ++i) joined += (i ? ", " : "") + searched_[i];
      return L10n::format("Kelmar could not find the Windows Steam setup. Searched: %@", {joined});
    }
    case Case::prefixRepairFailed:
      // The placeholder takes text, so the status is converted first.
      return L10n::format("Windows Steam setup repair failed with exit code %@.", {std::to_string(status_)});
    case Case::prefixInitializationFailed:
      return L10n::format("Kelmar could not create the Windows Steam setup. Exit code: %@.", {std::to_string(status_)});
    case Case::installerFailedInIncompletePrefix:
      // The installer's own text, word for word.
      return "Steam installer exited with non-zero status: " + std::to_string(status_);
    case Case::prefixIncomplete:
      return L10n::tr("The Windows Steam setup is still missing required files.");
    case Case::hostCannotRun32BitCode:
      return L10n::tr(
          "This computer can run only 64-bit programs, but Windows Steam needs 32-bit programs, so Kelmar cannot set "
          "it up here.");
  }
  // Reached only with a value outside the enum. The switch has no default, so compilers can warn
  // when a new case lacks a text.
  return {};
}

}  // namespace kelmar::steam
