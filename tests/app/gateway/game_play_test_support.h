#pragma once
// What the Play flow's tests share: a blocking call run on a worker while the test's
// thread serves the main thread, and the record of the phases a coordinator shows.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <vector>

#include "async/MainThread.h"
#include "app/gateway/GamePlayCoordinator.h"
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway::testing {

// Runs `body` on a worker while this (the main) thread serves the main-thread steps it
// waits for; the error it threw, if any.
inline std::exception_ptr callOnWorker(const std::function<void()>& body,
                                       std::chrono::milliseconds limit = std::chrono::minutes(4)) {
  auto done = std::async(std::launch::async, body);
  EXPECT_TRUE(kelmar::testing::testMainThread().runUntil(
      [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limit));
  try {
    done.get();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Every phase the coordinator shows, in order, repeats left out.
struct PhaseRecord {
  explicit PhaseRecord(GamePlayCoordinator& coordinator)
      : token(coordinator.observe([this, &coordinator] {
          if (seen.empty() || seen.back() != coordinator.phase()) seen.push_back(coordinator.phase());
        })) {}
  std::vector<ui::GamePlayPhase> seen;
  platform::NotificationCenter::Token token;
};

}  // namespace kelmar::app::gateway::testing
