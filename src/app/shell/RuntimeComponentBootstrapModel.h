#pragma once
// The component check before the signed-in window shows the gateway: runs the
// component store's update, turns its progress into one overall value, a measured
// download speed and a slow-network flag, and moves through its phases. The overlay
// draws it; the signed-in host owns it and shows the gateway exactly while isReady().
// Main thread only; the store works on a worker.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/ShellChangeObservers.h"
#include "async/Clock.h"
#include "components/RuntimeComponentID.h"
#include "components/RuntimeComponentModels.h"
#include "components/RuntimeComponentStore.h"
#include "platform/NotificationCenter.h"

namespace kelmar::app {

struct RuntimeComponentBootstrapItem {
  components::RuntimeComponentID componentID = components::RuntimeComponentID::steamBaselineSeed;
  components::RuntimeComponentUpdatePhase phase = components::RuntimeComponentUpdatePhase::checkingManifest;
  double progress = 0;  // 0 to 1
  std::optional<std::string> byteLabel;  // "12.3 MB of 40 MB"
  bool operator==(const RuntimeComponentBootstrapItem&) const = default;
};

// The name shown for a component (the components layer's table).
using components::displayName;

class RuntimeComponentBootstrapModel {
 public:
  struct Phase {
    enum class Case { idle, working, done, doneClean, fellBack, entered, failed };
    Case kase = Case::idle;
    std::string message;  // with `failed`: the error's description
    bool operator==(const Phase&) const = default;
  };

  static constexpr int64_t kSlowNetworkBytesPerSecond = 131072;

  // `delay` runs the sampler's ticks and the pauses after a successful run (default:
  // the main thread's timer); `clock` times the speed samples.
  explicit RuntimeComponentBootstrapModel(std::shared_ptr<const components::RuntimeComponentStore> componentStore,
                                          async::Clock& clock = async::SystemClock::shared(),
                                          ShellDelay delay = mainThreadDelay());
  ~RuntimeComponentBootstrapModel();
  RuntimeComponentBootstrapModel(const RuntimeComponentBootstrapModel&) = delete;
  RuntimeComponentBootstrapModel& operator=(const RuntimeComponentBootstrapModel&) = delete;

  // One run; `completion` runs when it has ended in fellBack, failed or entered. Does
  // nothing (and never calls `completion`) while a run is in progress or once entered.
  void start(std::function<void()> completion = {});
  // "Try again": a new run unless one is in progress.
  void retry();
  // "Continue" in fellBack.
  void continueAfterFallback();
  // After the gateway threw the local components away: back to idle and run again,
  // unless a run is in progress.
  void restartAfterLocalReset();

  bool isReady() const { return phase_.kase == Phase::Case::entered; }
  bool isRunning() const { return isRunning_; }

  const Phase& phase() const { return phase_; }
  const std::vector<RuntimeComponentBootstrapItem>& items() const { return items_; }
  int downloadIndex() const { return downloadIndex_; }
  int downloadTotal() const { return downloadTotal_; }
  int64_t totalBytesWritten() const { return totalBytesWritten_; }
  std::optional<int64_t> totalBytesExpected() const { return totalBytesExpected_; }
  std::optional<int64_t> downloadSpeed() const { return downloadSpeed_; }
  bool isNetworkSlow() const { return isNetworkSlow_; }

  std::string title() const;
  std::string subtitle() const;
  std::optional<double> overallProgress() const;
  std::string progressLabel() const;
  std::optional<std::string> slowNetworkHint() const;

  // Applies one progress event of the store (the relay calls it on the main thread).
  void apply(const components::RuntimeComponentUpdateProgress& event);
  // One tick of the speed sampler at `now`.
  void sampleSpeed(async::MonoTime now);

  [[nodiscard]] platform::NotificationCenter::Token observe(std::function<void()> onChange) {
    return observers_.add(std::move(onChange));
  }

 private:
  struct SpeedSample {
    async::MonoTime at;
    int64_t bytes;
  };
  static std::vector<RuntimeComponentBootstrapItem> freshItems();
  void resetCounters();
  void scheduleSamplerTick(unsigned generation);
  void finished(ShellOutcome<components::RuntimeComponentUpdateResult> outcome, std::function<void()> completion);
  // Progress events the store has sent and the main thread has not yet applied.
  struct PendingProgress {
    std::mutex mutex;
    std::vector<components::RuntimeComponentUpdateProgress> events;
  };
  // The bytes an item's label is to show, by the item's place in items_: a batch of
  // events formats each label once, from its last event, however many it holds.
  using PendingLabels = std::vector<std::optional<std::pair<int64_t, int64_t>>>;
  // apply() without the change notice, leaving the byte labels in `labels`; false when
  // the event was ignored.
  bool applyQuietly(const components::RuntimeComponentUpdateProgress& event, PendingLabels& labels);
  void applyLabels(const PendingLabels& labels);
  void finish();
  void setPhase(Phase phase);
  void changed() { observers_.notify(); }

  std::shared_ptr<const components::RuntimeComponentStore> componentStore_;
  async::Clock& clock_;
  ShellDelay delay_;

  Phase phase_;
  std::vector<RuntimeComponentBootstrapItem> items_ = freshItems();
  int downloadIndex_ = 0;
  int downloadTotal_ = 0;
  int64_t totalBytesWritten_ = 0;
  std::optional<int64_t> totalBytesExpected_;
  std::optional<int64_t> downloadSpeed_;
  bool isNetworkSlow_ = false;

  bool isRunning_ = false;
  // Identifies the running sampler; a tick of an earlier run finds it moved on.
  unsigned samplerGeneration_ = 0;
  bool samplerRunning_ = false;
  std::deque<SpeedSample> speedSamples_;

  ShellChangeObservers observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelmar::app
