/*
 * Receives activation and link requests over the session bus and passes them to the application.
 * The adaptor is the bus-facing side: it drops calls from other users, then emits activated() or
 * hands the links to open(). It relies on connection_, which registerOn() sets only once both the
 * object and the name are registered.
 */
#include "app/DesktopLinkService.h"

#include <unistd.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QVariantList>
#include <QVariantMap>

#include "core/KelmarLog.h"
#include "platform/URLSchemeForwarding.h"

namespace kelmar::app {

// org.freedesktop.Application as the desktop entry specification defines it.
class DesktopApplicationAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  explicit DesktopApplicationAdaptor(DesktopLinkService* service) : QDBusAbstractAdaptor(service), service_(service) {}

 public slots:
  void Activate(const QVariantMap& platformData, const QDBusMessage& message) {
    if (fromThisUser(message)) emit service_->activated();
  }
  void Open(const QStringList& uris, const QVariantMap& platformData, const QDBusMessage& message) {
    if (fromThisUser(message)) service_->open(uris);
  }
  void ActivateAction(const QString& name, const QVariantList& parameter, const QVariantMap& platformData,
                      const QDBusMessage& message) {
    // Kelmar declares no actions.
  }

 private:
  // The session bus is the user's own, but a bus set up to admit others must not hand
  // their links in.
  bool fromThisUser(const QDBusMessage& message) const {
    if (!service_->connection_) return false;
    auto* bus = service_->connection_->interface();
    if (!bus) return false;
    // The bus itself is asked for the sender's uid, so the caller cannot claim one. isValid() must
    // come first, because the value of a failed reply is undefined and could happen to match.
    auto uid = bus->serviceUid(message.service());
    return uid.isValid() && uid.value() == ::getuid();
  }

  DesktopLinkService* service_;
};

// The adaptor is a child of the service: ExportAdaptors finds it that way, and Qt deletes it with
// its parent.
DesktopLinkService::DesktopLinkService(QObject* parent) : QObject(parent) { new DesktopApplicationAdaptor(this); }

DesktopLinkService::~DesktopLinkService() {
  if (connection_) {
    connection_->unregisterService(QString::fromLatin1(busName));
    connection_->unregisterObject(QString::fromLatin1(objectPath));
  }
}

bool DesktopLinkService::registerOn(QDBusConnection connection) {
  if (!connection.isConnected()) return false;
  // The object goes up before the name, so whoever finds the name finds the object too; the
  // destructor undoes them in reverse.
  if (!connection.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportAdaptors)) return false;
  if (!connection.registerService(QString::fromLatin1(busName))) {
    connection.unregisterObject(QString::fromLatin1(objectPath));
    return false;
  }
  connection_ = connection;
  return true;
}

// Each link is tried even after one was delivered, but activated() is emitted at most once: three
// links with two delivered give one signal.
void DesktopLinkService::open(const QStringList& uris) {
  bool any = false;
  for (const QString& uri : uris) {
    // The link may carry sign-in tokens, so it is never logged.
    if (platform::URLSchemeForwarding::deliver(uri.toStdString())) any = true;
  }
  if (any) emit activated();
}

}  // namespace kelmar::app

#include "DesktopLinkService.moc"
