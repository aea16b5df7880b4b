#pragma once
// What the evidence lines of a graphics scan say: the API they name, the file each line
// is about and how much that file's word counts. The scan writes these lines and the plan
// rules read them again, so the reading lives below both.
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackend.h"

namespace kelmar::graphics::plans::GraphicsAPIEvidence {

// The order in which a path is taken back out of an evidence line.
inline constexpr std::string_view evidenceSeparators[] = {" PE delay import references ", " PE import references ",
                                                           " binary fallback references ", " dynamic load references ",
                                                           " ships D3D12on7 "};

// The API of a set of evidence lines: the best-placed file's lines decide (the main
// executable before engines, engines before plugins), static imports before delay-loaded.
GraphicsAPIKind apiKind(const std::vector<std::string>& evidence);
// How much a file's evidence counts, by its path relative to the game folder (lower wins).
int candidatePriority(std::string_view relativePath);
bool isCrashReporter(std::string_view lowercasedName);
std::optional<std::string> evidencePath(std::string_view line);
GraphicsAPIKind apiKindInEvidenceText(std::string_view lowercasedText);
GraphicsAPIKind apiKindPreferringStaticImports(const std::vector<std::string>& lines);

}  // namespace kelmar::graphics::plans::GraphicsAPIEvidence
