/*
 * Serves the settings page straight from the user defaults: the model caches nothing, so each
 * getter reads the store again and derives its value from what it finds. A setter returns early on
 * an unchanged value, else writes and then signals through the process-wide notice. Each page
 * relays that notice into its own signals, so the writing page hears its change by the same route
 * as the others. The write must come before the signal, because handlers read the store again.
 */
#include "ui/settings/SettingsPageModel.h"

#include <string>

#include <QVariantMap>

#include "account/KelmarServiceConfiguration.h"
#include "localization/KelmarLanguagePreference.h"
#include "localization/L10n.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/presentation/DisplayNames.h"
#include "ui/settings/SettingsPageRules.h"

namespace kelmar::ui {
namespace {

namespace Language = localization::KelmarLanguagePreference;

QString text(const std::string& value) { return QString::fromStdString(value); }

std::string storedLanguage() { return Language::storedPreference(); }

}  // namespace

SettingsDefaultsNotice& SettingsDefaultsNotice::instance() {
  // Allocated on the first call and not deleted, so a page or a late signal cannot meet a
  // destroyed notice while the process shuts down.
  static auto* notice = new SettingsDefaultsNotice;
  return *notice;
}

SettingsPageModel::SettingsPageModel(QObject* parent) : QObject(parent) {
  auto& notice = SettingsDefaultsNotice::instance();
  // Signal is joined to signal, and the connection ends with the page. As the writing page is
  // connected too, setters emit on the notice alone; emitting their own signal as well would
  // notify QML twice.
  connect(&notice, &SettingsDefaultsNotice::appearanceChanged, this, &SettingsPageModel::appearanceChanged);
  connect(&notice, &SettingsDefaultsNotice::languageChanged, this, &SettingsPageModel::languageChanged);
  connect(&notice, &SettingsDefaultsNotice::advancedModeChanged, this, &SettingsPageModel::advancedModeChanged);
}

QVariantMap SettingsPageModel::profile(const account::KelmarAccountProfile& profile) {
  // The account's name and e-mail are the sign-in service's to give: one line each, and
  // nothing in them turns the text around.
  return {{"name", text(DisplayNames::singleLine(profile.name))},
          {"identityDetail", text(DisplayNames::singleLine(profile.identityDetail()))},
          {"initials", text(DisplayNames::singleLine(profile.initials()))},
          {"showsEmailVerification", SettingsPageRules::shouldShowEmailVerification(profile)}};
}

QString SettingsPageModel::appearance() const {
  return text(platform::UserDefaults::standard().string(std::string(SettingsPageRules::kAppearanceKey)).value_or("light"));
}

void SettingsPageModel::setAppearance(const QString& appearance) {
  // Compares with the effective value: with nothing stored, choosing "light" returns here and
  // leaves the key absent.
  if (appearance == this->appearance()) return;
  platform::UserDefaults::standard().set(std::string(SettingsPageRules::kAppearanceKey), appearance.toStdString());
  // Comes after the write, so that the new value is there to read, and before the signal, so that
  // handlers find the environment already reloaded.
  DesignEnvironment::instance().reload();
  emit SettingsDefaultsNotice::instance().appearanceChanged();
}

QString SettingsPageModel::language() const { return text(storedLanguage()); }

void SettingsPageModel::setLanguage(const QString& language) {
  if (language == this->language()) return;
  // Stored as passed in; selectedLanguageId() does the mapping to a picker entry when it reads.
  platform::UserDefaults::standard().set(std::string(Language::kDefaultsKey), language.toStdString());
  emit SettingsDefaultsNotice::instance().languageChanged();
}

bool SettingsPageModel::advancedMode() const {
  return platform::UserDefaults::standard().boolean(std::string(SettingsPageRules::kAdvancedModeKey)).value_or(false);
}

void SettingsPageModel::setAdvancedMode(bool on) {
  if (on == advancedMode()) return;
  writeAdvancedMode(platform::UserDefaults::standard(), on);
}

void SettingsPageModel::writeAdvancedMode(platform::UserDefaults& defaults, bool on) {
  // Makes no comparison, unlike setAdvancedMode(): an unchanged value is written and announced
  // again.
  defaults.set(std::string(SettingsPageRules::kAdvancedModeKey), on);
  emit SettingsDefaultsNotice::instance().advancedModeChanged();
}

QVariantList SettingsPageModel::appearanceOptions() const {
  // Paired by index with SettingsPageRules::appearanceIds(), so both must keep the same order and
  // length; an id added there without a title here would read past this array.
  static const char* const titles[] = {"Light", "Dark", "Auto"};
  QVariantList options;
  const auto& ids = SettingsPageRules::appearanceIds();
  for (size_t i = 0; i < ids.size(); ++i) {
    options.append(QVariantMap{{"id", text(ids[i])}, {"title", QString::fromLatin1(titles[i])}});
  }
  return options;
}

QVariantList SettingsPageModel::languageOptions() const {
  QVariantList options;
  for (const auto& language : Language::pickerOptions()) {
    options.append(QVariantMap{{"id", text(language.id)}, {"displayName", text(language.displayName)}});
  }
  return options;
}

QString SettingsPageModel::selectedLanguageId() const { return text(SettingsPageRules::selectedLanguageId(storedLanguage())); }

qreal SettingsPageModel::languagePickerWidth() const {
  const std::string id = SettingsPageRules::selectedLanguageId(storedLanguage());
  for (const auto& language : Language::pickerOptions()) {
    if (language.id == id) return SettingsPageRules::languagePickerWidth(language.displayName);
  }
  // Reached when no picker option has the selected id: the empty name gives 68, which is raised to
  // the minimum of 148.
  return SettingsPageRules::languagePickerWidth("");
}

bool SettingsPageModel::showsJapaneseLegalDisclosure() const {
  return SettingsPageRules::showsJapaneseLegalDisclosure(storedLanguage());
}

QVariantList SettingsPageModel::legalPages() const {
  QVariantList pages;
  // `title` goes out as the rules give it, while `openName` is built from its translation.
  for (const auto& page : SettingsPageRules::legalPages(showsJapaneseLegalDisclosure())) {
    // The row's button says "Open": its name says it too, and which page it opens.
    pages.append(QVariantMap{{"id", text(page.id)},
                             {"title", text(page.title)},
                             {"detail", text(page.detail)},
                             {"openName", text(localization::L10n::format("Open %@", {localization::L10n::tr(page.title)}))}});
  }
  return pages;
}

QString SettingsPageModel::versionLabel() const {
  return text(SettingsPageRules::versionLabel(platform::Bundle::main().info()));
}

bool SettingsPageModel::openLegalPage(const QString& id) const {
  // An id the rules don't know yields no address, so the `&&` below returns false without asking
  // the workspace to open anything.
  const auto url = SettingsPageRules::legalPageURL(account::KelmarServiceConfiguration::current(), id.toStdString());
  // The legal site is our own configuration, not an outside answer.
  return url && platform::Workspace::shared().openURL(*url);
}

}  // namespace kelmar::ui
