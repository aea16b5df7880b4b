// The launch options a recipe may put behind the launch wrapper, and the NW.js
// runtime's wrapper line built from them.
#include <gtest/gtest.h>

#include "launch/InputSourceLaunchWrapper.h"
#include "launch/InputSourceRecipeLaunchOptions.h"
#include "nwjs/NWJSRuntimeLaunchWrapper.h"

namespace {

namespace wl = kelmar::nwjs::NWJSRuntimeLaunchWrapper;
using kelmar::launch::InputSourceRecipeLaunchOptions::accepts;
using WLFailure = kelmar::launch::InputSourceLaunchWrapper::Failure;

// An absent text and an empty one are both acceptable, so a recipe without options is never
// refused here. The reserved prefix is two dashes plus the name in either letter case; the last
// row, with one dash, passes.
TEST(LaunchOptionReconcileWrapperLines, RecipeOptionsAccepted) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true},
      {"", true},
      {"-novid -w 1280 +fps_max=60 a.b_c:d\t-x", true},
      {"-w \"x\"", false},         // quote
      {"%command%", false},        // substitution token
      {"-a\n-b", false},           // line break
      {"-caf\xC3\xA9", false},     // outside ASCII
      {"-x --KELMAR-anything", false},
      {"-x --kelmar-input-source=abc", false},
      {"-x -kelmar-y", true},
  };
  for (const auto& [text, accepted] : cases) {
    SCOPED_TRACE(text.value_or("<absent>"));
    EXPECT_EQ(accepts(text), accepted);
  }
}

TEST(LaunchOptionReconcileWrapperLines, NWJSWrapperLine) {
  // The head ends in a space, so the account number follows it directly.
  const std::string head = R"("C:\kelmar-input-source\kelmar-input-source-launch.exe" --runtime nwjs --appid 730 --account )";
  EXPECT_EQ(wl::launchOptions(730, 1, std::nullopt), head + "1 -- %command%");
  // 4294967295 is the largest 32-bit value and still passes, while 4294967296 is refused below.
  // The blanks around the options are trimmed.
  EXPECT_EQ(wl::launchOptions(730, 4294967295ULL, std::string("  -fullscreen  ")),
            head + "4294967295 -- %command% -fullscreen");
  // These share only their beginnings with the refused --nwapp and --type, so a switch must match
  // by its whole name, up to an equals sign.
  EXPECT_EQ(wl::launchOptions(730, 7, std::string("--nwapps -x --typed=1")), head + "7 -- %command% --nwapps -x --typed=1");

  // Zero is refused for both the app and the account. The mixed-case --User-Data-Dir row shows
  // that reserved switches match whatever their letter case.
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::optional<std::string>>> refused = {
      {730, 0, std::nullopt},
      {730, 4294967296ULL, std::nullopt},
      {0, 7, std::nullopt},
      {730, 7, std::string("-x --nwapp=C:")},
      {730, 7, std::string("--User-Data-Dir=x")},
      {730, 7, std::string("-a --log-file")},
      {730, 7, std::string("--type=renderer")},
      {730, 7, std::string("--in-process-gpu")},
      {730, 7, std::string("--disable-features=A --b")},
      {730, 7, std::string("--enable-features")},
      {730, 7, std::string("-w \"1\"")},
  };
  for (const auto& [app, account, options] : refused) {
    SCOPED_TRACE(std::to_string(app) + " " + std::to_string(account) + " " + options.value_or("<absent>"));
    try {
      wl::launchOptions(app, account, options);
      // This does not end the test, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const WLFailure& failure) {
      EXPECT_EQ(failure.kase(), WLFailure::Case::invalidArguments);
    }
  }
}

}  // namespace
