// D3DMetal version texts, their order, and the support state resolved from what the
// system sees and the service's policy.
#include <gtest/gtest.h>

#include "host/AppleGraphicsSupport.h"

namespace kelmar::host {
namespace {

using namespace AppleGraphicsSupportCase;
using V = AppleGraphicsVersion;

TEST(AppleGraphicsVersionText, ParsesTheSpecifiedFormOnly) {
  // The defaults let the refused rows give just a text and an empty display value.
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> display;
    std::vector<int64_t> core = {};
    // The stages are 1 for beta, 2 for release candidate and 3 for a release, so comparing the
    // numbers puts a release last.
    int64_t stage = 0, build = 0;
  };
  // The core is padded to three places, so "1.2" gives 1, 2, 0. The display value drops leading
  // zeros and a zero patch, writes "RC" in lower case and shortens "beta" to "b". White space is
  // accepted around the text but not inside it.
  for (const auto& c : std::vector<Case>{
           {"1.2", "1.2", {1, 2, 0}, 3, 0},
           {"1.2.0", "1.2", {1, 2, 0}, 3, 0},
           {"01.02", "1.2", {1, 2, 0}, 3, 0},
           {" 2.1.3RC4 ", "2.1.3rc4", {2, 1, 3}, 2, 4},
           {"2.1beta1", "2.1b1", {2, 1, 0}, 1, 1},
           {"2.1b02", "2.1b2", {2, 1, 0}, 1, 2},
           {"\n3.0.1\t", "3.0.1", {3, 0, 1}, 3, 0},
           // Too large in the patch or build place counts as 0; in major or minor it fails.
           {"1.2.99999999999999999999", "1.2", {1, 2, 0}, 3, 0},
           {"1.2b99999999999999999999", "1.2b0", {1, 2, 0}, 1, 0},
           {"99999999999999999999.1", std::nullopt},
           {"1.99999999999999999999", std::nullopt},
           {"v2.1", std::nullopt},
           {"2", std::nullopt},
           {"2.1.3.4", std::nullopt},
           {"2.1-b1", std::nullopt},
           {"2.1 b1", std::nullopt},
           {"2.1rc", std::nullopt},
           {"2.1bet1", std::nullopt},
           {"2.1alpha1", std::nullopt},
           {"2.\u0661", std::nullopt},  // only 0-9 are digits
           {"", std::nullopt},
           {std::nullopt, std::nullopt},
       }) {
    const auto v = V::parse(c.text);
    // Acceptance has to agree with the row before going on, because the checks below dereference
    // the expected display value and the text.
    ASSERT_EQ(v.has_value(), c.display.has_value()) << c.text.value_or("<none>");
    if (!v) continue;
    EXPECT_EQ(v->displayValue, *c.display) << *c.text;
    EXPECT_EQ(v->core, c.core) << *c.text;
    EXPECT_EQ(v->stage, c.stage) << *c.text;
    EXPECT_EQ(v->stageBuild, c.build) << *c.text;
  }
  // Equality goes by the parsed parts, not by the text they came from.
  EXPECT_EQ(*V::parse("1.2.0"), *V::parse("01.02"));
}

TEST(AppleGraphicsVersionText, OrdersBetaBeforeCandidateBeforeRelease) {
  // Chosen to catch wrong orders: as text "10.0" would come before "2.1", and "2.2b1" must beat
  // "2.1.1" because the core is compared before the stage.
  const std::vector<std::string> ascending = {"2.1b1", "2.1b2", "2.1rc1", "2.1", "2.1.1", "2.2b1", "10.0"};
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    const V low = *V::parse(ascending[i]);
    const V high = *V::parse(ascending[i + 1]);
    EXPECT_TRUE(low < high) << ascending[i] << " < " << ascending[i + 1];
    // Checks that the remaining operators agree with the less-than above for the same pair.
    EXPECT_TRUE(high > low && low <= high && high >= low && !(high < low));
  }
  EXPECT_TRUE(*V::parse("1.2") <= *V::parse("1.2.0"));
  EXPECT_TRUE(*V::parse("1.2") >= *V::parse("1.2.0"));
}

// The paths are all built from the root, so two sources with the same version still differ if
// their roots do. The version is kept as raw text.
ExternalGPTKComponentSource source(std::optional<std::string> version, std::string root = "/s") {
  return {root, root + "/D3DMetal", root + "/libd3dshared.dylib", std::move(version)};
}

// The two versions are not parsed here, so a test can pass texts such as "two" or "bad" to stand
// for a policy that cannot be judged.
AppleGraphicsPolicy policy(std::string minimum, std::string recommended) {
  return {"prod",       "macos", "stable", 3, std::move(minimum), std::move(recommended),
          *net::URL::parse("https://developer.example.com/gptk"), "GPTK 2", {}};
}

// An absent cached argument means no cached source, while "-" means one that exists without a
// version. An active source made here has a version whenever it exists.
AppleGraphicsSupportSnapshot installed(std::optional<std::string> cached, std::optional<std::string> active = {},
                                       std::vector<ExternalGPTKComponentSource> mounted = {}) {
  AppleGraphicsSupportSnapshot s;
  if (cached) s.cachedSource = source(*cached == "-" ? std::nullopt : cached, "/cache");
  if (active) s.activeSource = source(active, "/active");
  s.mountedSources = std::move(mounted);
  return s;
}

AppleGraphicsSupportState resolve(const AppleGraphicsSupportSnapshot& s, std::optional<AppleGraphicsPolicy> p) {
  return AppleGraphicsSupportState::resolve(s, p);
}

TEST(AppleGraphicsSupportState, NothingInstalled) {
  EXPECT_EQ(resolve({}, std::nullopt).value, AppleGraphicsSupportState::Value(Missing{}));
  EXPECT_EQ(resolve({}, policy("2.0", "2.1")).value, AppleGraphicsSupportState::Value(Missing{}));
  // Having nothing installed does not count as falling short of the minimum.
  EXPECT_TRUE(resolve({}, std::nullopt).minimumSatisfied());

  // 1.9 is under the minimum of 2.0, so the mounted source is reported but no import is offered.
  const auto m19 = source("1.9");
  auto low = resolve(installed({}, {}, {m19}), policy("2.0", "2.1"));
  EXPECT_EQ(low.value, AppleGraphicsSupportState::Value(SourceBelowMinimum{"1.9", "2.0"}));
  EXPECT_FALSE(low.minimumSatisfied());
  EXPECT_FALSE(low.mountedImportPlan());

  // A minimum that does not parse blocks nothing, so the same 1.9 can now be imported. The plan's
  // flag is false here because nothing is installed; with 1.0 installed it is true in a later
  // test.
  auto unjudged = resolve(installed({}, {}, {m19}), policy("two", "2.1"));
  EXPECT_EQ(unjudged.value, AppleGraphicsSupportState::Value(ImportAvailable{"1.9", m19}));
  EXPECT_EQ(unjudged.mountedImportPlan(), (AppleGraphicsMountedImportPlan{m19, false}));
  EXPECT_EQ(resolve(installed({}, {}, {m19}), std::nullopt).value,
            AppleGraphicsSupportState::Value(ImportAvailable{"1.9", m19}));

  // A mounted source of unknown version cannot show that it meets a valid minimum, so it counts as
  // below it.
  const auto unknownVersion = source(std::nullopt);
  EXPECT_EQ(resolve(installed({}, {}, {unknownVersion}), policy("2.0", "2.1")).value,
            AppleGraphicsSupportState::Value(SourceBelowMinimum{std::nullopt, "2.0"}));
  // The state reports the tidied version "2.1", while the source it carries keeps its raw text.
  const auto m21 = source(" 2.1.0 ");
  EXPECT_EQ(resolve(installed({}, {}, {m21}), policy("2.0", "2.1")).value,
            AppleGraphicsSupportState::Value(ImportAvailable{"2.1", m21}));
}

TEST(AppleGraphicsSupportState, InstalledVersionsAgainstThePolicy) {
  struct Case {
    AppleGraphicsSupportSnapshot snapshot;
    std::optional<AppleGraphicsPolicy> policy;
    AppleGraphicsSupportState::Value expected;
  };
  // Minimum and recommended are the same version in two spellings, so an installed "1.2" is Ready
  // only if parsed versions are compared.
  const auto p = policy("1.2.0", "1.2");
  // Case 1 is below because a candidate precedes its release. An installed version that cannot be
  // parsed is Unknown with its raw text, and so is a readable one when there is no policy at all,
  // as in case 4. A policy whose versions do not parse differs from that: it sets no limits, so
  // case 6 is Ready.
  for (const auto& [i, c] : std::vector<std::pair<int, Case>>{
           {0, {installed("1.2"), p, Ready{"1.2"}}},
           {1, {installed("2.0rc1"), policy("2.0", "2.0"), BelowMinimum{"2.0rc1", "2.0", std::nullopt}}},
           {2, {installed(" 2.1.0 "), policy("2.0", "2.1"), Ready{"2.1"}}},
           {3, {installed("2.0-dev"), policy("1.0", "1.0"), Unknown{"2.0-dev"}}},
           {4, {installed(" 2.1"), std::nullopt, Unknown{" 2.1"}}},
           {5, {installed("2.0"), policy("1.0", "2.1"), UpdateAvailable{"2.0", "2.1", std::nullopt}}},
           {6, {installed("2.0"), policy("bad", "bad"), Ready{"2.0"}}},
           // A cached source without a version gives way to the active one.
           {7, {installed("-", "1.0"), policy("1.0", "1.0"), Ready{"1.0"}}},
           // A cached version wins even over a newer active one.
           {8, {installed("1.0", "3.0"), policy("2.0", "2.0"), BelowMinimum{"1.0", "2.0", std::nullopt}}},
           // A cached source without a version and nothing else counts as nothing installed.
           {9, {installed("-"), policy("1.0", "1.0"), Missing{}}},
       }) {
    EXPECT_EQ(resolve(c.snapshot, c.policy).value, c.expected) << "case " << i;
  }
}

TEST(AppleGraphicsSupportState, MountedSourcesOnlyBecomeCandidates) {
  const auto m21 = source("2.1", "/m21");
  const auto m23 = source("2.3", "/m23");
  const auto m15 = source("1.5", "/m15");
  // Both mounted sources meet the minimum of 2.0, and the newer one, 2.3, becomes the candidate.
  // The state still describes the installed 1.0.
  auto below = resolve(installed("1.0", {}, {m21, m23}), policy("2.0", "2.2"));
  EXPECT_EQ(below.value, AppleGraphicsSupportState::Value(BelowMinimum{"1.0", "2.0", m23}));
  EXPECT_EQ(below.mountedImportPlan(), (AppleGraphicsMountedImportPlan{m23, true}));
  // The target of the pending update is the minimum here, not the recommended 2.2.
  EXPECT_EQ(below.pendingUpdate(), (AppleGraphicsPendingUpdate{"1.0", "2.0", m23}));

  // 1.5 is newer than the installed 1.0 but still under the minimum, so it is no candidate. The
  // update stays pending without a source.
  auto noCandidate = resolve(installed("1.0", {}, {m15}), policy("2.0", "2.2"));
  EXPECT_EQ(noCandidate.value, AppleGraphicsSupportState::Value(BelowMinimum{"1.0", "2.0", std::nullopt}));
  EXPECT_FALSE(noCandidate.mountedImportPlan());
  EXPECT_EQ(noCandidate.pendingUpdate(), (AppleGraphicsPendingUpdate{"1.0", "2.0", std::nullopt}));

  // The installed 2.0 meets the minimum exactly and falls short only of the recommended 2.2, so
  // this is an update and not a failure.
  auto update = resolve(installed("2.0", {}, {m21, m23}), policy("2.0", "2.2"));
  EXPECT_EQ(update.value, AppleGraphicsSupportState::Value(UpdateAvailable{"2.0", "2.2", m23}));
  EXPECT_TRUE(update.minimumSatisfied());
  EXPECT_EQ(update.mountedImportPlan(), (AppleGraphicsMountedImportPlan{m23, true}));
  // The installed version is already past the recommended one, so a mounted source leads to no
  // plan.
  EXPECT_FALSE(resolve(installed("2.3", {}, {m23}), policy("2.0", "2.2")).mountedImportPlan());
}

TEST(AppleGraphicsSupportState, NewestMountedSource) {
  const auto a = source("2.1", "/a");
  const auto b = source("2.1.0", "/b");
  const auto bad = source("dev", "/bad");
  const auto none = source(std::nullopt, "/none");
  const auto c = source("2.0", "/c");
  // Takes the sources in a given order, because ties and unparsable versions are settled by
  // position.
  auto newest = [](std::vector<ExternalGPTKComponentSource> list) {
    AppleGraphicsSupportSnapshot s;
    s.mountedSources = std::move(list);
    return s.newestMountedSource();
  };
  EXPECT_FALSE(newest({}));
  // 2.1 and 2.1.0 are equal versions, so the roots show which one was returned.
  EXPECT_EQ(newest({a, b}), a) << "a tie keeps the earlier";
  EXPECT_EQ(newest({bad, c}), c) << "an unparsable best gives way";
  EXPECT_EQ(newest({c, bad}), c);
  // An unparsable best is replaced by whatever follows it, even by a source with no version. A
  // parsable best is not displaced by an unparsable one, as the neighbouring checks show.
  EXPECT_EQ(newest({bad, none}), none) << "everything unparsable: the last one wins";
  EXPECT_EQ(newest({c, a, bad}), a);
}

TEST(AppleGraphicsSupportState, DerivedValuesOfEveryCase) {
  const auto s = source("2.0");
  struct Row {
    AppleGraphicsSupportState state;
    bool minimumSatisfied;
    bool pending;
  };
  // One row for each state. The minimum fails in the two below-minimum states alone, and an update
  // is pending only where an installed version falls short, so SourceBelowMinimum, with nothing
  // installed, has none.
  for (const auto& row : std::vector<Row>{
           {{ImportAvailable{"2.0", s}}, true, false},
           {{SourceBelowMinimum{"1.0", "2.0"}}, false, false},
           {{BelowMinimum{"1.0", "2.0", std::nullopt}}, false, true},
           {{UpdateAvailable{"2.0", "2.1", std::nullopt}}, true, true},
           {{Ready{"2.0"}}, true, false},
           {{Unknown{std::nullopt}}, true, false},
           {{Missing{}}, true, false},
       }) {
    // The index of the state's variant identifies the row when a check fails.
    EXPECT_EQ(row.state.minimumSatisfied(), row.minimumSatisfied) << row.state.value.index();
    EXPECT_EQ(row.state.pendingUpdate().has_value(), row.pending) << row.state.value.index();
  }
}

}  // namespace
}  // namespace kelmar::host
