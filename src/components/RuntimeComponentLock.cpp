/*
 * Turns a lock into JSON text and back, and derives from it the component set and the baseline
 * fingerprint. encode() and decode() must agree on key names, and decode() throws on the first bad
 * entry, so no partial lock comes back. resolvedSet() answers a set only when the required
 * components are present, and fingerprint() relies on that.
 */
#include "components/RuntimeComponentLock.h"

#include <sys/stat.h>

#include "components/ComponentJson.h"
#include "components/ComponentURL.h"
#include "base/Json.h"
#include "base/Sha256.h"

namespace kelmar::components {

namespace {

using nlohmann::json;

// The prepare script's digest for the fingerprint. The baseline runtime owns the
// general file-or-tree digest; a prepare script is a single file, so a file digest is
// all the fingerprint can need, and anything else counts as no digest.
std::optional<std::string> prepareScriptDigest(const std::filesystem::path& script) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is digested; a missing path or a
  // directory gives no digest.
  if (::stat(script.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  try {
    return Sha256::hexOfFile(script);
  } catch (...) {
    // A script that cannot be read counts the same as no script, so fingerprint() carries on with
    // that field unset.
    return std::nullopt;
  }
}

// Every reader takes the lock's dates as ISO 8601 with whole seconds only.
std::chrono::system_clock::time_point wholeSecondDate(const json& object, const char* key) {
  auto text = Json::required<std::string>(object, key);
  // In "2024-05-01T10:20:30Z" the date and time fill indexes 0 to 18, so index 19 is the first
  // character after the seconds: "Z" passes here, ".5Z" is refused. The length test keeps the
  // index within the text.
  if (text.size() > 19 && text[19] == '.') {
    throw Json::DecodingError(std::string("fractional seconds are not allowed in \"") + key + "\"");
  }
  auto date = Json::parseISO8601(text);
  if (!date) throw Json::DecodingError(std::string("bad date for \"") + key + "\"");
  return *date;
}

json encodeEntry(const RuntimeComponentLockEntry& e) {
  json out{
      {"componentID", e.componentID},
      {"version", e.version},
      {"runtimeSchemaVersion", e.runtimeSchemaVersion},
      {"artifactKey", e.artifactKey},
      {"localPath", e.localPath.string()},
      {"downloadURL", e.downloadURL},
      {"sizeBytes", e.sizeBytes},
      {"checksumSHA256", e.checksumSHA256},
  };
  if (e.nwjsRuntime) out["nwjsRuntime"] = encode(*e.nwjsRuntime);
  Json::setOptional(out, "sourceURL", e.sourceURL);
  Json::setOptional(out, "cachedFileSHA256", e.cachedFileSHA256);
  return out;
}

RuntimeComponentLockEntry decodeLockEntry(const json& object) {
  RuntimeComponentLockEntry e;
  e.componentID = Json::required<RuntimeComponentID>(object, "componentID");
  e.version = Json::required<std::string>(object, "version");
  e.runtimeSchemaVersion = ComponentJson::requiredInt64(object, "runtimeSchemaVersion");
  e.artifactKey = Json::required<std::string>(object, "artifactKey");
  e.localPath = Json::required<std::string>(object, "localPath");
  e.downloadURL = Json::required<std::string>(object, "downloadURL");
  if (!ComponentURL::isURL(e.downloadURL)) throw Json::DecodingError("\"downloadURL\" is not a URL");
  e.sizeBytes = ComponentJson::requiredInt64(object, "sizeBytes");
  e.checksumSHA256 = Json::required<std::string>(object, "checksumSHA256");
  // A missing key and an explicit null both leave the metadata absent; any other value must decode
  // as metadata or the whole lock fails.
  if (auto it = object.find("nwjsRuntime"); it != object.end() && !it->is_null()) {
    e.nwjsRuntime = decodeNWJSRuntimeReleaseMetadata(*it);
  }
  e.sourceURL = Json::optional<std::string>(object, "sourceURL");
  e.cachedFileSHA256 = Json::optional<std::string>(object, "cachedFileSHA256");
  return e;
}

}  // namespace

RuntimeComponentLockEntry RuntimeComponentLockEntry::replacingLocalPath(std::filesystem::path path) const {
  RuntimeComponentLockEntry copy = *this;
  copy.localPath = std::move(path);
  return copy;
}

std::optional<RuntimeComponentResolvedSet> RuntimeComponentLock::resolvedSet() const {
  RuntimeComponentResolvedSet set{platform, channel, {}};
  // Of two entries for the same component the later one wins, so a lock listing dxvk twice yields
  // a set with the second entry.
  for (const auto& entry : components) set.components.insert_or_assign(entry.componentID, entry);
  // A lock without winemono still resolves, while one without nwjs does not. Components outside
  // the required list stay in the set when the lock has them.
  for (auto id : RuntimeComponentID::requiredCases()) {
    if (!set.components.contains(id)) return std::nullopt;
  }
  return set;
}

baseline::SteamBaselineRuntimeFingerprint RuntimeComponentResolvedSet::fingerprint(
    const std::optional<std::filesystem::path>& prepareScriptURL) const {
  // at() throws when the component is missing. These four are all in requiredCases(), so a set
  // from resolvedSet() has them; a set built another way must hold them too.
  const auto& seed = components.at(RuntimeComponentID::steamBaselineSeed);
  const auto& gstreamer = components.at(RuntimeComponentID::gstreamer);
  const auto& dxmt = components.at(RuntimeComponentID::dxmt);
  const auto& dxvk = components.at(RuntimeComponentID::dxvk);
  baseline::SteamBaselineRuntimeFingerprint f;
  f.runtimeSchemaVersion = seed.runtimeSchemaVersion;
  f.seedSHA256 = seed.checksumSHA256;
  if (prepareScriptURL) f.prepareScriptSHA256 = prepareScriptDigest(*prepareScriptURL);
  f.gstreamerArchiveSHA256 = gstreamer.checksumSHA256;
  // These two count by version, unlike the seed and gstreamer, which count by checksum: a new dxvk
  // checksum under an unchanged version leaves the fingerprint as it was.
  f.dxmtVersion = dxmt.version;
  f.dxvkVersion = dxvk.version;
  return f;
}

namespace RuntimeComponentLockCoding {

std::string encode(const RuntimeComponentLock& lock) {
  // Made an array explicitly because a default json value is null: a lock without components must
  // write [], as decode() refuses anything but an array.
  json entries = json::array();
  for (const auto& e : lock.components) entries.push_back(encodeEntry(e));
  json out{
      {"platform", lock.platform},
      {"channel", lock.channel},
      {"updatedAt", Json::iso8601(lock.updatedAt, false)},
      {"components", std::move(entries)},
  };
  // Absent and empty stay distinct: an absent list writes no key, an empty one writes [] and
  // decodes to an empty list.
  if (lock.skippedOptional) {
    json skipped = json::array();
    for (auto id : *lock.skippedOptional) skipped.push_back(id);
    out["skippedOptional"] = std::move(skipped);
  }
  return Json::write(out, {.style = Json::Style::pretty, .escapeSlashes = true});
}

RuntimeComponentLock decode(std::string_view bytes) {
  const json document = Json::parse(bytes);
  if (!document.is_object()) throw Json::DecodingError("the lock is not an object");
  RuntimeComponentLock lock;
  lock.platform = Json::required<std::string>(document, "platform");
  lock.channel = Json::required<std::string>(document, "channel");
  lock.updatedAt = wholeSecondDate(document, "updatedAt");
  auto it = document.find("components");
  if (it == document.end() || !it->is_array()) throw Json::DecodingError("\"components\" must be an array");
  for (const auto& entry : *it) lock.components.push_back(decodeLockEntry(entry));
  if (auto skipped = document.find("skippedOptional"); skipped != document.end() && !skipped->is_null()) {
    if (!skipped->is_array()) throw Json::DecodingError("\"skippedOptional\" must be an array");
    std::vector<RuntimeComponentID> ids;
    // Goes through the identifier's JSON adapter, so a non-string or an unknown name throws and
    // fails the whole lock.
    for (const auto& raw : *skipped) ids.push_back(raw.get<RuntimeComponentID>());
    lock.skippedOptional = std::move(ids);
  }
  return lock;
}

}  // namespace RuntimeComponentLockCoding

}  // namespace kelmar::components
