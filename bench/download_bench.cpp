// Downloading one large component artifact from a loopback server through the
// component downloader (ticket, then the streamed transfer into the partial file)
// against `curl -s -o` fetching the same URL in the same run. KELMAR_BENCH_MIB sets the
// artifact's size (512 by default).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "account/AccessTokenProviding.h"
#include "account/ServiceHTTPTransport.h"
#include "net/URL.h"
#include "components/DeviceIdentity.h"
#include "components/RuntimeComponentClient.h"
#include "components/RuntimeComponentDownloader.h"

namespace fs = std::filesystem;
using namespace kelmar::components;

namespace {

// A minimal HTTP/1.1 server: POST of the ticket endpoint answers a ticket for the
// artifact, GET of the artifact streams the file with sendfile. One connection at a
// time, closed after each answer.
class StaticServer {
 public:
  explicit StaticServer(fs::path file) : file_(std::move(file)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
      std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StaticServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void serve() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      answer(fd);
      ::close(fd);
    }
  }
  static void sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  void answer(int fd) {
    std::string request;
    char buf[8192];
    size_t headerEnd = std::string::npos;
    while ((headerEnd = request.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    if (request.rfind("POST ", 0) == 0) {
      // Drain the JSON body (Content-Length) before answering.
      size_t length = 0;
      auto at = request.find("ontent-Length:");
      if (at == std::string::npos) at = request.find("ontent-length:");
      if (at != std::string::npos) length = std::stoul(request.substr(at + 14));
      while (request.size() < headerEnd + 4 + length) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      const std::string body = R"({"ticket":{"componentID":"dxvk","artifactKey":"artifact.tar.xz","downloadURL":")" +
                               base() + R"(artifacts/artifact.tar.xz","expiresAt":"2099-01-01T00:00:00Z"}})";
      sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      return;
    }
    int file = ::open(file_.c_str(), O_RDONLY);
    struct stat info {};
    ::fstat(file, &info);
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    std::to_string(info.st_size) + "\r\nConnection: close\r\n\r\n");
    off_t offset = 0;
    while (offset < info.st_size) {
      if (::sendfile(fd, file, &offset, static_cast<size_t>(info.st_size - offset)) <= 0) break;
    }
    ::close(file);
  }

  fs::path file_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class Tokens : public kelmar::account::AccessTokenProviding {
 public:
  std::optional<std::string> accessToken(kelmar::async::WallTime, std::stop_token) override { return "bench"; }
};

class Identity : public DeviceIdentityProviding {
 public:
  DeviceIdentity currentIdentity(std::stop_token) override { return {"bench-device"}; }
};

fs::path gSource;
fs::path gOurs;
fs::path gCurl;
int64_t gSize = 0;
StaticServer* gServer = nullptr;

void BM_Downloader(benchmark::State& state) {
  auto transport = std::make_shared<kelmar::account::ServiceHTTPTransport>(
      kelmar::net::URLSession::shared(), kelmar::account::ServiceStatusReactions{});
  RuntimeComponentDownloader downloader(RuntimeComponentClient(
      *kelmar::net::URL::parse(gServer->base()), transport, std::make_shared<Tokens>(),
      std::make_shared<Identity>(), [] { return RuntimeComponentAppIdentity{"1.0", "1"}; }));
  RuntimeComponentRelease release;
  release.componentID = RuntimeComponentID::dxvk;
  release.version = "1.0";
  release.artifactKey = "artifact.tar.xz";
  release.downloadURL = "https://cdn.example.test/artifact.tar.xz";
  release.sizeBytes = gSize;
  release.checksumSHA256 = std::string(64, 'a');
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(gOurs);
    state.ResumeTiming();
    downloader.downloadComponent(release, gOurs, [](int64_t, std::optional<int64_t>) {});
    if (static_cast<int64_t>(fs::file_size(gOurs)) != gSize) state.SkipWithError("short download");
  }
}

void BM_Curl(benchmark::State& state) {
  const std::string cmd = "curl -s -o '" + gCurl.string() + "' '" + gServer->base() + "artifacts/artifact.tar.xz'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(gCurl);
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 512);
  const fs::path folder = fs::temp_directory_path() / ("kelmar-download-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  gSource = folder / "artifact";
  gOurs = folder / ".ours.part";
  gCurl = folder / "curl.out";
  {
    std::ofstream out(gSource, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::mt19937_64 rng(7);
    for (auto& c : block) c = static_cast<char>(rng());
    for (long i = 0; i < mib; ++i) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  gSize = static_cast<int64_t>(fs::file_size(gSource));
  StaticServer server(gSource);
  gServer = &server;
  benchmark::RegisterBenchmark("download/kelmar", BM_Downloader)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("download/curl", BM_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("Download of " + std::to_string(mib) + " MiB", "download/kelmar", "download/curl");
  gServer = nullptr;
  fs::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
