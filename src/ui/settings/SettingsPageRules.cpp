/*
 * Derives what the settings page shows from values passed in: a stored language, the bundle's
 * info, the service configuration or an account profile. Nothing here reads or writes the user
 * defaults, so callers fetch the current value first. The ids given out by legalPages() are the
 * ones legalPageURL() takes back when a row is pressed.
 */
#include "ui/settings/SettingsPageRules.h"

#include <algorithm>

#include "base/AppVersionFormatter.h"
#include "base/Text.h"
#include "localization/KelmarLanguagePreference.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui::SettingsPageRules {

namespace Language = localization::KelmarLanguagePreference;

const std::vector<std::string>& appearanceIds() {
  static const std::vector<std::string> ids{"light", "dark", "auto"};
  return ids;
}

std::string selectedLanguageId(std::string_view storedLanguage) { return Language::normalized(storedLanguage); }

double languagePickerWidth(std::string_view displayName) {
  // Ten characters give 80 + 68 = 148 and nineteen give 152 + 68 = 220, so only names between
  // those lengths change the width; twelve give 164.
  const double width = 8.0 * static_cast<double>(Text::characterCount(displayName)) + 68.0;
  return std::clamp(width, 148.0, 220.0);
}

bool showsJapaneseLegalDisclosure(std::string_view storedLanguage) {
  return Language::resolvedIdentifier(storedLanguage) == "ja";
}

std::string versionLabel(const std::map<std::string, std::string>& bundleInfo) {
  return L10n::format("Version %@ · Debian 12 or newer · x86-64",
                      {AppVersionFormatter::fullBundleVersion(bundleInfo)});
}

std::vector<LegalPage> legalPages(bool japanese) {
  std::vector<LegalPage> pages{
      {"privacy", "Privacy Policy", "What we collect, why, and how to reach us about your data."},
      {"terms", "Terms of Service", "The terms for using Kelmar and your account."},
  };
  if (japanese) {
    // Added before the licenses row so that it stands third of four; otherwise the list has three
    // rows.
    pages.push_back({"specifiedCommercialTransactions", "Specified Commercial Transactions",
                     "Legal disclosure for customers in Japan."});
  }
  pages.push_back({"thirdPartyNotices", "Open-source licenses",
                   "Third-party licenses, source offers, and distribution boundaries."});
  return pages;
}

// Must know every id that legalPages() lists, or that row opens nothing. The language plays no
// part: the Japanese page's id resolves even while its row is hidden.
std::optional<std::string> legalPageURL(const account::KelmarServiceConfiguration& configuration, std::string_view id) {
  if (id == "privacy") return configuration.privacyPolicyURL().absoluteString();
  if (id == "terms") return configuration.termsOfServiceURL().absoluteString();
  if (id == "specifiedCommercialTransactions") return configuration.specifiedCommercialTransactionsURL().absoluteString();
  if (id == "thirdPartyNotices") return configuration.thirdPartyNoticesURL().absoluteString();
  return std::nullopt;
}

bool shouldShowEmailVerification(const account::KelmarAccountProfile& profile) {
  switch (profile.provider) {
    case account::KelmarAccountProvider::apple:
      return profile.needsAppleEmail();
    case account::KelmarAccountProvider::email:
      return !profile.isEmailVerified;
    case account::KelmarAccountProvider::google:
      return false;
  }
  // Each provider returns inside the switch; this covers a value outside the listed ones and hides
  // the button.
  return false;
}

}  // namespace kelmar::ui::SettingsPageRules
