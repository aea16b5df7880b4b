/*
 * Decides whether the outcomes recorded in a plan still apply to the game, Wine runtime and
 * components at hand. Each backend gets an identity text built from the files and versions it
 * depends on, and the game gets one from its analysis fingerprint. A refresh compares these with
 * the texts stored in the plan, clears the outcomes of backends whose identity changed, notes from
 * when new outcomes count, and then stores the new texts. What cannot be identified is not treated
 * as changed, so a file that is briefly unreadable does not erase results. Two caches are kept per
 * thread and therefore need no lock.
 */
#include "graphics/plans/GraphicsBackendOutcomeIdentities.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>

#include "base/Json.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "baseline/runtime/SteamBaselineRuntimeLayout.h"
#include "graphics/prefix/D3D10Bridge.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

namespace fs = std::filesystem;

namespace {

using Elements = std::vector<std::optional<std::string>>;

// The backends whose outcomes are tracked. One left out here is never compared, cleared or given a
// valid-after time by a refresh.
constexpr std::array<GraphicsBackend, 5> kOutcomeBackends{GraphicsBackend::d3DMetal, GraphicsBackend::wineBuiltin,
                                                          GraphicsBackend::dxmt, GraphicsBackend::dxvk,
                                                          GraphicsBackend::wineMetalGL};

// These keys share the identity map with the entry "game", so no backend's raw value may be that
// word.
std::string key(GraphicsBackend backend) { return std::string(rawValue(backend)); }

// The shortest text that reads back to the same double, integral values with ".0",
// as the platform prints a Double.
std::string shortestDecimal(double value) {
  char buffer[128];
  const double magnitude = std::fabs(value);
  // Between 1e-4 and 2^53 the fixed form is short enough for the buffer: 1700000000.5 stays
  // "1700000000.5". Outside that range `to_chars` picks the shorter form itself, so 0.00005
  // becomes "5e-05".
  const bool plain = value == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
  const auto result = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                            : std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // The search for "e" spares exponent forms and the "n" spares "inf" and "nan"; the rest are
  // whole numbers, so 1700000000 becomes "1700000000.0".
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// Resolved path, size and modification time; no content is read. A missing or
// unreadable file has none.
std::optional<std::string> fileIdentity(const fs::path& location) {
  std::error_code error;
  // Resolving links first means that a link pointed at another file gives a new identity, even
  // though its own path is the same.
  const fs::path resolved = fs::canonical(location, error);
  if (error) return std::nullopt;
  struct stat status {};
  if (::stat(resolved.c_str(), &status) != 0) return std::nullopt;
  const double modified =
      static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
  // A file rewritten with the same bytes but a new modification time counts as a different file.
  return outcomeIdentity({resolved.string(), std::to_string(static_cast<long long>(status.st_size)),
                          shortestDecimal(modified)});
}

// A stored identity read back as its elements: an array of texts and nulls.
std::optional<Elements> decodeIdentity(const std::string& text) {
  // With exceptions switched off, malformed text gives a discarded value, which is not an array
  // and so ends in the same empty answer as any other wrong shape.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_array()) return std::nullopt;
  Elements elements;
  for (const auto& element : value) {
    // A null keeps its place as an empty element, because callers rely on positions.
    if (element.is_null()) elements.emplace_back();
    else if (element.is_string()) elements.emplace_back(element.get<std::string>());
    else return std::nullopt;
  }
  return elements;
}

Elements joined(Elements elements, const Elements& tail) {
  elements.insert(elements.end(), tail.begin(), tail.end());
  return elements;
}

// The Direct3D 10 bridge's sources as identities, sorted by path; absent when the
// runtime cannot bridge the game or a source cannot be identified.
std::optional<Elements> bridgeSourceIdentities(const GraphicsBackendPlan& plan) {
  std::optional<fs::path> wineRoot;
  if (plan.d3d10BridgeWineRootPath) wineRoot = fs::path(*plan.d3d10BridgeWineRootPath);
  const auto copies = prefix::D3D10Bridge::copies(plan, wineRoot);
  if (!copies) return std::nullopt;
  // Several copies may come from one source; the set names it once and gives an order that does
  // not depend on the order of the copies.
  std::set<std::string> sources;
  for (const auto& copy : *copies) sources.insert(copy.source.string());
  Elements identities;
  for (const auto& source : sources) {
    auto identity = fileIdentity(source);
    // One unidentified source voids the whole list. A shorter list would look like a changed
    // bridge at the next comparison.
    if (!identity) return std::nullopt;
    identities.push_back(std::move(identity));
  }
  return identities;
}

// Gives null for D3DMetal and the built-in backend, which have no component snapshot here. The
// pointer leads into the plan and is good only while that plan and its optional component stay in
// place.
const GraphicsComponentSnapshot* componentOf(const GraphicsBackendPlan& plan, GraphicsBackend backend) {
  switch (backend) {
    case GraphicsBackend::dxmt: return &plan.component;
    case GraphicsBackend::dxvk: return plan.dxvkComponent ? &*plan.dxvkComponent : nullptr;
    case GraphicsBackend::wineMetalGL: return plan.wineMetalGLComponent ? &*plan.wineMetalGLComponent : nullptr;
    default: return nullptr;
  }
}

// A new release or another folder of a component that had a version before; the
// availability flag and missing files do not count.
bool componentChanged(const GraphicsComponentSnapshot* before, const GraphicsComponentSnapshot* now) {
  // Without a version on both sides there is nothing to compare, so a component that disappears or
  // appears for the first time is no change.
  if (!before || !now || !before->version || !now->version) return false;
  return *before->version != *now->version || before->rootPath != now->rootPath;
}

void unblock(BackendCandidateState& state) {
  state.blocked = false;
  state.blockReason.reset();
  state.blockSourceID.reset();
}

// Clears only what belongs to one backend; the last known good backend and the recipe's flags are
// left to the caller.
void clearOutcomesOf(GraphicsBackendPlan& plan, GraphicsBackend backend) {
  switch (backend) {
    case GraphicsBackend::d3DMetal:
      plan.d3dMetalFailed.reset();
      plan.d3dMetalD3D11StartupCrash.reset();
      break;
    case GraphicsBackend::wineBuiltin:
      plan.wineBuiltinD3DFailed.reset();
      // This crash flag concerns both D3DMetal and the built-in backend, so a change to either one
      // clears it.
      plan.d3dMetalD3D11StartupCrash.reset();
      plan.nativeOpenGLFailed.reset();
      plan.builtinSucceededOnRecord.reset();
      plan.unityD3D9FallbackBroken.reset();
      plan.unityLogCheckedAt.reset();
      break;
    case GraphicsBackend::dxmt: unblock(plan.dxmt); break;
    case GraphicsBackend::dxvk:
      if (plan.dxvk) unblock(*plan.dxvk);
      break;
    case GraphicsBackend::wineMetalGL: plan.wineMetalGLFailed.reset(); break;
    default: break;
  }
}

// The stored built-in identity with its first two elements put back as `base` has
// them; absent when it does not decode. Every plan of one runtime stores the same text,
// so the last answer of this thread is kept with what it was computed from.
std::optional<std::string> keptBuiltinIdentity(const Elements& base, const std::string& stored) {
  // A failed decode is remembered too, as an empty identity, so the same bad text is not parsed
  // again.
  struct Last {
    Elements base;
    std::string stored;
    std::optional<std::string> identity;
  };
  thread_local std::optional<Last> last;
  if (last && last->base == base && last->stored == stored) return last->identity;
  std::optional<std::string> identity;
  if (const auto elements = decodeIdentity(stored); elements && elements->size() >= 2) {
    // With base [w2, s2] and stored [w1, s1, m, v, f] the result is [w2, s2, m, v, f]: a new Wine
    // binary still shows as a change, while the D3DMetal part does not.
    identity = outcomeIdentity(joined(base, Elements(elements->begin() + 2, elements->end())));
  }
  last = Last{base, stored, identity};
  return identity;
}

Date nextWholeSecond(Date now) {
  // The result is strictly later than `now`: both 10.0 s and 10.7 s give 11 s.
  const auto second = std::chrono::floor<std::chrono::seconds>(now) + std::chrono::seconds(1);
  return std::chrono::time_point_cast<Date::duration>(second);
}

}  // namespace

// Identities are compared as whole texts, so the number, order and form of the elements are part
// of the stored format; changing them makes stored identities differ. The JSON array keeps element
// borders clear, and an absent element (null) stays distinct from an empty text.
std::string outcomeIdentity(const std::vector<std::optional<std::string>>& elements) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& element : elements) {
    if (element) array.push_back(*element);
    else array.push_back(nullptr);
  }
  return Json::write(array);
}

std::optional<std::string> outcomeGameIdentity(const std::optional<SteamGameAnalysisFingerprint>& fingerprint) {
  if (!fingerprint) return std::nullopt;
  // Each refresh asks again for every plan's game, mostly with what it gave last time:
  // this thread's last answer for each app is kept with the parts it was made of.
  struct Last {
    std::optional<std::string> installRootPath;
    std::string manifestPath;
    std::optional<std::string> manifestBuildID;
    std::optional<std::string> manifestLastUpdated;
    std::optional<std::int64_t> manifestSize;
    std::optional<std::int64_t> manifestModifiedAtSeconds;
    std::string identity;
  };
  constexpr std::size_t kAppsKept = 4096;
  thread_local std::unordered_map<std::uint64_t, Last> last;
  // Must cover each part that goes into the identity below, apart from the app ID, which is the
  // map's key. A part missing here would let an outdated identity be returned.
  const auto sameParts = [&](const Last& kept) {
    return kept.installRootPath == fingerprint->installRootPath && kept.manifestPath == fingerprint->manifestPath &&
           kept.manifestBuildID == fingerprint->manifestBuildID &&
           kept.manifestLastUpdated == fingerprint->manifestLastUpdated &&
           kept.manifestSize == fingerprint->manifestSize &&
           kept.manifestModifiedAtSeconds == fingerprint->manifestModifiedAtSeconds;
  };
  if (const auto it = last.find(fingerprint->steamAppID); it != last.end() && sameParts(it->second)) {
    return it->second.identity;
  }
  // An absent number stays null instead of turning into "0", which would be a real value.
  auto decimal = [](const std::optional<std::int64_t>& value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return std::to_string(*value);
  };
  std::string identity = outcomeIdentity(
      {std::to_string(fingerprint->steamAppID), fingerprint->installRootPath, fingerprint->manifestPath,
       fingerprint->manifestBuildID, fingerprint->manifestLastUpdated, decimal(fingerprint->manifestSize),
       decimal(fingerprint->manifestModifiedAtSeconds)});
  // At 4096 apps the whole cache is dropped and fills again; this costs time only, as the identity
  // can be rebuilt from the fingerprint.
  if (last.size() >= kAppsKept) last.clear();
  last.insert_or_assign(fingerprint->steamAppID,
                        Last{fingerprint->installRootPath, fingerprint->manifestPath, fingerprint->manifestBuildID,
                             fingerprint->manifestLastUpdated, fingerprint->manifestSize,
                             fingerprint->manifestModifiedAtSeconds, identity});
  return identity;
}

OutcomeRuntimeFiles outcomeRuntimeFiles(const baseline::SteamBaselineRuntimeLayout* runtime) {
  OutcomeRuntimeFiles files;
  if (!runtime) return files;
  files.wine = fileIdentity(runtime->wineBinaryURL());
  // Wine is the gate: without it the other fields stay empty, and no backend gets an identity.
  if (!files.wine) return files;
  const auto manifest = baseline::SteamBaselineRuntimeCurrentness::manifest(runtime->rootURL());
  if (manifest) files.seedSHA256 = manifest->preparedFromSeedSHA256;
  files.d3dMetal = fileIdentity(runtime->d3dMetalURL());
  // Version and fingerprint are taken only together with a readable library, so they never
  // describe a D3DMetal that could not be found.
  if (files.d3dMetal && manifest && manifest->appleGraphics) {
    files.appleGraphicsVersion = manifest->appleGraphics->version;
    files.appleGraphicsSourceFingerprint = manifest->appleGraphics->sourceFingerprintSHA256;
  }
  return files;
}

std::map<std::string, std::string> outcomeRuntimeIdentities(const GraphicsBackendPlan& plan,
                                                            const baseline::SteamBaselineRuntimeLayout* runtime,
                                                            const std::optional<std::string>& d3d12Identity) {
  return outcomeRuntimeIdentities(plan, outcomeRuntimeFiles(runtime), d3d12Identity);
}

std::map<std::string, std::string> outcomeRuntimeIdentities(const GraphicsBackendPlan& plan,
                                                            const OutcomeRuntimeFiles& runtime,
                                                            const std::optional<std::string>& d3d12Identity) {
  std::map<std::string, std::string> identities;
  if (!runtime.wine) return identities;
  const Elements base{runtime.wine, runtime.seedSHA256};
  const std::string wineBuiltin = key(GraphicsBackend::wineBuiltin);
  identities[wineBuiltin] = outcomeIdentity(base);

  if (runtime.d3dMetal) {
    const auto identity = outcomeIdentity(
        joined(base, {runtime.d3dMetal, runtime.appleGraphicsVersion, runtime.appleGraphicsSourceFingerprint}));
    identities[key(GraphicsBackend::d3DMetal)] = identity;
    // The built-in backend shares D3DMetal's identity here, so a new D3DMetal library invalidates
    // the outcomes of both.
    identities[wineBuiltin] = identity;
  } else if (plan.backendOutcomeIdentities) {
    // An unreadable D3DMetal library keeps its part of the stored built-in identity.
    const auto stored = plan.backendOutcomeIdentities->find(wineBuiltin);
    if (stored != plan.backendOutcomeIdentities->end()) {
      if (const auto kept = keptBuiltinIdentity(base, stored->second)) identities[wineBuiltin] = *kept;
    }
  }

  for (const auto backend : {GraphicsBackend::dxmt, GraphicsBackend::dxvk, GraphicsBackend::wineMetalGL}) {
    const auto* snapshot = componentOf(plan, backend);
    if (!snapshot || !snapshot->version || !snapshot->rootPath) continue;
    Elements elements = joined(base, {snapshot->version, snapshot->rootPath});
    // An absent Direct3D 12 identity adds no element, not even a null: the list then has four
    // elements instead of five.
    if (backend != GraphicsBackend::wineMetalGL && d3d12Identity) elements.push_back(d3d12Identity);
    if (backend == GraphicsBackend::dxmt && plan.isD3D10OnlyCandidate()) {
      const auto sources = bridgeSourceIdentities(plan);
      // Without the bridge sources DXMT gets no entry at all, so the refresh finds nothing to
      // compare and leaves its stored identity alone.
      if (!sources) continue;
      elements = joined(std::move(elements), *sources);
    }
    identities[key(backend)] = outcomeIdentity(elements);
  }
  return identities;
}

// Clears the conclusions for all backends at once but keeps the stored identities and valid-after
// times, which do not depend on the outcome mode.
void resetDerivedOutcomes(GraphicsBackendPlan& plan) {
  plan.latestDecisiveOutcomeIsBuiltinSuccess.reset();
  plan.lastKnownGoodBackend.reset();
  plan.recipeLastKnownGoodFailed.reset();
  plan.recipeBackendFailed.reset();
  plan.d3dMetalFailed.reset();
  plan.wineBuiltinD3DFailed.reset();
  plan.d3dMetalD3D11StartupCrash.reset();
  plan.nativeOpenGLFailed.reset();
  plan.builtinSucceededOnRecord.reset();
  plan.unityD3D9FallbackBroken.reset();
  plan.unityLogCheckedAt.reset();
  plan.wineMetalGLFailed.reset();
  unblock(plan.dxmt);
  if (plan.dxvk) unblock(*plan.dxvk);
}

void refreshOutcomeBinding(GraphicsBackendPlan& plan, const GraphicsBackendPlan* previous,
                           const baseline::SteamBaselineRuntimeLayout* runtime, Date now,
                           const std::optional<std::string>& d3d12Identity, bool highResolution, bool msync) {
  refreshOutcomeBinding(plan, previous, outcomeRuntimeFiles(runtime), now, d3d12Identity, highResolution, msync);
}

void refreshOutcomeBinding(GraphicsBackendPlan& plan, const GraphicsBackendPlan* previous,
                           const OutcomeRuntimeFiles& runtime, Date now,
                           const std::optional<std::string>& d3d12Identity, bool highResolution, bool msync) {
  // Must run before the clearing below, which can remove `lastKnownGoodBackend` and with it the
  // only source for this answer.
  if (!plan.latestDecisiveOutcomeIsBuiltinSuccess && plan.lastKnownGoodBackend) {
    plan.latestDecisiveOutcomeIsBuiltinSuccess = *plan.lastKnownGoodBackend == GraphicsBackend::wineBuiltin;
  }

  // Changes are made on copies, because `outcomeRuntimeIdentities` still reads the plan's own map
  // further down.
  auto identities = plan.backendOutcomeIdentities.value_or(std::map<std::string, std::string>{});
  auto validAfter = plan.backendOutcomeValidAfter.value_or(std::map<std::string, Date>{});

  const auto game = outcomeGameIdentity(plan.analysisFingerprint);
  std::optional<std::string> earlierGame;
  // The stored identity goes before the previous plan's fingerprint, which serves only when
  // nothing is stored yet.
  if (const auto stored = identities.find("game"); stored != identities.end()) {
    earlierGame = stored->second;
  } else if (previous) {
    earlierGame = outcomeGameIdentity(previous->analysisFingerprint);
  }
  // Both sides must be known. A missing fingerprint changes nothing, and the stored game identity
  // then stays for a later comparison.
  const bool gameChanged = game && earlierGame && *game != *earlierGame;
  if (game) identities["game"] = *game;

  // The plan's stored identities are still those of the last refresh here.
  const auto fresh = outcomeRuntimeIdentities(plan, runtime, d3d12Identity);

  std::set<GraphicsBackend> changed;
  for (const auto backend : kOutcomeBackends) {
    const std::string name = key(backend);
    const auto stored = identities.find(name);
    const auto current = fresh.find(name);
    const bool runtimeChanged =
        stored != identities.end() && current != fresh.end() && stored->second != current->second;
    const bool componentMoved =
        previous && componentChanged(componentOf(*previous, backend), componentOf(plan, backend));
    // Has to follow the comparison: `stored` points into this same map, so assigning earlier would
    // make both texts equal and hide the change. A backend without a fresh identity keeps its old
    // one.
    if (current != fresh.end()) identities[name] = current->second;
    if (gameChanged || runtimeChanged || componentMoved) changed.insert(backend);
  }
  // Outcomes of the recipe's backend speak for the whole plan.
  if (plan.recipeBackendPreference && changed.count(*plan.recipeBackendPreference)) {
    changed.insert(kOutcomeBackends.begin(), kOutcomeBackends.end());
  }

  for (const auto backend : kOutcomeBackends) {
    if (!changed.count(backend)) continue;
    // Only changed backends get a new time; the others keep the one they had.
    validAfter[key(backend)] = nextWholeSecond(now);
    if (plan.lastKnownGoodBackend == backend) {
      plan.lastKnownGoodBackend.reset();
      plan.recipeLastKnownGoodFailed.reset();
    }
    if (plan.recipeBackendPreference == backend) plan.recipeBackendFailed.reset();
    clearOutcomesOf(plan, backend);
  }
  if (gameChanged) {
    // Needed separately, since a changed runtime or component alone leaves this flag as it is.
    plan.latestDecisiveOutcomeIsBuiltinSuccess.reset();
    plan.builtinSucceededOnRecord.reset();
  }

  // Compares before the two assignments below, while the plan still holds the mode its outcomes
  // were gathered in. A different mode drops the outcomes but moves no valid-after time.
  if (plan.outcomeMode() != GraphicsOutcomeMode{highResolution, msync}) resetDerivedOutcomes(plan);
  plan.outcomeHighResolution = highResolution;
  plan.outcomeMSync = msync;

  plan.backendOutcomeIdentities = std::move(identities);
  plan.backendOutcomeValidAfter = std::move(validAfter);
}

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
