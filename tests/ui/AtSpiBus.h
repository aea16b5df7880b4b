#pragma once
// An accessibility bus of the test's own, as a desktop session runs one for its screen
// reader: at-spi2's launcher on the test's session bus, accessibility on, with the bus
// it starts and the AT-SPI registry that bus starts. Made before the application
// object, which finds it as any application does; the daemons end with this object.
// Then the tree a screen reader reads, read over that bus as one reads it: the
// application found among the bus's names, each node's role and name asked of it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "base/ChildProcess.h"
#include "ui/QmlHarness.h"

namespace kelmar::testing {

class AtSpiBus {
 public:
  static constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
  static constexpr const char* kRegistry = "/usr/libexec/at-spi2-registryd";

  // Whether this machine has at-spi2-core (scripts/install-deps installs it).
  static bool installed() {
    return std::filesystem::is_regular_file(kLauncher) && std::filesystem::is_regular_file(kRegistry);
  }

  // Needs the session bus (the test's desktop session).
  AtSpiBus() {
    kelmar::ChildProcess::Options launcher;
    launcher.executable = kLauncher;
    // Accessibility on, as a session with a screen reader has it; the bus now, not when
    // first asked for.
    launcher.arguments = {"--launch-immediately", "--a11y=1", "--screen-reader=1"};
    // With the daemons it starts (the bus, the registry the bus starts on demand).
    launcher.ownProcessGroup = true;
    launcher.standardInput = kelmar::ChildProcess::Stream::null();
    launcher.standardOutput = kelmar::ChildProcess::Stream::null();
    launcher.standardError = kelmar::ChildProcess::Stream::inherit();
    launcher_ = std::make_unique<kelmar::ChildProcess>(kelmar::ChildProcess::start(launcher));
    if (!gdbus({"wait", "--session", "--timeout", "30", "org.a11y.Bus"})) return;
    // "('unix:path=...,guid=...',)"
    const std::string answer = gdbus({"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                                      "--method", "org.a11y.Bus.GetAddress"})
                                   .value_or(std::string());
    const auto open = answer.find('\'');
    const auto close = answer.rfind('\'');
    if (open == std::string::npos || close <= open) return;
    address_ = QString::fromStdString(answer.substr(open + 1, close - open - 1));
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  }
  ~AtSpiBus() {
    if (QCoreApplication::instance()) QDBusConnection::disconnectFromBus(QStringLiteral("kelmar-atspi-reader"));
    if (launcher_) (void)launcher_->terminate(std::chrono::seconds(5));
    ::unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
  }
  AtSpiBus(const AtSpiBus&) = delete;
  AtSpiBus& operator=(const AtSpiBus&) = delete;

  bool running() const { return !address_.isEmpty(); }

  // AT-SPI's role of a field that hides what is typed (AtspiRole), which a screen
  // reader does not echo; the role's name (GetRoleName) does not tell it apart.
  static constexpr uint kPasswordTextRole = 40;

  // A node of the tree: its role, as AT-SPI numbers and names it ("text", "push
  // button"), and its name.
  struct Node {
    uint role = 0;
    QString roleName;
    QString name;
    // On screen (AT-SPI's "showing"): a screen reader passes over a node that is not.
    bool showing = false;
  };

  // Reads the tree of this process's application (made once the application object
  // exists) as a screen reader does: every node under the application's root, depth
  // first. The application serves the bus on this thread, so each call's answer is
  // waited for with the event loop turning.
  std::vector<Node> readTree(QmlHarness& harness) {
    std::vector<Node> nodes;
    QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("kelmar-atspi-reader"));
    if (!bus.isConnected()) {
      ADD_FAILURE() << "cannot connect to the accessibility bus at " << address_.toStdString();
      return nodes;
    }
    const QString root = QStringLiteral("/org/a11y/atspi/accessible/root");
    QString application;
    const QDBusMessage names = call(harness, bus,
                                    QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                                   QStringLiteral("/org/freedesktop/DBus"),
                                                                   QStringLiteral("org.freedesktop.DBus"),
                                                                   QStringLiteral("ListNames")));
    const QStringList listed = names.arguments().value(0).toStringList();
    for (const QString& name : listed) {
      if (!name.startsWith(u':') || name == bus.baseService()) continue;
      if (roleOf(harness, bus, name, root) == QLatin1String("application") &&
          nameOf(harness, bus, name, root) == QCoreApplication::applicationName()) {
        application = name;
        break;
      }
    }
    if (application.isEmpty()) {
      ADD_FAILURE() << "no application on the accessibility bus is named "
                    << QCoreApplication::applicationName().toStdString() << " (names: "
                    << listed.join(QStringLiteral(", ")).toStdString() << ")";
      return nodes;
    }
    walk(harness, bus, application, root, nodes, 0);
    return nodes;
  }

 private:
  // Runs gdbus with `arguments`; its output, none where it failed.
  static std::optional<std::string> gdbus(const std::vector<std::string>& arguments) {
    kelmar::ChildProcess::Options options;
    options.executable = "gdbus";
    options.searchPath = true;
    options.arguments = arguments;
    options.standardInput = kelmar::ChildProcess::Stream::null();
    options.standardOutput = kelmar::ChildProcess::Stream::capture();
    options.standardError = kelmar::ChildProcess::Stream::inherit();
    auto child = kelmar::ChildProcess::start(options);
    const auto exit = child.waitFor(std::chrono::seconds(40));
    if (!exit) {
      (void)child.terminate(std::chrono::seconds(2));
      return std::nullopt;
    }
    if (*exit != kelmar::ChildProcess::Exit{false, 0}) return std::nullopt;
    return child.standardOutput();
  }

  static QDBusMessage call(QmlHarness& harness, QDBusConnection& bus, const QDBusMessage& message) {
    QDBusPendingCall pending = bus.asyncCall(message, 10000);
    harness.waitFor([&] { return pending.isFinished(); }, std::chrono::seconds(15));
    if (!pending.isFinished()) return {};
    return pending.reply();
  }
  static QDBusMessage accessible(const QString& service, const QString& path, const char* method) {
    return QDBusMessage::createMethodCall(service, path, QStringLiteral("org.a11y.atspi.Accessible"),
                                          QString::fromLatin1(method));
  }
  static QString roleOf(QmlHarness& harness, QDBusConnection& bus, const QString& service, const QString& path) {
    return call(harness, bus, accessible(service, path, "GetRoleName")).arguments().value(0).toString();
  }
  static QString nameOf(QmlHarness& harness, QDBusConnection& bus, const QString& service, const QString& path) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
    return call(harness, bus, get).arguments().value(0).value<QDBusVariant>().variant().toString();
  }
  void walk(QmlHarness& harness, QDBusConnection& bus, const QString& service, const QString& path,
            std::vector<Node>& nodes, int depth) {
    // A bound against a tree that points back at itself.
    if (depth > 64 || nodes.size() > 5000) return;
    // The states are a bit set in two words; "showing" is bit 25 of the first.
    const QDBusArgument states =
        call(harness, bus, accessible(service, path, "GetState")).arguments().value(0).value<QDBusArgument>();
    QList<uint> words;
    if (states.currentType() == QDBusArgument::ArrayType) states >> words;
    nodes.push_back({call(harness, bus, accessible(service, path, "GetRole")).arguments().value(0).toUInt(),
                     roleOf(harness, bus, service, path), nameOf(harness, bus, service, path),
                     !words.isEmpty() && (words.front() & (1u << 25)) != 0});
    const QDBusMessage reply = call(harness, bus, accessible(service, path, "GetChildren"));
    if (reply.arguments().isEmpty()) return;
    // a(so): each child's bus name and object path.
    const QDBusArgument children = reply.arguments().front().value<QDBusArgument>();
    std::vector<std::pair<QString, QString>> found;
    children.beginArray();
    while (!children.atEnd()) {
      QString childService;
      QDBusObjectPath childPath;
      children.beginStructure();
      children >> childService >> childPath;
      children.endStructure();
      found.emplace_back(childService, childPath.path());
    }
    children.endArray();
    for (const auto& [childService, childPath] : found) walk(harness, bus, childService, childPath, nodes, depth + 1);
  }

  std::unique_ptr<kelmar::ChildProcess> launcher_;
  QString address_;
};

}  // namespace kelmar::testing
