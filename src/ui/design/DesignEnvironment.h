#pragma once
// What the design system's drawings depend on besides their fields: the appearance
// that the setting and the desktop ask for, whether motion is reduced, and whether the
// person is using the keyboard (the focus ring shows only then). One instance per
// process, on the main thread; each window resolves its own appearance over it
// (WindowAppearance), and QML reads that as KelmarEnvironment's attached properties.
#include <optional>
#include <string>

#include <QDBusVariant>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "platform/DesktopSettings.h"
#include "ui/design/KelmarDesign.h"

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

// What an input event says of the keyboard's focus ring: a press of the pointer (mouse,
// touch, pen) hides it, a key press shows it again (Tab, an arrow, Space, Return, a
// shortcut); a modifier pressed alone (the Shift of a Shift-click, the Control of a
// Control-wheel) and every other event leave it as it is.
std::optional<bool> keyboardFocusShownAfter(const QEvent& event);

class DesignEnvironment : public QObject {
  Q_OBJECT

 public:
  // Made on first use from the user default and the desktop (see reload()).
  static DesignEnvironment& instance();

  Appearance appearance() const { return appearance_; }
  bool isDark() const { return appearance_ == Appearance::dark; }
  bool reduceMotion() const { return reduceMotion_; }
  // Whether the person is using the keyboard: true at start and after a key, false
  // after a press of the pointer in any of the application's windows. The focus ring is
  // the keyboard's: it shows only while this holds, so a click on a control that takes
  // no focus leaves no ring drawn on the control the keyboard was on.
  bool keyboardFocusShown() const { return keyboardFocusShown_; }

  // The appearance the setting and the desktop give; a window's forced one wins over it.
  void setAppearance(Appearance appearance);
  void setReduceMotion(bool on);
  void setKeyboardFocusShown(bool shown);

  // Reads kelmar.appearance and the desktop's settings again, e.g. after the settings
  // page changed the default.
  void reload();

 signals:
  void appearanceChanged();
  void reduceMotionChanged();
  void keyboardFocusShownChanged();

 protected:
  // Installed on the application: sees every event of every window, so it compares
  // types only (keyboardFocusShownAfter) and never blocks one.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void desktopSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

 private:
  DesignEnvironment();
  Appearance appearance_ = Appearance::light;
  bool reduceMotion_ = false;
  bool keyboardFocusShown_ = true;
};

class AppearanceTracker;

// KelmarEnvironment in QML, attached to the object that reads it: its window's
// appearance, whether motion is reduced, and the window-wide force of one appearance,
// which lasts until released or until the reading object goes.
class DesignEnvironmentAttached : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(bool dark READ isDark NOTIFY appearanceChanged)
  Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
  Q_PROPERTY(bool keyboardFocusShown READ keyboardFocusShown NOTIFY keyboardFocusShownChanged)

 public:
  explicit DesignEnvironmentAttached(QObject* attachee);
  ~DesignEnvironmentAttached() override;

  bool isDark() const;
  bool reduceMotion() const { return DesignEnvironment::instance().reduceMotion(); }
  bool keyboardFocusShown() const { return DesignEnvironment::instance().keyboardFocusShown(); }

  // "light" or "dark" on the window this object is shown in (and on the next one it
  // moves to); anything else forces nothing.
  Q_INVOKABLE void forceAppearance(const QString& appearance);
  Q_INVOKABLE void releaseForcedAppearance();

 signals:
  void appearanceChanged();
  void reduceMotionChanged();
  void keyboardFocusShownChanged();

 private:
  AppearanceTracker* tracker_;
  std::optional<Appearance> forced_;
};

class DesignEnvironmentType : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(KelmarEnvironment)
  QML_UNCREATABLE("KelmarEnvironment is read as attached properties.")
  QML_ATTACHED(DesignEnvironmentAttached)

 public:
  static DesignEnvironmentAttached* qmlAttachedProperties(QObject* object) {
    return new DesignEnvironmentAttached(object);
  }
};

}  // namespace kelmar::ui
