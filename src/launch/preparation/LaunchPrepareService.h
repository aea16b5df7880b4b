#pragma once
// The application's host of the `launch-requests` folder. While Steam runs, the Wine
// runtime puts the launch wrapper in front of every process start of the bottle; the
// wrapper asks here whether the game's folder must first be routed to another
// graphics backend. The service takes one request at a time, marks it seen, lets the
// decision work out the answer off the main thread (waiting up to 60 s from the
// request's creation for Steam to finish with the game's files and for its plan),
// answers "routes", "pass" or "defer", and settles the wrapper's receipt into the
// route state and the launch records.
//
// Instance state lives on the main thread (async::mainThread()); the decisions and
// settlements run as jobs of the Steam launch preparation queue, so a route change
// never overlaps a Steam launch preparation or another route change.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "launch/GraphicsRoutePublisher.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "launch/LaunchPrepare.h"
#include "launch/RequestFolder.h"

namespace kelmar::baseline {
class SteamBaselineRuntime;
}
namespace kelmar::library {
struct SteamInstalledGame;
}
namespace kelmar::recipes {
struct CompatibilityRecipe;
}
namespace kelmar::webview2 {
struct WebView2RuntimeStatus;
}
namespace kelmar::steam::WineProcessScope {
struct Info;
enum class Ownership;
}  // namespace kelmar::steam::WineProcessScope

namespace kelmar::launch {

class LaunchPrepareService : public std::enable_shared_from_this<LaunchPrepareService> {
 public:
  using Clock = std::chrono::system_clock;
  using Date = Clock::time_point;
  using Plan = graphics::plans::GraphicsBackendPlan;
  using Route = graphics::wiring::GraphicsBackendRouting::Route;
  using Inventory = std::vector<library::SteamInstalledGame>;
  using RuntimeRef = std::shared_ptr<const baseline::SteamBaselineRuntime>;

  // The runtime markers: the loader runs the launch-prepare mode, and cancels a start
  // that the mode answers with 1223.
  static constexpr std::string_view kMarker = "KELMAR_LAUNCH_PREPARE_V1";
  static constexpr std::string_view kCancelMarker = "KELMAR_LAUNCH_PREPARE_CANCEL_V1";

  // Timings of the exchange.
  static constexpr std::chrono::milliseconds kPollInterval{100};
  static constexpr std::chrono::seconds kIntakeAge{70};     // a request older than this is never taken
  static constexpr std::chrono::seconds kStaleAge{140};     // exchange files older than this are deleted
  static constexpr std::chrono::seconds kDecisionWindow{60};
  static constexpr std::chrono::seconds kInUseCheckAge{68};
  static constexpr std::size_t kMaximumHandled = 4096;
  static constexpr std::uint64_t kMaximumReceiptBytes = 256;

  // A host preparation operation: prepares something for the game's start and says
  // whether it did. Called from any thread; it must end promptly once `stop` is asked.
  using Preparer = std::function<bool(const Plan& plan, std::stop_token stop)>;

  // The app IDs whose WebView2 host preparation was attempted in this activation.
  class HostAttempts {
   public:
    // Whether the app ID was new (and is now listed).
    bool insert(std::uint64_t appID);
    bool contains(std::uint64_t appID) const;

   private:
    mutable std::mutex mutex_;
    std::set<std::uint64_t> appIDs_;
  };

  // ---- route inputs and the answer's route part

  struct Former {
    std::string path;       // Unix
    std::string directory;  // its Windows form
    bool operator==(const Former&) const = default;
  };
  struct RouteInputs {
    std::vector<Route> confirmed;
    std::vector<Route> table;
    GraphicsRoutePublisher::Directories directories;
    LaunchPrepare::Target target;
    std::string path;
    std::string directory;
    std::vector<Former> former;
    bool operator==(const RouteInputs&) const = default;
  };
  struct PlannedRoute {
    std::vector<Route> next;
    GraphicsRoutePublisher::Directories directories;
    LaunchPrepare::Target target;
    std::string path;
    std::string directory;
    std::vector<std::string> formerPaths;
  };
  struct DirectoryUse {
    enum class Kind { inUse, unknown, free };
    Kind kind = Kind::free;
    std::string text;  // inUse: "pid=<pid> <command>"; unknown: the reason
    static DirectoryUse inUse(std::string text) { return {Kind::inUse, std::move(text)}; }
    static DirectoryUse unknown(std::string text) { return {Kind::unknown, std::move(text)}; }
    static DirectoryUse free() { return {Kind::free, {}}; }
    bool operator==(const DirectoryUse&) const = default;
  };
  struct ProcessRow {
    std::int32_t pid = 0;
    std::string command;
  };
  using DirectoryUseCheck = std::function<DirectoryUse(const std::filesystem::path& directory,
                                                       const std::filesystem::path& prefix)>;
  using ProcessInfo = std::function<std::optional<steam::WineProcessScope::Info>(std::int32_t pid)>;
  using ProcessOwnership = std::function<steam::WineProcessScope::Ownership(
      std::int32_t pid, const std::optional<steam::WineProcessScope::Info>& info)>;

  // Whether a running Wine program of the bottle (the wrapper itself aside) runs a
  // program inside `directory`. `rows` absent: the process list is unavailable.
  static DirectoryUse directoryUse(const std::filesystem::path& directory, const std::filesystem::path& prefix,
                                   const std::optional<std::vector<ProcessRow>>& rows, const ProcessInfo& info,
                                   const ProcessOwnership& ownership = {});
  // The same over a fresh snapshot of the process table.
  static DirectoryUse directoryUse(const std::filesystem::path& directory, const std::filesystem::path& prefix);

  // What a table for this game's start is built from; absent when none can be proposed
  // (no confirmed table, a table pending or awaiting its receipt, no intent, no install
  // root, a game declined this session, or an unmappable install root).
  static std::optional<RouteInputs> routeInputs(const Plan& plan, const GraphicsRoutePublisher::State& state,
                                                const Inventory& inventory, const std::filesystem::path& prefix,
                                                bool plainDXMT, const std::filesystem::path& plansURL);

  // The route part of the answer: `routes` with the intent recorded in the route state
  // first, or `pass`. Never throws.
  static LaunchPrepare::Answer answer(const Plan& plan, const LaunchPrepare::Request& request,
                                      const std::filesystem::path& prefix, Date received, const Inventory& inventory,
                                      const baseline::SteamBaselineRuntime* runtime,
                                      const std::filesystem::path& storeURL, const std::filesystem::path& plansURL,
                                      const DirectoryUseCheck& directoryUse = {});

  // ---- host preparers (never throw, write nothing themselves)

  // Runs `prepare` against `budget`; false when the budget ran out first. Returns only
  // once the operation has ended.
  static bool race(const Preparer& prepare, const Plan& plan, std::chrono::duration<double> budget);

  static bool prepareWebView2Host(const Plan& plan, std::string_view executable, std::string_view gameDirectory,
                                  const std::filesystem::path& prefix, std::chrono::duration<double> budget,
                                  const std::function<webview2::WebView2RuntimeStatus()>& runtime,
                                  const Preparer& prepare, HostAttempts& attempts);
  static void prepareWineMetalGLExecutables(const Plan& plan, const std::filesystem::path& prefix,
                                            std::chrono::duration<double> budget, const Preparer& prepare);
  using RecipeLoader =
      std::function<std::optional<std::vector<recipes::CompatibilityRecipe>>(const Inventory& inventory)>;
  static void prepareRecipeNativeFiles(const Plan& plan, const Inventory& inventory,
                                       const std::filesystem::path& prefix, std::chrono::duration<double> budget,
                                       const Preparer& prepare, const RecipeLoader& loadRecipes = {});

  // ---- the decision

  // What the decision reads from the rest of the system; `standard()` holds the real
  // ones. A test or benchmark replaces single members.
  struct DecisionServices {
    std::function<RuntimeRef()> runtime;
    std::function<Inventory(const std::filesystem::path& prefix)> scan;  // may throw
    // The plans of the given games, refreshed and saved; may throw.
    std::function<std::vector<Plan>(const Inventory& games, const baseline::SteamBaselineRuntime* runtime, Date now)>
        plans;
    // Starts the background build of one game's plan; never waits for it.
    std::function<void(const library::SteamInstalledGame& game, const RuntimeRef& runtime)> refreshPlan;
    std::function<std::optional<std::string>()> offeredWebView2Version;
    std::function<webview2::WebView2RuntimeStatus(const std::filesystem::path& prefix)> webView2Status;
    // Whether the WebView2 runtime must be installed or updated before the host runs.
    std::function<bool(const webview2::WebView2RuntimeStatus& status, const std::string& offered)> wantsInstall;
    std::function<LaunchPrepare::Answer(const Plan&, const LaunchPrepare::Request&, const std::filesystem::path& prefix,
                                        Date received, const Inventory&, const baseline::SteamBaselineRuntime*)>
        routeAnswer;
    RecipeLoader nativeFileRecipes;
    std::function<Date()> now;
    // Waits `duration` unless `stop` is asked first.
    std::function<void(std::chrono::milliseconds duration, std::stop_token stop)> wait;

    static DecisionServices standard();
  };

  // Where the standard services read the WebView2 runtime version the component feed
  // offers now (the component store sits above this folder; the application installs
  // it at start). Any thread.
  static void installOfferedWebView2Version(std::function<std::optional<std::string>()> source);

  struct Decision {
    LaunchPrepare::Answer answer;
    std::optional<Plan> plan;
  };
  struct Preparers {
    Preparer host;
    Preparer wineMetalGL;
    Preparer nativeFiles;
  };

  // The answer to one request, and the plan it was decided with. Never throws; every
  // failure is `pass`.
  static Decision decide(const LaunchPrepare::Request& request, const std::filesystem::path& prefix, Date received,
                         bool canDefer, const Preparers& preparers, const std::shared_ptr<HostAttempts>& hostAttempts,
                         std::stop_token stop, const DecisionServices& services = DecisionServices::standard());

  // ---- settlement

  struct SettlementPaths {
    std::filesystem::path storeURL;
    std::filesystem::path launchesURL;
    std::filesystem::path plansURL;
    static SettlementPaths standard();
  };
  // Turns a receipt's outcome into the route state (and, for a written table, launch
  // records). Never throws.
  static void settle(const std::string& nonce, LaunchPrepare::Outcome outcome, const std::optional<Plan>& plan,
                     std::optional<Date> effectiveAt, const std::filesystem::path& prefix, const SettlementPaths& paths);

  // ---- the service

  static LaunchPrepareService& shared();
  // A service of its own, for tests; `decisions` replaces what the decision reads.
  static std::shared_ptr<LaunchPrepareService> make(DecisionServices decisions = DecisionServices::standard(),
                                                    SettlementPaths paths = SettlementPaths::standard());

  // <prefix>/drive_c/kelmar-input-source/launch-requests
  static std::filesystem::path directory(const std::filesystem::path& prefix);
  // Throws unless the folder is the bottle's own, a real directory and no link.
  static void requireDirectory(const std::filesystem::path& prefix);
  static bool supports(const std::filesystem::path& runtimeBinary, std::string_view marker);
  static std::optional<std::uint64_t> endedLaunch(std::optional<std::uint64_t> appID, LaunchPrepare::Outcome outcome);

  // Main thread only.
  bool activate(const SteamSessionLaunchContext& grant);
  void startReceiving();
  void stop();
  bool isReceiving() const { return receiving_ && receiver_.has_value(); }
  bool sessionCanCancel() const { return receiver_ ? receiver_->canDefer : false; }
  bool isDeciding() const { return work_ != nullptr; }
  // Settlement jobs handed to the queue and not yet ended (any thread).
  std::uint64_t settlementsInFlight() const { return settlements_->load(); }
  // Decisions whose thread has not ended (any thread). A stop drops a decision's answer
  // at once, but its thread runs on to its next wait and still calls the decision
  // services and preparers it was given: whoever owns what they reach keeps it until
  // this is 0.
  std::uint64_t decisionsInFlight() const { return decisionThreads_->load(); }

  std::function<void(std::uint64_t appID)> onDeferred;
  Preparer hostPreparer;
  Preparer wineMetalGLPreparer;
  Preparer nativeFilePreparer;

  // One poll pass, as the polling loop runs it (tests call it directly).
  void pollOnce();

  // Answers, for tests. Main thread only.
  const std::set<std::string>& handled() const { return handled_; }
  std::size_t decidedCount() const { return decided_.size(); }
  std::size_t deferredCount() const { return deferredRequests_.size(); }

  // Writes the acknowledgement unless the request is 70 s old or gone or an answer is
  // already there; whether it was written. An answer that cannot be encoded is written as
  // "pass". Throws the folder check's and the write's errors (and invalidArguments when
  // not even "pass" can be, for a token or nonce the wrapper never sends).
  static bool reply(const LaunchPrepare::Answer& answer, const std::filesystem::path& requestURL,
                    const std::string& nonce, const std::filesystem::path& prefix, const std::string& token,
                    Date received, Date now = Clock::now());

  explicit LaunchPrepareService(DecisionServices decisions, SettlementPaths paths);

 private:
  struct Receiver {
    std::filesystem::path prefix;
    std::string token;
    std::string session;
    bool canDefer = false;
  };
  struct Decided {
    Plan plan;
    Date effectiveAt;
  };
  struct Work {
    std::stop_source stop;
  };

  void poll(const std::filesystem::path& prefix, const std::string& token, const std::string& session,
            bool canDefer);
  void ingest(const std::filesystem::path& receipt, const std::filesystem::path& prefix, const std::string& token);
  void schedulePoll(std::uint64_t loop);
  void finishDecision(const std::shared_ptr<Work>& work, const std::string& session, const LaunchPrepare::Request& request,
                      const std::string& nonce, const std::filesystem::path& requestURL,
                      const std::filesystem::path& prefix, const std::string& token, Date received, Decision decision);

  DecisionServices decisions_;
  SettlementPaths paths_;
  std::optional<Receiver> receiver_;
  bool receiving_ = false;
  std::uint64_t loop_ = 0;  // the polling loop's generation; stop() ends a loop by changing it
  std::shared_ptr<Work> work_;
  std::set<std::string> handled_;
  RequestFolder::UnusableFiles unusable_;
  std::map<std::string, Decided> decided_;
  std::map<std::string, std::uint64_t> deferredRequests_;
  std::shared_ptr<HostAttempts> hostAttempts_ = std::make_shared<HostAttempts>();
  std::shared_ptr<std::atomic<std::uint64_t>> settlements_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> decisionThreads_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace kelmar::launch
