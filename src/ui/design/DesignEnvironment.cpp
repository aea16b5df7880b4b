#include "ui/design/DesignEnvironment.h"

#include <QJSEngine>

#include "platform/UserDefaults.h"

namespace kelmar::ui {

AppearanceSetting appearanceSetting(const std::optional<std::string>& storedValue) {
  if (storedValue == "dark") return AppearanceSetting::dark;
  if (storedValue == "system") return AppearanceSetting::system;
  return AppearanceSetting::light;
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
  // "system" follows the desktop while the application runs, not only at start.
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
