#pragma once
// A loopback stand-in for the service's application-update endpoints, on the server of
// another stand-in so that both answer at the one service address:
//   GET v1/app/update-policy?platform=&channel=     the update policy
//   GET v1/app/releases?platform=&channel=&locale=&limit=   the release feed
// Both answer for the platform and channel asked about. By default the policy names no
// minimum version and no release, and the feed lists no releases, so nothing is forced.
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"

namespace kelmar::testing {

class AppUpdatesService {
 public:
  // Installs the handlers on `server`, which must outlive this object's use.
  explicit AppUpdatesService(LoopbackServer& server);
  AppUpdatesService(const AppUpdatesService&) = delete;
  AppUpdatesService& operator=(const AppUpdatesService&) = delete;

  // The policy's fields beyond "platform" and "channel", in their wire form.
  void setPolicyFields(nlohmann::json fields);
  // The feed's releases, in their wire form.
  void setReleases(std::vector<nlohmann::json> releases);
  // The paths requested so far, in order.
  std::vector<std::string> requestedPaths() const;

 private:
  mutable std::mutex mutex_;
  nlohmann::json policyFields_ = nlohmann::json::object();
  std::vector<nlohmann::json> releases_;
  std::vector<std::string> requested_;
};

}  // namespace kelmar::testing
