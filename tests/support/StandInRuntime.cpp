/*
 * Builds throwaway folder trees that look like a baseline Wine runtime, a host root or an Apple
 * graphics source, out of Debian's Wine modules and small placeholder files. The file writers
 * replaceFile, copyFrom and appendBytes do the disk work, and the tree builders call them in a
 * fixed order: a module is copied first and marked by appending bytes afterwards, because a later
 * copy would overwrite the mark. Failures surface as exceptions and nothing is rolled back, so a
 * half-built tree stays on disk and blocks another build at the same root. ScopedHostRoot is
 * separate: it switches the platform layer's root and puts it back.
 */
#include "support/StandInRuntime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"
#include "platform/HostRoot.h"
#include "support/StandInWine.h"
#include "support/TestSupport.h"
namespace fs = std::filesystem;

namespace kelmar::testing::BaselineRuntimeKit {

// These constants have external linkage only because the included header declares them extern; a
// const at namespace scope is otherwise private to its file.
const std::filesystem::path kWindows64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
const std::filesystem::path kWindows32 = "/usr/lib/i386-linux-gnu/wine/i386-windows";

namespace {

const fs::path kUnix64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-unix";

}  // namespace

void copyFrom(const fs::path& source, const fs::path& destination) {
  fs::create_directories(destination.parent_path());
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
}

// Debian's file, or (on hosts without 32-bit Wine) the 64-bit one under that name:
// the runtime checks only look at names and kinds there.
fs::path debianWindowsFile(const fs::path& folder, const std::string& name) {
  // The requested folder wins. For a kWindows32 request the second test is the fallback, while for
  // a kWindows64 request it repeats the first, so a missing module ends in the throw.
  if (fs::exists(folder / name)) return folder / name;
  if (fs::exists(kWindows64 / name)) return kWindows64 / name;
  throw std::runtime_error("Debian's Wine lacks " + name);
}

namespace {

// Append mode creates a missing file, so the module must already have been copied, or the result
// would hold nothing but the mark.
void appendBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot append to " + file.string());
}

// The mode is set after writing because replaceFile makes a new file, which starts without execute
// bits. The result is rwxr-xr-x.
void executable(const fs::path& path, const std::string& text) {
  replaceFile(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace

// The values are positional and follow the field order of the struct. The digests have the 64 hex
// digits of a SHA-256 and differ from each other, so a mix-up shows; the two empty optionals are
// left out of the manifest.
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

// Removing the old entry first matters when it is a link: opening it for writing would change the
// link's target instead. A failed removal is not reported here.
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
  // Either value alone is enough to create the object, and an unset one gets no key: with only a
  // version of "3.0" it becomes {"version": "3.0"}.
  if (f.appleGraphicsFingerprintSHA256 || f.appleGraphicsVersion) {
    nlohmann::json apple = nlohmann::json::object();
    if (f.appleGraphicsVersion) apple["version"] = *f.appleGraphicsVersion;
    if (f.appleGraphicsFingerprintSHA256) apple["sourceFingerprintSHA256"] = *f.appleGraphicsFingerprintSHA256;
    m["appleGraphics"] = apple;
  }
  return m.dump(2);
}

// The DOS header's field at 0x3C holds the offset of the PE signature, here 0x80, and the builtin
// mark sits straight after that 64-byte header. The machine follows the signature in little-endian
// order: 0x8664 is stored as 64 86.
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

// The explicit length of 8 keeps the embedded zero bytes, at which a plain C string would end.
// Zero padding brings the image to 64 bytes.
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
    // is_regular_file follows links, so the second test is what leaves symlinks out.
    if (entry.is_regular_file() && !entry.is_symlink()) copyFrom(entry.path(), unix64 / entry.path().filename());
  }
  // Debian's modules name libgnutls.so.30; the runtime's crypto module names the
  // library the way the design's runtime ships it.
  appendBytes(unix64 / "crypt32.so", std::string("libgnutls.dylib", 16));
  // This mark goes in without a closing NUL, whereas the count of 16 above takes in the NUL after
  // the 15 characters of the library name.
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
    // The target is resolved from the link's own folder: three steps up from x86_64-unix is lib,
    // then external/libd3dshared.dylib. Being relative, it still holds if the whole runtime is
    // moved.
    fs::create_symlink("../../../external/libd3dshared.dylib", backend / "x86_64-unix" / (std::string(name) + ".so"));
  }

  const fs::path gstreamer = lib / "GStreamer.framework/Versions/1.0";
  replaceFile(gstreamer / "lib/gstreamer-1.0/libgstlibav.dylib", "placeholder plug-in\n");
  replaceFile(gstreamer / "libexec/gstreamer-1.0/gst-plugin-scanner", "placeholder scanner\n");
  replaceFile(lib / "libgnutls.30.dylib", "placeholder gnutls\n");
  replaceFile(lib / "libiconv.2.dylib", "placeholder iconv\n");

  // Written last, so a build that threw earlier leaves a root without a manifest.
  replaceFile(root / "manifest.json", manifestText(fingerprint));
  return root;
}

std::string mscoreeNaming(const std::string& version) {
  std::string bytes = "MZ stand-in mscoree";
  // Pairing each character with a zero byte gives UTF-16LE for ASCII only: "9.4" becomes 39 00 2E
  // 00 34 00. The text starts at odd offset 19, so it has to be searched for by bytes, not in
  // 16-bit steps from the start.
  for (char c : "\\wine-mono-" + version) bytes += std::string{c, '\0'};
  return bytes + std::string(4, '\0');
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
  // The source written next also creates the root folder, which the links need, since
  // create_symlink makes no parent folders.
  if (fs::exists(root)) throw std::runtime_error("host root exists: " + root.string());
  // Only what lies outside the machine: the vendor's toolkit image, as mounted. What the
  // host itself answers (its processor, and so Rosetta; its system, memory, fonts and
  // folders) is never planted: the platform layer asks this host.
  writeAppleGraphicsSource(root / "Volumes" / kEvaluationImageName / "redist");
  // The Linux layers' own inputs (tools such as bsdtar, ps and lsof, /proc, /etc, /tmp)
  // are the real host's, reached through links.
  for (const char* name : {"bin", "etc", "proc", "sys", "tmp", "usr"}) fs::create_symlink(fs::path("/") / name, root / name);
  return root;
}

fs::path writeCachedAppleGraphicsSource(const fs::path& runtimeDir) {
  const fs::path cache = graphics::wiring::SteamBaselineGPTKOverlayCache::defaultRoot(runtimeDir);
  writeAppleGraphicsSource(cache);
  return cache;
}

// The old root is saved in the initializer, before setRoot replaces it.
ScopedHostRoot::ScopedHostRoot(const fs::path& root) : previous_(platform::HostRoot::root()) {
  platform::HostRoot::setRoot(root);
}

ScopedHostRoot::~ScopedHostRoot() { platform::HostRoot::setRoot(previous_ == "/" ? fs::path() : previous_); }

}  // namespace kelmar::testing::BaselineRuntimeKit
