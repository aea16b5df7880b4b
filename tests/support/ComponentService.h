#pragma once
// A loopback stand-in for the service's runtime-component endpoints:
//   GET  v1/runtime/components                   the signed-in feed
//   POST v1/runtime/components/download-ticket   short-lived download tickets
//   GET  artifacts/<artifact key>                the bytes a ticket points at (ranges too)
//   GET  v1/compatibility/recipes                the signed recipe catalog ({"catalog": ...})
//   GET  v1/app/fonts/<file>                     the font mirror's files
// It answers in the service's wire formats. Tests shape the feed (unknown component
// identifiers and malformed metadata included), queue scripted answers (404, 429 with
// a Retry-After, 500, bodies that do not decode), choose the tickets' expiry form, and
// read back every request it received.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/LoopbackServer.h"

namespace kelmar::testing {

class ComponentService {
 public:
  // One scripted answer.
  struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType = "application/json";
  };

  // A request as received.
  struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;  // in the order sent
    std::string rawQuery;  // as sent, still percent-encoded
    httplib::Headers headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
  };

  // One feed entry in its wire form. Sizes and digests default to those of `artifact`.
  struct Release {
    std::string componentID;  // sent as is, so unknown identifiers can be listed
    std::string version;
    int64_t runtimeSchemaVersion = 1;
    std::string artifactKey;
    std::string artifact;  // the bytes served for the artifact key
    std::optional<std::string> downloadURL;  // default: <base>artifacts/<key>
    std::optional<int64_t> sizeBytes;
    std::optional<std::string> checksumSHA256;
    std::optional<std::string> sourceURL;
    std::optional<nlohmann::json> metadata;  // sent as given (malformed forms included)
  };

  // Starts listening on 127.0.0.1.
  ComponentService();
  ~ComponentService();
  ComponentService(const ComponentService&) = delete;
  ComponentService& operator=(const ComponentService&) = delete;

  // "http://127.0.0.1:<port>/"
  std::string baseURL() const;
  // The server itself, for stand-ins of the service's other endpoints at the same address.
  LoopbackServer& server() { return server_; }

  // ---- the feed
  void addRelease(Release release);
  void clearReleases();
  // Sends this text as the feed's 200 body instead of the built one.
  void setFeedBody(std::optional<std::string> raw);
  // Answers given, in order, before the normal feed.
  void enqueueFeedAnswer(Answer answer);

  // ---- tickets
  // Answers given, in order, before normal tickets.
  void enqueueTicketAnswer(Answer answer);
  // The "expiresAt" text of issued tickets (ISO 8601, with or without fraction, or any
  // text a test wants to send). Default: an hour ahead of real time, whole seconds.
  void setTicketExpiresAt(std::string text);

  // ---- authentication
  // When set, feed and ticket requests without "Authorization: Bearer <token>" get 401.
  void requireAccessToken(std::optional<std::string> token);

  // ---- the recipe catalog
  // The envelope the catalog answer carries (its wire form); absent: "catalog" is null.
  void setRecipeCatalog(std::optional<nlohmann::json> envelope);
  std::vector<Request> recipeRequests() const;

  // ---- the font mirror
  // The bytes the mirror serves as `file`; a file never set answers 404.
  void setFontFile(const std::string& file, std::string bytes);
  std::vector<Request> fontRequests() const;

  // ---- recorded traffic
  std::vector<Request> feedRequests() const;
  std::vector<Request> ticketRequests() const;
  std::vector<Request> artifactRequests() const;

  // Helpers for scripted answers.
  static Answer status(int code, std::string body = "{}");
  static Answer withRetryAfter(int code, std::string retryAfter);
  // The SHA-256 of bytes as 64 lower-case hex digits.
  static std::string sha256(const std::string& bytes);
  // ISO 8601 UTC text of a Unix time, optionally with milliseconds.
  static std::string iso8601(int64_t unixSeconds, bool withFraction = false);

 private:
  void install();
  std::optional<Answer> unauthorised(const httplib::Request& request) const;
  nlohmann::json feedPayloadLocked() const;

  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::string platform_ = "macos";
  std::string channel_ = "stable";
  std::vector<Release> releases_;
  std::vector<std::string> artifactDigests_;  // of each release's artifact, made once when added
  std::optional<std::string> feedBody_;
  std::deque<Answer> feedAnswers_;
  std::deque<Answer> ticketAnswers_;
  std::optional<std::string> ticketExpiresAt_;
  std::optional<std::string> requiredToken_;
  std::vector<Request> feedRequests_;
  std::vector<Request> ticketRequests_;
  std::vector<Request> artifactRequests_;
  std::optional<nlohmann::json> recipeCatalog_;
  std::vector<Request> recipeRequests_;
  std::map<std::string, std::string> fontFiles_;
  std::vector<Request> fontRequests_;
  int ticketsIssued_ = 0;
};

}  // namespace kelmar::testing
