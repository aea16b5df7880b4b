// A language picked on the Settings page reaches the composition root: the window gets a
// new view identity (refresh identifier) and a new root model over the same services;
// the appearance, which the palette follows without a rebuild, does not.
#include <gtest/gtest.h>

#include <QPointer>
#include <QString>

#include "app/ShellViewModels.h"
#include "localization/KelmarLanguagePreference.h"
#include "platform/PreferredLanguages.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/settings/SettingsPageModel.h"

namespace kelmar::app {
namespace {

TEST(LanguageReload, APickedLanguageRebuildsTheRootOnce) {
  testing::TempDir dir;
  platform::UserDefaults defaults(dir.path() / "defaults.json");
  platform::UserDefaults::setStandardForTesting(&defaults);
  platform::PreferredLanguages::setForTesting(std::vector<std::string>{"en-US"});
  localization::KelmarLanguagePreference::clearCacheForTesting();
  {
    testing::QmlHarness harness;
    // The services as the application makes them; no service is asked for anything here.
    ShellCompositionRoot root(ShellCompositionRoot::makeServices());
    ui::SettingsPageModel settings;
    const QString before = root.refreshID();
    const QPointer<RootRoutingViewModel> first = root.rootModel();

    settings.setAppearance(QStringLiteral("dark"));
    EXPECT_EQ(root.refreshID(), before) << "the appearance needs no rebuild";
    EXPECT_EQ(root.rootModel(), first.data());

    settings.setLanguage(QStringLiteral("ja"));
    EXPECT_NE(root.refreshID(), before);
    EXPECT_NE(root.rootModel(), first.data()) << "a new root model for the new view identity";
    const QString japanese = root.refreshID();
    const QPointer<RootRoutingViewModel> second = root.rootModel();

    settings.setLanguage(QStringLiteral("en"));
    EXPECT_NE(root.refreshID(), japanese);
    EXPECT_NE(root.rootModel(), second.data());
  }
  platform::UserDefaults::setStandardForTesting(nullptr);
  platform::PreferredLanguages::setForTesting(std::nullopt);
  localization::KelmarLanguagePreference::clearCacheForTesting();
}

}  // namespace
}  // namespace kelmar::app
