/*
 * Runs a browser sign-in under PKCE and turns the returned link into an account session.
 * authenticate() makes a verifier, puts its challenge in the authorization URL, blocks in
 * callbackURL() until the browser answers, then exchanges the returned link together with the same
 * verifier. The calling worker and the main thread meet in two places: a promise that carries the
 * link or an error, and the shared State, whose open session is touched only on the main thread.
 */
#include "account/SupabaseOAuthAuthenticator.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <future>
#include <stdexcept>
#include <vector>

#include "account/AuthSessionStore.h"
#include "account/KelmarAuthService.h"
#include "async/Cancellation.h"
#include "base/Sha256.h"
#include "platform/BrowserAuthSession.h"

namespace kelmar::account {

// A count of zero skips the generator and gives an empty text. The 32 bytes authenticate() asks
// for become 43 characters, since unpadded base64 needs 4 characters for every 3 bytes.
PKCECodeVerifier PKCECodeVerifier::generate(size_t byteCount) {
  std::vector<unsigned char> bytes(byteCount);
  if (byteCount > 0 && RAND_bytes(bytes.data(), static_cast<int>(byteCount)) != 1)
    throw AuthSessionStoreError::keychainStatus(static_cast<int32_t>(ERR_get_error()));
  return {SupabaseAuthWire::base64URLEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))};
}

std::string PKCECodeVerifier::challenge() const {
  Sha256 digest;
  digest.update(text);
  auto bytes = digest.finish();
  return SupabaseAuthWire::base64URLEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct SupabaseOAuthAuthenticator::State {
  // Main thread only.
  std::shared_ptr<platform::BrowserAuthSession> activeSession;
};

SupabaseOAuthAuthenticator::SupabaseOAuthAuthenticator() : state_(std::make_shared<State>()) {}
SupabaseOAuthAuthenticator::~SupabaseOAuthAuthenticator() = default;

AuthSession SupabaseOAuthAuthenticator::authenticate(KelmarAccountProvider provider, const SupabaseAuthClient& client,
                                                     async::WallTime now, std::stop_token stop) {
  // The verifier lives only for this call and is never stored or logged.
  PKCECodeVerifier verifier = PKCECodeVerifier::generate(32);
  net::URL authorization = client.oauthAuthorizationURL(provider, verifier.challenge());
  std::string returned = callbackURL(authorization, client.configuration().redirectURL, stop);
  auto url = net::URL::parse(returned);
  if (!url) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::invalidOAuthCallback);
  return client.session(*url, verifier.text, provider, now, stop);
}

void SupabaseOAuthAuthenticator::cancel() {
  // The slot stays filled here; the session's completion callback is what empties it.
  if (state_->activeSession) state_->activeSession->cancel();
}

std::string SupabaseOAuthAuthenticator::callbackURL(const net::URL& authorizationURL, const net::URL& redirectURL,
                                                    std::stop_token stop) {
  // The return arrives through the main thread, so waiting there could never end.
  if (async::mainThread().isCurrent())
    throw std::logic_error("a browser sign-in waits on a worker thread, never on the main thread");
  // Shared with the completion callback, so the promise outlives this call if an exception ends it
  // early.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto result = promise->get_future();
  auto state = state_;
  // Only this sign-in's own return belongs to it: a link to the configured redirect
  // that is no confirmation candidate. A confirmation mail shares the redirect by
  // default; it, and every other kelmar link, goes to the link handler.
  auto matcher = [redirectURL](const std::string& text) {
    auto url = net::URL::parse(text);
    return url && url->sameEndpoint(redirectURL) && !SupabaseAuthClient::isEmailConfirmationCallbackCandidate(*url);
  };
  async::answeredOnMainThread([&] {
    if (state->activeSession) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::oauthSessionInProgress);
    auto session = platform::BrowserAuthSession::create(
        authorizationURL.absoluteString(), "kelmar",
        [state, promise](std::optional<std::string> url, std::exception_ptr error) {
          // Queued before the promise is answered, so the clearing is already on its way when the
          // worker wakes. Until it runs, another sign-in is refused as in progress.
          async::mainThread().post([state] { state->activeSession.reset(); });
          if (url) promise->set_value(std::move(*url));
          else if (error) promise->set_exception(error);
          else promise->set_exception(std::make_exception_ptr(
              SupabaseAuthClientError(SupabaseAuthClientError::Case::invalidOAuthCallback)));
        },
        matcher);
    // Stored before start(), so a cancel arriving from then on finds the session.
    state->activeSession = session;
    if (!session->start()) {
      state->activeSession.reset();
      throw SupabaseAuthClientError(SupabaseAuthClientError::Case::invalidOAuthCallback);
    }
  });
  std::weak_ptr<State> weak = state;
  // Registered only once the session is stored: a stop requested earlier runs this callback at
  // once, and its posted cancel still finds something to end.
  std::stop_callback onStop(stop, [weak] {
    async::mainThread().post([weak] {
      if (auto s = weak.lock(); s && s->activeSession) s->activeSession->cancel();
    });
  });
  try {
    return result.get();
  } catch (...) {
    // After a stop request any failure is reported as a cancellation, but a link that arrived
    // first is still returned.
    if (stop.stop_requested()) throw CancellationError();
    throw;
  }
}

}  // namespace kelmar::account
