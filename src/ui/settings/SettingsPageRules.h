#pragma once
// The settings page's derived values, as plain rules: the language picker's width, the
// version line, whether the Japanese-only legal row shows, the legal pages and the
// account card's verify button.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/KelmarAccountProfile.h"
#include "account/KelmarServiceConfiguration.h"

namespace kelmar::ui::SettingsPageRules {

// The user default the appearance control writes ("light" when absent).
inline constexpr std::string_view kAppearanceKey = "kelmar.appearance";
inline constexpr std::string_view kAdvancedModeKey = "kelmar.advancedMode";

// The appearance options, in segment order.
const std::vector<std::string>& appearanceIds();

// The picker entry shown for a stored kelmar.language value: "system" for "system" and
// for anything that matches no supported language, else the language it matches.
std::string selectedLanguageId(std::string_view storedLanguage);
// 8 points per character of `displayName` plus 68, kept within 148...220.
double languagePickerWidth(std::string_view displayName);

// True when the stored language resolves to Japanese (chosen, or followed from the system).
bool showsJapaneseLegalDisclosure(std::string_view storedLanguage);

// "Version %@ · …" with the bundle's full version.
std::string versionLabel(const std::map<std::string, std::string>& bundleInfo);

// The About rows that open a legal page, in order; the Japanese-only row is left out
// unless `japanese`.
struct LegalPage {
  std::string id;  // privacy, terms, specifiedCommercialTransactions, thirdPartyNotices
  std::string title;
  std::string detail;
};
std::vector<LegalPage> legalPages(bool japanese);
// The page's address under the configuration's legal site; absent for an unknown id.
std::optional<std::string> legalPageURL(const account::KelmarServiceConfiguration& configuration, std::string_view id);

// Whether the account card offers "Verify email".
bool shouldShowEmailVerification(const account::KelmarAccountProfile& profile);

}  // namespace kelmar::ui::SettingsPageRules
