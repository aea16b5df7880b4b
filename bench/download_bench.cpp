// Downloading one large component artifact from a loopback server into the component
// cache as the user's update does (RuntimeComponentStore::downloadToCache: ticket, the
// streamed transfer into the partial file, its SHA-256 checked against the release's
// true one, the move into place) against `curl -s -o` fetching the same URL followed by
// `openssl dgst -sha256` of what it wrote, in the same run. The two sides alternate,
// round after round, and the figures are the rounds' medians: on a shared machine one
// download of each can meet a busy neighbour that the other does not.
// KELMAR_BENCH_MIB sets the artifact's size (512 by default), KELMAR_BENCH_ROUNDS the
// rounds (5, after one of each side to warm up).
// Time limit in scripts/bench: 600 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: wrong-digest KELMAR_BENCH_MIB=2
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "components/RuntimeComponentStore.h"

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
fs::path gCurl;
int64_t gSize = 0;
std::string gDigest;  // the artifact's SHA-256, as openssl gives it
StaticServer* gServer = nullptr;

using Clock = std::chrono::steady_clock;

// One side's wall and processor time. The server runs in this process, so each side's
// processor time includes its sending.
struct Side {
  double wall = 0;
  double processor = 0;
};

// `openssl dgst -sha256` of `file`; empty when it failed.
std::string opensslDigest(const fs::path& file) {
  const std::string command = "openssl dgst -sha256 -r '" + file.string() + "'";
  FILE* p = ::popen(command.c_str(), "r");
  char text[128] = {};
  const bool read = p && std::fgets(text, sizeof text, p);
  if (p) ::pclose(p);
  return read ? std::string(text, 64) : std::string();
}

// One download into the cache, from nothing there; false when it failed (a wrong
// digest among its failures) or the placed file is not whole.
bool ourDownload(const RuntimeComponentStore& store, const RuntimeComponentCachePlanItem& item, Side& side) {
  fs::remove(item.targetURL);
  fs::remove(RuntimeComponentStore::partialDownloadURL(item));
  const double processor = kelmar::bench::processorSeconds(RUSAGE_SELF);
  const auto started = Clock::now();
  bool placed = true;
  try {
    store.downloadToCache(item, 1, 1, 1, 1, 0, gSize, {});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "the download failed: %s\n", error.what());
    placed = false;
  }
  side.wall = std::chrono::duration<double>(Clock::now() - started).count();
  side.processor = kelmar::bench::processorSeconds(RUSAGE_SELF) - processor;
  std::error_code error;
  // The placed file against the artifact the server was made to serve, by openssl.
  return kelmar::bench::expectHolds("the download was placed", placed) &&
         kelmar::bench::expectAnswer("the placed file's size", static_cast<int64_t>(fs::file_size(item.targetURL, error)),
                                     gSize) &&
         kelmar::bench::expectAnswer("the placed file's digest", opensslDigest(item.targetURL), gDigest);
}

// curl's download and openssl's digest of it, which must be the artifact's.
bool curlDownload(Side& side) {
  const std::string cmd = "curl -s -o '" + gCurl.string() + "' '" + gServer->base() + "artifacts/artifact.tar.xz'";
  fs::remove(gCurl);
  const double processor = kelmar::bench::processorSeconds(RUSAGE_CHILDREN) + kelmar::bench::processorSeconds(RUSAGE_SELF);
  const auto started = Clock::now();
  const bool ok = std::system(cmd.c_str()) == 0 && opensslDigest(gCurl) == gDigest;
  side.wall = std::chrono::duration<double>(Clock::now() - started).count();
  side.processor = kelmar::bench::processorSeconds(RUSAGE_CHILDREN) + kelmar::bench::processorSeconds(RUSAGE_SELF) - processor;
  return ok && static_cast<int64_t>(fs::file_size(gCurl)) == gSize;
}

}  // namespace

int main() {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 512);
  const fs::path folder = fs::temp_directory_path() / ("kelmar-download-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  gSource = folder / "artifact";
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

  auto transport = std::make_shared<kelmar::account::ServiceHTTPTransport>(
      kelmar::net::URLSession::shared(), kelmar::account::ServiceStatusReactions{});
  const RuntimeComponentStore store(
      std::make_shared<RuntimeComponentDownloader>(RuntimeComponentClient(
          *kelmar::net::URL::parse(gServer->base()), transport, std::make_shared<Tokens>(),
          std::make_shared<Identity>(), [] { return RuntimeComponentAppIdentity{"1.0", "1"}; })),
      folder / "cache", folder / "component-lock.json");
  RuntimeComponentRelease release;
  release.componentID = RuntimeComponentID::dxvk;
  release.version = "1.0";
  release.artifactKey = "artifact.tar.xz";
  release.downloadURL = "https://cdn.example.test/artifact.tar.xz";
  release.sizeBytes = gSize;
  gDigest = opensslDigest(gSource);
  release.checksumSHA256 = gDigest;
  // The feed's digest no longer that of the artifact: every download of ours fails.
  if (kelmar::bench::spoiled("wrong-digest")) release.checksumSHA256 = std::string(64, gDigest[0] == '0' ? '1' : '0');
  const RuntimeComponentCachePlanItem item = store.inspectCache(release);

  const size_t rounds = kelmar::bench::rounds(5);
  bool whole = true;
  Side ours, curl;
  // Warm-up: the artifact in the page cache, the libraries and curl's program loaded.
  whole = ourDownload(store, item, ours) && curlDownload(curl) && whole;
  std::vector<double> ourSeconds, curlSeconds, ratios, ourProcessor, curlProcessor;
  for (size_t i = 0; i < rounds; ++i) {
    // Each round starts with the other side, so neither always follows the other's writes.
    if (i % 2 == 0) {
      whole = ourDownload(store, item, ours) && whole;
      whole = curlDownload(curl) && whole;
    } else {
      whole = curlDownload(curl) && whole;
      whole = ourDownload(store, item, ours) && whole;
    }
    ourSeconds.push_back(ours.wall);
    curlSeconds.push_back(curl.wall);
    ourProcessor.push_back(ours.processor);
    curlProcessor.push_back(curl.processor);
    ratios.push_back(curl.wall > 0 ? ours.wall / curl.wall : 0);
  }
  kelmar::bench::printConditionsOnce();
  const std::string what = "Download of " + std::to_string(mib) +
                           " MiB into the cache, its digest checked, against curl -o and openssl dgst -sha256";
  const double ratio = whole ? kelmar::bench::median(ratios) : 0;
  std::printf("%s, median of %zu rounds: %.3f s vs %.3f s, ratio %.3f (ours / baseline)\n", what.c_str(), rounds,
              kelmar::bench::median(ourSeconds), kelmar::bench::median(curlSeconds), ratio);
  std::printf("processor time per download, the server's sending included, median: ours %.3f s, curl %.3f s\n",
              kelmar::bench::median(ourProcessor), kelmar::bench::median(curlProcessor));
  if (!whole) kelmar::bench::checkFails("a download came out short or failed");
  kelmar::bench::goal(what, ratio, 1.0);
  gServer = nullptr;
  fs::remove_all(folder);
  return kelmar::bench::goalsStatus();
}
