#pragma once
// Sends one reviewed failure report, with the files of its diagnostic package, to the
// service: refuses protected-game reports, reads and re-redacts the package, lets the
// package policy veto it, builds redacted metadata and runs the local safety scan;
// only a clean result goes out, as one request through the shared service transport
// (so a 426 reaches the forced-update gate).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "account/ServiceHTTPTransport.h"
#include "components/DeviceIdentity.h"
#include "diagnostics/DiagnosticsRedactor.h"
#include "diagnostics/DiagnosticsUploadRecords.h"
#include "net/URL.h"

namespace kelmar::diagnosticsupload {

using Date = std::chrono::system_clock::time_point;

// What the upload reads of a pending failure report, in the wire forms it sends. The
// report model fills it (its upload policy's verdict included).
struct DiagnosticsUploadReport {
  struct Game {
    enum class Source { steamRun, launchScope, unknownLegacy };
    Source source = Source::unknownLegacy;
    std::uint64_t steamAppID = 0;
    std::string title;
    std::string executableName;
    std::string backend;
    std::optional<std::int64_t> exitCode;
    std::optional<double> durationSeconds;
    bool operator==(const Game&) const = default;
  };

  // False for a protected-game startup blocker: the report policy's canUpload with
  // force off.
  bool canUpload = true;
  std::optional<std::string> uploadIdempotencyKey;  // a UUID
  std::filesystem::path packagePath;
  std::int64_t redactionReplacementCount = 0;
  bool protectedStartupBlocker = false;
  Date createdAt{};
  std::string trigger;          // e.g. "steam_launch_timeout"
  std::string confidence;       // "medium" or "high"
  std::string failureCategory;  // e.g. "graphics_backend_failure"
  std::int64_t includedLogCount = 0;
  bool hasSteamSessionID = false;
  std::optional<Game> game;
  bool operator==(const DiagnosticsUploadReport&) const = default;
};

struct DiagnosticsUploadReceipt {
  std::string id;
  std::string status;  // "accepted", or refused by the service's privacy check
  std::string scanResult;
  std::vector<diagnostics::DiagnosticsUploadScanMatch> scanMatches;
  std::int64_t sizeBytes = 0;
  std::string retentionEndsAt;
  bool operator==(const DiagnosticsUploadReceipt&) const = default;
};

class DiagnosticsUploading {
 public:
  virtual ~DiagnosticsUploading() = default;
  // Blocks the calling worker. `onPrepared` gets the package's redaction replacement
  // count once the package is read, and of it the places the scanner's second pass took,
  // on this thread. Throws DiagnosticsUploadClientError,
  // or the file system's, the transport's or the JSON decoder's error unchanged.
  virtual DiagnosticsUploadReceipt upload(const DiagnosticsUploadReport& report, const std::string& accessToken,
                                          const components::DeviceIdentity& deviceIdentity, Date now,
                                          const std::function<void(std::int64_t, std::int64_t)>& onPrepared,
                                          std::stop_token stop = {}) const = 0;
};

class DiagnosticsUploadClient final : public DiagnosticsUploading {
 public:
  // `makeRedactor` defaults to the current user's redactor.
  DiagnosticsUploadClient(net::URL baseURL, std::shared_ptr<const account::ServiceHTTPTransporting> transport,
                          std::function<diagnostics::DiagnosticsRedactor()> makeRedactor = {});

  DiagnosticsUploadReceipt upload(const DiagnosticsUploadReport& report, const std::string& accessToken,
                                  const components::DeviceIdentity& deviceIdentity, Date now,
                                  const std::function<void(std::int64_t, std::int64_t)>& onPrepared,
                                  std::stop_token stop = {}) const override;

  // The report's metadata map, every value redacted.
  static std::map<std::string, std::string> metadata(const DiagnosticsUploadReport& report, Date now,
                                                     const diagnostics::DiagnosticsRedactor& redactor,
                                                     std::int64_t redactionReplacementCount);

 private:
  net::URL baseURL_;
  std::shared_ptr<const account::ServiceHTTPTransporting> transport_;
  std::function<diagnostics::DiagnosticsRedactor()> makeRedactor_;
};

}  // namespace kelmar::diagnosticsupload
