#pragma once

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "account/AppUpdatesClient.h"

namespace kelmar::testing {

// An update-policy service that never answers: the forced-update gate gives up at once
// and lets the window on, for tests whose subject lies past the root's gates.
class SilentPolicy final : public account::AppUpdatePolicyFetching {
 public:
  account::AppUpdatePolicy fetchUpdatePolicy(const std::string&, const std::string&, std::optional<double>,
                                             std::stop_token) const override {
    throw std::runtime_error("not asked");
  }
};

}  // namespace kelmar::testing
