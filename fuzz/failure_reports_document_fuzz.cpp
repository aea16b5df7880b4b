// pending-failure-reports.json: any bytes either load as the pending report document or
// are refused with a decoding error, leaving the file untouched; a loaded document
// that the store writes back loads again to the same pending reports. Package folders
// are never removed here: the store's remover only records what it would delete.
#include "FuzzSupport.h"
#include "base/Json.h"
#include "reports/DiagnosticsFailureReportStore.h"

using namespace kelmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto url = fuzz::scratchFile("pending-failure-reports.json", fuzz::text(data, size));
  reports::DiagnosticsFailureReportStore store(url, fuzz::scratchFolder() / "packages",
                                               [](const std::filesystem::path&) {});
  std::vector<reports::DiagnosticsFailureReport> first;
  try {
    first = store.loadPendingReports();
  } catch (const Json::DecodingError&) {
    KELMAR_FUZZ_CHECK(AtomicFile::read(url) == fuzz::text(data, size));
    return 0;
  } catch (const Json::EncodingError&) {
    return 0;  // text the reader took but the writer refuses is not written
  }
  KELMAR_FUZZ_CHECK(store.loadPendingReports() == first);
  (void)store.pendingDedupeKeys();
  (void)store.supersededDedupeKeys();
  for (const auto& report : first) {
    KELMAR_FUZZ_CHECK(store.resolvedDedupeKey(report.dedupeKey).size() > 0 || report.dedupeKey.empty());
  }
  return 0;
}
