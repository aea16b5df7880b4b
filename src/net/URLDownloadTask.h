#pragma once
// A URL-loading download task over a URL session: the body goes to a temporary file
// while the delegate hears each write with the cumulative count, then is told where
// the finished file lies, then that the task completed (with the error when it
// failed). The request goes out as the session sends every request (redirects followed
// over HTTP and HTTPS, the request's inactivity limit, 60 seconds when it sets none).
// Runs on the calling thread; the stop token cancels the transfer, which then
// completes with CancellationError.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "net/URLSession.h"

namespace kelmar::net {

class URLDownloadTaskDelegate {
 public:
  virtual ~URLDownloadTaskDelegate() = default;
  // `statusCode` is the answer's HTTP status when it is an HTTP answer.
  virtual void didWriteData(int64_t bytesWritten, int64_t totalBytesWritten, std::optional<int> statusCode) = 0;
  // The finished body at `location`, which is deleted when this returns unless moved.
  // `response` is absent when there was no answer.
  virtual void didFinishDownloading(const std::filesystem::path& location,
                                    const std::optional<HTTPURLResponse>& response) = 0;
  // Always the last call; `error` is null on success (URLError, CancellationError or a
  // file error otherwise).
  virtual void didComplete(std::exception_ptr error) = 0;
};

namespace URLDownloadTask {

// Runs one download of `request` through `session` to its end, reporting only through
// `delegate`.
void run(const URLRequest& request, URLDownloadTaskDelegate& delegate, std::stop_token stop = {},
         URLSession& session = URLSession::shared());

}  // namespace URLDownloadTask
}  // namespace kelmar::net
