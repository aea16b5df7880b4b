#pragma once
// How a Wine runtime that does not manage DXVK or MoltenVK refuses to hand them out.
// Callers read the refusal as "this runtime does not provide it".
#include <string>

#include "base/Error.h"

namespace kelmar::host {

class ExternalSteamRuntimeError : public Error {
 public:
  enum class Case { dxvkUnsupported, moltenVKUnsupported };

  // `name` is the runtime's label: "Game Porting Toolkit", "CrossOver" or "Kelmar Steam setup".
  static ExternalSteamRuntimeError dxvkUnsupported(std::string name);
  static ExternalSteamRuntimeError moltenVKUnsupported(std::string name);

  Case kase() const { return case_; }
  const std::string& name() const { return name_; }

  std::string description() const override;
  bool operator==(const ExternalSteamRuntimeError& other) const {
    return case_ == other.case_ && name_ == other.name_;
  }

 private:
  ExternalSteamRuntimeError(Case c, std::string name);
  Case case_;
  std::string name_;
};

}  // namespace kelmar::host
