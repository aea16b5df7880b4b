// The compositing and version rows over a fake live registry: what is added, owned,
// taken back and left alone, and how refused host names and failed imports end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/WineRegistrySnapshot.h"
#include "support/TestSupport.h"
#include "webview2/WebView2CompositingPolicy.h"

namespace fs = std::filesystem;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using kelmar::webview2::WebView2PolicyFailure;
using kelmar::webview2::WebView2Requirement;
namespace Policy = kelmar::webview2::WebView2CompositingPolicy;

namespace {

// A live registry: key (lower-cased) to its values (lower-cased name to raw data, with
// the name as written). Imports apply REGEDIT4 text; exports give the key's section.
struct PolicyFakeRegistry {
  std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> keys;
  int imports = 0;
  int exports = 0;
  int32_t importStatus = 0;

  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  void set(const std::string& key, const std::string& name, const std::string& raw) {
    keys[lower(key)][lower(name)] = {name, raw};
  }
  Policy::Export exporter() {
    return [this](const std::string& key) -> std::optional<std::string> {
      ++exports;
      if (lower(key) == lower("HKEY_CURRENT_USER\\Software\\Wine")) return std::string("[HKEY_CURRENT_USER\\Software\\Wine]\n");
      const auto it = keys.find(lower(key));
      if (it == keys.end()) return std::nullopt;
      std::string text = "Windows Registry Editor Version 5.00\n\n[" + key + "]\n";
      for (const auto& [_, value] : it->second) text += "\"" + value.first + "\"=" + value.second + "\n";
      return text;
    };
  }
  Policy::Importer importer() {
    return [this](const std::string& content) {
      ++imports;
      if (importStatus != 0) return importStatus;
      std::string key;
      size_t start = 0;
      while (start < content.size()) {
        const size_t end = std::min(content.find('\n', start), content.size());
        const std::string line = content.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("[")) {
          key = line.substr(1, line.size() - 2);
          keys[lower(key)];
        } else if (auto value = kelmar::core::WineRegistrySnapshot::valueOfLine(line)) {
          if (value->second == "-") keys[lower(key)].erase(lower(value->first));
          else set(key, value->first, value->second);
        }
      }
      return 0;
    };
  }
};

Policy::PlanFacts policyPlan(std::uint64_t appID, std::optional<std::string> host,
                             WebView2Requirement requirement = WebView2Requirement::required(WebView2Requirement::Source::detected)) {
  return {appID, requirement, std::move(host)};
}

const std::string kPolicyCompositing = "\"--disable-gpu-compositing\"";

TEST(WebView2CompositingReconcile, AddsOwnsAndReadsBack) {
  TempDir bottleDir;
  const fs::path bottle = bottleDir.path();
  PolicyFakeRegistry live;
  const auto added = Policy::reconcile(bottle, {10, 20}, {policyPlan(10, "bin/Game.exe"), policyPlan(20, "Other.EXE")},
                                       true, live.exporter(), live.importer(), false);
  EXPECT_EQ(added, (std::vector<Policy::Host>{{10, "Game.exe"}, {20, "Other.EXE"}}));
  EXPECT_EQ(live.keys[PolicyFakeRegistry::lower(Policy::kCompositingKey)]["game.exe"].second, kPolicyCompositing);
  EXPECT_EQ(live.keys[PolicyFakeRegistry::lower(Policy::kVersionKey)]["version"].second, "\"win7\"");
  const auto manifest = Policy::loadManifest(Policy::manifestURL(bottle));
  EXPECT_EQ(manifest.hosts, added);
  EXPECT_EQ(manifest.ownsVersion, true);
}

// A name the registry writer refuses must not fail the whole import nor become owned.
TEST(WebView2CompositingReconcile, RefusedHostNamesAreLeftOut) {
  TempDir bottleDir;
  const fs::path bottle = bottleDir.path();
  PolicyFakeRegistry live;
  const std::vector<Policy::PlanFacts> plans{policyPlan(10, "bin/Bad\nName.exe"), policyPlan(20, "Good.exe"),
                                             policyPlan(30, std::string("Nul\0.exe", 8))};
  EXPECT_EQ(Policy::desired(plans, true), (std::vector<Policy::Host>{{20, "Good.exe"}}));
  const auto added = Policy::reconcile(bottle, {10, 20, 30}, plans, true, live.exporter(), live.importer(), false);
  EXPECT_EQ(added, (std::vector<Policy::Host>{{20, "Good.exe"}}));
  EXPECT_EQ(Policy::loadManifest(Policy::manifestURL(bottle)).hosts, added);
}

TEST(WebView2CompositingReconcile, DesiredHosts) {
  const auto notRequired = WebView2Requirement::notRequired();
  const struct {
    const char* name;
    std::vector<Policy::PlanFacts> plans;
    bool installed;
    std::vector<Policy::Host> expected;
  } cases[] = {
      {"runtime not installed", {policyPlan(1, "A.exe")}, false, {}},
      {"same name in another case: the first plan", {policyPlan(2, "x/HOST.exe"), policyPlan(1, "y/host.exe")}, true,
       {{2, "HOST.exe"}}},
      {"last component; a bare name; only slashes", {policyPlan(1, "a/b/c.exe"), policyPlan(2, "d.exe"), policyPlan(3, "///")},
       true, {{1, "c.exe"}, {2, "d.exe"}}},
      {"not required or no host path", {policyPlan(1, "a.exe", notRequired), policyPlan(2, std::nullopt)}, true, {}},
      {"sorted by key", {policyPlan(1, "b.exe"), policyPlan(2, "A.exe")}, true, {{2, "A.exe"}, {1, "b.exe"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Policy::desired(c.plans, c.installed), c.expected) << c.name;
}

TEST(WebView2CompositingReconcile, ForeignRowsAndTakeBack) {
  TempDir bottleDir;
  const fs::path bottle = bottleDir.path();
  PolicyFakeRegistry live;
  // A live row with other data is neither changed nor owned.
  live.set(Policy::kCompositingKey, "Foreign.exe", "\"--other\"");
  EXPECT_TRUE(Policy::reconcile(bottle, {1}, {policyPlan(1, "Foreign.exe")}, true, live.exporter(), live.importer(), false)
                  .empty());
  EXPECT_TRUE(Policy::loadManifest(Policy::manifestURL(bottle)).hosts.empty());

  // Owned rows: one of an uninstalled game (live data still ours) goes, one of an
  // installed game without a plan stays, one whose live data changed is only dropped.
  Policy::save({{{2, "Gone.exe"}, {3, "Unplanned.exe"}, {4, "Changed.exe"}}, true}, Policy::manifestURL(bottle));
  live.set(Policy::kCompositingKey, "Gone.exe", kPolicyCompositing);
  live.set(Policy::kCompositingKey, "Unplanned.exe", kPolicyCompositing);
  live.set(Policy::kCompositingKey, "Changed.exe", "\"--changed\"");
  live.set(Policy::kVersionKey, "Version", "\"win7\"");
  Policy::reconcile(bottle, {3}, {}, false, live.exporter(), live.importer(), false);
  const auto& rows = live.keys[PolicyFakeRegistry::lower(Policy::kCompositingKey)];
  EXPECT_FALSE(rows.count("gone.exe"));
  EXPECT_TRUE(rows.count("unplanned.exe"));
  EXPECT_EQ(rows.at("changed.exe").second, "\"--changed\"");
  // The runtime is gone, so the owned override whose data is ours is deleted as well.
  EXPECT_FALSE(live.keys[PolicyFakeRegistry::lower(Policy::kVersionKey)].count("version"));
  const auto manifest = Policy::loadManifest(Policy::manifestURL(bottle));
  EXPECT_EQ(manifest.hosts, (std::vector<Policy::Host>{{3, "Unplanned.exe"}}));
  EXPECT_EQ(manifest.ownsVersion, false);
}

TEST(WebView2CompositingReconcile, FailuresAndFileShortcuts) {
  TempDir bottleDir;
  const fs::path bottle = bottleDir.path();
  PolicyFakeRegistry live;
  live.importStatus = 1;
  writeFile(bottle / "user.reg", "[Software\\\\Wine\\\\AppDefaults\\\\msedgewebview2.exe] 1\n\"Version\"=\"win10\"\n");
  try {
    Policy::reconcile(bottle, {1}, {policyPlan(1, "Game.exe")}, true, live.exporter(), live.importer(), false);
    FAIL() << "expected importFailed";
  } catch (const WebView2PolicyFailure& failure) {
    EXPECT_EQ(failure.kase(), WebView2PolicyFailure::Case::importFailed);
  }
  // Ownership was saved before the import; the version step never looked live, since
  // user.reg already has a "Version".
  EXPECT_EQ(Policy::loadManifest(Policy::manifestURL(bottle)).hosts, (std::vector<Policy::Host>{{1, "Game.exe"}}));
  EXPECT_EQ(live.imports, 1);

  // Once system.reg holds the row, nothing is exported or imported.
  writeFile(bottle / "system.reg",
            "[Software\\\\Policies\\\\Microsoft\\\\Edge\\\\WebView2\\\\AdditionalBrowserArguments] 1\n"
            "\"Game.exe\"=\"--disable-gpu-compositing\"\n");
  live.exports = live.imports = 0;
  EXPECT_TRUE(Policy::reconcile(bottle, {1}, {policyPlan(1, "Game.exe")}, true, live.exporter(), live.importer(), false).empty());
  EXPECT_EQ(live.exports + live.imports, 0);
  EXPECT_TRUE(Policy::hostConfigured(policyPlan(1, "Game.exe"), bottle));
  EXPECT_EQ(Policy::configured(bottle), (Policy::Configured{{"Game.exe"}, {}}));
  EXPECT_FALSE(Policy::versionConfirmed(bottle));
}

// In session mode the rows just added live count for the launch-time query even while
// the registry files on disk do not show them yet.
TEST(WebView2CompositingReconcile, SessionAddedRowsCountAsConfigured) {
  TempDir bottleDir;
  const fs::path bottle = bottleDir.path();
  PolicyFakeRegistry live;
  const auto plan = policyPlan(7, "Host.exe");
  EXPECT_FALSE(Policy::hostConfigured(plan, bottle));
  EXPECT_EQ(Policy::reconcile(bottle, {}, {plan}, true, live.exporter(), live.importer(), true).size(), 1u);
  EXPECT_TRUE(Policy::hostConfigured(plan, bottle));
  // Outside a session the files are the truth again.
  Policy::reconcile(bottle, {}, {}, false, live.exporter(), live.importer(), false);
  EXPECT_FALSE(Policy::hostConfigured(plan, bottle));
}

TEST(WebView2CompositingReconcile, ManifestDecoding) {
  TempDir bottleDir;
  const fs::path bottle = bottleDir.path();
  const auto url = Policy::manifestURL(bottle);
  EXPECT_EQ(Policy::loadManifest(url), Policy::Manifest{});
  const struct {
    const char* text;
    Policy::Manifest expected;
  } cases[] = {
      {R"({"hosts":[{"appID":5,"valueName":"A.exe"}],"ownsVersion":true})", {{{5, "A.exe"}}, true}},
      {R"({"hosts":[]})", {}},
      {R"({"hosts":[{"appID":5}]})", {}},
      {R"({"ownsVersion":true})", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    writeFile(url, c.text);
    EXPECT_EQ(Policy::loadManifest(url), c.expected) << c.text;
  }
  Policy::save({{{9, "B.exe"}}, std::nullopt}, url);
  EXPECT_EQ(Policy::loadManifest(url), (Policy::Manifest{{{9, "B.exe"}}, std::nullopt}));
}

}  // namespace

namespace {

// A latch for two threads: set once, waited on with a generous bound so that a missing
// event fails the test instead of hanging it.
struct Signal {
  std::mutex mutex;
  std::condition_variable cv;
  bool set = false;
  void raise() {
    std::lock_guard hold(mutex);
    set = true;
    cv.notify_all();
  }
  bool wait() {
    std::unique_lock hold(mutex);
    return cv.wait_for(hold, std::chrono::seconds(30), [&] { return set; });
  }
};

}  // namespace

// Two reconciliations of one bottle never overlap: the second waits until the first has
// finished its import; another bottle does not wait.
TEST(WebView2CompositingReconcile, ReconciliationsOfOneBottleAreSerialised) {
  TempDir bottleDir;
  const fs::path bottle = bottleDir.path() / "steam";
  const fs::path other = bottleDir.path() / "other";
  fs::create_directories(bottle);
  fs::create_directories(other);
  PolicyFakeRegistry first, second, third;
  Signal firstImporting, contended, releaseFirst;
  std::mutex orderLock;
  std::vector<std::string> order;
  auto note = [&](const std::string& event) {
    std::lock_guard hold(orderLock);
    order.push_back(event);
  };
  std::vector<fs::path> contendedBottles;
  Policy::setContentionObserver([&](const fs::path& url) {
    {
      std::lock_guard hold(orderLock);
      contendedBottles.push_back(url);
    }
    contended.raise();
  });

  const auto plans = std::vector<Policy::PlanFacts>{policyPlan(10, "Game.exe")};
  auto blockingImporter = [&, inner = first.importer()](const std::string& content) {
    note("first import");
    firstImporting.raise();
    releaseFirst.wait();
    note("first import done");
    return inner(content);
  };
  std::thread a([&] { Policy::reconcile(bottle, {10}, plans, true, first.exporter(), blockingImporter, false); });
  ASSERT_TRUE(firstImporting.wait());

  // Another bottle goes ahead while the first one is held.
  Policy::reconcile(other, {10}, plans, true, third.exporter(), third.importer(), false);
  EXPECT_GT(third.imports, 0);

  auto secondExporter = [&, inner = second.exporter()](const std::string& key) {
    note("second export");
    return inner(key);
  };
  std::thread b([&] { Policy::reconcile(bottle, {10}, plans, true, secondExporter, second.importer(), false); });
  const bool waited = contended.wait();
  releaseFirst.raise();
  a.join();
  b.join();
  Policy::setContentionObserver(nullptr);

  ASSERT_TRUE(waited) << "the second reconciliation of the bottle did not wait";
  EXPECT_EQ(contendedBottles, std::vector<fs::path>{bottle});
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "first import");
  EXPECT_EQ(order[1], "first import done");
}
