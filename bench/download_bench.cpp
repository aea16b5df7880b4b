// Downloading one large component artifact from a loopback server through the
// component downloader (ticket, then the streamed transfer into the partial file)
// against `curl -s -o` fetching the same URL in the same run. KELMAR_BENCH_MIB sets the
// artifact's size (512 by default).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "RawHTTPServer.h"
#include "account/AccessTokenProviding.h"
#include "account/ServiceHTTPTransport.h"
#include "net/URL.h"
#include "components/DeviceIdentity.h"
#include "components/RuntimeComponentClient.h"
#include "components/RuntimeComponentDownloader.h"

namespace fs = std::filesystem;
using namespace kelmar::components;

namespace {

// The tests' raw loopback server: a POST of the ticket endpoint answers a ticket for the
// artifact, any GET streams the artifact file (sendfile). One connection at a time,
// closed after each answer.
class StaticServer {
 public:
  explicit StaticServer(fs::path file) {
    server_.setFallback([this, file = std::move(file)](const kelmar::testing::RawHTTPServer::Request& request)
                            -> kelmar::testing::RawHTTPServer::Answer {
      if (request.method == "POST") {
        const std::string body =
            R"({"ticket":{"componentID":"dxvk","artifactKey":"artifact.tar.xz","downloadURL":")" + base() +
            R"(artifacts/artifact.tar.xz","expiresAt":"2099-01-01T00:00:00Z"}})";
        return kelmar::testing::RawHTTPServer::http(200, body, {{"Content-Type", "application/json"}});
      }
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(fs::file_size(file)) + "\r\nConnection: close\r\n\r\n";
      return {head, file};
    });
  }
  std::string base() const { return server_.url("/"); }

 private:
  kelmar::testing::RawHTTPServer server_;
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
  reporter.ratioGoal("Download of " + std::to_string(mib) + " MiB against curl -o", "download/kelmar", "download/curl", 1.0);
  gServer = nullptr;
  fs::remove_all(folder);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
