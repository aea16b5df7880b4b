// The signed-in window with Steam running, in each language whose letters come from a
// family of their own (CJK, Thai): every text on Home that mixes Latin and the
// language's letters ("Steam 実行中" in the hero's pill and the sidebar, the hero's
// headline) draws both with one face weight, whether it asks for medium or semibold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QFont>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include "GatewayHomeInputs.h"
#include "platform/UserDefaults.h"
#include "support/RecordingReleaseNotes.h"
#include "support/TestSupport.h"
#include "ui/DrawnFaces.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/gateway/SteamGatewayViewState.h"

namespace kelmar::testing {
namespace {

class WindowWeights : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { platform::UserDefaults::setStandardForTesting(&defaults_); }
  void TearDown() override { platform::UserDefaults::setStandardForTesting(nullptr); }

  TempDir temp_;
  platform::UserDefaults defaults_{temp_ / "defaults.json"};
};

bool mixesScripts(const QString& text) {
  bool latin = false;
  bool other = false;
  for (const QChar c : text) {
    if (!c.isLetter()) continue;
    (c.script() == QChar::Script_Latin ? latin : other) = true;
  }
  return latin && other;
}

void collectTexts(QQuickItem* item, std::vector<QQuickItem*>& texts) {
  if (!item->isVisible()) return;
  if (item->inherits("QQuickText") && mixesScripts(item->property("text").toString())) texts.push_back(item);
  for (QQuickItem* child : item->childItems()) collectTexts(child, texts);
}

TEST_P(WindowWeights, HomeDrawsLatinAndTheLanguagesLettersWithOneWeight) {
  defaults_.set("kelmar.language", GetParam());
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  ui::SteamGatewayViewState state(std::make_shared<RecordingReleaseNotes>());
  ui::SteamGatewayViewInputs running = readyInputs();
  running.steamState = core::SteamGatewaySteamState::running;
  updateWindow(state, running);
  QQuickWindow* window = showGatewayWindow(harness, state);
  ASSERT_NE(window, nullptr);
  harness.processEventsFor(std::chrono::milliseconds(50));
  std::vector<QQuickItem*> texts;
  collectTexts(window->contentItem(), texts);
  std::vector<std::string> checked;
  for (QQuickItem* text : texts) {
    const QString shown = text->property("text").toString();
    const QFont font = text->property("font").value<QFont>();
    const DrawnFaces drawn = drawnFaces(shown, font);
    const std::string context = GetParam() + " \"" + shown.toStdString() + "\" asking " +
                                std::to_string(font.weight()) + ": " + drawn.describe();
    ASSERT_EQ(drawn.weights.size(), 2u) << context;
    EXPECT_EQ(drawn.weights.at('L').size(), 1u) << context;
    EXPECT_EQ(drawn.weights.at('O'), drawn.weights.at('L')) << context;
    for (QQuickItem* up = text; up; up = up->parentItem()) checked.push_back(up->objectName().toStdString());
  }
  // The hero's pill (medium) and headline (semibold) among them, at least.
  for (const char* name : {"heroStatusPill", "heroHeadline"})
    EXPECT_NE(std::find(checked.begin(), checked.end(), name), checked.end()) << GetParam() << " " << name;
}

INSTANTIATE_TEST_SUITE_P(OwnScriptFamilies, WindowWeights,
                         ::testing::Values("ja", "ko", "zh-Hans", "zh-Hant", "th"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace kelmar::testing
