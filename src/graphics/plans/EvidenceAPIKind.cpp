#include "graphics/plans/EvidenceAPIKind.h"

#include "base/Text.h"

namespace kelmar::graphics::plans {

namespace {

GraphicsAPIKind kindInText(const std::string& text) {
  auto has = [&](const char* needle) { return text.find(needle) != std::string::npos; };
  if (has("d3d12.dll")) return GraphicsAPIKind::d3d12;
  if (has("d3d11.dll") || has("d3d10core.dll") || has("d3d10_1.dll") || has("d3d10.dll")) return GraphicsAPIKind::d3d10Or11;
  if (has("d3d8.dll") || has("d3d9.dll")) return GraphicsAPIKind::d3d9;
  if (has("vulkan-1.dll")) return GraphicsAPIKind::vulkan;
  if (has("opengl32.dll")) return GraphicsAPIKind::openGL;
  return GraphicsAPIKind::unknown;
}

}  // namespace

// Normal imports decide before delay imports: the text rule over the lines that are
// not delay imports, then over all lines.
GraphicsAPIKind evidenceAPIKind(const std::vector<std::string>& evidence) {
  std::string normal, all;
  for (const auto& line : evidence) {
    const std::string lower = Text::asciiLowercased(line);
    if (lower.find("delay import") == std::string::npos) normal += lower + "\n";
    all += lower + "\n";
  }
  const auto kind = kindInText(normal);
  return kind != GraphicsAPIKind::unknown ? kind : kindInText(all);
}

}  // namespace kelmar::graphics::plans
