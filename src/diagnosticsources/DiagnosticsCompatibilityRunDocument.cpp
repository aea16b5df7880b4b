/*
 * Carries the selected run between memory and JSON, and makes the copy that is fit to leave
 * memory. The encoder and the decoder mirror each other key by key, so a field added to one needs
 * the same key, type and date form in the other. Values that are not set are written as no key,
 * and the decoder turns a missing key back into an empty optional. Redaction is a separate step
 * before encoding: encode writes whatever it is given, the report key included. The functions
 * share no state, and a bad document leaves the decoder as an exception, never as a half-filled
 * result.
 */
#include "diagnosticsources/DiagnosticsCompatibilityRunDocument.h"

#include <algorithm>

#include "base/Json.h"
#include "diagnosticsources/DiagnosticsPackageWriting.h"
#include "core/HighResolutionRunMode.h"
#include "history/DiagnosticsFailureCategory.h"
#include "history/LocalCompatibilityBackend.h"
#include "history/SteamLogTime.h"

namespace kelmar::diagnosticsources {

using nlohmann::json;
using history::DiagnosticsCompatibilityRunSnapshot;
using history::DiagnosticsRunProcessSnapshot;
using DiagnosticsPackageBuilder::setOptionalDate;

// A run that ended at 12:10 with attribution ended at 12:07 gives 12:07. With just one of the two
// set, that one is the answer, and with neither the result is empty, which the caller must replace
// (redactedCompatibilityRun uses its now).
std::optional<diagnostics::DiagnosticsDate> DiagnosticsCompatibilityRunDocument::evidenceEndedAt() const {
  if (run.endedAt && run.attributionEndedAt) return std::min(*run.endedAt, *run.attributionEndedAt);
  return run.endedAt ? run.endedAt : run.attributionEndedAt;
}

namespace DiagnosticsPackageBuilder {

DiagnosticsCompatibilityRunDocument redactedCompatibilityRun(
    const DiagnosticsCompatibilityRunDocument& document, const diagnostics::DiagnosticsRedactor& redactor, diagnostics::DiagnosticsDate now,
    const std::function<std::vector<steam::SystemResourceSample>(diagnostics::DiagnosticsDate, diagnostics::DiagnosticsDate, std::size_t)>& samples) {
  // Starts from a full copy, so a field without a line below, such as backend or runtimeName,
  // passes through unchanged. A new field that can hold a name or a path therefore needs its own
  // line here.
  DiagnosticsCompatibilityRunDocument out = document;
  auto redacted = [&](const std::string& text) { return redactor.redact(text).text; };
  out.run.gameName = redacted(document.run.gameName);
  out.run.executableName = redacted(document.run.executableName);
  out.run.executablePath = redacted(document.run.executablePath);
  if (document.run.logEvidence) {
    // The copy has log evidence exactly when the input has it, so this dereference is covered by
    // the check on the input.
    auto& evidence = *out.run.logEvidence;
    for (std::string& line : evidence.excerpt) line = redacted(line);
    evidence.backendInitializationFailed.reset();
    evidence.scannerVersion.reset();
  }
  if (out.run.processes)
    for (DiagnosticsRunProcessSnapshot& process : *out.run.processes) process.executableName = redacted(process.executableName);
  // Cleared here because encode writes the key whenever it is set.
  out.run.reportKey.reset();
  // Samples the document already carries win over the log, so redacting a document a second time
  // does not replace them.
  if (!out.systemDuringRun && samples) {
    // For a run from 12:00:00 to 12:10:00 the window asked for is 11:59:30 to 12:10:05.
    const diagnostics::DiagnosticsDate start = history::SteamLogTime::movedBy(document.run.startedAt, -std::chrono::seconds(30));
    // A run with no end of either kind counts as still going, so its window reaches 5 seconds past
    // now.
    const diagnostics::DiagnosticsDate end = document.evidenceEndedAt().value_or(now) + std::chrono::seconds(5);
    auto taken = samples(start, end, kRunResourceSampleLimit);
    // An empty answer leaves the optional unset; assigning it would make encode write an empty
    // array instead of no key.
    if (!taken.empty()) out.systemDuringRun = std::move(taken);
  }
  return out;
}

}  // namespace DiagnosticsPackageBuilder

namespace {

// Three keys are always there because decodeProcess requires them; the others are written when
// known, so a missing exit code stays different from exit code 0.
json encode(const DiagnosticsRunProcessSnapshot& p) {
  json out = {{"executableName", p.executableName}, {"processID", p.processID}, {"startedAt", Json::encodeDateISO(p.startedAt)}};
  setOptionalDate(out, "endedAt", p.endedAt);
  Json::setOptional(out, "exitCode", p.exitCode);
  Json::setOptional(out, "showedWindow", p.showedWindow);
  Json::setOptional(out, "hardErrorCount", p.hardErrorCount);
  Json::setOptional(out, "unityShutdownCompleted", p.unityShutdownCompleted);
  return out;
}

DiagnosticsRunProcessSnapshot decodeProcess(const json& in) {
  DiagnosticsRunProcessSnapshot p;
  p.executableName = Json::required<std::string>(in, "executableName");
  p.processID = Json::required<std::int64_t>(in, "processID");
  p.startedAt = Json::requiredDateISO(in, "startedAt");
  p.endedAt = Json::optionalDateISO(in, "endedAt");
  p.exitCode = Json::optional<std::int32_t>(in, "exitCode");
  p.showedWindow = Json::optional<bool>(in, "showedWindow");
  p.hardErrorCount = Json::optional<std::int64_t>(in, "hardErrorCount");
  p.unityShutdownCompleted = Json::optional<bool>(in, "unityShutdownCompleted");
  return p;
}

// A missing key and an unknown word are kept apart: the first is an empty result, the second
// throws. Otherwise a misspelt mode would read as a run with no mode recorded.
std::optional<core::HighResolutionRunMode> optionalMode(const json& in, const char* key) {
  const auto text = Json::optional<std::string>(in, key);
  if (!text) return std::nullopt;
  const auto mode = core::highResolutionRunModeFromString(*text);
  if (!mode) throw Json::DecodingError(std::string("bad value for \"") + key + "\"");
  return mode;
}

}  // namespace

json encode(const DiagnosticsCompatibilityRunDocument& document) {
  const DiagnosticsCompatibilityRunSnapshot& r = document.run;
  // These nine keys are the ones the decoder requires, so moving one of them to the optional group
  // below means changing both sides.
  json out = {{"sourceRecordID", r.sourceRecordID},
              {"steamAppID", r.steamAppID},
              {"gameName", r.gameName},
              {"executableName", r.executableName},
              {"executablePath", r.executablePath},
              {"processID", r.processID},
              {"backend", r.backend},
              {"runtimeName", r.runtimeName},
              {"startedAt", Json::encodeDateISO(r.startedAt)}};
  Json::setOptional(out, "runtimeVersion", r.runtimeVersion);
  setOptionalDate(out, "endedAt", r.endedAt);
  Json::setOptional(out, "durationSeconds", r.durationSeconds);
  Json::setOptional(out, "exitCode", r.exitCode);
  Json::setOptional(out, "failureCategory", r.failureCategory);
  if (r.logEvidence) out["logEvidence"] = *r.logEvidence;
  Json::setOptional(out, "canonicalFailure", r.canonicalFailure);
  if (document.graphicsAPIEvidence) out["graphicsAPIEvidence"] = *document.graphicsAPIEvidence;
  setOptionalDate(out, "attributionEndedAt", r.attributionEndedAt);
  Json::setOptional(out, "reportKey", r.reportKey);
  if (r.highResolution) out["highResolution"] = core::toString(*r.highResolution);
  if (r.msync) out["msync"] = core::toString(*r.msync);
  // A list that is set but empty is written as [] and comes back as an empty list, while an unset
  // one has no key. Starting from json::array() matters, as a default json value with nothing
  // pushed would be null.
  if (r.processes) {
    json list = json::array();
    for (const auto& process : *r.processes) list.push_back(encode(process));
    out["processes"] = std::move(list);
  }
  if (document.systemDuringRun) {
    json list = json::array();
    // The decoder passes the same date encoding to fromJSON; the two must change together.
    for (const auto& sample : *document.systemDuringRun) list.push_back(sample.toJSON(steam::DateEncoding::iso8601));
    out["systemDuringRun"] = std::move(list);
  }
  return out;
}

DiagnosticsCompatibilityRunDocument decodeCompatibilityRunDocument(const json& in) {
  DiagnosticsCompatibilityRunDocument document;
  DiagnosticsCompatibilityRunSnapshot& r = document.run;
  r.sourceRecordID = Json::required<std::string>(in, "sourceRecordID");
  r.steamAppID = Json::required<std::uint64_t>(in, "steamAppID");
  r.gameName = Json::required<std::string>(in, "gameName");
  r.executableName = Json::required<std::string>(in, "executableName");
  r.executablePath = Json::required<std::string>(in, "executablePath");
  r.processID = Json::required<std::int64_t>(in, "processID");
  r.backend = Json::required<std::string>(in, "backend");
  r.runtimeName = Json::required<std::string>(in, "runtimeName");
  r.startedAt = Json::requiredDateISO(in, "startedAt");
  r.runtimeVersion = Json::optional<std::string>(in, "runtimeVersion");
  r.endedAt = Json::optionalDateISO(in, "endedAt");
  r.durationSeconds = Json::optional<double>(in, "durationSeconds");
  r.exitCode = Json::optional<std::int32_t>(in, "exitCode");
  r.failureCategory = Json::optional<std::string>(in, "failureCategory");
  r.logEvidence = Json::optional<history::SteamGameLogEvidence>(in, "logEvidence");
  r.canonicalFailure = Json::optional<bool>(in, "canonicalFailure");
  document.graphicsAPIEvidence = Json::optional<std::vector<DiagnosticsGraphicsAPIEvidence>>(in, "graphicsAPIEvidence");
  r.attributionEndedAt = Json::optionalDateISO(in, "attributionEndedAt");
  r.reportKey = Json::optional<std::string>(in, "reportKey");
  r.highResolution = optionalMode(in, "highResolution");
  r.msync = optionalMode(in, "msync");
  // Taken as raw JSON first so that its shape can be checked. Iterating an object would walk its
  // values and a lone number would count as one element, so without the check a wrong type would
  // fail later with a less clear error.
  if (const auto list = Json::optional<json>(in, "processes")) {
    if (!list->is_array()) throw Json::DecodingError("bad value for \"processes\"");
    // Set before the loop, so an empty array still gives a present list.
    r.processes.emplace();
    for (const json& process : *list) r.processes->push_back(decodeProcess(process));
  }
  if (const auto list = Json::optional<json>(in, "systemDuringRun")) {
    if (!list->is_array()) throw Json::DecodingError("bad value for \"systemDuringRun\"");
    document.systemDuringRun.emplace();
    for (const json& sample : *list)
      document.systemDuringRun->push_back(steam::SystemResourceSample::fromJSON(sample, steam::DateEncoding::iso8601));
  }
  return document;
}

}  // namespace kelmar::diagnosticsources
