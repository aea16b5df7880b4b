/*
 * Reads the colour scheme and the animation switch from the desktop portal over the session bus.
 * colorScheme and animationsEnabled each block on one call, while readAppearanceEarly sends both
 * from a worker thread and leaves their futures in a locked slot for takeEarlyAppearance. Both
 * ways share the same request, reply and conversion helpers, so they agree on what counts as
 * absent. watchChanges subscribes to later changes, which isAppearanceSetting can filter.
 */
#include "platform/DesktopSettings.h"

#include <memory>
#include <mutex>
#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QVariant>

namespace kelmar::platform::DesktopSettings {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");
const QString kInterfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimationsKey = QStringLiteral("enable-animations");

// A portal that does not answer this fast is treated as absent: the first window waits
// for this read.
constexpr int kReadTimeoutMs = 400;

// Settings.Read answers a variant holding the value; older portals nest it once more.
QVariant unwrap(QVariant value) {
  // A doubly nested 1 takes two passes to come out. The limit of three keeps a strangely nested
  // reply from looping further.
  for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
       ++depth) {
    value = qvariant_cast<QDBusVariant>(value).variant();
  }
  return value;
}

QDBusMessage readCall(const QString& nameSpace, const QString& key) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  call << nameSpace << key;
  return call;
}

std::optional<QVariant> settingFromReply(const QDBusMessage& reply) {
  // A timeout, a missing portal or an unknown key comes back as an error message, not a reply, and
  // so reads as absent.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  QVariant value = unwrap(reply.arguments().constFirst());
  if (!value.isValid()) return std::nullopt;
  return value;
}

std::optional<QVariant> readSetting(const QString& nameSpace, const QString& key) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  // QDBus::Block waits without running the event loop, so no other events are handled on this
  // thread meanwhile.
  return settingFromReply(bus.call(readCall(nameSpace, key), QDBus::Block, kReadTimeoutMs));
}

std::optional<DesktopColorScheme> colorSchemeFromSetting(const std::optional<QVariant>& value) {
  if (!value) return std::nullopt;
  bool ok = false;
  const uint32_t number = value->toUInt(&ok);
  // A value that is no number is absent, which callers can tell apart from a portal that answers
  // "no preference".
  if (!ok) return std::nullopt;
  return colorSchemeFromPortalValue(number);
}

std::optional<bool> animationsFromSetting(const std::optional<QVariant>& value) {
  // The exact type is required because toBool would turn almost any non-empty text into true.
  if (!value || value->typeId() != QMetaType::Bool) return std::nullopt;
  return value->toBool();
}

// What readAppearanceEarly() started and no one has taken yet.
std::mutex earlyMutex;
std::optional<EarlyAppearance> early;

}  // namespace

DesktopColorScheme colorSchemeFromPortalValue(uint32_t value) {
  switch (value) {
    case 1: return DesktopColorScheme::preferDark;
    case 2: return DesktopColorScheme::preferLight;
    default: return DesktopColorScheme::noPreference;
  }
}

std::optional<DesktopColorScheme> colorScheme() {
  return colorSchemeFromSetting(readSetting(kAppearanceNamespace, kColorSchemeKey));
}

std::optional<bool> animationsEnabled() {
  return animationsFromSetting(readSetting(kInterfaceNamespace, kAnimationsKey));
}

std::jthread readAppearanceEarly() {
  auto colorSchemeAnswer = std::make_shared<std::promise<std::optional<DesktopColorScheme>>>();
  auto animationsAnswer = std::make_shared<std::promise<std::optional<bool>>>();
  {
    // The futures are stored before the worker starts, so a take after this function returns finds
    // them even if no answer has come yet. The returned jthread joins when destroyed, so dropping
    // it at once would wait for the worker.
    const std::lock_guard lock(earlyMutex);
    early = EarlyAppearance{colorSchemeAnswer->get_future().share(), animationsAnswer->get_future().share()};
  }
  // Only values cross threads: the connection, its calls and their replies stay on the worker.
  return std::jthread([colorSchemeAnswer = std::move(colorSchemeAnswer),
                       animationsAnswer = std::move(animationsAnswer)] {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      // Both promises are set on this path too; a promise destroyed unset would make its future
      // throw in the reader.
      colorSchemeAnswer->set_value(std::nullopt);
      animationsAnswer->set_value(std::nullopt);
      return;
    }
    QDBusPendingCall colorSchemeCall = bus.asyncCall(readCall(kAppearanceNamespace, kColorSchemeKey), kReadTimeoutMs);
    // Both calls are sent before either is waited for, so their time limits overlap: a silent
    // portal costs about 400 ms, not 800.
    QDBusPendingCall animationsCall = bus.asyncCall(readCall(kInterfaceNamespace, kAnimationsKey), kReadTimeoutMs);
    colorSchemeCall.waitForFinished();
    // Published before the wait for the second reply, so a reader of the colour scheme is not held
    // up by the animation setting.
    colorSchemeAnswer->set_value(colorSchemeFromSetting(settingFromReply(colorSchemeCall.reply())));
    animationsCall.waitForFinished();
    animationsAnswer->set_value(animationsFromSetting(settingFromReply(animationsCall.reply())));
  });
}

std::optional<EarlyAppearance> takeEarlyAppearance() {
  const std::lock_guard lock(earlyMutex);
  // Emptying the slot hands the futures out once; a second take gives nothing unless another early
  // read was started.
  return std::exchange(early, std::nullopt);
}

bool watchChanges(QObject* receiver, const char* slot) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // The portal signals changes of other settings as well, so the receiver has to check the
  // namespace and key it is given.
  return bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), receiver, slot);
}

bool isAppearanceSetting(const QString& nameSpace, const QString& key) {
  // The namespace and key must match as a pair: "color-scheme" under org.gnome.desktop.interface
  // is not accepted.
  return (nameSpace == kAppearanceNamespace && key == kColorSchemeKey) ||
         (nameSpace == kInterfaceNamespace && key == kAnimationsKey);
}

}  // namespace kelmar::platform::DesktopSettings
