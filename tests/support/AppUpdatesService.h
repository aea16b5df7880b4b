#pragma once
// A loopback stand-in for the service's application-update endpoints, on the server of
// another stand-in so that both answer at the one service address:
//   GET v1/app/update-policy?platform=&channel=     the update policy
//   GET v1/app/releases?platform=&channel=&locale=&limit=   the release feed
//   GET v1/runtime/apple-graphics-policy?platform=&channel=   the Apple graphics policy
// They answer for the platform and channel asked about. By default the update policy
// names no minimum version and no release, and the feed lists no releases, so nothing is
// forced; the Apple graphics policy answers 404 until it is given its environment.
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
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
  // Serves the Apple graphics policy of `environment` (the application's), which the
  // stand-in host root's evaluation image (version 3.0) satisfies as recommended.
  void serveAppleGraphicsPolicy(std::string environment);
  // The paths requested so far, in order.
  std::vector<std::string> requestedPaths() const;

 private:
  mutable std::mutex mutex_;
  nlohmann::json policyFields_ = nlohmann::json::object();
  std::vector<nlohmann::json> releases_;
  std::optional<std::string> appleGraphicsEnvironment_;
  std::vector<std::string> requested_;
};

}  // namespace kelmar::testing
