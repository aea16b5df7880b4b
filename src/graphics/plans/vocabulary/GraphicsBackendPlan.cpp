/*
 * Converts plans, and the document that holds them, to and from JSON. Both directions are flat
 * lists with one step per key, so a struct field, its line in encode and its line in
 * decodeGraphicsBackendPlan must agree on the key text and the form of the value. Nested records
 * go through their own encode and decode functions, while key lookup and date handling are left to
 * PlanJson. Decoders fill a local value and return it at the end, so an exception leaves the
 * caller with no half-filled plan.
 */
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"

#include "graphics/plans/vocabulary/PlanJson.h"

namespace kelmar::graphics::plans {

using json = nlohmann::json;
using PlanJson::Reader;
using PlanJson::setOptional;
using PlanJson::setOptionalDate;

namespace {

// An absent backend leaves the key out instead of writing null, while a present `unknown` is still
// written, so the two stay distinct after a round trip.
void setBackend(json& out, const char* key, const std::optional<GraphicsBackend>& value) {
  if (value) out[key] = std::string(rawValue(*value));
}

// The work is done by T's own encode overload, chosen by the argument's type, so a new record type
// needs one before it can be passed here. An absent record leaves no key.
template <class T>
void setRecord(json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = encode(*value);
}

}  // namespace

// The statements follow the struct's declaration order, which makes the two easy to compare, but
// the order does not reach the output: the default nlohmann::json object keeps its keys sorted.
// Required fields are assigned directly and so appear even at their defaults, such as steamAppID
// 0. A field added to the struct but not here would be lost without an error when a plan is
// written and read back.
json encode(const GraphicsBackendPlan& p) {
  json out = json::object();
  out["steamAppID"] = p.steamAppID;
  out["gameName"] = p.gameName;
  out["analysis"] = encode(p.analysis);
  // Enumerations are stored by text and not by number, so reordering the enumerators leaves stored
  // plans valid, while changing a text makes them fail to decode.
  out["stableBackend"] = std::string(rawValue(p.stableBackend));
  out["recommendedBackend"] = std::string(rawValue(p.recommendedBackend));
  setBackend(out, "lastKnownGoodBackend", p.lastKnownGoodBackend);
  setBackend(out, "recipeBackendPreference", p.recipeBackendPreference);
  setOptionalDate(out, "recipeBackendExpiresAt", p.recipeBackendExpiresAt);
  setOptional(out, "recipeRequiresWebView2", p.recipeRequiresWebView2);
  setOptional(out, "d3dMetalFailed", p.d3dMetalFailed);
  setOptional(out, "wineBuiltinD3DFailed", p.wineBuiltinD3DFailed);
  setOptional(out, "d3dMetalD3D11StartupCrash", p.d3dMetalD3D11StartupCrash);
  setOptional(out, "nativeOpenGLFailed", p.nativeOpenGLFailed);
  setOptional(out, "wineMetalGLExecutables", p.wineMetalGLExecutables);
  if (p.wineMetalGLRecovery) out["wineMetalGLRecovery"] = std::string(rawValue(*p.wineMetalGLRecovery));
  setOptional(out, "builtinSucceededOnRecord", p.builtinSucceededOnRecord);
  setOptional(out, "unityD3D9FallbackBroken", p.unityD3D9FallbackBroken);
  setOptional(out, "latestDecisiveOutcomeIsBuiltinSuccess", p.latestDecisiveOutcomeIsBuiltinSuccess);
  setOptional(out, "outcomeHighResolution", p.outcomeHighResolution);
  setOptional(out, "outcomeMSync", p.outcomeMSync);
  setOptionalDate(out, "unityLogCheckedAt", p.unityLogCheckedAt);
  setOptional(out, "wineMetalGLFailed", p.wineMetalGLFailed);
  setRecord(out, "wineMetalGLComponent", p.wineMetalGLComponent);
  setOptional(out, "recipeBackendFailed", p.recipeBackendFailed);
  setOptional(out, "recipeLastKnownGoodFailed", p.recipeLastKnownGoodFailed);
  setOptional(out, "installRootPath", p.installRootPath);
  out["dxmt"] = encode(p.dxmt);
  setRecord(out, "dxvk", p.dxvk);
  out["component"] = encode(p.component);
  setRecord(out, "dxvkComponent", p.dxvkComponent);
  if (p.antiCheat) out["antiCheat"] = outcomes::encode(*p.antiCheat);
  if (p.overridePolicy) out["overridePolicy"] = std::string(rawValue(*p.overridePolicy));
  setOptional(out, "noOverrideReason", p.noOverrideReason);
  setRecord(out, "analysisFingerprint", p.analysisFingerprint);
  setRecord(out, "antiCheatFingerprint", p.antiCheatFingerprint);
  setOptional(out, "analysisCacheReused", p.analysisCacheReused);
  setOptionalDate(out, "analysisValidatedAt", p.analysisValidatedAt);
  if (p.userBackendPreference) out["userBackendPreference"] = std::string(rawValue(*p.userBackendPreference));
  setOptionalDate(out, "userBackendPreferenceAt", p.userBackendPreferenceAt);
  setOptional(out, "metalFXRequested", p.metalFXRequested);
  setOptional(out, "metalFXRuntimeReady", p.metalFXRuntimeReady);
  setOptional(out, "metalFXWineRoutes", p.metalFXWineRoutes);
  setOptional(out, "dxmtMetalFXReady", p.dxmtMetalFXReady);
  setRecord(out, "dlssScan", p.dlssScan);
  out["observedAPIIsD3D11"] = p.observedAPIIsD3D11;
  setOptional(out, "observedAPIIsD3D12", p.observedAPIIsD3D12);
  setOptional(out, "d3d9ImporterNamesD3D11", p.d3d9ImporterNamesD3D11);
  setOptional(out, "substitutesGameExecutable", p.substitutesGameExecutable);
  // The difference between a written false and a missing key matters here: the rules read a
  // missing flag as available, so dropping a false would turn the answer round.
  setOptional(out, "baselineGraphicsAvailable", p.baselineGraphicsAvailable);
  setBackend(out, "unroutedRenderer", p.unroutedRenderer);
  setOptional(out, "d3d10BridgeWineRootPath", p.d3d10BridgeWineRootPath);
  setOptional(out, "d3d10BridgeAvailable", p.d3d10BridgeAvailable);
  // The map converts straight to a JSON object. A present but empty map gives {}, which is not the
  // same as an absent one, and plan equality sees the difference.
  if (p.backendOutcomeIdentities) out["backendOutcomeIdentities"] = *p.backendOutcomeIdentities;
  if (p.backendOutcomeValidAfter) out["backendOutcomeValidAfter"] = PlanJson::encodeDateMap(*p.backendOutcomeValidAfter);
  out["reason"] = p.reason;
  out["updatedAt"] = PlanJson::encodeDate(p.updatedAt);
  return out;
}

// Fields are checked one at a time and not against each other. A protected game stored with an
// allow policy is accepted, for example, and effectiveOverridePolicy settles the conflict when it
// is asked.
GraphicsBackendPlan decodeGraphicsBackendPlan(const json& value, const std::string& path) {
  Reader r(value, path);
  GraphicsBackendPlan p;
  // The ten required keys first, in declaration order.
  p.steamAppID = r.uint64("steamAppID");
  p.gameName = r.string("gameName");
  p.analysis = r.record("analysis", decodeGraphicsBackendAnalysis);
  p.stableBackend = r.enumeration("stableBackend", graphicsBackendFromRaw);
  p.recommendedBackend = r.enumeration("recommendedBackend", graphicsBackendFromRaw);
  p.dxmt = r.record("dxmt", decodeBackendCandidateState);
  p.component = r.record("component", decodeGraphicsComponentSnapshot);
  p.observedAPIIsD3D11 = r.boolean("observedAPIIsD3D11");
  p.reason = r.string("reason");
  p.updatedAt = r.date("updatedAt");

  // From here on a key may be missing. Moving one of these into the required group would make a
  // stored plan without it fail, and with that plan the whole document.
  p.lastKnownGoodBackend = r.optionalEnumeration("lastKnownGoodBackend", graphicsBackendFromRaw);
  p.recipeBackendPreference = r.optionalEnumeration("recipeBackendPreference", graphicsBackendFromRaw);
  p.recipeBackendExpiresAt = r.optionalDate("recipeBackendExpiresAt");
  p.recipeRequiresWebView2 = r.optionalBoolean("recipeRequiresWebView2");
  p.d3dMetalFailed = r.optionalBoolean("d3dMetalFailed");
  p.wineBuiltinD3DFailed = r.optionalBoolean("wineBuiltinD3DFailed");
  p.d3dMetalD3D11StartupCrash = r.optionalBoolean("d3dMetalD3D11StartupCrash");
  p.nativeOpenGLFailed = r.optionalBoolean("nativeOpenGLFailed");
  p.wineMetalGLExecutables = r.optionalStrings("wineMetalGLExecutables");
  p.wineMetalGLRecovery = r.optionalEnumeration("wineMetalGLRecovery", wineMetalGLRecoveryOutcomeFromRaw);
  p.builtinSucceededOnRecord = r.optionalBoolean("builtinSucceededOnRecord");
  p.unityD3D9FallbackBroken = r.optionalBoolean("unityD3D9FallbackBroken");
  p.latestDecisiveOutcomeIsBuiltinSuccess = r.optionalBoolean("latestDecisiveOutcomeIsBuiltinSuccess");
  p.outcomeHighResolution = r.optionalBoolean("outcomeHighResolution");
  p.outcomeMSync = r.optionalBoolean("outcomeMSync");
  p.unityLogCheckedAt = r.optionalDate("unityLogCheckedAt");
  p.wineMetalGLFailed = r.optionalBoolean("wineMetalGLFailed");
  p.wineMetalGLComponent = r.optionalRecord("wineMetalGLComponent", decodeGraphicsComponentSnapshot);
  p.recipeBackendFailed = r.optionalBoolean("recipeBackendFailed");
  p.recipeLastKnownGoodFailed = r.optionalBoolean("recipeLastKnownGoodFailed");
  p.installRootPath = r.optionalString("installRootPath");
  p.dxvk = r.optionalRecord("dxvk", decodeBackendCandidateState);
  p.dxvkComponent = r.optionalRecord("dxvkComponent", decodeGraphicsComponentSnapshot);
  p.antiCheat = r.optionalRecord("antiCheat", outcomes::decodeAntiCheatReport);
  p.overridePolicy = r.optionalEnumeration("overridePolicy", graphicsOverridePolicyFromRaw);
  p.noOverrideReason = r.optionalString("noOverrideReason");
  p.analysisFingerprint = r.optionalRecord("analysisFingerprint", decodeSteamGameAnalysisFingerprint);
  p.antiCheatFingerprint = r.optionalRecord("antiCheatFingerprint", decodeSteamGameAntiCheatFingerprint);
  p.analysisCacheReused = r.optionalBoolean("analysisCacheReused");
  p.analysisValidatedAt = r.optionalDate("analysisValidatedAt");
  // This preference has a decoder that takes the JSON value itself instead of a text-to-enumerator
  // function, so the key is looked up by hand and decoded only when it is found. The child path
  // makes an error point at this key.
  if (const json* preference = r.find("userBackendPreference"))
    p.userBackendPreference = decodeForcedBackendPreference(*preference, r.childPath("userBackendPreference"));
  p.userBackendPreferenceAt = r.optionalDate("userBackendPreferenceAt");
  p.metalFXRequested = r.optionalBoolean("metalFXRequested");
  p.metalFXRuntimeReady = r.optionalBoolean("metalFXRuntimeReady");
  p.metalFXWineRoutes = r.optionalBoolean("metalFXWineRoutes");
  p.dxmtMetalFXReady = r.optionalBoolean("dxmtMetalFXReady");
  p.dlssScan = r.optionalRecord("dlssScan", decodeGraphicsBackendPlanDLSSScan);
  p.observedAPIIsD3D12 = r.optionalBoolean("observedAPIIsD3D12");
  p.d3d9ImporterNamesD3D11 = r.optionalBoolean("d3d9ImporterNamesD3D11");
  p.substitutesGameExecutable = r.optionalBoolean("substitutesGameExecutable");
  p.baselineGraphicsAvailable = r.optionalBoolean("baselineGraphicsAvailable");
  p.unroutedRenderer = r.optionalEnumeration("unroutedRenderer", graphicsBackendFromRaw);
  p.d3d10BridgeWineRootPath = r.optionalString("d3d10BridgeWineRootPath");
  p.d3d10BridgeAvailable = r.optionalBoolean("d3d10BridgeAvailable");
  p.backendOutcomeIdentities = r.optionalStringMap("backendOutcomeIdentities");
  p.backendOutcomeValidAfter = r.optionalDateMap("backendOutcomeValidAfter");
  return p;
}

// Hands the standard plan encoder to the overload below, so the document's layout is written in
// one place. Inside the lambda the argument's type selects the encoder for a single plan, so this
// does not call itself.
json encode(const GraphicsBackendPlansDocument& document) {
  return encode(document, [](const GraphicsBackendPlan& plan) { return encode(plan); });
}

// `plan` runs once per plan in document order, and its result goes into the array as it is. It
// must hold a callable when there are plans, since calling an empty std::function throws
// std::bad_function_call.
json encode(const GraphicsBackendPlansDocument& document, const std::function<json(const GraphicsBackendPlan&)>& plan) {
  json plans = json::array();
  for (const auto& p : document.plans) plans.push_back(plan(p));
  json out = json::object();
  out["schemaVersion"] = document.schemaVersion;
  out["updatedAt"] = PlanJson::encodeDate(document.updatedAt);
  out["plans"] = std::move(plans);
  return out;
}

// All or nothing: one plan that fails to decode throws out of the loop, and the plans already read
// are dropped. The schemaVersion is passed on as read, and two plans with the same steamAppID both
// stay, in stored order.
GraphicsBackendPlansDocument decodeGraphicsBackendPlansDocument(const json& value) {
  Reader r(value, "document");
  GraphicsBackendPlansDocument document;
  document.schemaVersion = r.int64("schemaVersion");
  document.updatedAt = r.date("updatedAt");
  const json& plans = r.requiredValue("plans");
  // This check must come before the size and index steps. An object also has a size, and indexing
  // it by number would raise the library's own type error in place of this one, which names the
  // key.
  if (!plans.is_array()) PlanJson::fail("document.plans", "expected an array");
  document.plans.reserve(plans.size());
  // The index becomes part of the path: the third plan is decoded as plans[2], so an error inside
  // it names the entry.
  for (size_t i = 0; i < plans.size(); ++i)
    document.plans.push_back(decodeGraphicsBackendPlan(plans[i], "plans[" + std::to_string(i) + "]"));
  return document;
}

}  // namespace kelmar::graphics::plans
