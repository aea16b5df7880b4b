// The production defaults of the component client, kept apart so that the client
// itself does not pull the sign-in stack into every program that links it.
#include "account/AuthSessionStore.h"
#include "account/StoredAuthSessionTokenProvider.h"
#include "account/SupabaseAuthSessionRefresher.h"
#include "components/RuntimeComponentClient.h"

namespace kelmar::components {

std::shared_ptr<account::AccessTokenProviding> RuntimeComponentClient::defaultTokenProvider() {
  // The current configuration's secret-store item, account "supabase-session".
  auto store = account::AuthSessionStore::standard();
  auto refresher = std::make_shared<account::SupabaseAuthSessionRefresher>();
  return std::make_shared<account::StoredAuthSessionTokenProvider>(std::move(store), std::move(refresher),
                                                                   account::kAuthSessionExpirationLeeway);
}

RuntimeComponentClient RuntimeComponentClient::standard(net::URL baseURL,
                                                        std::shared_ptr<account::ServiceHTTPTransporting> transport) {
  return RuntimeComponentClient(std::move(baseURL), std::move(transport), defaultTokenProvider());
}

}  // namespace kelmar::components
