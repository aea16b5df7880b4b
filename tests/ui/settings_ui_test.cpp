// The settings page in windows of its own: a choice made in one shows at once in the
// other, the account card follows its inputs, and the gallery pictures of the page in
// both appearances and in Japanese (<build>/ui-gallery/settings-*.png).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QVariant>
#include <QVariantMap>

#include "account/KelmarAccountProfile.h"
#include "localization/KelmarLanguagePreference.h"
#include "platform/PreferredLanguages.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/settings/SettingsPageModel.h"

namespace kelmar::testing {
namespace {

class SettingsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::setStandardForTesting(&defaults_);
    platform::PreferredLanguages::setForTesting(std::vector<std::string>{"en-US"});
    localization::KelmarLanguagePreference::clearCacheForTesting();
    ui::DesignEnvironment::instance().setReduceMotion(true);
    ui::DesignEnvironment::instance().reload();
  }
  void TearDown() override {
    platform::UserDefaults::setStandardForTesting(nullptr);
    platform::PreferredLanguages::setForTesting(std::nullopt);
    localization::KelmarLanguagePreference::clearCacheForTesting();
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
  }

  QQuickItem* page(const QVariantMap& properties = {}) {
    auto* item = qobject_cast<QQuickItem*>(harness_.loadModuleFile(QStringLiteral("settings/SettingsPage.qml"), properties));
    EXPECT_NE(item, nullptr);
    return item;
  }
  static ui::SettingsPageModel* model(QQuickItem* page) { return page->findChild<ui::SettingsPageModel*>(); }
  static QQuickItem* named(QQuickItem* root, const char* name) {
    return findItem(root, [&](QQuickItem* item) { return item->objectName() == QLatin1String(name); });
  }
  static bool shown(QQuickItem* root, const char* name) {
    QQuickItem* item = named(root, name);
    return item && item->isVisible();
  }

  TempDir dir_;
  platform::UserDefaults defaults_{dir_ / "defaults.json"};
  QmlHarness harness_;
};

QVariantMap profile(account::KelmarAccountProvider provider, const char* email, bool verified) {
  return ui::SettingsPageModel::profile(account::KelmarAccountProfile("u1", "Ada Lovelace", email, provider, verified));
}

TEST_F(SettingsPage, AChoiceInOneWindowShowsAtOnceInTheOther) {
  QQuickItem* first = page();
  QQuickItem* second = page();
  ASSERT_TRUE(first && second);
  ASSERT_NE(harness_.show(first), nullptr);
  ASSERT_NE(harness_.show(second), nullptr);
  QSignalSpy recoloured(&ui::DesignEnvironment::instance(), &ui::DesignEnvironment::appearanceChanged);

  model(first)->setAppearance(QStringLiteral("dark"));
  EXPECT_EQ(defaults_.string("kelmar.appearance"), "dark");
  EXPECT_TRUE(ui::DesignEnvironment::instance().isDark()) << "the palette reads the new default at once";
  EXPECT_EQ(recoloured.count(), 1);
  EXPECT_EQ(model(second)->appearance(), QStringLiteral("dark"));
  EXPECT_EQ(named(second, "appearanceControl")->property("selection").toString(), QStringLiteral("dark"));

  EXPECT_FALSE(shown(second, "legal-specifiedCommercialTransactions"));
  EXPECT_EQ(named(second, "languagePicker")->property("displayText").toString(), QStringLiteral("Use system language"));
  model(first)->setLanguage(QStringLiteral("ja"));
  EXPECT_EQ(defaults_.string("kelmar.language"), "ja");
  EXPECT_TRUE(harness_.waitFor([&] { return shown(second, "legal-specifiedCommercialTransactions"); }))
      << "the Japanese legal row appears in the other window";
  EXPECT_EQ(named(second, "languagePicker")->property("currentValue").toString(), QStringLiteral("ja"));

  model(second)->setLanguage(QStringLiteral("en"));
  EXPECT_TRUE(harness_.waitFor([&] { return !shown(first, "legal-specifiedCommercialTransactions"); }));
  EXPECT_EQ(named(first, "languagePicker")->property("displayText").toString(), QStringLiteral("English"));
  EXPECT_EQ(named(first, "languagePicker")->property("implicitWidth").toReal(), 148);
}

TEST_F(SettingsPage, TheAccountCardFollowsTheProfileAndTheSendingFlag) {
  QQuickItem* root = page();
  ASSERT_NE(root, nullptr);
  ASSERT_NE(harness_.show(root), nullptr);
  EXPECT_FALSE(shown(root, "accountCard")) << "signed out: no card";

  root->setProperty("accountProfile", profile(account::KelmarAccountProvider::email, "ada@example.com", false));
  EXPECT_TRUE(shown(root, "accountCard"));
  EXPECT_TRUE(shown(root, "verifyEmailButton"));
  EXPECT_EQ(named(root, "verifyEmailButton")->property("title").toString(), QStringLiteral("Verify email"));

  root->setProperty("isSendingEmailVerification", true);
  EXPECT_EQ(named(root, "verifyEmailButton")->property("title").toString(), QStringLiteral("Sending"));
  EXPECT_TRUE(named(root, "verifyEmailButton")->property("isDisabled").toBool());
  EXPECT_FALSE(named(root, "signOutButton")->property("isDisabled").toBool());

  QSignalSpy signOut(root, SIGNAL(signOut()));
  QMetaObject::invokeMethod(named(root, "signOutButton"), "action");
  EXPECT_EQ(signOut.count(), 1);

  root->setProperty("accountProfile", profile(account::KelmarAccountProvider::google, "ada@example.com", false));
  EXPECT_FALSE(shown(root, "verifyEmailButton"));
  root->setProperty("accountProfile", QVariant());
  EXPECT_FALSE(shown(root, "accountCard"));
}

TEST_F(SettingsPage, GalleryRendersThePageInBothAppearancesAndInJapanese) {
  const auto folder = binaryDir() / "ui-gallery";
  struct Picture {
    const char* file;
    const char* appearance;
    const char* language;
    bool signedIn;
  } pictures[] = {
      {"settings-window-light.png", "light", "en", false},
      {"settings-window-dark.png", "dark", "en", false},
      {"settings-signed-in-light.png", "light", "en", true},
      {"settings-signed-in-dark.png", "dark", "en", true},
      {"settings-signed-in-ja-light.png", "light", "ja", true},
  };
  for (const auto& picture : pictures) {
    SCOPED_TRACE(picture.file);
    defaults_.set("kelmar.appearance", picture.appearance);
    defaults_.set("kelmar.language", picture.language);
    localization::KelmarLanguagePreference::clearCacheForTesting();
    ui::DesignEnvironment::instance().reload();
    QVariantMap properties;
    if (picture.signedIn) {
      properties["accountProfile"] = profile(account::KelmarAccountProvider::email, "ada@example.com", false);
    }
    QQuickItem* root = page(properties);
    ASSERT_NE(root, nullptr);
    root->setSize(QSizeF(760, 1080));
    QQuickWindow* window = harness_.show(root);
    ASSERT_NE(window, nullptr);
    window->resize(760, 1080);
    harness_.processEventsFor(std::chrono::milliseconds(400));
    const QImage image = grabToPng(*window, folder / picture.file);
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(std::filesystem::file_size(folder / picture.file), 10000u);
    window->hide();
  }
}

}  // namespace
}  // namespace kelmar::testing
