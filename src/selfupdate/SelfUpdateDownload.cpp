// Reading the appcast and downloading packages, over the system's one HTTP transport.
// Both reads are bounded: the feed by a fixed size, a package by the length its item
// states, so a hostile or broken server cannot fill memory or the disk.
#include "selfupdate/SelfUpdate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "async/Cancellation.h"

namespace kelmar::selfupdate::SelfUpdate {
namespace fs = std::filesystem;

namespace {

bool isHTTPURL(const std::string& url) {
  std::string lower = url.substr(0, 8);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return (lower.starts_with("http://") && url.size() > 7) || (lower.starts_with("https://") && url.size() > 8);
}

net::URLRequest getRequest(const std::string& url, uint64_t maxBytes) {
  net::URLRequest request;
  request.url = url;
  request.cachePolicy = net::URLRequest::CachePolicy::reloadIgnoringLocalCacheData;
  request.maxBodyBytes = maxBytes;
  return request;
}

// The transport's failures in this layer's terms; cancellation passes unchanged.
template <class Body>
net::URLSessionResponse send(Body&& body) {
  net::URLSessionResponse answer;
  try {
    answer = body();
  } catch (const net::URLError& error) {
    if (error.urlCode() == net::URLError::Code::dataLengthExceedsMaximum) throw SelfUpdateError::tooLarge();
    throw SelfUpdateError::transportFailed(error.detail().empty() ? error.description() : error.detail());
  }
  if (!answer.http) throw SelfUpdateError::transportFailed("the answer is not an HTTP answer");
  const int status = answer.http->statusCode;
  if (status < 200 || status > 299) throw SelfUpdateError::httpStatus(status);
  return answer;
}

}  // namespace

uint64_t packageLimit(const AppcastItem& item) {
  // A length of 0 is how many feeds say "unknown".
  if (!item.contentLength || *item.contentLength == 0) return kMaxPackageBytes;
  return std::min(*item.contentLength, kMaxPackageBytes);
}

std::string fetch(const std::string& url, std::stop_token stop, uint64_t maxBytes, net::URLSession& session) {
  if (!isHTTPURL(url)) throw SelfUpdateError::invalidFeedURL(url);
  async::throwIfCancelled(stop);
  auto answer = send([&] { return session.data(getRequest(url, maxBytes), stop); });
  // The limit holds whatever session carries the request.
  if (answer.body.size() > maxBytes) throw SelfUpdateError::tooLarge();
  return std::move(answer.body);
}

void download(const std::string& url, const fs::path& destination, std::stop_token stop, uint64_t maxBytes,
              net::URLSession& session) {
  if (!isHTTPURL(url)) throw SelfUpdateError::invalidFeedURL(url);
  async::throwIfCancelled(stop);
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw SelfUpdateError::transportFailed("cannot create " + destination.string() + ": " + std::strerror(errno));
  auto discard = [&] {
    std::error_code ec;
    fs::remove(destination, ec);
  };
  auto write = [fd](std::string_view piece) {
    while (!piece.empty()) {
      ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw SelfUpdateError::transportFailed("cannot write the download: " + std::string(std::strerror(errno)));
      }
      piece.remove_prefix(static_cast<size_t>(n));
    }
  };
  try {
    send([&] { return session.stream(getRequest(url, maxBytes), write, stop); });
  } catch (...) {
    ::close(fd);
    discard();
    throw;
  }
  if (::close(fd) != 0) {
    discard();
    throw SelfUpdateError::transportFailed("cannot write the download: " + std::string(std::strerror(errno)));
  }
}

}  // namespace kelmar::selfupdate::SelfUpdate
