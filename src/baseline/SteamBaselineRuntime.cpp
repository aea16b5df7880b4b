/*
 * Builds the environment variables that Wine processes get from a baseline runtime. A fixed base
 * set comes first, then graphics routing and an optional WineMetalGL component are laid over it,
 * each replacing keys set before. A wrapper class takes any other runtime's environment, marks it
 * as part of the baseline flow and passes the remaining calls through. The environment is computed
 * anew on each call, so changed settings or components show up in the next one.
 */
#include "baseline/SteamBaselineRuntime.h"

#include "components/RuntimeComponentStore.h"
#include "graphics/installers/WineMetalGLComponent.h"
#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "host/ExternalSteamRuntimeError.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

namespace kelmar::baseline {
namespace {

// Later sets win over earlier ones.
void mergeReplacing(std::map<std::string, std::string>& into, const std::map<std::string, std::string>& from) {
  for (const auto& [key, value] : from) into[key] = value;
}

std::string joined(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    // Tests the text built so far, not the position, so empty leading parts add no colon: "",
    // "/a", "/b" gives "/a:/b".
    if (!out.empty()) out += ':';
    out += part;
  }
  return out;
}

}  // namespace

SteamBaselineRuntime::SteamBaselineRuntime(fs::path rootURL, fs::path wineBinaryURL, fs::path d3dMetalURL,
                                           fs::path gstreamerFrameworkURL)
    : SteamBaselineRuntimeLayout(std::move(rootURL), std::move(wineBinaryURL), std::move(d3dMetalURL),
                                 std::move(gstreamerFrameworkURL)) {}

fs::path SteamBaselineRuntime::wineBinary() const { return wineBinaryURL(); }
std::vector<fs::path> SteamBaselineRuntime::dxvkDLLs() const { return {}; }
core::MoltenVKRuntime SteamBaselineRuntime::moltenVKRuntime() const {
  throw host::ExternalSteamRuntimeError::moltenVKUnsupported(kSetupName);
}

std::map<std::string, std::string> SteamBaselineRuntime::baseEnvironment() const {
  // The D3DMetal folder comes before Wine's own library folder in both search lists below, so its
  // libraries are found first when both hold the same name.
  const std::string d3dMetalDir = d3dMetalDirectory().string();
  const std::string wineLib = wineLibraryDirectory().string();
  return {
      {"KELMAR_STEAM_RUNTIME", kRuntimeName},
      {"KELMAR_STEAM_BASELINE_ROOT", rootURL().string()},
      {"KELMAR_STEAM_BASELINE_D3DMETAL", d3dMetalURL().string()},
      {"KELMAR_STEAM_BASELINE_GSTREAMER", gstreamerFrameworkURL().string()},
      {"CX_APPLEGPTK_LIBD3DSHARED_PATH", (d3dMetalDirectory() / "libd3dshared.dylib").string()},
      {"DYLD_FRAMEWORK_PATH", joined({d3dMetalDir, wineLib})},
      {"DYLD_FALLBACK_LIBRARY_PATH",
       joined({d3dMetalDir, gstreamerLibraryDirectory().string(), gstreamerPluginDirectory().string(), wineLib,
               "/opt/X11/lib", "/opt/homebrew/lib", "/usr/local/lib", "/usr/lib"})},
      {"GST_PLUGIN_SYSTEM_PATH_1_0", ""},
      {"GST_PLUGIN_PATH_1_0", gstreamerPluginDirectory().string()},
      {"GST_PLUGIN_SCANNER_1_0", gstreamerPluginScanner().string()},
      {"GST_REGISTRY_1_0", gstreamerRegistryFile().string()},
      {"GST_REGISTRY_REUSE_PLUGIN_SCANNER", "1"},
      {"WINEDLLOVERRIDES", "mshtml="},
      {"WINEESYNC", "1"},
      {"KELMAR_GL_BPTC_DECODE", "1"},
      {"KELMAR_ROSETTA_DEBUG_REGISTER_REPORT_V1", "1"},
  };
}

// The merge order matters: a key set by routing replaces the base value, and one set by
// WineMetalGL replaces both. Only the registry's parent folder is created here, not the registry
// file.
std::map<std::string, std::string> SteamBaselineRuntime::wineEnvironmentOverrides() const {
  // Throws filesystem_error; an existing folder is fine, so concurrent calls agree.
  fs::create_directories(gstreamerRegistryFile().parent_path());
  auto env = baseEnvironment();

  const auto dxmt = graphics::prefix::DXMTComponentLocator::locate(this);
  mergeReplacing(env, graphics::wiring::GraphicsBackendRouting::environment(*this, dxmt,
                                                                          platform::UserDefaults::standard()));

  namespace winemetalgl = graphics::installers::WineMetalGLComponentLocator;
  const components::RuntimeComponentStore store = components::RuntimeComponentStore::standard();
  if (auto chosen = winemetalgl::locate(this, winemetalgl::release(store))) {
    std::optional<std::string> existing;
    // The merge below would overwrite WINEDLLPATH, so the value set so far is handed to the
    // component's environment first. It stays empty when neither earlier step set the key.
    if (auto it = env.find("WINEDLLPATH"); it != env.end()) existing = it->second;
    mergeReplacing(env, winemetalgl::environment(*chosen, existing));
  }
  return env;
}

std::unique_ptr<core::WineRuntimeLocating> SteamBaselineRuntime::clone() const {
  return std::make_unique<SteamBaselineRuntime>(*this);
}

// ---- SteamBaselineWineRuntime

SteamBaselineWineRuntime::SteamBaselineWineRuntime(const core::WineRuntimeLocating& base, std::string label)
    : base_(base.clone()), label_(std::move(label)) {}

// base_ is a unique_ptr and cannot be shared, so a copy clones the runtime behind it and the two
// wrappers own separate objects.
SteamBaselineWineRuntime::SteamBaselineWineRuntime(const SteamBaselineWineRuntime& other)
    : base_(other.base_->clone()), label_(other.label_) {}

SteamBaselineWineRuntime& SteamBaselineWineRuntime::operator=(const SteamBaselineWineRuntime& other) {
  if (this != &other) {
    // The clone is made before base_ is replaced, so if cloning throws, this object still has its
    // old runtime and label.
    base_ = other.base_->clone();
    label_ = other.label_;
  }
  return *this;
}

std::map<std::string, std::string> SteamBaselineWineRuntime::wineEnvironmentOverrides() const {
  auto env = base_->wineEnvironmentOverrides();
  env["KELMAR_STEAM_BASELINE_FLOW"] = "1";
  // try_emplace leaves an existing key alone. Around a SteamBaselineRuntime the base set already
  // supplies the variable, so label_ is used only for a base that does not set it.
  env.try_emplace("KELMAR_STEAM_RUNTIME", label_);
  // Plain assignment, unlike the line above: any overrides the base or its graphics routing added
  // are dropped here.
  env["WINEDLLOVERRIDES"] = "mshtml=";
  return env;
}

std::unique_ptr<core::WineRuntimeLocating> SteamBaselineWineRuntime::clone() const {
  return std::make_unique<SteamBaselineWineRuntime>(*this);
}

}  // namespace kelmar::baseline
