#pragma once
// observed-backends.json: per Steam app, the newest engine-log observation, merged in by
// two writers under one process-wide lock. Reading never fails: a record that does not
// decode is logged and skipped, a document that does not decode is moved aside
// (observed-backends.json.unreadable-<time>) and reads as empty, and a document that
// cannot be read for now is logged and reads as empty.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "library/ObservedBackendRecord.h"
#include "library/SteamGameBackendObserver.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::library::ObservedBackendStore {

using Date = std::chrono::system_clock::time_point;
using Records = std::map<std::uint64_t, ObservedBackendRecord>;

inline constexpr int kSchemaVersion = 2;

// Held by each refresh from its first read of the document to the end of its save; not
// re-entrant.
std::mutex& writeLock();

// The stored plans as the refresh reads them when it is given none. The plan store sits
// above this library and installs its loader here (it reads backend-plans.json); absent
// means no plans could be read, and without a loader there are none.
using PlanLoader = std::function<std::optional<std::vector<ObservedPlanScope>>()>;
void setPlanLoader(PlanLoader loader);

Records load(const std::filesystem::path& url);
// Throws the file system's or the encoder's error.
void save(const Records& records, const std::filesystem::path& url, Date now);

Records refresh(const std::vector<SteamInstalledGame>& inventory,
                const std::optional<std::vector<ObservedPlanScope>>& plans, const std::filesystem::path& storeURL,
                Date now);

void refreshD3D12(const SteamInstalledGame& game, const std::vector<SteamInstalledGame>& library,
                  const std::vector<SteamGameBackendObserver::RunWindow>& runWindows,
                  const std::optional<std::vector<ObservedPlanScope>>& plans, const std::filesystem::path& storeURL,
                  Date now);

bool sameSecond(Date a, Date b);

}  // namespace kelmar::library::ObservedBackendStore
