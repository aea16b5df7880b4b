#include "recipes/CompatibilityRecipeExecutor.h"

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "core/AppPaths.h"
#include "recipes/CompatibilityRecipeError.h"

namespace kelmar::recipes {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Code = CompatibilityRecipeError::Code;

CompatibilityRecipeExecutor::CompatibilityRecipeExecutor()
    : CompatibilityRecipeExecutor(core::AppPaths::compatibilityRecipeManifestURL(),
                                  core::AppPaths::compatibilityRecipeBackupsDir(),
                                  core::AppPaths::compatibilityRecipeTransactionURL()) {}

CompatibilityRecipeExecutor::CompatibilityRecipeExecutor(fs::path manifestURL, fs::path backupsDir,
                                                         fs::path transactionURL)
    : manifestURL_(std::move(manifestURL)), backupsDir_(std::move(backupsDir)), transactionURL_(std::move(transactionURL)) {}

namespace {

std::set<std::uint64_t> appIDSet(const json& document, const char* key) {
  std::set<std::uint64_t> out;
  auto it = document.find(key);
  if (it == document.end() || it->is_null()) return out;
  if (!it->is_array()) throw Json::DecodingError(std::string("expected a list for \"") + key + "\"");
  for (const auto& id : *it) {
    if (!id.is_number_unsigned()) throw Json::DecodingError(std::string("bad app ID in \"") + key + "\"");
    out.insert(id.get<std::uint64_t>());
  }
  return out;
}

void requireList(const json& document, const char* key) {
  auto it = document.find(key);
  if (it != document.end() && !it->is_null() && !it->is_array())
    throw Json::DecodingError(std::string("expected a list for \"") + key + "\"");
}

}  // namespace

CompatibilityRecipeManagedManifest CompatibilityRecipeExecutor::loadManifest() const {
  std::error_code ec;
  if (fs::exists(transactionURL_, ec)) throw CompatibilityRecipeError(Code::transactionRecoveryFailed);
  if (!fs::exists(manifestURL_, ec)) return {};
  try {
    const json document = Json::parse(AtomicFile::read(manifestURL_));
    if (!document.is_object()) throw Json::DecodingError("the managed manifest is not an object");
    for (const char* key : {"entries", "conflicts", "runtimeTrials"}) requireList(document, key);
    return CompatibilityRecipeManagedManifest{appIDSet(document, "disabledAppIDs"),
                                              appIDSet(document, "nwjsDisabledAppIDs")};
  } catch (const std::exception&) {
    throw CompatibilityRecipeError(Code::invalidManagedManifest, {}, std::current_exception());
  }
}

}  // namespace kelmar::recipes
