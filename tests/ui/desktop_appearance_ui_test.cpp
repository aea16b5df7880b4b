// The appearance follows kelmar.appearance, and "system" the desktop portal's colour
// scheme, read and watched over a private session bus where a stand-in portal answers
// as the desktop's does; without a portal everything is light and motion is not
// reduced.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QThread>

#include "platform/DesktopSettings.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::testing {
namespace {

// A dbus-daemon of the test's own, ended with the test.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(5000)) return;
    while (address_.isEmpty() && daemon_.waitForReadyRead(5000)) {
      buffered_ += daemon_.readAllStandardOutput();
      if (buffered_.contains('\n')) address_ = QString::fromUtf8(buffered_.left(buffered_.indexOf('\n'))).trimmed();
    }
  }
  ~PrivateBus() {
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  const QString& address() const { return address_; }

 private:
  QProcess daemon_;
  QByteArray buffered_;
  QString address_;
};

// Answers Settings.Read as the portal does (the value in a variant in a variant) and
// can announce a change.
class StandInPortal : public QDBusVirtualObject {
 public:
  uint32_t colorScheme = 0;
  std::optional<bool> animations;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QLatin1String("Read") || message.arguments().size() != 2) return false;
    const QString nameSpace = message.arguments()[0].toString();
    const QString key = message.arguments()[1].toString();
    QVariant value;
    if (nameSpace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme")) {
      value = QVariant::fromValue(colorScheme);
    } else if (nameSpace == QLatin1String("org.gnome.desktop.interface") && key == QLatin1String("enable-animations") &&
               animations) {
      value = QVariant(*animations);
    }
    if (!value.isValid()) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                               QStringLiteral("Requested setting not found")));
      return true;
    }
    const QVariant nested = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value))));
    connection.send(message.createReply(nested));
    return true;
  }
};

class DesktopAppearance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().isEmpty()) << "dbus-daemon did not start";
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8());
    platform::UserDefaults::setStandardForTesting(&defaults_);
  }
  void TearDown() override {
    if (portalConnection_) {
      portalConnection_->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
      QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-portal"));
    }
    portalThread_.quit();
    portalThread_.wait();
    platform::UserDefaults::setStandardForTesting(nullptr);
  }

  // Puts the stand-in portal on the bus; it answers on a thread of its own, as a
  // separate process would.
  void startPortal() {
    portalThread_.start();
    portal_.moveToThread(&portalThread_);
    portalConnection_.emplace(QDBusConnection::connectToBus(bus_.address(), QStringLiteral("stand-in-portal")));
    ASSERT_TRUE(portalConnection_->isConnected());
    ASSERT_TRUE(portalConnection_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    ASSERT_TRUE(portalConnection_->registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal_));
  }

  void announce(const QString& nameSpace, const QString& key, const QVariant& value) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
    ASSERT_TRUE(portalConnection_->send(signal));
  }

  PrivateBus bus_;
  TempDir temp_;
  platform::UserDefaults defaults_{temp_ / "defaults.json"};
  QThread portalThread_;
  StandInPortal portal_;
  std::optional<QDBusConnection> portalConnection_;
};

TEST_F(DesktopAppearance, SystemFollowsThePortalAndItsChanges) {
  QmlHarness harness;
  startPortal();
  portal_.colorScheme = 1;  // prefer dark
  portal_.animations = false;
  EXPECT_EQ(platform::DesktopSettings::colorScheme(), platform::DesktopColorScheme::preferDark);
  EXPECT_EQ(platform::DesktopSettings::animationsEnabled(), false);

  defaults_.set("kelmar.appearance", "system");
  auto& environment = ui::DesignEnvironment::instance();
  EXPECT_EQ(environment.appearance(), ui::Appearance::dark);
  EXPECT_TRUE(environment.reduceMotion()) << "the desktop does not animate";

  // The desktop switches to light: the running application follows.
  portal_.colorScheme = 2;
  announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant::fromValue(2u));
  EXPECT_TRUE(harness.waitFor([&] { return environment.appearance() == ui::Appearance::light; }));

  // An explicit setting wins over the desktop.
  portal_.colorScheme = 1;
  defaults_.set("kelmar.appearance", "light");
  announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant::fromValue(1u));
  harness.processEventsFor(std::chrono::milliseconds(200));
  EXPECT_EQ(environment.appearance(), ui::Appearance::light);
  defaults_.set("kelmar.appearance", "dark");
  environment.reload();
  EXPECT_EQ(environment.appearance(), ui::Appearance::dark);
}

TEST_F(DesktopAppearance, WithoutAPortalItIsLightAndMotionIsNotReduced) {
  QmlHarness harness;
  EXPECT_EQ(platform::DesktopSettings::colorScheme(), std::nullopt);
  EXPECT_EQ(platform::DesktopSettings::animationsEnabled(), std::nullopt);
  defaults_.set("kelmar.appearance", "system");
  auto& environment = ui::DesignEnvironment::instance();
  EXPECT_EQ(environment.appearance(), ui::Appearance::light);
  EXPECT_FALSE(environment.reduceMotion());
}

TEST_F(DesktopAppearance, UnsetIsLightWhateverTheDesktopPrefers) {
  QmlHarness harness;
  startPortal();
  portal_.colorScheme = 1;
  // The portal has no animation switch: motion is not reduced.
  auto& environment = ui::DesignEnvironment::instance();
  EXPECT_EQ(environment.appearance(), ui::Appearance::light);
  EXPECT_FALSE(environment.reduceMotion());
}

// The start reads both settings ahead on a worker; the first reload takes those
// answers, so a portal that changes in between shows only at the next reload.
TEST_F(DesktopAppearance, TheFirstReloadTakesWhatTheStartReadAhead) {
  QmlHarness harness;
  startPortal();
  portal_.colorScheme = 1;  // prefer dark
  portal_.animations = false;
  defaults_.set("kelmar.appearance", "system");
  platform::DesktopSettings::readAppearanceEarly().join();

  portal_.colorScheme = 2;
  portal_.animations.reset();
  auto& environment = ui::DesignEnvironment::instance();
  EXPECT_EQ(environment.appearance(), ui::Appearance::dark) << "the first reload asked the portal again";
  EXPECT_TRUE(environment.reduceMotion());
  EXPECT_FALSE(platform::DesktopSettings::takeEarlyAppearance().has_value()) << "the answers are given once";

  // The change is watched over the connection the worker made, and read anew.
  announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant::fromValue(2u));
  EXPECT_TRUE(harness.waitFor([&] { return environment.appearance() == ui::Appearance::light; }));
  EXPECT_FALSE(environment.reduceMotion());
}

// No portal when the start reads: light and motion not reduced, as a read without a
// portal gives, even if a portal appears before the first window.
TEST_F(DesktopAppearance, AnEarlyReadWithoutAPortalFallsBackAsBefore) {
  QmlHarness harness;
  defaults_.set("kelmar.appearance", "system");
  platform::DesktopSettings::readAppearanceEarly().join();

  startPortal();
  portal_.colorScheme = 1;
  portal_.animations = false;
  auto& environment = ui::DesignEnvironment::instance();
  EXPECT_EQ(environment.appearance(), ui::Appearance::light);
  EXPECT_FALSE(environment.reduceMotion());
}

}  // namespace
}  // namespace kelmar::testing
