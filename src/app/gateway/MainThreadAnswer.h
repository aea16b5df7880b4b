#pragma once
// A worker's main-thread step: the question runs on the main thread and the worker
// waits for its answer. Once the main thread is gone (the quit's teardown) a question
// not yet begun ends the wait with async::MainThreadGone, never answered.
#include <optional>
#include <type_traits>
#include <utility>

#include "async/MainThread.h"

namespace kelmar::app::gateway {

template <class Question>
auto answeredOnMainThread(Question question) -> std::invoke_result_t<Question&> {
  using Answer = std::invoke_result_t<Question&>;
  if constexpr (std::is_void_v<Answer>) {
    async::askMainThread([&question] { question(); });
  } else {
    // Written only while this thread waits: the question runs whole or not at all.
    std::optional<Answer> answer;
    async::askMainThread([&question, &answer] { answer.emplace(question()); });
    return std::move(*answer);
  }
}

}  // namespace kelmar::app::gateway
