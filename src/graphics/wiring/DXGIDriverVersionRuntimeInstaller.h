#pragma once
// The driver-version wrapper tree below a Wine root (lib/kelmar-backends/d3dmetal-dxgi):
// a parallel D3DMetal backend folder in which the runtime's DXGI and Direct3D 12
// wrappers, and the application's Direct3D 11 proxy, stand in front of D3DMetal's
// DLLs. Per wrapped module the tree holds the wrapper under the module's name, the
// D3DMetal DLL renamed to its provider name (rxdg, rx12, rx11), a link for the
// provider's Unix side and the provider's placeholder for the bottle; every other
// D3DMetal file is mirrored as a relative link. The tree is computed as a content map,
// compared with the disk, and rebuilt in a staging folder that replaces it in one step.
// Also the read-only checks of whether the tree, or one wrapper, can be used.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/Error.h"

namespace kelmar::platform {
class UserDefaults;
}

namespace kelmar::graphics::wiring::DXGIDriverVersionRuntimeInstaller {

inline constexpr const char* derivedRelativePath = "lib/kelmar-backends/d3dmetal-dxgi";
inline constexpr const char* kEnabledDefaultsKey = "DXGIDriverVersionCorrectionEnabled";

// Texts that identify each wrapper (searched anywhere in a file, no terminator).
inline constexpr char marker[] = "KELMAR_DXGI_DRIVER_VERSION_V1";
inline constexpr char d3d12Marker[] = "KELMAR_D3D12_GEOMETRY_PIPELINE_GUARD_V1";
inline constexpr char d3d11Marker[] = "KELMAR_D3D11_VIDEO_INTERFACES_V1";
// Opens the Direct3D 12 wrapper's empty export region.
inline constexpr char d3d12ExportRegion[] = "KELMAR_D3D12_EXPORT_REGION_V1";
inline constexpr char kD3D12StubPrefix[] = "KelmarStub";

// The exact exports (name to ordinal) of the DXGI wrapper and of D3DMetal's dxgi.dll.
const std::map<std::string, std::uint32_t>& exports();

class InstallError : public Error {
 public:
  enum class Case { invalidProvider, conflictingFile };
  static InstallError invalidProvider(std::string path);
  static InstallError conflictingFile(std::string path);
  Case kase() const { return case_; }
  const std::string& path() const { return path_; }
  bool operator==(const InstallError& other) const { return case_ == other.case_; }

 private:
  InstallError(Case c, std::string path);
  Case case_;
  std::string path_;
};

// One entry of the tree: a file with exactly these bytes, or a link with this target
// text (stored verbatim).
struct FileEntry {
  std::string bytes;
  bool operator==(const FileEntry&) const = default;
};
struct LinkEntry {
  std::string target;
  bool operator==(const LinkEntry&) const = default;
};
using Entry = std::variant<FileEntry, LinkEntry>;
// Path relative to the tree root, with slashes; folders are never keys.
using ContentMap = std::map<std::string, Entry>;
using ExpectedContents = ContentMap;

// wrapper bytes, provider bytes -> the module's wrapper DLL, or absent when the module
// cannot be wrapped.
using Derivation = std::function<std::optional<std::string>(const std::string&, const std::string&)>;

// The setting; no value counts as on.
bool isEnabled(const platform::UserDefaults& defaults);

std::filesystem::path derivedDirectory(const std::filesystem::path& wineRoot);
// <tree>/prefix/<provider>.dll
std::filesystem::path placeholderURL(const std::filesystem::path& wineRoot, std::string_view provider);

// The application's Direct3D 11 proxy, the bundle resource kelmard3d11.dll.
std::optional<std::filesystem::path> bundledD3D11Wrapper();

// `url` with links resolved must lie strictly inside `root` with links resolved;
// throws InstallError::conflictingFile otherwise (the root itself included).
void requireLocal(const std::filesystem::path& url, const std::filesystem::path& root);

// The derivations.
std::optional<std::string> derivedDXGIWrapper(const std::string& wrapper, const std::string& provider);
std::optional<std::string> derivedD3D11Wrapper(const std::string& wrapper, const std::string& provider);
std::optional<std::string> boundD3D12Wrapper(const std::string& wrapper, const std::string& provider);
// The runtime's kelmard3d12core.dll renamed d3d12core.dll, when it and D3DMetal's
// d3d12.dll have the expected exports. Throws InstallError::conflictingFile.
std::optional<std::string> d3d12Core(const std::filesystem::path& wineRoot);
// D3DMetal's real dxgi.dll: `active` unless it is the DXGI wrapper, else the provider
// set aside at <root>/lib/kelmar-dxgi-original/dxgi.dll. Throws InstallError or the
// read error of the set-aside file.
std::filesystem::path originalProvider(const std::filesystem::path& root, const std::filesystem::path& active);

// The four entries of one module, or absent when it cannot be wrapped. `bundled` is
// the wrapper to use instead of the runtime's lib/wine/x86_64-windows/kelmar<module>.dll.
// Throws InstallError::conflictingFile.
std::optional<ContentMap> wrapperEntries(const std::filesystem::path& wineRoot, std::string_view module,
                                         std::string_view provider, std::string_view moduleMarker,
                                         const Derivation& derive,
                                         const std::optional<std::filesystem::path>& bundled = std::nullopt);
// The Direct3D 11 module's entries for this proxy.
std::optional<ContentMap> d3d11Entries(const std::filesystem::path& wineRoot, const std::filesystem::path& wrapper);

// The whole tree, or absent when the setting is off or no module can be wrapped.
// Throws InstallError::conflictingFile.
std::optional<ExpectedContents> expectedContents(const std::filesystem::path& wineRoot, const platform::UserDefaults& defaults,
                                                 const std::optional<std::filesystem::path>& d3d11Wrapper);

// The folder holds the expected entries and, unless allowExtraFiles, nothing else.
// Reads each file once.
bool matches(const ExpectedContents& expected, const std::filesystem::path& folder, bool allowExtraFiles);

// Brings the tree in line with expectedContents: nothing is written when it already
// matches; otherwise it is built in a staging folder that then replaces it in one step.
// Absent (after removing any old tree) when there is nothing to build. Throws
// InstallError::conflictingFile or the file system's error; the published tree then
// stays as it was.
std::optional<std::filesystem::path> prepare(const std::filesystem::path& wineRoot, const platform::UserDefaults& defaults,
                                             const std::optional<std::filesystem::path>& d3d11Wrapper);

// The tree when the setting is on, at least one module is wrapped, each wrapped
// module's provider pair is complete and the three DLLs are Wine builtins for x86-64.
std::optional<std::filesystem::path> readyDirectory(const std::filesystem::path& wineRoot,
                                                    const platform::UserDefaults& defaults);

// One wrapper is in the ready tree as `expected` says and the bottle's
// system32/<provider>.dll is the tree's placeholder. Reads each file once per call.
bool wrapperIsReady(const std::filesystem::path& wineRoot, const std::filesystem::path& prefix,
                    const platform::UserDefaults& defaults, std::string_view provider,
                    const std::optional<ContentMap>& expected);
bool dxgiWrapperIsReady(const std::filesystem::path& wineRoot, const std::filesystem::path& prefix,
                        const platform::UserDefaults& defaults);
bool d3d12GuardIsReady(const std::filesystem::path& wineRoot, const std::filesystem::path& prefix,
                       const platform::UserDefaults& defaults);
// False at once without a wrapper.
bool d3d11WrapperIsReady(const std::filesystem::path& wineRoot, const std::filesystem::path& prefix,
                         const platform::UserDefaults& defaults, const std::optional<std::filesystem::path>& wrapper);

// The runtime's Direct3D 12 wrapper exports D3D12CreateRootSignatureDeserializer.
bool d3d12WrapperInterceptsRootSignatures(const std::filesystem::path& wineRoot);

}  // namespace kelmar::graphics::wiring::DXGIDriverVersionRuntimeInstaller
