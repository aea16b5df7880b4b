// The registry export reader: the bytes `reg export` wrote, decoded, split into keys and
// value lines, captured as snapshots, and written back as restore text.
#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistrySnapshot.h"

using namespace kelmar::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = WineRunner::decodeRegistryExport(kelmar::fuzz::text(data, size));
  const auto parsed = WineRegistrySnapshot::parse(text);
  std::vector<std::string> keyPaths;
  for (const auto& [keyPath, lines] : parsed) {
    for (const auto& line : lines) (void)WineRegistrySnapshot::valueOfLine(line);
    if (keyPaths.size() < 4) keyPaths.push_back(keyPath);
  }
  keyPaths.emplace_back(WineRegistrySnapshot::kWineRootKey);
  const auto exportKey = [&](const std::string&) -> std::optional<std::string> { return text; };
  for (bool allowSubkeys : {false, true}) {
    try {
      const auto snapshots = WineRegistrySnapshot::capture(keyPaths, std::nullopt, allowSubkeys, exportKey);
      KELMAR_FUZZ_CHECK(snapshots.size() == keyPaths.size());
      for (const auto& snapshot : snapshots) {
        // Persisted snapshots come back as they were.
        KELMAR_FUZZ_CHECK(nlohmann::json(snapshot).get<RegistryKeySnapshot>() == snapshot);
        try {
          (void)WineRegistryFile::restoreContent({snapshot.restoreKey()});
        } catch (const WineRegistryFileError&) {
        }
      }
    } catch (const WineRegistrySnapshotError&) {
    }
  }
  return 0;
}
