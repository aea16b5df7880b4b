/*
 * Gathers what a bottle's files say about its graphics setup into one snapshot and turns that
 * snapshot into JSON and back. The capture runs section by section: the manifest gives the base
 * record, then placeholders, routes, mod-loader proxies and WebView2 are added, each behind its
 * own catch, so a section that fails with a standard exception stays unset while the others are
 * kept. The route store is the input shared by the routes section and the WebView2 section, and
 * each loads it for itself. Encoding and decoding must agree on key names and on which keys are
 * required, because the decoder refuses a record that lacks a required one.
 */
#include "diagnosticsources/DiagnosticsManagedGraphicsSnapshot.h"

#include <algorithm>
#include <exception>
#include <set>

#include "base/Json.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsRedactor.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/vocabulary/GraphicsBackend.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "graphics/prefix/ModLoaderProxyOverrides.h"
#include "launch/GraphicsRoutePublisher.h"
#include "launch/preparation/LaunchPrepareService.h"
#include "library/BottleDrives.h"
#include "webview2/WebView2CompositingPolicy.h"
#include "webview2/WebView2LaunchSupport.h"
#include "webview2/WebView2RuntimeStatus.h"

namespace kelmar::diagnosticsources {

namespace fs = std::filesystem;
using nlohmann::json;
using Snapshot = DiagnosticsManagedGraphicsSnapshot;
namespace Routing = launch::GraphicsRoutePublisher;
namespace Placeholders = graphics::wiring::GraphicsBackendPlaceholderInstaller;

namespace {

// Takes its argument by value so it can sort in place. The sort has to come first, because
// std::unique drops only neighbouring repeats: 30, 10, 30 becomes 10, 30, 30 and then 10, 30.
std::vector<std::uint64_t> uniqueSorted(std::vector<std::uint64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Returns a default snapshot, with manifestPresent false, both when there is no bottle and when no
// manifest can be read from its system32 folder. The caller assigns the result over its whole
// snapshot, so this has to run before any other section is filled in.
Snapshot captureManifest(const std::optional<fs::path>& bottleURL) {
  Snapshot out;
  if (!bottleURL) return out;
  const auto manifest = graphics::plans::GraphicsBackendInstaller::readManagedManifest(*bottleURL / "drive_c/windows/system32");
  if (!manifest) return out;
  out.manifestPresent = true;
  out.schemaVersion = manifest->schemaVersion;
  out.updatedAt = manifest->updatedAt;
  out.managedFileCount = static_cast<std::int64_t>(manifest->managedFiles.size());
  for (const auto& entry : manifest->appDefaults) {
    // The set sorts the reduced names and merges repeats, so two overrides that differ only in the
    // path before the DLL name give one entry. The comparison is case-sensitive, so names
    // differing in case stay apart.
    std::set<std::string> names;
    for (const std::string& text : entry.dllOverrides) names.insert(Snapshot::overrideName(text));
    out.appDefaults.push_back({entry.executableName, std::string(graphics::plans::rawValue(entry.backend)),
                               std::vector<std::string>(names.begin(), names.end()), entry.steamAppID});
  }
  return out;
}

// Sums up the route table as a state, a count and lists of app ids. Games are matched to unapplied
// routes by folder path but reported by app id, so an id with two folders can appear both in an
// applied list and in unappliedAppIDs.
Snapshot::Routes routeSummary(const fs::path& bottleURL, const fs::path& storeURL) {
  Snapshot::Routes out;
  out.state = "none";
  const auto state = launch::GraphicsRoutePublisher::loadState(launch::GraphicsRoutePublisher::bottlePath(bottleURL), storeURL);
  if (!state) return out;
  // Holds the folder paths of games whose routes are not in effect. It stays empty when the state
  // has no directories or the table is not settled, and then no game is reported as unapplied.
  std::set<std::string> unapplied;
  if (state->directories) {
    // Only a settled table answers: confirmed routes and nothing pending.
    const auto again = launch::GraphicsRoutePublisher::loadState(launch::GraphicsRoutePublisher::bottlePath(bottleURL), storeURL);
    if (again && again->confirmed && !again->pending)
      unapplied = launch::GraphicsRoutePublisher::unapplied(*state->directories, *again->confirmed, library::BottleDrives::drives(bottleURL));
  }
  // A named empty vector that the three references below can bind to without copying. It must
  // outlive them, since the loop further down also takes their addresses.
  const std::vector<launch::GraphicsRoutePublisher::Game> none;
  const auto& dxmt = state->directories ? state->directories->dxmtGames : none;
  const auto& metalFX = state->directories && state->directories->metalFXGames ? *state->directories->metalFXGames : none;
  const auto& dxmtMetalFX =
      state->directories && state->directories->dxmtMetalFXGames ? *state->directories->dxmtMetalFXGames : none;
  const bool pending = state->pending.has_value();
  // Pending outranks confirmed. A table with three confirmed routes and a change still pending
  // reports "pending" with a routeCount of 3.
  out.state = pending ? "pending" : state->confirmed ? "confirmed" : "none";
  out.routeCount = state->confirmed ? static_cast<std::int64_t>(state->confirmed->size()) : 0;
  auto applied = [&](const std::vector<launch::GraphicsRoutePublisher::Game>& games) {
    std::vector<std::uint64_t> ids;
    for (const auto& game : games)
      if (!unapplied.contains(game.path)) ids.push_back(game.appID);
    return uniqueSorted(std::move(ids));
  };
  // While a change is pending, no game is claimed as routed: dxmtAppIDs keeps its empty default,
  // and the two MetalFX lists are set but empty, which keeps them distinct from lists that are
  // absent.
  if (pending) {
    out.metalFXAppIDs.emplace();
    out.dxmtMetalFXAppIDs.emplace();
  } else {
    out.dxmtAppIDs = applied(dxmt);
    out.metalFXAppIDs = applied(metalFX);
    out.dxmtMetalFXAppIDs = applied(dxmtMetalFX);
  }
  // A game listed under more than one backend is pushed once for each list here, and uniqueSorted
  // then reduces it to a single id.
  std::vector<std::uint64_t> unappliedIDs;
  for (const auto* games : {&dxmt, &metalFX, &dxmtMetalFX})
    for (const auto& game : *games)
      if (unapplied.contains(game.path)) unappliedIDs.push_back(game.appID);
  out.unappliedAppIDs = uniqueSorted(std::move(unappliedIDs));
  out.fromPlans = state->fromPlans;
  out.dxmtAvailable = state->dxmtAvailable;
  return out;
}

// Tells whether the folder holding the WebView2 runtime has a confirmed route to DXMT. Anything
// short of certainty gives false: no runtime folder, no stored state, a pending change, no
// confirmed routes, or a folder that cannot be expressed as a Windows path through the bottle's
// drives.
bool routedToDXMT(const webview2::WebView2RuntimeStatus& status, const fs::path& bottleURL, const fs::path& storeURL) {
  const auto folder = status.applicationDirectory();
  if (!folder) return false;
  const auto state = launch::GraphicsRoutePublisher::loadState(launch::GraphicsRoutePublisher::bottlePath(bottleURL), storeURL);
  if (!state || state->pending || !state->confirmed) return false;
  const auto windows = library::BottleDrives::windowsDirectory(*folder, library::BottleDrives::drives(bottleURL));
  if (!windows) return false;
  // Folders are compared whole and without regard to ASCII case, as Windows paths ignore case:
  // "C:\Apps\Web" matches "c:\apps\web", but a route for "C:\Apps" does not cover it. The backend
  // name must match exactly.
  for (const auto& route : *state->confirmed)
    if (route.backend == "dxmt" && Text::asciiLowercased(route.windowsDirectory) == Text::asciiLowercased(*windows))
      return true;
  return false;
}

// Returns nothing when WebView2 plays no part in this bottle, so the package then has no such
// section instead of one full of empty values.
std::optional<Snapshot::WebView2> webView2Summary(const fs::path& bottleURL, const fs::path& storeURL,
                                                  const std::optional<fs::path>& runtimeBinary,
                                                  const std::optional<std::string>& expectedVersion,
                                                  const fs::path& plansURL) {
  const auto status = webview2::WebView2RuntimeStatus::detect(bottleURL);
  const auto policy = webview2::WebView2CompositingPolicy::configured(bottleURL);
  const auto log = webview2::WebView2InstallLog::current();
  bool needed = false;
  // A plan store that cannot be loaded counts as no plan requiring WebView2. The section can still
  // appear through the other signs tested below.
  try {
    for (const auto& plan : graphics::plans::GraphicsBackendPlanStore::load(plansURL))
      if (plan.webView2Requirement().kind == webview2::WebView2Requirement::Kind::required) {
        needed = true;
        break;
      }
  } catch (const std::exception&) {
  }
  // One sign is enough to keep the section: a plan that requires WebView2, a detected runtime in
  // any state but missing, a policy host of either kind, or a recorded install phase. A recorded
  // error without a phase does not count.
  if (!needed && status.kind == webview2::WebView2RuntimeStatus::Kind::missing && policy.confirmed.empty() &&
      policy.unconfirmed.empty() && !log.lastPhase)
    return std::nullopt;
  Snapshot::WebView2 out;
  out.runtime = status.summary();
  out.expectedVersion = expectedVersion;
  out.lastPhase = log.lastPhase;
  // The error is free text from the install log, so it passes through the redactor before it
  // enters the snapshot; the encoder writes it out as it stands.
  if (log.lastError) out.lastError = diagnostics::DiagnosticsRedactor::forCurrentUser().redact(*log.lastError).text;
  out.compositingPolicyHosts = policy.confirmed;
  out.unconfirmedCompositingPolicyHosts = policy.unconfirmed;
  out.win7VersionOverride = webview2::WebView2CompositingPolicy::versionConfirmed(bottleURL);
  out.routedToDXMT = routedToDXMT(status, bottleURL, storeURL);
  // Without a runtime binary both flags stay unset, which reads as "not known" and differs from
  // false, "looked for and not found".
  if (runtimeBinary) {
    using launch::LaunchPrepareService;
    // Cancelling needs all three together: both launch-prepare markers and the foreign window
    // surface. A binary with the surface but only one marker gives false here and true for
    // foreignWindowSurface.
    out.launchPrepareCancel = LaunchPrepareService::supports(*runtimeBinary, LaunchPrepareService::kMarker) &&
                              LaunchPrepareService::supports(*runtimeBinary, LaunchPrepareService::kCancelMarker) &&
                              webview2::WebView2LaunchSupport::supportsForeignWindowSurface(*runtimeBinary);
    out.foreignWindowSurface = webview2::WebView2LaunchSupport::supportsForeignWindowSurface(*runtimeBinary);
  }
  return out;
}

}  // namespace

// Walks the text piece by piece and remembers the latest non-empty one. For "game.exe\d3d11" the
// pieces are 0 to 8 and 9 to 14, so the result is "d3d11"; a trailing backslash adds only an empty
// piece, which is skipped. Text made of backslashes alone comes back unchanged.
std::string Snapshot::overrideName(const std::string& text) {
  std::string last;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\\', start);
    // Replacing npos with the size matters for the loop's end: start then becomes size + 1 and the
    // condition fails, whereas npos + 1 would wrap to 0 and start over.
    if (end == std::string::npos) end = text.size();
    if (end > start) last = text.substr(start, end - start);
    start = end + 1;
  }
  return last.empty() ? text : last;
}

Snapshot Snapshot::capture(const std::optional<fs::path>& bottleURL, const fs::path& routesStoreURL,
                           const std::optional<fs::path>& runtimeBinary,
                           const std::optional<std::string>& webView2ExpectedVersion, const fs::path& plansURL,
                           const std::optional<graphics::prefix::DXMTComponent>& dxmtComponent) {
  Snapshot out;
  try {
    out = captureManifest(bottleURL);
  } catch (const std::exception&) {
    out = Snapshot{};
  }
  // The remaining sections all read from the bottle, so without one they stay unset.
  if (!bottleURL) return out;
  try {
    if (dxmtComponent) {
      // Built in a local and moved in only once complete, so an exception halfway through the
      // files leaves the section unset, not half filled. The proxies below follow the same
      // pattern.
      DXMTPlaceholders placeholders;
      placeholders.ready = graphics::wiring::GraphicsBackendPlaceholderInstaller::isReady(*dxmtComponent, *bottleURL);
      for (const auto& entry : graphics::wiring::GraphicsBackendPlaceholderInstaller::placeholders())
        placeholders.files.push_back(graphics::wiring::GraphicsBackendPlaceholderInstaller::status(entry, dxmtComponent->rootURL, *bottleURL));
      out.dxmtPlaceholders = std::move(placeholders);
    }
  } catch (const std::exception&) {
  }
  try {
    out.routes = routeSummary(*bottleURL, routesStoreURL);
  } catch (const std::exception&) {
  }
  try {
    std::vector<ModLoaderProxy> proxies;
    for (const auto& [appID, dlls] : graphics::prefix::ModLoaderProxyOverrides::configured(*bottleURL))
      proxies.push_back({appID, dlls.confirmed, dlls.unconfirmed});
    out.modLoaderProxies = std::move(proxies);  // a map's order: ascending app ids
  } catch (const std::exception&) {
  }
  try {
    out.webView2 = webView2Summary(*bottleURL, routesStoreURL, runtimeBinary, webView2ExpectedVersion, plansURL);
  } catch (const std::exception&) {
  }
  return out;
}

namespace {

// Keys written directly are the ones the decoder requires; those passed through setOptional are
// the ones it reads as optional. Moving a key from one group to the other needs the same change in
// decodeManagedGraphicsSnapshot.
json encode(const Snapshot::Routes& r) {
  json out = {{"state", r.state}, {"routeCount", r.routeCount}, {"dxmtAppIDs", r.dxmtAppIDs}, {"unappliedAppIDs", r.unappliedAppIDs}};
  Json::setOptional(out, "fromPlans", r.fromPlans);
  Json::setOptional(out, "dxmtAvailable", r.dxmtAvailable);
  Json::setOptional(out, "metalFXAppIDs", r.metalFXAppIDs);
  Json::setOptional(out, "dxmtMetalFXAppIDs", r.dxmtMetalFXAppIDs);
  return out;
}

json encode(const Snapshot::WebView2& w) {
  json out = {{"runtime", w.runtime},
              {"compositingPolicyHosts", w.compositingPolicyHosts},
              {"unconfirmedCompositingPolicyHosts", w.unconfirmedCompositingPolicyHosts},
              {"win7VersionOverride", w.win7VersionOverride},
              {"routedToDXMT", w.routedToDXMT}};
  Json::setOptional(out, "expectedVersion", w.expectedVersion);
  Json::setOptional(out, "lastPhase", w.lastPhase);
  Json::setOptional(out, "lastError", w.lastError);
  Json::setOptional(out, "launchPrepareCancel", w.launchPrepareCancel);
  Json::setOptional(out, "foreignWindowSurface", w.foreignWindowSurface);
  return out;
}

}  // namespace

json encode(const Snapshot& s) {
  // Starts as an explicit array so that a snapshot without defaults still writes an empty list; a
  // plain json value would be null, and the decoder requires this key.
  json defaults = json::array();
  for (const auto& entry : s.appDefaults)
    defaults.push_back({{"executableName", entry.executableName},
                        {"backend", entry.backend},
                        {"dllOverrides", entry.dllOverrides},
                        {"steamAppID", entry.steamAppID}});
  json out = {{"manifestPresent", s.manifestPresent}, {"appDefaults", std::move(defaults)}};
  Json::setOptional(out, "schemaVersion", s.schemaVersion);
  if (s.updatedAt) out["updatedAt"] = Json::encodeDateISO(*s.updatedAt);
  Json::setOptional(out, "managedFileCount", s.managedFileCount);
  if (s.routes) out["routes"] = encode(*s.routes);
  // A set but empty list is still written as an empty array, so "no proxies configured" stays
  // distinct from "could not be read", where the key is left out.
  if (s.modLoaderProxies) {
    json list = json::array();
    for (const auto& proxy : *s.modLoaderProxies)
      list.push_back({{"steamAppID", proxy.steamAppID}, {"dllNames", proxy.dllNames}, {"unconfirmedDLLNames", proxy.unconfirmedDLLNames}});
    out["modLoaderProxies"] = std::move(list);
  }
  if (s.webView2) out["webView2"] = encode(*s.webView2);
  if (s.dxmtPlaceholders) out["dxmtPlaceholders"] = {{"ready", s.dxmtPlaceholders->ready}, {"files", s.dxmtPlaceholders->files}};
  return out;
}

// Reads back what encode writes. Keys it does not ask for are ignored, while a missing required
// key inside an optional section fails the whole decode, not just that section.
Snapshot decodeManagedGraphicsSnapshot(const json& in) {
  Snapshot s;
  s.manifestPresent = Json::required<bool>(in, "manifestPresent");
  s.schemaVersion = Json::optional<std::int64_t>(in, "schemaVersion");
  s.updatedAt = Json::optionalDateISO(in, "updatedAt");
  s.managedFileCount = Json::optional<std::int64_t>(in, "managedFileCount");
  // The braces fill AppDefault in the order its fields are declared. The first two are both
  // strings, so swapping them in the struct or here would still compile and would exchange name
  // and backend.
  for (const json& entry : Json::required<json>(in, "appDefaults"))
    s.appDefaults.push_back({Json::required<std::string>(entry, "executableName"), Json::required<std::string>(entry, "backend"),
                             Json::required<std::vector<std::string>>(entry, "dllOverrides"),
                             Json::required<std::uint64_t>(entry, "steamAppID")});
  if (const auto r = Json::optional<json>(in, "routes")) {
    Snapshot::Routes routes;
    routes.state = Json::required<std::string>(*r, "state");
    routes.fromPlans = Json::optional<bool>(*r, "fromPlans");
    routes.dxmtAvailable = Json::optional<bool>(*r, "dxmtAvailable");
    routes.routeCount = Json::required<std::int64_t>(*r, "routeCount");
    routes.dxmtAppIDs = Json::required<std::vector<std::uint64_t>>(*r, "dxmtAppIDs");
    routes.unappliedAppIDs = Json::required<std::vector<std::uint64_t>>(*r, "unappliedAppIDs");
    routes.metalFXAppIDs = Json::optional<std::vector<std::uint64_t>>(*r, "metalFXAppIDs");
    routes.dxmtMetalFXAppIDs = Json::optional<std::vector<std::uint64_t>>(*r, "dxmtMetalFXAppIDs");
    s.routes = std::move(routes);
  }
  if (const auto list = Json::optional<json>(in, "modLoaderProxies")) {
    // Set before the loop so that an empty array decodes to an empty list and not to an absent
    // one, matching the encoder.
    s.modLoaderProxies.emplace();
    for (const json& proxy : *list)
      s.modLoaderProxies->push_back({Json::required<std::uint64_t>(proxy, "steamAppID"),
                                     Json::required<std::vector<std::string>>(proxy, "dllNames"),
                                     Json::required<std::vector<std::string>>(proxy, "unconfirmedDLLNames")});
  }
  if (const auto w = Json::optional<json>(in, "webView2")) {
    Snapshot::WebView2 web;
    web.runtime = Json::required<std::string>(*w, "runtime");
    web.expectedVersion = Json::optional<std::string>(*w, "expectedVersion");
    web.lastPhase = Json::optional<std::string>(*w, "lastPhase");
    web.lastError = Json::optional<std::string>(*w, "lastError");
    web.compositingPolicyHosts = Json::required<std::vector<std::string>>(*w, "compositingPolicyHosts");
    web.unconfirmedCompositingPolicyHosts = Json::required<std::vector<std::string>>(*w, "unconfirmedCompositingPolicyHosts");
    web.win7VersionOverride = Json::required<bool>(*w, "win7VersionOverride");
    web.routedToDXMT = Json::required<bool>(*w, "routedToDXMT");
    web.launchPrepareCancel = Json::optional<bool>(*w, "launchPrepareCancel");
    web.foreignWindowSurface = Json::optional<bool>(*w, "foreignWindowSurface");
    s.webView2 = std::move(web);
  }
  if (const auto p = Json::optional<json>(in, "dxmtPlaceholders"))
    s.dxmtPlaceholders = Snapshot::DXMTPlaceholders{
        Json::required<bool>(*p, "ready"),
        Json::required<std::vector<graphics::wiring::GraphicsBackendPlaceholderInstaller::Status>>(*p, "files")};
  return s;
}

}  // namespace kelmar::diagnosticsources
