#include "support/BaselineRuntimeKit.h"

#include "account/AccessTokenProviding.h"
#include "account/ServiceHTTPTransport.h"
#include "async/Cancellation.h"
#include "base/Sha256.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "components/DeviceIdentity.h"
#include "components/RuntimeComponentClient.h"
#include "components/RuntimeComponentDownloader.h"
#include "core/RosettaSupport.h"
#include "graphics/prefix/D3D12Unavailable.h"
#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"
#include "graphics/wiring/WinePEMarks.h"
#include "net/URL.h"
#include "platform/Bundle.h"
#include "platform/HostRoot.h"
#include "support/StandInWine.h"
#include "support/TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kelmar::testing::BaselineRuntimeKit {
namespace {

const fs::path kUnix64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-unix";
const fs::path kWindows64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
const fs::path kWindows32 = "/usr/lib/i386-linux-gnu/wine/i386-windows";

void copyFrom(const fs::path& source, const fs::path& destination) {
  fs::create_directories(destination.parent_path());
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
}

// Debian's file, or (on hosts without 32-bit Wine) the 64-bit one under that name:
// the runtime checks only look at names and kinds there.
fs::path debianWindowsFile(const fs::path& folder, const std::string& name) {
  if (fs::exists(folder / name)) return folder / name;
  if (fs::exists(kWindows64 / name)) return kWindows64 / name;
  throw std::runtime_error("Debian's Wine lacks " + name);
}

void appendBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot append to " + file.string());
}

void executable(const fs::path& path, const std::string& text) {
  replaceFile(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace

baseline::SteamBaselineRuntimeFingerprint sampleFingerprint() {
  return {2,
          std::string(64, 'a'),
          std::string(64, 'b'),
          std::string(64, 'c'),
          "0.80",
          "2.7.1",
          std::nullopt,
          std::nullopt};
}

fs::path wineRoot(const fs::path& root) { return root / "wine"; }

void replaceFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::error_code ec;
  fs::remove(path, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string manifestText(const baseline::SteamBaselineRuntimeFingerprint& f) {
  nlohmann::json m = {
      {"id", "steam-baseline"},
      {"source", "kelmar test kit"},
      {"createdAt", "2026-01-01T00:00:00Z"},
      {"runtimeSchemaVersion", f.runtimeSchemaVersion},
      {"preparedFromSeedSHA256", f.seedSHA256},
      {"dxmtVersion", f.dxmtVersion},
      {"dxvkVersion", f.dxvkVersion},
      {"graphicsBackendRouting", true},
      {"winePatchSet", {{"id", "kelmar-test"}}},
  };
  if (f.prepareScriptSHA256) m["prepareScriptSHA256"] = *f.prepareScriptSHA256;
  if (f.gstreamerArchiveSHA256) m["gstreamerArchiveSHA256"] = *f.gstreamerArchiveSHA256;
  if (f.appleGraphicsFingerprintSHA256 || f.appleGraphicsVersion) {
    nlohmann::json apple = nlohmann::json::object();
    if (f.appleGraphicsVersion) apple["version"] = *f.appleGraphicsVersion;
    if (f.appleGraphicsFingerprintSHA256) apple["sourceFingerprintSHA256"] = *f.appleGraphicsFingerprintSHA256;
    m["appleGraphics"] = apple;
  }
  return m.dump(2);
}

std::string peImage(uint16_t machine, bool builtin) {
  std::string image(256, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = static_cast<char>(0x80);
  if (builtin) std::memcpy(image.data() + 64, "Wine builtin DLL", 16);
  std::memcpy(image.data() + 0x80, "PE\0\0", 4);
  image[0x84] = static_cast<char>(machine & 0xFF);
  image[0x85] = static_cast<char>(machine >> 8);
  return image;
}

std::string machOImage() { return std::string("\xCF\xFA\xED\xFE\x07\x00\x00\x01", 8) + std::string(56, '\0'); }

fs::path assemble(const fs::path& root, const baseline::SteamBaselineRuntimeFingerprint& fingerprint) {
  if (fs::exists(root)) throw std::runtime_error("assemble: destination exists: " + root.string());
  const fs::path wine = wineRoot(root);
  executable(wine / "bin/wine", kStandInWineScript);
  executable(wine / "bin/wineserver", "#!/bin/sh\nexec /usr/lib/wine/wineserver64 \"$@\"\n");

  const fs::path lib = wine / "lib";
  const fs::path unix64 = lib / "wine/x86_64-unix";
  fs::create_directories(unix64);
  for (const auto& entry : fs::directory_iterator(kUnix64)) {
    if (entry.is_regular_file() && !entry.is_symlink()) copyFrom(entry.path(), unix64 / entry.path().filename());
  }
  // Debian's modules name libgnutls.so.30; the runtime's crypto module names the
  // library the way the design's runtime ships it.
  appendBytes(unix64 / "crypt32.so", std::string("libgnutls.dylib", 16));
  appendBytes(unix64 / "ntdll.so", "kelmar-graphics-routes-protocol-1:");

  for (const char* name : {"d2d1.dll", "d3d10_1.dll", "d3d10core.dll", "d3dcompiler_47.dll", "dxgi.dll",
                           "winegstreamer.dll"}) {
    copyFrom(debianWindowsFile(kWindows64, name), lib / "wine/x86_64-windows" / name);
  }
  for (const char* name : {"d2d1.dll", "d3d10.dll", "d3d10_1.dll", "d3d10core.dll", "d3dcompiler_47.dll", "dxgi.dll"}) {
    copyFrom(debianWindowsFile(kWindows32, name), lib / "wine/i386-windows" / name);
  }
  // Wine's own Direct2D, kept beside the system's replacement of it.
  copyFrom(debianWindowsFile(kWindows64, "d2d1.dll"), lib / "wine/x86_64-windows/d2d1_wine.dll");
  copyFrom(debianWindowsFile(kWindows32, "d2d1.dll"), lib / "wine/i386-windows/d2d1_wine.dll");

  replaceFile(lib / "external/D3DMetal.framework/D3DMetal", "placeholder D3DMetal\n");
  replaceFile(lib / "external/libd3dshared.dylib", "placeholder libd3dshared\n");
  const fs::path backend = lib / "kelmar-backends/d3dmetal";
  for (const char* name : {"d3d11", "dxgi", "d3d12"}) {
    const fs::path dll = backend / "x86_64-windows" / (std::string(name) + ".dll");
    copyFrom(debianWindowsFile(kWindows64, std::string(name) + ".dll"), dll);
    appendBytes(dll, "__wine_unix_call");
    fs::create_directories(backend / "x86_64-unix");
    fs::create_symlink("../../../external/libd3dshared.dylib", backend / "x86_64-unix" / (std::string(name) + ".so"));
  }

  const fs::path gstreamer = lib / "GStreamer.framework/Versions/1.0";
  replaceFile(gstreamer / "lib/gstreamer-1.0/libgstlibav.dylib", "placeholder plug-in\n");
  replaceFile(gstreamer / "libexec/gstreamer-1.0/gst-plugin-scanner", "placeholder scanner\n");
  replaceFile(lib / "libgnutls.30.dylib", "placeholder gnutls\n");
  replaceFile(lib / "libiconv.2.dylib", "placeholder iconv\n");

  replaceFile(root / "manifest.json", manifestText(fingerprint));
  return root;
}

std::string mscoreeNaming(const std::string& version) {
  std::string bytes = "MZ stand-in mscoree";
  for (char c : "\\wine-mono-" + version) bytes += std::string{c, '\0'};
  return bytes + std::string(4, '\0');
}

namespace {

class Tokens : public account::AccessTokenProviding {
 public:
  std::optional<std::string> accessToken(async::WallTime, std::stop_token) override { return "token"; }
};
class Identity : public components::DeviceIdentityProviding {
 public:
  components::DeviceIdentity currentIdentity(std::stop_token) override { return {"device"}; }
};

// xz archives at xz's fastest level: the same kind of archive the releases are, made
// in an eighth of the default level's time (every feed makes five, and the default
// level's compression was nearly all of a preparation test's processor time).
const std::string kXzTar = "bsdtar --options xz:compression-level=0 -cJf ";

void runOrThrow(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

ComponentFeed::ComponentFeed(const fs::path& work) {
  const fs::path stand = work / "stand-in";
  assemble(stand);
  // The seed's Wine names the Wine Mono release the feed serves, as Wine's mscoree.dll
  // names the one it wants.
  replaceFile(stand / "wine/lib/wine/x86_64-windows/mscoree.dll", mscoreeNaming(kWineMonoVersion));
  // A whole Wine carries every builtin; the synchroniser of the application's own Steam
  // bottle requires these two as well.
  for (const char* name : {"d3d10.dll", "d3d11.dll"})
    copyFrom(debianWindowsFile(kWindows64, name), stand / "wine/lib/wine/x86_64-windows" / name);
  const std::string s = stand.string(), a = (work / "archives").string();
  fs::create_directories(a);
  runOrThrow("bsdtar -cf '" + a + "/seed.tar' -C '" + s + "' --exclude 'wine/lib/GStreamer.framework' wine");
  runOrThrow(kXzTar + "'" + a + "/gstreamer.tar.xz' -C '" + s + "/wine/lib' GStreamer.framework");
  replaceFile(work / "archives/graphics/README", "component\n");
  runOrThrow(kXzTar + "'" + a + "/graphics.tar.xz' -C '" + a + "' graphics");

  // The releases in their upstream layouts, from Debian's Wine DLLs under their names.
  const fs::path dxmt = work / "archives/dxmt/dxmt-stand-in";
  for (const auto& [folder, windows] : {std::pair{"x86_64-windows", kWindows64}, std::pair{"i386-windows", kWindows32}}) {
    for (const char* name : {"d3d11.dll", "dxgi.dll", "d3d10core.dll"})
      copyFrom(debianWindowsFile(windows, name), dxmt / folder / name);
    copyFrom(debianWindowsFile(windows, "d3d11.dll"), dxmt / folder / "winemetal.dll");
  }
  // DXMT's d3d12.dll is the bundle's refusing build with Wine's builtin mark; a build
  // without the Windows programs has none, and its DXMT release stays incomplete.
  for (const auto& [folder, machine] : {std::pair{"x86_64-windows", std::uint16_t{0x8664}},
                                        std::pair{"i386-windows", std::uint16_t{0x014C}}}) {
    const auto stub = graphics::prefix::D3D12Unavailable::source(machine, platform::Bundle::main());
    if (!stub) continue;
    std::string bytes = readFile(*stub);
    const auto& mark = graphics::wiring::GraphicsBackendRouting::builtinMark();
    if (bytes.size() > 64 + mark.size()) std::memcpy(bytes.data() + 64, mark.data(), mark.size());
    replaceFile(dxmt / folder / "d3d12.dll", bytes);
  }
  replaceFile(dxmt / "x86_64-unix/winemetal.so", machOImage());
  runOrThrow(kXzTar + "'" + a + "/dxmt.tar.xz' -C '" + a + "/dxmt' dxmt-stand-in");
  const fs::path dxvk = work / "archives/dxvk/dxvk-stand-in";
  for (const char* name : {"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"}) {
    copyFrom(debianWindowsFile(kWindows64, name), dxvk / "x64" / name);
    copyFrom(debianWindowsFile(kWindows32, name), dxvk / "x32" / name);
  }
  runOrThrow(kXzTar + "'" + a + "/dxvk.tar.xz' -C '" + a + "/dxvk' dxvk-stand-in");
  const fs::path mono = work / "archives/winemono" / (std::string("wine-mono-") + kWineMonoVersion);
  replaceFile(mono / "bin/libmono-2.0-x86.dll", peImage(0x014C, false));
  replaceFile(mono / "bin/libmono-2.0-x86_64.dll", peImage(0x8664, false));
  replaceFile(mono / "lib/mono/4.5/mscorlib.dll", peImage(0x014C, false));
  replaceFile(mono / "support/README", "stand-in support files\n");
  runOrThrow(kXzTar + "'" + a + "/winemono.tar.xz' -C '" + a + "/winemono' wine-mono-" + kWineMonoVersion);

  // NW.js in its release layout: the runtime's files at the top of a zip archive.
  const fs::path nwjs = work / "archives/nwjs";
  replaceFile(nwjs / "nw.exe", peImage(0x8664, false));
  replaceFile(nwjs / "nw.dll", peImage(0x8664, false));
  replaceFile(nwjs / "package.nw", "{}\n");
  runOrThrow("bsdtar --format zip -cf '" + a + "/nwjs.zip' -C '" + nwjs.string() + "' nw.exe nw.dll package.nw");
  nwjsTreeSHA256_ = baseline::SteamBaselineRuntimeCurrentness::strictDirectorySHA256Hex(nwjs);
  nwjsExecutableSHA256_ = Sha256::hexOf(readFile(nwjs / "nw.exe"));
  nwjs_ = readFile(work / "archives/nwjs.zip");

  seed_ = readFile(work / "archives/seed.tar");
  gstreamer_ = readFile(work / "archives/gstreamer.tar.xz");
  graphics_ = readFile(work / "archives/graphics.tar.xz");
  dxmt_ = readFile(work / "archives/dxmt.tar.xz");
  dxvk_ = readFile(work / "archives/dxvk.tar.xz");
  wineMono_ = readFile(work / "archives/winemono.tar.xz");
}

void ComponentFeed::publish(const std::string& dxvkVersion) { publishReleases(dxvkVersion, false); }

void ComponentFeed::publishReleases(const std::string& dxvkVersion, bool installable) {
  using components::RuntimeComponentID;
  service_.clearReleases();
  auto add = [&](const char* id, const std::string& version, const std::string& bytes) {
    ComponentService::Release r;
    r.componentID = id;
    r.version = version;
    r.runtimeSchemaVersion = 4;
    r.artifactKey = std::string(id) + "-" + version + ".tar.xz";
    r.artifact = bytes;
    service_.addRelease(r);
  };
  for (auto id : RuntimeComponentID::bootstrapCases()) {
    if (installable && id == RuntimeComponentID::winemetalgl) continue;
    if (installable && id == RuntimeComponentID::nwjs) {
      ComponentService::Release r;
      r.componentID = id.rawValue();
      r.version = kInstallableNWJSVersion;
      r.runtimeSchemaVersion = 4;
      r.artifactKey = std::string("nwjs-") + kInstallableNWJSVersion + ".zip";
      r.artifact = nwjs_;
      r.metadata = nlohmann::json{{"nwjsRuntime",
                                   {{"version", kInstallableNWJSVersion},
                                    {"componentTreeSHA256", nwjsTreeSHA256_},
                                    {"executableSHA256", nwjsExecutableSHA256_}}}};
      service_.addRelease(r);
      continue;
    }
    if (id == RuntimeComponentID::steamBaselineSeed) add("steam-baseline-seed", "2026.1", seed_);
    else if (id == RuntimeComponentID::gstreamer) add("gstreamer", "1.24", gstreamer_);
    else if (id == RuntimeComponentID::dxmt) add("dxmt", "0.90", dxmt_);
    else if (id == RuntimeComponentID::dxvk) add("dxvk", dxvkVersion, dxvk_);
    else if (id == RuntimeComponentID::winemono) add("winemono", kWineMonoVersion, wineMono_);
    else add(id.rawValue().c_str(), id == RuntimeComponentID::nwjs ? "0.112.0" : "1.0", graphics_);
  }
  add("mesagl", "25.0", graphics_);
}

void ComponentFeed::publishInstallable(const std::string& dxvkVersion) { publishReleases(dxvkVersion, true); }

components::RuntimeComponentStore ComponentFeed::store(const fs::path& folder) {
  using namespace components;
  auto transport =
      std::make_shared<account::ServiceHTTPTransport>(net::URLSession::shared(), account::ServiceStatusReactions{});
  auto client = std::make_shared<RuntimeComponentDownloader>(RuntimeComponentClient(
      *net::URL::parse(service_.baseURL()), transport, std::make_shared<Tokens>(), std::make_shared<Identity>(),
      [] { return RuntimeComponentAppIdentity{"2.4.1", "77"}; }, 300, [this] { return clock_.now(); },
      [this](async::Seconds s, std::stop_token stop) {
        clock_.advance(s);
        async::throwIfCancelled(stop);
      }));
  return RuntimeComponentStore(client, folder / "cache", folder / "component-lock.json");
}

void writeAppleGraphicsSource(const fs::path& folder) {
  const fs::path external = folder / "lib/external";
  replaceFile(external / "D3DMetal.framework/D3DMetal", "placeholder D3DMetal\n");
  replaceFile(external / "D3DMetal.framework/Resources/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleShortVersionString</key><string>3.0</string></dict></plist>\n");
  replaceFile(external / "libd3dshared.dylib", "placeholder libd3dshared\n");
}

fs::path assembleHostRoot(const fs::path& root) {
  if (fs::exists(root)) throw std::runtime_error("host root exists: " + root.string());
  replaceFile(root / std::string(core::RosettaSupport::markerPath).substr(1), "placeholder Rosetta runtime\n");
  writeAppleGraphicsSource(root / "Volumes" / kEvaluationImageName / "redist");
  // The Linux layers' own inputs (tools such as bsdtar, ps and lsof, /proc, /etc, /tmp)
  // stay the real host's: only the macOS locations are stood in for.
  for (const char* name : {"bin", "etc", "proc", "sys", "tmp", "usr"}) fs::create_symlink(fs::path("/") / name, root / name);
  return root;
}

fs::path writeCachedAppleGraphicsSource(const fs::path& runtimeDir) {
  const fs::path cache = graphics::wiring::SteamBaselineGPTKOverlayCache::defaultRoot(runtimeDir);
  writeAppleGraphicsSource(cache);
  return cache;
}

ScopedHostRoot::ScopedHostRoot(const fs::path& root) : previous_(platform::HostRoot::root()) {
  platform::HostRoot::setRoot(root);
}

ScopedHostRoot::~ScopedHostRoot() { platform::HostRoot::setRoot(previous_ == "/" ? fs::path() : previous_); }

}  // namespace kelmar::testing::BaselineRuntimeKit
