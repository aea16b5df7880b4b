/*
 * Declares the report as plain values with default equality, along with the enum-to-text lookups
 * and the JSON functions that store and restore it. The lookups from text return an optional, and
 * decoding turns an absent result into an error.
 */
#pragma once
// A game's anti-cheat and protection findings, as a graphics backend plan stores them.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelmar::outcomes {

// Stored by raw text and not by number, so reordering does not disturb saved reports. A new
// enumerator also needs an entry in allCases and a row in the table behind rawValue and label.
enum class AntiCheatProvider {
  easyAntiCheat, battleEye, tencentACE, eaAntiCheat, riotVanguard, javelin, faceit,
  xigncode, nProtectGameGuard, punkBuster, ricochet, myGamesAntiCheat, genericProtectedLauncher,
};
enum class AntiCheatEvidenceSource { file, directory, installScript, steamManifest, runningProcess };
enum class AntiCheatConfidence { none, low, medium, high };

namespace AntiCheatProviders {
// Same order as the enum. The size is fixed at 13 and has to grow with it.
inline constexpr std::array<AntiCheatProvider, 13> allCases{
    AntiCheatProvider::easyAntiCheat, AntiCheatProvider::battleEye,         AntiCheatProvider::tencentACE,
    AntiCheatProvider::eaAntiCheat,   AntiCheatProvider::riotVanguard,      AntiCheatProvider::javelin,
    AntiCheatProvider::faceit,        AntiCheatProvider::xigncode,          AntiCheatProvider::nProtectGameGuard,
    AntiCheatProvider::punkBuster,    AntiCheatProvider::ricochet,          AntiCheatProvider::myGamesAntiCheat,
    AntiCheatProvider::genericProtectedLauncher};
}

std::string_view rawValue(AntiCheatProvider provider);
std::string_view label(AntiCheatProvider provider);
std::optional<AntiCheatProvider> antiCheatProviderFromRaw(std::string_view text);
std::string_view rawValue(AntiCheatEvidenceSource source);
std::optional<AntiCheatEvidenceSource> antiCheatEvidenceSourceFromRaw(std::string_view text);
std::string_view rawValue(AntiCheatConfidence confidence);
std::optional<AntiCheatConfidence> antiCheatConfidenceFromRaw(std::string_view text);

// `value` and `detail` are free text, but both keys must be present when decoding; an empty string
// is accepted.
struct AntiCheatEvidence {
  AntiCheatProvider provider = AntiCheatProvider::genericProtectedLauncher;
  AntiCheatEvidenceSource source = AntiCheatEvidenceSource::file;
  std::string value;
  std::string detail;
  bool operator==(const AntiCheatEvidence&) const = default;
};

// The defaults describe an unprotected game. Equality covers every field, so two scans with the
// same findings differ if their times do or if a list is ordered differently.
struct AntiCheatReport {
  bool isProtected = false;
  AntiCheatConfidence confidence = AntiCheatConfidence::none;
  std::vector<AntiCheatProvider> providers;
  std::vector<AntiCheatEvidence> evidence;
  // Stays at the clock's epoch until it is set, as `none` and decoding do.
  std::chrono::system_clock::time_point scannedAt{};

  static AntiCheatReport none(std::chrono::system_clock::time_point scannedAt);
  // Labels of `providers`, in plain character-code order.
  std::vector<std::string> providerLabels() const;
  bool operator==(const AntiCheatReport&) const = default;
};

// Every key of both objects is required; dates are whole-second ISO 8601 text.
// Decoding throws Json::DecodingError.
nlohmann::json encode(const AntiCheatReport& report);
// `path` is only the prefix for error messages; a caller with the report nested deeper can pass
// the full location.
AntiCheatReport decodeAntiCheatReport(const nlohmann::json& value, const std::string& path = "antiCheat");

}  // namespace kelmar::outcomes
