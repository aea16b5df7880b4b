#pragma once
// A small HTTP proxy on 127.0.0.1 that speaks only CONNECT: it opens the tunnel to the
// named host and port, answers "200 Connection established" (with a header of its own,
// as real proxies do) and relays bytes both ways until either side closes. Any other
// request gets 405. Each client connection is served on its own thread.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelmar::testing {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", the form https_proxy takes.
  std::string url() const;
  // The "host:port" of every tunnel asked for, in order.
  std::vector<std::string> tunnels() const;

 private:
  void acceptLoop();
  void serve(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<std::string> tunnels_;
};

}  // namespace kelmar::testing
