/*
 * Turns a sign-in session into the texts the account window shows: a name, a visible e-mail, a
 * provider line and initials. The session constructor settles the fields once, and the provider
 * line and initials are then computed from those fields alone. Name guessing and initials both
 * rely on split, which returns only non-empty pieces, so doubled or leading separators do no harm.
 */
#include "account/KelmarAccountProfile.h"

#include <vector>

#include "base/Text.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::account {
namespace {

constexpr const char* kFallbackName = "Kelmar User";

std::vector<std::string> split(std::string_view text, std::string_view separators) {
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    if (separators.find(c) != std::string_view::npos) {
      if (!current.empty()) pieces.push_back(std::move(current));
      // A moved-from string has an unspecified value, so clear makes it empty before the next
      // piece starts.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::string capitalizedWord(const std::string& piece) {
  std::string lower = Text::lowercased(piece);
  std::string first = Text::firstCharacter(lower);
  // The cut uses the size of the lower-case first character, because its upper-case form can take
  // a different number of bytes.
  return Text::uppercased(first) + lower.substr(first.size());
}

}  // namespace

KelmarAccountProfile::KelmarAccountProfile(std::string userID, std::string name, std::string email,
                                           KelmarAccountProvider provider, bool isEmailVerified)
    : userID(std::move(userID)),
      name(std::move(name)),
      email(std::move(email)),
      provider(provider),
      isEmailVerified(isEmailVerified) {}

KelmarAccountProfile::KelmarAccountProfile(const AuthSession& session) {
  userID = session.userID;
  if (session.email) {
    std::string visible = Text::trimmed(*session.email);
    // An address equal to the session's pendingEmail, ignoring case, stays out of email, and the
    // name below is then not guessed from it either.
    bool pending = session.pendingEmail &&
                   Text::canonicallyEqual(Text::lowercased(visible), Text::lowercased(*session.pendingEmail));
    if (!visible.empty() && !pending) email = visible;
  }
  provider = session.provider.value_or(KelmarAccountProvider::email);
  std::string display = session.displayName ? Text::trimmed(*session.displayName) : std::string();
  if (!display.empty()) name = display;
  else if (!email.empty()) name = nameFrom(email);
  else if (provider == KelmarAccountProvider::apple) name = L10n::tr("Apple sign-in");
  else name = kFallbackName;
  isEmailVerified = session.isEmailVerified();
}

std::string KelmarAccountProfile::nameFrom(std::string_view address) {
  auto parts = split(address, "@");
  if (parts.empty()) return kFallbackName;
  std::vector<std::string> words;
  // Text after a plus sign counts as a word too: "ann.lee+news@…" gives "Ann Lee News".
  for (const auto& piece : split(parts.front(), "._-+")) words.push_back(capitalizedWord(piece));
  if (words.empty()) return kFallbackName;
  std::string joined;
  for (const auto& w : words) {
    if (!joined.empty()) joined.push_back(' ');
    joined += w;
  }
  return joined;
}

std::string KelmarAccountProfile::identityDetail() const {
  std::string signedInWith = L10n::tr("Signed in with") + " " + AccountProvider::displayName(provider);
  if (!email.empty()) return email + " \u00B7 " + signedInWith;
  if (provider == KelmarAccountProvider::apple) return L10n::tr("Apple sign-in");
  return signedInWith;
}

bool KelmarAccountProfile::needsAppleEmail() const { return provider == KelmarAccountProvider::apple && email.empty(); }

std::string KelmarAccountProfile::initials() const {
  auto pieces = split(name, " @._-");
  std::string out;
  // "Ann Mary Lee" gives "AM", and a name made only of separators gives "?".
  for (size_t i = 0; i < pieces.size() && i < 2; ++i) out += Text::uppercased(Text::firstCharacter(pieces[i]));
  return out.empty() ? "?" : out;
}

}  // namespace kelmar::account
