/*
 * Runs the component store's update on a worker and turns what it reports into the state the
 * overlay reads. start() resets that state, begins a once-a-second speed sampler and hands the
 * store a relay, which queues progress events for the main thread, where applyQuietly() folds them
 * into the totals and items. finished() then picks the closing phase and finish() stops the
 * sampler. Posted tasks and timers hold a weak reference to alive_ and test it before touching a
 * member, so those that outlive the model do nothing.
 */
#include "app/shell/RuntimeComponentBootstrapModel.h"

#include <algorithm>
#include <cmath>

#include "async/MainThread.h"
#include "base/Error.h"
#include "localization/L10n.h"
#include "localization/LocalizedByteCounts.h"
#include "ui/presentation/ProgressLabels.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app {

using components::RuntimeComponentID;
using components::RuntimeComponentUpdatePhase;
using components::RuntimeComponentUpdateProgress;
using components::RuntimeComponentUpdateResult;
using Case = RuntimeComponentBootstrapModel::Phase::Case;

namespace {

constexpr async::Seconds kSampleInterval{1};
constexpr async::Seconds kDonePause{1.8};
constexpr async::Seconds kDoneCleanPause{1.2};
// With ticks one second apart, samples at 0, 1, 2, 3 and 4 s give the first span of 4 s, so a
// speed appears at the fifth tick. The window is a second longer than the minimum, which leaves
// room for ticks that come late.
constexpr async::Seconds kSampleWindow{5};
constexpr async::Seconds kMinimumSpan{4};
constexpr double kFellBackProgressCap = 0.8;

// `error` must hold an exception, as rethrowing a null pointer is undefined. The first matching
// handler wins, so an Error gives its description() and what() is left for other standard
// exceptions.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.description();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return L10n::tr("Kelmar could not update its components.");
  }
}

}  // namespace

// An empty `delay` is replaced by the main thread's timer, because the sampler and the closing
// pause call it without a test.
RuntimeComponentBootstrapModel::RuntimeComponentBootstrapModel(
    std::shared_ptr<const components::RuntimeComponentStore> componentStore, async::Clock& clock, ShellDelay delay)
    : componentStore_(std::move(componentStore)), clock_(clock), delay_(delay ? std::move(delay) : mainThreadDelay()) {}

RuntimeComponentBootstrapModel::~RuntimeComponentBootstrapModel() = default;

std::vector<RuntimeComponentBootstrapItem> RuntimeComponentBootstrapModel::freshItems() {
  std::vector<RuntimeComponentBootstrapItem> items;
  for (auto id : RuntimeComponentID::bootstrapCases()) items.push_back(RuntimeComponentBootstrapItem{id, RuntimeComponentUpdatePhase::checkingManifest, 0, std::nullopt});
  return items;
}

// Publishes nothing, so that callers can change the phase as well and send one notice for both.
void RuntimeComponentBootstrapModel::resetCounters() {
  downloadIndex_ = 0;
  downloadTotal_ = 0;
  totalBytesWritten_ = 0;
  totalBytesExpected_.reset();
  items_ = freshItems();
}

void RuntimeComponentBootstrapModel::setPhase(Phase phase) {
  phase_ = std::move(phase);
  changed();
}

void RuntimeComponentBootstrapModel::start(std::function<void()> completion) {
  if (isRunning_ || phase_.kase == Case::entered) return;
  isRunning_ = true;
  phase_ = {Case::working, {}};
  // The speed and the slow flag were cleared when the previous run finished.
  resetCounters();
  changed();

  samplerRunning_ = true;
  // The generation moves on before the first tick is scheduled, so a timer left from an earlier
  // run no longer matches and cannot start a second chain of ticks.
  scheduleSamplerTick(++samplerGeneration_);

  const auto knownBehind = components::RuntimeComponentStore::lastUpdateBehind();
  // The worker's closure holds its own reference, which keeps the store alive even when the model
  // goes away during the update.
  auto store = componentStore_;
  std::weak_ptr<int> alive = alive_;
  // Events come on the store's threads and reach the main thread in order, every one
  // applied, and are dropped once the model is gone. Those that arrive while the main
  // thread is busy (a check of cached components sends dozens at once) are applied
  // together with one change notice: the window redraws once for them, not once each.
  auto pending = std::make_shared<PendingProgress>();
  auto relay = [this, alive, pending](const RuntimeComponentUpdateProgress& event) {
    bool first = false;
    {
      std::lock_guard lock(pending->mutex);
      first = pending->events.empty();
      pending->events.push_back(event);
    }
    // A non-empty queue means a task is already posted and has not yet taken the events, so only
    // the event that finds it empty posts one. Thirty events before the main thread's next turn
    // make one task.
    if (!first) return;
    async::mainThread().post([this, alive, pending] {
      std::vector<RuntimeComponentUpdateProgress> events;
      {
        std::lock_guard lock(pending->mutex);
        // Taking the whole queue under the lock leaves it empty, so the next event posts a new
        // task, and the store's threads do not wait while the events are applied.
        events.swap(pending->events);
      }
      if (alive.expired()) return;
      bool applied = false;
      PendingLabels labels(items_.size());
      // applyQuietly() stands left of the ||, since the other way round the first applied event
      // would stop the rest from being applied.
      for (const auto& each : events) applied = applyQuietly(each, labels) || applied;
      applyLabels(labels);
      if (applied) changed();
    });
  };
  runOffMainThread<RuntimeComponentUpdateResult>(
      alive_, [store, knownBehind, relay] { return store->ensureCurrentComponents("macos", "stable", knownBehind, relay); },
      [this, completion = std::move(completion)](ShellOutcome<RuntimeComponentUpdateResult> outcome) mutable {
        finished(std::move(outcome), std::move(completion));
      });
}

// Ends in failed, fellBack or, after a pause, entered. In each case finish() runs before
// `completion`, so a completion that looks at isRunning() finds the run over.
void RuntimeComponentBootstrapModel::finished(ShellOutcome<RuntimeComponentUpdateResult> outcome,
                                              std::function<void()> completion) {
  if (!outcome.value) {
    setPhase({Case::failed, describe(outcome.error)});
    finish();
    if (completion) completion();
    return;
  }
  // Kept for the next start(), which passes it to the store. A failed run returns above and leaves
  // the earlier list in place.
  components::RuntimeComponentStore::setLastUpdateBehind(outcome.value->behind);
  if (!outcome.value->behind.empty()) {
    setPhase({Case::fellBack, {}});
    finish();
    if (completion) completion();
    return;
  }
  // Fills the bar on success: 38 of 40 bytes reported becomes 40 of 40. It comes before setPhase()
  // so the notice already shows the full value.
  if (totalBytesExpected_ && totalBytesWritten_ < *totalBytesExpected_) totalBytesWritten_ = *totalBytesExpected_;
  const bool downloaded = downloadTotal_ >= 1;
  setPhase({downloaded ? Case::done : Case::doneClean, {}});
  // The run stays in progress through the pause, so a second start() does nothing.
  std::weak_ptr<int> alive = alive_;
  delay_(downloaded ? kDonePause : kDoneCleanPause, [this, alive, completion = std::move(completion)] {
    if (alive.expired()) return;
    // Set directly, so that isReady() turning true and the end of the run reach observers in the
    // one notice from finish().
    phase_ = {Case::entered, {}};
    finish();
    if (completion) completion();
  });
}

void RuntimeComponentBootstrapModel::finish() {
  isRunning_ = false;
  samplerRunning_ = false;
  ++samplerGeneration_;
  speedSamples_.clear();
  downloadSpeed_.reset();
  isNetworkSlow_ = false;
  changed();
}

// The run starts on a later turn of the main thread. start() tests isRunning_ again there, so two
// calls before that turn still make one run.
void RuntimeComponentBootstrapModel::retry() {
  if (isRunning_) return;
  std::weak_ptr<int> alive = alive_;
  async::mainThread().post([this, alive] {
    if (!alive.expired()) start();
  });
}

void RuntimeComponentBootstrapModel::continueAfterFallback() {
  if (phase_.kase != Case::fellBack) return;
  setPhase({Case::entered, {}});
}

// start() refuses to run once entered, so the phase must go back to idle first. isReady() is false
// from here until the new run gets through.
void RuntimeComponentBootstrapModel::restartAfterLocalReset() {
  if (isRunning_) return;
  phase_ = {Case::idle, {}};
  resetCounters();
  changed();
  std::weak_ptr<int> alive = alive_;
  async::mainThread().post([this, alive] {
    if (!alive.expired()) start();
  });
}

void RuntimeComponentBootstrapModel::scheduleSamplerTick(unsigned generation) {
  std::weak_ptr<int> alive = alive_;
  delay_(kSampleInterval, [this, alive, generation] {
    // `alive` is tested first because the other two conditions read members of the model.
    if (alive.expired() || !samplerRunning_ || generation != samplerGeneration_) return;
    sampleSpeed(clock_.monotonicNow());
    scheduleSamplerTick(generation);
  });
}

void RuntimeComponentBootstrapModel::apply(const RuntimeComponentUpdateProgress& p) {
  PendingLabels labels(items_.size());
  const bool applied = applyQuietly(p, labels);
  applyLabels(labels);
  if (applied) changed();
}

void RuntimeComponentBootstrapModel::applyLabels(const PendingLabels& labels) {
  const unsigned units = ByteCountFormatter::megabytes | ByteCountFormatter::gigabytes;
  for (size_t i = 0; i < labels.size() && i < items_.size(); ++i) {
    // An empty entry means the batch has no new label for the item, and the one it shows stays.
    if (!labels[i]) continue;
    const auto [written, expected] = *labels[i];
    items_[i].byteLabel = L10n::format("%1$@ of %2$@", {localization::LocalizedByteCounts::fileStyle(written, units),
                                                        localization::LocalizedByteCounts::fileStyle(expected, units)});
  }
}

bool RuntimeComponentBootstrapModel::applyQuietly(const RuntimeComponentUpdateProgress& p, PendingLabels& labels) {
  // An event arriving after the fallback would otherwise put the phase back to working.
  if (phase_.kase == Case::fellBack) return false;
  if (p.totalBytesExpected && *p.totalBytesExpected > 0) {
    totalBytesExpected_ = *p.totalBytesExpected;
    // The total never moves backwards and an event cannot push it past its own expected size. With
    // 60 stored and 100 expected, a report of 40 leaves 60 and a report of 120 gives 100.
    totalBytesWritten_ = std::max(totalBytesWritten_, std::min(*p.totalBytesExpected, p.totalBytesWritten));
  }
  // Zero counts as not stated. The earlier count must survive, because finished() uses it to tell
  // done from doneClean.
  if (p.downloadTotal > 0) downloadTotal_ = p.downloadTotal;
  if (p.downloadIndex) downloadIndex_ = *p.downloadIndex;
  // A complete event leaves the phase alone; finished() decides how the run ended.
  if (p.phase != RuntimeComponentUpdatePhase::complete) phase_ = {Case::working, {}};
  if (p.release) {
    auto item = std::find_if(items_.begin(), items_.end(),
                             [&](const auto& i) { return i.componentID == p.release->componentID; });
    if (item != items_.end()) {
      item->phase = p.phase;
      // Without a usable size there is no fraction to work out. Cached, verifying and ready count
      // as full, while other phases keep the progress the item had.
      if (!p.bytesExpected || *p.bytesExpected < 1) {
        if (p.phase == RuntimeComponentUpdatePhase::cached || p.phase == RuntimeComponentUpdatePhase::verifying ||
            p.phase == RuntimeComponentUpdatePhase::ready) {
          item->progress = 1;
          item->byteLabel.reset();
          // Also drops a label that an earlier event of the same batch left waiting, which
          // applyLabels() would otherwise put back.
          labels[static_cast<size_t>(item - items_.begin())].reset();
        }
      } else {
        item->progress = std::clamp(static_cast<double>(p.bytesWritten) / static_cast<double>(*p.bytesExpected), 0.0, 1.0);
        labels[static_cast<size_t>(item - items_.begin())] = std::pair{p.bytesWritten, *p.bytesExpected};
      }
    }
  }
  return true;
}

void RuntimeComponentBootstrapModel::sampleSpeed(async::MonoTime now) {
  const bool downloading = std::any_of(items_.begin(), items_.end(), [](const auto& item) {
    return item.phase == RuntimeComponentUpdatePhase::requestingDownload ||
           item.phase == RuntimeComponentUpdatePhase::downloading;
  });
  // Clearing the samples keeps idle time out of the next download's speed. Observers hear of it
  // only if a speed or the slow flag was set.
  if (!downloading) {
    const bool hadSpeed = downloadSpeed_ || isNetworkSlow_;
    speedSamples_.clear();
    downloadSpeed_.reset();
    isNetworkSlow_ = false;
    if (hadSpeed) changed();
    return;
  }
  speedSamples_.push_back({now, totalBytesWritten_});
  // A sample exactly at the window's edge stays.
  while (!speedSamples_.empty() && now - speedSamples_.front().at > kSampleWindow) speedSamples_.pop_front();
  // The sample just added has age zero and survives the trimming, so front() and back() are valid.
  const auto& first = speedSamples_.front();
  const auto& last = speedSamples_.back();
  const double span = std::chrono::duration_cast<async::Seconds>(last.at - first.at).count();
  // Too short a span leaves the previous speed and flag standing, and also keeps zero out of the
  // division below.
  if (span < kMinimumSpan.count()) return;
  const auto speed = static_cast<int64_t>(static_cast<double>(std::max<int64_t>(last.bytes - first.bytes, 0)) / span);
  downloadSpeed_ = speed;
  // Samples of 1,000,000 bytes at 0 s and 1,400,000 at 4 s give 100,000 bytes per second, which is
  // under 131,072 and so slow.
  isNetworkSlow_ = speed < kSlowNetworkBytesPerSecond;
  changed();
}

std::optional<double> RuntimeComponentBootstrapModel::overallProgress() const {
  if (!totalBytesExpected_ || *totalBytesExpected_ < 1) return std::nullopt;
  double value = std::clamp(static_cast<double>(totalBytesWritten_) / static_cast<double>(*totalBytesExpected_), 0.0, 1.0);
  // After a fallback the bar must not look finished: 95 of 100 bytes gives 0.8, while 50 of 100
  // stays 0.5.
  if (phase_.kase == Case::fellBack) value = std::min(value, kFellBackProgressCap);
  return value;
}

std::string RuntimeComponentBootstrapModel::progressLabel() const {
  if (phase_.kase == Case::fellBack) return {};
  const auto progress = overallProgress();
  // No total size is known yet, so there is no percentage to show.
  if (!progress) return L10n::tr("Checking");
  return ui::ProgressLabels::progressLabel(*progress, totalBytesWritten_, downloadSpeed_);
}

std::optional<std::string> RuntimeComponentBootstrapModel::slowNetworkHint() const {
  if (!isNetworkSlow_) return std::nullopt;
  return L10n::tr("Slow network \u2014 still downloading");
}

// entered shares its text with doneClean, so a run that downloaded something changes from
// "Components updated" to "Components are up to date" when its pause ends.
std::string RuntimeComponentBootstrapModel::title() const {
  switch (phase_.kase) {
    case Case::idle:
    case Case::working: return L10n::tr("Updating components");
    case Case::done: return L10n::tr("Components updated");
    case Case::doneClean:
    case Case::entered: return L10n::tr("Components are up to date");
    case Case::fellBack: return L10n::tr("Some components weren't updated");
    case Case::failed: return L10n::tr("Update check failed");
  }
  return {};
}

std::string RuntimeComponentBootstrapModel::subtitle() const {
  switch (phase_.kase) {
    case Case::idle:
    case Case::working: return L10n::tr("Getting the latest components for this computer.");
    case Case::done: return L10n::tr("This computer now has the latest components.");
    case Case::doneClean:
    case Case::entered: return L10n::tr("This computer already has the latest components.");
    case Case::fellBack:
      return L10n::tr(
          "The download didn't finish, usually because of an unstable network connection. Kelmar will keep using "
          "the current version, so some recent fixes won't apply yet. Check your network and try again.");
    // The text describe() made from the error, already in its final form.
    case Case::failed: return phase_.message;
  }
  return {};
}

}  // namespace kelmar::app
