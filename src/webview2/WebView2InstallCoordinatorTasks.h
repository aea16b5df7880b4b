#pragma once
// Inside the install coordinator: the hop back to the main thread that every answer of
// the environment takes, and the install sequence's entry. Not for other callers.
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "async/MainThread.h"
#include "webview2/WebView2InstallCoordinator.h"

namespace kelmar::webview2 {
namespace detail {

// A completion that runs `body` on the main thread, and only while the coordinator
// still exists.
template <class Body>
auto onMain(std::weak_ptr<WebView2InstallCoordinator> weak, Body body) {
  return [weak = std::move(weak), body = std::move(body)](auto... args) {
    async::mainThread().post([weak, body, arguments = std::make_tuple(std::move(args)...)]() mutable {
      if (auto self = weak.lock()) {
        std::apply([&](auto&... a) { body(*self, std::move(a)...); }, arguments);
      }
    });
  };
}

}  // namespace detail

// Runs the install sequence for the transaction `id` as the task that `task` keeps
// alive and `stop` cancels.
void proceedSequence(WebView2InstallCoordinator& coordinator, std::shared_ptr<void> task, std::stop_token stop,
                     std::string id);

}  // namespace kelmar::webview2
