/*
 * Builds the refusals for DXVK and MoltenVK, each holding its case and the runtime's label, and
 * turns them into localized text on request.
 */
#include "host/ExternalRuntimeError.h"

#include "localization/L10n.h"

namespace kelmar::host {

// The enumerator's number doubles as the error code, so reordering the cases changes the codes.
ExternalSteamRuntimeError::ExternalSteamRuntimeError(Case c, std::string name)
    : Error("Kelmar.ExternalSteamRuntimeError", static_cast<long>(c)), case_(c), name_(std::move(name)) {}

ExternalSteamRuntimeError ExternalSteamRuntimeError::dxvkUnsupported(std::string name) {
  return {Case::dxvkUnsupported, std::move(name)};
}

ExternalSteamRuntimeError ExternalSteamRuntimeError::moltenVKUnsupported(std::string name) {
  return {Case::moltenVKUnsupported, std::move(name)};
}

std::string ExternalSteamRuntimeError::description() const {
  if (case_ == Case::dxvkUnsupported)
    return L10n::format("DXVK is not managed by external Steam runtime: %@", {name_});
  return L10n::format("MoltenVK is not managed by external Steam runtime: %@", {name_});
}

}  // namespace kelmar::host
