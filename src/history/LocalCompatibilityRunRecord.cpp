#include "history/LocalCompatibilityRunRecord.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "async/MainThread.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "platform/NotificationCenter.h"

namespace kelmar::history {

namespace {

using json = nlohmann::json;
using Record = LocalCompatibilityRunRecord;

constexpr double kWineD3DWindow = 180;
constexpr double kLegacyOpenGLWindow = 60;
constexpr double kQuietExitWindow = 15;

bool atMost(const std::optional<double>& duration, double limit, bool absentCountsAsWithin) {
  return duration ? *duration <= limit : absentCountsAsWithin;
}

const json& member(const json& in, const char* key) {
  static const json null;
  auto it = in.find(key);
  return it == in.end() ? null : *it;
}

std::string requiredText(const json& in, const char* key) {
  const json& value = member(in, key);
  if (!value.is_string()) throw Json::DecodingError(std::string("bad or missing \"") + key + "\"");
  return value.get<std::string>();
}

std::optional<std::string> optionalText(const json& in, const char* key) {
  const json& value = member(in, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw Json::DecodingError(std::string("bad value for \"") + key + "\"");
  return value.get<std::string>();
}

std::optional<bool> optionalFlag(const json& in, const char* key) {
  const json& value = member(in, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_boolean()) throw Json::DecodingError(std::string("bad value for \"") + key + "\"");
  return value.get<bool>();
}

// An integer within [low, high]; nlohmann keeps non-negative numbers as unsigned.
template <class T>
T integerIn(const json& value, const char* key) {
  if (!value.is_number_integer()) throw Json::DecodingError(std::string("bad or missing \"") + key + "\"");
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      throw Json::DecodingError(std::string("out of range \"") + key + "\"");
    return static_cast<T>(v);
  }
  const auto v = value.get<std::int64_t>();
  if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
    throw Json::DecodingError(std::string("out of range \"") + key + "\"");
  return static_cast<T>(v);
}

template <class T>
std::optional<T> optionalOf(const json& in, const char* key) {
  const json& value = member(in, key);
  if (value.is_null()) return std::nullopt;
  try {
    return value.get<T>();
  } catch (const json::exception& e) {
    throw Json::DecodingError(std::string("bad value for \"") + key + "\": " + e.what());
  }
}

template <class T>
T requiredOf(const json& in, const char* key) {
  const json& value = member(in, key);
  if (value.is_null()) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
  try {
    return value.get<T>();
  } catch (const json::exception& e) {
    throw Json::DecodingError(std::string("bad value for \"") + key + "\": " + e.what());
  }
}

}  // namespace

std::string_view rawValue(LocalCompatibilityWarningCategory category) {
  return category == LocalCompatibilityWarningCategory::graphicsFallback ? "graphics_fallback" : "retried_after_early_exit";
}

std::string_view rawValue(LocalCompatibilitySource) { return "steam_gameprocess_log"; }

void to_json(json& out, LocalCompatibilityWarningCategory category) { out = std::string(rawValue(category)); }

void from_json(const json& in, LocalCompatibilityWarningCategory& category) {
  if (in == "graphics_fallback") category = LocalCompatibilityWarningCategory::graphicsFallback;
  else if (in == "retried_after_early_exit") category = LocalCompatibilityWarningCategory::retriedAfterEarlyExit;
  else throw Json::DecodingError("unknown warning category " + in.dump());
}

void to_json(json& out, LocalCompatibilitySource source) { out = std::string(rawValue(source)); }

void from_json(const json& in, LocalCompatibilitySource& source) {
  if (in != "steam_gameprocess_log") throw Json::DecodingError("unknown run source " + in.dump());
  source = LocalCompatibilitySource::steamGameProcessLog;
}

Record Record::copy(std::optional<SteamGameLogEvidence> evidence,
                    std::optional<LocalCompatibilityWarningCategory> warning) const {
  Record result = *this;
  result.logEvidence = std::move(evidence);
  result.warningCategory = warning;
  return result;
}

Record Record::withLogEvidence(std::optional<SteamGameLogEvidence> evidence) const {
  return copy(std::move(evidence), warningCategory);
}

Record Record::withWarningCategory(std::optional<LocalCompatibilityWarningCategory> warning) const {
  return copy(logEvidence, warning);
}

bool Record::hasWineD3DInitializationFailure() const {
  return backend == LocalCompatibilityBackend::wineBuiltin &&
         evidenceSays(&SteamGameLogEvidence::wineD3DFeatureLevelUnsupported) && exitCode && *exitCode != 0 &&
         atMost(durationSeconds, kWineD3DWindow, true);
}

bool Record::hasLegacyOpenGLStartupFailure() const {
  return backend == LocalCompatibilityBackend::wineBuiltin && evidenceSays(&SteamGameLogEvidence::openGLLegacyContextOnly) &&
         exitCode && *exitCode != 0 && atMost(durationSeconds, kLegacyOpenGLWindow, true);
}

bool Record::hasFailure() const {
  return hasCrashExit() || hasHardErrors() || hasWineD3DInitializationFailure() || hasLegacyOpenGLStartupFailure() ||
         hasKnownFailureCategory();
}

bool Record::hasWarning() const { return !hasFailure() && (warningCategory.has_value() || hasSoftErrors()); }

bool Record::isQuietStartupExit() const {
  return exitCode == 0 && atMost(durationSeconds, kQuietExitWindow, false) &&
         evidenceDenies(&SteamGameLogEvidence::showedWindow);
}

bool Record::hasQuietLegacyOpenGLExit() const {
  return backend == LocalCompatibilityBackend::wineBuiltin && evidenceSays(&SteamGameLogEvidence::openGLLegacyContextOnly) &&
         isQuietStartupExit();
}

bool Record::ranTheGamesOwnExecutable() const {
  std::string path = executablePath;
  std::replace(path.begin(), path.end(), '\\', '/');
  return Text::lowercased(path).find("/steamapps/common/") != std::string::npos;
}

void to_json(json& out, const Record& r) {
  out = json::object();
  out["id"] = r.id;
  out["steamAppID"] = r.steamAppID;
  out["gameName"] = r.gameName;
  out["executableName"] = r.executableName;
  out["executablePath"] = r.executablePath;
  out["processID"] = r.processID;
  out["backend"] = r.backend;
  out["runtimeName"] = r.runtimeName;
  Json::setOptional(out, "runtimeVersion", r.runtimeVersion);
  out["macOSVersion"] = r.macOSVersion;
  out["hardware"] = r.hardware;
  out["startedAt"] = Json::iso8601(r.startedAt);
  if (r.endedAt) out["endedAt"] = Json::iso8601(*r.endedAt);
  Json::setOptional(out, "durationSeconds", r.durationSeconds);
  Json::setOptional(out, "exitCode", r.exitCode);
  Json::setOptional(out, "failureCategory", r.failureCategory);
  Json::setOptional(out, "logEvidence", r.logEvidence);
  Json::setOptional(out, "warningCategory", r.warningCategory);
  out["source"] = r.source;
  out["importedAt"] = Json::iso8601(r.importedAt);
  Json::setOptional(out, "runBoundary", r.runBoundary);
  Json::setOptional(out, "highResolution", r.highResolution);
  Json::setOptional(out, "msync", r.msync);
  Json::setOptional(out, "unityShutdownCompleted", r.unityShutdownCompleted);
  Json::setOptional(out, "d3dMetalD3D11StartupCrash", r.d3dMetalD3D11StartupCrash);
  Json::setOptional(out, "steamRelaunchRequested", r.steamRelaunchRequested);
  Json::setOptional(out, "failFastAfterWindowTeardown", r.failFastAfterWindowTeardown);
  Json::setOptional(out, "metalFX", r.metalFX);
}

void from_json(const json& in, Record& r) {
  if (!in.is_object()) throw Json::DecodingError("a run record must be an object");
  r.id = requiredText(in, "id");
  r.steamAppID = integerIn<std::uint64_t>(member(in, "steamAppID"), "steamAppID");
  r.gameName = requiredText(in, "gameName");
  r.executableName = requiredText(in, "executableName");
  r.executablePath = requiredText(in, "executablePath");
  r.processID = integerIn<std::int64_t>(member(in, "processID"), "processID");
  r.backend = requiredOf<LocalCompatibilityBackend>(in, "backend");
  r.runtimeName = requiredText(in, "runtimeName");
  r.runtimeVersion = optionalText(in, "runtimeVersion");
  r.macOSVersion = requiredText(in, "macOSVersion");
  r.hardware = requiredText(in, "hardware");
  r.startedAt = Json::requiredWholeSecondDateISO(in, "startedAt");
  r.endedAt = Json::optionalWholeSecondDateISO(in, "endedAt");
  if (const json& duration = member(in, "durationSeconds"); duration.is_null()) r.durationSeconds.reset();
  else if (duration.is_number()) r.durationSeconds = duration.get<double>();
  else throw Json::DecodingError("bad value for \"durationSeconds\"");
  if (const json& code = member(in, "exitCode"); code.is_null()) r.exitCode.reset();
  else r.exitCode = integerIn<std::int32_t>(code, "exitCode");
  r.failureCategory = optionalOf<DiagnosticsFailureCategory>(in, "failureCategory");
  r.logEvidence = optionalOf<SteamGameLogEvidence>(in, "logEvidence");
  r.warningCategory = optionalOf<LocalCompatibilityWarningCategory>(in, "warningCategory");
  r.source = requiredOf<LocalCompatibilitySource>(in, "source");
  r.importedAt = Json::requiredWholeSecondDateISO(in, "importedAt");
  r.runBoundary = optionalOf<CompatibilityRunBoundary>(in, "runBoundary");
  r.highResolution = optionalOf<HighResolutionRunMode>(in, "highResolution");
  r.msync = optionalOf<HighResolutionRunMode>(in, "msync");
  r.unityShutdownCompleted = optionalFlag(in, "unityShutdownCompleted");
  r.d3dMetalD3D11StartupCrash = optionalFlag(in, "d3dMetalD3D11StartupCrash");
  r.steamRelaunchRequested = optionalFlag(in, "steamRelaunchRequested");
  r.failFastAfterWindowTeardown = optionalFlag(in, "failFastAfterWindowTeardown");
  r.metalFX = optionalFlag(in, "metalFX");
}

namespace LocalCompatibilityStore {

namespace {

std::optional<std::string> storedID(const json& stored) {
  if (!stored.is_object()) return std::nullopt;
  const json& id = member(stored, "id");
  return id.is_string() ? std::optional(id.get<std::string>()) : std::nullopt;
}

std::optional<Record::Date> storedStart(const json& stored) {
  if (!stored.is_object()) return std::nullopt;
  const json& at = member(stored, "startedAt");
  return at.is_string() ? Json::parseISO8601(at.get_ref<const std::string&>()) : std::nullopt;
}

void newestFirst(std::vector<Record>& records) {
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.startedAt > b.startedAt; });
}

}  // namespace

bool LoadedHistory::hasUndecodableRecord(std::string_view id) const {
  return std::any_of(undecodable.begin(), undecodable.end(), [&](const json& stored) { return storedID(stored) == id; });
}

LoadedHistory loadHistory(const std::filesystem::path& url) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(url, ec))) return {};
  const auto document = Json::parse(AtomicFile::read(url));
  if (!document.is_object()) throw Json::DecodingError("the run history document must be an object");
  Json::required<std::int64_t>(document, "schemaVersion");
  Json::requiredWholeSecondDateISO(document, "updatedAt");
  const json& records = member(document, "records");
  if (!records.is_array()) throw Json::DecodingError("missing key \"records\"");
  LoadedHistory loaded;
  loaded.records.reserve(records.size());
  for (const auto& stored : records) {
    try {
      loaded.records.push_back(stored.get<Record>());
    } catch (const std::exception& error) {
      // One record this build cannot read (a newer version's value, say) must not take
      // the whole history with it; it is kept as stored and written back on save.
      core::KelmarLog::notice("Skipped undecodable run record",
                              storedID(stored).value_or("(no id)") + ": " + error.what());
      loaded.undecodable.push_back(stored);
    }
  }
  newestFirst(loaded.records);
  return loaded;
}

std::vector<Record> load(const std::filesystem::path& url) { return loadHistory(url).records; }

void save(const std::vector<Record>& given, const std::filesystem::path& url, std::chrono::system_clock::time_point now) {
  std::filesystem::create_directories(url.parent_path());
  std::vector<json> kept;
  try {
    kept = loadHistory(url).undecodable;
  } catch (const std::exception&) {
    // A document that cannot be read at all holds nothing this save could keep.
  }
  std::vector<Record> records;
  records.reserve(given.size());
  for (const auto& record : given) {
    const bool storedInNewerForm =
        std::any_of(kept.begin(), kept.end(), [&](const json& stored) { return storedID(stored) == record.id; });
    if (!storedInNewerForm) records.push_back(record);
  }
  newestFirst(records);

  json list = json::array();
  for (const auto& record : records) list.push_back(record);
  // Undecodable records go back where their start puts them, those without a readable
  // start at the end.
  for (const auto& stored : kept) {
    const auto start = storedStart(stored);
    auto at = list.end();
    if (start)
      at = std::find_if(list.begin(), list.end(), [&](const json& other) {
        const auto otherStart = storedStart(other);
        return !otherStart || *otherStart < *start;
      });
    list.insert(at, stored);
  }
  const json document{{"schemaVersion", schemaVersion}, {"updatedAt", Json::iso8601(now)}, {"records", std::move(list)}};
  AtomicFile::write(url, Json::write(document, {Json::Style::pretty}) + "\n");
  const std::string path = url.string();
  async::mainThread().post([path] { platform::NotificationCenter::defaultCenter().post(recordsDidSaveNotification, path); });
}

std::mutex& publicationLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace LocalCompatibilityStore
}  // namespace kelmar::history
