/*
 * Turns a live backend plan into a snapshot of plain values, writes that snapshot to JSON and
 * reads it back, and derives a redacted copy and a text summary from it. of() is the step that
 * reads the plan and the recovery history; the later steps work on the snapshot alone. The encoder
 * and decoder must agree on key names and on which keys are required, so a new field needs a line
 * in of(), in both of them and, when it holds free text, in the redaction.
 */
#include "diagnosticsources/DiagnosticsBackendPlanSnapshot.h"

#include <algorithm>

#include "base/Json.h"
#include "core/AppPaths.h"
#include "graphics/plans/vocabulary/GraphicsBackend.h"
#include "outcomes/AntiCheatReport.h"

namespace kelmar::diagnosticsources {

using nlohmann::json;
using graphics::plans::GraphicsBackendPlan;
using PlanSnapshot = DiagnosticsBackendPlanSnapshot;

namespace {

// Applied after the history is narrowed to one game, so attempts of other games do not use up the
// three places.
constexpr std::size_t kRecoveryAttemptLimit = 3;

std::string backendName(graphics::plans::GraphicsBackend backend) {
  return std::string(graphics::plans::rawValue(backend));
}

}  // namespace

PlanSnapshot PlanSnapshot::of(const GraphicsBackendPlan& plan) {
  return of(plan, core::AppPaths::compatibilityWineMetalGLRecoveryURL());
}

// Copies the plan field by field, then adds the recovery history as the last step. Enum values
// become their raw texts, so the snapshot can be compared, stored and read back without the plan's
// types.
PlanSnapshot PlanSnapshot::of(const GraphicsBackendPlan& plan, const std::filesystem::path& recoveryURL) {
  // backendPolicy and dxmtBetaEnabled are not assigned below: they keep the struct's defaults, the
  // policy constant and true, whatever the plan holds.
  PlanSnapshot out;
  out.steamAppID = plan.steamAppID;
  out.gameName = plan.gameName;
  out.analysisAPI = std::string(graphics::plans::rawValue(plan.analysis.api));
  out.analysisEvidence = plan.analysis.evidence;
  out.stableBackend = backendName(plan.stableBackend);
  out.recommendedBackend = backendName(plan.recommendedBackend);
  if (plan.lastKnownGoodBackend) out.lastKnownGoodBackend = backendName(*plan.lastKnownGoodBackend);
  // Set here and not by a default in the struct, so a decoded snapshot whose JSON lacks the key
  // stays without a unit.
  out.backendOutcomeUnit = kBackendOutcomeUnit;
  out.dxmtComponentAvailable = plan.dxmt.componentAvailable;
  out.dxmtBlocked = plan.dxmt.blocked;
  out.dxmtBlockReason = plan.dxmt.blockReason;
  out.dxmtAttempts = plan.dxmt.attemptCount;
  out.dxmtSuccesses = plan.dxmt.successCount;
  out.dxmtFailures = plan.dxmt.failureCount;
  // The DXMT state above is read straight from the plan, but DXVK goes through effectiveDXVK(). It
  // is called once and held, so all six fields below describe the same state.
  const graphics::plans::BackendCandidateState dxvk = plan.effectiveDXVK();
  out.dxvkComponentAvailable = dxvk.componentAvailable;
  out.dxvkBlocked = dxvk.blocked;
  out.dxvkBlockReason = dxvk.blockReason;
  out.dxvkAttempts = dxvk.attemptCount;
  out.dxvkSuccesses = dxvk.successCount;
  out.dxvkFailures = dxvk.failureCount;
  // A plan without a report gets the one built by none(), dated with the plan's own update time,
  // so the protection fields below are filled by the same code in both cases.
  const outcomes::AntiCheatReport report = plan.antiCheat ? *plan.antiCheat : outcomes::AntiCheatReport::none(plan.updatedAt);
  out.isProtectedGame = report.isProtected;
  out.protectionConfidence = std::string(outcomes::rawValue(report.confidence));
  for (const auto provider : report.providers) out.antiCheatProviders.emplace_back(outcomes::rawValue(provider));
  // Gives the list an order that does not depend on the report's, so the same providers found in
  // another order yield equal snapshots and equal JSON. The evidence below keeps the report's
  // order.
  std::sort(out.antiCheatProviders.begin(), out.antiCheatProviders.end());
  // Each finding becomes one line of the form provider|source|value|detail.
  for (const auto& item : report.evidence)
    out.antiCheatEvidence.push_back(std::string(outcomes::rawValue(item.provider)) + "|" +
                                    std::string(outcomes::rawValue(item.source)) + "|" + item.value + "|" + item.detail);
  // Just blockedProtectedGame maps to the blocked text; every other policy, including one added
  // later, is written as "allow".
  out.overridePolicy = plan.effectiveOverridePolicy() == graphics::plans::GraphicsOverridePolicy::blockedProtectedGame
                           ? "blocked_protected_game"
                           : "allow";
  if (plan.userBackendPreference) out.userBackendPreference = std::string(graphics::plans::rawValue(*plan.userBackendPreference));
  out.noOverrideReason = plan.noOverrideReason;
  // An unset value in the plan is recorded as false, so the snapshot does not tell "unknown" from
  // "not reused".
  out.analysisCacheReused = plan.analysisCacheReused.value_or(false);
  out.analysisValidatedAt = plan.analysisValidatedAt;
  // Both fields stay unset without a fingerprint, which keeps that case apart from a fingerprint
  // with 0 candidate files.
  if (plan.analysisFingerprint) {
    out.analysisFingerprintFileCount = static_cast<std::int64_t>(plan.analysisFingerprint->candidateFiles.size());
    out.analysisFingerprintBuildID = plan.analysisFingerprint->manifestBuildID;
  }
  out.reason = plan.reason;
  if (plan.wineMetalGLComponent) out.wineMetalGLComponentAvailable = plan.wineMetalGLComponent->available;
  out.nativeOpenGLFailed = plan.nativeOpenGLFailed;
  out.wineMetalGLFailed = plan.wineMetalGLFailed;
  out.wineBuiltinD3DFailed = plan.wineBuiltinD3DFailed;
  out.unityD3D9FallbackBroken = plan.unityD3D9FallbackBroken;
  out.latestDecisiveOutcomeIsBuiltinSuccess = plan.latestDecisiveOutcomeIsBuiltinSuccess;
  if (plan.wineMetalGLRecovery) out.wineMetalGLRecovery = std::string(graphics::plans::rawValue(*plan.wineMetalGLRecovery));
  std::vector<graphics::installers::WineMetalGLRecoveryAttempt> attempts;
  // The history is an extra: a store that fails to load must not cost the rest of the snapshot.
  // Clearing in the handler also drops a partial list, should copying an attempt throw midway.
  try {
    for (const auto& attempt : graphics::installers::WineMetalGLRecoveryStore::load(recoveryURL))
      if (attempt.appID == plan.steamAppID) attempts.push_back(attempt);
  } catch (const std::exception&) {
    attempts.clear();
  }
  // Drops from the front and keeps the tail: with 5 attempts the first 2 go and the last 3 stay in
  // their order. The size check must come first, since stepping back 3 from the end of a shorter
  // vector is undefined.
  if (attempts.size() > kRecoveryAttemptLimit) attempts.erase(attempts.begin(), attempts.end() - kRecoveryAttemptLimit);
  // An empty list leaves the field unset, so a game without attempts and an unreadable history
  // look the same in the snapshot.
  if (!attempts.empty()) out.wineMetalGLRecoveryAttempts = std::move(attempts);
  return out;
}

// The keys in the initializer list are written on every call and are the ones the decoder
// requires. The optional fields follow one by one; moving a key from one group to the other means
// changing the decoder too.
json encode(const PlanSnapshot& s) {
  json out = {{"steamAppID", s.steamAppID},
              {"gameName", s.gameName},
              {"analysisAPI", s.analysisAPI},
              {"analysisEvidence", s.analysisEvidence},
              {"stableBackend", s.stableBackend},
              {"recommendedBackend", s.recommendedBackend},
              {"backendPolicy", s.backendPolicy},
              {"dxmtBetaEnabled", s.dxmtBetaEnabled},
              {"dxmtComponentAvailable", s.dxmtComponentAvailable},
              {"dxmtBlocked", s.dxmtBlocked},
              {"dxmtAttempts", s.dxmtAttempts},
              {"dxmtSuccesses", s.dxmtSuccesses},
              {"dxmtFailures", s.dxmtFailures},
              {"dxvkComponentAvailable", s.dxvkComponentAvailable},
              {"dxvkBlocked", s.dxvkBlocked},
              {"dxvkAttempts", s.dxvkAttempts},
              {"dxvkSuccesses", s.dxvkSuccesses},
              {"dxvkFailures", s.dxvkFailures},
              {"isProtectedGame", s.isProtectedGame},
              {"protectionConfidence", s.protectionConfidence},
              {"antiCheatProviders", s.antiCheatProviders},
              {"antiCheatEvidence", s.antiCheatEvidence},
              {"overridePolicy", s.overridePolicy},
              {"analysisCacheReused", s.analysisCacheReused},
              {"reason", s.reason}};
  Json::setOptional(out, "lastKnownGoodBackend", s.lastKnownGoodBackend);
  Json::setOptional(out, "backendOutcomeUnit", s.backendOutcomeUnit);
  Json::setOptional(out, "dxmtBlockReason", s.dxmtBlockReason);
  Json::setOptional(out, "dxvkBlockReason", s.dxvkBlockReason);
  Json::setOptional(out, "userBackendPreference", s.userBackendPreference);
  Json::setOptional(out, "noOverrideReason", s.noOverrideReason);
  if (s.analysisValidatedAt) out["analysisValidatedAt"] = Json::encodeDateISO(*s.analysisValidatedAt);
  Json::setOptional(out, "analysisFingerprintFileCount", s.analysisFingerprintFileCount);
  Json::setOptional(out, "analysisFingerprintBuildID", s.analysisFingerprintBuildID);
  Json::setOptional(out, "wineMetalGLComponentAvailable", s.wineMetalGLComponentAvailable);
  Json::setOptional(out, "nativeOpenGLFailed", s.nativeOpenGLFailed);
  Json::setOptional(out, "wineMetalGLFailed", s.wineMetalGLFailed);
  Json::setOptional(out, "wineBuiltinD3DFailed", s.wineBuiltinD3DFailed);
  Json::setOptional(out, "unityD3D9FallbackBroken", s.unityD3D9FallbackBroken);
  Json::setOptional(out, "latestDecisiveOutcomeIsBuiltinSuccess", s.latestDecisiveOutcomeIsBuiltinSuccess);
  Json::setOptional(out, "wineMetalGLRecovery", s.wineMetalGLRecovery);
  if (s.wineMetalGLRecoveryAttempts) {
    // Starts as an array because a default json value is null: a list that is set but empty is
    // then written as [].
    json list = json::array();
    for (const auto& attempt : *s.wineMetalGLRecoveryAttempts) list.push_back(graphics::installers::encode(attempt));
    out["wineMetalGLRecoveryAttempts"] = std::move(list);
  }
  return out;
}

// Checks that the required keys can be read, not what they say: backend names, confidence and
// policies are taken as plain text and not matched against the enums.
PlanSnapshot decodeBackendPlanSnapshot(const json& in) {
  PlanSnapshot s;
  s.steamAppID = Json::required<std::uint64_t>(in, "steamAppID");
  s.gameName = Json::required<std::string>(in, "gameName");
  s.analysisAPI = Json::required<std::string>(in, "analysisAPI");
  s.analysisEvidence = Json::required<std::vector<std::string>>(in, "analysisEvidence");
  s.stableBackend = Json::required<std::string>(in, "stableBackend");
  s.recommendedBackend = Json::required<std::string>(in, "recommendedBackend");
  s.lastKnownGoodBackend = Json::optional<std::string>(in, "lastKnownGoodBackend");
  // Replaces the struct's default, so a stored snapshot keeps the policy text it was written with
  // even after the constant changes.
  s.backendPolicy = Json::required<std::string>(in, "backendPolicy");
  s.backendOutcomeUnit = Json::optional<std::string>(in, "backendOutcomeUnit");
  s.dxmtBetaEnabled = Json::required<bool>(in, "dxmtBetaEnabled");
  s.dxmtComponentAvailable = Json::required<bool>(in, "dxmtComponentAvailable");
  s.dxmtBlocked = Json::required<bool>(in, "dxmtBlocked");
  s.dxmtBlockReason = Json::optional<std::string>(in, "dxmtBlockReason");
  s.dxmtAttempts = Json::required<std::int64_t>(in, "dxmtAttempts");
  s.dxmtSuccesses = Json::required<std::int64_t>(in, "dxmtSuccesses");
  s.dxmtFailures = Json::required<std::int64_t>(in, "dxmtFailures");
  s.dxvkComponentAvailable = Json::required<bool>(in, "dxvkComponentAvailable");
  s.dxvkBlocked = Json::required<bool>(in, "dxvkBlocked");
  s.dxvkBlockReason = Json::optional<std::string>(in, "dxvkBlockReason");
  s.dxvkAttempts = Json::required<std::int64_t>(in, "dxvkAttempts");
  s.dxvkSuccesses = Json::required<std::int64_t>(in, "dxvkSuccesses");
  s.dxvkFailures = Json::required<std::int64_t>(in, "dxvkFailures");
  s.isProtectedGame = Json::required<bool>(in, "isProtectedGame");
  s.protectionConfidence = Json::required<std::string>(in, "protectionConfidence");
  s.antiCheatProviders = Json::required<std::vector<std::string>>(in, "antiCheatProviders");
  s.antiCheatEvidence = Json::required<std::vector<std::string>>(in, "antiCheatEvidence");
  s.overridePolicy = Json::required<std::string>(in, "overridePolicy");
  s.userBackendPreference = Json::optional<std::string>(in, "userBackendPreference");
  s.noOverrideReason = Json::optional<std::string>(in, "noOverrideReason");
  s.analysisCacheReused = Json::required<bool>(in, "analysisCacheReused");
  s.analysisValidatedAt = Json::optionalDateISO(in, "analysisValidatedAt");
  s.analysisFingerprintFileCount = Json::optional<std::int64_t>(in, "analysisFingerprintFileCount");
  s.analysisFingerprintBuildID = Json::optional<std::string>(in, "analysisFingerprintBuildID");
  s.reason = Json::required<std::string>(in, "reason");
  s.wineMetalGLComponentAvailable = Json::optional<bool>(in, "wineMetalGLComponentAvailable");
  s.nativeOpenGLFailed = Json::optional<bool>(in, "nativeOpenGLFailed");
  s.wineMetalGLFailed = Json::optional<bool>(in, "wineMetalGLFailed");
  s.wineBuiltinD3DFailed = Json::optional<bool>(in, "wineBuiltinD3DFailed");
  s.unityD3D9FallbackBroken = Json::optional<bool>(in, "unityD3D9FallbackBroken");
  s.latestDecisiveOutcomeIsBuiltinSuccess = Json::optional<bool>(in, "latestDecisiveOutcomeIsBuiltinSuccess");
  s.wineMetalGLRecovery = Json::optional<std::string>(in, "wineMetalGLRecovery");
  if (const auto list = Json::optional<json>(in, "wineMetalGLRecoveryAttempts")) {
    // Sets the field before the loop, so an empty stored array comes back as an empty list and not
    // as an unset field.
    s.wineMetalGLRecoveryAttempts.emplace();
    for (const json& attempt : *list) s.wineMetalGLRecoveryAttempts->push_back(graphics::installers::decodeAttempt(attempt));
  }
  return s;
}

namespace DiagnosticsPackageBuilder {

// Starts from a full copy and overwrites the free-text fields, so a text field added to the
// snapshot passes through unredacted until it gets a line here.
PlanSnapshot redactedBackendPlan(const PlanSnapshot& plan, const diagnostics::DiagnosticsRedactor& redactor) {
  PlanSnapshot out = plan;
  auto redacted = [&](const std::string& text) { return redactor.redact(text).text; };
  out.gameName = redacted(plan.gameName);
  // Lines are replaced in place, one for one: their number and order stay as they were.
  for (std::string& line : out.analysisEvidence) line = redacted(line);
  // The checks keep an absent reason absent; dereferencing an empty optional would be undefined.
  if (out.dxmtBlockReason) out.dxmtBlockReason = redacted(*out.dxmtBlockReason);
  if (out.dxvkBlockReason) out.dxvkBlockReason = redacted(*out.dxvkBlockReason);
  for (std::string& line : out.antiCheatEvidence) line = redacted(line);
  if (out.noOverrideReason) out.noOverrideReason = redacted(*out.noOverrideReason);
  out.reason = redacted(plan.reason);
  return out;
}

// Takes the texts as they stand, so a caller that wants them redacted passes the result of
// redactedBackendPlan. It does not test isProtectedGame: the fixed first line is written even when
// the next one says protectedGame=false, so the caller decides when the summary applies.
std::string protectedBackendPlanSummary(const PlanSnapshot& plan) {
  std::string text = "Protected startup evidence detected";
  // The std::string wrapper is needed because both sides of the + would otherwise be character
  // pointers, which cannot be added.
  text += std::string("\nprotectedGame=") + (plan.isProtectedGame ? "true" : "false");
  text += "\nprotectionConfidence=" + plan.protectionConfidence;
  // Without providers the whole line is left out, not written with nothing after the equals sign.
  if (!plan.antiCheatProviders.empty()) {
    text += "\nproviders=";
    // The comma goes before every entry but the first: providers a and b give "providers=a,b".
    for (std::size_t i = 0; i < plan.antiCheatProviders.size(); ++i) text += (i ? "," : "") + plan.antiCheatProviders[i];
  }
  for (const std::string& line : plan.antiCheatEvidence) text += "\n" + line;
  if (plan.noOverrideReason) text += "\n" + *plan.noOverrideReason;
  return text;
}

}  // namespace DiagnosticsPackageBuilder

}  // namespace kelmar::diagnosticsources
