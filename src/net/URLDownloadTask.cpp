/*
 * Streams a response body into a temporary file and reports progress and outcome to a delegate.
 * perform does the transfer and throws on failure or cancellation; run turns either outcome into
 * one didComplete call. Exceptions from the delegate's progress and finish calls end up there too.
 */
#include "net/URLDownloadTask.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "async/Cancellation.h"
#include "base/Uuid.h"

namespace kelmar::net::URLDownloadTask {

namespace fs = std::filesystem;

namespace {

// The body's temporary location, as the platform keeps it: the system's temporary folder.
struct TemporaryFile {
  fs::path path;
  int fd = -1;
  TemporaryFile() {
    path = fs::temp_directory_path() / ("kelmar-download-" + Uuid::random() + ".tmp");
    // O_EXCL refuses a file that already exists instead of writing into it.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw PosixError(errno, "creating " + path.string());
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~TemporaryFile() {
    close();
    std::error_code ec;
    fs::remove(path, ec);
  }
};

void writeAll(int fd, std::string_view piece) {
  while (!piece.empty()) {
    const ssize_t n = ::write(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PosixError(errno, "write of a download");
    // write may take only part of the piece, so the loop goes on with the rest.
    piece.remove_prefix(static_cast<size_t>(n));
  }
}

void perform(const URLRequest& request, URLDownloadTaskDelegate& delegate, std::stop_token stop,
             URLSession& session) {
  async::throwIfCancelled(stop);
  TemporaryFile file;
  int64_t total = 0;
  // A write error thrown here ends the transfer and comes back out of the session.
  URLSessionResponse response = session.streamWithStatus(
      request,
      [&](std::string_view piece, std::optional<int> statusCode) {
        writeAll(file.fd, piece);
        total += static_cast<int64_t>(piece.size());
        delegate.didWriteData(static_cast<int64_t>(piece.size()), total, statusCode);
      },
      stop);
  async::throwIfCancelled(stop);
  file.close();
  // The file is removed when perform returns, so the delegate must move or copy it during this
  // call.
  delegate.didFinishDownloading(file.path, response.http);
}

}  // namespace

void run(const URLRequest& request, URLDownloadTaskDelegate& delegate, std::stop_token stop, URLSession& session) {
  try {
    perform(request, delegate, stop, session);
  } catch (...) {
    delegate.didComplete(std::current_exception());
    return;
  }
  // Stays outside the try block, so an exception thrown here cannot cause a second didComplete.
  delegate.didComplete(nullptr);
}

}  // namespace kelmar::net::URLDownloadTask
