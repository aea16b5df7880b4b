#pragma once
// What the launch-prepare tests share: a runtime tree whose kernelbase.dll copies (and
// win32u.so) carry the markers the service looks for, request and receipt bodies, and
// a route state with a confirmed table, the intent and DXMT available.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "LaunchRouteFixtures.h"
#include "launch/GraphicsRoutePublisher.h"

namespace kelmar::testing::LaunchPrepareFixtures {

namespace fs = std::filesystem;

inline const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

inline void writeBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct RuntimeMarks {
  bool launchPrepare = true;
  bool cancel = false;
  bool foreignSurface = false;
};

// <root>/bin/wine and the marked libraries beside it; copies `from` (a real runtime's
// lib/wine tree) first when given, so the tree also runs.
inline fs::path markedRuntime(const fs::path& root, const RuntimeMarks& marks) {
  std::string kernelbase = "MZ padding ";
  if (marks.launchPrepare) kernelbase += utf16le("KELMAR_LAUNCH_PREPARE_V1") + " ";
  if (marks.cancel) kernelbase += utf16le("KELMAR_LAUNCH_PREPARE_CANCEL_V1") + " ";
  writeBytes(root / "lib/wine/i386-windows/kernelbase.dll", kernelbase);
  writeBytes(root / "lib/wine/x86_64-windows/kernelbase.dll", kernelbase);
  writeBytes(root / "lib/wine/x86_64-unix/win32u.so",
             std::string("\x7f" "ELF ") + (marks.foreignSurface ? "KELMAR_FOREIGN_WINDOW_SURFACE" : "plain"));
  writeBytes(root / "bin/wine", "#!/bin/sh\nexit 0\n");
  return root / "bin/wine";
}

inline std::string requestBody(const std::string& nonce, const std::string& appID, const std::string& executable,
                               const std::string& workingDirectory, const std::string& token = kToken) {
  return token + "\n" + nonce + "\n" + appID + "\n" + executable + "\n" + workingDirectory + "\n";
}

inline std::string receiptBody(const std::string& nonce, const std::string& outcome,
                               const std::string& token = kToken) {
  return token + "\n" + nonce + "\n" + outcome + "\n";
}

// A nonce per index: 32 lower-case hex characters.
inline std::string nonce(unsigned index) {
  char text[33];
  std::snprintf(text, sizeof text, "%032x", index);
  return text;
}

// A confirmed, settled state of `bottle` whose intent lists `others` as games that keep
// their backend, with DXMT available.
inline launch::GraphicsRoutePublisher::State confirmedState(const fs::path& bottle,
                                                            std::vector<launch::GraphicsRoutePublisher::Route> confirmed,
                                                            std::vector<launch::GraphicsRoutePublisher::Game> dxmt = {},
                                                            std::vector<launch::GraphicsRoutePublisher::Game> others = {}) {
  namespace Publisher = launch::GraphicsRoutePublisher;
  auto state = Publisher::State::of(Publisher::bottlePath(bottle));
  state.confirmed = std::move(confirmed);
  state.directories = Publisher::Directories::make(std::move(dxmt), std::move(others), std::nullopt, {}, {});
  state.fromPlans = true;
  state.dxmtAvailable = true;
  state.metalFXAvailable = false;
  state.dxmtMetalFXAvailable = false;
  return state;
}

}  // namespace kelmar::testing::LaunchPrepareFixtures
