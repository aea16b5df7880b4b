/*
 * Runs a catalog refresh in three phases: a claim under the mutex, the network and disk work
 * without it, and a short locked finish that records the outcome. The isRefreshing_ flag keeps a
 * second refresh out during the unlocked phase, so the getters do not wait for the network. Two
 * counters carry the result to the caller: one rises with each accepted change, the other is set
 * to the generation a reconciliation covered, and a difference between them means work is owed.
 */
#include "recipes/CompatibilityRecipeRefreshCoordinator.h"

#include <filesystem>

#include "core/AppPaths.h"
#include "core/KelmarLog.h"

namespace kelmar::recipes {

namespace {
constexpr const char* kOperation = "Refresh compatibility recipe catalog";
}

CompatibilityRecipeRefreshCoordinator::CompatibilityRecipeRefreshCoordinator(double minimumRefreshInterval,
                                                                             async::Clock& clock)
    : minimumRefreshInterval_(minimumRefreshInterval), clock_(&clock) {}

CompatibilityRecipeRefreshCoordinator& CompatibilityRecipeRefreshCoordinator::shared() {
  // Allocated once and never deleted, so code that still runs during process exit does not meet a
  // destroyed coordinator.
  static CompatibilityRecipeRefreshCoordinator& coordinator = *new CompatibilityRecipeRefreshCoordinator();
  return coordinator;
}

void CompatibilityRecipeRefreshCoordinator::refreshIfNeeded(bool force, const CompatibilityRecipeCatalogFetching& client,
                                                            const CompatibilityRecipeCatalogVerifier& verifier,
                                                            const CompatibilityRecipeCatalogStore& store,
                                                            std::optional<async::WallTime> now, std::stop_token stop) {
  const async::WallTime time = now.value_or(clock_->now());
  {
    std::lock_guard lock(mutex_);
    if (isRefreshing_) return;
    // With the 900-second interval and a last attempt at second 1000, a call at 1899 returns here
    // and one at 1900 goes on.
    if (!force && lastRefreshAttempt_ &&
        std::chrono::duration<double>(time - *lastRefreshAttempt_).count() < minimumRefreshInterval_)
      return;
    isRefreshing_ = true;
    // Before fetching, so that a failed attempt also starts the wait.
    lastRefreshAttempt_ = time;
  }
  bool accepted = false;
  try {
    const std::string& environment = verifier.expectedEnvironment;
    const auto envelope = client.fetchCatalog(stop);
    if (!envelope) {
      // The service withdrew the catalog: what it applied is to be withdrawn too, while
      // the trusted revision stays as the floor against a later rollback.
      std::error_code ignored;
      std::filesystem::remove(store.cacheURL(environment), ignored);
      accepted = true;
    } else {
      // Both checks stop a bad envelope by throwing, so they must come before the save; a rejected
      // one leaves the cached catalog as it was.
      verifier.verify(*envelope, time);
      store.enforceMonotonic(*envelope, environment);
      store.save(*envelope, environment);
      // The cache holds the new catalog now, so a reconciliation is owed even when
      // raising the floor fails below.
      accepted = true;
      store.saveTrustedRevision(*envelope, environment);
    }
  } catch (...) {
    core::KelmarLog::failure(kOperation, std::current_exception());
  }
  // Reached after success and failure alike, because the catch above swallows everything; if the
  // flag stayed set, every later refresh would return at once.
  std::lock_guard lock(mutex_);
  if (accepted) ++fetchGeneration_;
  isRefreshing_ = false;
}

void CompatibilityRecipeRefreshCoordinator::refreshIfNeeded(bool force, std::stop_token stop) {
  // Building the client, verifier or store can fail before the inner call's own handler is
  // entered, so this outer one keeps exceptions from the caller.
  try {
    const auto client = CompatibilityRecipeClient::standard();
    const auto verifier = CompatibilityRecipeCatalogVerifier::current();
    const CompatibilityRecipeCatalogStore store(core::AppPaths::compatibilityRecipesDir());
    refreshIfNeeded(force, client, verifier, store, std::nullopt, stop);
  } catch (...) {
    core::KelmarLog::failure(kOperation, std::current_exception());
  }
}

std::int64_t CompatibilityRecipeRefreshCoordinator::fetchGeneration() const {
  std::lock_guard lock(mutex_);
  return fetchGeneration_;
}

bool CompatibilityRecipeRefreshCoordinator::reconcileIsPending() const {
  std::lock_guard lock(mutex_);
  // Compared for inequality against the generation actually covered: if 3 was read, a refresh then
  // made it 4 and 3 is marked finished, 4 against 3 still reports pending.
  return fetchGeneration_ != reconciledGeneration_;
}

void CompatibilityRecipeRefreshCoordinator::markReconcileFinished(std::int64_t generation) {
  std::lock_guard lock(mutex_);
  reconciledGeneration_ = generation;
}

std::optional<async::WallTime> CompatibilityRecipeRefreshCoordinator::lastRefreshAttempt() const {
  std::lock_guard lock(mutex_);
  return lastRefreshAttempt_;
}

bool CompatibilityRecipeRefreshCoordinator::isRefreshing() const {
  std::lock_guard lock(mutex_);
  return isRefreshing_;
}

}  // namespace kelmar::recipes
