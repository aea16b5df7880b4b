/*
 * Turns a callback-driven download task into one blocking call. download() runs the task with this
 * object as delegate, the callbacks and the stop callback each offer an outcome to complete(), and
 * download() then returns or rethrows the one that was stored. The lock guards that outcome,
 * because a stop request may come from another thread.
 */
#include "host/FontDownloadDelegate.h"

#include <cerrno>
#include <cstdio>

#include "async/Cancellation.h"
#include "base/Uuid.h"

namespace kelmar::host {

namespace fs = std::filesystem;

FontDownloadDelegate::FontDownloadDelegate(FontPreparationTracker& observation, const fs::path& directory)
    : observation_(observation), destination_(directory / (".download-" + Uuid::random())) {}

FontDownloadResult FontDownloadDelegate::download(const std::string& url, std::stop_token stop) {
  async::throwIfCancelled(stop);
  net::URLRequest request;
  request.url = url;

  // A cancellation that strikes before the task starts is an outcome of its own: the
  // task is then never started.
  std::stop_source taskStop;
  // If `stop` is already requested, the callback runs right here in the constructor. It takes
  // lock_ through complete(), so the lock must not be held at this point.
  std::stop_callback cancelTask(stop, [&] {
    complete(std::make_exception_ptr(CancellationError()));
    taskStop.request_stop();
  });
  bool start = false;
  {
    std::lock_guard guard(lock_);
    start = !outcome_.has_value();
  }
  if (start) net::URLDownloadTask::run(request, *this, taskStop.get_token());

  Outcome outcome = [&] {
    std::lock_guard guard(lock_);
    // A task that ended without reporting anything still needs an outcome, or the dereference
    // below would be invalid.
    if (!outcome_) outcome_ = std::make_exception_ptr(net::URLError(net::URLError::Code::unknown));
    return *outcome_;
  }();
  if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
  return std::get<FontDownloadResult>(outcome);
}

void FontDownloadDelegate::complete(Outcome outcome) {
  std::lock_guard guard(lock_);
  if (!outcome_) outcome_ = std::move(outcome);
}

void FontDownloadDelegate::didWriteData(int64_t, int64_t totalBytesWritten, std::optional<int> statusCode) {
  observation_.received(totalBytesWritten, std::chrono::system_clock::now(), statusCode);
}

void FontDownloadDelegate::didFinishDownloading(const fs::path& location,
                                                const std::optional<net::HTTPURLResponse>& response) {
  if (!response) {
    complete(std::make_exception_ptr(net::URLError(net::URLError::Code::badServerResponse)));
    return;
  }
  std::error_code ec;
  fs::rename(location, destination_, ec);
  if (ec == std::errc::cross_device_link) {
    // The temporary folder is on another file system: copy, then drop the original.
    ec.clear();
    fs::copy_file(location, destination_, fs::copy_options::overwrite_existing, ec);
    // Once the copy has succeeded, failing to delete the original must not fail the download, so
    // that error is cleared.
    if (!ec) fs::remove(location, ec), ec.clear();
  }
  if (ec) {
    complete(std::make_exception_ptr(PosixError(ec.value(), "moving the download to " + destination_.string())));
    return;
  }
  complete(FontDownloadResult{destination_, response});
}

void FontDownloadDelegate::didComplete(std::exception_ptr error) {
  // A null error adds nothing: the file was already reported by didFinishDownloading.
  if (error) complete(error);
}

}  // namespace kelmar::host
