#pragma once
// The Settings tests' ground: user defaults in a temporary file, English as the system's
// language, no motion, the appearance read from those defaults, and a QML harness; all
// put back afterwards.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "localization/KelmarLanguagePreference.h"
#include "platform/PreferredLanguages.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::testing {

class SettingsDefaultsTest : public ::testing::Test {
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

  // The stored appearance and language, in force at once as after a choice on the page.
  void choose(const char* appearance, const char* language) {
    defaults_.set("kelmar.appearance", appearance);
    defaults_.set("kelmar.language", language);
    localization::KelmarLanguagePreference::clearCacheForTesting();
    ui::DesignEnvironment::instance().reload();
  }

  TempDir dir_;
  platform::UserDefaults defaults_{dir_ / "defaults.json"};
  QmlHarness harness_;
};

}  // namespace kelmar::testing
