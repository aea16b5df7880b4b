/*
 * Checks NW.js release facts, and converts update phases to and from their text names and
 * component values to and from JSON. The checks go through two ICU patterns, compiled on first use
 * and shared by later calls. The decoders look only at keys and types, and do not call isValid(),
 * so decoded NW.js facts may still be malformed until a caller asks.
 */
#include "components/RuntimeComponentModels.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

#include "components/ComponentJson.h"
#include "base/Json.h"

namespace kelmar::components {

namespace {

// The platform's regular expressions are ICU's; using ICU keeps the anchors' meaning
// exactly as the patterns were written for.
class Pattern {
 public:
  // A pattern that does not compile leaves pattern_ null, and search() then answers false, so such
  // a pattern rejects every text.
  explicit Pattern(const char* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, parse, status));
    if (U_FAILURE(status)) pattern_.reset();
  }

  // A search over the whole text.
  bool search(std::string_view text) const {
    if (!pattern_) return false;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString subject = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The matcher refers to the subject without copying it, so the subject must outlive it. It
    // also holds the search state, hence one per call, while the compiled pattern is immutable and
    // can be shared between threads.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(subject, status));
    if (U_FAILURE(status) || !matcher) return false;
    bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

// Three numbers, then optional suffixes that each start with a dash or a dot: 1.20.3 and
// 1.20.3-beta.1 match, 1.20 and 1.20.3- do not. The object is never destroyed, so it stays usable
// during process exit.
const Pattern& versionPattern() {
  static const Pattern& p = *new Pattern(R"(^[0-9]+\.[0-9]+\.[0-9]+(?:[-.][A-Za-z0-9]+)*$)");
  return p;
}

const Pattern& digestPattern() {
  static const Pattern& p = *new Pattern(R"(^[0-9a-f]{64}$)");
  return p;
}

constexpr size_t kMaximumNWJSVersionBytes = 48;

struct PhaseRow {
  RuntimeComponentUpdatePhase phase;
  const char* raw;
};

// Serves both directions of the conversion. A phase without a row would get an empty name from
// rawValue(), and an array size above the number of rows would leave a null name for
// updatePhaseFromRawValue() to compare with.
constexpr std::array<PhaseRow, 8> kPhases{{
    {RuntimeComponentUpdatePhase::checkingManifest, "checkingManifest"},
    {RuntimeComponentUpdatePhase::checkingCache, "checkingCache"},
    {RuntimeComponentUpdatePhase::cached, "cached"},
    {RuntimeComponentUpdatePhase::requestingDownload, "requestingDownload"},
    {RuntimeComponentUpdatePhase::downloading, "downloading"},
    {RuntimeComponentUpdatePhase::verifying, "verifying"},
    {RuntimeComponentUpdatePhase::ready, "ready"},
    {RuntimeComponentUpdatePhase::complete, "complete"},
}};

}  // namespace

bool NWJSRuntimeReleaseMetadata::isValid() const {
  if (!versionPattern().search(version)) return false;
  if (version.size() > kMaximumNWJSVersionBytes) return false;
  if (!digestPattern().search(componentTreeSHA256)) return false;
  return digestPattern().search(executableSHA256);
}

std::string rawValue(RuntimeComponentUpdatePhase phase) {
  for (const auto& row : kPhases) {
    if (row.phase == phase) return row.raw;
  }
  return {};
}

std::optional<RuntimeComponentUpdatePhase> updatePhaseFromRawValue(std::string_view raw) {
  for (const auto& row : kPhases) {
    if (raw == row.raw) return row.phase;
  }
  return std::nullopt;
}

RuntimeComponentUpdateProgress RuntimeComponentUpdateProgress::checkingManifest(int componentTotal) {
  RuntimeComponentUpdateProgress p;
  p.phase = RuntimeComponentUpdatePhase::checkingManifest;
  p.componentIndex = 0;
  p.componentTotal = componentTotal;
  return p;
}

// The index equals the total, so complete(3, 900, 900) reads as component 3 of 3 and 900 of 900
// bytes. The release and the per-download fields keep their defaults.
RuntimeComponentUpdateProgress RuntimeComponentUpdateProgress::complete(int componentTotal, int64_t totalBytesWritten,
                                                                        std::optional<int64_t> totalBytesExpected) {
  RuntimeComponentUpdateProgress p;
  p.phase = RuntimeComponentUpdatePhase::complete;
  p.componentIndex = componentTotal;
  p.componentTotal = componentTotal;
  p.totalBytesWritten = totalBytesWritten;
  p.totalBytesExpected = totalBytesExpected;
  return p;
}

nlohmann::json encode(const NWJSRuntimeReleaseMetadata& value) {
  // Each inner pair starts with a string, which is what makes nlohmann build an object here and
  // not an array of arrays.
  return nlohmann::json{{"version", value.version},
                        {"componentTreeSHA256", value.componentTreeSHA256},
                        {"executableSHA256", value.executableSHA256}};
}

NWJSRuntimeReleaseMetadata decodeNWJSRuntimeReleaseMetadata(const nlohmann::json& value) {
  NWJSRuntimeReleaseMetadata out;
  out.version = Json::required<std::string>(value, "version");
  out.componentTreeSHA256 = Json::required<std::string>(value, "componentTreeSHA256");
  out.executableSHA256 = Json::required<std::string>(value, "executableSHA256");
  return out;
}

// The digests are not lower-cased here; rebuildSeedFromDelta() does that before it compares them
// or passes them on.
RuntimeComponentSeedDelta decodeSeedDelta(const nlohmann::json& value) {
  RuntimeComponentSeedDelta out;
  out.fromChecksumSHA256 = Json::required<std::string>(value, "fromChecksumSHA256");
  out.fromContentSHA256 = Json::required<std::string>(value, "fromContentSHA256");
  out.artifactKey = Json::required<std::string>(value, "artifactKey");
  out.sizeBytes = ComponentJson::requiredInt64(value, "sizeBytes");
  out.checksumSHA256 = Json::required<std::string>(value, "checksumSHA256");
  return out;
}

nlohmann::json encode(const RuntimeComponentBehind& value) {
  nlohmann::json out{{"componentID", value.componentID}, {"latest", value.latest}};
  Json::setOptional(out, "current", value.current);
  return out;
}

RuntimeComponentBehind decodeBehind(const nlohmann::json& value) {
  RuntimeComponentBehind out;
  out.componentID = Json::required<RuntimeComponentID>(value, "componentID");
  out.current = Json::optional<std::string>(value, "current");
  out.latest = Json::required<std::string>(value, "latest");
  return out;
}

}  // namespace kelmar::components
