#include "platform/DesktopSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace kelmar::platform::DesktopSettings {
namespace {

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
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                     QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("Read"));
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
  const auto value = readSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"));
  if (!value) return std::nullopt;
  bool ok = false;
  const uint32_t number = value->toUInt(&ok);
  if (!ok) return std::nullopt;
  return colorSchemeFromPortalValue(number);
}

std::optional<bool> animationsEnabled() {
  const auto value = readSetting(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"));
  if (!value || value->typeId() != QMetaType::Bool) return std::nullopt;
  return value->toBool();
}

}  // namespace kelmar::platform::DesktopSettings
