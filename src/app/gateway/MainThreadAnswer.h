#pragma once
// A worker's main-thread step: the question runs on the main thread and the worker
// waits for its answer. Only for a worker: the main thread never waits for the worker
// that asks.
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "async/MainThread.h"

namespace kelmar::app::gateway {

template <class Question>
auto answeredOnMainThread(Question question) -> std::invoke_result_t<Question&> {
  using Answer = std::invoke_result_t<Question&>;
  auto answer = std::make_shared<std::promise<Answer>>();
  auto future = answer->get_future();
  async::mainThread().post([answer, question = std::move(question)]() mutable {
    if constexpr (std::is_void_v<Answer>) {
      question();
      answer->set_value();
    } else {
      answer->set_value(question());
    }
  });
  return future.get();
}

}  // namespace kelmar::app::gateway
