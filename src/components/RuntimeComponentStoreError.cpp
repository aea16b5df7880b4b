/*
 * Builds the component store's errors and turns them into user-facing sentences. Each static
 * factory passes its case and the facts that case needs to the one private constructor, and the
 * fields it leaves out stay empty or zero. No sentence is stored: description() picks the template
 * by case and fills it from those fields on each call, so the wording follows the localization
 * lookup at that moment.
 */
#include "components/RuntimeComponentStoreError.h"

#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::components {

// The numeric code is the enumerator's position in Case, so checksumMismatch gives 3; inserting or
// reordering cases changes the codes of those after it.
RuntimeComponentStoreError::RuntimeComponentStoreError(Case c, std::string text, int status, std::string expected,
                                                       std::string actual)
    : Error("Kelmar.RuntimeComponentStoreError", static_cast<long>(c)),
      case_(c),
      text_(std::move(text)),
      status_(status),
      expected_(std::move(expected)),
      actual_(std::move(actual)) {}

RuntimeComponentStoreError RuntimeComponentStoreError::missingComponent(std::string name) {
  return {Case::missingComponent, std::move(name)};
}
RuntimeComponentStoreError RuntimeComponentStoreError::downloadFailed(std::string detail) {
  return {Case::downloadFailed, std::move(detail)};
}
RuntimeComponentStoreError RuntimeComponentStoreError::artifactNotFound(std::string component, int status) {
  return {Case::artifactNotFound, std::move(component), status};
}
RuntimeComponentStoreError RuntimeComponentStoreError::checksumMismatch(std::string component, std::string expected,
                                                                        std::string actual) {
  // The 0 only fills the status position so that both digests reach their own parameters;
  // operator== compares it too.
  return {Case::checksumMismatch, std::move(component), 0, std::move(expected), std::move(actual)};
}
RuntimeComponentStoreError RuntimeComponentStoreError::cachedComponentMissing(std::string name) {
  return {Case::cachedComponentMissing, std::move(name)};
}
RuntimeComponentStoreError RuntimeComponentStoreError::invalidFeed() { return {Case::invalidFeed, {}}; }
RuntimeComponentStoreError RuntimeComponentStoreError::authenticationRequired() {
  return {Case::authenticationRequired, {}};
}

std::string RuntimeComponentStoreError::description() const {
  switch (case_) {
    case Case::missingComponent: return L10n::format("Runtime component is missing: %@.", {text_});
    case Case::downloadFailed: return L10n::format("Runtime component download failed: %@", {text_});
    // The status goes in as text so that no locale groups or re-shapes its digits.
    case Case::artifactNotFound:
      // Component "abc" with status 404 fills the two placeholders in that order, ending in "abc:
      // HTTP 404" when the template is untranslated.
      return L10n::format("Runtime component download failed: %@: HTTP %@", {text_, std::to_string(status_)});
    case Case::checksumMismatch:
      return L10n::format("Runtime component %@ failed checksum verification. Expected %@, got %@.",
                          {text_, expected_, actual_});
    case Case::cachedComponentMissing: return L10n::format("Cached runtime component is missing: %@.", {text_});
    case Case::invalidFeed: return L10n::tr("Runtime component feed is invalid.");
    case Case::authenticationRequired: return L10n::tr("Sign in to Kelmar before downloading runtime components.");
  }
  // Reached only if case_ holds a value outside the enumerators, since every listed case returns
  // above.
  return {};
}

}  // namespace kelmar::components
