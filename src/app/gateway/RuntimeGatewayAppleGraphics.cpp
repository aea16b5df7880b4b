// Apple graphics support: the service's policy, the download page, and the import and
// removal of the D3DMetal copy the Steam runtime is prepared from.
#include <exception>
#include <memory>
#include <utility>

#include "account/KelmarServiceConfiguration.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "base/Error.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "host/AppleGraphicsPolicy.h"

namespace kelmar::app::gateway {

namespace {

constexpr const char* kRefreshPolicyOperation = "Refresh Apple graphics policy";

// A policy meant for another environment than this build's.
class AppleGraphicsPolicyError : public Error {
 public:
  enum class Case { environmentMismatch };
  explicit AppleGraphicsPolicyError(std::string environment)
      : Error("Kelmar.AppleGraphicsPolicyError", static_cast<long>(Case::environmentMismatch)),
        environment_(std::move(environment)) {}
  std::string description() const override { return "Apple graphics policy environment mismatch: " + environment_; }

 private:
  std::string environment_;
};

bool policyEnvironmentMatchesCurrentBuild(const std::string& environment) {
  return Text::asciiLowercased(environment) ==
         Text::asciiLowercased(account::KelmarServiceConfiguration::current().appEnvironment);
}

}  // namespace

void RuntimeGatewayModel::refreshAppleGraphicsPolicy(bool force) {
  // 1. Unforced refreshes wait 900 s after the last accepted policy.
  if (!force && state_.lastAppleGraphicsPolicyRefreshAt &&
      clock_.now() < *state_.lastAppleGraphicsPolicyRefreshAt +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(kAppleGraphicsPolicyRefreshInterval))
    return;
  // 2. One at a time, whatever `force` says.
  if (state_.appleGraphicsPolicyRefreshTask) return;
  // 3.
  set(&RuntimeGatewayState::isRefreshingAppleGraphicsPolicy, true);
  state_.appleGraphicsPolicyRefreshTask.emplace();
  const std::stop_token stop = state_.appleGraphicsPolicyRefreshTask->get_token();
  std::shared_ptr<const host::AppleGraphicsPolicyFetching> fetcher = services_.appleGraphicsPolicyFetcher;
  std::shared_ptr<const host::AppleGraphicsPolicyCacheStore> cache = services_.appleGraphicsPolicyCacheStore;
  std::weak_ptr<int> alive = alive_;
  async::WorkerPool::shared().detach(async::Priority::utility, [this, alive, fetcher, cache, stop] {
    std::optional<host::AppleGraphicsPolicy> accepted;
    try {
      // 3.1, 3.2.
      auto policy = fetcher->fetchPolicy(kAppleGraphicsPolicyFetchTimeout.count(), stop);
      if (!policyEnvironmentMatchesCurrentBuild(policy.environment)) throw AppleGraphicsPolicyError(policy.environment);
      accepted = std::move(policy);
    } catch (const std::exception& error) {
      core::KelmarLog::failure(kRefreshPolicyOperation, error);
    }
    async::mainThread().post([this, alive, cache, accepted = std::move(accepted)] {
      if (alive.expired()) return;
      if (accepted) {
        // 3.3, 3.4: published first; a failed save keeps it published.
        set(&RuntimeGatewayState::appleGraphicsPolicy, std::optional<host::AppleGraphicsPolicy>(*accepted));
        const Date now = clock_.now();
        state_.lastAppleGraphicsPolicyRefreshAt = now;
        prepareRuntimeUpdateIfNeeded();
        try {
          cache->savePolicy(*accepted, now);
        } catch (const std::exception& error) {
          core::KelmarLog::failure(kRefreshPolicyOperation, error);
        }
      }
      // 3.5.
      state_.appleGraphicsPolicyRefreshTask.reset();
      set(&RuntimeGatewayState::isRefreshingAppleGraphicsPolicy, false);
    });
  });
}

}  // namespace kelmar::app::gateway
