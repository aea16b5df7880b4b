/*
 * A blocking loop on the caller's thread reads command lines, narrows them to the hosts of one
 * bottle, and lets that list drive the display request, the resource samples and the observations.
 * The previous hosts, ownership answers and sample counter are locals of the loop, so a new call
 * starts from the stored observations alone. Within a pass, observations are merged and saved
 * before the ended callback judges the hosts that went away.
 */
#include "evidence/SteamGameWindowObservationRecorder.h"

#include <algorithm>

#include "platform/IdleInhibitor.h"
#include "steam/SteamProcessMonitor.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "steam/SystemResources.h"
#include "steam/WineProcessScope.h"

namespace kelmar::evidence {

namespace {

class SessionBusDisplaySleepInhibitor final : public DisplaySleepInhibiting {
 public:
  std::optional<std::uint32_t> inhibit(const std::string& application, const std::string& reason) override {
    return inhibitor_.inhibit(application, reason);
  }
  bool uninhibit(std::uint32_t cookie) override { return inhibitor_.uninhibit(cookie); }

 private:
  platform::IdleInhibitor inhibitor_;
};

}  // namespace

std::unique_ptr<DisplaySleepInhibiting> sessionDisplaySleepInhibitor() {
  return std::make_unique<SessionBusDisplaySleepInhibitor>();
}

// The cookie is the whole state, so calling this with true at every sample makes one request, not
// one per sample. It is forgotten whatever `uninhibit` returns, and the next true asks for a new
// one.
void GameDisplaySleepAssertion::setActive(bool active) {
  if (active && !assertionID_) {
    assertionID_ = inhibitor_.inhibit("Kelmar", kName);
  } else if (!active && assertionID_) {
    inhibitor_.uninhibit(*assertionID_);
    assertionID_.reset();
  }
}

namespace SteamGameWindowObservationRecorder {

Observations sampleOnce(const std::vector<HostProcess>& hosts, const Observations& observations, Date now,
                        const std::function<std::optional<std::set<std::int32_t>>()>& windowOwners) {
  if (hosts.empty()) return observations;
  const auto windowed = windowOwners();
  // An unreadable window list must not be merged as an empty set: the hosts would be recorded as
  // windowless and could later be reported as never having drawn.
  if (!windowed) return observations;
  return SteamGameWindowSampler::merge(hosts, *windowed, observations, now);
}

bool gameProcessesDidDisappear(const std::vector<HostProcess>& previous, const std::vector<HostProcess>& current) {
  return !previous.empty() && current.empty();
}

std::vector<HostProcess> hostsThatNeverDrewAWindow(const std::vector<HostProcess>& hosts,
                                                   const Observations& observations) {
  for (const auto& host : hosts) {
    const SteamGameWindowObservation* last = nullptr;
    for (const auto& observation : observations) {
      if (observation.hostProcessID == host.processID && observation.executableName == host.executableName) {
        // The last match wins because `merge` appends new observations, so a reused process ID
        // finds its newer entry.
        last = &observation;
      }
    }
    // One host without an observation, or with a window, empties the whole answer: a windowless
    // helper beside a game that drew is not reported.
    if (!last || last->sawWindow()) return {};
  }
  return hosts;
}

void observeWhileRunning(std::stop_token stop, const std::filesystem::path& bottle, const std::filesystem::path& storeURL,
                         const std::function<void(const std::vector<HostProcess>&)>& onGameProcessesEnded,
                         Sources sources) {
  if (!sources.commandLines) sources.commandLines = steam::SteamProcessMonitor::processCommandLines;
  if (!sources.ownedByBottle)
    sources.ownedByBottle = [bottle](std::int32_t pid) {
      namespace Scope = steam::WineProcessScope;
      return Scope::ownership(pid, bottle, Scope::info(pid)) == Scope::Ownership::owned;
    };
  if (!sources.windowOwners) sources.windowOwners = steam::SteamProcessMonitor::windowOwnerProcessIDsIfAvailable;
  if (!sources.recordResources) sources.recordResources = steam::SystemResourceLog::record;
  async::Clock& clock = sources.clock ? *sources.clock : async::SystemClock::shared();
  // Declared before the assertion, which keeps a reference to it and so must be destroyed first.
  std::unique_ptr<DisplaySleepInhibiting> ownInhibitor;
  if (!sources.inhibitor) ownInhibitor = sessionDisplaySleepInhibitor();
  GameDisplaySleepAssertion assertion(sources.inhibitor ? *sources.inhibitor : *ownInhibitor);

  auto observations = SteamGameWindowObservationStore::load(storeURL);
  std::vector<HostProcess> previous;
  // A process keeps its bottle for life: each is asked once while it runs.
  std::map<std::int32_t, bool> owned;
  int counter = 0;
  while (!stop.stop_requested()) {
    std::vector<HostProcess> hosts;
    // Rebuilt from the processes seen now, so an ID that vanished is forgotten and asked again if
    // it returns.
    std::map<std::int32_t, bool> stillOwned;
    for (auto& host : SteamGameWindowSampler::hostProcesses(sources.commandLines())) {
      const auto known = owned.find(host.processID);
      const bool own = known != owned.end() ? known->second : sources.ownedByBottle(host.processID);
      stillOwned[host.processID] = own;
      if (own) hosts.push_back(std::move(host));
    }
    owned = std::move(stillOwned);
    assertion.setActive(!hosts.empty());
    if (!hosts.empty()) {
      // Samples 0, 15 and 30 record, about 30 seconds apart; the reset below makes the next game
      // record at its first sample.
      if (counter % kResourceSampleEvery == 0) sources.recordResources(clock.now());
      ++counter;
    } else {
      counter = 0;
    }
    const Date now = clock.now();
    auto next = sampleOnce(hosts, observations, now, sources.windowOwners);
    if (next != observations) {
      try {
        SteamGameWindowObservationStore::save(next, storeURL, now);
      } catch (const std::exception&) {
        // Kept in memory; the next changed sample writes the whole list again.
      }
    }
    observations = std::move(next);
    if (sources.sampled) sources.sampled(observations);
    // `previous` holds just the last sample with hosts: if A and B run, then B alone, then none,
    // only B is judged. The callback also runs with an empty list.
    if (gameProcessesDidDisappear(previous, hosts) && onGameProcessesEnded) {
      onGameProcessesEnded(hostsThatNeverDrewAWindow(previous, observations));
    }
    previous = hosts;
    clock.sleep(std::chrono::duration_cast<async::Seconds>(kSampleInterval), stop);
  }
  // A stop during a game ends the loop without the callback, and the assertion has no destructor
  // to withdraw the request.
  assertion.setActive(false);
}

}  // namespace SteamGameWindowObservationRecorder

}  // namespace kelmar::evidence
