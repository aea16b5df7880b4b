#include "host/WineTimeLimit.h"

#include "localization/L10n.h"

namespace kelmar::host {

WineTimeLimitError::WineTimeLimitError(std::string step, double seconds)
    : Error(domain, 1), step_(std::move(step)), seconds_(seconds) {}

std::string WineTimeLimitError::description() const {
  return L10n::format("A Wine step of the Steam start did not finish within %@ seconds.",
                      {std::to_string(static_cast<long long>(seconds_))});
}

}  // namespace kelmar::host
