/*
 * Supplies the install flow with its readings of the bottle and its running processes, and
 * translates component-store values into the WebView2 ones. The blocker check and the resumed
 * launch both go from a library scan to the stored plans through replaceable readers, with empty
 * readers filled in first. They treat failure differently: the blocker check carries on without
 * plans, while the resume logs the reason and gives up.
 */
#include "app/compatibility/WebView2InstallEnvironment.h"

#include <cxxabi.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "base/Error.h"
#include "components/RuntimeComponentModels.h"
#include "components/RuntimeComponentSeedDelta.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"
#include "historyrefresh/SteamAccountEvidence.h"
#include "steam/SteamProcessMonitor.h"

namespace kelmar::app::compatibility::WebView2InstallEnvironmentParts {

namespace fs = std::filesystem;

namespace {

// Shared title of the resume notices, so that a failed scan, a failed load and the look-up result
// can be found together in the log.
constexpr const char* kResume = "WebView2 resume";

// The demangler allocates its result with malloc, hence the free deleter. If demangling fails, the
// raw type name is returned instead of an empty one.
std::string typeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

webview2::WebView2RuntimeRelease release(const components::RuntimeComponentRelease& release) {
  return {release.version, release.sizeBytes};
}

webview2::WebView2DownloadProgress progress(const components::RuntimeComponentUpdateProgress& progress) {
  using Phase = webview2::WebView2DownloadProgress::Phase;
  webview2::WebView2DownloadProgress mapped;
  switch (progress.phase) {
    case components::RuntimeComponentUpdatePhase::downloading: mapped.phase = Phase::downloading; break;
    case components::RuntimeComponentUpdatePhase::verifying: mapped.phase = Phase::verifying; break;
    // Every phase except downloading and verifying collapses into other, while the byte counts
    // below are still passed on.
    default: mapped.phase = Phase::other; break;
  }
  mapped.totalBytesWritten = progress.totalBytesWritten;
  mapped.totalBytesExpected = progress.totalBytesExpected;
  return mapped;
}

std::optional<int64_t> freeBytes(const fs::path& bottle) {
  const auto available = components::availableSpaceForImportantUsage(bottle);
  if (!available) return std::nullopt;
  return static_cast<int64_t>(*available);
}

// The two parts fail independently: a folder with inode 4211 and no readable account gives
// "4211|-". A folder recreated at the same path can therefore yield a different text even though
// the path is unchanged.
std::string context(const fs::path& bottle) {
  struct stat st {};
  const std::string number = ::stat(bottle.c_str(), &st) == 0 ? std::to_string(st.st_ino) : "-";
  std::optional<std::string> account;
  try {
    account = historyrefresh::SteamAccountEvidence::autoLoginUserName(bottle);
  } catch (const std::exception&) {
  }
  return number + "|" + account.value_or("-");
}

// Works on a copy, so the caller's readers stay as given. Ownership is left alone because the
// blocker check has its own fallback for an empty one.
Reads Reads::filled() const {
  Reads reads = *this;
  if (!reads.scan) reads.scan = [](const fs::path& bottle) { return library::SteamLibraryInventoryScanner::scan(bottle); };
  if (!reads.plans)
    reads.plans = [](const std::vector<library::SteamInstalledGame>& inventory) {
      return graphics::plans::GraphicsBackendPlanStore::currentPlans(inventory, core::AppPaths::compatibilityBackendPlansURL());
    };
  if (!reads.commandLines) reads.commandLines = [] { return steam::SteamProcessMonitor::processCommandLines(); };
  if (!reads.rows)
    reads.rows = []() -> std::optional<std::vector<WebView2InstallBlockerCheck::Row>> {
      const auto native = steam::SteamProcessMonitor::nativeProcessRows();
      // An unreadable process table stays absent rather than becoming an empty list, which would
      // claim that no process runs.
      if (!native) return std::nullopt;
      std::vector<WebView2InstallBlockerCheck::Row> pairs;
      pairs.reserve(native->size());
      for (const auto& row : *native) pairs.emplace_back(row.pid, row.command);
      return pairs;
    };
  if (!reads.info) reads.info = steam::WineProcessScope::info;
  return reads;
}

std::optional<Blocker> runningBlocker(const fs::path& bottle, const Reads& given) {
  const Reads reads = given.filled();
  std::vector<Plan> plans;
  // The process readings below are taken even when this fails, so a failed scan cannot by itself
  // report the bottle as free.
  try {
    plans = reads.plans(reads.scan(bottle));
  } catch (const std::exception&) {
    plans.clear();
  }
  return WebView2InstallBlockerCheck::webView2InstallBlocker(bottle, plans, reads.commandLines(), reads.rows(),
                                                             reads.info, reads.ownership);
}

// An empty result means a failed scan, a failed load or no plan for the game; the log tells them
// apart. With three plans and no match, the last notice ends in "planFound=false plans=3".
std::optional<Plan> resumePlan(uint64_t appID, const fs::path& bottle, const Reads& given) {
  const Reads reads = given.filled();
  const std::string id = "appID=" + std::to_string(appID);
  std::vector<library::SteamInstalledGame> inventory;
  try {
    inventory = reads.scan(bottle);
  } catch (...) {
    core::KelmarLog::notice(kResume, id + " scan failed: " + failureReason(std::current_exception()));
    return std::nullopt;
  }
  std::vector<Plan> plans;
  try {
    plans = reads.plans(inventory);
  } catch (...) {
    core::KelmarLog::notice(kResume, id + " plan load failed: " + failureReason(std::current_exception()));
    return std::nullopt;
  }
  std::optional<Plan> found;
  for (const auto& plan : plans) {
    if (plan.steamAppID == appID) {
      found = plan;
      break;
    }
  }
  core::KelmarLog::notice(kResume, id + " planFound=" + (found ? "true" : "false") +
                                       " plans=" + std::to_string(plans.size()));
  return found;
}

// Rethrows to recover the concrete type, so the pointer must not be null. The handlers run from
// specific to general: std::system_error derives from std::exception and would lose its category
// and value if the general one came first. A generic-category error with value 2 ends in
// "generic#2".
std::string failureReason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return typeName(typeid(e)) + " " + e.domain() + "#" + std::to_string(e.code());
  } catch (const std::system_error& e) {
    return typeName(typeid(e)) + " " + e.code().category().name() + "#" + std::to_string(e.code().value());
  } catch (const std::exception& e) {
    // A plain exception has no domain or code, so its type name fills the domain too and the code
    // is fixed at 1.
    return typeName(typeid(e)) + " " + typeName(typeid(e)) + "#1";
  } catch (...) {
    return "unknown unknown#1";
  }
}

}  // namespace kelmar::app::compatibility::WebView2InstallEnvironmentParts
