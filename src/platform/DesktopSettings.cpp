#include "platform/DesktopSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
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
  for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
       ++depth) {
    value = qvariant_cast<QDBusVariant>(value).variant();
  }
  return value;
}

std::optional<QVariant> readSetting(const QString& nameSpace, const QString& key) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  call << nameSpace << key;
  const QDBusMessage reply = bus.call(call, QDBus::Block, kReadTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  QVariant value = unwrap(reply.arguments().constFirst());
  if (!value.isValid()) return std::nullopt;
  return value;
}

}  // namespace

DesktopColorScheme colorSchemeFromPortalValue(uint32_t value) {
  switch (value) {
    case 1: return DesktopColorScheme::preferDark;
    case 2: return DesktopColorScheme::preferLight;
    default: return DesktopColorScheme::noPreference;
  }
}

std::optional<DesktopColorScheme> colorScheme() {
  const auto value = readSetting(kAppearanceNamespace, kColorSchemeKey);
  if (!value) return std::nullopt;
  bool ok = false;
  const uint32_t number = value->toUInt(&ok);
  if (!ok) return std::nullopt;
  return colorSchemeFromPortalValue(number);
}

std::optional<bool> animationsEnabled() {
  const auto value = readSetting(kInterfaceNamespace, kAnimationsKey);
  if (!value || value->typeId() != QMetaType::Bool) return std::nullopt;
  return value->toBool();
}

bool watchChanges(QObject* receiver, const char* slot) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  return bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), receiver, slot);
}

bool isAppearanceSetting(const QString& nameSpace, const QString& key) {
  return (nameSpace == kAppearanceNamespace && key == kColorSchemeKey) ||
         (nameSpace == kInterfaceNamespace && key == kAnimationsKey);
}

}  // namespace kelmar::platform::DesktopSettings
