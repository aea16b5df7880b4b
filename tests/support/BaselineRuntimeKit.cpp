#include "support/BaselineRuntimeKit.h"

#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "account/AccessTokenProviding.h"
#include "account/ServiceHTTPTransport.h"
#include "async/Cancellation.h"
#include "base/Sha256.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "components/DeviceIdentity.h"
#include "components/RuntimeComponentClient.h"
#include "components/RuntimeComponentDownloader.h"
#include "graphics/prefix/D3D12Unavailable.h"
#include "graphics/wiring/WinePEMarks.h"
#include "net/URL.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace kelmar::testing::BaselineRuntimeKit {

namespace {

// Gives the same token at any time, so the client's requests never wait on a sign-in.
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

// Any non-zero status throws, so a missing or failing bsdtar stops the constructor instead of
// letting a broken archive be served.
void runOrThrow(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

ComponentFeed::ComponentFeed(const fs::path& work) {
  const fs::path stand = work / "stand-in";
  // Assembly comes first because the steps below replace and add files in the tree it lays out,
  // and the seed is packed from the result.
  assemble(stand);
  // The seed's Wine names the Wine Mono release the feed serves, as Wine's mscoree.dll
  // names the one it wants.
  replaceFile(stand / "wine/lib/wine/x86_64-windows/mscoree.dll", mscoreeNaming(kWineMonoVersion));
  // A whole Wine carries every builtin; the synchroniser of the application's own Steam
  // bottle requires these two as well.
  for (const char* name : {"d3d10.dll", "d3d11.dll"})
    copyFrom(debianWindowsFile(kWindows64, name), stand / "wine/lib/wine/x86_64-windows" / name);
  const std::string s = stand.string(), a = (work / "archives").string();
  // The folder must exist before the first archive is written, since bsdtar does not create the
  // folder of its output file.
  fs::create_directories(a);
  // GStreamer is left out of the seed because the next command packs it as an archive of its own,
  // from the same tree.
  runOrThrow("bsdtar -cf '" + a + "/seed.tar' -C '" + s + "' --exclude 'wine/lib/GStreamer.framework' wine");
  runOrThrow(kXzTar + "'" + a + "/gstreamer.tar.xz' -C '" + s + "/wine/lib' GStreamer.framework");
  replaceFile(work / "archives/graphics/README", "component\n");
  runOrThrow(kXzTar + "'" + a + "/graphics.tar.xz' -C '" + a + "' graphics");

  // The releases in their upstream layouts, from Debian's Wine DLLs under their names.
  const fs::path dxmt = work / "archives/dxmt/dxmt-stand-in";
  for (const auto& [folder, windows] : {std::pair{"x86_64-windows", kWindows64}, std::pair{"i386-windows", kWindows32}}) {
    for (const char* name : {"d3d11.dll", "dxgi.dll", "d3d10core.dll"})
      copyFrom(debianWindowsFile(windows, name), dxmt / folder / name);
    // No Debian DLL is named winemetal.dll in this set, so a copy of d3d11.dll fills its place in
    // each architecture's folder.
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
    // The mark is written over the bytes at offset 64, just past the DOS header, so the file keeps
    // its size. The size check keeps the copy inside the buffer; a build too short for the mark is
    // written out without it.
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
  // The folder carries the same version that mscoree.dll names and the release is published under,
  // so all three change together through kWineMonoVersion.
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
  // The files are named one by one so that they land at the top of the zip, with no folder above
  // them.
  runOrThrow("bsdtar --format zip -cf '" + a + "/nwjs.zip' -C '" + nwjs.string() + "' nw.exe nw.dll package.nw");
  // The digest covers the whole unpacked folder, so the folder must hold exactly what the zip
  // does. The zip itself is written one level up, where it cannot become part of the digest.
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

// Old releases are cleared first, so publishing "2.0" and then "2.1" leaves only 2.1 of DXVK on
// offer.
void ComponentFeed::publishReleases(const std::string& dxvkVersion, bool installable) {
  using components::RuntimeComponentID;
  service_.clearReleases();
  // The artifact key is built from the id and version, so dxvk at 2.1 gets "dxvk-2.1.tar.xz" and
  // every pair has its own key.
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
    // An installable NW.js needs the real zip together with the tree and executable digests taken
    // when it was packed. Otherwise it falls through to the chain below and gets the placeholder
    // archive as 0.112.0.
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
    // Components with an archive of their own are matched first; whatever remains shares the small
    // graphics placeholder.
    if (id == RuntimeComponentID::steamBaselineSeed) add("steam-baseline-seed", "2026.1", seed_);
    else if (id == RuntimeComponentID::gstreamer) add("gstreamer", "1.24", gstreamer_);
    else if (id == RuntimeComponentID::dxmt) add("dxmt", "0.90", dxmt_);
    else if (id == RuntimeComponentID::dxvk) add("dxvk", dxvkVersion, dxvk_);
    else if (id == RuntimeComponentID::winemono) add("winemono", kWineMonoVersion, wineMono_);
    else add(id.rawValue().c_str(), id == RuntimeComponentID::nwjs ? "0.112.0" : "1.0", graphics_);
  }
  // Added outside the loop, so it is offered in both modes.
  add("mesagl", "25.0", graphics_);
}

void ComponentFeed::publishInstallable(const std::string& dxvkVersion) { publishReleases(dxvkVersion, true); }

// The client's callbacks hold a pointer to this feed and its address points at the feed's service,
// so the feed must outlive the store. Stores given different folders share neither cache nor lock
// file.
components::RuntimeComponentStore ComponentFeed::store(const fs::path& folder) {
  using namespace components;
  auto transport =
      std::make_shared<account::ServiceHTTPTransport>(net::URLSession::shared(), account::ServiceStatusReactions{});
  auto client = std::make_shared<RuntimeComponentDownloader>(RuntimeComponentClient(
      *net::URL::parse(service_.baseURL()), transport, std::make_shared<Tokens>(), std::make_shared<Identity>(),
      [] { return RuntimeComponentAppIdentity{"2.4.1", "77"}; }, 300, [this] { return clock_.now(); },
      [this](async::Seconds s, std::stop_token stop) {
        // A wait moves the manual clock forward instead of sleeping, so a retry delay of 30
        // seconds passes at once while now() still shows it. The stop check follows, so a
        // cancelled download ends here rather than trying again.
        clock_.advance(s);
        async::throwIfCancelled(stop);
      }));
  return RuntimeComponentStore(client, folder / "cache", folder / "component-lock.json");
}
}  // namespace kelmar::testing::BaselineRuntimeKit
