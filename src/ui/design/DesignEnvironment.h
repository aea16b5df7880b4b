#pragma once
// What the design system's drawings depend on besides their fields: the appearance
// they resolve the palette for, and whether motion is reduced. One instance per
// process, on the main thread; QML reads it as the KelmarEnvironment singleton.
#include <optional>
#include <string>

#include <QDBusVariant>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "platform/DesktopSettings.h"
#include "ui/design/KelmarDesign.h"

class QJSEngine;
class QQmlEngine;

namespace kelmar::ui {

// The user default kelmar.appearance: "light" (also when unset), "dark", or any other
// text ("auto", "system", empty, unknown), which follows the desktop.
enum class AppearanceSetting { light, dark, system };

AppearanceSetting appearanceSetting(const std::optional<std::string>& storedValue);

// The appearance drawings use. "system" follows the desktop's preference; no
// preference, or no desktop that answers, is light.
Appearance resolveAppearance(AppearanceSetting setting, std::optional<platform::DesktopColorScheme> desktop);

// Reduce motion is on only where the desktop says it does not animate.
bool resolveReduceMotion(std::optional<bool> desktopAnimationsEnabled);

class DesignEnvironment : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark READ isDark NOTIFY appearanceChanged)
  Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
  QML_NAMED_ELEMENT(KelmarEnvironment)
  QML_SINGLETON

 public:
  // The QML singleton is the process's instance; QML never owns it.
  static DesignEnvironment* create(QQmlEngine*, QJSEngine*);
  // Made on first use from the user default and the desktop (see reload()).
  static DesignEnvironment& instance();

  Appearance appearance() const { return appearance_; }
  bool isDark() const { return appearance_ == Appearance::dark; }
  bool reduceMotion() const { return reduceMotion_; }

  // The appearance the setting and the desktop give; a forced appearance wins over it.
  void setAppearance(Appearance appearance);
  void setReduceMotion(bool on);

  // While at least one holder forces an appearance, the drawings use the latest one
  // forced, whatever kelmar.appearance and the desktop say (the sign-in screen keeps its
  // window light). Each force is ended by one release.
  void forceAppearance(Appearance appearance);
  Q_INVOKABLE void releaseForcedAppearance();
  std::optional<Appearance> forcedAppearance() const { return forced_; }
  // "light" or "dark"; anything else forces nothing.
  Q_INVOKABLE void forceAppearance(const QString& appearance);

  // Reads kelmar.appearance and the desktop's settings again, e.g. after the settings
  // page changed the default.
  Q_INVOKABLE void reload();

 signals:
  void appearanceChanged();
  void reduceMotionChanged();

 private slots:
  void desktopSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

 private:
  DesignEnvironment();
  void publishAppearance();
  Appearance appearance_ = Appearance::light;
  Appearance chosen_ = Appearance::light;
  std::optional<Appearance> forced_;
  int forcedHolders_ = 0;
  bool reduceMotion_ = false;
};

}  // namespace kelmar::ui
