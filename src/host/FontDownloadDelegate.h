#pragma once
// One download attempt of a font archive: runs a download task with itself as the
// delegate, feeds the cumulative byte counts to the run's tracker, moves the finished
// file to a name of its own in the given folder and hands back that file with the
// answer. It does not judge the answer; the installer checks status and digest.
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

#include "net/URLSession.h"
#include "host/FontPreparationEvidence.h"
#include "net/URLDownloadTask.h"

namespace kelmar::host {

struct FontDownloadResult {
  std::filesystem::path file;                       // the delegate's destination
  std::optional<net::HTTPURLResponse> response;  // absent for an answer that is not HTTP
};

class FontDownloadDelegate final : public net::URLDownloadTaskDelegate {
 public:
  // `directory` holds the temporary file: <directory>/.download-<UUID>.
  FontDownloadDelegate(FontPreparationTracker& observation, const std::filesystem::path& directory);
  FontDownloadDelegate(const FontDownloadDelegate&) = delete;
  FontDownloadDelegate& operator=(const FontDownloadDelegate&) = delete;

  const std::filesystem::path& destination() const { return destination_; }

  // One use. Throws CancellationError (before anything when `stop` is already
  // requested), the transfer's URLError, URLError::badServerResponse without an answer,
  // or the move's file error. HTTP error statuses are returned, not thrown.
  FontDownloadResult download(const std::string& url, std::stop_token stop = {});

  // The task's callbacks. The first result wins; later ones are ignored.
  void didWriteData(int64_t bytesWritten, int64_t totalBytesWritten, std::optional<int> statusCode) override;
  void didFinishDownloading(const std::filesystem::path& location,
                            const std::optional<net::HTTPURLResponse>& response) override;
  void didComplete(std::exception_ptr error) override;

 private:
  using Outcome = std::variant<FontDownloadResult, std::exception_ptr>;
  void complete(Outcome outcome);

  FontPreparationTracker& observation_;
  std::filesystem::path destination_;
  std::mutex lock_;
  std::optional<Outcome> outcome_;
};

}  // namespace kelmar::host
