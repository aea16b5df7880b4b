#pragma once
// The one rule that says what happens to an NW.js game launch: the managed runtime, the
// game left alone, a managed run blocked, or (automatic launches only) the game's own
// runtime with the managed policy's flags. The launch preparation asks it for every
// request while Steam runs; the runtime-profile view asks it before Steam uses it.
// Cheap checks come first: the manifest before the disk, the game's folders before the
// detector, the plan and the profile doctor last.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/detector/NWJSRuntimeDetector.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "nwjs/NWJSRuntimeProfileDoctor.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"

namespace kelmar::nwjs::NWJSRuntimeLaunchDecision {

struct Location {
  library::SteamInstalledGame game;
  std::filesystem::path installRoot;
  std::filesystem::path appRoot;  // the folder with package.json
  bool commandAccepted = false;   // the supplier judges the command for this app root
  bool operator==(const Location&) const = default;
};

struct Managed {
  NWJSRuntimeProfileDoctor::ApprovedPlan approved;
  Location location;
  graphics::plans::GraphicsBackendPlan plan;
  bool operator==(const Managed&) const = default;
};

// Why the system does not take the launch over.
struct PassReason {
  enum class Kind { notApplicable, disabledForGame, configurationOwned, commandRejected, protectedGame };
  Kind kind = Kind::disabledForGame;
  NWJSRuntimeDetector::NotApplicable notApplicable = NWJSRuntimeDetector::NotApplicable::unreadable;  // for notApplicable only

  static PassReason of(Kind kind) { return PassReason{kind, NWJSRuntimeDetector::NotApplicable::unreadable}; }
  static PassReason of(NWJSRuntimeDetector::NotApplicable reason) { return PassReason{Kind::notApplicable, reason}; }

  // The detector's raw value, "automatic_disabled_for_game", "launch_configuration_owned",
  // "command_rejected" or "protected_game".
  std::string detail() const;
  bool operator==(const PassReason& other) const {
    return kind == other.kind && (kind != Kind::notApplicable || notApplicable == other.notApplicable);
  }
};

struct BundledWithFlags {
  bool operator==(const BundledWithFlags&) const = default;
};

struct Decision {
  std::variant<Managed, PassReason, NWJSRuntimeProfileDoctor::Blocker, BundledWithFlags> value;

  static Decision managed(Managed managed) { return Decision{std::move(managed)}; }
  static Decision notTakenOver(PassReason reason) { return Decision{reason}; }
  static Decision blocked(NWJSRuntimeProfileDoctor::Blocker blocker) { return Decision{blocker}; }
  static Decision bundledWithFlags() { return Decision{BundledWithFlags{}}; }

  const Managed* managedLaunch() const { return std::get_if<Managed>(&value); }
  const PassReason* passReason() const { return std::get_if<PassReason>(&value); }
  std::optional<NWJSRuntimeProfileDoctor::Blocker> blocker() const;
  bool isBundledWithFlags() const { return std::holds_alternative<BundledWithFlags>(value); }
  // Managed and bundledWithFlags start the game under the system's control.
  bool startsGame() const;
  bool operator==(const Decision&) const = default;
};

struct Arguments {
  std::uint64_t appID = 0;
  bool automatic = false;
  recipes::CompatibilityRecipeManagedManifest manifest;
  std::vector<NWJSRuntimeProfileDoctor::Account> accounts;
  NWJSRuntimeProfile::Layout layout;
  bool steamIsRunning = false;
  // Called lazily, at most once each, in this order, only while nothing has decided;
  // what they throw passes out of resolve unchanged.
  std::function<Location()> locate;
  std::function<NWJSRuntimeDetector::Result()> detect;
  std::function<std::optional<graphics::plans::GraphicsBackendPlan>()> analysedPlan;
};

// The first step that decides ends the resolution. The doctor is always asked without
// an expected policy.
Decision resolve(const Arguments& arguments, NWJSRuntimeProfileDoctor::ComponentDigestCache& componentDigests);

// Why an automatic launch of the app for this Steam user (decimal account number) is
// not taken over: disabled for the game, or a recipe configuration owns the account's
// launch options; none when it may be.
std::optional<PassReason> automaticPass(std::uint64_t appID, const std::string& steamUserID,
                                        const recipes::CompatibilityRecipeManagedManifest& manifest);

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchDecision
