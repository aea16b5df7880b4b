#include "ui/design/DesignEnvironment.h"

#include <QJSEngine>

#include "platform/UserDefaults.h"

namespace kelmar::ui {

AppearanceSetting appearanceSetting(const std::optional<std::string>& storedValue) {
  // The Settings page stores "auto" for its third choice; every text but the two
  // named ones follows the desktop, so no stored value can pin the window to light.
  if (!storedValue || *storedValue == "light") return AppearanceSetting::light;
  if (*storedValue == "dark") return AppearanceSetting::dark;
  return AppearanceSetting::system;
}

Appearance resolveAppearance(AppearanceSetting setting, std::optional<platform::DesktopColorScheme> desktop) {
  switch (setting) {
    case AppearanceSetting::light: return Appearance::light;
    case AppearanceSetting::dark: return Appearance::dark;
    case AppearanceSetting::system:
      return desktop == platform::DesktopColorScheme::preferDark ? Appearance::dark : Appearance::light;
  }
  return Appearance::light;
}

bool resolveReduceMotion(std::optional<bool> desktopAnimationsEnabled) {
  return desktopAnimationsEnabled == false;
}

DesignEnvironment::DesignEnvironment() {
  reload();
  // A setting that follows the desktop does so while the application runs, not only at start.
  platform::DesktopSettings::watchChanges(this, SLOT(desktopSettingChanged(QString, QString, QDBusVariant)));
}

void DesignEnvironment::desktopSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant&) {
  if (platform::DesktopSettings::isAppearanceSetting(nameSpace, key)) reload();
}

DesignEnvironment& DesignEnvironment::instance() {
  static DesignEnvironment* environment = new DesignEnvironment();  // lives as long as the process
  return *environment;
}

DesignEnvironment* DesignEnvironment::create(QQmlEngine*, QJSEngine*) {
  DesignEnvironment* environment = &instance();
  QJSEngine::setObjectOwnership(environment, QJSEngine::CppOwnership);
  return environment;
}

void DesignEnvironment::setAppearance(Appearance appearance) {
  chosen_ = appearance;
  publishAppearance();
}

void DesignEnvironment::forceAppearance(Appearance appearance) {
  forced_ = appearance;
  ++forcedHolders_;
  publishAppearance();
}

void DesignEnvironment::forceAppearance(const QString& appearance) {
  if (appearance == QLatin1String("light")) forceAppearance(Appearance::light);
  else if (appearance == QLatin1String("dark")) forceAppearance(Appearance::dark);
}

void DesignEnvironment::releaseForcedAppearance() {
  if (forcedHolders_ == 0) return;
  if (--forcedHolders_ == 0) forced_.reset();
  publishAppearance();
}

void DesignEnvironment::publishAppearance() {
  const Appearance effective = forced_.value_or(chosen_);
  if (effective == appearance_) return;
  appearance_ = effective;
  emit appearanceChanged();
}

void DesignEnvironment::setReduceMotion(bool on) {
  if (on == reduceMotion_) return;
  reduceMotion_ = on;
  emit reduceMotionChanged();
}

void DesignEnvironment::reload() {
  const AppearanceSetting setting = appearanceSetting(platform::UserDefaults::standard().string("kelmar.appearance"));
  // The desktop is asked only when the setting follows it.
  std::optional<platform::DesktopColorScheme> desktop;
  if (setting == AppearanceSetting::system) desktop = platform::DesktopSettings::colorScheme();
  setAppearance(resolveAppearance(setting, desktop));
  setReduceMotion(resolveReduceMotion(platform::DesktopSettings::animationsEnabled()));
}

}  // namespace kelmar::ui
