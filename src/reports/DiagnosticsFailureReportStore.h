#pragma once
// The pending failure report document, "pending-failure-reports.json": the reports that
// wait for the user, the receipts of uploaded ones, the keys the user ignored and the
// aliases from one de-duplication key to the key that replaced it. Every operation
// reads the file afresh under one lock shared by every store value of the process and
// writes it back only when it changed; package folders of dropped reports are deleted
// after that lock is released, and only inside the packages root. The store logs
// nothing of its own beyond refused deletions and a set-aside document: its errors
// reach the callers.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "historyrefresh/LocalCompatibilityMerge.h"
#include "reports/DiagnosticsFailureReport.h"

namespace kelmar::reports {

class DiagnosticsFailureReportStore : public historyrefresh::FailureReportAliasStore {
 public:
  static constexpr std::size_t kPendingLimit = 12;
  static constexpr std::size_t kReceiptLimit = 200;
  static constexpr std::size_t kIgnoredKeyLimit = 120;
  static constexpr std::string_view kPackageFolderPrefix = "KelmarDiagnostics-";

  // Removes one package folder; the default removes it with its contents. Tests
  // replace it to watch when and what is deleted.
  using FolderRemover = std::function<void(const std::filesystem::path& folder)>;

  // The application's document and packages folder.
  DiagnosticsFailureReportStore();
  DiagnosticsFailureReportStore(std::filesystem::path url, std::filesystem::path packagesRoot,
                                FolderRemover remover = {});

  std::filesystem::path url() const override { return url_; }

  // Throws what loading or saving the document throws (base Error kinds or
  // Json::DecodingError); refusal is an answer.
  bool savePendingReport(const DiagnosticsFailureReport& report);
  std::vector<DiagnosticsFailureReport> loadPendingReports();
  std::optional<DiagnosticsFailureReport> pendingReport(const std::string& dedupeKey);
  void deletePendingReport(const std::string& id, bool markIgnored, bool removePackage);
  bool markPendingReportUploaded(const std::string& id, const std::string& remoteReportID, Date uploadedAt,
                                 bool removePackage);
  // False when the document cannot be read.
  bool hasUploadReceipt(const std::string& remoteReportID) const noexcept;
  bool isUploaded(const std::string& dedupeKey) const;
  bool isIgnored(const std::string& dedupeKey) const;
  std::string resolvedDedupeKey(const std::string& dedupeKey) const;
  std::set<std::string> pendingDedupeKeys() const;
  std::set<std::string> uploadedDedupeKeys() const;
  std::set<std::string> ignoredDedupeKeys() const;
  std::set<std::string> supersededDedupeKeys() const;

  void recordRunKeyAliases(const std::map<std::string, std::string>& aliases) override;
  void recordLaunchAliases(const std::map<std::string, std::string>& aliases,
                           const std::set<std::string>& ambiguousRunKeys) override;

  struct Document;

 private:
  template <class Result, class Change>
  Result mutate(Change&& change);
  template <class Result, class Query>
  Result read(Query&& query) const;
  Document loadDocument() const;
  void saveDocument(const Document& document) const;
  void removeFolders(const std::vector<std::filesystem::path>& folders) const;

  std::filesystem::path url_;
  std::filesystem::path packagesRoot_;
  FolderRemover remover_;
};

}  // namespace kelmar::reports
