/*
 * Judges a package by up to three JSON files from its upload list. evaluate parses those that are
 * present before it looks at any flag, so a malformed one blocks the upload whatever the others
 * say. Protection flags in the plan and the manifest count for every package, the classification
 * only for a game-scoped one.
 */
#include "diagnostics/DiagnosticsUploadPackagePolicy.h"

#include "diagnostics/DiagnosticsSensitiveKeys.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kelmar::diagnostics::DiagnosticsUploadPackagePolicy {

namespace {

using nlohmann::json;

// A missing key or a value of another type reads as false: the string "true" or the number 1 does
// not set the flag.
bool isTrue(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool isString(const json& object, const char* key, const char* value) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

}  // namespace

Decision evaluate(const std::vector<DiagnosticsUploadFile>& files, bool isGameScoped) {
  constexpr Decision blocked{true, true}, allowed{false, false};
  std::map<std::string, const std::string*> contents;
  // The map borrows pointers into `files`, and emplace keeps the first file when a path occurs
  // twice.
  for (const auto& file : files) contents.emplace(file.path, &file.content);

  std::map<std::string, json> objects;
  for (const char* name : {"backend-plan.json", "manifest.json", "classification.json"}) {
    const auto it = contents.find(name);
    if (it == contents.end()) continue;
    auto object = SensitiveKeys::parsedJSONObject(*it->second);
    if (!object) return blocked;
    objects.emplace(name, std::move(*object));
  }
  // A file that is not in the list reads as an empty object, so its checks find nothing and its
  // absence alone does not block.
  const json empty = json::object();
  auto object = [&](const char* name) -> const json& {
    const auto it = objects.find(name);
    return it == objects.end() ? empty : it->second;
  };
  const json& plan = object("backend-plan.json");
  if (isTrue(plan, "isProtectedGame") || isString(plan, "overridePolicy", "blocked_protected_game") ||
      isTrue(object("manifest.json"), "backendPlanProtectedGame"))
    return blocked;
  if (!isGameScoped) return allowed;

  const json& classification = object("classification.json");
  if (isString(classification, "primaryCategory", "anti_cheat_or_drm")) return blocked;
  const auto evidence = classification.find("evidence");
  if (evidence != classification.end() && evidence->is_array()) {
    bool objectsOnly = true;
    for (const auto& entry : *evidence) objectsOnly = objectsOnly && entry.is_object();
    if (objectsOnly)
      for (const auto& entry : *evidence)
        if (isString(entry, "category", "anti_cheat_or_drm")) return blocked;
  }
  return allowed;
}

}  // namespace kelmar::diagnostics::DiagnosticsUploadPackagePolicy
