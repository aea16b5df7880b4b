/*
 * Holds the built-in runtime manifest, converts manifests to and from JSON, and builds the errors
 * and small path and digest helpers used around them. Decoding is strict: a missing key or a value
 * of the wrong type throws Json::DecodingError, and a manifest decodes its components through the
 * same checks. What the writers produce, the readers accept, because both sides use the same keys.
 */
#include "core/RuntimeManifest.h"

#include "base/Json.h"
#include "base/Sha256.h"

namespace kelmar::core {

const RuntimeManifest& RuntimeManifest::runtime01() {
  // Digests as published for these release assets.
  static const RuntimeManifest& manifest = *new RuntimeManifest{
      "0.1",
      "Kelmar Runtime 0.1",
      ComponentSpec{"Gcenx/macOS_Wine_builds", "11.8",
                    "https://github.com/Gcenx/macOS_Wine_builds/releases/download/11.8/wine-devel-11.8-osx64.tar.xz",
                    "5c9f0984961ee6289f4f2c4fe751c27f02b6c28855154e3f99b7e2bd8108b620", "wine"},
      ComponentSpec{"Gcenx/DXVK-macOS", "v1.10.3-20230507-repack",
                    "https://github.com/Gcenx/DXVK-macOS/releases/download/v1.10.3-20230507-repack/"
                    "dxvk-macOS-async-v1.10.3-20230507-repack-builtin.tar.gz",
                    "810b1e5caf8ce975b784fae866a130ad23fa0ea233b0e5609cbc4a45f3ef6f00", "dxvk"},
      ComponentSpec{"KhronosGroup/MoltenVK", "v1.4.1",
                    "https://github.com/KhronosGroup/MoltenVK/releases/download/v1.4.1/MoltenVK-macos.tar",
                    "5ea0c259df7ded9a275444820f09cced54d6e5a7c7a31d262de62a5cdb7e15cf", "moltenvk"},
      {},
  };
  // Built once, on the first call, and never destroyed, so the reference stays valid until the
  // process ends. The version, address and digest of a component belong together and change as
  // one. The last texts, such as "wine", are the folders that RuntimeLocator joins to the runtime
  // root, and the closing empty braces are the font list.
  return manifest;
}

void to_json(nlohmann::json& out, const ComponentSpec& spec) {
  out = nlohmann::json{{"name", spec.name},
                       {"version", spec.version},
                       {"downloadURL", spec.downloadURL},
                       {"sha256", spec.sha256},
                       {"unpackPath", spec.unpackPath}};
}

namespace {
// Every key is required and must hold a text; null is a wrong type, not absence.
std::string requiredText(const nlohmann::json& in, const char* key) {
  // Tested first so that a value that is no object gets its own message instead of being reported
  // as a missing key.
  if (!in.is_object()) throw Json::DecodingError(std::string("expected an object holding \"") + key + "\"");
  auto it = in.find(key);
  if (it == in.end()) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
  // Numbers are not converted: a version written as 11.8 without quotes is refused, while an empty
  // text passes.
  if (!it->is_string()) throw Json::DecodingError(std::string("bad value for \"") + key + "\"");
  return it->get<std::string>();
}

ComponentSpec requiredComponent(const nlohmann::json& in, const char* key) {
  auto it = in.find(key);
  if (it == in.end()) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
  // Runs the from_json() below for ComponentSpec, which checks the value itself. For "wine": null
  // the key is found, and the error then says that an object holding "name" was expected.
  return it->get<ComponentSpec>();
}
}  // namespace

void from_json(const nlohmann::json& in, ComponentSpec& spec) {
  // Fields are filled in turn, so a throw leaves the earlier ones changed. Callers using
  // get<ComponentSpec>() never see that, as the half-filled value is dropped. Unknown keys are
  // ignored.
  spec.name = requiredText(in, "name");
  spec.version = requiredText(in, "version");
  spec.downloadURL = requiredText(in, "downloadURL");
  spec.sha256 = requiredText(in, "sha256");
  spec.unpackPath = requiredText(in, "unpackPath");
}

void to_json(nlohmann::json& out, const RuntimeManifest& manifest) {
  // An empty font list is written as an empty array rather than left out, which matters because
  // reading demands the key.
  out = nlohmann::json{{"id", manifest.id},
                       {"displayName", manifest.displayName},
                       {"wine", manifest.wine},
                       {"dxvk", manifest.dxvk},
                       {"moltenvk", manifest.moltenvk},
                       {"fonts", manifest.fonts}};
}

void from_json(const nlohmann::json& in, RuntimeManifest& manifest) {
  // Has to come before the components: it refuses input that is no object, a check that
  // requiredComponent() does not make.
  manifest.id = requiredText(in, "id");
  manifest.displayName = requiredText(in, "displayName");
  manifest.wine = requiredComponent(in, "wine");
  manifest.dxvk = requiredComponent(in, "dxvk");
  manifest.moltenvk = requiredComponent(in, "moltenvk");
  auto fonts = in.find("fonts");
  if (fonts == in.end()) throw Json::DecodingError("missing key \"fonts\"");
  if (!fonts->is_array()) throw Json::DecodingError("bad value for \"fonts\"");
  // Reading replaces the fonts of a reused manifest instead of adding to them. An empty array is
  // valid, and one bad entry fails the whole read.
  manifest.fonts.clear();
  for (const auto& font : *fonts) manifest.fonts.push_back(font.get<ComponentSpec>());
}

namespace {
constexpr const char* kRuntimeUpdaterErrorDomain = "Kelmar.RuntimeUpdaterError";
}

// Each factory below fills just the texts its case needs and leaves the others empty;
// description() reads the same ones, so a change to one side needs the other.
RuntimeUpdaterError::RuntimeUpdaterError(Case c, std::string component, std::string detail, std::string expected,
                                         std::string actual)
    : Error(kRuntimeUpdaterErrorDomain, static_cast<long>(c)),
      case_(c),
      component_(std::move(component)),
      detail_(std::move(detail)),
      expected_(std::move(expected)),
      actual_(std::move(actual)) {}

RuntimeUpdaterError RuntimeUpdaterError::downloadFailed(std::string detail) {
  return {Case::downloadFailed, {}, std::move(detail), {}, {}};
}
RuntimeUpdaterError RuntimeUpdaterError::sha256Mismatch(std::string component, std::string expected,
                                                        std::string actual) {
  return {Case::sha256Mismatch, std::move(component), {}, std::move(expected), std::move(actual)};
}
RuntimeUpdaterError RuntimeUpdaterError::unpackFailed(std::string component, std::string detail) {
  return {Case::unpackFailed, std::move(component), std::move(detail), {}, {}};
}
RuntimeUpdaterError RuntimeUpdaterError::invalidManifest(std::string detail) {
  return {Case::invalidManifest, {}, std::move(detail), {}, {}};
}

std::string RuntimeUpdaterError::description() const {
  switch (case_) {
    case Case::downloadFailed:
      return "Runtime download failed: " + detail_;
    case Case::sha256Mismatch:
      return "Runtime component " + component_ + " failed sha256 check. Expected " + expected_ + ", got " + actual_;
    case Case::unpackFailed:
      return "Runtime component " + component_ + " failed to unpack: " + detail_;
    case Case::invalidManifest:
      return "Runtime manifest is invalid: " + detail_;
  }
  // Reached only for a value outside the enum. With no default label, compilers can warn when a
  // new case lacks its text.
  return {};
}

namespace RuntimeUpdater {

std::filesystem::path runtimeRoot(const RuntimeManifest& manifest, const std::filesystem::path& runtimeDir) {
  // The id serves as a folder name, so manifests with different ids unpack side by side: "/r" and
  // "0.1" give "/r/0.1". Changing an id makes RuntimeLocator look in another folder.
  return runtimeDir / manifest.id;
}

std::string sha256Hex(const std::filesystem::path& file) { return Sha256::hexOfFile(file); }

}  // namespace RuntimeUpdater
}  // namespace kelmar::core
