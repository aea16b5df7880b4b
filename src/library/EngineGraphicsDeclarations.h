#pragma once
// What a game engine's own log declares about its graphics device (which API it asked
// for, which it created) and which install folders its path lines name. Pure text
// rules over log text; nothing here fails.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::library {

enum class ObservedGraphicsAPI { direct3D11, direct3D12, openGL, vulkan, metal };

struct EngineGraphicsDeclaration {
  enum class Kind { requestedAPI, reportedAPI };
  ObservedGraphicsAPI api = ObservedGraphicsAPI::direct3D11;
  Kind kind = Kind::requestedAPI;
  bool operator==(const EngineGraphicsDeclaration&) const = default;
};

// "requestedAPI" / "reportedAPI".
std::string_view rawValue(EngineGraphicsDeclaration::Kind kind);
std::optional<EngineGraphicsDeclaration::Kind> declarationKindFromRawValue(std::string_view text);

namespace EngineGraphicsDeclarations {

// The API named at the start of a lower-cased, trimmed text ("d3d12", "direct3d 11 ...",
// "vulkan", "opengl core", "metal"), or absent.
std::optional<ObservedGraphicsAPI> api(std::string_view rest);

std::vector<EngineGraphicsDeclaration> unity(std::string_view text);
std::vector<EngineGraphicsDeclaration> unreal(std::string_view text);
std::optional<EngineGraphicsDeclaration> preferred(const std::vector<EngineGraphicsDeclaration>& declarations);

// "C:\Games\X" -> "c:/games/x"; a bottle path's "…/drive_c/" becomes "c:/"; "z:/" is
// the host root. Absent unless absolute and free of "." and "..".
std::optional<std::string> canonicalPath(std::string_view path);
// The canonical path cut after the folder below "/steamapps/common/", slash included.
std::optional<std::string> installationRoot(std::string_view path);

std::set<std::string> unityInstallationRoots(std::string_view text);
std::set<std::string> unrealInstallationRoots(std::string_view text);

// A line trimmed, with its leading "[...]" groups removed (Unreal's time stamps).
std::string_view strippingBracketGroups(std::string_view line);

}  // namespace EngineGraphicsDeclarations

}  // namespace kelmar::library
