#pragma once
// Small NW.js game trees in temporary folders and the nw.dll images they carry, for the
// detector's tests and for those of its callers.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "library/SyntheticPE.h"
#include "nwjs/detector/NWJSRuntimeDetector.h"
#include "support/TestSupport.h"

namespace kelmar::testing::nwjsgames {

namespace Detector = ::kelmar::nwjs::NWJSRuntimeDetector;
using ::kelmar::nwjs::NWJSRuntimeProfile::PolicyID;

// "\0%ver\0<text>\0%nwver\0", the signature NW.js builds carry.
inline std::string signature(const std::string& text) {
  return std::string("\0%ver\0", 6) + text + std::string("\0%nwver\0", 8);
}

inline std::string bytesOf(const std::vector<std::uint8_t>& image) { return std::string(image.begin(), image.end()); }

// An nw.dll image of the given kind with `payload` in its one section.
inline std::string dllImage(const std::string& payload, bool pe32Plus = true, std::uint16_t machine = 0x8664) {
  ::kelmar::library::fixture::SyntheticPE pe;
  pe.pe32Plus = pe32Plus;
  pe.machine = machine;
  pe.put(payload.data(), payload.size());
  return bytesOf(pe.build());
}

// An eligible game under the built-in policy: package.json naming index.html, and a
// 64-bit nw.dll of NW.js 0.90.0.
struct GameTree {
  TempDir temp;
  std::filesystem::path root = temp / "game";

  GameTree() {
    writeFile(root / "package.json", R"({"name": "game", "main": "index.html"})");
    writeFile(root / "index.html", "<html><script src=\"js/main.js\"></script></html>");
    writeDLL("0.90.0");
  }
  void writeDLL(const std::string& version) { writeFile(root / "nw.dll", dllImage(signature(version))); }
  void writePackage(const std::string& text) { writeFile(root / "package.json", text); }
  Detector::Result detect(const PolicyID& policy = PolicyID::nwjsSDK0112()) const { return Detector::detect(root, policy); }
  Detector::Detection eligible(const PolicyID& policy = PolicyID::nwjsSDK0112()) const {
    const auto result = detect(policy);
    EXPECT_TRUE(result.isEligible()) << (result.reason() ? Detector::rawValue(*result.reason()) : "");
    return result.detection() ? *result.detection() : Detector::Detection{};
  }
};

}  // namespace kelmar::testing::nwjsgames
