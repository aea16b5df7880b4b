#include "webview2/WebView2RuntimeInstaller.h"

#include <system_error>

#include "async/Cancellation.h"
#include "async/WorkerPool.h"
#include "core/KelmarLog.h"
#include "core/WineBottleRuns.h"

namespace fs = std::filesystem;

namespace kelmar::webview2::WebView2RuntimeInstaller {

fs::path stagingFolder(const fs::path& bottleURL) { return bottleURL / "drive_c" / "windows" / "temp" / "kelmar-webview2"; }

int32_t install(const fs::path& installer, const std::string& bottle, const fs::path& bottleURL,
                const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop) {
  async::throwIfCancelled(stop);
  const fs::path folder = stagingFolder(bottleURL);
  std::error_code ignored;
  fs::remove_all(folder, ignored);  // an old staging folder that cannot go is replaced below
  fs::create_directories(folder);
  // The staged copy never outlives the run: every way out below removes the folder,
  // after a failed copy and a failed or timed-out run too.
  struct RemoveStaging {
    const fs::path& folder;
    ~RemoveStaging() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removeStaging{folder};
  fs::copy_file(installer, folder / kInstallerName, fs::copy_options::overwrite_existing);

  // The server goes after a failed or timed-out run too: what the installer started
  // must not keep the prefix busy.
  const auto stopServer = [&] {
    try {
      core::WineRunner::stopServer(bottle, runtimeLocator, kServerStopTimeLimitSeconds);
    } catch (...) {
      core::KelmarLog::failure("Stop the prefix after the WebView2 install", std::current_exception());
    }
  };
  int32_t code = 0;
  try {
    code = core::WineRunner::runMaintenance(bottle, {kInstallerWindowsPath, "/silent", "/install"}, runtimeLocator,
                                            kInstallTimeLimitSeconds, {"mshtml="}, stop);
  } catch (...) {
    stopServer();
    throw;
  }
  stopServer();
  return code;
}

decltype(WebView2InstallEnvironment::install) installOperation(std::string bottle, fs::path bottleURL,
                                                             std::shared_ptr<const core::WineRuntimeLocating> runtimeLocator) {
  return [bottle = std::move(bottle), bottleURL = std::move(bottleURL), runtimeLocator = std::move(runtimeLocator)](
             std::stop_token stop, const fs::path& installer, WebView2InstallEnvironment::Reply<int32_t> reply) {
    async::WorkerPool::shared().detach(async::Priority::userInitiated, [=] {
      std::optional<int32_t> code;
      std::exception_ptr error;
      try {
        code = install(installer, bottle, bottleURL, *runtimeLocator, stop);
      } catch (...) {
        error = std::current_exception();
      }
      reply(code, error);
    });
  };
}

}  // namespace kelmar::webview2::WebView2RuntimeInstaller
