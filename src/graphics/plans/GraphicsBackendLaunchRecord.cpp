/*
 * Converts launch records, and the document that holds them, to JSON and back. The document
 * functions handle their list by calling the record functions once per entry, so both share one
 * record format. Decoding goes through a `Reader` that is given a path, which lets an error say
 * where in the document it arose. The two kind functions must stay inverse to each other, because
 * the stored text is also built into the record identifiers.
 */
#include "graphics/plans/GraphicsBackendLaunchRecord.h"

#include "graphics/plans/vocabulary/PlanJson.h"

namespace kelmar::graphics::plans {

using json = nlohmann::json;
using PlanJson::Reader;

std::string_view rawValue(GraphicsBackendLaunchRecord::Kind kind) {
  // Anything other than `observedProcess` is written as "prepared_profile", so a new kind needs
  // its own branch here and in `launchKindFromRaw`, or it would read back as a prepared one.
  return kind == GraphicsBackendLaunchRecord::Kind::observedProcess ? "observed_process" : "prepared_profile";
}

std::optional<GraphicsBackendLaunchRecord::Kind> launchKindFromRaw(std::string_view text) {
  if (text == "prepared_profile") return GraphicsBackendLaunchRecord::Kind::preparedProfile;
  if (text == "observed_process") return GraphicsBackendLaunchRecord::Kind::observedProcess;
  return std::nullopt;
}

std::string GraphicsBackendLaunchRecord::identifier(std::uint64_t appID, GraphicsBackend backend, Kind kind, Date at) {
  // duration_cast truncates toward zero: 5.5 s before 1970 gives -5.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  return std::to_string(appID) + "-" + std::string(rawValue(backend)) + "-" + std::string(rawValue(kind)) + "-" +
         std::to_string(seconds);
}

json encode(const GraphicsBackendLaunchRecord& r) {
  json out = json::object();
  out["id"] = r.id;
  out["steamAppID"] = r.steamAppID;
  out["gameName"] = r.gameName;
  out["executableNames"] = r.executableNames;
  out["backend"] = std::string(rawValue(r.backend));
  out["launchedAt"] = PlanJson::encodeDate(r.launchedAt);
  out["reason"] = r.reason;
  out["kind"] = std::string(rawValue(r.kind));
  // An empty optional writes no key at all, which the decoder reads back as empty.
  if (r.runtimeSelection) out["runtimeSelection"] = nwjs::encode(*r.runtimeSelection);
  if (r.nativeModules) out["nativeModules"] = std::string(nwjs::NWJSRuntimeDetector::rawValue(*r.nativeModules));
  PlanJson::setOptional(out, "metalFX", r.metalFX);
  return out;
}

GraphicsBackendLaunchRecord decodeGraphicsBackendLaunchRecord(const json& value, const std::string& path) {
  Reader r(value, path);
  GraphicsBackendLaunchRecord record;
  record.id = r.string("id");
  record.steamAppID = r.uint64("steamAppID");
  record.gameName = r.string("gameName");
  record.executableNames = r.strings("executableNames");
  record.backend = r.enumeration("backend", graphicsBackendFromRaw);
  record.launchedAt = r.date("launchedAt");
  record.reason = r.string("reason");
  // A record without `kind` counts as a prepared profile.
  record.kind = r.optionalEnumeration("kind", launchKindFromRaw).value_or(GraphicsBackendLaunchRecord::Kind::preparedProfile);
  // Tolerant fields: what cannot be read is left out, never a failure.
  if (const json* selection = r.find("runtimeSelection")) {
    try {
      record.runtimeSelection = nwjs::decodeRuntimeSelection(*selection);
    } catch (const std::exception&) {
    }
  }
  // The type test has to come first: `get_ref` throws on a value that is not a string, and that
  // would fail the whole record.
  if (const json* modules = r.find("nativeModules"); modules && modules->is_string())
    record.nativeModules = nwjs::NWJSRuntimeDetector::nativeModuleEvidenceFromRaw(modules->get_ref<const std::string&>());
  // Only a real JSON boolean counts; 1 or "true" leaves the field empty.
  if (const json* metalFX = r.find("metalFX"); metalFX && metalFX->is_boolean()) record.metalFX = metalFX->get<bool>();
  return record;
}

json encode(const GraphicsBackendLaunchesDocument& document) {
  json launches = json::array();
  for (const auto& record : document.launches) launches.push_back(encode(record));
  json out = json::object();
  out["schemaVersion"] = document.schemaVersion;
  out["updatedAt"] = PlanJson::encodeDate(document.updatedAt);
  out["launches"] = std::move(launches);
  return out;
}

GraphicsBackendLaunchesDocument decodeGraphicsBackendLaunchesDocument(const json& value) {
  Reader r(value, "document");
  GraphicsBackendLaunchesDocument document;
  document.schemaVersion = r.int64("schemaVersion");
  document.updatedAt = r.date("updatedAt");
  const json& launches = r.requiredValue("launches");
  if (!launches.is_array()) PlanJson::fail("document.launches", "expected an array");
  // One record that fails to decode ends the loop with its exception, so no partial document is
  // returned. The path gives the zero-based position: the third record reports as "launches[2]".
  for (size_t i = 0; i < launches.size(); ++i)
    document.launches.push_back(decodeGraphicsBackendLaunchRecord(launches[i], "launches[" + std::to_string(i) + "]"));
  return document;
}

}  // namespace kelmar::graphics::plans
