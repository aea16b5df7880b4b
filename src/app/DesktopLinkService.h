#pragma once
// The desktop's road for kelmar:// links: the application owns its well-known name on
// the session bus and implements org.freedesktop.Application there, so a desktop that
// honours DBusActivatable hands a link over the bus (starting Kelmar first if need
// be) instead of putting it on a command line, where other local users could read its
// sign-in tokens through /proc. Launchers without it still start `kelmar <link>`,
// which URLSchemeForwarding carries to the running instance.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

namespace kelmar::app {

class DesktopLinkService : public QObject {
  Q_OBJECT

 public:
  // The bundle identifier is the bus name; the object path follows from it.
  static constexpr const char* busName = "app.kelmar.Kelmar";
  static constexpr const char* objectPath = "/app/kelmar/Kelmar";
  static constexpr const char* interfaceName = "org.freedesktop.Application";

  explicit DesktopLinkService(QObject* parent = nullptr);
  ~DesktopLinkService() override;

  // Exports the interface and takes the bus name on `connection`. False when there is
  // no bus or another instance holds the name (links then come through the socket).
  bool registerOn(QDBusConnection connection);

 signals:
  // Activate, and Open with at least one link: the desktop asks for the window.
  void activated();

 private:
  friend class DesktopApplicationAdaptor;
  // Open: every kelmar link goes to the running instance's delivery, the same as a
  // link from a later start; other addresses are ignored.
  void open(const QStringList& uris);

  std::optional<QDBusConnection> connection_;
};

}  // namespace kelmar::app
