#pragma once
// Browser sign-in with Apple or Google under PKCE (RFC 7636, S256): the system browser
// opens the project's authorisation page and returns through a kelmar:// link with a
// one-time code that is worth nothing without the verifier only this process holds.
#include <memory>
#include <stop_token>
#include <string>

#include "account/AuthSession.h"
#include "account/SupabaseAuthClient.h"

namespace kelmar::platform {
class BrowserAuthSession;
}

namespace kelmar::account {

struct PKCECodeVerifier {
  std::string text;
  // `byteCount` random bytes from the system's secure generator, unpadded base64url.
  // Throws AuthSessionStoreError::keychainStatus when the generator fails.
  static PKCECodeVerifier generate(size_t byteCount);
  // Unpadded base64url of SHA-256 over the verifier's UTF-8 text.
  std::string challenge() const;
};

class SupabaseOAuthAuthenticating {
 public:
  virtual ~SupabaseOAuthAuthenticating() = default;
  virtual AuthSession authenticate(KelmarAccountProvider provider, const SupabaseAuthClient& client, async::WallTime now,
                                   std::stop_token stop = {}) = 0;
};

// One browser sign-in at a time; its state lives on the main thread. authenticate()
// blocks a worker thread until the browser returns, the user cancels, the time limit
// passes, `stop` is requested or the application quits; called on the main thread it
// throws std::logic_error at once instead of blocking it. Only the sign-in's own return
// ends it: a link that is a confirmation candidate goes to the link handler.
class SupabaseOAuthAuthenticator final : public SupabaseOAuthAuthenticating {
 public:
  SupabaseOAuthAuthenticator();
  ~SupabaseOAuthAuthenticator() override;

  AuthSession authenticate(KelmarAccountProvider provider, const SupabaseAuthClient& client, async::WallTime now,
                           std::stop_token stop = {}) override;

  // Ends the open browser sign-in as a cancellation (the browser cannot tell us that
  // the user gave up). Main thread.
  void cancel();

 private:
  std::string callbackURL(const net::URL& authorizationURL, const net::URL& redirectURL, std::stop_token stop);

  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kelmar::account
