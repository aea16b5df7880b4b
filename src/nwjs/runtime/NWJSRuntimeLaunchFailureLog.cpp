/*
 * Keeps three bounded in-memory lists of launch outcomes and turns their records into JSON and
 * back. Writers check the codes first and then append under one shared mutex; readers take the
 * same mutex and return copies, so a result stays valid while later launches are recorded.
 * NWJSRuntimeLaunchFailure stands apart from the lists: encoding or decoding it neither reads nor
 * changes them.
 */
#include "nwjs/runtime/NWJSRuntimeLaunchFailureLog.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "base/Json.h"

namespace kelmar::nwjs {

namespace NWJSRuntimeLaunchFailureLog {

namespace {

// One mutex guards all three deques. The helpers append and window do not lock, so their caller
// must already hold it.
struct Lists {
  std::mutex lock;
  std::deque<Entry> recorded;
  std::deque<Entry> passed;
  std::deque<Activation> activations;
};

Lists& lists() {
  // Initialisation of a local static is thread-safe, so the first callers may race here.
  static Lists* state = new Lists();  // outlives every static that might record at exit
  return *state;
}

template <class T>
void append(std::deque<T>& list, const T& value) {
  // Trimming follows the push, so a 21st value is added and the oldest one leaves. The order is
  // that of recording, whatever dates the values carry.
  list.push_back(value);
  while (list.size() > kCapacity) list.pop_front();
}

// An absent detail passes, but a present and empty one fails, because isCode refuses empty text.
bool codesValid(const Entry& entry) { return isCode(entry.reason) && (!entry.detail || isCode(*entry.detail)); }

std::vector<Entry> window(const std::deque<Entry>& list, LaunchDate since, LaunchDate until) {
  std::vector<Entry> kept;
  for (const auto& entry : list) {
    // An overlap test, not containment: an entry from 10:00 to 10:05 is kept for a window from
    // 10:05 to 10:10, and so is one that began before the window and ended after it.
    if (entry.startedAt <= until && entry.endedAt >= since) kept.push_back(entry);
  }
  return kept;
}

Json::json entryObject(const Entry& entry) {
  Json::json object = Json::json::object();
  object["steamAppID"] = entry.steamAppID;
  object["startedAt"] = Json::encodeDateISO(entry.startedAt, true);
  object["endedAt"] = Json::encodeDateISO(entry.endedAt, true);
  object["reason"] = entry.reason;
  Json::setOptional(object, "detail", entry.detail);
  return object;
}

}  // namespace

bool isCode(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  // Explicit ranges keep the test independent of the locale. Capitals, hyphens, spaces and the
  // bytes of non-ASCII letters all fail, so "duplicate_launch" passes and "Duplicate-launch" does
  // not.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// The failure list takes the same codes as every other list. A reason with a digit used
// to be dropped here although the same reason was still broadcast, so the user saw a
// failure that diagnostics never showed.
void record(const Entry& entry) {
  // Checked before the append, so a dropped entry never pushes an older one out of the full list.
  if (!codesValid(entry)) return;
  auto& state = lists();
  std::lock_guard guard(state.lock);
  append(state.recorded, entry);
}

void recordDuplicate(std::uint64_t appID, LaunchDate startedAt) {
  // Goes through record and so meets the same code check and capacity. It must not be called with
  // the lock held, since record takes it and std::mutex is not recursive.
  record(Entry{appID, startedAt, std::chrono::system_clock::now(), "duplicate_launch", std::nullopt});
}

void recordPass(const Entry& entry) {
  if (!codesValid(entry)) return;
  auto& state = lists();
  std::lock_guard guard(state.lock);
  append(state.passed, entry);
}

void recordActivation(const Activation& activation) {
  // An activation without a reason is accepted whatever its enabled flag says.
  if (activation.unavailableReason && !isCode(*activation.unavailableReason)) return;
  auto& state = lists();
  std::lock_guard guard(state.lock);
  append(state.activations, activation);
}

std::vector<Entry> entries(LaunchDate since, LaunchDate until) {
  auto& state = lists();
  std::lock_guard guard(state.lock);
  return window(state.recorded, since, until);
}

std::vector<Entry> passEntries(LaunchDate since, LaunchDate until) {
  auto& state = lists();
  std::lock_guard guard(state.lock);
  return window(state.passed, since, until);
}

std::optional<Activation> activation(LaunchDate time) {
  auto& state = lists();
  std::lock_guard guard(state.lock);
  // Walks back from the latest recorded activation and stops at the first one not after the given
  // time. With activations at 9:00 and 11:00, a query for 10:00 passes over the second and returns
  // the first; a query for 8:00 finds none.
  for (auto it = state.activations.rbegin(); it != state.activations.rend(); ++it) {
    if (it->activatedAt <= time) return *it;
  }
  return std::nullopt;
}

std::string encode(const Entry& entry) { return Json::write(entryObject(entry)); }

std::string encode(const Activation& activation) {
  Json::json object = Json::json::object();
  object["activatedAt"] = Json::encodeDateISO(activation.activatedAt, true);
  object["enabled"] = activation.enabled;
  Json::setOptional(object, "unavailableReason", activation.unavailableReason);
  return Json::write(object);
}

Entry decodeEntry(std::string_view text) {
  // The reason and detail are taken as they are; the code rule is applied by record and
  // recordPass, not here.
  const Json::json object = Json::parse(text);
  Entry entry;
  entry.steamAppID = Json::required<std::uint64_t>(object, "steamAppID");
  entry.startedAt = Json::requiredDateISO(object, "startedAt");
  entry.endedAt = Json::requiredDateISO(object, "endedAt");
  entry.reason = Json::required<std::string>(object, "reason");
  entry.detail = Json::optional<std::string>(object, "detail");
  return entry;
}

Activation decodeActivation(std::string_view text) {
  const Json::json object = Json::parse(text);
  Activation activation;
  activation.activatedAt = Json::requiredDateISO(object, "activatedAt");
  activation.enabled = Json::required<bool>(object, "enabled");
  activation.unavailableReason = Json::optional<std::string>(object, "unavailableReason");
  return activation;
}

}  // namespace NWJSRuntimeLaunchFailureLog

std::string NWJSRuntimeLaunchFailure::encode() const {
  Json::json object = Json::json::object();
  object["appID"] = appID;
  object["attemptID"] = attemptID;
  object["serviceSessionID"] = serviceSessionID;
  object["startedAt"] = Json::encodeDateISO(startedAt, true);
  object["endedAt"] = Json::encodeDateISO(endedAt, true);
  object["reason"] = reason;
  return Json::write(object, Json::WriteOptions{});
}

std::optional<NWJSRuntimeLaunchFailure> NWJSRuntimeLaunchFailure::decode(std::string_view text) {
  // A parse error or a missing key ends in an empty result rather than an exception, and a
  // half-filled record is discarded with it. This differs from decodeEntry and decodeActivation,
  // which let the exception through.
  try {
    const Json::json object = Json::parse(text);
    NWJSRuntimeLaunchFailure failure;
    failure.appID = Json::required<std::uint64_t>(object, "appID");
    failure.attemptID = Json::required<std::string>(object, "attemptID");
    failure.serviceSessionID = Json::required<std::string>(object, "serviceSessionID");
    failure.startedAt = Json::requiredDateISO(object, "startedAt");
    failure.endedAt = Json::requiredDateISO(object, "endedAt");
    failure.reason = Json::required<std::string>(object, "reason");
    return failure;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kelmar::nwjs
