#pragma once
// The host of the Direct3D 12 on 7 guard's request folder. While a Steam session runs it
// polls `drive_c/kelmar-input-source/d3d12on7-requests` every 0.1 s, takes up one fresh
// request at a time, has it validated off the main thread, decides from the guard's
// records whether the wrapper is to add the override, remove it or pass, saves an add or
// remove as a pending intent in the bottle's manifest before it answers, and ingests the
// receipts in which the wrapper reports what it did. Whatever goes wrong on this side
// ends in a "pass" answer or in none; a game is never held back.
//
// All instance state lives on the main thread (async::mainThread()).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launch/D3D12On7Guard.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "launch/RequestFolder.h"

namespace kelmar::launch {

class D3D12On7GuardService {
 public:
  // A request is live while 0 s <= now - its creation date < this.
  static constexpr std::chrono::seconds kLiveWindow{10};
  // `.req`, `.tmp` and `.ack` files whose creation date lies this far from now, in
  // either direction, belong to no wrapper that still waits: the host deletes them.
  static constexpr std::chrono::seconds kStaleAge{30};
  static constexpr std::chrono::milliseconds kPollInterval{100};
  static constexpr std::size_t kMaximumHandled = 4096;
  static constexpr std::uint64_t kMaximumReceiptBytes = 160;

  // What the service uses of the world, so tests can hold it still.
  struct Dependencies {
    // The wall clock that request ages are measured against.
    std::function<std::chrono::system_clock::time_point()> now;
    // The pinned digest the decision compares with.
    std::string pinned;
    // Validation of one request (validate() below by default); runs off the main thread.
    std::function<bool(const D3D12On7Guard::Request&, const std::filesystem::path& prefix,
                       const std::optional<D3D12On7Guard::Entry>& entry)>
        validate;
    static Dependencies standard();
  };

  static D3D12On7GuardService& shared();
  explicit D3D12On7GuardService(Dependencies dependencies);
  ~D3D12On7GuardService();
  D3D12On7GuardService(const D3D12On7GuardService&) = delete;
  D3D12On7GuardService& operator=(const D3D12On7GuardService&) = delete;

  // Main thread. Stops, then readies the service for the session's bottle: false without
  // a known Wine program or when the runtime lacks the guard's marker (nothing logged),
  // and false with the failure "Prepare D3D12on7 guard" logged when the wrapper cannot be
  // installed, the folder cannot be made or checked, or the manifest cannot be read.
  bool activate(const SteamSessionLaunchContext& grant);
  // Main thread. Ends the activation: polling and any decision in flight are dropped.
  void stop();
  // Main thread. Starts the 0.1 s polling after a successful activation; again: nothing.
  void startReceiving();

  bool isActive() const { return session_ != 0; }
  bool isReceiving() const { return receiving_; }
  bool isDeciding() const { return deciding_; }
  // One polling step, for tests that drive the service themselves (main thread).
  void pollOnce();

  // <prefix>/drive_c/kelmar-input-source/d3d12on7-requests
  static std::filesystem::path directory(const std::filesystem::path& prefix);
  // The wrapper folder passes the local directory check and the requests folder is a
  // directory, not a link, whose resolved path is the resolved wrapper folder's
  // `d3d12on7-requests`. Throws D3D12On7Guard::Failure::unsafePath, or the check's or
  // the file system's error.
  static void requireDirectory(const std::filesystem::path& prefix);
  // Writes `<nonce>.ack` (token, nonce, action word) atomically, unless the request is no
  // longer live or an answer already exists; logs the answer. Whether it was written.
  // Throws when the folder check or the write fails.
  bool reply(D3D12On7Guard::Action action, const D3D12On7Guard::Request& request, const std::filesystem::path& file,
             const std::filesystem::path& prefix, std::string_view token) const;
  // Consumes the folder's `.done` receipts into the manifest (`files`: a listing made
  // already; absent: the folder is listed here). A receipt that cannot be read, or one
  // that cannot be deleted, is moved out of the folder into the prefix's
  // `.kelmar-d3d12on7-set-aside` (deleted when it cannot be moved, skipped when neither
  // works) and logged; its entry stays unconfirmed. Throws when the folder is unsafe or
  // cannot be listed, or the manifest cannot be read or saved; one bad receipt never.
  static void ingestReceipts(const std::filesystem::path& prefix,
                             const std::optional<std::vector<std::filesystem::path>>& files = std::nullopt);

  // The text of a request or receipt file written by the wrapper: absent unless the path
  // is a regular file (a link is never followed) of at most `maximum` bytes whose bytes
  // are valid UTF-8. Opened without blocking, so a pipe planted under the name cannot
  // stall a host. The launch-prepare host reads its files with it too.
  static std::optional<std::string> safeRead(const std::filesystem::path& file, std::uint64_t maximum);
  // Whether `file` is a live request at `now`.
  static bool isLive(const std::filesystem::path& file, std::chrono::system_clock::time_point now);
  bool isLive(const std::filesystem::path& file) const { return isLive(file, dependencies_.now()); }

  // Whether the guard may act on the request at all (off the main thread; never throws).
  static bool validate(const D3D12On7Guard::Request& request, const std::filesystem::path& prefix,
                       const std::optional<D3D12On7Guard::Entry>& entry, std::string_view pinned);
  // No process of the bottle runs a program from `folder` or below it.
  static bool directoryIsIdle(const std::filesystem::path& folder, const std::filesystem::path& prefix);

 private:
  struct Receiver {
    std::filesystem::path prefix;
    std::string token;
    std::uint64_t session = 0;
  };
  struct Taken;

  void poll(const Receiver& receiver);
  void decide(std::shared_ptr<Taken> taken, bool valid);
  void answerPass(const Taken& taken) const;
  // The entry waits for the receipt of an "add" this activation answered less than the
  // stale age ago: its wrapper may still be adding the value.
  bool addInFlight(const D3D12On7Guard::Entry& entry) const;
  void scheduleNextPoll(std::uint64_t session);

  Dependencies dependencies_;
  std::uint64_t session_ = 0;  // 0 while stopped
  std::uint64_t nextSession_ = 0;
  bool receiving_ = false;
  bool deciding_ = false;
  std::set<std::string> handled_;
  std::map<std::string, std::chrono::system_clock::time_point> answeredAdds_;  // by nonce
  RequestFolder::UnusableFiles unusable_;
  std::optional<Receiver> receiver_;
  // Held weakly by the posted jobs: a job whose service is gone does nothing.
  std::shared_ptr<D3D12On7GuardService*> self_;
};

}  // namespace kelmar::launch
