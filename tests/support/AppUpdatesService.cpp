/*
 * Answers three GET routes on a borrowed server from values the test sets beforehand or between
 * requests. The handlers run on the server's threads while the test calls the setters, so every
 * access to the shared fields takes the one mutex. Each request is recorded before it is answered,
 * so a 404 is listed too.
 */
#include "support/AppUpdatesService.h"

#include <utility>

namespace kelmar::testing {

AppUpdatesService::AppUpdatesService(LoopbackServer& server) {
  auto& http = server.server();
  const auto answer = [this](const httplib::Request& request, httplib::Response& response, bool feed) {
    std::lock_guard lock(mutex_);
    requested_.push_back(request.path);
    // The platform and channel are written after the policy's own fields, so they replace any of
    // the same name. The policy fields must therefore form a JSON object, or null, for the keyed
    // writes to work.
    nlohmann::json body = feed ? nlohmann::json::object() : policyFields_;
    body["platform"] = request.get_param_value("platform");
    body["channel"] = request.get_param_value("channel");
    if (feed) body["releases"] = releases_;
    response.set_content(body.dump(), "application/json");
  };
  http.Get("/v1/app/update-policy",
           [answer](const httplib::Request& request, httplib::Response& response) { answer(request, response, false); });
  http.Get("/v1/app/releases",
           [answer](const httplib::Request& request, httplib::Response& response) { answer(request, response, true); });
  http.Get("/v1/runtime/apple-graphics-policy", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    requested_.push_back(request.path);
    if (!appleGraphicsEnvironment_) {
      response.status = 404;
      return;
    }
    const nlohmann::json policy = {{"environment", *appleGraphicsEnvironment_},
                                   {"platform", request.get_param_value("platform")},
                                   {"channel", request.get_param_value("channel")},
                                   {"revision", 1},
                                   {"minimumVersion", "2.0"},
                                   {"recommendedVersion", "3.0"},
                                   {"officialDownloadURL", "https://developer.example.com/games"},
                                   {"releaseLabel", "Evaluation environment for Windows games 3.0"},
                                   {"publishedAt", "2026-01-15T12:00:00.000Z"}};
    // This policy is wrapped in a "policy" member, unlike the update policy, whose fields sit at
    // the top level.
    response.set_content(nlohmann::json{{"policy", policy}}.dump(), "application/json");
  });
}

void AppUpdatesService::serveAppleGraphicsPolicy(std::string environment) {
  std::lock_guard lock(mutex_);
  appleGraphicsEnvironment_ = std::move(environment);
}

void AppUpdatesService::setPolicyFields(nlohmann::json fields) {
  std::lock_guard lock(mutex_);
  policyFields_ = std::move(fields);
}

void AppUpdatesService::setReleases(std::vector<nlohmann::json> releases) {
  std::lock_guard lock(mutex_);
  releases_ = std::move(releases);
}

// Returns a copy taken under the lock, so later requests do not alter a list the caller already
// holds.
std::vector<std::string> AppUpdatesService::requestedPaths() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

}  // namespace kelmar::testing
