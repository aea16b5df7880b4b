/*
 * Turns the session and setup records into JSON and back, and opens and closes a session window.
 * Each enum has one name table that is searched by value when writing and by name when reading, so
 * both directions share their spelling. The session's encode and decode call those of the two
 * setup records it embeds and hand the caller's date function down, so every date in one document
 * takes the same form. Writing and reading have to change together: a key renamed in one alone
 * makes decoding throw when the key is required, or silently lose the field when it is optional.
 */
#include "diagnostics/DiagnosticsRecords.h"

#include "base/Json.h"
#include "base/Uuid.h"

#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <utility>

namespace kelmar::diagnostics {

namespace {

// The array size is part of the type, so a new enumerator needs its own row and a larger count.
// Without a row it would be written under the fallback name of rawValue and come back as a
// different value.
constexpr std::array<std::pair<LogTimeCoverage, std::string_view>, 3> kCoverageNames = {{
    {LogTimeCoverage::unscoped, "unscoped"},
    {LogTimeCoverage::fileModificationTime, "fileModificationTime"},
    {LogTimeCoverage::lineTimestamps, "lineTimestamps"},
}};

constexpr std::array<std::pair<SteamDiagnosticsSession::Origin, std::string_view>, 3> kOriginNames = {{
    {SteamDiagnosticsSession::Origin::userLaunch, "userLaunch"},
    {SteamDiagnosticsSession::Origin::adoptedRunningSteam, "adoptedRunningSteam"},
    {SteamDiagnosticsSession::Origin::compatibilityRun, "compatibilityRun"},
}};

constexpr std::array<std::pair<SteamSetupStage, std::string_view>, 3> kSetupStageNames = {{
    {SteamSetupStage::initialize, "initialize"},
    {SteamSetupStage::repair, "repair"},
    {SteamSetupStage::installer, "installer"},
}};

// The standard text of a UUID: 8-4-4-4-12 hexadecimal digits, either case.
bool isUUIDText(std::string_view text) {
  // 32 digits and 4 dashes make 36. The exact length is checked first, so the loop judges
  // positions only.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters: isxdigit is undefined for a negative char, which a byte outside ASCII can
    // be where char is signed.
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

SteamDiagnosticsSession SteamDiagnosticsSession::started(Origin origin, DiagnosticsDate at) {
  SteamDiagnosticsSession session;
  session.id = Uuid::random();
  session.origin = origin;
  session.startedAt = at;
  return session;
}

SteamDiagnosticsSession SteamDiagnosticsSession::ending(DiagnosticsDate at) const {
  SteamDiagnosticsSession copy = *this;
  // Calling this twice is harmless: a session closed at 10:30 and ended again at 11:00 still ends
  // at 10:30, so its log window still closes at 10:32.
  if (!copy.endedAt) copy.endedAt = at;
  return copy;
}

std::string_view rawValue(SteamDiagnosticsSession::Origin origin) {
  for (const auto& [value, name] : kOriginNames)
    if (value == origin) return name;
  // Reached only by a value without a row in the table. The reverse lookup has no such default and
  // reports an unknown name as absent.
  return "userLaunch";
}

std::optional<SteamDiagnosticsSession::Origin> steamDiagnosticsSessionOrigin(std::string_view raw) {
  for (const auto& [value, name] : kOriginNames)
    if (name == raw) return value;
  return std::nullopt;
}

std::string_view rawValue(SteamSetupStage stage) {
  for (const auto& [value, name] : kSetupStageNames)
    if (value == stage) return name;
  return "initialize";
}

std::optional<SteamSetupStage> steamSetupStage(std::string_view raw) {
  for (const auto& [value, name] : kSetupStageNames)
    if (name == raw) return value;
  return std::nullopt;
}

nlohmann::json encode(const SteamInstallAttempt& attempt, const std::function<nlohmann::json(DiagnosticsDate)>& encodeDate) {
  nlohmann::json out = {{"startedAt", encodeDate(attempt.startedAt)},
                        {"step", attempt.step},
                        {"stepStartedAt", encodeDate(attempt.stepStartedAt)}};
  // Tests presence, not the number: an exit code of 0 is written as 0, and only an absent one
  // leaves the key out.
  if (attempt.exitCode) out["exitCode"] = *attempt.exitCode;
  return out;
}

SteamInstallAttempt decodeSteamInstallAttempt(const nlohmann::json& json,
                                              const std::function<DiagnosticsDate(const nlohmann::json&)>& decodeDate) {
  SteamInstallAttempt attempt;
  attempt.startedAt = decodeDate(Json::required<nlohmann::json>(json, "startedAt"));
  attempt.step = Json::required<std::string>(json, "step");
  attempt.stepStartedAt = decodeDate(Json::required<nlohmann::json>(json, "stepStartedAt"));
  attempt.exitCode = Json::optional<std::int32_t>(json, "exitCode");
  return attempt;
}

nlohmann::json encode(const SteamSetupFailure& failure, const std::function<nlohmann::json(DiagnosticsDate)>& encodeDate) {
  nlohmann::json out = nlohmann::json::object();
  out["stage"] = rawValue(failure.stage);
  if (failure.exitCode) out["exitCode"] = *failure.exitCode;
  // Empty lists are still written, as empty arrays, because decoding requires both keys. A check
  // that found nothing missing therefore survives the round trip.
  out["prefixCheck"] = {{"cDriveResolves", failure.prefixCheck.cDriveResolves},
                        {"missingLoaderFiles", failure.prefixCheck.missingLoaderFiles},
                        {"missingGraphicsFiles", failure.prefixCheck.missingGraphicsFiles}};
  out["rebuildBackupPending"] = failure.rebuildBackupPending;
  out["steamDirectoryExists"] = failure.steamDirectoryExists;
  out["recordedAt"] = encodeDate(failure.recordedAt);
  return out;
}

SteamSetupFailure decodeSteamSetupFailure(const nlohmann::json& json,
                                          const std::function<DiagnosticsDate(const nlohmann::json&)>& decodeDate) {
  SteamSetupFailure failure;
  const auto stage = Json::required<std::string>(json, "stage");
  const auto parsed = steamSetupStage(stage);
  // An unknown stage is refused instead of being read as the default "initialize", which would
  // record a failure at a step that never reported one.
  if (!parsed) throw Json::DecodingError("unknown setup stage \"" + stage + "\"");
  failure.stage = *parsed;
  // Absence has its own meaning here (the step ended with 0 but left files missing), so it must
  // not be replaced by a number.
  failure.exitCode = Json::optional<std::int32_t>(json, "exitCode");
  const auto check = Json::required<nlohmann::json>(json, "prefixCheck");
  failure.prefixCheck.cDriveResolves = Json::required<bool>(check, "cDriveResolves");
  failure.prefixCheck.missingLoaderFiles = Json::required<std::vector<std::string>>(check, "missingLoaderFiles");
  failure.prefixCheck.missingGraphicsFiles = Json::required<std::vector<std::string>>(check, "missingGraphicsFiles");
  failure.rebuildBackupPending = Json::required<bool>(json, "rebuildBackupPending");
  failure.steamDirectoryExists = Json::required<bool>(json, "steamDirectoryExists");
  failure.recordedAt = decodeDate(Json::required<nlohmann::json>(json, "recordedAt"));
  return failure;
}

nlohmann::json encode(const SteamDiagnosticsSession& session, const std::function<nlohmann::json(DiagnosticsDate)>& encodeDate) {
  nlohmann::json out = {{"id", session.id}, {"origin", rawValue(session.origin)}, {"startedAt", encodeDate(session.startedAt)}};
  if (session.endedAt) out["endedAt"] = encodeDate(*session.endedAt);
  // These three settings have three states. An msync of false is written as false, while an
  // unknown one leaves no key, and decoding restores the difference.
  if (session.automaticNWJSLaunch) out["automaticNWJSLaunch"] = *session.automaticNWJSLaunch;
  if (session.highResolution) out["highResolution"] = *session.highResolution;
  if (session.msync) out["msync"] = *session.msync;
  if (session.steamInstall) out["steamInstall"] = encode(*session.steamInstall, encodeDate);
  if (session.steamSetupFailure) out["steamSetupFailure"] = encode(*session.steamSetupFailure, encodeDate);
  return out;
}

SteamDiagnosticsSession decodeSteamDiagnosticsSession(const nlohmann::json& json,
                                                      const std::function<DiagnosticsDate(const nlohmann::json&)>& decodeDate) {
  SteamDiagnosticsSession session;
  session.id = Json::required<std::string>(json, "id");
  // Only the shape is checked. The id keeps the letter case it was written in, so two spellings of
  // one UUID compare as different sessions.
  if (!isUUIDText(session.id)) throw Json::DecodingError("bad value for \"id\": expected a UUID");
  const auto origin = steamDiagnosticsSessionOrigin(Json::required<std::string>(json, "origin"));
  if (!origin) throw Json::DecodingError("bad value for \"origin\"");
  session.origin = *origin;
  // Ruling out a missing or null date first gives an error that names the key, and keeps at() from
  // throwing the JSON library's own exception in place of DecodingError.
  if (!json.contains("startedAt") || json.at("startedAt").is_null()) throw Json::DecodingError("missing key \"startedAt\"");
  session.startedAt = decodeDate(json.at("startedAt"));
  // A null end reads like a missing one, so the session counts as active and its log window end
  // follows the current time.
  if (json.contains("endedAt") && !json.at("endedAt").is_null()) session.endedAt = decodeDate(json.at("endedAt"));
  session.automaticNWJSLaunch = Json::optional<bool>(json, "automaticNWJSLaunch");
  session.highResolution = Json::optional<bool>(json, "highResolution");
  session.msync = Json::optional<bool>(json, "msync");
  // Optional applies to the record as a whole: once "steamInstall" is present, an attempt lacking
  // a required key fails the entire session.
  if (const auto attempt = Json::optional<nlohmann::json>(json, "steamInstall"))
    session.steamInstall = decodeSteamInstallAttempt(*attempt, decodeDate);
  if (const auto failure = Json::optional<nlohmann::json>(json, "steamSetupFailure"))
    session.steamSetupFailure = decodeSteamSetupFailure(*failure, decodeDate);
  return session;
}

std::string_view rawValue(LogTimeCoverage coverage) {
  for (const auto& [value, name] : kCoverageNames) {
    if (value == coverage) return name;
  }
  return "unscoped";
}

std::optional<LogTimeCoverage> logTimeCoverage(std::string_view raw) {
  for (const auto& [value, name] : kCoverageNames) {
    // The comparison is exact, so "LineTimestamps" is no match for "lineTimestamps" and gives an
    // absent result.
    if (name == raw) return value;
  }
  return std::nullopt;
}

}  // namespace kelmar::diagnostics
