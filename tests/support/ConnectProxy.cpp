/*
 * Accepts loopback connections and turns each CONNECT request into a byte relay to the host it
 * names. The constructor starts one thread for acceptLoop, which starts a thread running serve for
 * each client. Their waits are polls of at most 50 ms followed by a look at stopping_, which is
 * how the destructor gets them to end before it joins them. mutex_ guards the worker list and the
 * recorded tunnels, which different threads touch.
 */
#include "ConnectProxy.h"

#include "RawHTTPServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kelmar::testing {

namespace {

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
    // turns a write to a closed peer into an error; the default SIGPIPE would end the whole test
    // process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool sendAll(int fd, const std::string& text) { return sendAll(fd, text.data(), text.size()); }

// A TCP connection to host:port, or -1.
int connectTo(const std::string& authority) {
  const size_t colon = authority.rfind(':');
  if (colon == std::string::npos) return -1;
  const std::string host = authority.substr(0, colon), port = authority.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries the resolved addresses in turn until one connects.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      // Back to -1 so the loop moves on to the next address, and so the result is -1 when none
      // connects.
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

}  // namespace

ConnectProxy::ConnectProxy() {
  const LoopbackListener listener = listenOnLoopback();
  listener_ = listener.fd;
  port_ = listener.port;
  // Started last, since acceptLoop reads listener_ at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  // With the acceptor gone no worker can be added, so the list taken below is complete.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined outside it: serve locks mutex_ to record its tunnel, and
    // joining with the lock held could deadlock.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  ::close(listener_);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::tunnels() const {
  std::lock_guard lock(mutex_);
  return tunnels_;
}

void ConnectProxy::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // A timeout or an interrupted poll leads back to the check of stopping_.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buffer[16384];
  size_t end;
  // The request head may arrive in pieces, so it is collected up to its blank line. Every break
  // leaves `end` at npos, and the client is then closed without an answer.
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    pollfd p{client, POLLIN, 0};
    if (stopping_ || ::poll(&p, 1, 50) < 0) break;
    if (!(p.revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  int upstream = -1;
  if (end != std::string::npos && line.rfind("CONNECT ", 0) == 0) {
    // 8 is the length of "CONNECT ". In "CONNECT example.org:443 HTTP/1.1" the next space is at
    // 23, so 15 characters are taken: "example.org:443".
    const std::string authority = line.substr(8, line.find(' ', 8) - 8);
    {
      std::lock_guard lock(mutex_);
      // Recorded before connecting, so targets that end in a 502 are listed too. The lock is
      // released first, as connecting can block.
      tunnels_.push_back(authority);
    }
    upstream = connectTo(authority);
    if (upstream < 0) sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
  } else if (end != std::string::npos) {
    sendAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  if (upstream >= 0 && sendAll(client, "HTTP/1.1 200 Connection established\r\nProxy-Agent: kelmar-test-proxy\r\n\r\n")) {
    // Bytes the client sent after the CONNECT block belong to the tunnel.
    const std::string early = head.substr(end + 4);
    bool open = early.empty() || sendAll(upstream, early);
    while (open && !stopping_) {
      pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(p, 2, 50) < 0) break;
      for (int i = 0; i < 2 && open; ++i) {
        // Hang-ups and errors also go on to recv, which reports them as 0 or -1.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        // p[1 - i] is the opposite end. When either side closes or fails, the relay stops in both
        // directions.
        open = n > 0 && sendAll(p[1 - i].fd, buffer, static_cast<size_t>(n));
      }
    }
  }
  if (upstream >= 0) ::close(upstream);
  ::shutdown(client, SHUT_RDWR);
  ::close(client);
}

}  // namespace kelmar::testing
