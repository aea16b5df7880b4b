/*
 * Translates the managed manifest between its JSON text and its in-memory form, and derives the
 * flag digest, the identity hash and the ownership kind that go with its records. Decoding is all
 * or nothing: the first bad value throws a DecodingError, and the caller gets no partial manifest.
 * Encoding leaves out false flags and an absent runtime policy, which decoding reads back as false
 * and absent. A field therefore has to be handled in both directions, or it is lost when the
 * manifest is next written.
 */
#include "recipes/CompatibilityRecipeManagedManifest.h"

#include <limits>

#include "base/Json.h"
#include "base/Sha256.h"

namespace kelmar::recipes {

using json = nlohmann::json;
using Json::DecodingError;

// Each flag is followed by a zero byte, so the boundaries count: "ab", "c" is hashed as ab 0 c 0,
// while "a", "bc" is hashed as a 0 bc 0. Without it both lists would give the same digest. The
// order of the flags counts too, and an empty list gives the digest of no bytes.
std::string ManagedRuntimeTrial::Identity::digest(const std::vector<std::string>& flags) {
  Sha256 hash;
  const char zero = '\0';
  for (const auto& flag : flags) {
    hash.update(flag);
    hash.update(&zero, 1);
  }
  return hash.finishHex();
}

// Equal identities must hash alike, so a field may be mixed in here only if it also takes part in
// the equality of identities.
std::size_t ManagedRuntimeTrialIdentityHash::operator()(const ManagedRuntimeTrial::Identity& identity) const {
  std::size_t seed = std::hash<std::uint64_t>{}(identity.appID);
  // The running seed feeds into each step, so the order of the mix calls affects the result and
  // the same text in two different fields contributes differently.
  const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  const auto optionalText = [](const std::optional<std::string>& text) {
    // An absent text gets a fixed value of its own, so that it does not simply hash like an empty
    // one.
    return text ? std::hash<std::string>{}(*text) : std::size_t{0x5bd1e995};
  };
  mix(optionalText(identity.buildID));
  mix(std::hash<std::string>{}(identity.bundledDLLSHA256));
  mix(std::hash<std::string>{}(identity.policyID));
  mix(std::hash<std::string>{}(identity.componentSHA256));
  mix(optionalText(identity.launchFlagsSHA256));
  return seed;
}

// The first match wins: input-source marker, then NW.js marker, then plain arguments. Actions that
// ensure both markers therefore give inputSourceWrapper, whatever their order in the list.
LaunchOptionsOwnership LaunchOptionsOwnership::fromActions(const std::vector<CompatibilityRecipeAction>& actions) {
  using Type = CompatibilityRecipeAction::ActionType;
  const auto ensures = [&](std::string_view marker) {
    for (const auto& action : actions) {
      // Only ensure actions can claim a wrapper. A remove action that names a marker falls through
      // to the loop below and counts as Kind::arguments.
      if (action.type != Type::ensure) continue;
      for (const auto& argument : action.arguments)
        if (argument == marker) return true;
    }
    return false;
  };
  if (ensures(kInputSourceMarkerArgument)) return {Kind::inputSourceWrapper, std::nullopt};
  if (ensures(kNWJSRuntimeMarkerArgument)) return {Kind::nwjsRuntimeWrapper, std::nullopt};
  for (const auto& action : actions)
    if (action.type == Type::ensure || action.type == Type::remove) return {Kind::arguments, std::nullopt};
  // Reached when the list is empty or holds neither ensure nor remove actions, for example app
  // policies alone.
  return {Kind::none, std::nullopt};
}

namespace CompatibilityRecipeManagedManifestCodec {

namespace {

// These texts are the stored format, used by stateName for writing and decodeTrial for reading.
// Changing one makes a manifest that holds the old text fail to decode.
constexpr std::array<std::pair<ManagedRuntimeTrial::State, std::string_view>, 4> kStates{{
    {ManagedRuntimeTrial::State::pending, "pending"},
    {ManagedRuntimeTrial::State::accepted, "accepted"},
    {ManagedRuntimeTrial::State::restorePending, "restorePending"},
    {ManagedRuntimeTrial::State::rejected, "rejected"},
}};

// A null value counts as missing. The pointer refers into the parsed document, so it may be used
// only while that document lives.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Where member returns nullptr, this throws with the key's name, so decoders can use the result
// without a check.
const json& requiredMember(const json& object, const char* key) {
  if (!object.is_object()) throw DecodingError(std::string("expected an object holding \"") + key + "\"");
  const json* value = member(object, key);
  if (!value) throw DecodingError(std::string("missing key \"") + key + "\"");
  return *value;
}

// Only a number stored as an unsigned integer passes: 440 is accepted, while -1, 440.0 and the
// text "440" are refused instead of being converted.
std::uint64_t appIDValue(const json& value, const char* key) {
  if (!value.is_number_unsigned()) throw DecodingError(std::string("bad app ID for \"") + key + "\"");
  return value.get<std::uint64_t>();
}

std::string textValue(const json& value, const char* key) {
  if (!value.is_string()) throw DecodingError(std::string("expected text for \"") + key + "\"");
  return value.get<std::string>();
}

std::optional<std::string> optionalText(const json& object, const char* key) {
  const json* value = member(object, key);
  return value ? std::optional(textValue(*value, key)) : std::nullopt;
}

// Missing means false, which matches the encoder writing these flags only when true. A present
// value of another type, such as the text "true", is an error.
bool optionalFlag(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return false;
  if (!value->is_boolean()) throw DecodingError(std::string("expected a boolean for \"") + key + "\"");
  return value->get<bool>();
}

// An empty list is valid, but a single item that is not text fails the whole list.
std::vector<std::string> textList(const json& value, const char* key) {
  if (!value.is_array()) throw DecodingError(std::string("expected a list for \"") + key + "\"");
  std::vector<std::string> out;
  for (const auto& item : value) out.push_back(textValue(item, key));
  return out;
}

Date wholeSecondDate(const json& object, const char* key) {
  const auto text = textValue(requiredMember(object, key), key);
  const auto date = Json::parseWholeSecondISO8601(text);
  if (!date) throw DecodingError(std::string("bad date for \"") + key + "\"");
  return *date;
}

// A top-level list: missing or null reads as empty.
const json* topLevelList(const json& document, const char* key) {
  const json* value = member(document, key);
  if (value && !value->is_array()) throw DecodingError(std::string("expected a list for \"") + key + "\"");
  return value;
}

// A bad entry throws instead of being skipped: it may hold the only record of the launch options
// to restore, and a skipped entry would be gone after the next write.
CompatibilityRecipeManagedEntry decodeEntry(const json& value) {
  if (!value.is_object()) throw DecodingError("an entry is not an object");
  CompatibilityRecipeManagedEntry entry;
  entry.appID = appIDValue(requiredMember(value, "appID"), "appID");
  entry.steamUserID = textValue(requiredMember(value, "steamUserID"), "steamUserID");
  entry.recipeIDs = textList(requiredMember(value, "recipeIDs"), "recipeIDs");
  const json& revision = requiredMember(value, "catalogRevision");
  const auto catalogRevision = Json::integerNumber<std::int64_t>(revision);
  if (!catalogRevision) throw DecodingError("bad value for \"catalogRevision\"");
  entry.catalogRevision = *catalogRevision;
  // A missing or null value stays absent, while an empty text stays an empty text; the two are
  // kept apart.
  entry.originalLaunchOptions = optionalText(value, "originalLaunchOptions");
  entry.lastAppliedLaunchOptions = optionalText(value, "lastAppliedLaunchOptions");
  entry.ensuredArguments = textList(requiredMember(value, "ensuredArguments"), "ensuredArguments");
  entry.removedArguments = textList(requiredMember(value, "removedArguments"), "removedArguments");
  entry.backupFileName = textValue(requiredMember(value, "backupFileName"), "backupFileName");
  entry.appliedAt = wholeSecondDate(value, "appliedAt");
  if (auto raw = optionalText(value, "runtimePolicy")) {
    entry.runtimePolicy = nwjs::NWJSRuntimeProfile::PolicyID::fromRawValue(*raw);
    // Reading an unknown policy as absent would turn the entry into one without a runtime policy,
    // so it is refused.
    if (!entry.runtimePolicy) throw DecodingError("Invalid managed runtime policy");
  }
  // Nothing here stops both wrapper flags from being true; the rule of one wrapper kind per entry
  // belongs to validateManifestUniqueness.
  entry.inputSourceWrapper = optionalFlag(value, "inputSourceWrapper");
  entry.nwjsRuntimeWrapper = optionalFlag(value, "nwjsRuntimeWrapper");
  return entry;
}

// The values fill the struct by position, so they must follow the order of its fields. They are
// also evaluated in that order: a conflict lacking both IDs reports appID.
CompatibilityRecipeManagedConflict decodeConflict(const json& value) {
  if (!value.is_object()) throw DecodingError("a conflict is not an object");
  return {appIDValue(requiredMember(value, "appID"), "appID"),
          textValue(requiredMember(value, "steamUserID"), "steamUserID"),
          textList(requiredMember(value, "arguments"), "arguments")};
}

ManagedRuntimeTrial decodeTrial(const json& value) {
  if (!value.is_object()) throw DecodingError("a trial is not an object");
  ManagedRuntimeTrial trial;
  const json& identity = requiredMember(value, "identity");
  if (!identity.is_object()) throw DecodingError("a trial identity is not an object");
  trial.identity.appID = appIDValue(requiredMember(identity, "appID"), "appID");
  trial.identity.buildID = optionalText(identity, "buildID");
  trial.identity.bundledDLLSHA256 = textValue(requiredMember(identity, "bundledDLLSHA256"), "bundledDLLSHA256");
  trial.identity.policyID = textValue(requiredMember(identity, "policyID"), "policyID");
  trial.identity.componentSHA256 = textValue(requiredMember(identity, "componentSHA256"), "componentSHA256");
  trial.identity.launchFlagsSHA256 = optionalText(identity, "launchFlagsSHA256");
  const auto state = textValue(requiredMember(value, "state"), "state");
  // Tracks whether a name matched, because trial.state alone cannot tell a state that was read
  // from the value it started with.
  bool known = false;
  for (const auto& [candidate, name] : kStates) {
    if (name == state) {
      trial.state = candidate;
      known = true;
    }
  }
  if (!known) throw DecodingError("unknown trial state \"" + state + "\"");
  trial.updatedAt = wholeSecondDate(value, "updatedAt");
  trial.recipeWrapper = optionalFlag(value, "recipeWrapper");
  trial.automaticLaunch = optionalFlag(value, "automaticLaunch");
  return trial;
}

// The set yields its IDs in ascending order, so the same set gives the same list. Starting from an
// array makes an empty set come out as [] and not as null.
json appIDArray(const std::set<std::uint64_t>& ids) {
  json out = json::array();
  for (auto id : ids) out.push_back(id);
  return out;
}

json encodeEntry(const CompatibilityRecipeManagedEntry& entry) {
  json out = {{"appID", entry.appID},
              {"steamUserID", entry.steamUserID},
              {"recipeIDs", entry.recipeIDs},
              {"catalogRevision", entry.catalogRevision},
              {"ensuredArguments", entry.ensuredArguments},
              {"removedArguments", entry.removedArguments},
              {"backupFileName", entry.backupFileName},
              {"appliedAt", Json::encodeDateISO(entry.appliedAt)}};
  Json::setOptional(out, "originalLaunchOptions", entry.originalLaunchOptions);
  Json::setOptional(out, "lastAppliedLaunchOptions", entry.lastAppliedLaunchOptions);
  // This key and the two flags below are written only when set, so an entry without them carries
  // no trace of them in the file.
  if (entry.runtimePolicy) out["runtimePolicy"] = entry.runtimePolicy->rawValue;
  if (entry.inputSourceWrapper) out["inputSourceWrapper"] = true;
  if (entry.nwjsRuntimeWrapper) out["nwjsRuntimeWrapper"] = true;
  return out;
}

json encodeTrial(const ManagedRuntimeTrial& trial) {
  json identity = {{"appID", trial.identity.appID},
                   {"bundledDLLSHA256", trial.identity.bundledDLLSHA256},
                   {"policyID", trial.identity.policyID},
                   {"componentSHA256", trial.identity.componentSHA256}};
  // buildID and launchFlagsSHA256 are the two optional parts of an identity; decodeTrial requires
  // the other four.
  Json::setOptional(identity, "buildID", trial.identity.buildID);
  Json::setOptional(identity, "launchFlagsSHA256", trial.identity.launchFlagsSHA256);
  json out = {{"identity", identity},
              {"state", std::string(stateName(trial.state))},
              {"updatedAt", Json::encodeDateISO(trial.updatedAt)}};
  if (trial.recipeWrapper) out["recipeWrapper"] = true;
  if (trial.automaticLaunch) out["automaticLaunch"] = true;
  return out;
}

}  // namespace

std::string_view stateName(ManagedRuntimeTrial::State state) {
  for (const auto& [candidate, name] : kStates)
    if (candidate == state) return name;
  // Reached only by a state without a row in kStates, which would then be stored as pending. A new
  // state needs its row there.
  return "pending";
}

// All five lists are written even when empty. The manifest is encoded as given, without a check
// for duplicates.
std::string encode(const CompatibilityRecipeManagedManifest& manifest) {
  json document = {{"disabledAppIDs", appIDArray(manifest.disabledAppIDs)},
                   {"nwjsDisabledAppIDs", appIDArray(manifest.nwjsDisabledAppIDs)},
                   {"entries", json::array()},
                   {"conflicts", json::array()},
                   {"runtimeTrials", json::array()}};
  for (const auto& entry : manifest.entries) document["entries"].push_back(encodeEntry(entry));
  for (const auto& conflict : manifest.conflicts)
    document["conflicts"].push_back(
        {{"appID", conflict.appID}, {"steamUserID", conflict.steamUserID}, {"arguments", conflict.arguments}});
  for (const auto& trial : manifest.runtimeTrials) document["runtimeTrials"].push_back(encodeTrial(trial));
  return Json::write(document, {Json::Style::pretty});
}

// Missing lists are allowed, so {} decodes to an empty manifest, but any other top-level type,
// such as [], throws. Keys not read here are ignored and do not survive the next encode.
CompatibilityRecipeManagedManifest decode(std::string_view bytes) {
  const json document = Json::parse(bytes);
  if (!document.is_object()) throw DecodingError("the managed manifest is not an object");
  CompatibilityRecipeManagedManifest manifest;
  // Both switch lists go through the same steps. Repeated IDs collapse in the set, so [440, 440]
  // gives one ID.
  for (auto [key, set] : {std::pair{"disabledAppIDs", &manifest.disabledAppIDs},
                          std::pair{"nwjsDisabledAppIDs", &manifest.nwjsDisabledAppIDs}}) {
    if (const json* list = topLevelList(document, key))
      for (const auto& id : *list) set->insert(appIDValue(id, key));
  }
  // Unlike the ID sets, these three lists keep the file's order and any duplicates;
  // validateManifestUniqueness is what rejects repeated records.
  if (const json* list = topLevelList(document, "entries"))
    for (const auto& value : *list) manifest.entries.push_back(decodeEntry(value));
  if (const json* list = topLevelList(document, "conflicts"))
    for (const auto& value : *list) manifest.conflicts.push_back(decodeConflict(value));
  if (const json* list = topLevelList(document, "runtimeTrials"))
    for (const auto& value : *list) manifest.runtimeTrials.push_back(decodeTrial(value));
  return manifest;
}

}  // namespace CompatibilityRecipeManagedManifestCodec

}  // namespace kelmar::recipes
