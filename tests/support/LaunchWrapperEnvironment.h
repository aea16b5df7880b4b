#pragma once
// The environment Steam gives one run of the launch wrapper, set in this process just
// before the Wine run that inherits it: the input-source grant and Steam's app id. An
// absent value is unset, so a run can also go without either.
#include <stdlib.h>

#include <optional>
#include <string>

namespace kelmar::testing {

inline void setOrUnsetEnvironment(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

inline void setLaunchWrapperEnvironment(const std::optional<std::string>& grant,
                                        const std::optional<std::string>& steamAppId) {
  setOrUnsetEnvironment("KELMAR_INPUT_SOURCE_GRANT", grant);
  setOrUnsetEnvironment("SteamAppId", steamAppId);
}

}  // namespace kelmar::testing
