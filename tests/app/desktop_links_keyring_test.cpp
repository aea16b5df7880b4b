// Links handed over the session bus the way a desktop does for DBusActivatable
// applications: org.freedesktop.Application's Open on Kelmar's bus name, against the
// fixture's real private session bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <cstdlib>

#include "async/MainThread.h"
#include "app/DesktopLinkService.h"
#include "platform/BrowserAuthSession.h"
#include "platform/URLSchemeForwarding.h"
#include "platform/Workspace.h"
#include "support/TestSupport.h"

namespace kelmar::app {
namespace {

namespace Forwarding = platform::URLSchemeForwarding;
namespace fs = std::filesystem;

int linksArgc = 1;
char linksAppName[] = "desktop_links_test";
char* linksArgv[] = {linksAppName, nullptr};

struct DesktopLinks : ::testing::Test {
  kelmar::testing::TempDir runtime;
  std::vector<std::string> delivered;

  void SetUp() override {
    ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "needs the session_services fixture";
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const char* args[] = {"kelmar"};
    Forwarding::startReceiving(1, args, [this](const std::string& link) { delivered.push_back(link); });
  }
  void TearDown() override { Forwarding::stopReceiving(); }

  // The desktop's side: its own bus connection. The blocking call keeps this thread's
  // event loop turning, so the service in the same thread answers it.
  QDBusMessage call(const char* method, const QVariantList& arguments) {
    auto desktop = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("desktop"));
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(DesktopLinkService::busName),
                                                  QString::fromLatin1(DesktopLinkService::objectPath),
                                                  QString::fromLatin1(DesktopLinkService::interfaceName),
                                                  QString::fromLatin1(method));
    message.setArguments(arguments);
    QDBusMessage reply = desktop.call(message, QDBus::BlockWithGui, 10000);
    kelmar::testing::testMainThread().drain();  // the deliveries the call posted
    return reply;
  }
};

TEST_F(DesktopLinks, OpenDeliversKelmarLinksAndActivates) {
  QCoreApplication app(linksArgc, linksArgv);
  DesktopLinkService service;
  int activations = 0;
  QObject::connect(&service, &DesktopLinkService::activated, [&] { ++activations; });
  ASSERT_TRUE(service.registerOn(QDBusConnection::sessionBus()));

  const QString link = QStringLiteral("kelmar://auth/callback#access_token=a&refresh_token=r&type=signup");
  auto reply = call("Open", {QStringList{link, QStringLiteral("https://elsewhere.example/"),
                                         QStringLiteral("kelmar://auth/x\nforged")},
                             QVariantMap{}});
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  // Only the well-formed kelmar link arrives, once, and the window is asked for.
  EXPECT_EQ(delivered, std::vector<std::string>{link.toStdString()});
  EXPECT_EQ(activations, 1);

  // Open with nothing of Kelmar's neither delivers nor activates; Activate does.
  call("Open", {QStringList{QStringLiteral("mailto:x@example.com")}, QVariantMap{}});
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(call("Activate", {QVariantMap{}}).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(activations, 2);
}

TEST_F(DesktopLinks, AWaitingBrowserSignInTakesItsReturnFromTheBus) {
  QCoreApplication app(linksArgc, linksArgv);
  DesktopLinkService service;
  ASSERT_TRUE(service.registerOn(QDBusConnection::sessionBus()));
  std::optional<std::string> returned;
  auto session = platform::BrowserAuthSession::create(
      "https://example.invalid/authorize", "kelmar",
      [&](std::optional<std::string> url, std::exception_ptr) { returned = url; });
  struct NoBrowser final : platform::Workspace {
    bool openURL(const std::string&) override { return true; }
    void openApplication(const std::filesystem::path&, const OpenConfiguration&, OpenCompletion completion) override {
      completion(nullptr);
    }
  };
  platform::Workspace::setSharedForTesting(std::make_shared<NoBrowser>());
  ASSERT_TRUE(session->start());
  call("Open", {QStringList{QStringLiteral("kelmar://auth/callback?code=c1")}, QVariantMap{}});
  EXPECT_EQ(returned, "kelmar://auth/callback?code=c1");
  EXPECT_TRUE(delivered.empty());
  platform::Workspace::setSharedForTesting(nullptr);
}

TEST_F(DesktopLinks, ASecondInstanceCannotTakeTheName) {
  QCoreApplication app(linksArgc, linksArgv);
  DesktopLinkService first;
  ASSERT_TRUE(first.registerOn(QDBusConnection::sessionBus()));
  DesktopLinkService second;
  EXPECT_FALSE(second.registerOn(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"))));
}

// The desktop finds the bus name from the entry's file name and starts the program the
// service file names: all three must agree with the service's own name.
TEST(DesktopActivationFiles, EntryAndServiceFileNameTheSameBus) {
  const std::string name = DesktopLinkService::busName;
  const auto entry = kelmar::testing::readFile(kelmar::testing::sourceDir() / "resources" / (name + ".desktop"));
  for (const char* line : {"\nDBusActivatable=true\n", "\nExec=kelmar %u\n", "\nMimeType=x-scheme-handler/kelmar;\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  const auto service = kelmar::testing::readFile(kelmar::testing::binaryDir() / "share" / "dbus-1" / "services" /
                                                 (name + ".service"));
  EXPECT_NE(service.find("[D-BUS Service]\nName=" + name + "\n"), std::string::npos) << service;
  auto exec = service.find("\nExec=");
  ASSERT_NE(exec, std::string::npos);
  fs::path program = service.substr(exec + 6, service.find('\n', exec + 1) - exec - 6);
  EXPECT_TRUE(program.is_absolute()) << program;
  EXPECT_EQ(program.filename(), "kelmar");
}

}  // namespace
}  // namespace kelmar::app
