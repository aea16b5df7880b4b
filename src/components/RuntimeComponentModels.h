#pragma once
// The shared vocabulary of the runtime components: what one release in the feed
// carries, NW.js release facts, seed deltas, update progress, components that are
// behind, and the cache's answer for one release. All plain values, safe to copy
// between threads.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/RuntimeComponentID.h"

namespace kelmar::components {

// The facts an NW.js runtime release must satisfy.
struct NWJSRuntimeReleaseMetadata {
  std::string version;
  std::string componentTreeSHA256;  // digest of the unpacked runtime tree
  std::string executableSHA256;     // digest of the runtime's main executable

  // A three-number version of at most 48 UTF-8 bytes and two 64-digit lower-case digests.
  bool isValid() const;

  bool operator==(const NWJSRuntimeReleaseMetadata&) const = default;
};

// One patch delta that rebuilds a seed archive from an earlier one. Decoded only.
struct RuntimeComponentSeedDelta {
  std::string fromChecksumSHA256;  // the previous seed archive it applies to
  std::string fromContentSHA256;   // the previous seed's unpacked raw tar
  std::string artifactKey;         // asked for with a download ticket
  int64_t sizeBytes = 0;
  std::string checksumSHA256;      // of the delta file

  bool operator==(const RuntimeComponentSeedDelta&) const = default;
};

// One release of one component as the feed lists it (flattened by the feed client).
struct RuntimeComponentRelease {
  RuntimeComponentID componentID = RuntimeComponentID::steamBaselineSeed;
  std::string version;  // compared only for equality, never ordered
  int64_t runtimeSchemaVersion = 0;
  std::string artifactKey;  // also the archive's file name in the cache, sanitised
  std::string downloadURL;  // absolute URL text; a file: URL is copied, not downloaded
  int64_t sizeBytes = 0;
  std::string checksumSHA256;  // lower-case hexadecimal
  std::optional<NWJSRuntimeReleaseMetadata> nwjsRuntime;
  std::optional<std::string> sourceURL;
  std::optional<std::string> contentSHA256;  // of the unpacked content (an .tar.xz's raw tar)
  std::optional<int64_t> contentSizeBytes;
  std::vector<RuntimeComponentSeedDelta> deltas;

  bool operator==(const RuntimeComponentRelease&) const = default;
};

enum class RuntimeComponentUpdatePhase {
  checkingManifest,
  checkingCache,
  cached,
  requestingDownload,
  downloading,
  verifying,
  ready,
  complete,
};

std::string rawValue(RuntimeComponentUpdatePhase phase);
std::optional<RuntimeComponentUpdatePhase> updatePhaseFromRawValue(std::string_view raw);

// One progress report of an update run.
struct RuntimeComponentUpdateProgress {
  RuntimeComponentUpdatePhase phase = RuntimeComponentUpdatePhase::checkingManifest;
  std::optional<RuntimeComponentRelease> release;  // absent for run-level reports
  int componentIndex = 0;                          // 1-based; 0 before the first component
  int componentTotal = 0;
  std::optional<int> downloadIndex;  // 1-based among the downloads; absent outside them
  int downloadTotal = 0;
  int64_t bytesWritten = 0;
  std::optional<int64_t> bytesExpected;
  int64_t totalBytesWritten = 0;
  std::optional<int64_t> totalBytesExpected;

  static RuntimeComponentUpdateProgress checkingManifest(int componentTotal);
  static RuntimeComponentUpdateProgress complete(int componentTotal, int64_t totalBytesWritten,
                                                 std::optional<int64_t> totalBytesExpected);

  bool operator==(const RuntimeComponentUpdateProgress&) const = default;
};

// A component whose version in use differs from the feed's.
struct RuntimeComponentBehind {
  RuntimeComponentID componentID = RuntimeComponentID::steamBaselineSeed;
  std::optional<std::string> current;  // absent when the set in use has none
  std::string latest;

  bool operator==(const RuntimeComponentBehind&) const = default;
};

// The cache's answer for one release.
struct RuntimeComponentCachePlanItem {
  RuntimeComponentRelease release;
  std::filesystem::path targetURL;                // where the archive belongs
  std::optional<std::filesystem::path> cachedURL;  // a verified file standing for it
  std::optional<std::string> cachedFileSHA256;     // set when that file is the raw tar

  bool operator==(const RuntimeComponentCachePlanItem&) const = default;
};

// JSON codecs. Decoding throws Json::DecodingError for a missing required key, a value
// of the wrong type or an unknown component; unknown keys are ignored.
nlohmann::json encode(const NWJSRuntimeReleaseMetadata& value);
NWJSRuntimeReleaseMetadata decodeNWJSRuntimeReleaseMetadata(const nlohmann::json& value);
RuntimeComponentSeedDelta decodeSeedDelta(const nlohmann::json& value);
nlohmann::json encode(const RuntimeComponentBehind& value);
RuntimeComponentBehind decodeBehind(const nlohmann::json& value);

}  // namespace kelmar::components
