#include "support/LoopbackServer.h"

#include <chrono>
#include <stdexcept>

namespace kelmar::testing {

LoopbackServer::LoopbackServer() = default;

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
  if (thread_.joinable()) throw std::logic_error("LoopbackServer already started");
  // Port 0: the kernel picks a free port, so parallel tests never collide.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // The socket already accepts connections once bound; wait for the loop so that stop()
  // right after start() cannot race the server's startup.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      server_.stop();
      thread_.join();
      throw std::runtime_error("LoopbackServer: server loop did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void LoopbackServer::stop() {
  if (!thread_.joinable()) return;
  server_.stop();
  thread_.join();
}

std::string LoopbackServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

}  // namespace kelmar::testing
