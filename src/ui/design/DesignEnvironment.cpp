#include "ui/design/DesignEnvironment.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include "platform/UserDefaults.h"
#include "ui/design/WindowAppearance.h"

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

std::optional<bool> keyboardFocusShownAfter(const QEvent& event) {
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
      return false;
    case QEvent::KeyPress:
      switch (static_cast<const QKeyEvent&>(event).key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
          return std::nullopt;
        default:
          return true;
      }
    default:
      return std::nullopt;
  }
}

DesignEnvironment::DesignEnvironment() {
  reload();
  // Every window's input passes the application first, so one filter sees the pointer
  // and the keyboard wherever the person uses them.
  if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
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

void DesignEnvironment::setAppearance(Appearance appearance) {
  if (appearance == appearance_) return;
  appearance_ = appearance;
  emit appearanceChanged();
}

void DesignEnvironment::setReduceMotion(bool on) {
  if (on == reduceMotion_) return;
  reduceMotion_ = on;
  emit reduceMotionChanged();
}

void DesignEnvironment::setKeyboardFocusShown(bool shown) {
  if (shown == keyboardFocusShown_) return;
  keyboardFocusShown_ = shown;
  emit keyboardFocusShownChanged();
}

bool DesignEnvironment::eventFilter(QObject* watched, QEvent* event) {
  // The press reaches the window, then each item it is delivered to: one change is enough.
  if (const auto shown = keyboardFocusShownAfter(*event)) setKeyboardFocusShown(*shown);
  return QObject::eventFilter(watched, event);
}

void DesignEnvironment::reload() {
  const AppearanceSetting setting = appearanceSetting(platform::UserDefaults::standard().string("kelmar.appearance"));
  // The first reload takes what the start read ahead, waiting only for what is still on
  // its way; later ones, after a change, ask the desktop anew.
  const auto early = platform::DesktopSettings::takeEarlyAppearance();
  // The desktop is asked only when the setting follows it.
  std::optional<platform::DesktopColorScheme> desktop;
  if (setting == AppearanceSetting::system)
    desktop = early ? early->colorScheme.get() : platform::DesktopSettings::colorScheme();
  setAppearance(resolveAppearance(setting, desktop));
  setReduceMotion(resolveReduceMotion(early ? early->animationsEnabled.get()
                                            : platform::DesktopSettings::animationsEnabled()));
}

DesignEnvironmentAttached::DesignEnvironmentAttached(QObject* attachee)
    : QObject(attachee), tracker_(new AppearanceTracker(attachee, this)) {
  connect(tracker_, &AppearanceTracker::changed, this, &DesignEnvironmentAttached::appearanceChanged);
  connect(&DesignEnvironment::instance(), &DesignEnvironment::reduceMotionChanged, this,
          &DesignEnvironmentAttached::reduceMotionChanged);
  connect(&DesignEnvironment::instance(), &DesignEnvironment::keyboardFocusShownChanged, this,
          &DesignEnvironmentAttached::keyboardFocusShownChanged);
  // A force moves with its screen into the next window it is shown in.
  connect(tracker_, &AppearanceTracker::windowChanged, this, [this](WindowAppearance* previous) {
    if (!forced_) return;
    if (previous) previous->release(this);
    if (auto* window = tracker_->window()) window->force(this, *forced_);
  });
}

DesignEnvironmentAttached::~DesignEnvironmentAttached() { releaseForcedAppearance(); }

bool DesignEnvironmentAttached::isDark() const { return tracker_->isDark(); }

void DesignEnvironmentAttached::forceAppearance(const QString& appearance) {
  if (appearance == QLatin1String("light")) forced_ = Appearance::light;
  else if (appearance == QLatin1String("dark")) forced_ = Appearance::dark;
  else return;
  if (auto* window = tracker_->window()) window->force(this, *forced_);
}

void DesignEnvironmentAttached::releaseForcedAppearance() {
  if (!forced_) return;
  forced_.reset();
  if (auto* window = tracker_->window()) window->release(this);
}

}  // namespace kelmar::ui
