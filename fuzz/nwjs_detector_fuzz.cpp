// The NW.js game detector over arbitrary game files: the version text, the version
// signature in nw.dll, the module markers and the package manifest either give an
// answer or a refusal, never a crash, and an accepted version reads back as itself.
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "nwjs/detector/NWJSRuntimeDetector.h"

namespace Detector = kelmar::nwjs::NWJSRuntimeDetector;
namespace fs = std::filesystem;
using kelmar::nwjs::NWJSRuntimeProfile::PolicyID;

namespace {

void checkVersion(const std::optional<Detector::Version>& version) {
  if (version) KELMAR_FUZZ_CHECK(Detector::Version::fromText(version->text()) == version);
}

// A game root with an entry page and the given package manifest, and no nw.dll.
const fs::path& gameRoot() {
  static const fs::path root = [] {
    const auto page = kelmar::fuzz::scratchFile("index.html", "<html></html>");
    return page.parent_path();
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = kelmar::fuzz::text(data, size);
  checkVersion(Detector::Version::fromText(text));
  checkVersion(Detector::bundledVersion(std::span(data, size)));
  (void)Detector::classify(std::span(data, size));

  (void)gameRoot();
  kelmar::fuzz::scratchFile("package.json", text);
  const auto result = Detector::detect(gameRoot(), PolicyID::nwjsSDK0112());
  const auto reason = result.reason();
  KELMAR_FUZZ_CHECK(reason == Detector::NotApplicable::noPackageJSON ||
                    reason == Detector::NotApplicable::unsupportedLayout ||
                    reason == Detector::NotApplicable::noBundledRuntime);
  return 0;
}
