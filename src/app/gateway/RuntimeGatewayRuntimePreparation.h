#pragma once
// The gateway model's changes of the runtime area: the recovery of interrupted
// publications before the first report load, the automatic decision, the preparation,
// stopping Steam before a destructive change and the removal. The operations are the
// model's (RuntimeGatewayModel.h); this header holds what they share with callers.
#include <filesystem>
#include <string>

#include "base/Error.h"

namespace kelmar::app::gateway {

// A preparation only ever uses the validated local Apple graphics cache. Only logged.
class RuntimeGatewayPreparationSourceError : public Error {
 public:
  enum class Case { invalidLocalAppleGraphicsCache = 1 };
  static RuntimeGatewayPreparationSourceError invalidLocalAppleGraphicsCache() {
    return RuntimeGatewayPreparationSourceError(Case::invalidLocalAppleGraphicsCache);
  }
  Case kase() const { return case_; }

 private:
  explicit RuntimeGatewayPreparationSourceError(Case kase)
      : Error("Kelmar.RuntimeGatewayPreparationSourceError", static_cast<long>(kase),
              "Steam runtime preparation requires Kelmar's validated local Apple graphics cache."),
        case_(kase) {}
  Case case_;
};

namespace RuntimeGatewayRuntimeFolders {

// Lexically normal, without a trailing separator: two spellings of one folder compare equal.
std::filesystem::path standardized(const std::filesystem::path& path);
// Whether `path` is `<runtimeDir>/steam-baseline` or `<runtimeDir>/steam-baseline.previous`
// (compared with the folders above them resolved): the only folders a removal deletes.
bool isRemovableRuntimeFolder(const std::filesystem::path& path, const std::filesystem::path& runtimeDir);
std::filesystem::path previousRuntimeRoot(const std::filesystem::path& runtimeDir);

}  // namespace RuntimeGatewayRuntimeFolders
}  // namespace kelmar::app::gateway
