#pragma once
// Fetches the signed recipe catalog from the service at most once per 900 seconds
// unless forced, never twice at once, and counts accepted catalog changes so that its
// caller knows whether a reconciliation from the cached catalog is still owed. It never
// takes the Steam-operation gate; only the reconciliation that may follow does:
//
//   refreshIfNeeded(...);
//   if (coordinator.reconcileIsPending()) {
//     const auto generation = coordinator.fetchGeneration();
//     if (gate.withLock([&] { return prepare(...); })) coordinator.markReconcileFinished(generation);
//   }
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

#include "async/Clock.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeClient.h"

namespace kelmar::recipes {

class CompatibilityRecipeRefreshCoordinator {
 public:
  static constexpr double kMinimumRefreshInterval = 900.0;

  explicit CompatibilityRecipeRefreshCoordinator(double minimumRefreshInterval = kMinimumRefreshInterval,
                                                 async::Clock& clock = async::SystemClock::shared());
  CompatibilityRecipeRefreshCoordinator(const CompatibilityRecipeRefreshCoordinator&) = delete;
  CompatibilityRecipeRefreshCoordinator& operator=(const CompatibilityRecipeRefreshCoordinator&) = delete;

  // The process-wide coordinator (900 seconds, the system clock).
  static CompatibilityRecipeRefreshCoordinator& shared();

  // Blocks the calling worker for one refresh; never throws, every failure is logged
  // ("Refresh compatibility recipe catalog"). Returns at once while another refresh
  // runs, and unless `force`, within the interval after the last attempt (a clock set
  // back counts as within). An envelope is verified, checked against the trusted
  // revision, saved, and only then raises the trusted revision, so that a failed save
  // never leaves the older cache below the floor. No catalog from the service removes
  // the cached envelope and keeps the floor. `now` absent: the clock's time.
  void refreshIfNeeded(bool force, const CompatibilityRecipeCatalogFetching& client,
                       const CompatibilityRecipeCatalogVerifier& verifier, const CompatibilityRecipeCatalogStore& store,
                       std::optional<async::WallTime> now = std::nullopt, std::stop_token stop = {});
  // The same with the standard client, the current configuration's verifier and the
  // application's store.
  void refreshIfNeeded(bool force = false, std::stop_token stop = {});

  // Accepted catalog changes since launch.
  std::int64_t fetchGeneration() const;
  bool reconcileIsPending() const;
  // Records that a reconciliation covered `generation` (the value read before it ran).
  void markReconcileFinished(std::int64_t generation);

  std::optional<async::WallTime> lastRefreshAttempt() const;
  bool isRefreshing() const;

 private:
  double minimumRefreshInterval_;
  async::Clock* clock_;
  mutable std::mutex mutex_;
  std::optional<async::WallTime> lastRefreshAttempt_;
  bool isRefreshing_ = false;
  std::int64_t fetchGeneration_ = 0;
  std::int64_t reconciledGeneration_ = 0;
};

}  // namespace kelmar::recipes
