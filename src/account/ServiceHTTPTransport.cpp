/*
 * Sends a request through the URL session and treats it as the service's own when its host equals
 * the configured API host. Such a request gets the version headers before it is sent, and its
 * status goes to observeWorkerStatus() afterwards; other requests pass unchanged and unwatched.
 * The live reactions only queue work on the worker pool or the main thread, so data() does not
 * wait for a recheck it sets off.
 */
#include "account/ServiceHTTPTransport.h"

#include "account/KelmarServiceConfiguration.h"
#include "account/RuntimeComponentAppIdentity.h"
#include "account/ServedSupabaseAuth.h"
#include "net/URL.h"
#include "async/Clock.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "core/KelmarLog.h"
#include "platform/Bundle.h"
#include "platform/NotificationCenter.h"

namespace kelmar::account {

// The enumerator's value becomes the error code (invalidExpiration 0, invalidResponse 1), so
// reordering Case changes the codes.
ServiceClientError::ServiceClientError(Case c, std::string text)
    : Error("Kelmar.ServiceClientError", static_cast<long>(c)), case_(c), text_(std::move(text)) {}

ServiceClientError ServiceClientError::invalidExpiration(std::string text) {
  return {Case::invalidExpiration, std::move(text)};
}
ServiceClientError ServiceClientError::invalidResponse() { return {Case::invalidResponse, {}}; }

std::string ServiceClientError::description() const {
  switch (case_) {
    case Case::invalidExpiration: return "The service sent an unreadable date: \"" + text_ + "\"";
    case Case::invalidResponse: return "The service's answer was not an HTTP answer.";
  }
  return {};
}

const ServiceStatusReactions& ServiceStatusReactions::live() {
  static const ServiceStatusReactions& reactions = *new ServiceStatusReactions{
      [] {
        // recheck() blocks until its fetch ends, so it must not run on the thread that received
        // the 401.
        async::WorkerPool::shared().detach(async::Priority::userInitiated, [] {
          try {
            ServedSupabaseAuth::recheck(async::SystemClock::shared().now());
          } catch (...) {
            core::KelmarLog::failure("served sign-in project recheck", std::current_exception());
          }
        });
      },
      [] {
        async::mainThread().post(
            [] { platform::NotificationCenter::defaultCenter().post(kAppUpdateRequiredNotification); });
      },
  };
  return reactions;
}

ServiceHTTPTransport::ServiceHTTPTransport(net::URLSession& session, ServiceStatusReactions reactions)
    : session_(&session), reactions_(std::move(reactions)) {}

// An address that cannot be parsed has no host, and so does not match an API address that has one.
static std::optional<std::string> hostOf(const std::string& url) {
  auto parsed = net::URL::parse(url);
  if (!parsed) return std::nullopt;
  return parsed->host();
}

ServiceHTTPResponse ServiceHTTPTransport::data(const net::URLRequest& request, std::stop_token stop) const {
  net::URLRequest copy = request;
  // Any request to the service's host is a service request, whatever its scheme, port
  // or path.
  const bool serviceRequest = hostOf(copy.url) == KelmarServiceConfiguration::current().apiBaseURL.host();
  // The version header decides for both: a caller that set it keeps its own build header, or sends
  // none.
  if (serviceRequest && !copy.headers.contains(kAppVersionHeader)) {
    auto identity = RuntimeComponentAppIdentity::current(platform::Bundle::main());
    copy.headers.set(kAppVersionHeader, identity.version);
    copy.headers.set(kAppBuildHeader, identity.build);
  }
  net::URLSessionResponse answer = session_->data(copy, stop);
  if (!answer.http) throw ServiceClientError::invalidResponse();
  // The status has to be read before the return below moves the answer out.
  if (serviceRequest)
    observeWorkerStatus(answer.http->statusCode, copy.headers.contains("Authorization"), reactions_);
  return {std::move(answer.body), std::move(*answer.http)};
}

void ServiceHTTPTransport::observeWorkerStatus(int statusCode, bool authenticated,
                                               const ServiceStatusReactions& reactions) {
  // A 426 counts with or without credentials, a 401 only with them. An empty function is skipped,
  // so a caller may supply just one reaction.
  if (statusCode == 401 && authenticated) {
    if (reactions.recheckServedProject) reactions.recheckServedProject();
  } else if (statusCode == 426) {
    if (reactions.announceUpdateRequired) reactions.announceUpdateRequired();
  }
}

}  // namespace kelmar::account
