#pragma once
// A Wine runtime's refusal of a component it does not manage (DXVK or MoltenVK).
// Callers that need the component take it to mean that this runtime does not provide
// it. Header-only: the runtimes that raise it live in several folders.
#include <string>

#include "base/Error.h"
#include "localization/L10n.h"

namespace kelmar::host {

class ExternalSteamRuntimeError : public Error {
 public:
  enum class Case { dxvkUnsupported = 1, moltenVKUnsupported = 2 };

  // `name`: the runtime that does not provide the component.
  static ExternalSteamRuntimeError dxvkUnsupported(std::string name) {
    return ExternalSteamRuntimeError(Case::dxvkUnsupported, std::move(name));
  }
  static ExternalSteamRuntimeError moltenVKUnsupported(std::string name) {
    return ExternalSteamRuntimeError(Case::moltenVKUnsupported, std::move(name));
  }

  Case kase() const { return case_; }
  const std::string& name() const { return name_; }

  std::string description() const override {
    if (case_ == Case::dxvkUnsupported) {
      return localization::L10n::format("DXVK is not managed by external Steam runtime: %@", {name_});
    }
    return localization::L10n::format("MoltenVK is not managed by external Steam runtime: %@", {name_});
  }

  bool operator==(const ExternalSteamRuntimeError& other) const {
    return case_ == other.case_ && name_ == other.name_;
  }

 private:
  ExternalSteamRuntimeError(Case c, std::string name)
      : Error("Kelmar.ExternalSteamRuntimeError", static_cast<long>(c)), case_(c), name_(std::move(name)) {}
  Case case_;
  std::string name_;
};

}  // namespace kelmar::host
