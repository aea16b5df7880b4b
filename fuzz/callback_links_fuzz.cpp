// The sign-in return links (kelmar://auth/...): recognising them, reading their values
// and the sessions made from them before the service confirms them.
#include "FuzzSupport.h"
#include "account/SupabaseAuthClient.h"
#include "net/URL.h"

using namespace kelmar::account;
using kelmar::net::URL;

namespace {

const SupabaseAuthClient& client() {
  // Built on the first call and reused for every later input. The URL literals must parse, because
  // their results are dereferenced without a test.
  static const SupabaseAuthClient instance(
      SupabaseAuthConfiguration(*URL::parse("https://project.example.test"), "sb_publishable_fuzz",
                                *URL::parse("kelmar://auth/callback"), *URL::parse("kelmar://auth/recovery")),
      nullptr);
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto url = URL::parse(kelmar::fuzz::text(data, size));
  // Text that is no URL ends the run here, so every call below can dereference the result.
  if (!url) return 0;
  (void)SupabaseAuthClient::isEmailConfirmationCallbackCandidate(*url);
  (void)SupabaseAuthClient::recoveryEmail(*url);
  (void)SupabaseAuthClient::confirmationEmail(*url);
  (void)SupabaseAuthClient::recoveryCallbackErrorMessage(*url);
  (void)SupabaseAuthClient::emailConfirmationCallbackErrorMessage(*url);
  (void)SupabaseAuthClient::fragmentValues(*url);
  (void)SupabaseAuthClient::callbackQueryValues(*url);
  (void)client().isEmailChangeCallback(*url);
  // A fixed time instead of the clock, so a saved input behaves the same whenever it is replayed.
  const kelmar::async::WallTime now{};
  (void)SupabaseAuthClient::isUsableRecoveryCallback(*url);
  (void)SupabaseAuthClient::isUsableEmailConfirmationCallback(*url);
  // Refusing the link with SupabaseAuthClientError is a normal outcome, but a session that is
  // returned must carry both tokens. A failed check aborts instead of throwing, so the catch
  // cannot hide it.
  try {
    const auto session = client().recoverySession(*url, now);
    KELMAR_FUZZ_CHECK(!session.accessToken.empty() && !session.refreshToken.empty());
  } catch (const SupabaseAuthClientError&) {
  }
  // Kept in its own try block so that a link refused as a recovery still reaches the confirmation
  // path.
  try {
    const auto session = client().confirmationSession(*url, now);
    KELMAR_FUZZ_CHECK(!session.accessToken.empty() && !session.refreshToken.empty());
  } catch (const SupabaseAuthClientError&) {
  }
  return 0;
}
