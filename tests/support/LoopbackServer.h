#pragma once
// A real HTTP server on 127.0.0.1 for tests, over cpp-httplib. Handlers are added
// before or after start() (after: while no request is in flight, cpp-httplib does not
// lock its route table); the server listens on a free port in its own thread and
// stops when destroyed.
#include <httplib.h>

#include <string>
#include <thread>

namespace kelmar::testing {

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  httplib::Server& server() { return server_; }
  // Starts listening; returns once the server accepts connections.
  void start();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string baseURL() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kelmar::testing
