/*
 * Answers HTTP requests on a loopback server from state that tests set through the public methods.
 * The handlers set up by install() record the request first; the feed, ticket and recipe handlers
 * then check the access token, and the feed and ticket handlers use up a queued answer before they
 * build a normal one. An issued ticket's URL leads to the artifact handler, which looks its key up
 * in the same list of releases. One mutex guards this state, and a handler holds it from start to
 * finish, so a test may change or read it while requests arrive.
 */
#include "support/ComponentService.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kelmar::testing {

namespace {

constexpr const char* kFeedPath = "/v1/runtime/components";
constexpr const char* kTicketPath = "/v1/runtime/components/download-ticket";

ComponentService::Request record(const httplib::Request& in) {
  ComponentService::Request out;
  out.method = in.method;
  out.path = in.path;
  for (const auto& [name, value] : in.params) out.query.emplace_back(name, value);
  // Kept apart from `query`, whose values httplib has already decoded: a target "/a?x=%20" leaves
  // "x=%20" here. Without a '?' the field stays empty.
  if (auto q = in.target.find('?'); q != std::string::npos) out.rawQuery = in.target.substr(q + 1);
  out.headers = in.headers;
  out.body = in.body;
  return out;
}

void send(httplib::Response& res, const ComponentService::Answer& answer) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  res.set_content(answer.body, answer.contentType.c_str());
}

}  // namespace

std::optional<std::string> ComponentService::Request::header(const std::string& name) const {
  // httplib's header map compares names without regard to case.
  auto it = headers.find(name);
  // An absent header gives nullopt and an empty one gives "". For a header sent more than once,
  // one of its values is returned.
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

ComponentService::ComponentService() {
  // The handlers go in before the server starts, so the first request already finds its route.
  install();
  server_.start();
}

// The members declared after server_ are destroyed before it, and the handlers reach them through
// `this`. The server is therefore stopped here, while they all still exist.
ComponentService::~ComponentService() { server_.stop(); }

std::string ComponentService::baseURL() const { return server_.baseURL(); }

void ComponentService::addRelease(Release release) {
  // The digest of an artifact of tens of megabytes is made here once, not for every feed
  // request that sends it.
  std::string digest = release.checksumSHA256 ? std::string() : sha256(release.artifact);
  // Taken only after the hashing, so a large artifact does not hold up the handlers.
  std::lock_guard lock(mutex_);
  releases_.push_back(std::move(release));
  // Both vectors grow under one lock, because feedPayloadLocked pairs them by index. A release
  // with its own checksum still adds an empty string here to keep the later indexes in step.
  artifactDigests_.push_back(std::move(digest));
}

// Only the releases go; queued answers, recorded requests and the ticket counter stay.
void ComponentService::clearReleases() {
  std::lock_guard lock(mutex_);
  releases_.clear();
  artifactDigests_.clear();
}

// The caller must hold mutex_. It is not recursive, so taking it again here would deadlock the
// feed handler.
nlohmann::json ComponentService::feedPayloadLocked() const {
  nlohmann::json components = nlohmann::json::array();
  for (size_t index = 0; index < releases_.size(); ++index) {
    const Release& r = releases_[index];
    // A value set on the release wins even when it does not fit the artifact: 5 bytes with
    // sizeBytes 9 are listed as 9. The base URL ends in a slash, so "artifacts/" is appended
    // without one.
    nlohmann::json entry{
        {"componentID", r.componentID},
        {"version", r.version},
        {"runtimeSchemaVersion", r.runtimeSchemaVersion},
        {"artifactKey", r.artifactKey},
        {"downloadURL", r.downloadURL.value_or(server_.baseURL() + "artifacts/" + r.artifactKey)},
        {"sizeBytes", r.sizeBytes.value_or(static_cast<int64_t>(r.artifact.size()))},
        {"checksumSHA256", r.checksumSHA256 ? *r.checksumSHA256 : artifactDigests_[index]},
    };
    // When unset, these two keys are left out of the entry, not sent as null.
    if (r.sourceURL) entry["sourceURL"] = *r.sourceURL;
    if (r.metadata) entry["metadata"] = *r.metadata;
    components.push_back(std::move(entry));
  }
  return nlohmann::json{{"platform", platform_}, {"channel", channel_}, {"components", std::move(components)}};
}

// nullopt brings the built feed back, while an empty string is sent as an empty body. Queued feed
// answers still come before either.
void ComponentService::setFeedBody(std::optional<std::string> raw) {
  std::lock_guard lock(mutex_);
  feedBody_ = std::move(raw);
}

// Each answer serves one request. A request refused for its token leaves the queue untouched.
void ComponentService::enqueueFeedAnswer(Answer answer) {
  std::lock_guard lock(mutex_);
  feedAnswers_.push_back(std::move(answer));
}

void ComponentService::enqueueTicketAnswer(Answer answer) {
  std::lock_guard lock(mutex_);
  ticketAnswers_.push_back(std::move(answer));
}

void ComponentService::setTicketExpiresAt(std::string text) {
  std::lock_guard lock(mutex_);
  ticketExpiresAt_ = std::move(text);
}

// nullopt turns the check off again.
void ComponentService::requireAccessToken(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  requiredToken_ = std::move(token);
}

// Returns a copy, so the caller can walk through it while further requests are being recorded.
std::vector<ComponentService::Request> ComponentService::feedRequests() const {
  std::lock_guard lock(mutex_);
  return feedRequests_;
}

std::vector<ComponentService::Request> ComponentService::ticketRequests() const {
  std::lock_guard lock(mutex_);
  return ticketRequests_;
}

std::vector<ComponentService::Request> ComponentService::artifactRequests() const {
  std::lock_guard lock(mutex_);
  return artifactRequests_;
}

ComponentService::Answer ComponentService::status(int code, std::string body) {
  Answer a;
  a.status = code;
  a.body = std::move(body);
  return a;
}

// The value is text, so a test can send seconds ("30") as well as an HTTP date. The body is the
// default "{}" of status().
ComponentService::Answer ComponentService::withRetryAfter(int code, std::string retryAfter) {
  Answer a = status(code);
  a.headers.emplace_back("Retry-After", std::move(retryAfter));
  return a;
}

std::string ComponentService::sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, then the low half: the byte 0xa3 gives 'a' (10), then '3'.
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::string ComponentService::iso8601(int64_t unixSeconds, bool withFraction) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  // The reentrant form is used because handlers run on the server's threads, and gmtime shares one
  // static buffer.
  gmtime_r(&t, &tm);
  char buf[40];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. The fraction is a fixed .250:
  // time 0 gives "1970-01-01T00:00:00Z" or "1970-01-01T00:00:00.250Z".
  std::snprintf(buf, sizeof buf, withFraction ? "%04d-%02d-%02dT%02d:%02d:%02d.250Z" : "%04d-%02d-%02dT%02d:%02d:%02dZ",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Called with the mutex held.
std::optional<ComponentService::Answer> ComponentService::unauthorised(const httplib::Request& request) const {
  if (!requiredToken_) return std::nullopt;
  // The whole header value must match exactly. A missing header reads as an empty string, which
  // never equals a text starting with "Bearer ".
  if (request.get_header_value("Authorization") == "Bearer " + *requiredToken_) return std::nullopt;
  return status(401, R"({"error":"unauthorized"})");
}

void ComponentService::setRecipeCatalog(std::optional<nlohmann::json> envelope) {
  std::lock_guard lock(mutex_);
  recipeCatalog_ = std::move(envelope);
}

std::vector<ComponentService::Request> ComponentService::recipeRequests() const {
  std::lock_guard lock(mutex_);
  return recipeRequests_;
}

// Setting the same name again replaces the bytes. The route matches a single path segment, so a
// name containing a slash is not found.
void ComponentService::setFontFile(const std::string& file, std::string bytes) {
  std::lock_guard lock(mutex_);
  fontFiles_[file] = std::move(bytes);
}

std::vector<ComponentService::Request> ComponentService::fontRequests() const {
  std::lock_guard lock(mutex_);
  return fontRequests_;
}

void ComponentService::install() {
  auto& http = server_.server();

  http.Get(R"(/v1/app/fonts/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    fontRequests_.push_back(record(req));
    const auto file = fontFiles_.find(req.matches[1]);
    if (file == fontFiles_.end()) return send(res, status(404, R"({"error":"font not found"})"));
    res.set_content(file->second, "application/octet-stream");
  });

  http.Get("/v1/compatibility/recipes", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    recipeRequests_.push_back(record(req));
    if (auto denied = unauthorised(req)) return send(res, *denied);
    Answer ok;
    // A default-constructed json is null, so with no catalog set the body is {"catalog":null}.
    ok.body = nlohmann::json{{"catalog", recipeCatalog_ ? *recipeCatalog_ : nlohmann::json()}}.dump();
    send(res, ok);
  });

  http.Get(kFeedPath, [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Recorded ahead of the token check, so tests also see the requests that got a 401.
    feedRequests_.push_back(record(req));
    if (auto denied = unauthorised(req)) return send(res, *denied);
    if (!feedAnswers_.empty()) {
      // Moved out before the pop, which destroys the element at the front.
      Answer next = std::move(feedAnswers_.front());
      feedAnswers_.pop_front();
      return send(res, next);
    }
    Answer ok;
    ok.body = feedBody_ ? *feedBody_ : feedPayloadLocked().dump();
    send(res, ok);
  });

  http.Post(kTicketPath, [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    ticketRequests_.push_back(record(req));
    if (auto denied = unauthorised(req)) return send(res, *denied);
    if (!ticketAnswers_.empty()) {
      Answer next = std::move(ticketAnswers_.front());
      ticketAnswers_.pop_front();
      return send(res, next);
    }
    // With exceptions off, text that is not JSON yields a discarded value; is_object() is then
    // false and the client gets the 400 below.
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("componentID") || !body.contains("artifactKey") ||
        !body.contains("deviceIdHash") || !body.contains("checksumSHA256")) {
      return send(res, status(400, R"({"error":"bad request"})"));
    }
    // The release is found by its artifact key alone. The component ID is only echoed, and for the
    // device hash and checksum it is enough that they are present.
    const std::string key = body.value("artifactKey", "");
    const Release* found = nullptr;
    for (const auto& r : releases_) {
      if (r.artifactKey == key) found = &r;
    }
    if (!found) return send(res, status(404, R"({"error":"artifact not found"})"));
    // Makes each URL distinct: the first ticket ends in "?ticket=1", the next in "?ticket=2". The
    // number shows up again in the query of the recorded artifact request.
    ++ticketsIssued_;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    nlohmann::json ticket{
        {"componentID", body["componentID"]},
        {"artifactKey", key},
        {"downloadURL", server_.baseURL() + "artifacts/" + key + "?ticket=" + std::to_string(ticketsIssued_)},
        {"expiresAt", ticketExpiresAt_.value_or(iso8601(now + 3600))},
    };
    Answer ok;
    ok.body = nlohmann::json{{"ticket", std::move(ticket)}}.dump();
    send(res, ok);
  });

  // Unlike the font route, this pattern accepts slashes, so a key such as "a/b.tar" works.
  http.Get(R"(/artifacts/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    artifactRequests_.push_back(record(req));
    const std::string key = req.matches[1];
    for (const auto& r : releases_) {
      if (r.artifactKey == key) {
        // httplib answers a Range request with 206 and Content-Range by itself.
        res.set_content(r.artifact, "application/octet-stream");
        return;
      }
    }
    send(res, status(404, R"({"error":"artifact not found"})"));
  });
}

}  // namespace kelmar::testing
