#pragma once
// The executor of recipes against Steam's files. Only what other subsystems read is
// here so far: its files and the managed launch-options manifest it keeps.
#include <cstdint>
#include <filesystem>
#include <set>

namespace kelmar::recipes {

// managed-launch-options.json; of it only the per-game recipe switch is read here.
struct CompatibilityRecipeManagedManifest {
  std::set<std::uint64_t> disabledAppIDs;
  std::set<std::uint64_t> nwjsDisabledAppIDs;
  bool operator==(const CompatibilityRecipeManagedManifest&) const = default;
};

class CompatibilityRecipeExecutor {
 public:
  // The application's manifest, journal and backup folder.
  CompatibilityRecipeExecutor();
  CompatibilityRecipeExecutor(std::filesystem::path manifestURL, std::filesystem::path backupsDir,
                              std::filesystem::path transactionURL);

  const std::filesystem::path& manifestURL() const { return manifestURL_; }
  const std::filesystem::path& backupsDir() const { return backupsDir_; }
  const std::filesystem::path& transactionURL() const { return transactionURL_; }

  // A missing file is the empty manifest. Throws CompatibilityRecipeError:
  // transactionRecoveryFailed while an edit's journal is pending (the manifest may be
  // half-changed), invalidManagedManifest when it cannot be read or decoded.
  CompatibilityRecipeManagedManifest loadManifest() const;

 private:
  std::filesystem::path manifestURL_;
  std::filesystem::path backupsDir_;
  std::filesystem::path transactionURL_;
};

}  // namespace kelmar::recipes
