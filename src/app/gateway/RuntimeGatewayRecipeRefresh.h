#pragma once
// The advisory queue of the running Steam session, as far as the recipe catalog
// refresh needs it: whose session it is, and whether the session's library baseline is
// known, so that a new catalog can have the installed games checked against it. The
// advisories themselves join this record with the compatibility session model.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace kelmar::app::gateway {

struct CompatibilityRecipeAdvisoryState {
  std::optional<std::string> sessionID;
  std::optional<std::set<uint64_t>> libraryBaseline;

  bool isLibraryBaselineReady() const { return libraryBaseline.has_value(); }
  bool isActive(const std::string& id) const { return sessionID && *sessionID == id; }
  void beginSteamSession(std::string id) {
    sessionID = std::move(id);
    libraryBaseline.reset();
  }
  void resetSteamSession() {
    sessionID.reset();
    libraryBaseline.reset();
  }
  // Reports for another session than the current one are dropped.
  void registerLibrary(const std::set<uint64_t>& appIDs, const std::string& id) {
    if (isActive(id)) libraryBaseline = appIDs;
  }
  bool operator==(const CompatibilityRecipeAdvisoryState&) const = default;
};

}  // namespace kelmar::app::gateway
