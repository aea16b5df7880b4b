#pragma once
// What the window shows about the signed-in account.
#include <string>
#include <string_view>
#include <variant>

#include "account/AuthSession.h"

namespace kelmar::account {

struct KelmarAccountProfile {
  std::string userID;
  std::string name;   // never empty
  std::string email;  // empty when hidden
  KelmarAccountProvider provider = KelmarAccountProvider::email;
  bool isEmailVerified = false;

  explicit KelmarAccountProfile(const AuthSession& session);
  KelmarAccountProfile(std::string userID, std::string name, std::string email, KelmarAccountProvider provider,
                       bool isEmailVerified);

  bool operator==(const KelmarAccountProfile& other) const = default;

  // How the account signs in, in one line.
  std::string identityDetail() const;
  bool needsAppleEmail() const;
  // One or two letters for the avatar, or "?".
  std::string initials() const;

  // A name guessed from an e-mail address: "first.last_name@…" gives "First Last Name".
  static std::string nameFrom(std::string_view email);
};

struct KelmarAccountSnapshot {
  struct SignedOut {
    bool operator==(const SignedOut&) const = default;
  };
  std::variant<SignedOut, KelmarAccountProfile> state = SignedOut{};

  static KelmarAccountSnapshot signedIn(KelmarAccountProfile profile) { return {std::move(profile)}; }
  static KelmarAccountSnapshot signedOut() { return {SignedOut{}}; }
  bool isSignedIn() const { return std::holds_alternative<KelmarAccountProfile>(state); }
  const KelmarAccountProfile* profile() const { return std::get_if<KelmarAccountProfile>(&state); }
  bool operator==(const KelmarAccountSnapshot& other) const = default;
};

}  // namespace kelmar::account
