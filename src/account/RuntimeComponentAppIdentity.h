#pragma once
// The application's version and build as every call to the service reports them. It
// belongs to service access, below every subsystem that reads it (the service
// transport's headers, the component feed, the recipe match context).
#include <string>

#include "platform/Bundle.h"

namespace kelmar::account {

struct RuntimeComponentAppIdentity {
  std::string version;
  std::string build;

  bool operator==(const RuntimeComponentAppIdentity& other) const = default;

  // CFBundleShortVersionString and CFBundleVersion of `bundle`, each trimmed of Unicode
  // white space and line ends and used only when not empty; otherwise "0.1" and "local".
  static RuntimeComponentAppIdentity current(const platform::Bundle& bundle);
};

}  // namespace kelmar::account
