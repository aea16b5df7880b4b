#pragma once
// A runtime manifest names one Wine runtime and the three components it is assembled
// from. Kelmar carries exactly one, RuntimeManifest::runtime01(); it fixes the layout
// the runtime locator searches and lets the Steam flows tell a caller's manifest from
// the built-in one. It lives in memory only; nothing reads or writes it as a file.
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/Error.h"

namespace kelmar::core {

struct ComponentSpec {
  std::string name;         // owner/project
  std::string version;      // release tag or version
  std::string downloadURL;  // where the archive is published
  std::string sha256;       // expected digest of the archive, lower-case hexadecimal
  std::string unpackPath;   // folder under the runtime root holding the unpacked component

  bool operator==(const ComponentSpec&) const = default;
};

struct RuntimeManifest {
  std::string id;  // also the runtime's root folder name under the runtime folder
  std::string displayName;
  ComponentSpec wine;
  ComponentSpec dxvk;
  ComponentSpec moltenvk;
  std::vector<ComponentSpec> fonts;

  bool operator==(const RuntimeManifest&) const = default;

  // The built-in manifest (built once, on first use).
  static const RuntimeManifest& runtime01();
};

// JSON form: every key required, unknown keys ignored, no further validation.
// Decoding throws Json::DecodingError.
void to_json(nlohmann::json& out, const ComponentSpec& spec);
void from_json(const nlohmann::json& in, ComponentSpec& spec);
void to_json(nlohmann::json& out, const RuntimeManifest& manifest);
void from_json(const nlohmann::json& in, RuntimeManifest& manifest);

// Failed component downloads, digest checks and unpacking. Technical texts: they
// stay English.
class RuntimeUpdaterError : public Error {
 public:
  enum class Case { downloadFailed, sha256Mismatch, unpackFailed, invalidManifest };

  static RuntimeUpdaterError downloadFailed(std::string detail);
  static RuntimeUpdaterError sha256Mismatch(std::string component, std::string expected, std::string actual);
  static RuntimeUpdaterError unpackFailed(std::string component, std::string detail);
  static RuntimeUpdaterError invalidManifest(std::string detail);

  Case kase() const { return case_; }
  // downloadFailed/invalidManifest: detail is the payload; sha256Mismatch: component,
  // expected, actual; unpackFailed: component, detail.
  const std::string& component() const { return component_; }
  const std::string& detail() const { return detail_; }
  const std::string& expected() const { return expected_; }
  const std::string& actual() const { return actual_; }

  std::string description() const override;
  bool operator==(const RuntimeUpdaterError& other) const {
    return case_ == other.case_ && component_ == other.component_ && detail_ == other.detail_ &&
           expected_ == other.expected_ && actual_ == other.actual_;
  }

 private:
  RuntimeUpdaterError(Case c, std::string component, std::string detail, std::string expected, std::string actual);
  Case case_;
  std::string component_;
  std::string detail_;
  std::string expected_;
  std::string actual_;
};

namespace RuntimeUpdater {

// <runtimeDir>/<manifest.id> (no trailing separator).
std::filesystem::path runtimeRoot(const RuntimeManifest& manifest, const std::filesystem::path& runtimeDir);

// Lower-case hexadecimal SHA-256 of a whole file; a read failure passes on (PosixError).
std::string sha256Hex(const std::filesystem::path& file);

}  // namespace RuntimeUpdater
}  // namespace kelmar::core
