/*
 * Tracks whether a Steam launch is still making progress and decides when its silence has lasted
 * too long. The probe compares successive process and file signatures and names the sources that
 * moved, and recordingActivity turns such a source into a new idle start time. The policy then
 * measures the idle time from that record. Each transition returns a copy, so the caller has to
 * keep the result. Font downloads take a separate path, with checks that stop old or repeated
 * evidence from extending the launch.
 */
#include "steam/SteamLaunchWatchdog.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <system_error>

#include "base/Json.h"
#include "core/BottleManager.h"
#include "steam/SteamLaunchRecordCodec.h"

namespace kelmar::steam {

using namespace LaunchRecordCodec;

const SteamLaunchWatchdogConfiguration& SteamLaunchWatchdogConfiguration::standard() {
  // The object is allocated once and never deleted, so the reference stays valid even while other
  // statics are being destroyed. The values follow the field order of the struct: inactivity, stop
  // settling, unknown grace.
  static const SteamLaunchWatchdogConfiguration& configuration = *new SteamLaunchWatchdogConfiguration{300, 15, 30};
  return configuration;
}

std::string_view rawValue(SteamLaunchActivitySource source) {
  switch (source) {
    case SteamLaunchActivitySource::launchPhase: return "launchPhase";
    case SteamLaunchActivitySource::fontDownload: return "fontDownload";
    case SteamLaunchActivitySource::processTopology: return "processTopology";
    case SteamLaunchActivitySource::updaterLog: return "updaterLog";
    case SteamLaunchActivitySource::updaterPackage: return "updaterPackage";
  }
  return "launchPhase";
}

std::optional<SteamLaunchActivitySource> activitySourceNamed(std::string_view text) {
  using S = SteamLaunchActivitySource;
  // Each source has to be listed here as well as in rawValue, or a stored record that names it
  // fails to decode.
  for (S s : {S::launchPhase, S::fontDownload, S::processTopology, S::updaterLog, S::updaterPackage})
    if (rawValue(s) == text) return s;
  return std::nullopt;
}

std::string_view rawValue(SteamLaunchTimeoutReason reason) {
  return reason == SteamLaunchTimeoutReason::inactivity ? "inactivity" : "absoluteLimit";
}

std::optional<SteamLaunchTimeoutReason> timeoutReasonNamed(std::string_view text) {
  if (text == "inactivity") return SteamLaunchTimeoutReason::inactivity;
  if (text == "absoluteLimit") return SteamLaunchTimeoutReason::absoluteLimit;
  return std::nullopt;
}

// MARK: - Evidence

SteamLaunchWatchdogEvidence SteamLaunchWatchdogEvidence::started(Date at,
                                                                 const SteamLaunchWatchdogConfiguration& configuration) {
  SteamLaunchWatchdogEvidence record;
  record.startedAt = at;
  // The start counts as the first sign of life, so idle time is measured from the launch even if
  // no activity ever arrives. activityCount stays 0 and the source stays absent until then.
  record.lastActivityAt = at;
  record.activityCount = 0;
  // The limit is copied into the record, so a later decision uses the value this launch began
  // with.
  record.inactivityTimeoutSeconds = configuration.inactivityTimeout;
  return record;
}

SteamLaunchWatchdogEvidence SteamLaunchWatchdogEvidence::recordingActivity(SteamLaunchActivitySource source,
                                                                           Date at) const {
  SteamLaunchWatchdogEvidence next = *this;
  // Reports may arrive out of order. With the last activity at second 100, a report for second 90
  // raises the count but leaves both the time and its source alone; one for exactly 100 replaces
  // the source.
  if (at >= lastActivityAt) next.lastActivitySource = source;
  next.lastActivityAt = std::max(at, lastActivityAt);
  next.activityCount = activityCount + 1;
  // Activity withdraws an earlier timeout, and its three fields are cleared together so that no
  // reason or memory reading outlives it.
  next.timedOutAt.reset();
  next.timeoutReason.reset();
  next.memoryAtTimeout.reset();
  return next;
}

SteamLaunchWatchdogEvidence SteamLaunchWatchdogEvidence::recordingFontPreparation(
    const host::FontPreparationEvidence& font) const {
  // A timed-out record takes no more font evidence, since the recordingActivity call below would
  // otherwise erase the timeout.
  if (timedOutAt) return *this;
  // Evidence of a preparation begun before this launch belongs to an earlier one and must not keep
  // this one alive.
  if (font.startedAt < startedAt) return *this;
  // Sequence numbers have to rise strictly, which drops repeated and late evidence. The first one
  // accepted may be 0 or higher.
  if (fontPreparation ? fontPreparation->sequence >= font.sequence : font.sequence < 0) return *this;
  SteamLaunchWatchdogEvidence next = *this;
  const int64_t heldBytes = fontPreparation ? fontPreparation->receivedBytes : 0;
  // Only received bytes beyond those already held count as progress. If 5000 bytes are held, new
  // evidence with 5000 is stored without resetting the idle time, while 6000 resets it to the time
  // of the last byte. That time must exist and not lie before the launch.
  if (font.receivedBytes > heldBytes && font.lastByteAt && *font.lastByteAt >= startedAt)
    next = next.recordingActivity(SteamLaunchActivitySource::fontDownload, *font.lastByteAt);
  // Stored after the activity step, so the next call compares its sequence and byte count with
  // this evidence.
  next.fontPreparation = font;
  return next;
}

// Leaves lastActivityAt as it was, so the record still shows how long the launch had been idle.
// The memory reading may be absent.
SteamLaunchWatchdogEvidence SteamLaunchWatchdogEvidence::recordingTimeout(
    SteamLaunchTimeoutReason reason, Date at, const std::optional<SystemMemorySnapshot>& memory) const {
  SteamLaunchWatchdogEvidence next = *this;
  next.timedOutAt = at;
  next.timeoutReason = reason;
  next.memoryAtTimeout = memory;
  return next;
}

namespace {

// The font evidence has its own date enum. Mapping it here keeps the nested object in the same
// date form as the record around it.
host::FontPreparationEvidence::DateForm fontDateForm(DateEncoding dates) {
  switch (dates) {
    case DateEncoding::iso8601: return host::FontPreparationEvidence::DateForm::iso8601;
    case DateEncoding::iso8601WithFraction: return host::FontPreparationEvidence::DateForm::iso8601WithFraction;
    case DateEncoding::referenceSeconds: return host::FontPreparationEvidence::DateForm::referenceSeconds;
  }
  return host::FontPreparationEvidence::DateForm::iso8601;
}

// Separates a missing key, which yields an absent value, from a text the lookup doesn't know,
// which throws. Dropping unknown texts silently would make a damaged record look like one that
// never had the field.
template <class T, class Lookup>
std::optional<T> optionalRaw(const nlohmann::json& object, const char* key, Lookup lookup) {
  const auto text = Json::optional<std::string>(object, key);
  if (!text) return std::nullopt;
  const std::optional<T> value = lookup(*text);
  if (!value) throw Json::DecodingError(std::string("unknown value \"") + *text + "\" for \"" + key + "\"");
  return value;
}

}  // namespace

nlohmann::json SteamLaunchWatchdogEvidence::toJSON(DateEncoding dates) const {
  nlohmann::json object = nlohmann::json::object();
  object["startedAt"] = encodeDate(startedAt, dates);
  object["lastActivityAt"] = encodeDate(lastActivityAt, dates);
  if (lastActivitySource) object["lastActivitySource"] = std::string(rawValue(*lastActivitySource));
  object["activityCount"] = activityCount;
  object["inactivityTimeoutSeconds"] = inactivityTimeoutSeconds;
  Json::setOptional(object, "absoluteTimeoutSeconds", absoluteTimeoutSeconds);
  setOptionalDate(object, "timedOutAt", timedOutAt, dates);
  if (timeoutReason) object["timeoutReason"] = std::string(rawValue(*timeoutReason));
  if (preparationPhase) object["preparationPhase"] = std::string(SteamLaunchPhases::rawValue(*preparationPhase));
  if (fontPreparation) object["fontPreparation"] = fontPreparation->toJSON(fontDateForm(dates));
  if (memoryAtTimeout) object["memoryAtTimeout"] = memoryAtTimeout->toJSON();
  return object;
}

SteamLaunchWatchdogEvidence SteamLaunchWatchdogEvidence::fromJSON(const nlohmann::json& object, DateEncoding dates) {
  SteamLaunchWatchdogEvidence record;
  record.startedAt = requiredDate(object, "startedAt", dates);
  record.lastActivityAt = requiredDate(object, "lastActivityAt", dates);
  record.lastActivitySource =
      optionalRaw<SteamLaunchActivitySource>(object, "lastActivitySource", activitySourceNamed);
  record.activityCount = Json::required<int64_t>(object, "activityCount");
  record.inactivityTimeoutSeconds = Json::required<double>(object, "inactivityTimeoutSeconds");
  record.absoluteTimeoutSeconds = Json::optional<double>(object, "absoluteTimeoutSeconds");
  record.timedOutAt = optionalDate(object, "timedOutAt", dates);
  record.timeoutReason = optionalRaw<SteamLaunchTimeoutReason>(object, "timeoutReason", timeoutReasonNamed);
  record.preparationPhase = optionalRaw<SteamLaunchPhase>(object, "preparationPhase", SteamLaunchPhases::fromRawValue);
  // Nested objects are decoded only when their key is present, and the font evidence gets the same
  // date form that toJSON used.
  if (auto font = Json::optional<nlohmann::json>(object, "fontPreparation"))
    record.fontPreparation = host::FontPreparationEvidence::fromJSON(*font, fontDateForm(dates));
  if (auto memory = Json::optional<nlohmann::json>(object, "memoryAtTimeout"))
    record.memoryAtTimeout = SystemMemorySnapshot::fromJSON(*memory);
  return record;
}

namespace SteamLaunchWatchdogPolicy {
SteamLaunchWatchdogDecision decision(const SteamLaunchWatchdogEvidence& evidence, Date now, bool isCurrentLaunch) {
  // Checked first, so a launch that has been replaced can't report a timeout, however long it has
  // been idle.
  if (!isCurrentLaunch) return {SteamLaunchWatchdogDecision::StaleLaunch{}};
  const double idle = std::chrono::duration<double>(now - evidence.lastActivityAt).count();
  // The limit is inclusive: with 300 seconds, 299.9 keeps watching and 300 times out. If now lies
  // before the last activity, the idle time is negative and a positive limit isn't reached.
  if (idle >= evidence.inactivityTimeoutSeconds)
    return {SteamLaunchWatchdogDecision::Timeout{SteamLaunchTimeoutReason::inactivity}};
  return {SteamLaunchWatchdogDecision::KeepWatching{}};
}
}  // namespace SteamLaunchWatchdogPolicy

// MARK: - Signatures and probes

std::optional<SteamLaunchProcessActivitySignature> SteamLaunchProcessActivitySignature::make(
    const std::optional<SteamProcessSnapshot>& snapshot,
    const std::optional<SteamLaunchProcessActivitySignature>& previous) {
  if (!snapshot) return std::nullopt;
  // An unverifiable listing neither counts as a change nor erases the last good one.
  if (snapshot->hasUnverifiedProcesses) return previous;
  SteamLaunchProcessActivitySignature signature;
  signature.steamPID = snapshot->steamPID;
  signature.webhelperPID = snapshot->webhelperPID;
  signature.processCount = snapshot->processCount;
  // Without a window these fields stay absent, so a window that appears, vanishes, is retitled or
  // changes size makes the signature differ.
  if (snapshot->window) {
    signature.windowTitle = snapshot->window->title;
    signature.windowWidth = snapshot->window->width;
    signature.windowHeight = snapshot->window->height;
  }
  return signature;
}

namespace SteamLaunchActivityProbe {

namespace {
// Kept relative, because appending an absolute path with operator/ would replace the prefix
// instead of extending it.
const std::filesystem::path kSteamFolder = "drive_c/Program Files (x86)/Steam";

int64_t sizeOf(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // A failed query or a size too large for int64_t gives 0 instead of an exception or a negative
  // number.
  if (error || size > static_cast<uintmax_t>(INT64_MAX)) return 0;
  return static_cast<int64_t>(size);
}
}  // namespace

std::filesystem::path defaultSteamPrefixURL() { return core::BottleManager::steamBottleURL(); }

std::optional<SteamLaunchFileActivityStamp> fileStamp(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status looks at the entry itself, so a symbolic link gets no stamp even if it points
  // to a regular file. Folders and missing paths get none either.
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || status.type() != std::filesystem::file_type::regular) return std::nullopt;
  return SteamLaunchFileActivityStamp{sizeOf(path)};
}

std::vector<SteamLaunchPackageActivityStamp> packageStamps(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // The error code overloads keep a missing or unreadable folder from throwing; the loop is then
  // skipped and the result is empty. An error midway ends the listing with the names found so far.
  std::filesystem::directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    names.push_back(std::move(name));
  }
  // Directory order is unspecified, so sorting has to come before the cut. Otherwise two probes of
  // the same large folder could keep different files and report false progress.
  std::sort(names.begin(), names.end());
  // The cut is made before the file type check, so subfolders and links use up places too.
  if (names.size() > kPackageListLimit) names.resize(kPackageListLimit);
  std::vector<SteamLaunchPackageActivityStamp> stamps;
  for (const std::string& name : names) {
    if (auto stamp = fileStamp(folder / name)) stamps.push_back({name, stamp->size});
  }
  return stamps;
}

SteamUpdaterActivitySignature snapshot(const std::filesystem::path& steamPrefixURL) {
  const std::filesystem::path steam = steamPrefixURL / kSteamFolder;
  return SteamUpdaterActivitySignature{fileStamp(steam / "logs/bootstrap_log.txt"), packageStamps(steam / "package")};
}

bool fileAdvanced(const std::optional<SteamLaunchFileActivityStamp>& previous,
                  const std::optional<SteamLaunchFileActivityStamp>& current) {
  // Only growth is progress. From 500 to 800 bytes counts, while 800 to 500, a vanished file, or a
  // new file of 0 bytes doesn't.
  if (!current) return false;
  if (previous) return previous->size < current->size;
  return current->size > 0;
}

// Applies the growth rule to each package by name. A new package counts once it has bytes, one
// that was removed is ignored, and a single advance is enough.
bool packageAdvanced(const std::vector<SteamLaunchPackageActivityStamp>& previous,
                     const std::vector<SteamLaunchPackageActivityStamp>& current) {
  std::map<std::string, int64_t> sizes;
  for (const auto& stamp : previous) sizes.emplace(stamp.name, stamp.size);
  for (const auto& stamp : current) {
    auto it = sizes.find(stamp.name);
    if (it != sizes.end() ? it->second < stamp.size : stamp.size > 0) return true;
  }
  return false;
}

// Any difference between the process signatures counts, even a process that ended, whereas updater
// files must grow. An unverified listing causes no topology entry, because make returned the
// previous signature for it. The result may name up to three sources, or be empty when nothing
// moved.
std::vector<SteamLaunchActivitySource> activitySources(
    const std::optional<SteamLaunchProcessActivitySignature>& previousProcess,
    const std::optional<SteamLaunchProcessActivitySignature>& currentProcess,
    const SteamUpdaterActivitySignature& previousUpdater, const SteamUpdaterActivitySignature& currentUpdater) {
  std::vector<SteamLaunchActivitySource> sources;
  if (previousProcess != currentProcess) sources.push_back(SteamLaunchActivitySource::processTopology);
  if (fileAdvanced(previousUpdater.bootstrapLog, currentUpdater.bootstrapLog))
    sources.push_back(SteamLaunchActivitySource::updaterLog);
  if (packageAdvanced(previousUpdater.packages, currentUpdater.packages))
    sources.push_back(SteamLaunchActivitySource::updaterPackage);
  return sources;
}

}  // namespace SteamLaunchActivityProbe

}  // namespace kelmar::steam
