/*
 * Turns the launch journal into JSON text and back, and derives from it what an undo needs to
 * know. Decoding goes field by field through a Reader and throws at the first one that does not
 * fit, so no half-filled record gets out; encoding writes the same keys. State names pass through
 * two tables used in both directions. Optional states stay absent in the record and get their
 * default only through resolvedState and resolvedRegistryWrite, and registryEvidence builds on the
 * latter. mayMove only answers: setting a resolution does not consult it, so a caller has to ask
 * first.
 */
#include "launch/journal/ScopedLaunchTransaction.h"

#include <nlohmann/json.hpp>

#include "base/Json.h"
#include "base/Text.h"
#include "graphics/plans/vocabulary/PlanJson.h"

namespace kelmar::launch {

using json = nlohmann::json;
using graphics::plans::PlanJson::fail;
using graphics::plans::PlanJson::Reader;

namespace {

// These spellings are the file format: changing one makes journals already on disk undecodable. A
// new enum value needs a row here, or rawValue would write it as "applying".
constexpr std::pair<ScopedLaunchResolution, std::string_view> kResolutions[] = {
    {ScopedLaunchResolution::applying, "applying"},
    {ScopedLaunchResolution::rollingBack, "rolling_back"},
    {ScopedLaunchResolution::restoredAwaitingRecord, "restored_awaiting_record"},
    {ScopedLaunchResolution::committedAwaitingRecord, "committed_awaiting_record"},
};
// The same rule holds here, with "started" as the text for a value that has no row.
constexpr std::pair<ScopedLaunchRegistryWrite, std::string_view> kRegistryWrites[] = {
    {ScopedLaunchRegistryWrite::notAttempted, "not_attempted"},
    {ScopedLaunchRegistryWrite::started, "started"},
    {ScopedLaunchRegistryWrite::completed, "completed"},
};

std::optional<ScopedLaunchOperation::Kind> kindFromRaw(std::string_view text) {
  if (text == "displace") return ScopedLaunchOperation::Kind::displace;
  if (text == "copy") return ScopedLaunchOperation::Kind::copy;
  return std::nullopt;
}

// The journal's own date form: whole seconds, UTC, "Z".
std::chrono::system_clock::time_point date(const Reader& r, const char* key) {
  const json& value = r.requiredValue(key);
  // Every mismatch falls through to the one failure at the end: a value that is no string, a text
  // without the final "Z", and one that does not parse. "2024-05-01T10:00:00+02:00" is refused
  // because its last character is "0". The empty test must precede back(), which is undefined on
  // an empty string.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (!text.empty() && text.back() == 'Z') {
      if (auto parsed = Json::parseWholeSecondISO8601(text)) return *parsed;
    }
  }
  fail(r.childPath(key), "expected date string to be ISO8601-formatted");
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Canonical 8-4-4-4-12 text in either case, kept in its upper-case form.
std::optional<std::string> uuid(const Reader& r, const char* key) {
  auto text = r.optionalString(key);
  if (!text) return std::nullopt;
  // The length is settled first, and the loop stops at the first wrong character. The dash
  // positions follow from the groups: 8, then 8+1+4 = 13, 18 and 23, which leaves 24 to 35 for the
  // last twelve digits.
  bool valid = text->size() == 36;
  for (size_t i = 0; valid && i < text->size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    valid = dash ? (*text)[i] == '-' : isHexDigit((*text)[i]);
  }
  if (!valid) fail(r.childPath(key), "attempted to decode UUID from invalid UUID string");
  // One letter case lets ids be compared as plain strings, as closeRecord does when it looks for
  // the record.
  return Text::uppercased(*text);
}

ScopedLaunchTransaction::AppDefault appDefault(const json& value, const std::string& path) {
  Reader r(value, path);
  ScopedLaunchTransaction::AppDefault row;
  row.executableName = r.string("executableName");
  row.backend = r.enumeration("backend", graphics::plans::graphicsBackendFromRaw);
  row.dllOverrides = r.strings("dllOverrides");
  row.steamAppID = r.uint64("steamAppID");
  return row;
}

// Decodes a required array, with the element type taken from what `decode` returns. The index
// becomes part of the path, so a fault in the third entry is reported with "[2]" after the key.
// One bad entry fails the whole list, since the decoder's exception is not caught here.
template <class Decode>
auto list(const Reader& r, const char* key, Decode decode) {
  const json& value = r.requiredValue(key);
  if (!value.is_array()) fail(r.childPath(key), "expected an array");
  std::vector<decltype(decode(json(), std::string()))> out;
  for (size_t i = 0; i < value.size(); ++i)
    out.push_back(decode(value[i], r.childPath(key) + "[" + std::to_string(i) + "]"));
  return out;
}

ScopedLaunchOperation operation(const json& value, const std::string& path) {
  Reader r(value, path);
  ScopedLaunchOperation op;
  op.kind = r.enumeration("kind", kindFromRaw);
  op.destinationPath = r.string("destinationPath");
  op.backupPath = r.optionalString("backupPath");
  op.manifestName = r.optionalString("manifestName");
  return op;
}

core::RegistryKeySnapshot registrySnapshot(const json& value, const std::string& path) {
  Reader r(value, path);
  core::RegistryKeySnapshot snapshot;
  snapshot.keyPath = r.string("keyPath");
  // An absent list stays absent instead of becoming an empty one, so the two remain distinct after
  // reading.
  snapshot.valueLines = r.optionalStrings("valueLines");
  snapshot.valueNames = r.optionalStrings("valueNames");
  return snapshot;
}

// The case is the name of the object's key and its list sits under "_0": {"confirmed": {"_0":
// ["K"]}} gives confirmed with the one key path K.
ScopedRegistryEvidence registryEvidence(const json& value, const std::string& path) {
  if (!value.is_object()) fail(path, "expected an object");
  static constexpr std::pair<std::string_view, ScopedRegistryEvidence::Case> kCases[] = {
      {"notAttempted", ScopedRegistryEvidence::Case::notAttempted},
      {"uncertain", ScopedRegistryEvidence::Case::uncertain},
      {"confirmed", ScopedRegistryEvidence::Case::confirmed},
  };
  const json* payload = nullptr;
  ScopedRegistryEvidence evidence;
  int found = 0;
  // Only the three known names are counted. {} gives 0 and an object with both "uncertain" and
  // "confirmed" gives 2; both are refused, because neither says which case holds.
  for (const auto& [name, kase] : kCases) {
    auto it = value.find(std::string(name));
    if (it == value.end()) continue;
    ++found;
    evidence.kase = kase;
    payload = &*it;
  }
  if (found != 1) fail(path, "Invalid number of keys found, expected one.");
  // `payload` cannot be null here, since exactly one name was found.
  if (!payload->is_object()) fail(path, "expected an object");
  // notAttempted carries no list, so whatever its object holds is not read.
  if (evidence.kase != ScopedRegistryEvidence::Case::notAttempted) {
    evidence.keyPaths = Reader(*payload, path).strings("_0");
  }
  return evidence;
}

ScopedLaunchWriteEvidence writeEvidence(const json& value, const std::string& path) {
  Reader r(value, path);
  ScopedLaunchWriteEvidence evidence;
  evidence.managedFiles = r.optionalStrings("managedFiles").value_or(std::vector<std::string>{});
  // When the current form is present it wins, and the older keys beside it are not looked at.
  if (const json* registry = r.find("registry")) {
    evidence.registry = registryEvidence(*registry, r.childPath("registry"));
    return evidence;
  }
  // The older form: a key list and a confirmation flag.
  auto keyPaths = r.optionalStrings("registryKeyPaths").value_or(std::vector<std::string>{});
  // A missing flag counts as not confirmed: claiming less is the careful reading when the file
  // does not say that the write completed.
  const bool confirmed = r.optionalBoolean("registryConfirmed").value_or(false);
  // Without key paths the evidence stays notAttempted, even if the flag is true. ["K"] with the
  // flag true gives confirmed, and with it false or absent gives uncertain.
  if (!keyPaths.empty()) {
    evidence.registry.kase =
        confirmed ? ScopedRegistryEvidence::Case::confirmed : ScopedRegistryEvidence::Case::uncertain;
    evidence.registry.keyPaths = std::move(keyPaths);
  }
  return evidence;
}

// The reverse of kindFromRaw; the spellings of both must stay the same. Any kind other than
// displace is written as "copy", so a third kind needs its own branch here.
std::string_view kindRaw(ScopedLaunchOperation::Kind kind) {
  return kind == ScopedLaunchOperation::Kind::displace ? "displace" : "copy";
}

json encodeAppDefault(const ScopedLaunchTransaction::AppDefault& row) {
  json out = json::object();
  out["executableName"] = row.executableName;
  out["backend"] = std::string(graphics::plans::rawValue(row.backend));
  out["dllOverrides"] = row.dllOverrides;
  out["steamAppID"] = row.steamAppID;
  return out;
}

json encodeOperation(const ScopedLaunchOperation& op) {
  json out = json::object();
  out["kind"] = std::string(kindRaw(op.kind));
  out["destinationPath"] = op.destinationPath;
  Json::setOptional(out, "backupPath", op.backupPath);
  Json::setOptional(out, "manifestName", op.manifestName);
  return out;
}

// Must produce what registryEvidence reads: the case name as the key and, except for notAttempted,
// the key paths as its payload.
json encodeEvidence(const ScopedRegistryEvidence& evidence) {
  switch (evidence.kase) {
    case ScopedRegistryEvidence::Case::notAttempted: return Json::enumCase("notAttempted");
    case ScopedRegistryEvidence::Case::uncertain: return Json::enumCase("uncertain", evidence.keyPaths);
    case ScopedRegistryEvidence::Case::confirmed: return Json::enumCase("confirmed", evidence.keyPaths);
  }
  // Reached only by a value outside the enum; the three cases return above.
  return Json::enumCase("notAttempted");
}

template <class T, class Encode>
json encodeList(const std::vector<T>& items, Encode encode) {
  // Starting from an array makes an empty vector come out as [] and not as null, which `list`
  // would refuse on the next read.
  json out = json::array();
  for (const auto& item : items) out.push_back(encode(item));
  return out;
}

// Works on the separate parts and not on an error object, because the constructor needs the text
// before its own members are set. `status` matters only to registryImportFailed, and
// managedManifestUnreadable uses neither argument.
std::string errorText(ScopedLaunchTransactionError::Case kase, std::int32_t status, const std::string& text) {
  using Case = ScopedLaunchTransactionError::Case;
  switch (kase) {
    case Case::registryImportFailed: return "registry import failed with status " + std::to_string(status);
    case Case::restoreIncomplete: return "restore incomplete: " + text;
    case Case::backupLost: return "backup lost: " + text;
    case Case::journalTransitionRefused: return "journal transition refused: " + text;
    case Case::managedManifestUnreadable: return "managed graphics manifest unreadable";
  }
  return {};
}

}  // namespace

// These are also the two states that mayMove lets nothing leave, and the only ones from which the
// hand-off releases a journal.
bool isAwaitingRecord(ScopedLaunchResolution resolution) {
  return resolution == ScopedLaunchResolution::restoredAwaitingRecord ||
         resolution == ScopedLaunchResolution::committedAwaitingRecord;
}

bool mayMove(ScopedLaunchResolution from, ScopedLaunchResolution to) {
  using R = ScopedLaunchResolution;
  // Staying in a state is allowed, so a step that is repeated after an interruption can store the
  // same state again.
  if (from == to) return true;
  switch (from) {
    // There is no direct way from applying to restoredAwaitingRecord: a restore has to pass
    // through rollingBack, so the journal shows that an undo had begun.
    case R::applying: return to == R::rollingBack || to == R::committedAwaitingRecord;
    case R::rollingBack: return to == R::restoredAwaitingRecord;
    case R::restoredAwaitingRecord:
    case R::committedAwaitingRecord: return false;
  }
  return false;
}

// Later steps may rest on earlier ones, for example a copy put where a file was moved aside: the
// copy has to go before the original can return. With operations A, B and C in flight the result
// is C, B, A. The steps are copies, so the journal may change while a caller walks through them.
std::vector<ScopedLaunchOperation> ScopedLaunchTransaction::undoOrder() const {
  std::vector<ScopedLaunchOperation> order;
  if (inFlight) order.push_back(*inFlight);
  order.insert(order.end(), operations.rbegin(), operations.rend());
  return order;
}

ScopedRegistryEvidence ScopedLaunchTransaction::registryEvidence() const {
  // Stored evidence is final: the captured keys and the write state are not consulted beside it.
  if (writeEvidence) return writeEvidence->registry;
  std::vector<std::string> keyPaths;
  for (const auto& key : previousRegistry) keyPaths.push_back(key.keyPath);
  const auto write = resolvedRegistryWrite();
  // No captured keys means notAttempted even for a completed write, as there would be no path to
  // name. With one key K, completed gives confirmed {K}. Started, or an absent registryWrite,
  // gives uncertain {K}, and confirmedRegistryKeyPaths is then empty.
  if (write == ScopedLaunchRegistryWrite::notAttempted || keyPaths.empty()) return {};
  return {write == ScopedLaunchRegistryWrite::completed ? ScopedRegistryEvidence::Case::confirmed
                                                        : ScopedRegistryEvidence::Case::uncertain,
          std::move(keyPaths)};
}

// The base is initialised before the members, so errorText still sees the whole text before it is
// moved into text_. The error code is the position of the case in the enum: reordering the cases
// changes the codes.
ScopedLaunchTransactionError::ScopedLaunchTransactionError(Case c, std::int32_t status, std::string text)
    : Error("Kelmar.ScopedLaunchTransactionError", static_cast<long>(c), errorText(c, status, text)),
      case_(c),
      status_(status),
      text_(std::move(text)) {}

// Each factory fills only the part its case uses and leaves the others at 0 or empty, so that
// equality, which compares all three, holds for errors made alike.
ScopedLaunchTransactionError ScopedLaunchTransactionError::registryImportFailed(std::int32_t status) {
  return {Case::registryImportFailed, status, {}};
}
ScopedLaunchTransactionError ScopedLaunchTransactionError::restoreIncomplete(std::string path) {
  return {Case::restoreIncomplete, 0, std::move(path)};
}
ScopedLaunchTransactionError ScopedLaunchTransactionError::backupLost(std::string path) {
  return {Case::backupLost, 0, std::move(path)};
}
ScopedLaunchTransactionError ScopedLaunchTransactionError::journalTransitionRefused(std::string message) {
  return {Case::journalTransitionRefused, 0, std::move(message)};
}
ScopedLaunchTransactionError ScopedLaunchTransactionError::managedManifestUnreadable() {
  return {Case::managedManifestUnreadable, 0, {}};
}
std::string ScopedLaunchTransactionError::description() const { return errorText(case_, status_, text_); }

std::string_view rawValue(ScopedLaunchResolution resolution) {
  for (const auto& [value, raw] : kResolutions) {
    if (value == resolution) return raw;
  }
  // The same state that resolvedState assumes for an absent resolution.
  return "applying";
}

// The match is exact, letter case included; an unknown text gives no value instead of a default.
std::optional<ScopedLaunchResolution> scopedLaunchResolutionFromRaw(std::string_view text) {
  for (const auto& [value, raw] : kResolutions) {
    if (raw == text) return value;
  }
  return std::nullopt;
}

std::string_view rawValue(ScopedLaunchRegistryWrite write) {
  for (const auto& [value, raw] : kRegistryWrites) {
    if (value == write) return raw;
  }
  // Agrees with resolvedRegistryWrite: when in doubt the registry may have been written.
  return "started";
}

std::optional<ScopedLaunchRegistryWrite> scopedLaunchRegistryWriteFromRaw(std::string_view text) {
  for (const auto& [value, raw] : kRegistryWrites) {
    if (raw == text) return value;
  }
  return std::nullopt;
}

// Only the whole names "." and ".." are special, so "a..b" passes while "a/b" does not. The
// hand-off relies on this before it deletes a folder named by the id.
bool isPlainFolderName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !Text::holdsControlCharacter(name);
}

// A field added to the record needs a line here and one in encodeScopedLaunchTransaction. A key
// that is not read here has no place in the record and is gone once the journal is written again.
ScopedLaunchTransaction decodeScopedLaunchTransaction(const json& value) {
  Reader r(value, "transaction");
  ScopedLaunchTransaction t;
  t.id = r.string("id");
  // The id ends up in error messages and in the name of the backup folder, so it is checked before
  // anything can use it.
  if (Text::holdsControlCharacter(t.id)) fail("transaction.id", "a control character in the id");
  t.steamAppID = r.uint64("steamAppID");
  t.launchID = uuid(r, "launchID");
  t.backend = r.enumeration("backend", graphics::plans::graphicsBackendFromRaw);
  t.startedAt = date(r, "startedAt");
  t.previousAppDefaults = list(r, "previousAppDefaults", appDefault);
  t.previousManagedFiles = r.strings("previousManagedFiles");
  t.previousRegistry = list(r, "previousRegistry", registrySnapshot);
  t.inFlight = r.optionalRecord("inFlight", operation);
  t.operations = list(r, "operations", operation);
  t.routedInstallRoot = r.optionalString("routedInstallRoot");
  t.appliedAppDefaults = list(r, "appliedAppDefaults", appDefault);
  t.appliedManagedFiles = r.strings("appliedManagedFiles");
  t.writeEvidence = r.optionalRecord("writeEvidence", writeEvidence);
  // The default for an absent state is not filled in here, so writing the journal again does not
  // add a state the file never had.
  t.resolution = r.optionalEnumeration("resolution", scopedLaunchResolutionFromRaw);
  t.registryWrite = r.optionalEnumeration("registryWrite", scopedLaunchRegistryWriteFromRaw);
  t.registryRestored = r.boolean("registryRestored");
  return t;
}

std::string encodeScopedLaunchTransaction(const ScopedLaunchTransaction& t) {
  json out = json::object();
  out["id"] = t.id;
  out["steamAppID"] = t.steamAppID;
  // Decoding has already done this, but a journal built in memory may hold lower-case text.
  if (t.launchID) out["launchID"] = Text::uppercased(*t.launchID);
  out["backend"] = std::string(graphics::plans::rawValue(t.backend));
  // The file keeps whole seconds, so a startedAt with a fraction does not compare equal after a
  // round trip.
  out["startedAt"] = Json::iso8601(t.startedAt);
  out["previousAppDefaults"] = encodeList(t.previousAppDefaults, encodeAppDefault);
  out["previousManagedFiles"] = t.previousManagedFiles;
  out["previousRegistry"] = encodeList(t.previousRegistry, [](const core::RegistryKeySnapshot& k) { return json(k); });
  if (t.inFlight) out["inFlight"] = encodeOperation(*t.inFlight);
  out["operations"] = encodeList(t.operations, encodeOperation);
  Json::setOptional(out, "routedInstallRoot", t.routedInstallRoot);
  out["appliedAppDefaults"] = encodeList(t.appliedAppDefaults, encodeAppDefault);
  out["appliedManagedFiles"] = t.appliedManagedFiles;
  // Evidence read in the older form leaves in the current one: registryKeyPaths ["K"] without a
  // flag is written as "uncertain" with K. If there is no evidence the key is left out, and
  // registryEvidence derives it again after the next read.
  if (t.writeEvidence) {
    out["writeEvidence"] = {{"managedFiles", t.writeEvidence->managedFiles},
                            {"registry", encodeEvidence(t.writeEvidence->registry)}};
  }
  if (t.resolution) out["resolution"] = std::string(rawValue(*t.resolution));
  if (t.registryWrite) out["registryWrite"] = std::string(rawValue(*t.registryWrite));
  // Written even when false, because the decoder reads it as a required field.
  out["registryRestored"] = t.registryRestored;
  return Json::write(out, {Json::Style::pretty, true});
}

}  // namespace kelmar::launch
