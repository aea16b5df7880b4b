#pragma once
// The desktop's appearance settings, read from the desktop portal
// (org.freedesktop.portal.Settings on the session bus): the colour scheme the user
// prefers and whether the desktop animates. Every read answers absent where no portal
// answers within a short time, so a bare session falls back to the caller's default.
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>

class QObject;
class QString;

namespace kelmar::platform {

// org.freedesktop.appearance color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
enum class DesktopColorScheme { noPreference, preferDark, preferLight };

namespace DesktopSettings {

// The portal's value as a scheme; values the portal does not define are no preference.
DesktopColorScheme colorSchemeFromPortalValue(uint32_t value);

// Asks the portal; absent without a session bus, a portal or the setting.
std::optional<DesktopColorScheme> colorScheme();

// The desktop's animation switch (org.gnome.desktop.interface enable-animations, which
// the portal passes on); absent where the desktop has none.
std::optional<bool> animationsEnabled();

// The two settings above as read at start, before the first window asks for them.
struct EarlyAppearance {
  std::shared_future<std::optional<DesktopColorScheme>> colorScheme;
  std::shared_future<std::optional<bool>> animationsEnabled;
};

// Connects to the session bus and sends both reads at once, on a thread of its own, so
// the first window waits for one round trip at most and only for what has not arrived.
// Call it once QCoreApplication exists; the thread is joined when the result goes.
[[nodiscard]] std::jthread readAppearanceEarly();

// The early reads' answers, given once: absent before readAppearanceEarly() and after
// the first take, when callers read the portal anew.
std::optional<EarlyAppearance> takeEarlyAppearance();

// Connects the portal's SettingChanged signal to `slot` of `receiver`, a slot taking
// (QString nameSpace, QString key, QDBusVariant value). False without a session bus.
bool watchChanges(QObject* receiver, const char* slot);

// Whether a changed setting is one of the two above.
bool isAppearanceSetting(const QString& nameSpace, const QString& key);

}  // namespace DesktopSettings
}  // namespace kelmar::platform
