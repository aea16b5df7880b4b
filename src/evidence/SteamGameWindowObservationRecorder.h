#pragma once
// While the managed Steam session runs: every 2 seconds, the game host processes of the
// session's bottle among the user's processes (another Wine prefix may run a program of
// the same name), which of them own an on-screen window (kept in
// `window-observations.json`), the display kept awake while any exists, a system
// resource sample every 15th such sample, and, when the last one has gone, the hosts
// that never drew a window handed to a callback.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "async/Clock.h"
#include "evidence/SteamGameWindowObservation.h"

namespace kelmar::evidence {

// The screen saver requests the recorder makes; the platform's idle inhibitor in the
// application, a stand-in in tests.
class DisplaySleepInhibiting {
 public:
  virtual ~DisplaySleepInhibiting() = default;
  virtual std::optional<std::uint32_t> inhibit(const std::string& application, const std::string& reason) = 0;
  virtual bool uninhibit(std::uint32_t cookie) = 0;
};

// Over the session bus's screen saver, one connection for the inhibitor's life.
std::unique_ptr<DisplaySleepInhibiting> sessionDisplaySleepInhibitor();

// The display-sleep request held while games run.
class GameDisplaySleepAssertion {
 public:
  static constexpr const char* kName = "Kelmar game running";

  explicit GameDisplaySleepAssertion(DisplaySleepInhibiting& inhibitor) : inhibitor_(inhibitor) {}
  // true makes a request when none is held (a refused one is retried at the next call);
  // false withdraws a held one.
  void setActive(bool active);

 private:
  DisplaySleepInhibiting& inhibitor_;
  std::optional<std::uint32_t> assertionID_;
};

namespace SteamGameWindowObservationRecorder {

using Date = std::chrono::system_clock::time_point;
using HostProcess = SteamGameWindowSampler::HostProcess;
using Observations = std::vector<SteamGameWindowObservation>;

inline constexpr std::chrono::seconds kSampleInterval{2};
inline constexpr int kResourceSampleEvery = 15;

// Where the loop looks; each defaults to the system's own.
struct Sources {
  std::function<std::map<std::int32_t, std::string>()> commandLines;
  // Whether a host process belongs to the watched bottle; by default the Wine process
  // scope's answer, asked once per process, and only `owned` counts.
  std::function<bool(std::int32_t pid)> ownedByBottle;
  // Owners of on-screen windows; absent when the window list cannot be read.
  std::function<std::optional<std::set<std::int32_t>>()> windowOwners;
  std::function<void(Date)> recordResources;
  async::Clock* clock = nullptr;
  DisplaySleepInhibiting* inhibitor = nullptr;
  // Called after each sample's observations were saved (or left unchanged); tests wait
  // on it.
  std::function<void(const Observations&)> sampled;
};

// The list unchanged without hosts or when the window list cannot be read; else the
// sample merged into it.
Observations sampleOnce(const std::vector<HostProcess>& hosts, const Observations& observations, Date now,
                        const std::function<std::optional<std::set<std::int32_t>>()>& windowOwners);
bool gameProcessesDidDisappear(const std::vector<HostProcess>& previous, const std::vector<HostProcess>& current);
// All the hosts when each was observed and none ever showed a window; else none.
std::vector<HostProcess> hostsThatNeverDrewAWindow(const std::vector<HostProcess>& hosts,
                                                   const Observations& observations);

// Watches the game hosts of the bottle at `bottle` until `stop` is requested, then
// releases the display and returns. The callback runs on the caller's thread, between
// samples.
void observeWhileRunning(std::stop_token stop, const std::filesystem::path& bottle, const std::filesystem::path& storeURL,
                         const std::function<void(const std::vector<HostProcess>&)>& onGameProcessesEnded,
                         Sources sources = {});

}  // namespace SteamGameWindowObservationRecorder

}  // namespace kelmar::evidence
