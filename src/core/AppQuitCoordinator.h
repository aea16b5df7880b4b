#pragma once
// Quit sequencing: every quit request of the application waits for one settle step
// (the signed-in gateway's hook, else a look at whether Steam still runs in the Steam
// bottle) and all of them get its outcome. Confined to the main thread
// (async::mainThread()).
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kelmar::core {

// Whether Steam still runs in a bottle, for the parts that only need a yes or no (the
// quit fallback and the self-update driver). The process watch installs the scan.
namespace SteamBottleProcesses {

// Blocking; true when any Steam process of the bottle at `prefixRoot` runs. Must not
// throw; runs on a worker thread.
using Probe = std::function<bool(const std::filesystem::path& prefixRoot)>;

// Installs the scan (the process watch does this at start-up; empty removes it).
void setProbe(Probe probe);

// The installed scan's answer. Without a scan nobody can say that Steam is stopped, so
// the answer is true ("may still run"), which keeps the callers on their careful path.
bool anyRunning(const std::filesystem::path& prefixRoot);

// The Steam bottle (BottleManager::steamBottleURL(), from the Steam preset).
std::filesystem::path steamPrefixRoot();

// Main thread, asynchronous: anyRunning() on a worker of utility priority; the answer
// comes back on the main thread.
void check(const std::filesystem::path& prefixRoot, std::function<void(bool running)> completion);

}  // namespace SteamBottleProcesses

class AppQuitCoordinator {
 public:
  enum class Outcome { settled, unsettled };

  using Reply = std::function<void(Outcome)>;
  // The gateway's settle step: started on the main thread, answers once on the main
  // thread with an outcome, or absent when the gateway no longer exists.
  using SettleHook = std::function<void(std::function<void(std::optional<Outcome>)> done)>;
  // The step used without a hook (or when the hook answers absent).
  using Fallback = std::function<void(std::function<void(Outcome)> done)>;

  // The process-wide coordinator, made on first use with the Steam-bottle fallback.
  static AppQuitCoordinator& shared();

  // A coordinator must outlive its settle step.
  explicit AppQuitCoordinator(Fallback fallback = steamBottleFallback());
  AppQuitCoordinator(const AppQuitCoordinator&) = delete;
  AppQuitCoordinator& operator=(const AppQuitCoordinator&) = delete;

  // Settled when no Steam process runs in the Steam bottle, unsettled otherwise. Only
  // reports; stops nothing.
  static Fallback steamBottleFallback();

  // Main thread. Answers at once (inside this call) when the outcome is known;
  // otherwise queues the reply, starting the settle step on the first request.
  void beginQuit(Reply reply);

  // Set by the gateway model when it is created, replacing any earlier hook.
  SettleHook settleSession;

  // True from the first quit request on; never cleared. Any thread may ask (the link
  // socket's thread turns later starts away with it, without waiting for a busy main
  // thread).
  bool isQuitting() const { return isQuitting_.load(); }

 private:
  void runSettleStep();
  void runFallback();
  void decide(Outcome outcome);

  Fallback fallback_;
  std::vector<Reply> pendingReplies_;
  std::atomic<bool> isQuitting_{false};
  std::optional<Outcome> outcome_;
};

// "settled" or "unsettled", the names the application logs.
std::string_view name(AppQuitCoordinator::Outcome outcome);

}  // namespace kelmar::core
