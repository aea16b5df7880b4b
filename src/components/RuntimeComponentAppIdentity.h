#pragma once
// The application's version and build as every call to the service reports them.
#include <string>

#include "platform/Bundle.h"

namespace kelmar::components {

struct RuntimeComponentAppIdentity {
  std::string version;
  std::string build;

  bool operator==(const RuntimeComponentAppIdentity& other) const = default;

  // CFBundleShortVersionString and CFBundleVersion of `bundle`, each trimmed and used
  // only when not empty; otherwise "0.1" and "local".
  static RuntimeComponentAppIdentity current(const platform::Bundle& bundle);
};

}  // namespace kelmar::components
